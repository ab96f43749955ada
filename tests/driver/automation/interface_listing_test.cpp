// The driver's whole interface: every member a client can call, with its DISPID, its
// kind and its types, and nothing more. A member that is missing, one that differs and
// one that should not be there are each named in the failure.

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "driver/automation/driver_members.h"
#include "platform/com/ole_object.h"
#include "platform/text/text.h"
#include "tests/support/driver_fixture.h"

using com::VarType;

namespace {

// The three member kinds the interface uses. A write-only property has no Kind; KindOf returns
// false for it and the comparison reports it as write-only.
enum class Kind { Method, ReadOnly, ReadWrite };

// One row of the expected interface: the exact name with its case, the DISPID, the kind, the value
// type and the argument types. Rows are compared field by field against the driver's member table
// and, through the name, against a created object.
struct ExpectedMember {
    // Compared exactly with the table's name, and lower-cased by Lower wherever the lookup must
    // ignore case.
    const char16_t* name;
    com::DISPID id;
    Kind kind;
    VarType type;  // a property's type; a method's result (Empty: none)
    // Argument types in call order. Empty for properties and for methods that take no arguments.
    std::vector<VarType> args;
};

// clang-format off
const std::vector<ExpectedMember> kInterface = {
    // Link, identity, features, status and the driver itself.
    {u"IPAddress", 0xD0, Kind::ReadWrite, VarType::BStr, {}},
    {u"IPPort", 0x1D3, Kind::ReadWrite, VarType::I4, {}},
    {u"COMPort", 0x1F1, Kind::ReadWrite, VarType::BStr, {}},
    {u"COMBaudRate", 0x1F2, Kind::ReadWrite, VarType::BStr, {}},
    {u"LinkMode", 0x1F0, Kind::ReadWrite, VarType::I4, {}},
    {u"TestLink", 0xCF, Kind::Method, VarType::Empty, {}},
    {u"TestLinkOk", 0x18B, Kind::ReadOnly, VarType::Bool, {}},
    {u"GetScaleVersion", 0xCE, Kind::Method, VarType::Empty, {}},
    {u"GetScaleSerialNumber", 0x190, Kind::Method, VarType::Empty, {}},
    {u"ScaleVersion", 0xCD, Kind::ReadOnly, VarType::BStr, {}},
    {u"ScaleVersionDate", 0x1B6, Kind::ReadOnly, VarType::Date, {}},
    {u"ScaleModel", 0x1B7, Kind::ReadOnly, VarType::BStr, {}},
    {u"SerialNumber", 0x18F, Kind::ReadOnly, VarType::BStr, {}},
    {u"DisplayType", 0x195, Kind::ReadOnly, VarType::I4, {}},
    {u"MaxMessages", 0x194, Kind::ReadOnly, VarType::I4, {}},
    {u"ExtendedTextBlock", 0x1A6, Kind::ReadOnly, VarType::I4, {}},
    {u"LastMessageNo", 0x1D9, Kind::ReadOnly, VarType::I4, {}},
    {u"NoDisplayInfo", 0x1BF, Kind::ReadOnly, VarType::Bool, {}},
    {u"NoErrorStates", 0x1C5, Kind::ReadOnly, VarType::Bool, {}},
    {u"NoAlignPLUName", 0x1DB, Kind::ReadOnly, VarType::Bool, {}},
    {u"NoTareWeight", 0x1E7, Kind::ReadOnly, VarType::Bool, {}},
    {u"IcePercent", 0x1EB, Kind::ReadOnly, VarType::Bool, {}},
    {u"ExtFonts", 0x1F3, Kind::ReadOnly, VarType::Bool, {}},
    {u"ProductionDate", 0x1EE, Kind::ReadOnly, VarType::Bool, {}},
    {u"LastCmdOk", 0x196, Kind::ReadOnly, VarType::Bool, {}},
    {u"LastError", 0x197, Kind::ReadOnly, VarType::I4, {}},
    {u"LastErrorMessage", 0xD1, Kind::ReadOnly, VarType::BStr, {}},
    {u"TerminateOperation", 0x1F4, Kind::ReadWrite, VarType::Bool, {}},
    {u"DriverVersion", 0xCC, Kind::ReadOnly, VarType::BStr, {}},
    {u"DriverDate", 0x1C1, Kind::ReadOnly, VarType::Date, {}},
    {u"DriverPath", 0x1CE, Kind::ReadOnly, VarType::BStr, {}},
    {u"EnableShowProgress", 0xD3, Kind::ReadWrite, VarType::Bool, {}},
    {u"Driver_EnableShowProgress", 0x1D4, Kind::ReadWrite, VarType::Bool, {}},
    {u"Driver_EnableDebug", 0x183, Kind::ReadWrite, VarType::Bool, {}},
    {u"Driver_EnableLogFile", 0x184, Kind::ReadWrite, VarType::Bool, {}},
    {u"EnableLongText", 0x1DD, Kind::ReadWrite, VarType::Bool, {}},
    // Goods: fields with their default getters, the buffer and the transfers.
    {u"PLU_Name", 0x101, Kind::ReadWrite, VarType::BStr, {}},
    {u"PLU_Name_Def", 0x1A8, Kind::ReadOnly, VarType::BStr, {}},
    {u"PLU_Number", 0x102, Kind::ReadWrite, VarType::I4, {}},
    {u"PLU_Number_Def", 0x1A9, Kind::ReadOnly, VarType::I4, {}},
    {u"PLU_AddCode", 0x1D0, Kind::ReadWrite, VarType::I4, {}},
    {u"PLU_AddCode_Def", 0x1D1, Kind::ReadOnly, VarType::I4, {}},
    {u"PLU_Code", 0x103, Kind::ReadWrite, VarType::I4, {}},
    {u"PLU_Code_Def", 0x1A7, Kind::ReadOnly, VarType::I4, {}},
    {u"PLU_BarCodeType", 0x104, Kind::ReadWrite, VarType::I4, {}},
    {u"PLU_BarCodeType_Def", 0x1AA, Kind::ReadOnly, VarType::I4, {}},
    {u"PLU_Price", 0x105, Kind::ReadWrite, VarType::R8, {}},
    {u"PLU_Price_Def", 0x1AB, Kind::ReadOnly, VarType::R8, {}},
    {u"PLU_WeightUnit", 0x106, Kind::ReadWrite, VarType::I4, {}},
    {u"PLU_WeightUnit_Def", 0x1B3, Kind::ReadOnly, VarType::I4, {}},
    {u"PLU_Dep", 0x107, Kind::ReadWrite, VarType::I4, {}},
    {u"PLU_Dep_Def", 0x1AC, Kind::ReadOnly, VarType::I4, {}},
    {u"PLU_Tare", 0x108, Kind::ReadWrite, VarType::R8, {}},
    {u"PLU_Tare_Def", 0x1B1, Kind::ReadOnly, VarType::R8, {}},
    {u"PLU_IcePercent", 0x1EC, Kind::ReadWrite, VarType::R8, {}},
    {u"PLU_IcePercent_Def", 0x1ED, Kind::ReadOnly, VarType::R8, {}},
    {u"PLU_ShlefTime", 0x109, Kind::ReadWrite, VarType::I4, {}},
    {u"PLU_ShlefTime_Def", 0x1B0, Kind::ReadOnly, VarType::I4, {}},
    {u"PLU_ProductionDate", 0x1EF, Kind::ReadWrite, VarType::Date, {}},
    {u"PLU_Tolerance", 0x10C, Kind::ReadWrite, VarType::I4, {}},
    {u"PLU_Tolerance_Def", 0x1B2, Kind::ReadOnly, VarType::I4, {}},
    {u"PLU_Message", 0x10D, Kind::ReadWrite, VarType::I4, {}},
    {u"PLU_Message_Def", 0x1B4, Kind::ReadOnly, VarType::I4, {}},
    {u"PLU_MultiLabel", 0x10F, Kind::ReadWrite, VarType::I4, {}},
    {u"PLU_Label", 0x191, Kind::ReadWrite, VarType::I4, {}},
    {u"PLU_Label_Def", 0x1B5, Kind::ReadOnly, VarType::I4, {}},
    {u"PLU_Rebate", 0x110, Kind::ReadWrite, VarType::I4, {}},
    {u"PLU_Rebate_Def", 0x1AF, Kind::ReadOnly, VarType::I4, {}},
    {u"PLU_Account", 0x111, Kind::ReadWrite, VarType::I4, {}},
    {u"PLU_PackageWeight", 0x10B, Kind::ReadWrite, VarType::R8, {}},
    {u"PLU_PackageWeight_Def", 0x1AE, Kind::ReadOnly, VarType::R8, {}},
    {u"PLU_PackageType", 0x10A, Kind::ReadWrite, VarType::I4, {}},
    {u"PLU_PackageType_Def", 0x1AD, Kind::ReadOnly, VarType::I4, {}},
    {u"PLUCount", 0x113, Kind::ReadOnly, VarType::I4, {}},
    {u"PLU_CurrentNo", 0x112, Kind::ReadWrite, VarType::I4, {}},
    {u"InitBufferPLU", 0xCA, Kind::Method, VarType::Empty, {}},
    {u"AddPLUToBuffer", 0x13D, Kind::Method, VarType::Empty, {}},
    {u"SetAllPLU", 0xDC, Kind::Method, VarType::Empty, {}},
    {u"GetAllPLU", 0xDB, Kind::Method, VarType::Empty, {}},
    {u"PLU_OneNo", 0x1A3, Kind::ReadWrite, VarType::I4, {}},
    {u"SetOnePLU", 0x1A2, Kind::Method, VarType::Empty, {}},
    {u"GetOnePLU", 0x1A1, Kind::Method, VarType::Empty, {}},
    {u"ClearAllPLUAndMessages", 0xD7, Kind::Method, VarType::Empty, {}},
    // Messages and label texts.
    {u"MessageCount", 0x131, Kind::ReadOnly, VarType::I4, {}},
    {u"Message_CurrentNo", 0x132, Kind::ReadWrite, VarType::I4, {}},
    {u"Message_Line1", 0x133, Kind::ReadWrite, VarType::BStr, {}},
    {u"Message_Line2", 0x134, Kind::ReadWrite, VarType::BStr, {}},
    {u"Message_Line3", 0x135, Kind::ReadWrite, VarType::BStr, {}},
    {u"Message_Line4", 0x136, Kind::ReadWrite, VarType::BStr, {}},
    {u"Message_Line5", 0x137, Kind::ReadWrite, VarType::BStr, {}},
    {u"Message_Line6", 0x138, Kind::ReadWrite, VarType::BStr, {}},
    {u"Message_Line7", 0x139, Kind::ReadWrite, VarType::BStr, {}},
    {u"Message_Line8", 0x13A, Kind::ReadWrite, VarType::BStr, {}},
    {u"Message_Line9", 0xF0, Kind::ReadWrite, VarType::BStr, {}},
    {u"Message_Line10", 0x18A, Kind::ReadWrite, VarType::BStr, {}},
    {u"Message_Line11", 0x198, Kind::ReadWrite, VarType::BStr, {}},
    {u"Message_Line12", 0x199, Kind::ReadWrite, VarType::BStr, {}},
    {u"Message_Line13", 0x19A, Kind::ReadWrite, VarType::BStr, {}},
    {u"Message_Line14", 0x19B, Kind::ReadWrite, VarType::BStr, {}},
    {u"Message_Line15", 0x19C, Kind::ReadWrite, VarType::BStr, {}},
    {u"Message_Line16", 0x19D, Kind::ReadWrite, VarType::BStr, {}},
    {u"InitBufferMessages", 0x13B, Kind::Method, VarType::Empty, {}},
    {u"AddMessageToBuffer", 0x13C, Kind::Method, VarType::Empty, {}},
    {u"SetAllMessages", 0xDA, Kind::Method, VarType::Empty, {}},
    {u"UpdateAllMessages", 0x187, Kind::Method, VarType::Empty, {}},
    {u"GetAllMessages", 0xD6, Kind::Method, VarType::Empty, {}},
    {u"Message_OneNo", 0x1A0, Kind::ReadWrite, VarType::I4, {}},
    {u"SetOneMessage", 0x19F, Kind::Method, VarType::Empty, {}},
    {u"UpdateOneMessage", 0x1A4, Kind::Method, VarType::Empty, {}},
    {u"GetOneMessage", 0x19E, Kind::Method, VarType::Empty, {}},
    {u"LabelText_CurrentNo", 0x1DE, Kind::ReadWrite, VarType::I4, {}},
    {u"LabelText_Message1", 0x1DF, Kind::ReadWrite, VarType::BStr, {}},
    {u"LabelText_Message2", 0x1E0, Kind::ReadWrite, VarType::BStr, {}},
    {u"InitBufferLabelTexts", 0x1E4, Kind::Method, VarType::Empty, {}},
    {u"SetAllLabelTexts", 0x1E1, Kind::Method, VarType::Empty, {}},
    {u"UpdateAllLabelTexts", 0x1E2, Kind::Method, VarType::Empty, {}},
    {u"GetAllLabelTexts", 0x1E3, Kind::Method, VarType::Empty, {}},
    {u"ClearAllPLUAndLabelTexts", 0x1EA, Kind::Method, VarType::Empty, {}},
    // Scale settings.
    {u"Settings_PaperType", 0x13F, Kind::ReadWrite, VarType::I4, {}},
    {u"Settings_LabelType", 0x140, Kind::ReadWrite, VarType::I4, {}},
    {u"Settings_BarcodeType", 0x141, Kind::ReadWrite, VarType::I4, {}},
    {u"Settings_DateFormat", 0x142, Kind::ReadWrite, VarType::I4, {}},
    {u"Settings_YearFormat", 0x143, Kind::ReadWrite, VarType::I4, {}},
    {u"Settings_PackageTolerance", 0x144, Kind::ReadWrite, VarType::I4, {}},
    {u"Settings_DecimalPosition", 0x145, Kind::ReadWrite, VarType::I4, {}},
    {u"Settings_TotalPricePrecision", 0x146, Kind::ReadWrite, VarType::I4, {}},
    {u"Settings_Rounding", 0x147, Kind::ReadWrite, VarType::I4, {}},
    {u"Settings_Message", 0x148, Kind::ReadWrite, VarType::I4, {}},
    {u"Settings_Message2", 0x149, Kind::ReadWrite, VarType::I4, {}},
    {u"Settings_18Barcode", 0x14A, Kind::ReadWrite, VarType::I4, {}},
    {u"Settings_AccountType", 0x14B, Kind::ReadWrite, VarType::I4, {}},
    {u"Settings_UseNewShelfMode", 0x14C, Kind::ReadWrite, VarType::Bool, {}},
    {u"Settings_PrintBackground", 0x14D, Kind::ReadWrite, VarType::Bool, {}},
    {u"Settings_UseExtendedHotKey", 0x14E, Kind::ReadWrite, VarType::Bool, {}},
    {u"Settings_PrintWeightUnitOfUnitPrice", 0x14F, Kind::ReadWrite, VarType::Bool, {}},
    {u"Settings_PrintTime", 0x150, Kind::ReadWrite, VarType::Bool, {}},
    {u"Settings_PrintDiscountMark", 0x151, Kind::ReadWrite, VarType::Bool, {}},
    {u"Settings_PrintWeightUnitOfWeight", 0x152, Kind::ReadWrite, VarType::Bool, {}},
    {u"Settings_PrintQuantity", 0x153, Kind::ReadWrite, VarType::Bool, {}},
    {u"Settings_UseOriginalPriceOnBarcode", 0x154, Kind::ReadWrite, VarType::Bool, {}},
    {u"Settings_UpdateTimeFromPCOnConnect", 0x155, Kind::ReadWrite, VarType::Bool, {}},
    {u"Settings_AntiWind", 0x156, Kind::ReadWrite, VarType::Bool, {}},
    {u"Settings_AutoNameWidth", 0x157, Kind::ReadWrite, VarType::Bool, {}},
    {u"Settings_TotalPriceDiscount", 0x158, Kind::ReadWrite, VarType::Bool, {}},
    {u"Settings_LockPrice", 0x159, Kind::ReadWrite, VarType::Bool, {}},
    {u"Settings_RebateTo23Dep", 0x15A, Kind::ReadWrite, VarType::Bool, {}},
    {u"Settings_NoGapLabel", 0x15B, Kind::ReadWrite, VarType::Bool, {}},
    {u"Settings_UseExtShelfTime", 0x175, Kind::ReadWrite, VarType::Bool, {}},
    {u"Settings_AllowPrintZeroWeight", 0x193, Kind::ReadWrite, VarType::Bool, {}},
    {u"Settings_PrintDensity", 0x15C, Kind::ReadWrite, VarType::I4, {}},
    {u"Settings_PrintSpeed", 0x15D, Kind::ReadWrite, VarType::I4, {}},
    {u"Settings_PrintDirection", 0x15E, Kind::ReadWrite, VarType::I4, {}},
    {u"Settings_PaperAlign", 0x15F, Kind::ReadWrite, VarType::I4, {}},
    {u"Settings_HorOffset", 0x160, Kind::ReadWrite, VarType::I4, {}},
    {u"Settings_DisplayBrightness", 0x161, Kind::ReadWrite, VarType::I4, {}},
    {u"Settings_AD", 0x162, Kind::ReadWrite, VarType::I4, {}},
    {u"Settings_AdjustedAD", 0x163, Kind::ReadWrite, VarType::I4, {}},
    {u"Settings_SaleDateAdjust", 0x174, Kind::ReadWrite, VarType::I4, {}},
    {u"Settings_ServerIP", 0x164, Kind::ReadWrite, VarType::BStr, {}},
    {u"Settings_LockSystemFunction", 0x165, Kind::ReadWrite, VarType::Bool, {}},
    {u"Settings_LockAccountFunction", 0x166, Kind::ReadWrite, VarType::Bool, {}},
    {u"Settings_LockPLUFunction", 0x167, Kind::ReadWrite, VarType::Bool, {}},
    {u"Settings_LockDiscountFunction", 0x168, Kind::ReadWrite, VarType::Bool, {}},
    {u"Settings_LockPriceFunction", 0x169, Kind::ReadWrite, VarType::Bool, {}},
    {u"Settings_LockTareFunction", 0x16A, Kind::ReadWrite, VarType::Bool, {}},
    {u"Settings_OnlyPLUKey", 0x16B, Kind::ReadWrite, VarType::Bool, {}},
    {u"Settings_SystemPassword", 0x16C, Kind::ReadWrite, VarType::BStr, {}},
    {u"Settings_AccountPassword", 0x16D, Kind::ReadWrite, VarType::BStr, {}},
    {u"Settings_PLUPassword", 0x16E, Kind::ReadWrite, VarType::BStr, {}},
    {u"Settings_DiscountPassword", 0x16F, Kind::ReadWrite, VarType::BStr, {}},
    {u"Settings_PricePassword", 0x170, Kind::ReadWrite, VarType::BStr, {}},
    {u"Settings_TarePassword", 0x171, Kind::ReadWrite, VarType::BStr, {}},
    {u"Settings_SecurityID", 0x172, Kind::ReadWrite, VarType::BStr, {}},
    {u"Settings_UserBarCode", 0x1C0, Kind::ReadWrite, VarType::BStr, {}},
    {u"Settings_AlignPLUName", 0x1DA, Kind::ReadWrite, VarType::I4, {}},
    {u"Settings_PrintTestLabel", 0x1DC, Kind::ReadWrite, VarType::Bool, {}},
    {u"Settings_CheckPrintCover", 0x1E9, Kind::ReadWrite, VarType::Bool, {}},
    {u"Settings_DisplayContrast", 0x1E8, Kind::ReadWrite, VarType::I4, {}},
    {u"Settings_En_50g", 0x176, Kind::ReadWrite, VarType::Bool, {}},
    {u"Settings_En_g", 0x177, Kind::ReadWrite, VarType::Bool, {}},
    {u"Settings_En_10g", 0x178, Kind::ReadWrite, VarType::Bool, {}},
    {u"Settings_En_100g", 0x179, Kind::ReadWrite, VarType::Bool, {}},
    {u"Settings_En_Kg", 0x17A, Kind::ReadWrite, VarType::Bool, {}},
    {u"Settings_En_Oz", 0x17B, Kind::ReadWrite, VarType::Bool, {}},
    {u"Settings_En_Lb", 0x17C, Kind::ReadWrite, VarType::Bool, {}},
    {u"Settings_En_500g", 0x17D, Kind::ReadWrite, VarType::Bool, {}},
    {u"Settings_En_600g", 0x17E, Kind::ReadWrite, VarType::Bool, {}},
    {u"Settings_En_PCS_g", 0x17F, Kind::ReadWrite, VarType::Bool, {}},
    {u"Settings_En_PCS_Kg", 0x180, Kind::ReadWrite, VarType::Bool, {}},
    {u"Settings_En_PCS_Oz", 0x181, Kind::ReadWrite, VarType::Bool, {}},
    {u"Settings_En_PCS_Lb", 0x182, Kind::ReadWrite, VarType::Bool, {}},
    {u"InitBufferSettings", 0x13E, Kind::Method, VarType::Empty, {}},
    {u"GetSettings", 0xDD, Kind::Method, VarType::Empty, {}},
    {u"SetSettings", 0xDE, Kind::Method, VarType::Empty, {}},
    // Hot keys, rebate schedules, sales accounts, display read-out, error states, device and whole-scale commands.
    {u"HotKey_KeyNo", 0xD5, Kind::ReadWrite, VarType::I4, {}},
    {u"HotKey_PLUNumber", 0xD8, Kind::ReadWrite, VarType::I4, {}},
    {u"SetHotKeyValue", 0xE1, Kind::Method, VarType::Empty, {VarType::I4, VarType::I4}},
    {u"GetHotKeyValue", 0xE2, Kind::Method, VarType::I4, {VarType::I4}},
    {u"InitBufferHotKey", 0xE3, Kind::Method, VarType::Empty, {}},
    {u"GetHotKeys", 0xDF, Kind::Method, VarType::Empty, {}},
    {u"SetHotKeys", 0xE0, Kind::Method, VarType::Empty, {}},
    {u"SetRebateScheduleMin", 0xE8, Kind::Method, VarType::Empty, {VarType::I4, VarType::I4, VarType::I4}},
    {u"SetRebateScheduleHour", 0xE4, Kind::Method, VarType::Empty, {VarType::I4, VarType::I4, VarType::I4}},
    {u"SetRebateScheduleRebate", 0xE6, Kind::Method, VarType::Empty, {VarType::I4, VarType::I4, VarType::I4}},
    {u"GetRebateScheduleMin", 0xE9, Kind::Method, VarType::I4, {VarType::I4, VarType::I4}},
    {u"GetRebateScheduleHour", 0xE5, Kind::Method, VarType::I4, {VarType::I4, VarType::I4}},
    {u"GetRebateScheduleRebate", 0xE7, Kind::Method, VarType::I4, {VarType::I4, VarType::I4}},
    {u"InitRebateSchedules", 0xCB, Kind::Method, VarType::Empty, {}},
    {u"GetRebateSchedules", 0xD4, Kind::Method, VarType::Empty, {}},
    {u"SetRebateSchedules", 0xD9, Kind::Method, VarType::Empty, {}},
    {u"ClearAccount", 0xEF, Kind::Method, VarType::Empty, {}},
    {u"GetAccount", 0xF1, Kind::Method, VarType::Empty, {}},
    {u"ClearAccountAfterUpload", 0x100, Kind::ReadWrite, VarType::Bool, {}},
    {u"AccountCount", 0xF2, Kind::ReadOnly, VarType::I4, {}},
    {u"Account_CurrentNo", 0xF3, Kind::ReadWrite, VarType::I4, {}},
    {u"Account_UserID", 0xF4, Kind::ReadOnly, VarType::I4, {}},
    {u"Account_PLUNumber", 0xF5, Kind::ReadOnly, VarType::I4, {}},
    {u"Account_UnitPrice", 0xF6, Kind::ReadOnly, VarType::R8, {}},
    {u"Account_WeightUnit", 0xF7, Kind::ReadOnly, VarType::I4, {}},
    {u"Account_TotalPrice", 0xF8, Kind::ReadOnly, VarType::R8, {}},
    {u"Account_Weight", 0xF9, Kind::ReadOnly, VarType::R8, {}},
    {u"Account_SaleTime", 0xFA, Kind::ReadOnly, VarType::Date, {}},
    {u"Account_Rebate", 0xFB, Kind::ReadOnly, VarType::I4, {}},
    {u"Account_OnLineTime", 0xFC, Kind::ReadOnly, VarType::Date, {}},
    {u"Account_Quantity", 0xFD, Kind::ReadOnly, VarType::I4, {}},
    {u"Account_Clerk", 0xFE, Kind::ReadOnly, VarType::I4, {}},
    {u"Account_MarkD", 0xFF, Kind::ReadOnly, VarType::BStr, {}},
    {u"GetDisplayInfo", 0x1C7, Kind::Method, VarType::Empty, {}},
    {u"DisplayInfo_Status", 0x1B8, Kind::ReadOnly, VarType::BStr, {}},
    {u"DisplayInfo_Text", 0x1B9, Kind::ReadOnly, VarType::BStr, {}},
    {u"DisplayInfo_PLUNumber", 0x1BA, Kind::ReadOnly, VarType::BStr, {}},
    {u"DisplayInfo_Weight", 0x1BB, Kind::ReadOnly, VarType::R4, {}},
    {u"DisplayInfo_Price", 0x1BC, Kind::ReadOnly, VarType::BStr, {}},
    {u"DisplayInfo_Total", 0x1BD, Kind::ReadOnly, VarType::BStr, {}},
    {u"DisplayInfo_IntWeight", 0x1BE, Kind::ReadOnly, VarType::I4, {}},
    {u"DisplayInfo_IntTareWeight", 0x1E5, Kind::ReadOnly, VarType::I4, {}},
    {u"DisplayInfo_WeightStable", 0x1CF, Kind::ReadOnly, VarType::Bool, {}},
    {u"DisplayInfo_AutoPrint", 0x1E6, Kind::ReadOnly, VarType::Bool, {}},
    {u"ErrorStatesCount", 0x1C6, Kind::ReadOnly, VarType::I4, {}},
    {u"ErrorState_CurrentNo", 0x1CC, Kind::ReadWrite, VarType::I4, {}},
    {u"ErrorState_DateTime", 0x1C8, Kind::ReadOnly, VarType::Date, {}},
    {u"ErrorState_Error", 0x1C9, Kind::ReadOnly, VarType::I4, {}},
    {u"ErrorState_ErrorText", 0x1CA, Kind::ReadOnly, VarType::BStr, {}},
    {u"ErrorState_Fired", 0x1CB, Kind::ReadOnly, VarType::Bool, {}},
    {u"PressKeyOnScale", 0x1C3, Kind::Method, VarType::Empty, {VarType::I4, VarType::Bool}},
    {u"EnKeyboardPressSound", 0x1D8, Kind::ReadWrite, VarType::Bool, {}},
    {u"KeyboardLock", 0xC9, Kind::Method, VarType::Empty, {}},
    {u"KeyboardUnlock", 0x1C4, Kind::Method, VarType::Empty, {}},
    {u"SSSKeyboardLock", 0x1F5, Kind::Method, VarType::Empty, {VarType::Bool, VarType::Bool, VarType::Bool}},
    {u"PrintLabel", 0x10E, Kind::Method, VarType::Empty, {VarType::I4}},
    {u"Debug_DisplayType", 0x1D5, Kind::ReadWrite, VarType::I4, {}},
    {u"Debug_DeviceType", 0x1D2, Kind::ReadWrite, VarType::I4, {}},
    {u"Debug_KeyboardType", 0x1D6, Kind::ReadWrite, VarType::I4, {}},
    {u"Debug_DisplayMode", 0x1F6, Kind::ReadWrite, VarType::I4, {}},
    {u"Debug_SetParam", 0x1CD, Kind::Method, VarType::Empty, {}},
    {u"UpdateFirmware", 0xD2, Kind::Method, VarType::Empty, {VarType::BStr}},
    {u"FullResetScale", 0x130, Kind::Method, VarType::Empty, {}},
    // Extra messages, service message, weight-unit names, files and the new address.
    {u"ExtraMessage_Display", 0xEC, Kind::ReadWrite, VarType::BStr, {}},
    {u"ExtraMessage_DisplayAndPrint", 0x1A5, Kind::ReadWrite, VarType::BStr, {}},
    {u"ExtraMessage_PrintLine1", 0xED, Kind::ReadWrite, VarType::BStr, {}},
    {u"ExtraMessage_PrintLine2", 0xEE, Kind::ReadWrite, VarType::BStr, {}},
    {u"GetExtraMessages", 0xEA, Kind::Method, VarType::Empty, {}},
    {u"SetExtraMessages", 0xEB, Kind::Method, VarType::Empty, {}},
    {u"ServiceMessage", 0x18E, Kind::ReadWrite, VarType::BStr, {}},
    {u"GetServiceMessage", 0x18C, Kind::Method, VarType::Empty, {}},
    {u"SetServiceMessage", 0x18D, Kind::Method, VarType::Empty, {}},
    {u"WeightUnit_50g", 0x116, Kind::ReadWrite, VarType::BStr, {}},
    {u"WeightUnit_PCS4", 0x121, Kind::ReadWrite, VarType::BStr, {}},
    {u"WeightUnit_g", 0x117, Kind::ReadWrite, VarType::BStr, {}},
    {u"WeightUnit_PCS5", 0x122, Kind::ReadWrite, VarType::BStr, {}},
    {u"WeightUnit_10g", 0x118, Kind::ReadWrite, VarType::BStr, {}},
    {u"WeightUnit_PCS6", 0x123, Kind::ReadWrite, VarType::BStr, {}},
    {u"WeightUnit_100g", 0x12F, Kind::ReadWrite, VarType::BStr, {}},
    {u"WeightUnit_PCS7", 0x124, Kind::ReadWrite, VarType::BStr, {}},
    {u"WeightUnit_Kg", 0x119, Kind::ReadWrite, VarType::BStr, {}},
    {u"WeightUnit_PCS8", 0x125, Kind::ReadWrite, VarType::BStr, {}},
    {u"WeightUnit_Oz", 0x11A, Kind::ReadWrite, VarType::BStr, {}},
    {u"WeightUnit_PCS9", 0x126, Kind::ReadWrite, VarType::BStr, {}},
    {u"WeightUnit_Lb", 0x11B, Kind::ReadWrite, VarType::BStr, {}},
    {u"WeightUnit_PCS10", 0x127, Kind::ReadWrite, VarType::BStr, {}},
    {u"WeightUnit_500g", 0x11C, Kind::ReadWrite, VarType::BStr, {}},
    {u"WeightUnit_PCS11", 0x128, Kind::ReadWrite, VarType::BStr, {}},
    {u"WeightUnit_600g", 0x11D, Kind::ReadWrite, VarType::BStr, {}},
    {u"WeightUnit_PCS12", 0x129, Kind::ReadWrite, VarType::BStr, {}},
    {u"WeightUnit_PCS1", 0x11E, Kind::ReadWrite, VarType::BStr, {}},
    {u"WeightUnit_PCS13", 0x12A, Kind::ReadWrite, VarType::BStr, {}},
    {u"WeightUnit_PCS2", 0x11F, Kind::ReadWrite, VarType::BStr, {}},
    {u"WeightUnit_PCS14", 0x12B, Kind::ReadWrite, VarType::BStr, {}},
    {u"WeightUnit_PCS3", 0x120, Kind::ReadWrite, VarType::BStr, {}},
    {u"WeightUnit_PCS15", 0x12C, Kind::ReadWrite, VarType::BStr, {}},
    {u"WeightUnit_Currency", 0x12D, Kind::ReadWrite, VarType::BStr, {}},
    {u"SetWeightUnit", 0x114, Kind::Method, VarType::Empty, {}},
    {u"GetWeightUnit", 0x115, Kind::Method, VarType::Empty, {}},
    {u"InitWeightUnit", 0x12E, Kind::Method, VarType::Empty, {}},
    {u"SetLabelFile", 0x185, Kind::Method, VarType::Empty, {VarType::BStr}},
    {u"SetLabelFileExt", 0x1D7, Kind::Method, VarType::Empty, {VarType::BStr, VarType::I4}},
    {u"GetLabelFile", 0x186, Kind::Method, VarType::Empty, {VarType::BStr, VarType::I4}},
    {u"SetFontFile", 0x188, Kind::Method, VarType::Empty, {VarType::BStr, VarType::I4}},
    {u"SetFonts", 0x189, Kind::Method, VarType::Empty, {}},
    {u"SetLogoFile", 0x192, Kind::Method, VarType::Empty, {VarType::BStr}},
    {u"SetScaleIPAddress", 0x173, Kind::Method, VarType::Empty, {VarType::BStr}},
};
// clang-format on

const char* KindName(Kind kind) {
    // Maps a Kind to the word used in failure lines.
    switch (kind) {
        case Kind::Method:
            return "method";
        case Kind::ReadOnly:
            return "read-only";
        case Kind::ReadWrite:
            return "read-write";
    }
    // Reached only for a value outside the three enumerators.
    return "?";
}

// Formats one member for a failure line: kind word, DISPID in upper-case hex, value type and
// argument types as integers. Describe(Kind::ReadWrite, 0x1D3, type, {}) starts "read-write 0x1D3
// type ", continues with the type's integer and ends " args ()". Both the actual and the expected
// side use it, so the two halves of a line line up.
std::string Describe(Kind kind, com::DISPID id, VarType type, const std::vector<VarType>& args) {
    std::ostringstream out;
    // std::dec after the DISPID puts the stream back to decimal, so the type and argument numbers
    // after it are not printed in hex.
    out << KindName(kind) << " 0x" << std::hex << std::uppercase << id << std::dec << " type "
        << static_cast<int>(type) << " args (";
    // The separator comes before every argument except the first, giving "(a, b)" for two
    // arguments and "()" for none.
    for (size_t i = 0; i < args.size(); ++i) out << (i ? ", " : "") << static_cast<int>(args[i]);
    out << ")";
    return out.str();
}

// A property that can only be written is no kind the interface has.
bool KindOf(com::MemberKind kind, Kind& out) {
    // Maps the table's member kind to Kind. It returns true for method, get and get/put, and
    // leaves out untouched otherwise.
    switch (kind) {
        case com::MemberKind::Method:
            out = Kind::Method;
            return true;
        case com::MemberKind::Get:
            out = Kind::ReadOnly;
            return true;
        case com::MemberKind::GetPut:
            out = Kind::ReadWrite;
            return true;
        // A put-only member falls through to false. The caller then describes it as write-only
        // rather than formatting an uninitialised kind.
        case com::MemberKind::Put:
            break;
    }
    return false;
}

// Lower-cases ASCII capitals only, leaves every other character as it is, and returns UTF-8. The
// result is the key wherever names are compared without regard to case, so "PLU_Name" and
// "plu_name" give the same key.
std::string Lower(std::u16string name) {
    for (char16_t& c : name)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    return text::Utf16ToUtf8(name);
}

// Puts each item on its own line indented two spaces, ready to follow the count in a failure
// message. An empty list gives an empty string.
std::string Join(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) out += "\n  " + item;
    return out;
}

