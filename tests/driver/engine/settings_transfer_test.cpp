// The settings block against the simulated scale: the defaults byte for byte, a round trip
// of every kind of field on firmware before and from 2.533, the conversions at their
// edges, what the page of a reset scale reads as, and the passwords kept out of dumps and
// logs.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "driver/engine/settings_block.h"
#include "tests/driver/engine/engine_fixture.h"

namespace {

using namespace engine_test;

// Initialised before any test runs; the constant itself is not read in this file.
const bool kShortTimeouts = UseShortTimeouts();

// 7 March 2026, 14:05:09.
double FixedNow() {
    // The block stores this as BCD 07 03 26 14 05: day, month, year, hour and minute. The seconds
    // are not stored.
    return text::EncodeDateTime(2026, 3, 7, 14, 5, 9, 0);
}

// Page in bank 0 where the scale keeps the settings block.
constexpr int kSettingsPage = 1010;

// Prints uppercase hex with a newline after every 16 bytes. {0xAB, 0x12} becomes "AB12", and a
// failed comparison shows as rows.
std::string HexOf(const uint8_t* bytes, size_t count) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0F];
        if ((i + 1) % 16 == 0) out += '\n';
    }
    return out;
}

class SettingsTransfer : public EngineTest {
  protected:
    // The firmware version decides whether the tail fields are sent, so each fixture sets only
    // that on the identity.
    void StartScale(const std::string& version) {
        StartUdpScale();
        sim::IdentityConfig identity;
        identity.version = version;
        scale_->SetIdentity(identity);
    }
    sim::Page StoredBlock() const { return scale_->Memory().ReadPage(0, kSettingsPage); }
};

TEST_F(SettingsTransfer, DefaultsGoOutByteForByte) {
    text::SetNowForTests(FixedNow);
    StartScale("00002533");
    // SecurityID is not part of the block. Its value must neither appear on the page nor be
    // overwritten by a read.
    data_.SettingsData.SecurityID = "never sent";
    engine_->InitBufferSettings();
    ASSERT_TRUE(engine_->SetSettings()) << data_.ResultCode;
    EXPECT_EQ(data_.ResultCode, 400);
    EXPECT_TRUE(data_.LastCmdOk);

    sim::Page expected{};
    const std::vector<std::pair<size_t, std::vector<uint8_t>>> bytes = {
        {0, {0x07, 0x03, 0x26, 0x14, 0x05}},  // day, month, year, hour, minute in BCD
        {5, {5, 3, 0, 0, 9, 6, 0, 0, 1, 1, 0x7F, 0x3F, 2, 0x80, 0x3E, 0}},
        {25, {2, 0, 0x81, 0x54, 0x81, 0x54, 0x81, 0x54, 0x81, 0x54, 0, 5}},
        {42, {0x81, 0x54}},
        {53, {1, 0, 0x81, 0x54}},
        {67, {192, 168, 0, 1, 0, 0, 1}},
        {81, {1}},
    };
    // Every byte not listed is expected to be zero.
    for (const auto& [at, values] : bytes) std::copy(values.begin(), values.end(), expected.begin() + at);
    EXPECT_EQ(HexOf(StoredBlock().data(), 256), HexOf(expected.data(), 256));

    // The page read back gives the same buffer; SecurityID never travelled and is kept.
    MScaleSettings sent = data_.SettingsData;
    data_.SettingsData = MScaleSettings{};
    data_.SettingsData.SecurityID = "kept";
    // Clearing the buffer and the unit switches first means the values that pass can only have
    // come from the page.
    data_.Settings_En.fill(false);
    ASSERT_TRUE(engine_->GetSettings()) << data_.ResultCode;
    for (const SettingsField& f : SettingsFields()) {
        if (f.number) {
            EXPECT_EQ(data_.SettingsData.*f.number, sent.*f.number) << f.name;
        }
        if (f.flag) {
            EXPECT_EQ(data_.SettingsData.*f.flag, sent.*f.flag) << f.name;
        }
        if (f.text) {
            EXPECT_EQ(data_.SettingsData.*f.text, sent.*f.text) << f.name;
        }
    }
    EXPECT_EQ(data_.SettingsData.SystemPassword, "8154");
    EXPECT_EQ(data_.SettingsData.SecurityID, "kept");
    for (bool on : data_.Settings_En) EXPECT_TRUE(on);
}

