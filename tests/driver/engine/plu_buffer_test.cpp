// The goods buffer: appending up to the scale's capacity, the defaults of a new item and
// the selection rule of PLU_CurrentNo.

#include "driver/engine/plu_buffer.h"

#include <gtest/gtest.h>

namespace {

// A new item takes its bar-code type from PLU_BarCodeType_Def and fixed defaults for the rest.
// InitBufferPLU and a successful append both set ResultCode to 400, replacing the 999 planted
// beforehand so that a stale value cannot pass.
TEST(PLUBuffer, AppendMakesADefaultItemCurrent) {
    MScaleData data;
    data.PLU_BarCodeType_Def = 12;
    data.ResultCode = 999;
    InitBufferPLU(data);
    EXPECT_EQ(data.ResultCode, 400);
    AddPLUToBuffer(data);
    ASSERT_EQ(data.PLUBuffer.size(), 1u);
    EXPECT_EQ(data.PLU_CurrentNo, 1);
    EXPECT_EQ(data.ResultCode, 400);
    const MPLUData& item = data.PLUBuffer[0];
    EXPECT_EQ(item.Name, "");
    EXPECT_EQ(item.BarCodeType, 12);
    EXPECT_EQ(item.WeightUnit, 4);
    EXPECT_EQ(item.ShlefTime, 364);
    EXPECT_EQ(item.Tolerance, 5);
    EXPECT_EQ(item.Label, 6);
    EXPECT_EQ(item.Price, 0.0);
    EXPECT_EQ(item.ProductionDate, 0.0);
}

// Three appends fill a buffer of capacity 3, and the fourth sets ResultCode to 411. It leaves both
// the size and the current number 2 as they were, so a refused append does not move the selection.
TEST(PLUBuffer, FullBufferRefusesWith411AndChangesNothing) {
    MScaleData data;
    data.MaxPLUCount = 3;
    for (int i = 0; i < 3; ++i) AddPLUToBuffer(data);
    SetPLUCurrentNo(data, 2);
    AddPLUToBuffer(data);
    EXPECT_EQ(data.ResultCode, 411);
    EXPECT_EQ(data.PLUBuffer.size(), 3u);
    EXPECT_EQ(data.PLU_CurrentNo, 2);

    // A capacity below zero (nothing read yet) holds nothing.
    MScaleData none;
    none.MaxPLUCount = -1;
    AddPLUToBuffer(none);
    EXPECT_EQ(none.ResultCode, 411);
    EXPECT_TRUE(none.PLUBuffer.empty());
}

// Item 0 keeps its price of 5.5, while item 1 loses its name and its tolerance of 40 returns to 5.
TEST(PLUBuffer, SetDefaultsResetsOnlyTheLastItem) {
    MScaleData data;
    AddPLUToBuffer(data);
    AddPLUToBuffer(data);
    data.PLUBuffer[0].Price = 5.5;
    data.PLUBuffer[1].Name = "Bread";
    data.PLUBuffer[1].Tolerance = 40;
    SetPLUDefaults(data);
    EXPECT_EQ(data.PLUBuffer[0].Price, 5.5);
    EXPECT_EQ(data.PLUBuffer[1].Name, "");
    EXPECT_EQ(data.PLUBuffer[1].Tolerance, 5);

    MScaleData empty;
    SetPLUDefaults(empty);  // nothing to give defaults to
    EXPECT_TRUE(empty.PLUBuffer.empty());
}

// With five items the last one appended, index 4, is selected. Of the numbers set, 0, 1 and 5 are
// stored as given, 6 and -1 fall to 0, and 0 selects SinglePLU instead of any buffer item.
TEST(PLUBuffer, CurrentNumberSelection) {
    MScaleData data;
    for (int i = 0; i < 5; ++i) AddPLUToBuffer(data);
    EXPECT_EQ(SelectedPLU(data), &data.PLUBuffer[4]);

    struct Case {
        int set;
        int stored;
    } cases[] = {{0, 0}, {1, 1}, {5, 5}, {6, 0}, {-1, 0}};
    for (const Case& c : cases) {
        SetPLUCurrentNo(data, c.set);
        EXPECT_EQ(data.PLU_CurrentNo, c.stored) << c.set;
    }
    SetPLUCurrentNo(data, 0);
    EXPECT_EQ(SelectedPLU(data), &data.SinglePLU);

    // Emptying the buffer leaves the number, which then selects nothing.
    SetPLUCurrentNo(data, 5);
    InitBufferPLU(data);
    EXPECT_EQ(data.PLU_CurrentNo, 5);
    EXPECT_EQ(SelectedPLU(data), nullptr);
    // The new item becomes current, so the number goes from the stale 5 to 1.
    AddPLUToBuffer(data);
    EXPECT_EQ(data.PLU_CurrentNo, 1);
    EXPECT_EQ(SelectedPLU(data), &data.PLUBuffer[0]);
}

}  // namespace
