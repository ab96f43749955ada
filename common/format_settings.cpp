#include "common/format_settings.h"

#include <langinfo.h>
#include <locale.h>

#include <atomic>
#include <cstdlib>

namespace {

std::string LocaleName() {
    for (const char* variable : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value && *value) return value;
    }
    return "C";
}

std::atomic<char>& Separator() {
    static std::atomic<char> separator{LocaleDecimalSeparator()};
    return separator;
}

}  // namespace

char LocaleDecimalSeparator() {
    // Asked of a locale object of our own, so the process's current locale
    // (which printf follows) is neither read nor changed.
    if (locale_t locale = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0))) {
        const char* radix = nl_langinfo_l(RADIXCHAR, locale);
        char separator = radix && (radix[0] == ',' || radix[0] == '.') ? radix[0] : '.';
        freelocale(locale);
        return separator;
    }
    // The locale is named but not installed: judge by its language.
    std::string name = LocaleName();
    return name.rfind("ru", 0) == 0 ? ',' : '.';
}

char DecimalSeparator() {
    return Separator().load();
}

void SetDecimalSeparator(char separator) {
    Separator().store(separator);
}
