#include "bench/replay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "bench/bench_support.h"
#include "bench/instruction_count.h"
#include "driver/engine/scale_turn.h"

namespace bench {

namespace {

// Room for the longest reply and one byte more, as the driver reads: a longer datagram
// would show as a wrong length instead of passing cut to size.
constexpr size_t kSlot = 260;

// A reply that has not come by then never will: the driver's own wait is a second.
constexpr timeval kReplyWait{2, 0};

bool MarkRequest(const uint8_t* request, size_t length, uint8_t command) {
    return length >= 3 && request[0] == command && (request[1] | request[2] << 8) == scale_turn::kTurnBlock;
}

}  // namespace

Replay::Replay(const std::string& address, uint16_t port) {
    in_addr parsed{};
    if (inet_pton(AF_INET, address.c_str(), &parsed) != 1)
        throw std::runtime_error("replay: no IPv4 address \"" + address + "\"");
    scaleAddress_ = parsed.s_addr;
    scalePort_ = htons(port);
    // Left unbound, as the driver's socket is: the first send picks the port.
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("replay: socket failed");
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &kReplyWait, sizeof kReplyWait) != 0) {
        ::close(fd_);
        throw std::runtime_error("replay: setsockopt failed");
    }
}

Replay::~Replay() {
    ::close(fd_);
}

void Replay::Capture(const std::vector<sim::JournalEntry>& journal) {
    requests_.clear();
    replies_.clear();
    requestAt_.assign(1, 0);
    replyAt_.assign(1, 0);
    for (const sim::JournalEntry& entry : journal) {
        if (!entry.answered || entry.wire.empty() || entry.wire.size() >= kSlot)
            throw std::runtime_error(
                "replay: the scale left a request of the driver's without a plain answer");
        requests_.insert(requests_.end(), entry.request.begin(), entry.request.end());
        requestAt_.push_back(requests_.size());
        replies_.insert(replies_.end(), entry.wire.begin(), entry.wire.end());
        replyAt_.push_back(replies_.size());
    }
    count_ = journal.size();
    received_.assign(count_ * kSlot, 0);
    receivedLength_.assign(count_, 0);
}

double Replay::Run(bool counted) {
    sockaddr_in scale{};
    scale.sin_family = AF_INET;
    scale.sin_addr.s_addr = scaleAddress_;
    scale.sin_port = scalePort_;
    const size_t count = count_;
    Stopwatch watch;
    if (counted) StartCounting();
    for (size_t i = 0; i < count; ++i) {
        if (::sendto(fd_, requests_.data() + requestAt_[i], requestAt_[i + 1] - requestAt_[i], 0,
                     reinterpret_cast<const sockaddr*>(&scale), sizeof scale) < 0)
            throw std::runtime_error(std::string("replay: send failed: ") + std::strerror(errno));
        // The driver takes replies only from the scale's address; so does the replay.
        for (;;) {
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            const ssize_t n = ::recvfrom(fd_, received_.data() + i * kSlot, kSlot, 0,
                                         reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw std::runtime_error("replay: no reply to exchange " + std::to_string(i + 1));
            if (from.sin_addr.s_addr != scaleAddress_ || from.sin_port != scalePort_) continue;
            receivedLength_[i] = static_cast<size_t>(n);
            break;
        }
        // A taking of the turn between computers waits its settle between laying the mark and
        // reading it back: a wait the protocol asks of every program, which the replay keeps too,
        // so that the ratio is what the driver adds.
        if (i + 1 < count &&
            MarkRequest(requests_.data() + requestAt_[i], requestAt_[i + 1] - requestAt_[i], 121) &&
            MarkRequest(requests_.data() + requestAt_[i + 1], requestAt_[i + 2] - requestAt_[i + 1], 122))
            std::this_thread::sleep_for(std::chrono::milliseconds(scale_turn::kTurnSettleMs));
    }
    if (counted) StopCounting("replay");
    const double seconds = watch.Seconds();

    for (size_t i = 0; i < count; ++i) {
        const size_t length = replyAt_[i + 1] - replyAt_[i];
        // The turn mark of computers (scale_turn.h) carries a random token of each taking: its
        // reads answer whatever the run before left there.
        if (MarkRequest(requests_.data() + requestAt_[i], requestAt_[i + 1] - requestAt_[i], 122)) continue;
        if (receivedLength_[i] != length ||
            std::memcmp(received_.data() + i * kSlot, replies_.data() + replyAt_[i], length) != 0)
            throw std::runtime_error("replay: the scale answered exchange " + std::to_string(i + 1) +
                                     " otherwise than it answered the driver");
    }
    return seconds;
}

}  // namespace bench
