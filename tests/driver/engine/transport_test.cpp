// The two exchanges over UDP: acknowledgements, data replies, error replies, resends,
// replies from strangers, late replies, the debug port and the traffic dumps.

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "driver/engine/result_codes.h"
#include "driver/engine/transport_link.h"
#include "platform/io/udp_socket.h"
#include "tests/driver/engine/engine_fixture.h"

namespace engine_test {
namespace {

const bool kShortTimeouts = UseShortTimeouts();

using TransportTest = EngineTest;

TEST(ResultCodeTexts, KeepTheirExactBytes) {
    EXPECT_EQ(ResultCodeText(400), u"No errors");
    EXPECT_EQ(ResultCodeText(408), u"Command execution terminated ");
    EXPECT_EQ(ResultCodeText(409), u"Data transfer in process\u2026");
    EXPECT_EQ(ResultCodeText(427), u"Print error: remove the previews  label");
    EXPECT_EQ(ResultCodeText(447), u"Wrong file size");
    EXPECT_EQ(ResultCodeText(956), u"Take of printed label");
    EXPECT_EQ(ResultCodeText(1024), u"Price higher than \"999999,99\"");
    for (int unknown : {0, 399, 407, 417, 435, 451, 676, 957, 1035 + 1})
        EXPECT_EQ(ResultCodeText(unknown), u"");
}

TEST_F(TransportTest, AcknowledgedCommandSendsOnePacket) {
    StartUdpScale();
    engine_->ClearSendBuffer();
    engine_->PutSessionCode();
    ASSERT_TRUE(engine_->SendData(14, 1));
    EXPECT_EQ(scale_->Journal().size(), 1u);
}

struct ErrorReplyCase {
    std::vector<uint8_t> reply;
    int code;
    const char* logLine;
};

TEST_F(TransportTest, ErrorRepliesBecomeResultCodes) {
    const ErrorReplyCase cases[] = {
        {{0x04, 0x00, 0x02}, 422, "UDPModule.SendData: Scale flash-memory record error (422)"},
        {{0x04, 0x00, 0x06, 0x03}, 428, "UDPModule.SendData: Print error: Close printer(428)"},
        {{0x04, 0x00, 0x06, 0x02}, 427, "UDPModule.SendData: Print error: remove the previews  label(427)"},
        {{0x04, 0x01, 0x00}, 676, "UDPModule.SendData: (676)"},
        // A print error cut before its detail byte still fails, as detail 0.
        {{0x04, 0x00, 0x06}, 425, "UDPModule.SendData: Scale SW and HW parts mismatch(425)"},
    };
    StartUdpScale();
    for (const ErrorReplyCase& c : cases) {
        SCOPED_TRACE(c.code);
        scale_->ClearFaults();
        scale_->ClearJournal();
        std::filesystem::remove(dir_ + "/ZemtaDriver.hex.log");
        scale_->AddFault({14, 2, 0, sim::FaultKind::ErrorReply, c.reply});
        scale_->AddFault({14, 3, 0, sim::FaultKind::ErrorReply, c.reply});

        engine_->ClearSendBuffer();
        EXPECT_FALSE(engine_->SendData(14, 2));
        EXPECT_EQ(data_.ResultCode, c.code);
        EXPECT_NE(LogText().find(std::string(c.logLine) + "\r\n"), std::string::npos);
        // The refused packet and the reply go to the plain dump even without debugging.
        const std::string dump = ReadFile(dir_ + "/ZemtaDriver.hex.log");
        EXPECT_NE(dump.find("--> Send\r\n0E\r\n0200\r\n"), std::string::npos);
        EXPECT_NE(dump.find("<-- Receive\r\n04\r\n"), std::string::npos);

        data_.ResultCode = 400;
        EXPECT_FALSE(engine_->RequestData(14, 3));
        EXPECT_EQ(data_.ResultCode, c.code);
        // An error reply is final: neither exchange resends.
        EXPECT_EQ(scale_->Journal().size(), 2u);
    }
}

TEST_F(TransportTest, RequestDataErrorReplyWritesNoPlainDump) {
    StartUdpScale();
    scale_->AddFault({14, 3, 0, sim::FaultKind::ErrorReply, {0x04, 0x00, 0x02}});
    EXPECT_FALSE(engine_->RequestData(14, 3));
    EXPECT_EQ(data_.ResultCode, 422);
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/ZemtaDriver.hex.log"));
}

struct SilenceCase {
    const char* what;
    sim::Fault fault;
    bool request;  // RequestData instead of SendData
    int callType;
    size_t sends;
    int code;
};

TEST_F(TransportTest, UnansweredExchangesResendThenFail) {
    const SilenceCase cases[] = {
        {"silent ack", {14, 2, 0, sim::FaultKind::Silent}, false, TUDPModule::CallNormal, 4, 405},
        {"data instead of an ack",
         {14, 2, 0, sim::FaultKind::WrongKind},
         false,
         TUDPModule::CallNormal,
         4,
         405},
        {"other byte instead of an ack",
         {14, 2, 0, sim::FaultKind::Garble},
         false,
         TUDPModule::CallNormal,
         4,
         405},
        {"silent, call type 2", {14, 2, 0, sim::FaultKind::Silent}, false, TUDPModule::CallSlow, 4, 405},
        {"silent, call type 1: no resend",
         {14, 2, 0, sim::FaultKind::Silent},
         false,
         TUDPModule::CallOnce,
         1,
         405},
        {"silent data", {14, 3, 0, sim::FaultKind::Silent}, true, 0, 4, 406},
        {"ack instead of data", {14, 3, 0, sim::FaultKind::WrongKind}, true, 0, 4, 406},
        {"data cut short", {14, 3, 0, sim::FaultKind::Cut, {}, 0, 100}, true, 0, 4, 406},
    };
    StartUdpScale();
    for (const SilenceCase& c : cases) {
        SCOPED_TRACE(c.what);
        scale_->ClearFaults();
        scale_->ClearJournal();
        scale_->AddFault(c.fault);
        engine_->ClearSendBuffer();
        const bool ok = c.request ? engine_->RequestData(14, 3) : engine_->SendData(14, 2, c.callType);
        EXPECT_FALSE(ok);
        EXPECT_EQ(data_.ResultCode, c.code);
        EXPECT_EQ(scale_->Journal().size(), c.sends);
    }
    const std::string log = LogText();
    EXPECT_NE(log.find("UDPModule.SendData: Data communication to the channel error(405)\r\n"),
              std::string::npos);
    EXPECT_NE(log.find("UDPModule.SendData: Data communication from the channel error(406)\r\n"),
              std::string::npos);
}

TEST_F(TransportTest, ResendAfterSilenceGetsTheAnswer) {
    StartUdpScale();
    scale_->AddFault({14, 3, 1, sim::FaultKind::Silent});
    scale_->AddFault({14, 3, 2, sim::FaultKind::Silent});
    engine_->ClearSendBuffer();
    engine_->SendBuffer[3] = 0xFF;
    engine_->SendBuffer[4] = 0x0F;
    ASSERT_TRUE(engine_->RequestData(14, 3));
    EXPECT_EQ(scale_->Journal().size(), 3u);
    EXPECT_EQ(engine_->RecvBuffer[3], 0xAA);  // the identity page's marker
}

// A third party that answers in the scale's place: from another loopback address on the
// scale's port, or from the scale's own address on another port.
TEST_F(TransportTest, AcknowledgementFromAnotherSourceIsIgnored) {
    StartUdpScale();
    scale_->AddFault({14, 2, 0, sim::FaultKind::Silent});

    const std::string scaleAddress = scale_->Address();
    const std::string otherAddress =
        scaleAddress.substr(0, scaleAddress.rfind('.') + 1) +
        (scaleAddress.substr(scaleAddress.rfind('.') + 1) == "200" ? "201" : "200");
    struct Spoofer {
        std::string address;
        uint16_t port;
    };
    for (const Spoofer& spoofer : {Spoofer{otherAddress, 5001}, Spoofer{scaleAddress, 5002}}) {
        SCOPED_TRACE(spoofer.address + ":" + std::to_string(spoofer.port));
        io::UdpSocket socket;
        ASSERT_TRUE(socket.Bind(spoofer.address, spoofer.port));
        scale_->ClearJournal();

        std::atomic<bool> done{false};
        std::thread spoof([&] {
            size_t answered = 0;
            while (!done && answered < 4) {
                if (!scale_->WaitForJournal(answered + 1, 50)) continue;
                const sim::JournalEntry entry = scale_->Journal()[answered++];
                const std::string from = entry.from;
                const std::string ip = from.substr(0, from.rfind(':'));
                const auto port = static_cast<uint16_t>(std::stoi(from.substr(from.rfind(':') + 1)));
                const uint8_t ack = 0x02;
                socket.SendTo(ip, port, &ack, 1);
            }
        });
        engine_->ClearSendBuffer();
        const bool ok = engine_->SendData(14, 2);
        done = true;
        spoof.join();
        EXPECT_FALSE(ok);
        EXPECT_EQ(data_.ResultCode, 405);
        EXPECT_EQ(scale_->Journal().size(), 4u);
    }
}

// The answer to a packet that arrives after its time-out is still waiting when the next
// command goes out; it must not pass for that command's answer.
TEST_F(TransportTest, LateReplyIsNotTakenForTheNextCommand) {
    StartUdpScale();
    const int timeout = TUDPModule::ScaledTimeout(1000);
    scale_->AddFault({103, 0, 1, sim::FaultKind::Late, {}, timeout + timeout / 2});
    sim::IdentityConfig identity;
    scale_->SetIdentity(identity);

    engine_->ClearSendBuffer();
    ASSERT_TRUE(engine_->RequestData(103, 0));
    ASSERT_TRUE(scale_->WaitForJournal(2, 2000));
    std::this_thread::sleep_for(std::chrono::milliseconds(timeout));  // the late answer is in by now

    engine_->ClearSendBuffer();
    engine_->SendBuffer[3] = 0xFF;
    engine_->SendBuffer[4] = 0x0F;
    ASSERT_TRUE(engine_->RequestData(14, 3));
    EXPECT_EQ(engine_->RecvBuffer[0], 14);
    EXPECT_EQ(engine_->RecvBuffer[3], 0xAA);
}

TEST_F(TransportTest, ShortPacketToTheDebugPortIsSentOnce) {
    StartUdpScale();
    // The scale listens on its debug port as well; this packet carries no debug key.
    scale_->SetHandler(68, sim::CommandTable::kAnyParameter,
                       [](sim::ScaleSimulator&, const sim::Request&) { return sim::Reply::Ack(); });

    engine_->ClearSendBuffer();
    engine_->FullPacket = false;
    engine_->ShortLength = 18;
    engine_->UDPPort = TUDPModule::DebugPort;
    EXPECT_TRUE(engine_->SendData(68, 0x1234, TUDPModule::CallOnce));
    engine_->UDPPort = TUDPModule::ScalePort;

    EXPECT_TRUE(engine_->FullPacket);
    std::vector<sim::JournalEntry> journal = scale_->Journal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].port, sim::kDebugPort);
    EXPECT_EQ(journal[0].request.size(), 18u);
    EXPECT_EQ(journal[0].request[1], 0x34);
    EXPECT_EQ(journal[0].request[2], 0x12);

