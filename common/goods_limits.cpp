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
