#include "common/goods_limits.h"

std::optional<std::string> GoodsFieldThatDoesNotFit(const TGoodsFieldValues& v) {
    struct Field {
        const TValueLimit& limit;
        double value;
    };
    const Field fields[] = {
        {limits::GoodsNumber, v.Number},
        {limits::GoodsDep, v.Dep},
        {limits::GoodsPrice, v.Price},
        {limits::GoodsAddCode, v.AddCode},
        {limits::GoodsPackageWeight, v.PackageWeight},
        {v.PackedTare ? limits::GoodsPackedTare : limits::GoodsTare, v.Tare},
        {limits::GoodsBarCodeType, v.BarCodeType},
        {limits::GoodsWeightUnit, v.WeightUnit},
        {limits::GoodsLabel, v.Label},
        {limits::GoodsRebate, v.Rebate},
        {limits::GoodsShelfTime, v.ShlefTime},
        {limits::GoodsMessage, v.Message},
        {limits::GoodsPackageType, v.PackageType},
        {limits::GoodsTolerance, v.Tolerance},
    };
    for (const Field& field : fields)
        if (std::optional<std::string> misfit = ValueDoesNotFit(field.limit, field.value)) return misfit;
    if (v.PackedTare)
        if (std::optional<std::string> misfit = ValueDoesNotFit(limits::GoodsIcePercent, v.IcePercent))
            return misfit;
    // The date takes the package weight's bytes, so it travels only without one.
    if (v.PackageWeight <= 0) return ProductionDateDoesNotFit(v.ProductionDate);
    return std::nullopt;
}

std::optional<std::string> GoodsNameDoesNotFit(std::string_view cp1251) {
    return TextDoesNotFit(limits::GoodsName, cp1251);
}

std::optional<std::string> GoodsDateOrPackageThatDoesNotFit(const TGoodsFieldValues& v, bool datesKept) {
    if (v.ProductionDate == 0) {
        if (datesKept) return ValueDoesNotFit(limits::GoodsDatedPackageWeight, v.PackageWeight);
        return std::nullopt;
    }
    const std::string date = "ProductionDate " + ShownDate(v.ProductionDate);
    if (!datesKept) return date + ": the scale keeps no production dates";
    if (v.PackageWeight != 0 || v.PackageType != 0 ||
        (v.Tolerance != 0 && v.Tolerance != limits::kDatedRecordTolerance)) {
        std::string package;
        auto add = [&](const char* name, double value) {
            package += (package.empty() ? "" : ", ") + std::string(name) + " " + ShownNumber(value);
        };
        if (v.PackageWeight != 0) add("PackageWeight", v.PackageWeight);
        if (v.PackageType != 0) add("PackageType", v.PackageType);
        if (v.Tolerance != 0 && v.Tolerance != limits::kDatedRecordTolerance) add("Tolerance", v.Tolerance);
        return date + " together with " + package +
               ": the record keeps the date in the package fields' bytes, so a dated item keeps "
               "PackageWeight 0, PackageType 0 and Tolerance 0 or " +
               std::to_string(limits::kDatedRecordTolerance);
    }
    return ProductionDateDoesNotFit(v.ProductionDate);
}
