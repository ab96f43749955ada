// Code-page text from the wire, files and clients: any bytes convert without harm, and
// a conversion that has an inverse gives the text back.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "platform/text/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    // Windows-1251 bytes to UTF-8 and back.
    const std::string utf8 = text::Cp1251ToUtf8(bytes);
    const std::string back = text::Utf8ToCp1251(utf8);
    if (back != bytes) {
        // Only a byte the code page leaves unassigned may come back otherwise.
        FUZZ_CHECK(back.size() == bytes.size());
        for (size_t i = 0; i < size; ++i)
            if (back[i] != bytes[i]) FUZZ_CHECK(static_cast<uint8_t>(bytes[i]) == 0x98);
    }

    // The input as UTF-8 from a client, valid or not.
    const std::u16string wide = text::Utf8ToUtf16(bytes);
    const std::string narrow = text::Utf16ToUtf8(wide);
    FUZZ_CHECK(text::Utf8ToUtf16(narrow) == wide);
    text::Utf8ToCp1251(bytes);
    text::Utf16ToCp1251(wide);

    // Numbers typed as text.
    int number = 0;
    text::TryStrToInt(std::string(bytes), number);
    text::StrToIntDef(std::string(bytes), -1);
    text::Trim(bytes);
    text::UpperCase(bytes);
    return 0;
}