// `change` runs on freshly initialised settings. `readBack` edits the expected copy where the read
// returns a normalised form, such as an uppercased bar code.
struct FieldCase {
    const char* what;
    std::function<void(MScaleData&)> change;
    // What the read gives back, when it is not what was set.
    std::function<void(MScaleData&)> readBack;
    size_t at = 0;                  // optional check of the stored bytes
    std::vector<uint8_t> stored{};  //   from block byte `at`
};

void CheckRoundTrip(SettingsTransfer& test, MScaleData& data, TUDPModule& engine, sim::ScaleSimulator& scale,
                    const FieldCase& c, bool newFirmware) {
    SCOPED_TRACE(std::string(c.what) + (newFirmware ? " on 2.533" : " on 2.532"));
    engine.InitBufferSettings();
    c.change(data);
    // The expected values are copied before the write, so the result of SetSettings cannot change
    // them.
    MScaleData expected;
    expected.SettingsData = data.SettingsData;
    expected.Settings_En = data.Settings_En;
    ASSERT_TRUE(engine.SetSettings()) << data.ResultCode;
    if (!c.stored.empty()) {
        const sim::Page page = scale.Memory().ReadPage(0, kSettingsPage);
        EXPECT_EQ(HexOf(page.data() + c.at, c.stored.size()), HexOf(c.stored.data(), c.stored.size()));
    }
    if (c.readBack) c.readBack(expected);
    for (const SettingsField& f : SettingsFields()) {
        // Tail fields are skipped on new firmware, where they must round-trip as set. Text tail
        // fields keep their expected value.
        if (!f.firmwareTail || newFirmware) continue;
        // Old firmware is sent zeros there, and the read takes whatever the page holds.
        if (f.number) expected.SettingsData.*f.number = 0;
        if (f.flag) expected.SettingsData.*f.flag = false;
    }

    // The buffer is wiped before the read, so every value compared must have come from the stored
    // page.
    data.SettingsData = MScaleSettings{};
    data.Settings_En.fill(false);
    ASSERT_TRUE(engine.GetSettings()) << data.ResultCode;
    for (const SettingsField& f : SettingsFields()) {
        if (f.number) {
            EXPECT_EQ(data.SettingsData.*f.number, expected.SettingsData.*f.number) << f.name;
        }
        if (f.flag) {
            EXPECT_EQ(data.SettingsData.*f.flag, expected.SettingsData.*f.flag) << f.name;
        }
        if (f.text) {
            EXPECT_EQ(data.SettingsData.*f.text, expected.SettingsData.*f.text) << f.name;
        }
    }
    EXPECT_EQ(data.Settings_En, expected.Settings_En);
    (void)test;
}

