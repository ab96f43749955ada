/*
 * Converts the tagged Variant between its seven types. Each To... method switches on type_ and
 * reads the matching union member. Text becomes a number through ParseNumber, and a date through
 * ParseNumber and then ParseDate. A value that cannot be converted ends in Mismatch, which throws
 * VariantError with DISP_E_TYPEMISMATCH. ChangeType builds the target from those same methods and
 * turns thrown errors back into an HRESULT, so it never throws.
 */
#include "platform/com/variant.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/text/text.h"

namespace com {

namespace {

[[noreturn]] void Mismatch(VarType from, VarType to) {
    throw VariantError(DISP_E_TYPEMISMATCH, std::string("Type mismatch: cannot convert ") +
                                                VarTypeName(from) + " to " + VarTypeName(to));
}

// A decimal number as people type it: optional sign, digits with "." or "," as the
// separator, optional exponent. Nothing but blanks may surround it.
bool ParseNumber(std::string_view textIn, double& value) {
    // Trace of "  -1,5e3 ": trimming leaves "-1,5e3" and the sign is skipped. The comma is the one
    // allowed separator and is rewritten to '.'. At 'e' the exponent "3" is checked to be digits
    // only and the loop stops. from_chars then reads "-1.5e3" as -1500.
    std::string text = text::Trim(textIn);
    if (text.empty()) return false;
    size_t pos = 0;
    if (text[pos] == '+' || text[pos] == '-') ++pos;
    size_t digits = 0, separators = 0;
    for (; pos < text.size(); ++pos) {
        char c = text[pos];
        if (c >= '0' && c <= '9') {
            ++digits;
        } else if (c == '.' || c == ',') {
            if (++separators > 1) return false;
            text[pos] = '.';
        } else if ((c == 'e' || c == 'E') && digits > 0) {
            size_t exp = pos + 1;
            if (exp < text.size() && (text[exp] == '+' || text[exp] == '-')) ++exp;
            if (exp == text.size()) return false;
            for (size_t i = exp; i < text.size(); ++i)
                if (text[i] < '0' || text[i] > '9') return false;
            break;
        } else {
            return false;
        }
    }
    if (digits == 0) return false;
    const char* first = text.data();
    // from_chars accepts a leading '-' but not '+', so a plus sign is stepped over here.
    if (*first == '+') ++first;
    auto [ptr, ec] = std::from_chars(first, text.data() + text.size(), value);
    return ec == std::errc() && ptr == text.data() + text.size() && std::isfinite(value);
}

bool ToInt32(double value, int32_t& out) {
    if (!std::isfinite(value)) return false;
    // Rounding comes before the range check: 2.5 gives 2 and 3.5 gives 4, while 2147483647.5
    // rounds to 2147483648 and is refused.
    double rounded = std::nearbyint(value);  // half to even, as late-bound callers round
    if (rounded < std::numeric_limits<int32_t>::min() || rounded > std::numeric_limits<int32_t>::max())
        return false;
    out = static_cast<int32_t>(rounded);
    return true;
}

std::u16string FormatValidDate(double value);

// Dates typed as text: "dd.mm.yyyy", optionally followed by "hh:nn[:ss]", or a time alone.
bool ParseDate(const std::string& textIn, double& out) {
    std::string text = text::Trim(textIn);
    int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0, consumed = 0;
    double date = 0.0, time = 0.0;
    const char* rest = text.c_str();
    // For "dd.mm.yyyy hh:nn" the date takes 10 characters, the blanks after it are skipped, and
    // the rest goes to the time parse. If the three date fields do not all match, rest stays at
    // the start of the text and date stays 0, so a time alone becomes just a fraction of a day.
    if (std::sscanf(rest, "%2d.%2d.%4d%n", &day, &month, &year, &consumed) == 3) {
        // A text that matches the date pattern but does not encode fails outright and is not tried
        // as a time.
        if (!text::TryEncodeDate(year, month, day, date)) return false;
        rest += consumed;
        while (*rest == ' ') ++rest;
        if (*rest == '\0') {
            out = date;
            return true;
        }
    }
    consumed = 0;
    // The first %n marks the end of "hh:nn", and the second overwrites it only when seconds
    // follow. "14:30" gives fields 2 and consumed 5, while "14:30:15" gives fields 3 and consumed
    // 8. Anything left after the last field fails the parse.
    int fields = std::sscanf(rest, "%2d:%2d%n:%2d%n", &hour, &minute, &consumed, &second, &consumed);
    if (fields < 2 || rest[consumed] != '\0') return false;
    if (!text::TryEncodeTime(hour, minute, fields == 3 ? second : 0, 0, time)) return false;
    // Before 1899-12-30 the fraction still counts forwards from midnight.
    out = date < 0 ? date - time : date + time;
    return true;
}

std::u16string FormatDate(double value) {
    try {
        return FormatValidDate(value);
    } catch (const text::ConvertError& e) {
        throw VariantError(DISP_E_TYPEMISMATCH, std::string("Type mismatch: ") + e.what());
    }
}

std::u16string FormatValidDate(double value) {
    double whole = std::trunc(value);
    // 86400000 is milliseconds per day, so a fraction under half a millisecond counts as no time.
    // A whole part of 0 with a time prints only the time, so 0.5 gives just noon, while 0.0 prints
    // the date.
    bool hasTime = std::fabs(value - whole) * 86400000.0 >= 0.5;
    std::string textOut;
    if (whole != 0.0 || !hasTime) textOut = text::FormatDateDMY(value);
    if (hasTime) {
        if (!textOut.empty()) textOut += ' ';
        textOut += text::FormatTimeHNS(value);
    }
    return text::Utf8ToUtf16(textOut);
}

template <class T>
std::u16string FormatReal(T value) {
    char buffer[64];
    auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? text::Utf8ToUtf16(std::string_view(buffer, ptr - buffer)) : u"";
}

}  // namespace

const char* VarTypeName(VarType type) {
    switch (type) {
        case VarType::Empty:
            return "Empty";
        case VarType::I4:
            return "Integer";
        case VarType::R4:
            return "Single";
        case VarType::R8:
            return "Double";
        case VarType::Date:
            return "Date";
        case VarType::BStr:
            return "String";
        case VarType::Bool:
            return "Boolean";
    }
    return "Unknown";
}

Variant::Variant(const char* utf8)
    : type_(VarType::BStr), text_(utf8 ? text::Utf8ToUtf16(utf8) : std::u16string()) {}

Variant::Variant(const char8_t* utf8)
    : type_(VarType::BStr),
      text_(utf8 ? text::Utf8ToUtf16(reinterpret_cast<const char*>(utf8)) : std::u16string()) {}

Variant Variant::FromDate(double oleDate) {
    Variant v;
    v.type_ = VarType::Date;
    v.r8_ = oleDate;
    return v;
}

// The raw value is kept as given, so a driver's 1 for true stays 1 and RawBool returns it
// unchanged.
Variant Variant::FromRawBool(int16_t raw) {
    Variant v;
    v.type_ = VarType::Bool;
    v.bool_ = raw;
    return v;
}

Variant Variant::FromUtf8(std::string_view textIn) {
    return Variant(text::Utf8ToUtf16(textIn));
}

int16_t Variant::RawBool() const {
    if (type_ == VarType::Bool) return bool_;
    return ToBool() ? VARIANT_TRUE : VARIANT_FALSE;
}

double Variant::ToDouble() const {
    switch (type_) {
        case VarType::Empty:
            return 0.0;
        case VarType::I4:
            return i4_;
        case VarType::R4:
            return r4_;
        case VarType::R8:
        case VarType::Date:
            return r8_;
        case VarType::Bool:
            return bool_;
        case VarType::BStr: {
            double value = 0.0;
            if (!ParseNumber(text::Utf16ToUtf8(text_), value)) Mismatch(type_, VarType::R8);
            return value;
        }
    }
    Mismatch(type_, VarType::R8);
}

int32_t Variant::ToInt() const {
    if (type_ == VarType::I4) return i4_;
    if (type_ == VarType::Bool) return bool_;
    int32_t value = 0;
    if (!ToInt32(ToDouble(), value)) Mismatch(type_, VarType::I4);
    return value;
}

bool Variant::ToBool() const {
    switch (type_) {
        case VarType::Empty:
            return false;
        case VarType::Bool:
            return bool_ != 0;
        case VarType::I4:
            return i4_ != 0;
        case VarType::R4:
            return r4_ != 0.0f;
        case VarType::R8:
        case VarType::Date:
            return r8_ != 0.0;
        case VarType::BStr: {
            // Text is first compared as a trimmed lower-case word, so " TRUE " is true. Anything
            // else must be a number, where "0,0" is false and "abc" throws.
            std::string word = text::LowerCase(text::Trim(text::Utf16ToUtf8(text_)));
            if (word == "true") return true;
            if (word == "false") return false;
            double value = 0.0;
            if (!ParseNumber(word, value)) Mismatch(type_, VarType::Bool);
            return value != 0.0;
        }
    }
    Mismatch(type_, VarType::Bool);
}

double Variant::ToDate() const {
    if (type_ == VarType::BStr) {
        std::string utf8 = text::Utf16ToUtf8(text_);
        double value = 0.0;
        // A number wins over a date, so "1,5" means day 1 at noon. Only text that is not a number
        // is tried as dd.mm.yyyy or as a time.
        if (ParseNumber(utf8, value) || ParseDate(utf8, value)) return value;
        Mismatch(type_, VarType::Date);
    }
    return ToDouble();
}

std::u16string Variant::ToText() const {
    switch (type_) {
        case VarType::Empty:
            return u"";
        case VarType::BStr:
            return text_;
        case VarType::I4:
            return text::Utf8ToUtf16(std::to_string(i4_));
        case VarType::R4:
            return FormatReal(r4_);
        case VarType::R8:
            return FormatReal(r8_);
        case VarType::Date:
            return FormatDate(r8_);
        case VarType::Bool:
            return bool_ ? u"True" : u"False";
    }
    return u"";
}

std::string Variant::ToUtf8() const {
    return text::Utf16ToUtf8(ToText());
}

HRESULT Variant::ChangeType(VarType type, Variant& out) const noexcept {
    try {
        switch (type) {
            case VarType::Empty:
                out = Variant();
                break;
            case VarType::I4:
                out = Variant(ToInt());
                break;
            case VarType::R4: {
                double value = ToDouble();
                if (std::fabs(value) > std::numeric_limits<float>::max()) Mismatch(type_, type);
                out = Variant(static_cast<float>(value));
                break;
            }
            case VarType::R8:
                out = Variant(ToDouble());
                break;
            case VarType::Date:
                out = FromDate(ToDate());
                break;
            case VarType::BStr:
                out = Variant(ToText());
                break;
            case VarType::Bool:
                out = type_ == VarType::Bool ? *this : Variant(ToBool());
                break;
        }
        return S_OK;
    } catch (const VariantError& e) {
        return e.Code();
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

bool operator==(const Variant& a, const Variant& b) {
    // The type must match before the value is compared, so the integer 5 and the double 5.0 are
    // unequal. Booleans compare their raw values, so -1 and 1 differ.
    if (a.type_ != b.type_) return false;
    switch (a.type_) {
        case VarType::Empty:
            return true;
        case VarType::I4:
            return a.i4_ == b.i4_;
        case VarType::R4:
            return a.r4_ == b.r4_;
        case VarType::R8:
        case VarType::Date:
            return a.r8_ == b.r8_;
        case VarType::Bool:
            return a.bool_ == b.bool_;
        case VarType::BStr:
            return a.text_ == b.text_;
    }
    return false;
}

void PrintTo(const Variant& value, std::ostream* out) {
    *out << VarTypeName(value.type_);
    // A boolean shows its raw number, Empty shows only its name, and other types show their text
    // in quotes, for example Double("1.5").
    if (value.type_ == VarType::Bool)
        *out << "(" << value.bool_ << ")";
    else if (value.type_ != VarType::Empty)
        *out << "(\"" << value.ToUtf8() << "\")";
}

}  // namespace com
