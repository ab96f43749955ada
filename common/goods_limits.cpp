#include "common/goods_limits.h"

#include <charconv>
#include <cmath>

std::optional<std::string> GoodsFieldThatDoesNotFit(const TGoodsFieldValues& v) {
    struct Field {
        const char* name;
        double value;  // as the client set it
        double scale;  // to the units the record carries
        int digits;
        bool negativeFits;  // weights: 0 or less means "none" and goes as zero
    };
    const Field fields[] = {
        {"Number", v.Number, 1, 6, false},
        {"Dep", v.Dep, 1, 2, false},
        {"Price", v.Price, 100, 8, false},
        {"AddCode", v.AddCode, 1, 10, false},
        {"PackageWeight", v.PackageWeight, 1000, 6, true},
        {"Tare", v.Tare, 1000, 6, true},
    };
    // 10^digits for the widths above.
    static constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10};
    for (const Field& field : fields) {
        const double units = field.value * field.scale;
        // Half a unit of slack: the amount rule decides about fractions, this only about size.
        const bool fits = std::isfinite(units) && units < kPowersOfTen[field.digits] - 0.5 &&
                          (field.negativeFits || units > -0.5);
        if (fits) continue;
        char value[64];
        const auto written =
            std::to_chars(value, value + sizeof value, field.value, std::chars_format::general, 15);
        return std::string(field.name) + " " + std::string(value, written.ptr) +
               " does not fit its field of " + std::to_string(field.digits) + " digits";
    }
    return std::nullopt;
}
