// The control centre's line client against a daemon (or anything on its port) that
// answers with the input: replies are read line by line into whole replies, the
// settings block into the settings dialog's record, and nothing a peer sends makes
// the client read out of bounds, hang or keep half-applied settings. The settings the
// centre sends read back as the same record.

#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

#include "centre/remote/remote_settings.h"
#include "common/line_client.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_loopback.h"
#include "fuzz/fuzz_scratch.h"

namespace {

// A peer that sends the bytes, ends its side, and reads whatever the client says.
class TPeer {
  public:
    explicit TPeer(std::string_view bytes) : bytes_(bytes) {
        uint16_t port = 0;
        int listener = fuzz::Listener(port);
        client.Host = "127.0.0.1";
        client.Port = port;
        client.ConnectTimeout = std::chrono::milliseconds(5000);
        client.ReadTimeout = std::chrono::milliseconds(5000);
        thread_ = std::thread([this, listener] { fuzz::ServeOnce(listener, bytes_); });
    }
    ~TPeer() {
        client.Disconnect();
        thread_.join();
    }
    remote::TLineClient client;

  private:
    std::string_view bytes_;
    std::thread thread_;
};

bool Trimmed(const std::string& s) {
    return !s.empty() && static_cast<unsigned char>(s.front()) > ' ' && static_cast<unsigned char>(s.back()) > ' ';
}

void Replies(std::string_view bytes) {
    TPeer peer(bytes);
    peer.client.Connect();
    size_t total = 0;
    for (;;) {
        remote::TReply reply;
        try {
            reply = peer.client.GetResponse(0);
        } catch (const remote::ReplyError& e) {
            FUZZ_CHECK(e.Code == 0);  // with no code expected, only the end of the input stops it
            break;
        }
        FUZZ_CHECK(!reply.Lines.empty());
        for (size_t i = 0; i < reply.Lines.size(); ++i) {
            const std::string& line = reply.Lines[i];
            FUZZ_CHECK(Trimmed(line));
            const bool codeLine = line.size() < 4 || line[3] == ' ';
            FUZZ_CHECK(codeLine == (i + 1 == reply.Lines.size()));
            total += line.size();
        }
        FUZZ_CHECK(total <= bytes.size());
    }
}

void SettingsBlock(std::string_view bytes) {
    TPeer peer(bytes);
    const remote::TRemoteSettings before;
    remote::TRemoteSettings settings;
    std::vector<std::string> lines;
    try {
        remote::LoadRemoteSettings(peer.client, settings, lines);
    } catch (const std::exception&) {
        // A block that does not come whole, or a value that is none, changes nothing;
        // a bad reply after a whole block (to "quit") leaves what the block said.
        FUZZ_CHECK(!peer.client.Connected());
        if (settings == before) return;
    }
    FUZZ_CHECK(!peer.client.Connected());
    FUZZ_CHECK(settings.SendThreadsCount >= remote::kThreadsMin && settings.SendThreadsCount <= remote::kThreadsMax);
    FUZZ_CHECK(settings.ImportInterval >= remote::kIntervalMin && settings.ImportInterval <= remote::kIntervalMax);
    FUZZ_CHECK(settings.FileMask_DividerIP.size() <= 1);
}

// The settings the dialog can hold, made from the input, sent and read back.
void SentSettings(std::string_view bytes) {
    std::string texts[4];
    size_t k = 0;
    for (char c : bytes.substr(0, 200)) {
        if (c == '\n') {
            if (++k == 4) break;
        } else if (c != '\r') {
            texts[k] += c;
        }
    }
    auto byte = [&](size_t i) { return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0u; };
    remote::TRemoteSettings s;
    s.QueryPath = texts[0];
    s.JournalsPath = texts[1];
    s.ImportPath = texts[2];
    s.ImportSimpleSeparator = texts[3];
    s.FileMask_DividerIP = texts[3].substr(0, 1);
    s.EnableLogFile = byte(0) & 1;
    s.EnableQueryArchive = byte(0) & 2;
    s.EnableJournals = byte(0) & 4;
    s.ImportEncodingWindows = byte(0) & 8;
    s.ImportSimpleText = byte(0) & 16;
    s.ImportFileFixField = byte(0) & 32;
    s.MaxLogLevelEvent = static_cast<int>(byte(1) % 8) - 1;
    s.ImportExtraFormat = static_cast<int>(byte(2) % 4) - 1;
    s.SendThreadsCount = static_cast<int>(byte(3)) % 255 + 1;
    s.ImportInterval = static_cast<int>(byte(4) << 8 | byte(5)) % 60000 + 1;
    remote::TRemoteSettings back;
    remote::ApplySettingsLines(remote::SettingsToSend(s), back);
    FUZZ_CHECK(back == s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes = fuzz::Bytes(data, size);
    Replies(bytes);
    SettingsBlock(bytes);
    SentSettings(bytes);
    return 0;
}
