// Whole replies as a scale on the network may send them: acknowledgements, data pages,
// error replies and datagrams of any length, taken in turn from the input, answer the
// engine's link test (identity page, network page, information block, error states,
// occupancy pages), a goods read and a message read.
//
// The scale's side is played in memory, behind the engine's link seam (UseLinkForTesting):
// each packet the engine sends is answered at once by the next burst of replies of the
// input, and a request the input leaves unanswered meets silence at once. Over a real
// socket every silence and every reply the engine passes over cost a whole reply time-out
// and a thread's wake-up, so a run took tens of milliseconds (13 runs a second in CI's
// 20 seconds); in memory a run takes a fifth to half a millisecond (2,000 to 4,500 runs
// a second: inputs that carry the engine further cost more), nearly all of it the
// engine's own work under the sanitizers.
// Silence at once cannot spin: every wait of the engine for a reply ends at the first
// silence, and what follows is a resend (at most three), which takes the next burst or,
// once the input is used up, a refusal.
//
// The link stands where the UDP link stands and keeps what the engine sees of it: a
// datagram longer than a packet comes one byte too long, an empty one reads as silence,
// replies still waiting from an earlier burst when the next packet goes out count as
// having come before it (passed over and counted, as the kernel's arrival stamps make
// the UDP link do) and are what a wait for late copies takes. The UDP link itself (the
// socket, peers other than the scale, arrival stamps, real time-outs) and the serial
// framing are covered by the driver's tests against simulated scales, and the serial
// frame decoder by fuzz_serial_frame.
//
// The seeds full-read and full-read-new-layout carry a scale through all three operations
// to success (goods with a name block or in large records, messages in the old layout
// with an extended-text chain or in the new one), so that mutations start from the deep
// decoders rather than having to find their way past the session and identity first.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "driver/engine/scale_data.h"
#include "driver/engine/transport_link.h"
#include "driver/engine/udp_module.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_scratch.h"

namespace {

// A scale that answers each packet with the next burst of replies of the input, and with
// a refusal once the input is used up. A reply is a kind byte and what it takes; the
// kind's low two bits say what the reply is:
//   0  an acknowledgement;
//   1  a page: the request's command and parameter, then the next 256 bytes;
//   2  an error reply of the next 3 bytes;
//   3  a datagram of (kind >> 3) * 256 + the next byte's value bytes, as they are.
// Its bit 2 says that another reply of the same burst follows.
class InputScale : public Link {
  public:
    InputScale(const uint8_t* data, size_t size) : input_(data), size_(size) {}

    void Aim(const LinkTarget& /*target*/) override {}
    bool Open(bool /*connecting*/) override { return true; }
    void Close() override {}
    // Nothing is thrown away before a send: what waits then is passed over when received.
    size_t Drain() override { return 0; }
    void SendPacket(const uint8_t* packet, size_t length) override {
        staleSinceSend_ = 0;
        arrivedBefore_ = waiting_.size();
        for (bool more = true; more;) waiting_.push_back(NextReply(packet, length, more));
    }
    Answer ReceiveAnswer(std::vector<uint8_t>& reply, std::chrono::milliseconds /*timeout*/) override {
        Take(reply);
        if (reply.size() == 1 && reply[0] == 0x02) return Answer::Ack;
        return reply.size() >= 3 && reply[0] == 0x04 ? Answer::Error : Answer::Other;
    }
    bool ReceiveData(std::vector<uint8_t>& reply, LinkClock::time_point /*deadline*/) override {
        Take(reply);
        return true;
    }
    std::vector<uint8_t> ReceiveLate(LinkClock::time_point /*deadline*/) override {
        std::vector<uint8_t> reply;
        Take(reply);
        return reply;
    }
    int StaleSinceSend() const override { return staleSinceSend_; }

  private:
    // The next waiting reply into reply, empty when none waits: replies that were waiting
    // when the last packet went out are passed over and counted.
    void Take(std::vector<uint8_t>& reply) {
        reply.clear();
        while (!waiting_.empty()) {
            std::vector<uint8_t> next = std::move(waiting_.front());
            waiting_.pop_front();
            if (arrivedBefore_ > 0) {
                --arrivedBefore_;
                ++staleSinceSend_;
                continue;
            }
            // The UDP link reads one byte beyond a packet, so that a longer datagram
            // never passes for one cut to size. The reply gets a buffer of its own size,
            // so that reading past what came trips AddressSanitizer (in the engine's
            // buffer, kept from one exchange to the next, it would read an earlier reply).
            const size_t kept = std::min(next.size(), TUDPModule::PacketLength + 1);
            reply = std::vector<uint8_t>(next.begin(), next.begin() + static_cast<long>(kept));
            return;
        }
    }
    // The next reply of the input to packet, and whether another one of its burst follows.
    std::vector<uint8_t> NextReply(const uint8_t* packet, size_t length, bool& more) {
        more = false;
        if (position_ >= size_) return {0x04, 0x00, 0x01};
        const uint8_t kind = input_[position_++];
        more = (kind & 4) != 0;
        auto take = [&](size_t count) {
            const size_t end = std::min(size_, position_ + count);
            std::vector<uint8_t> bytes(input_ + position_, input_ + end);
            position_ = end;
            return bytes;
        };
        switch (kind % 4) {
            case 0:
                return {0x02};
            case 1: {
                std::vector<uint8_t> page(packet, packet + std::min<size_t>(3, length));
                page.resize(3, 0);
                const std::vector<uint8_t> payload = take(256);
                page.insert(page.end(), payload.begin(), payload.end());
                page.resize(TUDPModule::PacketLength, 0);
                return page;
            }
            case 2: {
                std::vector<uint8_t> error = take(3);
                error.insert(error.begin(), 0x04);
                return error;
            }
            default: {
                const size_t count =
                    static_cast<size_t>(kind >> 3) * 256 + (position_ < size_ ? input_[position_++] : 0);
                return take(count);
            }
        }
    }

    const uint8_t* input_;
    size_t size_;
    size_t position_ = 0;
    std::deque<std::vector<uint8_t>> waiting_;
    size_t arrivedBefore_ = 0;  // of waiting_, from its front: there before the last send
    int staleSinceSend_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The scale's lock files go to a folder of the run's own, emptied for every input.
    fuzz::ClearScratch();
    InputScale scale(data, size);
    MScaleData record;
    record.IPAddress = "127.0.0.1";  // a session needs an address; nothing is sent to it
    record.StateFolder = fuzz::ScratchFolder();
    TUDPModule engine(&record);
    engine.UseLinkForTesting(&scale);
    record.Engine = &engine;
    engine.CheckLink();
    FUZZ_CHECK(record.ResultCode != 400 || record.TestLinkOk);
    engine.GetAllPLU(65535);
    FUZZ_CHECK(static_cast<int>(record.PLUBuffer.size()) <= record.MaxPLUCount);
    engine.GetAllMessages(65535);
    return 0;
}
