// Giving the scale a new address, with and without the hand-over file, against the
// simulated scale.

#include <fstream>

#include "driver/engine/scale_address.h"
#include "sim/file_commands.h"
#include "tests/driver/engine/engine_fixture.h"

namespace engine_test {
namespace {

const bool kShortTimeouts = UseShortTimeouts();

using Bytes = std::vector<uint8_t>;

class AddressTest : public EngineTest {
  protected:
    // TMPDIR points at a fresh directory under the fixture's directory, so the hand-over file
    // written here is where each case expects the engine to find it and remove it.
    void SetUp() override {
        EngineTest::SetUp();
        StartUdpScale();
        tmp_ = dir_ + "/tmp";
        std::filesystem::create_directory(tmp_);
        setenv("TMPDIR", tmp_.c_str(), 1);
    }
    void TearDown() override {
        // Unset so that later tests do not inherit a directory that TearDown may delete.
        unsetenv("TMPDIR");
        EngineTest::TearDown();
    }
    void SetVersion(const std::string& version) {
        sim::IdentityConfig identity = scale_->Identity();
        identity.version = version;
        scale_->SetIdentity(identity);
    }
    std::string HandOverPath() const { return tmp_ + "/" + kHandOverFileName; }
    void WriteHandOver(const std::string& content) {
        std::ofstream(HandOverPath(), std::ios::binary) << content;
    }
    // The address packet of the last change.
    Bytes AddressPacket() const {
        // The journal is cleared before each change, so the first request with command 15, 21 or
        // 22 and at least three bytes is that change's packet; none found gives an empty result,
        // which fails the size check.
        for (const sim::JournalEntry& entry : scale_->Journal())
            if (entry.request.size() >= 3 &&
                (entry.request[0] == 15 || entry.request[0] == 21 || entry.request[0] == 22))
                return entry.request;
        return {};
    }
    std::string tmp_;
};

TEST_F(AddressTest, TheCommandFollowsFirmwareAndHandOverFile) {
    struct Case {
        const char* what;
        const char* version;
        const char* handOver;  // nullptr: no file
        int command, parameter;
        Bytes number;  // packet bytes 7..10
        bool guard;
    };
    // Digits go two per byte into bytes 7..10, as "5079" gives 0x50 0x79 0x00 0x00; eleven digits
    // keep the first eight; a letter, a minus sign or an empty file leaves all four zero. Only new
    // firmware without a file sends command 21, parameter 0 and no guard bytes.
    const Case cases[] = {
        {"new firmware, no file", "00002513", nullptr, 21, 0, {0, 0, 0, 0}, false},
        {"new firmware, four digits", "00002666", "5079", 22, 1023, {0x50, 0x79, 0x00, 0x00}, true},
        {"new firmware, eleven digits", "00002666", "12345678901", 22, 1023, {0x12, 0x34, 0x56, 0x78}, true},
        {"new firmware, a letter", "00002666", "1234A678", 22, 1023, {0, 0, 0, 0}, true},
        {"new firmware, negative", "00002666", "-1234567", 22, 1023, {0, 0, 0, 0}, true},
        {"new firmware, empty file", "00002666", "", 22, 1023, {0, 0, 0, 0}, true},
        {"old firmware, no file", "00002512", nullptr, 15, 1023, {0, 0, 0, 0}, true},
        {"old firmware, a number", "00002500", "87654321", 15, 1023, {0x87, 0x65, 0x43, 0x21}, true},
    };
    // A successful change still leaves the stored address as it was.
    const std::string oldAddress = data_.IPAddress;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetVersion(c.version);
        // With no file given, none exists here, because the previous case's change removed it.
        if (c.handOver != nullptr) WriteHandOver(c.handOver);
        scale_->ClearJournal();
        ASSERT_TRUE(engine_->SetScaleIPAddress("192.0.2.20"));
        EXPECT_TRUE(data_.LastCmdOk);
        EXPECT_EQ(data_.ResultCode, 400);
        EXPECT_EQ(data_.IPAddress, oldAddress);
        // The file is gone after every case, even one whose content gave no number.
        EXPECT_FALSE(std::filesystem::exists(HandOverPath()));
        const Bytes packet = AddressPacket();
        ASSERT_EQ(packet.size(), 259u);
        EXPECT_EQ(packet[0], c.command);
        // The parameter is little-endian: 1023 arrives as 0xFF then 0x03.
        EXPECT_EQ(packet[1] | packet[2] << 8, c.parameter);
        EXPECT_EQ(Bytes(packet.begin() + 3, packet.begin() + 7), (Bytes{192, 0, 2, 20}));
        EXPECT_EQ(Bytes(packet.begin() + 7, packet.begin() + 11), c.number);
        const uint8_t guard = c.guard ? kAddressGuardByte : 0;
        EXPECT_EQ(packet[257], guard);
        EXPECT_EQ(packet[258], guard);
        EXPECT_TRUE(std::all_of(packet.begin() + 11, packet.begin() + 257, [](uint8_t b) { return b == 0; }));
        // Every change ends with the request that Commands reports as {14, 2}.
        EXPECT_EQ(Commands(*scale_).back(), (std::pair<int, int>{14, 2}));
    }
}

TEST_F(AddressTest, AnInvalidAddressIsRefusedBeforeTheSessionOpens) {
    // Refused in turn: a zero first part, a zero last part, three parts, text, and a part above
    // 255.
    for (const char* address : {"0.0.2.20", "192.0.2.0", "192.0.2", "text", "256.1.1.1"}) {
        SCOPED_TRACE(address);
        scale_->ClearJournal();
        // Set to true first, so that reading false afterwards shows the refusal cleared it.
        data_.LastCmdOk = true;
        EXPECT_FALSE(engine_->SetScaleIPAddress(address));
        EXPECT_EQ(data_.ResultCode, 402);
        EXPECT_FALSE(data_.LastCmdOk);
        // An empty journal shows that the refusal came before any request reached the scale.
        EXPECT_TRUE(scale_->Journal().empty()) << scale_->Journal().size() << " requests sent";
        EXPECT_NE(LogText().find(std::string("{5} UDPModule: SetScaleIPAddress: new address \"") + address +
                                 "\" is no IPv4 address"),
                  std::string::npos)
            << LogText();
    }
}

}  // namespace
}  // namespace engine_test
