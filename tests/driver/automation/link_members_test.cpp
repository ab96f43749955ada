// The link test as a client meets it: ZemtaDriver.so created by ProgID, TestLink called
// by name against a simulated scale over UDP and over a pseudo-terminal, and the
// identity, feature and status members read back by name.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "sim/scale_simulator.h"
#include "tests/support/driver_fixture.h"

using com::Variant;

namespace {

class LinkMembers : public DriverWithScaleFixture {
  protected:
    void SetUp() override {
        DriverFixture::SetUp();
        driver_ = RegisterDriverWithShortTimeouts();
    }

    void StartUdpScale(const sim::IdentityConfig& identity = {}) {
        StartScale(identity);
        sim::NetworkConfig network = scale_->Network();
        network.serialNumber = "20261213";
        scale_->SetNetwork(network);
        driver_.Put("IPAddress", Variant::FromUtf8(scale_->Address()));
    }

    int Int(const char* name) const { return driver_.Get(name).ToInt(); }
    std::string Text(const char* name) const { return driver_.Get(name).ToUtf8(); }

    com::OleObject driver_;
};

TEST_F(LinkMembers, TestLinkReadsTheScalesIdentityOverUdp) {
    sim::IdentityConfig identity;
    identity.model = "ZX-30 ";
    identity.scaleType = 18;
    identity.maxMessages = 2000;
    identity.extendedTextBlock = 5;
    identity.version = "00002666";
    StartUdpScale(identity);

    for (const char* method : {"TestLink", "GetScaleVersion", "GetScaleSerialNumber"}) {
        driver_.Call(method);
        EXPECT_EQ(Int("LastError"), 0) << method;
        EXPECT_EQ(driver_.Get("LastErrorMessage").ToText(), u"No errors") << method;
        EXPECT_EQ(Int("TestLinkOk"), 1) << method;
        EXPECT_EQ(Text("ScaleModel"), "ZX-30 ") << method;
        EXPECT_EQ(Text("ScaleVersion"), "2.666") << method;
        EXPECT_EQ(Text("SerialNumber"), "20261213") << method;
        EXPECT_EQ(Int("DisplayType"), 1) << method;
        EXPECT_EQ(Int("MaxMessages"), 2000) << method;
        EXPECT_EQ(Int("ExtendedTextBlock"), 4) << method;
    }
    // The scale's own firmware date (17 May 2020, days from 1899-12-30), not today's.
    EXPECT_EQ(static_cast<int>(driver_.Get("ScaleVersionDate").ToDate()), 43968);
}

// The feature members follow the firmware version the identity page reports.
TEST_F(LinkMembers, FeatureMembersFollowTheFirmwareVersion) {
    struct Case {
        const char* version;
        const char* text;
        int noDisplayInfo, noErrorStates, noAlignPLUName, noTareWeight, icePercent, extFonts, productionDate;
    };
    const Case cases[] = {
        {"00002666", "2.666", 0, 0, 0, 0, 1, 1, 1}, {"00002617", "2.617", 0, 0, 0, 0, 1, 0, 0},
        {"00002542", "2.542", 0, 0, 0, 0, 0, 0, 0}, {"00001550", "1.550", 0, 1, 1, 1, 0, 0, 0},
        {"00000551", "551", 0, 1, 1, 1, 0, 0, 0},  // no major part: no version flag at all
        {"00000000", "", 1, 1, 1, 1, 0, 0, 0},
    };
    StartUdpScale();
    for (const Case& c : cases) {
        sim::IdentityConfig identity;
        identity.version = c.version;
        scale_->SetIdentity(identity);
        driver_.Call("TestLink");
        ASSERT_EQ(Int("LastError"), 0) << c.version;
        EXPECT_EQ(Text("ScaleVersion"), c.text) << c.version;
        EXPECT_EQ(Int("NoDisplayInfo"), c.noDisplayInfo) << c.version;
        EXPECT_EQ(Int("NoErrorStates"), c.noErrorStates) << c.version;
        EXPECT_EQ(Int("NoAlignPLUName"), c.noAlignPLUName) << c.version;
        EXPECT_EQ(Int("NoTareWeight"), c.noTareWeight) << c.version;
        EXPECT_EQ(Int("IcePercent"), c.icePercent) << c.version;
        EXPECT_EQ(Int("ExtFonts"), c.extFonts) << c.version;
        EXPECT_EQ(Int("ProductionDate"), c.productionDate) << c.version;
    }
}

// What a client reads after the scale stays silent or refuses.
TEST_F(LinkMembers, FailuresReadBackAsCodesAndTexts) {
    StartUdpScale();
    driver_.Call("TestLink");
    ASSERT_EQ(Int("LastError"), 0);

    struct Case {
        sim::Fault fault;
        int lastError;
        std::u16string message;
    };
    const Case cases[] = {
        // The session open is answered by nothing: the open reports a connection error.
        {{14, 1, 0, sim::FaultKind::Silent}, 1, u"Connection error"},
        // The identity page is refused with scale error 2.
        {{14, 3, 1, sim::FaultKind::ErrorReply, {0x04, 0x00, 0x02}}, 22, u"Scale flash-memory record error "},
        // The information block never comes: no data after every resend.
        {{103, 0, 0, sim::FaultKind::Silent}, 6, u"Data communication from the channel error"},
    };
    for (const Case& c : cases) {
        scale_->ClearFaults();
        scale_->AddFault(c.fault);
        driver_.Call("TestLink");
        EXPECT_EQ(Int("LastError"), c.lastError) << c.fault.command << "/" << c.fault.parameter;
        EXPECT_EQ(driver_.Get("LastErrorMessage").ToText(), c.message);
        EXPECT_EQ(Int("TestLinkOk"), 0);
    }
    // The scale answers again: the same object links at once.
    scale_->ClearFaults();
    driver_.Call("TestLink");
    EXPECT_EQ(Int("LastError"), 0);
    EXPECT_EQ(Int("TestLinkOk"), 1);
}

// Over a serial line the driver finds a scale listening at another rate and then moves
// it to the rate the client asked for.
TEST_F(LinkMembers, TestLinkOverASerialLine) {
    scale_ = sim::ScaleSimulator::StartSerial(38400);
    ASSERT_NE(scale_, nullptr);
    sim::NetworkConfig network = scale_->Network();
    network.serialNumber = "00000042";
    scale_->SetNetwork(network);

    driver_.Put("LinkMode", Variant(1));
    driver_.Put("COMPort", Variant::FromUtf8(scale_->SlavePath()));
    driver_.Put("COMBaudRate", Variant(u"19200"));
    // The address still has to be a valid one, although nothing goes to it.
    driver_.Put("IPAddress", Variant(u"10.0.0.7"));

    driver_.Call("TestLink");
    EXPECT_EQ(Int("LastError"), 0) << driver_.Get("LastErrorMessage").ToUtf8();
    EXPECT_EQ(Int("TestLinkOk"), 1);
    EXPECT_EQ(Text("SerialNumber"), "00000042");
    EXPECT_EQ(Text("ScaleVersion"), "2.666");
    EXPECT_EQ(scale_->ListenBaud(), 19200);

    // A second test starts at 9600 again and finds the scale at its new rate.
    driver_.Call("TestLink");
    EXPECT_EQ(Int("LastError"), 0);
    const auto journal = scale_->Journal();
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.back().baud, 19200);
}

}  // namespace
