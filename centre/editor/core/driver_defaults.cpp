/*
 * Reads from a driver object the values the editor keeps: goods defaults, capability and feature
 * answers, display type, idle result and settings. ReadDriverDefaults calls each reader in turn
 * and catches each part's exception on its own, so one failing read leaves the others filled. A
 * goods failure is kept as its message and thrown again by Goods(). PropertySnapshot keeps each
 * property's value or the message its read raised, in two maps, and Get raises that message again.
 */
#include "centre/editor/core/driver_defaults.h"

#include <exception>
#include <stdexcept>


namespace editor {

GoodsDefaults ReadGoodsDefaults(const com::OleObject& driver) {
    GoodsDefaults d;
    for (const TGoodsFieldRow& field : kGoodsFields) {
        // The fields a new row takes a default for: not the name, the message
        // or those the row's number gives.
        if (field.DefaultMember == nullptr || field.Kind == TGoodsValueKind::Text ||
            field.Kind == TGoodsValueKind::MessageNo || NumberedByRow(field.Id))
            continue;
        const com::Variant value = driver.Get(field.DefaultMember);
        // Decimal fields keep a double, every other kind an int, under the field's id.
        d[field.Id] = field.Kind == TGoodsValueKind::Decimal ? value.ToDouble() : value.ToInt();
    }
    return d;
}

std::optional<bool> ProbeMember(const com::OleObject& driver, const char* name) {
    try {
        return driver.Get(name).ToBool();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void ProbeCapabilities(const com::OleObject& driver, std::optional<bool>& noAlignPLUName,
                       std::optional<bool>& noTareWeight, std::optional<bool>& extFonts) {
    noAlignPLUName = ProbeMember(driver, "NoAlignPLUName");
    noTareWeight = ProbeMember(driver, "NoTareWeight");
    // A driver without NoTareWeight is an old one: it is not asked about fonts.
    extFonts = noTareWeight ? ProbeMember(driver, "ExtFonts") : std::nullopt;
}

PropertySnapshot PropertySnapshot::Read(const com::OleObject& driver, const char* reset,
                                        const std::vector<std::string>& properties) {
    PropertySnapshot s;
    std::string resetFailure;
    if (reset) {
        try {
            driver.Call(reset);
        } catch (const std::exception& e) {
            resetFailure = e.what();
        }
    }
    for (const std::string& property : properties) {
        // Once the reset raised, no property is read and each one keeps the reset's message.
        if (!resetFailure.empty()) {
            s.failures_[property] = resetFailure;
            continue;
        }
        try {
            s.values_[property] = driver.Get(property);
        } catch (const std::exception& e) {
            s.failures_[property] = e.what();
        }
    }
    return s;
}

com::Variant PropertySnapshot::Get(const std::string& property) const {
    // A read value is found before any recorded failure; a name in neither map was never asked
    // for.
    if (const auto found = values_.find(property); found != values_.end()) return found->second;
    if (const auto failed = failures_.find(property); failed != failures_.end())
        throw std::runtime_error(failed->second);
    throw std::runtime_error("The driver's " + property + " was not read.");
}

GoodsDefaults DriverDefaults::Goods() const {
    if (!goods) throw std::runtime_error(goodsFailure);
    return *goods;
}

DriverDefaults ReadDriverDefaults(const com::OleObject& driver, const std::vector<std::string>& settingsProperties) {
    DriverDefaults d;
    try {
        d.goods = ReadGoodsDefaults(driver);
    } catch (const std::exception& e) {
        d.goodsFailure = e.what();
    }
    ProbeCapabilities(driver, d.noAlignPLUName, d.noTareWeight, d.extFonts);
    // A driver lacking the member and one answering false both give false.
    d.icePercent = ProbeMember(driver, "IcePercent").value_or(false);
    d.productionDate = ProbeMember(driver, "ProductionDate").value_or(false);
    try {
        // When the read raises, displayType stays empty.
        d.displayType = driver.Get("DisplayType").ToInt();
    } catch (const std::exception&) {
    }
    ReadCommandResult(driver, d.idle);
    d.settings = PropertySnapshot::Read(driver, "InitBufferSettings", settingsProperties);
    return d;
}

}  // namespace editor
