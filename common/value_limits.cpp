#include "common/value_limits.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

#include "common/system_utils.h"
#include "platform/text/text.h"

namespace {

constexpr int64_t kPowersOfTen[] = {1, 10, 100, 1000, 10000, 100000, 1000000};

// The rule by way of the text: the value taken to 15 significant digits, but never finer
// than its 15th decimal, must be a whole number of 1/scale. Above 1 this is the product in
// the general format with 15 significant digits (the writer's rule, which absorbs the
// binary error of the product but keeps a real fraction); below 1 the value with 15
// decimals, so that what is left of a computation near 0 (0.1 + 0.2 - 0.3) is 0.
std::optional<int64_t> WholeUnitsByText(double value, int scale) {
    std::array<char, 64> buffer;
    if (std::fabs(value) < 1) {
        const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                           std::chars_format::fixed, 15);
        if (written.ec != std::errc()) return std::nullopt;
        const std::string_view text(buffer.data(), static_cast<size_t>(written.ptr - buffer.data()));
        const size_t point = text.find('.');
        if (point == std::string_view::npos) return std::nullopt;
        int decimals = 0;
        while (kPowersOfTen[decimals] < scale) ++decimals;
        const std::string_view kept = text.substr(point + 1, static_cast<size_t>(decimals));
        if (text.find_first_not_of('0', point + 1 + kept.size()) != std::string_view::npos) return std::nullopt;
        const bool negative = text.front() == '-';
        int64_t units = (text[point - 1] - '0') * static_cast<int64_t>(scale);  // "0" or "1" before the point
        for (size_t k = 0; k < kept.size(); ++k) units += (kept[k] - '0') * kPowersOfTen[decimals - 1 - static_cast<int>(k)];
        return negative ? -units : units;
    }
    const long double product = static_cast<long double>(value) * scale;
    const auto written =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), product, std::chars_format::general, 15);
    if (written.ec != std::errc()) return std::nullopt;
    const std::string_view text(buffer.data(), static_cast<size_t>(written.ptr - buffer.data()));
    if (text.find_first_of(".eEnNiI") != std::string_view::npos) return std::nullopt;
    long long n = 0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), n);
    if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size()) return std::nullopt;
    return n;
}

std::string RangeText(const TValueLimit& field) {
    std::string text = ShownNumber(field.Min) + ".." + ShownNumber(field.Max);
    if (field.Decimals > 0) text += " with at most " + std::to_string(field.Decimals) + " decimal(s)";
    return text;
}

std::string Refusal(const TValueLimit& field, const std::string& value, const char* why) {
    return std::string(field.Name) + " " + value + " " + why + " (the field keeps " + RangeText(field) + ")";
}

}  // namespace

std::optional<TValueLimit> SettingsLimit(std::string_view name) {
    // The numbers of the block that travel as one byte.
    static constexpr const char* kByteSettings[] = {
        "PaperType",        "LabelType",       "BarcodeType",         "DateFormat",        "YearFormat",
        "PackageTolerance", "DecimalPosition", "TotalPricePrecision", "Rounding",          "Message",
        "Message2",         "18Barcode",       "AccountType",         "PrintDensity",      "PrintSpeed",
        "PrintDirection",   "PaperAlign",      "HorOffset",           "DisplayBrightness", "SaleDateAdjust",
        "AlignPLUName",     "DisplayContrast"};
    static constexpr const char* kPasswords[] = {"SystemPassword",   "AccountPassword", "PLUPassword",
                                                 "DiscountPassword", "PricePassword",   "TarePassword"};
    auto named = [](TValueLimit limit, const char* as) {
        limit.Name = as;
        return limit;
    };
    for (const char* byte : kByteSettings)
        if (name == byte) return named(limits::SettingsByte, byte);
    for (const char* password : kPasswords)
        if (name == password) return named(limits::SettingsPassword, password);
    if (name == "AD") return named(limits::SettingsWord, "AD");
    if (name == "AdjustedAD") return limits::SettingsAdjustedAD;
    return std::nullopt;
}

const char* WeightUnitMemberName(size_t index) {
    static constexpr const char* kNames[kWeightUnitNameCount] = {
        "WeightUnit_50g",     "WeightUnit_g",     "WeightUnit_10g",   "WeightUnit_100g",
        "WeightUnit_Kg",      "WeightUnit_Oz",    "WeightUnit_Lb",    "WeightUnit_500g",
        "WeightUnit_600g",    "WeightUnit_PCS1",  "WeightUnit_PCS2",  "WeightUnit_PCS3",
        "WeightUnit_PCS4",    "WeightUnit_PCS5",  "WeightUnit_PCS6",  "WeightUnit_PCS7",
        "WeightUnit_PCS8",    "WeightUnit_PCS9",  "WeightUnit_PCS10", "WeightUnit_PCS11",
        "WeightUnit_PCS12",   "WeightUnit_PCS13", "WeightUnit_PCS14", "WeightUnit_PCS15",
        "WeightUnit_Currency"};
    return index < kWeightUnitNameCount ? kNames[index] : "";
}

