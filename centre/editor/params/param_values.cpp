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

void ParamValues::SetNumber(std::string_view control, int value) {
    auto it = numbers_.find(control);
    if (it == numbers_.end())
        numbers_.emplace(std::string(control), value);
    else if (it->second == value)
        return;
    else
        it->second = value;
    if (Changed) Changed(std::string(control));
}

void ParamValues::SetText(std::string_view control, const QString& value) {
    auto it = texts_.find(control);
    if (it == texts_.end())
        texts_.emplace(std::string(control), value);
    else if (it->second == value)
        return;
    else
        it->second = value;
    if (Changed) Changed(std::string(control));
}

bool ParamValues::Has(std::string_view control) const {
    return numbers_.find(control) != numbers_.end() || texts_.find(control) != texts_.end();
}

std::string Named(std::string_view prefix, int n) {
    return std::string(prefix) + std::to_string(n);
}

}  // namespace centre