const std::vector<FieldCase>& FieldCases() {
    using D = MScaleData;
    // Each case starts from InitBufferSettings defaults, so a case's stored bytes include the
    // default neighbours. The unit switches, for example, turn 7F 3F into 3E 1F.
    static const std::vector<FieldCase> cases = {
        {"plain bytes at their top",
         [](D& d) { d.SettingsData.PaperType = 3, d.SettingsData.LabelType = 255; },
         nullptr,
         10,
         {255, 3}},
        {"every byte field at 255",
         [](D& d) {
             for (const SettingsField& f : SettingsFields())
                 if (f.number && f.kind == SettingsKind::Byte) d.SettingsData.*f.number = 255;
         }},
        {"inverted flags",
         [](D& d) {
             d.SettingsData.PrintBackground = false;
             d.SettingsData.AntiWind = true;
             d.SettingsData.AllowPrintZeroWeight = true;
         },
         nullptr,
         7,
         {1}},
        {"plain flags set", [](D& d) { d.SettingsData.OnlyPLUKey = d.SettingsData.LockTareFunction = true; }},
        {"gap marker", [](D& d) { d.SettingsData.NoGapLabel = true; }, nullptr, 63, {0xA5}},
        {"unit switches",
         [](D& d) { d.Settings_En[0] = d.Settings_En[1] = d.Settings_En[12] = false; },  // 50g, g, PCS_Lb
         nullptr,
         15,
         {0x3E, 0x1F}},
        {"AD at its top", [](D& d) { d.SettingsData.AD = 65535; }, nullptr, 18, {0xFF, 0xFF}},
        {"AdjustedAD at the top", [](D& d) { d.SettingsData.AdjustedAD = 384; }, nullptr, 20, {255}},
        {"AdjustedAD at the bottom", [](D& d) { d.SettingsData.AdjustedAD = 129; }, nullptr, 20, {0}},
        {"passwords",
         [](D& d) {
             d.SettingsData.SystemPassword = "0042";
             d.SettingsData.AccountPassword = "2345";
             d.SettingsData.DiscountPassword = "5535";
             d.SettingsData.PricePassword = "0";
             d.SettingsData.TarePassword = "9999";
         },
         [](D& d) { d.SettingsData.SystemPassword = "42"; },
         27,
         {0x00, 0x42, 0x23, 0x45, 0x55, 0x35, 0x81, 0x54}},
        {"server address",
         [](D& d) { d.SettingsData.ServerIP = "10.200.30.4"; },
         nullptr,
         67,
         {10, 200, 30, 4}},
        {"no server address", [](D& d) { d.SettingsData.ServerIP = "0.0.0.0"; }, nullptr, 67, {0, 0, 0, 0}},
        {"user bar code of 0 digits", [](D& d) { d.SettingsData.UserBarCode = ""; },
         [](D& d) { d.SettingsData.UserBarCode = "000000000000"; }},
        {"user bar code of 4 digits",
         [](D& d) { d.SettingsData.UserBarCode = "ab12"; },
         [](D& d) { d.SettingsData.UserBarCode = "00000000AB12"; },
         75,
         {0, 0, 0, 0, 0xAB, 0x12}},
        {"user bar code of 12 digits", [](D& d) { d.SettingsData.UserBarCode = "0123456789aB"; },
         [](D& d) { d.SettingsData.UserBarCode = "0123456789AB"; }},
        {"user bar code of 12 digits after leading zeros",
         [](D& d) { d.SettingsData.UserBarCode = "00000FEDCBA987654"; },
         [](D& d) { d.SettingsData.UserBarCode = "FEDCBA987654"; },
         75,
         {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54}},
        {"firmware tail",
         [](D& d) {
             d.SettingsData.DisplayContrast = 7;
             d.SettingsData.AlignPLUName = 2;
             d.SettingsData.PrintTestLabel = d.SettingsData.CheckPrintCover = true;
         }},
    };
    return cases;
}

TEST_F(SettingsTransfer, EveryKindOfFieldComesBackOnBothSidesOf2533) {
    for (const char* version : {"00002532", "00002533"}) {
        StartScale(version);
        for (const FieldCase& c : FieldCases())
            CheckRoundTrip(*this, data_, *engine_, *scale_, c, std::string(version) == "00002533");
        if (std::string(version) == "00002532") {
            const sim::Page page = StoredBlock();
            // On 2.532 the six tail bytes from byte 82 are sent as zeros.
            EXPECT_EQ(HexOf(page.data() + 82, 6), "000000000000");
        }
        scale_.reset();
    }
}

