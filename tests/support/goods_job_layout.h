#pragma once
// The goods files the tests hand to the daemon's job: "number;name;price", and a message
// text after them where the test asks for one, in Windows-1251.

#include "common/name_tables.h"
#include "service/service_settings.h"

namespace testutil {

inline void SemicolonGoodsLayout(MServiceValues& settings, bool withMessage) {
    settings.ImportEncodingWindows = true;
    settings.ImportSimpleSeparator = ";";
    for (int k = 0; k < kGoodsFieldCount; ++k) settings.FieldConfig[k].Pos = 0;
    settings.FieldConfig[0].Pos = 1;                    // Number
    settings.FieldConfig[1].Pos = 2;                    // Name
    settings.FieldConfig[4].Pos = 3;                    // Price
    if (withMessage) settings.FieldConfig[16].Pos = 4;  // MessageString1
}

}  // namespace testutil