    // The next packet is whole again and goes to the scale's own port.
    engine_->ClearSendBuffer();
    engine_->PutSessionCode();
    EXPECT_TRUE(engine_->SendData(14, 2));
    journal = scale_->Journal();
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[1].port, sim::kScalePort);
    EXPECT_EQ(journal[1].request.size(), 259u);
}

TEST_F(TransportTest, DumpShowsTrafficButNotTheAccessCode) {
    StartUdpScale();
    data_.Driver_EnableDebug = true;
    data_.SessionCode = 27182818;
    scale_->SetSessionCode(27182818);

    ASSERT_TRUE(engine_->CheckLink());

    const std::string path = dir_ + "/ZemtaDriver." + scale_->Address() + ".hex.log";
    const std::string dump = ReadFile(path);
    ASSERT_FALSE(dump.empty());
    EXPECT_NE(dump.find("--> Send\r\n0E\r\n0100\r\nFFFFFFFF"), std::string::npos);
    EXPECT_NE(dump.find("--> Send\r\n0E\r\n0200\r\nFFFFFFFF"), std::string::npos);
    EXPECT_NE(dump.find("<-- Receive\r\n02\r\n"), std::string::npos);
    EXPECT_NE(dump.find("--> Send\r\n67\r\n0000\r\n"), std::string::npos);
    EXPECT_EQ(dump.find("27182818"), std::string::npos);

    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(TransportTest, DumpThatCannotBeWrittenDoesNotFailTheExchange) {
    StartUdpScale();
    data_.Driver_EnableDebug = true;
    // A folder where the dump file should be: opening it for writing fails.
    std::filesystem::create_directory(dir_ + "/ZemtaDriver." + scale_->Address() + ".hex.log");

    EXPECT_TRUE(engine_->CheckLink());
    EXPECT_EQ(data_.ResultCode, 400);
}

TEST_F(TransportTest, AddressTextNeverLeadsTheDumpElsewhere) {
    StartUdpScale();
    data_.Driver_EnableDebug = true;
    // With the address pasted into the file name, this would write dir_/evil.hex.log.
    std::filesystem::create_directory(dir_ + "/ZemtaDriver.x");
    data_.IPAddress = "x/../evil";
    engine_->ClearSendBuffer();
    EXPECT_THROW(engine_->SendData(14, 2), std::exception);
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/evil.hex.log"));
}

// A link of the caller's own (the engine's seam for tests and fuzz targets): answers
// each packet with the next scripted reply, and with silence at once when none is left.
class ScriptedLink : public Link {
  public:
    std::vector<std::vector<uint8_t>> replies;  // one per packet sent, in order
    std::vector<std::vector<uint8_t>> sent;
    int receives = 0, closes = 0;

    void Aim(const LinkTarget& /*target*/) override {}
    bool Open(bool /*connecting*/) override { return true; }
    void Close() override { ++closes; }
    size_t Drain() override { return 0; }
    void SendPacket(const uint8_t* packet, size_t length) override {
        sent.emplace_back(packet, packet + length);
    }
    Answer ReceiveAnswer(std::vector<uint8_t>& reply, std::chrono::milliseconds /*timeout*/) override {
        Next(reply);
        if (reply.size() == 1 && reply[0] == 0x02) return Answer::Ack;
        return reply.size() >= 3 && reply[0] == 0x04 ? Answer::Error : Answer::Other;
    }
    bool ReceiveData(std::vector<uint8_t>& reply, LinkClock::time_point /*deadline*/) override {
        Next(reply);
        return true;
    }

  private:
    void Next(std::vector<uint8_t>& reply) {
        ++receives;
        reply.clear();
        if (sent.size() <= replies.size() && receives <= static_cast<int>(sent.size()))
            reply = replies[sent.size() - 1];
    }
};

// Every exchange goes over the caller's link whatever LinkMode names (nothing reaches the
// UDP socket or a serial port: neither has a scale behind it here), and silence the link
// reports at once ends each wait at once: the engine resends three times and gives up,
// asking once per packet, never spinning on its own deadline.
TEST_F(TransportTest, LinkOfTheCallersOwnCarriesEveryExchange) {
    std::vector<uint8_t> page(TUDPModule::PacketLength, 0x5A);
    page[0] = 14, page[1] = 3, page[2] = 0;
    for (int linkMode : {0, 1}) {
        SCOPED_TRACE(linkMode);
        ScriptedLink link;
        link.replies = {{0x02}, page};
        data_.LinkMode = linkMode;
        data_.IPAddress = "127.0.0.1";
        data_.COMPort = "";
        engine_->UseLinkForTesting(&link);

        engine_->ClearSendBuffer();
        EXPECT_TRUE(engine_->SendData(14, 2));
        EXPECT_TRUE(engine_->RequestData(14, 3));
        EXPECT_EQ(std::vector<uint8_t>(engine_->RecvBuffer.begin(), engine_->RecvBuffer.end()), page);
        ASSERT_EQ(link.sent.size(), 2u);
        EXPECT_EQ(std::vector<uint8_t>(link.sent[0].begin(), link.sent[0].begin() + 3),
                  (std::vector<uint8_t>{14, 2, 0}));
        EXPECT_EQ(std::vector<uint8_t>(link.sent[1].begin(), link.sent[1].begin() + 3),
                  (std::vector<uint8_t>{14, 3, 0}));

        const int closesBefore = link.closes;
        EXPECT_FALSE(engine_->RequestData(14, 3));
        EXPECT_EQ(data_.ResultCode, 406);
        EXPECT_EQ(link.sent.size(), 2u + 4u);
        EXPECT_EQ(link.receives, 2 + 4);
        EXPECT_GT(link.closes, closesBefore);  // a failed exchange closes what the link keeps open
        engine_->UseLinkForTesting(nullptr);
    }
    // Without it the engine's own links are back: no serial port is named, so none opens.
    data_.LinkMode = 1;
    engine_->ClearSendBuffer();
    EXPECT_FALSE(engine_->SendData(14, 2));
    EXPECT_EQ(data_.ResultCode, 437);
}

}  // namespace
}  // namespace engine_test