// Checks kInterface itself, without a driver, so the table other tests rely on is consistent.
TEST(DriverInterface, TheTableHoldsThreeHundredAndOneMembers) {
    // The table itself: 65 methods, 69 read-only and 167 read-write properties, each name
    // and DISPID once, DISPIDs from 0xC9 to 0x1F6.
    std::map<Kind, int> kinds;
    // Keyed by lower-cased name, so two rows that differ only in case count as one name.
    std::map<std::string, int> names;
    std::map<com::DISPID, int> ids;
    // One pass tallies kinds, names and DISPIDs and checks that each DISPID lies between 0xC9 and
    // 0x1F6 inclusive.
    for (const ExpectedMember& m : kInterface) {
        ++kinds[m.kind];
        ++names[Lower(m.name)];
        ++ids[m.id];
        EXPECT_GE(m.id, 0xC9);
        EXPECT_LE(m.id, 0x1F6);
    }
    // 65 + 69 + 167 = 301, so every row has one of the three kinds.
    EXPECT_EQ(kInterface.size(), 301u);
    EXPECT_EQ(kinds[Kind::Method], 65);
    EXPECT_EQ(kinds[Kind::ReadOnly], 69);
    EXPECT_EQ(kinds[Kind::ReadWrite], 167);
    // 301 distinct lower-cased names and 301 distinct DISPIDs mean that no name repeats, even
    // ignoring case, and no DISPID repeats.
    EXPECT_EQ(names.size(), 301u);
    EXPECT_EQ(ids.size(), 301u);
}