TTextLimit WeightUnitNameLimit(size_t index) {
    return {WeightUnitMemberName(index), index < limits::kLongWeightUnitNames ? limits::kLongWeightUnitName
                                                                              : limits::kShortWeightUnitName};
}

std::optional<std::string> SettingsTextDoesNotFit(std::string_view name, std::string_view value) {
    const std::string shown = "Settings_" + std::string(name) + " \"" + std::string(value) + "\"";
    if (name == "ServerIP") {
        const std::string address = text::Trim(value);
        if (address.empty() || address == "0.0.0.0" || IPStrToInt(address) != 0) return std::nullopt;
        return shown + " is no IPv4 address with first and last parts from 1 to 255";
    }
    if (name == "UserBarCode") {
        size_t significant = 0;
        for (const char c : value) {
            if (!std::isxdigit(static_cast<unsigned char>(c))) return shown + " is no hexadecimal number";
            if (significant > 0 || c != '0') ++significant;
        }
        if (significant <= 12) return std::nullopt;
        return shown + " has more than the 12 hexadecimal digits the field keeps";
    }
    return std::nullopt;
}

std::string ShownNumber(double value) {
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
    return std::string(buffer, written.ptr);
}

std::string ShownDate(double date) {
    return date >= -657434 && date < 2958466 ? text::FormatDateTimeDMYHNS(date) : ShownNumber(date);
}

std::optional<std::string> ProductionDateDoesNotFit(double date) {
    if (date == 0) return std::nullopt;
    const double hours = std::floor((date - limits::kFirstProductionDate) * 24);
    if (std::isfinite(date) && hours >= 0 && hours <= limits::kProductionDateHours) return std::nullopt;
    return "ProductionDate " + ShownDate(date) +
           " is out of range (the field keeps the hours from 01.01.2000 00:00 on, " +
           std::to_string(limits::kProductionDateHours) + " of them)";
}

std::optional<std::string> ProductionDateHasMinutes(double date) {
    if (date == 0 || !std::isfinite(date)) return std::nullopt;
    const double hours = (date - std::floor(date)) * 24;
    // A date number carries milliseconds; less than one is the same hour.
    if (std::fabs(hours - std::round(hours)) * 3600000 < 1) return std::nullopt;
    return "ProductionDate " + ShownDate(date) + " has minutes or seconds (the field keeps whole hours)";
}

std::optional<int64_t> WholeUnits(double value, int scale) {
    // Rendering with 15 significant digits costs more than all the rest of a goods record,
    // so the rule is decided in arithmetic wherever it is plain: 15 significant digits of
    // a value below 10^k keep units of 10^(k-15), never finer than 10^-15, which are
    // u = scale x that in the product; the product is whole when it lies within u/2 of an
    // integer. Only a product near that edge goes by the text. The product of a double
    // and an int is exact in long double, and so is its distance to the nearest integer.
    const long double product = static_cast<long double>(value) * scale;
    if (!std::isfinite(product)) return std::nullopt;
    const long double magnitude = std::fabs(product);
    if (magnitude >= 1e15L) return std::nullopt;
    // The nearest whole number, from the whole part and the rest, both exact below 10^15:
    // the library's rounding saves and restores the floating-point environment, which cost
    // more than the whole check. A rest of exactly one half goes either way, which does
    // not matter: half a unit is never close enough to be taken without the text.
    const auto truncated = static_cast<int64_t>(product);
    const long double rest = product - static_cast<long double>(truncated);
    // A whole product, as most values a shop enters give, is whole in any unit.
    if (rest == 0) return truncated;
    long double unit = 1e-15L * scale;  // u for a value below 1
    for (long double decade = scale; magnitude >= decade; decade *= 10) unit *= 10;
    const int64_t whole = rest > 0.5L ? truncated + 1 : rest < -0.5L ? truncated - 1 : truncated;
    const long double distance = std::fabs(product - static_cast<long double>(whole));
    if (distance <= unit * 0.25L) return whole;
    if (distance >= unit * 0.75L) return std::nullopt;
    return WholeUnitsByText(value, scale);
}

