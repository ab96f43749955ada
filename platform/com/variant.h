#pragma once
// The value that crosses the automation boundary: empty, 32-bit integer, single and
// double real, date (days since 1899-12-30, fraction = time of day), UTF-16 text or
// boolean. A boolean keeps its raw 16-bit value, because this system's driver answers
// 1 for true where other servers answer -1, and clients read the number.
//
// The To... conversions behave as late-bound callers expect: text to number accepts
// "." and "," as the decimal separator, reals become integers by rounding half to
// even, and a value that cannot be converted throws VariantError with
// DISP_E_TYPEMISMATCH.

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/com/hresult.h"

namespace com {

enum class VarType : uint16_t { Empty = 0, I4 = 3, R4 = 4, R8 = 5, Date = 7, BStr = 8, Bool = 11 };

// The raw booleans of late-bound callers.
inline constexpr int16_t VARIANT_TRUE = -1;
inline constexpr int16_t VARIANT_FALSE = 0;

class VariantError : public std::runtime_error {
  public:
    VariantError(HRESULT code, const std::string& message) : std::runtime_error(message), code_(code) {}
    HRESULT Code() const { return code_; }

  private:
    HRESULT code_;
};

class Variant {
  public:
    Variant() = default;
    Variant(int32_t value) : type_(VarType::I4), i4_(value) {}
    Variant(float value) : type_(VarType::R4), r4_(value) {}
    Variant(double value) : type_(VarType::R8), r8_(value) {}
    Variant(const char16_t* text) : type_(VarType::BStr), text_(text ? text : u"") {}
    Variant(std::u16string text) : type_(VarType::BStr), text_(std::move(text)) {}
    Variant(std::u16string_view text) : type_(VarType::BStr), text_(text) {}
    // A plain C string or a u8 literal is UTF-8 text; a null pointer is the empty text.
    Variant(const char* utf8);
    Variant(const char8_t* utf8);
    Variant(char* utf8) : Variant(static_cast<const char*>(utf8)) {}  // argv[1]
    // No other pointer may become a boolean by the built-in pointer-to-bool conversion.
    template <class T>
    Variant(T*) = delete;
    Variant(std::nullptr_t) = delete;
    // A caller's true is VARIANT_TRUE (-1), as late-bound clients send it.
    explicit Variant(bool value) : type_(VarType::Bool), bool_(value ? VARIANT_TRUE : VARIANT_FALSE) {}

    static Variant FromDate(double oleDate);
    static Variant FromRawBool(int16_t raw);
    static Variant FromUtf8(std::string_view text);

    VarType Type() const { return type_; }
    bool IsEmpty() const { return type_ == VarType::Empty; }
    // The stored 16-bit value of a boolean; for other types the boolean they convert to.
    int16_t RawBool() const;

    int32_t ToInt() const;
    double ToDouble() const;
    bool ToBool() const;
    double ToDate() const;
    std::u16string ToText() const;
    std::string ToUtf8() const;

    // The value converted to another type; DISP_E_TYPEMISMATCH when it cannot be.
    HRESULT ChangeType(VarType type, Variant& out) const noexcept;

    // Same type and same value.
    friend bool operator==(const Variant& a, const Variant& b);
    friend void PrintTo(const Variant& value, std::ostream* out);

  private:
    VarType type_ = VarType::Empty;
    union {
        int32_t i4_ = 0;
        float r4_;
        double r8_;
        int16_t bool_;
    };
    std::u16string text_;
};

const char* VarTypeName(VarType type);

}  // namespace com