// Compares the driver's member table with kInterface in both directions. It collects missing,
// differing and extra members first, so a single run reports every problem instead of stopping at
// the first.
TEST(DriverInterface, IsExactlyTheDocumentedMembers) {
    // The table comes from DriverMembers directly, without creating a driver object.
    const DriverMemberTable& table = DriverMembers();
    std::vector<std::string> missing, different, extra;
    // Rows keyed by lower-cased name, used in the second pass to find table members that match no
    // row.
    std::map<std::string, const ExpectedMember*> expected;
    for (const ExpectedMember& m : kInterface) {
        expected[Lower(m.name)] = &m;
        // Looks up each expected name. A row with no table entry is recorded as missing and
        // nothing else is compared for it.
        const com::MemberInfo* info = table.Find(std::u16string_view(m.name));
        if (info == nullptr) {
            missing.push_back(text::Utf16ToUtf8(m.name));
            continue;
        }
        // Value-initialised; it is read only when KindOf succeeded.
        Kind kind{};
        const bool known = KindOf(info->Kind, kind);
        // Any mismatch adds one line showing the actual member and then the expected one. The
        // possible mismatches are an unknown kind, a name that differs even only in case, a
        // different DISPID, kind, value type or argument list.
        if (!known || info->Name != m.name || info->Id != m.id || kind != m.kind ||
            info->ValueType != m.type || info->ArgTypes != m.args)
            different.push_back(text::Utf16ToUtf8(info->Name) + ": " +
                                (known ? Describe(kind, info->Id, info->ValueType, info->ArgTypes)
                                       : std::string("write-only")) +
                                ", expected " + text::Utf16ToUtf8(m.name) + " " +
                                Describe(m.kind, m.id, m.type, m.args));
    }
    // Second pass: a table member whose lower-cased name matches no row is extra. A member that
    // matches a row only up to case is not extra; the first pass already reports it as differing.
    for (const com::MemberInfo& info : table.Members())
        if (expected.find(Lower(info.Name)) == expected.end()) extra.push_back(text::Utf16ToUtf8(info.Name));

    // Three separate expectations, so missing, differing and extra members are each reported with
    // their count and a list.
    EXPECT_TRUE(missing.empty()) << missing.size() << " members missing:" << Join(missing);
    EXPECT_TRUE(different.empty()) << different.size() << " members differ:" << Join(different);
    EXPECT_TRUE(extra.empty()) << extra.size() << " members beyond the interface:" << Join(extra);
}

