// Numbers, dates and booleans a late-bound client hands over, as text or as values:
// every conversion gives a value or a type mismatch, never undefined behaviour.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "fuzz/fuzz_check.h"
#include "platform/com/variant.h"
#include "platform/text/text.h"

namespace {

void Convert(const com::Variant& value) {
    const com::VarType types[] = {com::VarType::Empty, com::VarType::I4,   com::VarType::R4,
                                  com::VarType::R8,    com::VarType::Date, com::VarType::BStr,
                                  com::VarType::Bool};
    for (com::VarType type : types) {
        com::Variant out;
        const com::HRESULT hr = value.ChangeType(type, out);
        FUZZ_CHECK(hr == com::S_OK || hr == com::DISP_E_TYPEMISMATCH);
        if (hr == com::S_OK) FUZZ_CHECK(out.Type() == type);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string utf8(reinterpret_cast<const char*>(data), size);
    Convert(com::Variant::FromUtf8(utf8));
    if (size >= 8) {
        double real = 0;
        std::memcpy(&real, data, sizeof real);
        Convert(com::Variant(real));
        Convert(com::Variant::FromDate(real));
        int32_t whole = 0;
        std::memcpy(&whole, data, sizeof whole);
        Convert(com::Variant(whole));
        Convert(com::Variant::FromRawBool(static_cast<int16_t>(whole)));
        // A date that has a text reads back from it to the second.
        try {
            const std::u16string shown = com::Variant::FromDate(real).ToText();
            const double again = com::Variant(shown).ToDate();
            FUZZ_CHECK(std::fabs(again - real) < 2.0 / 86400 || std::fabs(real) < 1);
        } catch (const com::VariantError&) {
        }
    }
    return 0;
}
