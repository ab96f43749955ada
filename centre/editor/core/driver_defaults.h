#pragma once
// What the editor's windows take from a driver object that has not talked to
// a scale yet: its goods defaults, its answers to the capability and feature
// members, the result it reports before any command and its settings buffer
// as InitBufferSettings leaves it. Read once, from the open scale's own
// driver object before its worker takes it (property reads only, no scale
// exchange), and kept: the windows need no driver object of their own.

#include <QString>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "centre/editor/core/goods_grid.h"
#include "centre/editor/core/scale_command.h"
#include "platform/com/ole_object.h"

namespace editor {

// Properties read once and kept: each one's value, or what reading it raised,
// raised again when it is asked for.
class PropertySnapshot {
  public:
    // reset (a method without arguments; null: none) first, then each property.
    // A reset that raises makes every property raise the same.
    static PropertySnapshot Read(const com::OleObject& driver, const char* reset,
                                 const std::vector<std::string>& properties);
    // Throws std::runtime_error with the message the read raised, or for a
    // property that was not read.
    com::Variant Get(const std::string& property) const;

  private:
    std::map<std::string, com::Variant> values_;
    std::map<std::string, std::string> failures_;
};

// The goods defaults of a driver (its *_Def properties).
GoodsDefaults ReadGoodsDefaults(const com::OleObject& driver);

// A capability or feature member; empty when the driver lacks it.
std::optional<bool> ProbeMember(const com::OleObject& driver, const char* name);
// NoAlignPLUName, NoTareWeight and, of a driver that has NoTareWeight, ExtFonts.
void ProbeCapabilities(const com::OleObject& driver, std::optional<bool>& noAlignPLUName,
                       std::optional<bool>& noTareWeight, std::optional<bool>& extFonts);

struct DriverDefaults {
    // The goods defaults (the *_Def members); empty when reading them raised
    // (goodsFailure: its message).
    std::optional<GoodsDefaults> goods;
    std::string goodsFailure;
    // The capability members; empty where the driver lacks the member.
    // ExtFonts is asked only of a driver that has NoTareWeight.
    std::optional<bool> noAlignPLUName, noTareWeight, extFonts;
    // The goods features; false where the driver lacks the member.
    bool icePercent = false, productionDate = false;
    // The display type; empty when the driver cannot tell it.
    std::optional<int> displayType;
    // The driver's result before any command (LastError, its text, ExtendedTextBlock).
    CommandResult idle;
    // The settings buffer after InitBufferSettings, by property.
    PropertySnapshot settings;

    // The goods defaults; throws what reading them raised.
    GoodsDefaults Goods() const;
};

// Reads them all from driver; settingsProperties are the settings buffer's
// members to keep.
DriverDefaults ReadDriverDefaults(const com::OleObject& driver, const std::vector<std::string>& settingsProperties);

}  // namespace editor