using InterfaceByName = DriverFixture;

// Checks the interface as a client meets it: each name, spelled as in the table and in upper case,
// must resolve on a created object to the row's DISPID.
TEST_F(InterfaceByName, EveryMemberAnswersItsNameInAnyCaseWithItsDispid) {
    // As a client finds them: through the library loaded by ProgID.
    RegisterDriver();
    const com::OleObject driver = CreateDriver();
    std::vector<std::string> wrong;
    for (const ExpectedMember& m : kInterface) {
        // Upper-cases ASCII letters only, so "PLU_Name" becomes "PLU_NAME" and non-ASCII
        // characters stay as they are.
        std::u16string upper = m.name;
        for (char16_t& c : upper)
            if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
        // Both spellings go through the same check, and each spelling that fails is recorded on
        // its own.
        for (const std::u16string& name : {std::u16string(m.name), upper}) {
            // Starts at DISPID_UNKNOWN, so an id that GetIDsOfNames leaves unset does not match
            // any row's DISPID.
            com::DISPID id = com::DISPID_UNKNOWN;
            const com::HRESULT hr = driver.Dispatch()->GetIDsOfNames(name, &id);
            // A spelling passes only if the call returns S_OK and the DISPID equals the row's.
            if (hr != com::S_OK || id != m.id) wrong.push_back(text::Utf16ToUtf8(name));
        }
    }
    // All failing spellings are listed in one message.
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " names not found with their DISPID:" << Join(wrong);
}

}  // namespace