// What the block cannot carry as it is (a byte of 300 would go as 44, an AD of 70000 as
// 4464, a password of 12345 as 2345) is refused before anything is sent, naming the field.
TEST_F(SettingsTransfer, ValuesTheBlockCannotCarryAreRefusedBeforeAnyPacket) {
    StartScale("00002666");
    using D = MScaleData;
    const std::pair<std::function<void(D&)>, const char*> cases[] = {
        {[](D& d) { d.SettingsData.LabelType = 300; }, "Settings_LabelType 300 is out of range"},
        {[](D& d) { d.SettingsData.Message = 256; }, "Settings_Message 256 is out of range"},
        {[](D& d) { d.SettingsData.PrintSpeed = -1; }, "Settings_PrintSpeed -1 is out of range"},
        {[](D& d) { d.SettingsData.AD = 70000; }, "Settings_AD 70000 is out of range"},
        {[](D& d) { d.SettingsData.AdjustedAD = 100; }, "Settings_AdjustedAD 100 is out of range"},
        {[](D& d) { d.SettingsData.AdjustedAD = -1; }, "Settings_AdjustedAD -1 is out of range"},
        {[](D& d) { d.SettingsData.AccountPassword = "12345"; },
         "Settings_AccountPassword is no whole number"},
        {[](D& d) { d.SettingsData.DiscountPassword = "-1"; },
         "Settings_DiscountPassword is no whole number"},
        {[](D& d) { d.SettingsData.PLUPassword = "abc"; }, "Settings_PLUPassword is no whole number"},
        {[](D& d) { d.SettingsData.PricePassword = "65536"; }, "Settings_PricePassword is no whole number"},
        // Texts that would travel as another value: an address as 0.0.0.0, a bar code of
        // more than twelve digits without its first ones, one that is no number as 0.
        {[](D& d) { d.SettingsData.ServerIP = "300.1.1.1"; }, "Settings_ServerIP \"300.1.1.1\" is no IPv4"},
        {[](D& d) { d.SettingsData.ServerIP = "10.0.0.0"; }, "Settings_ServerIP \"10.0.0.0\" is no IPv4"},
        {[](D& d) { d.SettingsData.ServerIP = "server"; }, "Settings_ServerIP \"server\" is no IPv4"},
        {[](D& d) { d.SettingsData.UserBarCode = "FEDCBA9876543"; },
         "Settings_UserBarCode \"FEDCBA9876543\" has more than the 12"},
        {[](D& d) { d.SettingsData.UserBarCode = "1FEDCBA9876543210"; },
         "Settings_UserBarCode \"1FEDCBA9876543210\" has more than the 12"},
        {[](D& d) { d.SettingsData.UserBarCode = "12G4"; },
         "Settings_UserBarCode \"12G4\" is no hexadecimal number"},
        {[](D& d) { d.SettingsData.UserBarCode = "0x12"; },
         "Settings_UserBarCode \"0x12\" is no hexadecimal number"},
    };
    for (const auto& [change, named] : cases) {
        SCOPED_TRACE(named);
        engine_->InitBufferSettings();
        change(data_);
        scale_->ClearJournal();
        // LastCmdOk is set true first, so a false afterwards can only come from the refusal.
        data_.LastCmdOk = true;
        EXPECT_FALSE(engine_->SetSettings());
        EXPECT_EQ(data_.ResultCode, 416);
        EXPECT_FALSE(data_.LastCmdOk);
        // The refusal happens before any packet: the scale's journal stays empty.
        EXPECT_TRUE(scale_->Journal().empty());
        EXPECT_NE(LogText().find(std::string("{5} UDPModule: SetSettings: ") + named), std::string::npos);
    }
    // No case wrote the page, so none of the refused blocks reached the scale.
    EXPECT_FALSE(scale_->Memory().HasPage(0, kSettingsPage));
    EXPECT_EQ(LogText().find("12345"), std::string::npos);  // a password is never shown
}

TEST_F(SettingsTransfer, PageOfAResetScaleAndForeignMarkers) {
    StartScale("00002666");
    sim::Page page{};
    // An all-zero page reads like that of a reset scale. Any byte other than A5 at 63 reads as a
    // gap.
    page[63] = 1;  // only 0xA5 means "no gap"
    page[82] = 9;  // the tail is read whatever the firmware
    scale_->Memory().WritePage(0, kSettingsPage, page);
    data_.SettingsData.SecurityID = "kept";
    ASSERT_TRUE(engine_->GetSettings()) << data_.ResultCode;
    const MScaleSettings& s = data_.SettingsData;
    for (const SettingsField& f : SettingsFields()) {
        if (!f.flag) continue;
        // On a zero page, inverted flags come back true and plain flags false.
        EXPECT_EQ(s.*f.flag, f.kind == SettingsKind::InvertedFlag) << f.name;
    }
    // A stored 0 plus 129.
    EXPECT_EQ(s.AdjustedAD, 129);
    EXPECT_EQ(s.SystemPassword, "0");
    EXPECT_EQ(s.ServerIP, "0.0.0.0");
    EXPECT_EQ(s.DisplayContrast, 9);
    EXPECT_EQ(s.SecurityID, "kept");
    for (bool on : data_.Settings_En) EXPECT_FALSE(on);
}

