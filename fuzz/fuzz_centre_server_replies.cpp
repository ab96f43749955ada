// What the control centre's server page reads from the daemon: the live log stream
// (cut into lines however the reads split it, marked and shown), the statistics
// replies, and the load-state replies the load-state thread reads for each device
// (state, command, time with either decimal separator, the closing "200" line). The
// peers answer with the input on the loopback; the thread's driver is a stand-in whose
// links are all good.

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "centre/remote/server_feeds.h"
#include "centre/remote/work_stat_thread.h"
#include "common/line_client.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_loopback.h"
#include "platform/com/ole_object.h"
#include "platform/text/text.h"

namespace {

using namespace std::chrono_literals;

constexpr double kNow = 40605.5868;  // 03.03.2011 14:05
double FixedNow() {
    return kNow;
}

std::vector<std::string> NonEmpty(const std::vector<std::string>& lines) {
    std::vector<std::string> kept;
    for (const std::string& line : lines)
        if (!line.empty()) kept.push_back(line);
    return kept;
}

// However the stream is cut into reads, the same lines come out (empty ones at the
// end of a read are dropped by design), none holds a line end, and what is left
// waiting is the same.
void LogStream(std::string_view bytes) {
    const size_t step = bytes.empty() ? 1 : static_cast<unsigned char>(bytes[0]) % 32 + 1;
    remote::TLogLineSplitter whole, cut;
    const std::vector<std::string> once = whole.Feed(bytes);
    std::vector<std::string> pieces;
    for (size_t at = 0; at < bytes.size(); at += step)
        for (std::string& line : cut.Feed(bytes.substr(at, step))) pieces.push_back(std::move(line));
    FUZZ_CHECK(NonEmpty(once) == NonEmpty(pieces));
    FUZZ_CHECK(whole.Pending() == cut.Pending());
    FUZZ_CHECK(whole.Pending().find('\n') == std::string::npos);
    for (const std::string& line : once) {
        FUZZ_CHECK(line.find_first_of("\r\n") == std::string::npos);
        const std::string shown = remote::LogLineShown(line);
        FUZZ_CHECK(shown.size() <= line.size());
        if (line.find("/r/n") == std::string::npos) FUZZ_CHECK(shown == line);
        FUZZ_CHECK(remote::LogLineMarked(line) == (line.rfind("{4}", 0) == 0 || line.rfind("{5}", 0) == 0));
    }
}

// The seven counters from a peer that answers with the input.
void Statistics(std::string_view bytes) {
    uint16_t port = 0;
    const int listener = fuzz::Listener(port);
    std::thread peer([&] { fuzz::ServeOnce(listener, bytes); });
    remote::TLineClient client;
    client.Host = "127.0.0.1";
    client.Port = port;
    client.ConnectTimeout = 5000ms;
    client.ReadTimeout = 5000ms;
    client.Connect();
    for (const remote::TStatRow& row : remote::StatRows()) {
        try {
            const std::string value = remote::QueryServerStatValue(client, row.Request);
            // The line client cuts at LF only: a CR inside a line is part of its text.
            FUZZ_CHECK(!value.empty() && value.find('\n') == std::string::npos);
        } catch (const remote::ReplyError&) {
            break;  // the peer ended: no value is made up
        }
    }
    client.Disconnect();
    peer.join();
}

// A driver whose every call succeeds and every value reads as 0.
class TGoodLinks final : public com::IDispatch {
  public:
    com::HRESULT QueryInterface(const com::GUID& iid, void** object) override {
        if (!object) return com::E_POINTER;
        *object = nullptr;
        if (iid != com::IID_IUnknown && iid != com::IID_IDispatch) return com::E_NOINTERFACE;
        *object = static_cast<com::IDispatch*>(this);
        AddRef();
        return com::S_OK;
    }
    uint32_t AddRef() override { return ++refs_; }
    uint32_t Release() override {
        const uint32_t left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    com::HRESULT GetIDsOfNames(std::u16string_view, com::DISPID* id) override {
        *id = 1;
        return com::S_OK;
    }
    com::HRESULT Invoke(com::DISPID, uint16_t, const std::vector<com::Variant>&, com::Variant* result, com::ExcepInfo*,
                        uint32_t*) override {
        if (result) *result = com::Variant(0);
        return com::S_OK;
    }

  private:
    ~TGoodLinks() = default;
    std::atomic<uint32_t> refs_{0};
};

// One cycle of the load-state thread against a daemon that answers with the input:
// whatever it says, every state time held can be shown as a date and time.
void LoadStates(std::string_view bytes) {
    uint16_t port = 0;
    const int listener = fuzz::Listener(port);
    std::thread peer([&] { fuzz::ServeOnce(listener, bytes); });
    remote::TServerWorkStatThread::TOptions options;
    options.Port = port;
    options.ConnectTimeout = 5000ms;
    options.ReadTimeout = 5000ms;
    options.PauseSteps = 1 << 30;  // stopped during the pause after the first cycle
    options.PauseStep = 1ms;
    options.CreateDriver = [] {
        auto* links = new TGoodLinks;
        links->AddRef();
        return com::OleObject(com::ComPtr<com::IDispatch>::Attach(links));
    };
    {
        remote::TServerWorkStatThread thread({"10.0.0.1;scale;0;", "10.0.0.2;terminal;6000;", "10.0.0.3;scale;0;"},
                                             "127.0.0.1", options);
        thread.QueryServer = true;
        thread.Start();
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (thread.Cycles() < 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
        FUZZ_CHECK(thread.Cycles() >= 1);
        thread.Stop();
        for (const MScaleState& s : thread.States()) {
            FUZZ_CHECK(std::isfinite(s.StateTime));
            const std::string shown = remote::LoadStateText(s.State, s.StateTime);
            FUZZ_CHECK(shown == "No data" || shown.find("?]") == std::string::npos);
        }
    }
    peer.join();
}

// A state time read with either separator is the same time, and one that is taken
// can be shown.
void StateTimes(std::string_view bytes) {
    size_t start = 0;
    while (start <= bytes.size()) {
        size_t end = bytes.find('\n', start);
        if (end == std::string_view::npos) end = bytes.size();
        std::string line(bytes.substr(start, end - start));
        start = end + 1;
        double value = -1e300, other = -1e300;
        const bool taken = remote::ParseStateTime(line, value);
        for (char& c : line)
            if (c == ',') c = '.';
            else if (c == '.') c = ',';
        FUZZ_CHECK(remote::ParseStateTime(line, other) == taken);
        if (!taken) continue;
        FUZZ_CHECK(std::isfinite(value) && value == other);
        FUZZ_CHECK(remote::LoadStateText(0, value).find("?]") == std::string::npos);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool clock = (text::SetNowForTests(FixedNow), true);
    (void)clock;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    LogStream(bytes);
    StateTimes(bytes);
    Statistics(bytes);
    LoadStates(bytes);
    return 0;
}
