/*
 * Checks whether one goods item's values fit the scale's record, using a table that pairs each
 * numeric member of TGoodsFieldValues except the production date with its limit. GoodsValueLimit
 * looks a member up in that table. GoodsFieldThatDoesNotFit walks the table in order and returns
 * the first misfit, swapping in the packed-tare limit when the tare is packed and checking the ice
 * percentage only then. GoodsDateOrPackageThatDoesNotFit is the later check, made once it is known
 * whether the scale keeps dates. It weighs the production date against the package fields that
 * share its bytes.
 */
#include "common/goods_limits.h"

namespace {

// Every value with a limit of its own, in the order a goods write is checked.
struct TGoodsValueLimit {
    // A pointer to member, so one loop can read any of the item's doubles through a table entry.
    double TGoodsFieldValues::*Member;
    // Held by reference, so GoodsValueLimit hands back the address of the shared limit itself
    // rather than of a copy.
    const TValueLimit& Limit;
};
// Table order is check order: when several values misfit, the one listed first is reported.
constexpr TGoodsValueLimit kGoodsValueLimits[] = {
    {&TGoodsFieldValues::Number, limits::GoodsNumber},
    {&TGoodsFieldValues::Dep, limits::GoodsDep},
    {&TGoodsFieldValues::Price, limits::GoodsPrice},
    {&TGoodsFieldValues::AddCode, limits::GoodsAddCode},
    {&TGoodsFieldValues::PackageWeight, limits::GoodsPackageWeight},
    {&TGoodsFieldValues::Tare, limits::GoodsTare},
    {&TGoodsFieldValues::BarCodeType, limits::GoodsBarCodeType},
    {&TGoodsFieldValues::WeightUnit, limits::GoodsWeightUnit},
    {&TGoodsFieldValues::Label, limits::GoodsLabel},
    {&TGoodsFieldValues::Rebate, limits::GoodsRebate},
    {&TGoodsFieldValues::ShlefTime, limits::GoodsShelfTime},
    {&TGoodsFieldValues::Message, limits::GoodsMessage},
    {&TGoodsFieldValues::PackageType, limits::GoodsPackageType},
    {&TGoodsFieldValues::Tolerance, limits::GoodsTolerance},
    {&TGoodsFieldValues::IcePercent, limits::GoodsIcePercent},
};

}  // namespace

// A linear search by member pointer. For Tare it gives the unpacked limit, and for ProductionDate
// it gives nullptr because that member has no entry.
const TValueLimit* GoodsValueLimit(double TGoodsFieldValues::*member) {
    for (const TGoodsValueLimit& value : kGoodsValueLimits)
        if (value.Member == member) return &value.Limit;
    return nullptr;
}

std::optional<std::string> GoodsFieldThatDoesNotFit(const TGoodsFieldValues& v) {
    for (const TGoodsValueLimit& value : kGoodsValueLimits) {
        // The ice percentage travels only where the record packs it with the tare.
        if (value.Member == &TGoodsFieldValues::IcePercent) continue;
        const TValueLimit& limit =
            value.Member == &TGoodsFieldValues::Tare && v.PackedTare ? limits::GoodsPackedTare : value.Limit;
        // A value that ValuePlainlyFits passes goes no further. For any other value, an empty
        // result from ValueDoesNotFit also lets the loop go on.
        if (ValuePlainlyFits(limit, v.*value.Member)) continue;
        if (std::optional<std::string> misfit = ValueDoesNotFit(limit, v.*value.Member)) return misfit;
    }
    // The ice percentage is checked here, after every other value, and only when it travels with a
    // packed tare.
    if (v.PackedTare)
        if (std::optional<std::string> misfit = ValueDoesNotFit(limits::GoodsIcePercent, v.IcePercent))
            return misfit;
    // The date takes the package weight's bytes, so it travels only without one.
    if (v.PackageWeight <= 0) return ProductionDateDoesNotFit(v.ProductionDate);
    // Reached when every value fits, or when a positive package weight keeps the date from being
    // checked here.
    return std::nullopt;
}

std::optional<std::string> GoodsNameDoesNotFit(std::string_view cp1251) {
    // Applies the text rule of limits::GoodsName alone; how much of a name one scale keeps is not
    // judged here.
    return TextDoesNotFit(limits::GoodsName, cp1251);
}

std::optional<std::string> GoodsDateOrPackageThatDoesNotFit(const TGoodsFieldValues& v, bool datesKept) {
    // With no date, a dating scale still bounds the package weight by GoodsDatedPackageWeight,
    // since its bits share the date's bytes; on other scales nothing here applies.
    if (v.ProductionDate == 0) {
        if (datesKept) return ValueDoesNotFit(limits::GoodsDatedPackageWeight, v.PackageWeight);
        return std::nullopt;
    }
    const std::string date = "ProductionDate " + ShownDate(v.ProductionDate);
    // A dated item is refused outright on a scale that keeps no dates, before the package fields
    // are looked at.
    if (!datesKept) return date + ": the scale keeps no production dates";
    // A dated record reads its tolerance back as kDatedRecordTolerance, so both that value and 0
    // are accepted; any other nonzero package field would collide with the date.
    if (v.PackageWeight != 0 || v.PackageType != 0 ||
        (v.Tolerance != 0 && v.Tolerance != limits::kDatedRecordTolerance)) {
        std::string package;
        // Appends "name value", with a comma before every name after the first, so all offending
        // fields appear in one message.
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
    // The date's own range is checked only once no package field stands in its way.
    return ProductionDateDoesNotFit(v.ProductionDate);
}
