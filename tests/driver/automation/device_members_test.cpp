// The device, debug, firmware and full-reset members as a client meets them: the
// library created by ProgID, members called by name against a simulated scale.

#include <gtest/gtest.h>
#include <zip.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "sim/scale_simulator.h"
#include "tests/support/driver_fixture.h"

using com::Variant;

namespace {

// Each test starts with short driver timeouts, a simulated scale, and driver_ already connected,
// so the tests only call members by name and inspect the scale's journal or device state.
class DeviceMembers : public DriverWithScaleFixture {
  protected:
    // The base SetUp runs first and the scale is started before Connect, so driver_ is bound to a
    // running simulator.
    void SetUp() override {
        DriverFixture::SetUp();
        RegisterDriverWithShortTimeouts();
        StartScale();
        driver_ = Connect();
    }
    // Reads a member by name as an integer; LastError, LastCmdOk and the stored properties are all
    // checked this way.
    int Int(const char* name) const { return driver_.Get(name).ToInt(); }
    // The payload bytes 3.. of the last request of a command.
    std::vector<uint8_t> LastPayload(int command, size_t count) const {
        // Every matching request overwrites found, so the last one of the command wins; shorter
        // requests are skipped, and an empty vector means none was sent.
        std::vector<uint8_t> found;
        for (const sim::JournalEntry& entry : scale_->Journal())
            if (entry.request.size() >= 3 + count && entry.request[0] == command)
                found.assign(entry.request.begin() + 3, entry.request.begin() + 3 + static_cast<long>(count));
        return found;
    }

