// Every key of the driver's text table against one copy of the table the scale's
// users know, so that a slip in one text (a lost trailing blank, a changed code)
// cannot go unseen. Read both straight and as a client reads it (LastErrorMessage).

#include <gtest/gtest.h>

#include <map>

#include "driver/automation/zemta_ole_driver.h"
#include "driver/engine/result_codes.h"
#include "platform/com/ole_object.h"
#include "tests/support/driver_fixture.h"

namespace {

// Transcribed once, by hand, from the table of result codes; nothing else in the
// tree may be copied into it.
const std::map<int, std::u16string> kExpected = {
    {400, u"No errors"},
    {401, u"Connection error"},
    {402, u"IP address unset or wrong"},
    {403, u"File open error"},
    {404, u"File read error"},
    {405, u"Data communication to the channel error"},
    {406, u"Data communication from the channel error"},
    {408, u"Command execution terminated "},
    {409, u"Data transfer in process\u2026"},
    {410, u"No PLUs for transfer"},
    {411, u"Message adding PLU. Maximum number of messages PLUs"},
    {412, u"Message adding error. Maximum number of messages exceeded"},
    {413, u"Message maximum length is exceeded. Max is 1024 characters. "},
    {414, u"FW update error"},
    {415, u"Communication error. Wrong FW check sum."},
    {416, u"Received data contains a mistake"},
    {420, u"File does not exist"},
    {421, u"Data communication to the scale error"},
    {422, u"Scale flash-memory record error "},
    {423, u"Scale flash-memory overflow "},
    {424, u"Write error. Protection jumper is set to prevent writing. "},
    {425, u"Scale SW and HW parts mismatch"},
    {426, u"Print error: printer busy"},
    {427, u"Print error: remove the previews  label"},
    {428, u"Print error: Close printer"},
    {429, u"Print error: overweight"},
    {430, u"Print error: enter price"},
    {431, u"Print error: tare error"},
    {432, u"Print error: weight error"},
    {433, u"Print error: No PLU"},
    {434, u"Print error: Place new item on the pan"},
    {436, u"Error: Selecting terminal connection channel error"},
    {437, u"COM port open error"},
    {438, u"Record to COM port error"},
    {439, u"Record data to file error"},
    {440, u"File not found"},
    {441, u"File already exist "},
    {442, u"Driver internal error #1!"},
    {443, u"Driver internal error #2!"},
    {444, u"Driver internal error #3!"},
    {445, u"Driver internal error #4!"},
    {446, u"Driver internal error #5!"},
    {447, u"Wrong file size"},
    // The driver's own codes of the scale's lock, added to the table since.
    {448, u"Scale lock cannot be taken"},
    {449, u"Scale is held by another operation"},
    {450, u"Scale is held already by this object"},
    // The scale's error-state records, 800 + the record's error number.
    {956, u"Take of printed label"},
    {1011, u"Out off paper"},
    {1024, u"Price higher than \"999999,99\""},
    {1025, u"Label format error (length is higher than 90 mm)"},
    {1026, u"No label to copy"},
    {1027, u"Label format error"},
    {1028, u"Weight error"},
    {1029, u"PLU stats are missing"},
    {1030, u"Price could not be 0"},
    {1031, u"Tare parameter is higher than a max tare"},
    {1035, u"Close the printer lid"},
};

std::u16string Expected(int key) {
    auto it = kExpected.find(key);
    return it == kExpected.end() ? std::u16string() : it->second;
}

TEST(ResultTexts, EveryKeyMatchesTheTableAndNoOtherKeyHasAText) {
    // Every 16-bit key, and the negative and wide codes a scale reply can produce.
    for (int key = -1000; key <= 70000; ++key) ASSERT_EQ(ResultCodeText(key), Expected(key)) << key;
}

class ResultTextsAsClientsReadThem : public DriverFixture {};

TEST_F(ResultTextsAsClientsReadThem, LastErrorAndLastErrorMessageFollowTheCode) {
    com::ComPtr<com::IUnknown> object = CreateZemtaOLEDriver();
    com::ComPtr<com::IDispatch> dispatch;
    ASSERT_EQ(object->QueryInterface(com::IID_IDispatch, dispatch.PutVoid()), com::S_OK);
    auto* driver = static_cast<TZemtaOLEDriverImpl*>(dispatch.Get());
    com::OleObject scale(dispatch);
    for (int code = 395; code <= 1100; ++code) {
        driver->Data().ResultCode = code;
        ASSERT_EQ(scale.Get("LastErrorMessage").ToText(), Expected(code)) << code;
        ASSERT_EQ(scale.Get("LastError").ToInt(), code - 400) << code;
    }
}

}  // namespace
