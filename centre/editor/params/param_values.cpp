/*
 * Stores each control's value in one of two maps keyed by object name, with a transparent
 * comparator so that string_view lookups build no string. Readers return a default when nothing is
 * stored. Setters go through Store, then call Written for every set and Changed only when the
 * stored value changed.
 */
#include "centre/editor/params/param_values.h"

namespace centre {

int ParamValues::Number(std::string_view control, int def) const {
    auto it = numbers_.find(control);
    return it == numbers_.end() ? def : it->second;
}

QString ParamValues::Text(std::string_view control) const {
    auto it = texts_.find(control);
    return it == texts_.end() ? QString() : it->second;
}

namespace {

// Stores value under control; true when that changed what the map held.
template <class Map, class Value>
bool Store(Map& map, std::string_view control, const Value& value) {
    // A first store counts as a change even when it equals what Number would have returned:
    // SetNumber("x", 0) on an empty map fires Changed.
    auto it = map.find(control);
    if (it == map.end()) {
        map.emplace(std::string(control), value);
        return true;
    }
    if (it->second == value) return false;
    it->second = value;
    return true;
}

}  // namespace

void ParamValues::SetNumber(std::string_view control, int value) {
    const bool changed = Store(numbers_, control, value);
    if (Written) Written(std::string(control));
    if (changed && Changed) Changed(std::string(control));
}

void ParamValues::SetText(std::string_view control, const QString& value) {
    const bool changed = Store(texts_, control, value);
    if (Written) Written(std::string(control));
    if (changed && Changed) Changed(std::string(control));
}

bool ParamValues::Has(std::string_view control) const {
    return numbers_.find(control) != numbers_.end() || texts_.find(control) != texts_.end();
}

// A control held in both maps is copied from both.
void ParamValues::Take(const ParamValues& other, std::string_view control) {
    if (auto it = other.numbers_.find(control); it != other.numbers_.end()) SetNumber(control, it->second);
    if (auto it = other.texts_.find(control); it != other.texts_.end()) SetText(control, it->second);
}

std::string Named(std::string_view prefix, int n) {
    return std::string(prefix) + std::to_string(n);
}

}  // namespace centre