std::optional<std::string> ValueDoesNotFit(const TValueLimit& field, double value) {
    const int scale = static_cast<int>(kPowersOfTen[field.Decimals]);
    // A goods write checks some fifteen values for each of its goods, so the plain case is
    // decided first: a value between the bounds whose product is a whole number below
    // 10^15 in double precision. The product in long double then lies within 2^-53 of that
    // number, relative, well inside a quarter of the unit of its 15th digit, so WholeUnits
    // takes it whole; and whole units between the bounds' own fit (see below).
    if (value >= field.Min && value <= field.Max) {
        const double product = value * scale;
        if (std::fabs(product) < 1e15 && static_cast<double>(static_cast<int64_t>(product)) == product)
            return std::nullopt;
    }
    const std::optional<int64_t> units = WholeUnits(value, scale);
    if (!units) {
        if (!std::isfinite(value) || std::fabs(value) >= 1e15 / scale)
            return Refusal(field, ShownNumber(value), "is out of range");
        return Refusal(field, ShownNumber(value), "has a fraction finer than the field keeps");
    }
    // Whole units follow the value in order (they are the product's nearest whole number),
    // so a value between the bounds has its units between theirs: only a value outside
    // them, or off by a binary error (0.0099999999999999985 for 0.01), needs the bounds in
    // units.
    if (value >= field.Min && value <= field.Max) return std::nullopt;
    // The range in the same units, so that 999999.99 is compared as 99999999.
    const std::optional<int64_t> min = WholeUnits(field.Min, scale), max = WholeUnits(field.Max, scale);
    if (*units < *min || *units > *max) return Refusal(field, ShownNumber(value), "is out of range");
    return std::nullopt;
}

bool ValueFits(const TValueLimit& field, double value) {
    return !ValueDoesNotFit(field, value);
}

std::optional<std::string> ValueDoesNotFit(const TValueLimit& field, int64_t value) {
    // Whole numbers beyond a double's exact range are beyond every field too.
    if (value > int64_t(1) << 52 || value < -(int64_t(1) << 52))
        return Refusal(field, std::to_string(value), "is out of range");
    return ValueDoesNotFit(field, static_cast<double>(value));
}

std::optional<double> DecimalTextValue(std::string_view text) {
    std::string number(text::Trim(text));
    for (char& c : number)
        if (c == ',') c = '.';
    const char* begin = number.data();
    if (!number.empty() && number.front() == '+') ++begin;
    double value = 0;
    const auto parsed = std::from_chars(begin, number.data() + number.size(), value);
    if (number.empty() || parsed.ec != std::errc() || parsed.ptr != number.data() + number.size())
        return std::nullopt;
    return value;
}

std::optional<std::string> TextValueDoesNotFit(const TValueLimit& field, std::string_view text) {
    const std::optional<double> value = DecimalTextValue(text);
    if (!value) return Refusal(field, "\"" + std::string(text) + "\"", "is no number");
    return ValueDoesNotFit(field, *value);
}

std::optional<std::string> TextDoesNotFit(const TTextLimit& field, std::string_view cp1251) {
    // The value is shown in the text's own code page, and only its start: a message may
    // be a thousand characters long.
    // Built only for a refusal: every name of a goods write is checked.
    constexpr size_t kShown = 40;
    auto shown = [&] {
        return "\"" + std::string(cp1251.substr(0, kShown)) + (cp1251.size() > kShown ? "...\"" : "\"");
    };
    if (cp1251.size() > static_cast<size_t>(field.MaxLength))
        return std::string(field.Name) + " " + shown() + " of " + std::to_string(cp1251.size()) +
               " characters is longer than the " + std::to_string(field.MaxLength) + " the field keeps";
    const size_t at = cp1251.find(kNoCp1251Form);
    if (at != std::string_view::npos)
        return std::string(field.Name) + " " + shown() + " holds a character (at " + std::to_string(at + 1) +
               ") with no Windows-1251 form";
    return std::nullopt;
}

std::optional<std::string> Utf8TextDoesNotFit(const TTextLimit& field, std::string_view utf8) {
    std::optional<std::string> misfit = TextDoesNotFit(field, Utf8ToCp1251Marked(utf8));
    if (misfit) *misfit = text::Cp1251ToUtf8(*misfit);
    return misfit;
}

std::string Utf16ToCp1251Marked(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (size_t pos = 0; pos < utf16.size();) {
        // One character: a surrogate pair (never in Windows-1251) or one unit.
        size_t length = 1;
        if (utf16[pos] >= 0xD800 && utf16[pos] <= 0xDBFF && pos + 1 < utf16.size() &&
            utf16[pos + 1] >= 0xDC00 && utf16[pos + 1] <= 0xDFFF)
            length = 2;
        const std::u16string_view one = utf16.substr(pos, length);
        pos += length;
        if (one[0] < 0x80) {
            out += static_cast<char>(one[0]);
            continue;
        }
        const std::string converted = text::Utf16ToCp1251(one);
        // The converter puts "?" for a character it has no byte for.
        out += converted.size() == 1 && converted[0] != '?' ? converted[0] : kNoCp1251Form;
    }
    return out;
}

std::string Utf8ToCp1251Marked(std::string_view utf8) {
    return Utf16ToCp1251Marked(text::Utf8ToUtf16(utf8));
}
