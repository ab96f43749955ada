#pragma once

// The goods buffer of the state record: emptying it, appending an item with the default
// values, and the selection rule of PLU_CurrentNo. They run without the scale and are
// forwarded to by TUDPModule and the automation object's goods members.

#include "driver/engine/scale_data.h"

// Values of a new goods item (also what the PLU_..._Def members report).
inline constexpr int kPLUDefaultWeightUnit = 4;
inline constexpr int kPLUDefaultShlefTime = 364;
inline constexpr int kPLUDefaultTolerance = 5;
inline constexpr int kPLUDefaultLabel = 6;

// The result code AddPLUToBuffer leaves when the buffer holds MaxPLUCount items.
inline constexpr int kResultPLUBufferFull = 411;

// A goods item with the default values; barCodeType is the driver's PLU_BarCodeType_Def.
MPLUData DefaultPLU(int barCodeType);

// Gives the buffer's last item the default values; nothing when the buffer is empty.
void SetPLUDefaults(MScaleData& data);
// Empties the goods buffer; PLU_CurrentNo is left as it is. Result code 400.
void InitBufferPLU(MScaleData& data);
// Appends a default item and makes it current (400), or, with MaxPLUCount items
// already there, changes nothing but the result code (411).
void AddPLUToBuffer(MScaleData& data);

// The item PLU_CurrentNo selects: SinglePLU for 0, a buffer item for 1..count, none for
// a number the buffer no longer reaches.
MPLUData* SelectedPLU(MScaleData& data);
const MPLUData* SelectedPLU(const MScaleData& data);
// Stores number when it is 1..count, else 0.
void SetPLUCurrentNo(MScaleData& data, int number);