TEST_F(SettingsTransfer, FailuresKeepTheBufferAndSayWhere) {
    StartScale("00002666");
    data_.Driver_EnableDebug = true;
    engine_->InitBufferSettings();
    data_.SettingsData.PaperType = 4;

    // The settings write, command 14 with parameter 20, gets no answer. That gives 405, and the
    // end line is logged without "No errors".
    scale_->AddFault({.command = 14, .parameter = 20, .kind = sim::FaultKind::Silent});
    EXPECT_FALSE(engine_->SetSettings());
    EXPECT_EQ(data_.ResultCode, 405);
    EXPECT_FALSE(data_.LastCmdOk);
    EXPECT_NE(LogText().find("UDPModule: End SetSettings.\r\n"), std::string::npos);
    EXPECT_EQ(LogText().find("No errors"), std::string::npos);

    // A page that never comes leaves the buffer as it was.
    scale_->ClearFaults();
    // The handler serves the identity and network pages but stays silent for page 1010. The link
    // steps succeed, and only the settings read fails.
    scale_->SetHandler(14, 3, [](sim::ScaleSimulator& scale, const sim::Request& request) {
        if (request.PayloadWordLE(0) == kSettingsPage) return sim::Reply::Silence();
        const int page = request.PayloadWordLE(0);
        return sim::Reply::Data(request, page == 4095 ? scale.IdentityPage() : scale.NetworkPage());
    });
    EXPECT_FALSE(engine_->GetSettings());
    EXPECT_EQ(data_.ResultCode, 406);
    EXPECT_EQ(data_.SettingsData.PaperType, 4);
    // 6 is LabelType's default from InitBufferSettings, kept because the read failed.
    EXPECT_EQ(data_.SettingsData.LabelType, 6);
}

TEST_F(SettingsTransfer, PasswordsStayOutOfDumpsAndLogs) {
    StartScale("00002666");
    data_.Driver_EnableDebug = true;
    engine_->InitBufferSettings();
    for (std::string* p : {&data_.SettingsData.SystemPassword, &data_.SettingsData.AccountPassword,
                           &data_.SettingsData.DiscountPassword, &data_.SettingsData.PLUPassword,
                           &data_.SettingsData.PricePassword})
        *p = "4321";
    // TarePassword is no number, so the block is refused with 416. The log names the field but not
    // its value.
    data_.SettingsData.TarePassword = "pw-7x";  // no number: refused, named but not shown
    EXPECT_FALSE(engine_->SetSettings());
    EXPECT_EQ(data_.ResultCode, 416);
    data_.SettingsData.TarePassword = "4321";
    ASSERT_TRUE(engine_->SetSettings()) << data_.ResultCode;
    ASSERT_TRUE(engine_->GetSettings()) << data_.ResultCode;
    EXPECT_EQ(data_.SettingsData.SystemPassword, "4321");  // the scale did get them

    std::string dumps;
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
        if (entry.path().string().ends_with(".hex.log")) dumps += ReadFile(entry.path().string());
    // Dumps are the .hex.log files in the test directory. They must exist for the checks below to
    // mean anything.
    ASSERT_FALSE(dumps.empty());
    EXPECT_EQ(dumps.find("4321"), std::string::npos);
    EXPECT_EQ(dumps.find("8154"), std::string::npos);
    // The write, its read-back and the page read, each with the six passwords blanked.
    int blanked = 0;
    size_t from = 0;
    while ((from = dumps.find("\r\n", from)) != std::string::npos) {
        from += 2;
        const std::string line = dumps.substr(from, dumps.find("\r\n", from) - from);
        // Each dump line of 512 hex characters is one 256-byte block, and character offset / 2 is
        // the byte. 54 to 69 are the four passwords at bytes 27 to 34, 84 is byte 42 and 110 is
        // byte 55. Each must read FF.
        if (line.size() == 512 && line.substr(54, 16) == "FFFFFFFFFFFFFFFF" && line.substr(84, 4) == "FFFF" &&
            line.substr(110, 4) == "FFFF")
            ++blanked;
    }
    // Three lines match: the write, its read-back and the page read. The first line of the dumps
    // is never examined, since the scan starts after the first CR LF.
    EXPECT_EQ(blanked, 3);

    const std::string log = LogText();
    EXPECT_NE(log.find("TarePassword"), std::string::npos);
    EXPECT_EQ(log.find("pw-7x"), std::string::npos);
    EXPECT_EQ(log.find("4321"), std::string::npos);
}

}  // namespace
