#pragma once
// The state of the editor's parameter controls, without widgets: every
// control of the parameter, bar code, rebate, text, label and logo pages
// holds a number (a list's item index, -1 for none; a box's 0 or 1; a spin
// value) or a text, under its object name. The transfers, the settings file
// and the composer work on this; the pages show it and write the user's
// changes back.

#include <QString>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace centre {

class ParamValues {
  public:
    int Number(std::string_view control, int def = 0) const;
    bool Flag(std::string_view control) const { return Number(control) != 0; }
    QString Text(std::string_view control) const;
    void SetNumber(std::string_view control, int value);
    void SetFlag(std::string_view control, bool value) { SetNumber(control, value ? 1 : 0); }
    void SetText(std::string_view control, const QString& value);
    bool Has(std::string_view control) const;
    // The value other holds under control (number or text) set here, through
    // the setters; nothing when other holds none.
    void Take(const ParamValues& other, std::string_view control);

    // Called after every change made through the setters (the pages refresh
    // the control of that name); empty: nobody listens.
    std::function<void(const std::string& control)> Changed;
    // Called after every value set through the setters, changed or not (what
    // a read from the scale set, also where it found what was there).
    std::function<void(const std::string& control)> Written;

  private:
    std::map<std::string, int, std::less<>> numbers_;
    std::map<std::string, QString, std::less<>> texts_;
};

// Control names that carry a number: prefix + n.
std::string Named(std::string_view prefix, int n);

}  // namespace centre
