// Whole replies as a scale on the network may send them: acknowledgements, data pages,
// error replies and datagrams of any length, taken in turn from the input, answer the
// engine's link test (identity page, network page, information block, error states,
// occupancy pages), a goods read and a message read.
//
// What made a run slow: every reply the engine passes over (an acknowledgement that came
// for a data request, a page that is not its request's) costs it a whole reply time-out
// when nothing follows, and its resends and the wait for late copies after a silent send
// multiply that. Pages taken whole from the input almost never carried their request's
// command and parameter, so nearly every data request ran into those waits: at a
// hundredth of the real time-outs one run took a fifth of a second. So a page carries its
// request's own three header bytes (a datagram of the kind below still sends any bytes
// as they are), each request is answered by a burst of replies, so that the ones passed
// over are followed at once by the next, and the time-outs are a five-hundredth of the
// real ones (two milliseconds for a data request; shorter ones lose replies that come
// in time on a loaded machine).

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "driver/engine/scale_data.h"
#include "driver/engine/udp_module.h"
#include "fuzz/fuzz_check.h"
#include "platform/io/udp_socket.h"

namespace {

// A scale on a loopback address of its own that answers each request with the next
// burst of replies of the input, and with a refusal once the input is used up. A reply
// is a kind byte and what it takes; the kind's low two bits say what the reply is:
//   0  an acknowledgement;
//   1  a page: the request's command and parameter, then the next 256 bytes;
//   2  an error reply of the next 3 bytes;
//   3  a datagram of (kind >> 3) * 256 + the next byte's value bytes, as they are.
// Its bit 2 says that another reply of the same burst follows.
class Responder {
  public:
    Responder() {
        std::mt19937 random(std::random_device{}() ^ static_cast<unsigned>(getpid()));
        std::uniform_int_distribution<int> part(0, 255), host(2, 254);
        for (int attempt = 0; attempt < 500 && address_.empty(); ++attempt) {
            const std::string candidate = "127." + std::to_string(part(random)) + "." +
                                          std::to_string(part(random)) + "." + std::to_string(host(random));
            if (socket_.Bind(candidate, 5001)) address_ = candidate;
        }
        if (address_.empty()) std::abort();
        thread_ = std::thread([this] { Run(); });
    }
    const std::string& Address() const { return address_; }
    void Serve(const uint8_t* data, size_t size) {
        std::lock_guard<std::mutex> lock(mutex_);
        input_.assign(data, data + size);
        position_ = 0;
    }

  private:
    // The next reply, and whether another one of its burst follows.
    std::vector<uint8_t> NextReply(const std::vector<uint8_t>& request, bool& more) {
        std::lock_guard<std::mutex> lock(mutex_);
        more = false;
        if (position_ >= input_.size()) return {0x04, 0x00, 0x01};
        const uint8_t kind = input_[position_++];
        more = (kind & 4) != 0;
        auto take = [&](size_t length) {
            std::vector<uint8_t> bytes(
                input_.begin() + static_cast<long>(position_),
                input_.begin() + static_cast<long>(std::min(input_.size(), position_ + length)));
            position_ += bytes.size();
            return bytes;
        };
        switch (kind % 4) {
            case 0:
                return {0x02};
            case 1: {
                std::vector<uint8_t> page(request.begin(),
                                          request.begin() + std::min<size_t>(3, request.size()));
                page.resize(3, 0);
                const std::vector<uint8_t> payload = take(256);
                page.insert(page.end(), payload.begin(), payload.end());
                page.resize(259, 0);
                return page;
            }
            case 2: {
                std::vector<uint8_t> error = take(3);
                error.insert(error.begin(), 0x04);
                return error;
            }
            default: {
                const size_t length = static_cast<size_t>(kind >> 3) * 256 +
                                      (position_ < input_.size() ? input_[position_++] : 0);
                return take(length);
            }
        }
    }
    void Run() {
        std::vector<uint8_t> request;
        io::UdpEndpoint from;
        for (;;) {
            if (!socket_.ReceiveFrom(request, from, 100)) continue;
            for (bool more = true; more;) {
                const std::vector<uint8_t> reply = NextReply(request, more);
                socket_.SendTo(from, reply.data(), reply.size());
            }
        }
    }

    io::UdpSocket socket_;
    std::string address_;
    std::mutex mutex_;
    std::vector<uint8_t> input_;
    size_t position_ = 0;
    std::thread thread_;
};

Responder& TheScale() {
    // Every silence costs a time-out: a five-hundredth of the real ones.
    static const bool shortTimeouts = setenv("ZEMTA_TEST_TIMEOUT_PERCENT", "0.2", 1) == 0;
    static Responder* scale = shortTimeouts ? new Responder() : nullptr;  // lives as long as the process
    return *scale;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Responder& scale = TheScale();
    scale.Serve(data, size);
    MScaleData record;
    record.IPAddress = scale.Address();
    TUDPModule engine(&record);
    record.Engine = &engine;
    engine.CheckLink();
    FUZZ_CHECK(record.ResultCode != 400 || record.TestLinkOk);
    engine.GetAllPLU(65535);
    FUZZ_CHECK(static_cast<int>(record.PLUBuffer.size()) <= record.MaxPLUCount);
    engine.GetAllMessages(65535);
    return 0;
}
