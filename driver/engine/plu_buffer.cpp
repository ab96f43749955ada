/*
 * Keeps PLUBuffer and PLU_CurrentNo consistent: AddPLUToBuffer appends a default item and makes it
 * current, SelectedPLU maps the 1-based current number to an item, and SetPLUCurrentNo stores only
 * reachable numbers.
 */
#include "driver/engine/plu_buffer.h"

MPLUData DefaultPLU(int barCodeType) {
    MPLUData item;
    item.BarCodeType = barCodeType;
    item.WeightUnit = kPLUDefaultWeightUnit;
    item.ShlefTime = kPLUDefaultShlefTime;
    item.Tolerance = kPLUDefaultTolerance;
    item.Label = kPLUDefaultLabel;
    return item;
}

void SetPLUDefaults(MScaleData& data) {
    if (!data.PLUBuffer.empty()) data.PLUBuffer.back() = DefaultPLU(data.PLU_BarCodeType_Def);
}

void InitBufferPLU(MScaleData& data) {
    data.PLUBuffer.clear();
    data.ResultCode = 400;
}

void AddPLUToBuffer(MScaleData& data) {
    // Compared as long long, so a negative MaxPLUCount makes every append fail rather than wrap.
    if (static_cast<long long>(data.PLUBuffer.size()) >= data.MaxPLUCount) {
        data.ResultCode = kResultPLUBufferFull;
        return;
    }
    data.PLUBuffer.emplace_back();
    data.PLU_CurrentNo = static_cast<int>(data.PLUBuffer.size());
    // Must follow emplace_back, since it fills the back item.
    SetPLUDefaults(data);
    data.ResultCode = 400;
}

const MPLUData* SelectedPLU(const MScaleData& data) {
    if (data.PLU_CurrentNo == 0) return &data.SinglePLU;
    // After InitBufferPLU a kept number finds no item here and yields nullptr.
    if (data.PLU_CurrentNo > 0 && static_cast<size_t>(data.PLU_CurrentNo) <= data.PLUBuffer.size())
        return &data.PLUBuffer[static_cast<size_t>(data.PLU_CurrentNo) - 1];
    return nullptr;
}

MPLUData* SelectedPLU(MScaleData& data) {
    // The cast is sound: the pointer points into data, which is mutable here.
    return const_cast<MPLUData*>(SelectedPLU(static_cast<const MScaleData&>(data)));
}

void SetPLUCurrentNo(MScaleData& data, int number) {
    // For example, 3 with two items stores 0, which selects SinglePLU.
    data.PLU_CurrentNo = (number >= 1 && static_cast<size_t>(number) <= data.PLUBuffer.size()) ? number : 0;
}
