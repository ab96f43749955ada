// Display read-out and error-state members: GetDisplayInfo reads both; the getters only
// give back what the last read left.

#include <string>

#include "driver/automation/driver_members.h"
#include "driver/automation/zemta_ole_driver.h"
#include "driver/engine/result_codes.h"
#include "driver/engine/udp_module.h"

using com::Variant;
using com::VarType;
using Driver = TZemtaOLEDriverImpl;

namespace {

// Error-state texts are the driver's texts numbered from here on, by error code.
constexpr int kErrorStateTexts = 800;

void AddDisplay(DriverMemberTable& t) {
    // Of the display members, this is the only one that calls the engine. Every DisplayInfo_
    // getter below reads the stored record without contacting the scale.
    AddCommand(t, u"GetDisplayInfo", 0x1C7, {}, [](Driver& d, const auto&) { d.Engine().GetDisplayInfo(); });
    t.AddReadOnly(u"DisplayInfo_Status", 0x1B8, VarType::BStr,
                  [](Driver& d) { return TextValue(d.Data().DisplayInfo.Status); });
    t.AddReadOnly(u"DisplayInfo_Text", 0x1B9, VarType::BStr,
                  [](Driver& d) { return TextValue(d.Data().DisplayInfo.Text); });
    t.AddReadOnly(u"DisplayInfo_PLUNumber", 0x1BA, VarType::BStr, [](Driver& d) {
        // The number is exposed as decimal text rather than I4, so 42 reads as "42".
        return Variant::FromUtf8(std::to_string(d.Data().DisplayInfo.PLUNumber));
    });
    t.AddReadOnly(u"DisplayInfo_Weight", 0x1BB, VarType::R4,
                  [](Driver& d) { return Variant(static_cast<float>(d.Data().DisplayInfo.Weight)); });
    t.AddReadOnly(u"DisplayInfo_Price", 0x1BC, VarType::BStr,
                  [](Driver& d) { return TextValue(d.Data().DisplayInfo.Price); });
    t.AddReadOnly(u"DisplayInfo_Total", 0x1BD, VarType::BStr,
                  [](Driver& d) { return TextValue(d.Data().DisplayInfo.Total); });
    t.AddReadOnly(u"DisplayInfo_IntWeight", 0x1BE, VarType::I4,
                  [](Driver& d) { return Variant(static_cast<int32_t>(d.Data().DisplayInfo.IntWeight)); });
    t.AddReadOnly(u"DisplayInfo_IntTareWeight", 0x1E5, VarType::I4, [](Driver& d) {
        return Variant(static_cast<int32_t>(d.Data().DisplayInfo.IntTareWeight));
    });
    t.AddReadOnly(u"DisplayInfo_WeightStable", 0x1CF, VarType::Bool,
                  [](Driver& d) { return BoolValue(d.Data().DisplayInfo.WeightStable); });
    t.AddReadOnly(u"DisplayInfo_AutoPrint", 0x1E6, VarType::Bool,
                  [](Driver& d) { return BoolValue(d.Data().DisplayInfo.AutoPrint); });
}

// ErrorState_CurrentNo counts from 1, so 0 or a number past the end gives nullptr.
const MErrorState* SelectedErrorState(MScaleData& data) {
    const int number = data.ErrorState_CurrentNo;
    if (number < 1 || number > static_cast<int>(data.ErrorStates.size())) return nullptr;
    return &data.ErrorStates[number - 1];
}

void AddErrorStates(DriverMemberTable& t) {
    // The list size is also the highest number ErrorState_CurrentNo accepts.
    t.AddReadOnly(u"ErrorStatesCount", 0x1C6, VarType::I4,
                  [](Driver& d) { return Variant(static_cast<int32_t>(d.Data().ErrorStates.size())); });
    t.AddProperty(
        u"ErrorState_CurrentNo", 0x1CC, VarType::I4,
        [](Driver& d) { return Variant(static_cast<int32_t>(d.Data().ErrorState_CurrentNo)); },
        [](Driver& d, const Variant& v) {
            // An out-of-range number is stored as 0, not refused. With 2 states, setting 3 reads
            // back as 0 and every ErrorState_ getter gives its empty value.
            const int number = v.ToInt();
            const bool inBuffer = number >= 1 && number <= static_cast<int>(d.Data().ErrorStates.size());
            d.Data().ErrorState_CurrentNo = inBuffer ? number : 0;
        });
    t.AddReadOnly(u"ErrorState_DateTime", 0x1C8, VarType::Date, [](Driver& d) {
        // Each getter looks the state up again, so shrinking the list never leaves one pointing
        // past the end.
        const MErrorState* state = SelectedErrorState(d.Data());
        // With no state selected the date is 0.0.
        return Variant::FromDate(state ? state->DateTime : 0.0);
    });
    t.AddReadOnly(u"ErrorState_Error", 0x1C9, VarType::I4, [](Driver& d) {
        const MErrorState* state = SelectedErrorState(d.Data());
        return Variant(static_cast<int32_t>(state ? state->Error : 0));
    });
    t.AddReadOnly(u"ErrorState_ErrorText", 0x1CA, VarType::BStr, [](Driver& d) {
        const MErrorState* state = SelectedErrorState(d.Data());
        // The text index is kErrorStateTexts plus the error code, so error 5 gives text 805. With
        // no state selected the result is an empty text, not the text for code 800.
        return Variant(state ? ResultCodeText(kErrorStateTexts + state->Error) : std::u16string());
    });
    t.AddReadOnly(u"ErrorState_Fired", 0x1CB, VarType::Bool, [](Driver& d) {
        const MErrorState* state = SelectedErrorState(d.Data());
        // The && stops before dereferencing a null state, so an unselected state reads as not
        // fired.
        return BoolValue(state && state->Fired);
    });
}

}  // namespace

void RegisterDisplayMembers(DriverMemberTable& table) {
    // Both groups are added to the same table.
    AddDisplay(table);
    AddErrorStates(table);
}