    com::OleObject driver_;
};

// Each listed name must resolve through GetIDsOfNames with S_OK to exactly the fixed dispatch id
// beside it.
TEST_F(DeviceMembers, MembersAnswerUnderTheirDispatchIds) {
    struct Member {
        const char16_t* name;
        com::DISPID id;
    };
    const Member members[] = {
        {u"PressKeyOnScale", 0x1C3},   {u"EnKeyboardPressSound", 0x1D8}, {u"KeyboardLock", 0xC9},
        {u"KeyboardUnlock", 0x1C4},    {u"SSSKeyboardLock", 0x1F5},      {u"PrintLabel", 0x10E},
        {u"Debug_DisplayType", 0x1D5}, {u"Debug_DeviceType", 0x1D2},     {u"Debug_KeyboardType", 0x1D6},
        {u"Debug_DisplayMode", 0x1F6}, {u"Debug_SetParam", 0x1CD},       {u"UpdateFirmware", 0xD2},
        {u"FullResetScale", 0x130},
    };
    for (const Member& m : members) {
        // Starting from -1 makes a lookup that leaves the id unset fail the second check as well.
        com::DISPID id = -1;
        EXPECT_EQ(driver_.Dispatch()->GetIDsOfNames(m.name, &id), com::S_OK);
        EXPECT_EQ(id, m.id);
    }
}

TEST_F(DeviceMembers, DeviceCommandsByName) {
    driver_.Put("EnKeyboardPressSound", Variant(true));
    EXPECT_EQ(Int("EnKeyboardPressSound"), 1);
    // Key 0x141 and true are expected as the bytes 0x41, 1, 1 at the front of command 134's
    // payload.
    driver_.Call("PressKeyOnScale", {Variant(0x141), Variant(true)});
    EXPECT_EQ(Int("LastError"), 0);
    EXPECT_EQ(Int("LastCmdOk"), 1);
    EXPECT_EQ(LastPayload(134, 3), (std::vector<uint8_t>{0x41, 1, 1}));

    // Lock and unlock reuse command 134 and differ only in the second byte, 0xFE against 0xFF; the
    // simulator's keyboardLocked follows each.
    driver_.Call("KeyboardLock");
    EXPECT_EQ(LastPayload(134, 3), (std::vector<uint8_t>{0xFF, 0xFE, 0}));
    EXPECT_TRUE(scale_->Device().keyboardLocked);
    driver_.Call("KeyboardUnlock");
    EXPECT_EQ(LastPayload(134, 3), (std::vector<uint8_t>{0xFF, 0xFF, 0}));
    EXPECT_FALSE(scale_->Device().keyboardLocked);

    // The three flags travel as position and state pairs: 1 then 2 for true, 2 then 1 for false, 3
    // then 2 for true.
    driver_.Call("SSSKeyboardLock", {Variant(true), Variant(false), Variant(true)});
    EXPECT_EQ(LastPayload(113, 6), (std::vector<uint8_t>{1, 2, 2, 1, 3, 2}));

    // 123 goes as six bytes, one decimal digit each, padded with leading zeros.
    driver_.Call("PrintLabel", {Variant(123)});
    EXPECT_EQ(Int("LastError"), 0);
    EXPECT_EQ(LastPayload(33, 6), (std::vector<uint8_t>{0, 0, 0, 1, 2, 3}));
    // 5000000 has seven digits, so it cannot be sent in six; LastError is 10, and printedLabels
    // still holds only 123, so nothing reached the scale.
    driver_.Call("PrintLabel", {Variant(5000000)});
    EXPECT_EQ(Int("LastError"), 10);
    EXPECT_EQ(Int("LastCmdOk"), 0);
    EXPECT_EQ(scale_->Device().printedLabels, (std::vector<int>{123}));
}

// Out-of-range values are written and read back unchanged; only the sent form differs.
TEST_F(DeviceMembers, DebugParametersAreStoredUncheckedAndSent) {
    const char* names[] = {"Debug_DeviceType", "Debug_KeyboardType", "Debug_DisplayType",
                           "Debug_DisplayMode"};
    const int values[] = {-7, 0, 256, 70000};
    for (int i = 0; i < 4; ++i) {
        driver_.Put(names[i], Variant(values[i]));
        EXPECT_EQ(Int(names[i]), values[i]);
    }
    driver_.Call("Debug_SetParam");
    EXPECT_EQ(Int("LastError"), 0);
    EXPECT_EQ(Int("LastCmdOk"), 1);
    // -7 and 70000 as their low bytes; keyboard 0 travels as 1, display 256 as 0.
    EXPECT_EQ(scale_->Device().debugParams, (std::array<int, 4>{0xF9, 1, 0, 0x70}));
}

// Builds a zip holding the image and a manifest that names it as the update file.
TEST_F(DeviceMembers, UpdateFirmwareRunsAPackageAndReportsThroughLastError) {
    const std::filesystem::path package = dir_ / "update.zip";
    std::string image(34 * 256 + 5, '\x11');
    std::string manifest =
        "<?xml version=\"1.0\"?><ZemtaFirmwareUpdatePacket><UpdateFile>fw.hex</UpdateFile>"
        "</ZemtaFirmwareUpdatePacket>";
    int error = 0;
    zip_t* archive = zip_open(package.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    zip_file_add(archive, "fw.hex", zip_source_buffer(archive, image.data(), image.size(), 0), 0);
    zip_file_add(archive, "m.xmd", zip_source_buffer(archive, manifest.data(), manifest.size(), 0), 0);
    ASSERT_EQ(zip_close(archive), 0);

    driver_.Call("UpdateFirmware", {Variant::FromUtf8(package.string())});
    EXPECT_EQ(Int("LastError"), 0);
    const sim::DeviceState device = scale_->Device();
    EXPECT_EQ(device.restarts, 1);
    EXPECT_EQ(device.firmwareBlocks.size(), 3u);  // blocks 32, 33 and 34
    // The end sum is the 16-bit byte sum: 8709 bytes of 0x11 give 148053, and masked to 0xFFFF
    // that is 16981.
    EXPECT_EQ(device.firmwareEndSum, static_cast<int>((image.size() * 0x11) & 0xFFFF));

    // A missing package sets 14 right after a success, so the error is fresh and not left over.
    driver_.Call("UpdateFirmware", {Variant::FromUtf8((dir_ / "missing.zip").string())});
    EXPECT_EQ(Int("LastError"), 14);
}

// A bare manifest beside the image is accepted too; only a driver created after
// FirmwareSessionCode is written gets past the scale's code check.
TEST_F(DeviceMembers, FirmwareSessionCodeComesFromTheSettings) {
    const std::filesystem::path image = dir_ / "fw.hex";
    std::ofstream(image, std::ios::binary) << std::string(40 * 256, '\x22');
    const std::filesystem::path manifest = dir_ / "update.xml";
    std::ofstream(manifest)
        << "<ZemtaFirmwareUpdatePacket><UpdateFile>fw.hex</UpdateFile></ZemtaFirmwareUpdatePacket>";

    // A site whose scales want another code says so in the settings.
    scale_->SetFirmwareSessionCode(2468);
    driver_.Call("UpdateFirmware", {Variant::FromUtf8(manifest.string())});
    EXPECT_EQ(Int("LastError"), 1);  // the default code is refused
    EXPECT_EQ(scale_->Device().restarts, 0);

    SetSetting("FirmwareSessionCode", 2468);
    com::OleObject configured = CreateDriver();
    configured.Put("IPAddress", Variant::FromUtf8(scale_->Address()));
    configured.Call("UpdateFirmware", {Variant::FromUtf8(manifest.string())});
    EXPECT_EQ(configured.Get("LastError").ToInt(), 0);
    EXPECT_EQ(scale_->Device().restarts, 1);
}

// Counts the journal requests with command 14 and sub-code 4; a full reset must send exactly four
// of them.
TEST_F(DeviceMembers, FullResetScaleByName) {
    driver_.Call("FullResetScale");
    EXPECT_EQ(Int("LastError"), 0);
    EXPECT_EQ(Int("LastCmdOk"), 1);
    int erases = 0;
    for (const sim::JournalEntry& entry : scale_->Journal())
        if (entry.request[0] == 14 && entry.request[1] == 4) ++erases;
    EXPECT_EQ(erases, 4);
}

}  // namespace
