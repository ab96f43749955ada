/*
 * Places a UDP relay between a driver and a scale. The driver sends to the relay's front socket on
 * a random loopback address at port 5001. The relay forwards each request from its back socket to
 * the scale and sends replies to the driver address of the latest request. One thread runs Run,
 * which polls both sockets and sends whatever is scheduled. OnRequest applies the rules that tests
 * add, and OnReply turns each reply into timed sends by the plan queued for its request, plus
 * seeded random noise. WaitQuiet lets a test wait until nothing is in flight.
 */
#include "tests/support/udp_relay.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>

namespace sim {

// The matcher reads the first five bytes: byte 0 is the command, and bytes 1-2 and 3-4 are
// little-endian words. A negative parameter or word3 matches any value. For example, 05 34 12 00
// 00 under RequestIs(5, 0x1234, -1) gives 0x34 | 0x12<<8 = 0x1234 and matches.
RequestMatch RequestIs(int command, int parameter, int word3) {
    return [=](const std::vector<uint8_t>& request) {
        if (request.size() < 5 || request[0] != command) return false;
        if (parameter >= 0 && (request[1] | request[2] << 8) != parameter) return false;
        if (word3 >= 0 && (request[3] | request[4] << 8) != word3) return false;
        return true;
    };
}

namespace {

sockaddr_in Endpoint(const std::string& address, uint16_t port) {
    sockaddr_in out{};
    out.sin_family = AF_INET;
    out.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &out.sin_addr);
    return out;
}

std::vector<uint8_t> ReceiveOne(int fd, sockaddr_in* from) {
    // A 64 KiB buffer takes any UDP datagram whole. An error or an empty datagram yields an empty
    // vector, which Run skips.
    std::vector<uint8_t> buffer(65536);
    socklen_t length = sizeof(sockaddr_in);
    ssize_t n = recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(from), &length);
    buffer.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return buffer;
}

}  // namespace

// On a socket or bind failure this returns nullptr. The relay's destructor then closes whatever
// sockets were made; no thread has been started yet.
std::unique_ptr<UdpRelay> UdpRelay::Start(const std::string& scaleAddress, uint16_t scalePort) {
    std::unique_ptr<UdpRelay> relay(new UdpRelay());
    relay->scale_ = Endpoint(scaleAddress, scalePort);
    relay->front_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    relay->back_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (relay->front_ < 0 || relay->back_ < 0) return nullptr;
    std::mt19937 random(std::random_device{}() ^ static_cast<unsigned>(getpid()));
    std::uniform_int_distribution<int> part(0, 255), host(2, 254);
    // Any bind failure here simply tries another random address, up to 500 of them.
    for (int attempt = 0; attempt < 500 && relay->address_.empty(); ++attempt) {
        const std::string candidate = "127." + std::to_string(part(random)) + "." +
                                      std::to_string(part(random)) + "." + std::to_string(host(random));
        sockaddr_in at = Endpoint(candidate, 5001);
        if (bind(relay->front_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0)
            relay->address_ = candidate;
    }
    sockaddr_in any = Endpoint("127.0.0.1", 0);
    if (relay->address_.empty() || bind(relay->back_, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0)
        return nullptr;
    // The thread gets a raw pointer. The destructor joins it before the members go away.
    relay->thread_ = std::thread([raw = relay.get()] { raw->Run(); });
    return relay;
}

UdpRelay::~UdpRelay() {
    // stop_ is set first so Run leaves its loop after its current poll of at most 5 ms. The join
    // comes next, so Run is finished before the sockets are closed.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (front_ >= 0) close(front_);
    if (back_ >= 0) close(back_);
}

void UdpRelay::AddRule(const RelayRule& rule) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Each rule counts its own matches from zero. It acts only on the match whose count equals its
    // occurrence.
    rules_.push_back({rule, 0});
}

// Returns true once nothing is queued, held back or awaiting the scale, and no datagram has
// arrived for quietMs. Returns false when giveUpMs has passed. It checks every millisecond.
bool UdpRelay::WaitQuiet(int quietMs, int giveUpMs) const {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(giveUpMs);
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        const auto last =
            std::chrono::steady_clock::time_point(std::chrono::nanoseconds(lastActivityNs_.load()));
        if (!holding_ && now - last >= std::chrono::milliseconds(quietMs)) return true;
        if (now >= giveUp) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void UdpRelay::SetNoise(const RelayNoise& noise) {
    std::lock_guard<std::mutex> lock(mutex_);
    noise_ = noise;
    noisy_ = true;
    // Reseeding makes the same seed and the same traffic give the same noise.
    random_.seed(noise.seed);
}

// Draws once in [0,1) when the rate is positive, so a rate of 0.25 strikes about one call in four.
// A rate of 0 or below draws nothing, leaving the random sequence untouched.
bool UdpRelay::Strikes(double rate) {
    if (rate <= 0) return false;
    const bool hit = std::uniform_real_distribution<double>(0, 1)(random_) < rate;
    if (hit) ++struck_;
    return hit;
}

void UdpRelay::HoldAckCopy(const std::vector<uint8_t>& ack, std::chrono::steady_clock::time_point at) {
    heldAck_ = Scheduled{at, ack};
}

void UdpRelay::OnRequest(const std::vector<uint8_t>& request, const sockaddr_in& from) {
    // Replies go to whichever driver address sent the latest request.
    driver_ = from;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The request after a doubled acknowledgement is lost, and the held copy goes now
        // (or when its least hold is up): after the request, so it passes for its answer.
        if (heldAck_) {
            heldAck_->at = std::max(heldAck_->at, std::chrono::steady_clock::now());
            scheduled_.push_back(*heldAck_);
            heldAck_.reset();
            return;
        }
        // A request dropped by noise never reaches the rules, so it does not count toward any
        // rule's occurrence.
        if (noisy_ && Strikes(noise_.dropRequests)) return;
    }
    RelayAction action = RelayAction::DelayReply;
    int delayMs = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Every matching rule advances its count. When several fire on one request, the last in
        // rules_ sets the action and the delay.
        for (RuleState& state : rules_) {
            if (!state.rule.matches(request) || ++state.seen != state.rule.occurrence) continue;
            action = state.rule.action;
            delayMs = state.rule.delayMs;
            ++acted_;
        }
    }
    if (action == RelayAction::DropRequest) return;
    if (action == RelayAction::DropRequestAckAnyway) {
        std::lock_guard<std::mutex> lock(mutex_);
        // The request is not forwarded, yet a one-byte 0x02 acknowledgement reaches the driver
        // after delayMs.
        scheduled_.push_back({std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs), {0x02}});
        return;
    }
    // An immediate acknowledgement goes out, and the request is still forwarded. The scale's real
    // reply then follows as DelayReply with the rule's delay.
    if (action == RelayAction::AckBeforeReply) {
        std::lock_guard<std::mutex> lock(mutex_);
        scheduled_.push_back({std::chrono::steady_clock::now(), {0x02}});
        action = RelayAction::DelayReply;
    }
    // A copy kept earlier by KeepReplyCopy goes out now, ahead of this request's real reply.
    // Without a kept copy, only the request is forwarded.
    if (action == RelayAction::KeptCopyBeforeReply) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (keptCopy_) scheduled_.push_back({std::chrono::steady_clock::now(), *keptCopy_});
        keptCopy_.reset();
        action = RelayAction::DelayReply;
    }
    // SendKeptCopy answers with the kept copy alone and does not forward the request.
    if (action == RelayAction::SendKeptCopy) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (keptCopy_) scheduled_.push_back({std::chrono::steady_clock::now(), *keptCopy_});
        keptCopy_.reset();
        return;
    }
    // Plans are queued in request order. OnReply pairs them with the scale's replies, first in,
    // first out.
    pending_.emplace_back(action, delayMs);
    sendto(back_, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&scale_),
           sizeof scale_);
}

void UdpRelay::OnReply(const std::vector<uint8_t>& reply) {
    // The scale answers in the order it was asked.
    std::pair<RelayAction, int> plan{RelayAction::DelayReply, 0};
    if (!pending_.empty()) {
        plan = pending_.front();
        pending_.pop_front();
    }
    const auto now = std::chrono::steady_clock::now();
    std::vector<Scheduled> out;
    const bool isAck = reply.size() == 1 && reply[0] == 0x02;
    // The reply is sent now and again after the rule's delay: delayMs 30 gives sends at t and t+30
    // ms.
    if (plan.first == RelayAction::DoubleReply) {
        out.push_back({now, reply});
        out.push_back({now + std::chrono::milliseconds(plan.second), reply});
    } else if (plan.first == RelayAction::KeepReplyCopy) {
        out.push_back({now, reply});
        std::lock_guard<std::mutex> lock(mutex_);
        keptCopy_ = reply;
    } else if (plan.first == RelayAction::DoubleAckDropNext && isAck) {
        out.push_back({now, reply});
        std::lock_guard<std::mutex> lock(mutex_);
        HoldAckCopy(reply, now + std::chrono::milliseconds(plan.second));
    } else {
        out.push_back({now + std::chrono::milliseconds(plan.second), reply});
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // When noise doubles an acknowledgement, the other noise is skipped for this reply. Otherwise
    // the draws come in a fixed order: drop, truncate, delay, duplicate, reorder. Short-circuiting
    // keeps the random sequence the same for the same seed.
    if (noisy_ && !out.empty() && isAck && !heldAck_ && Strikes(noise_.doubledAckDropNext)) {
        HoldAckCopy(reply, now + std::chrono::milliseconds(noise_.doubledAckHeldMs));
    } else if (noisy_) {
        Scheduled& first = out.front();
        if (Strikes(noise_.dropReplies)) {
            out.clear();
        } else {
            if (first.bytes.size() > 1 && Strikes(noise_.truncateReplies))
                first.bytes.resize(std::uniform_int_distribution<size_t>(1, first.bytes.size() - 1)(random_));
            if (Strikes(noise_.delayReplies))
                first.at += std::chrono::milliseconds(
                    std::uniform_int_distribution<int>(noise_.delayMinMs, noise_.delayMaxMs)(random_));
            // The duplicate follows the first send by 0 to duplicateWithinMs milliseconds.
            if (Strikes(noise_.duplicateReplies))
                out.push_back({first.at + std::chrono::milliseconds(std::uniform_int_distribution<int>(
                                              0, noise_.duplicateWithinMs)(random_)),
                               first.bytes});
        }
        // A reply held back goes right after this one.
        if (heldBack_) {
            // The held-back reply takes this reply's first send time but is appended after it. The
            // stable sort in Run keeps it behind, so the two arrive swapped. If this reply was
            // dropped, the held one goes now.
            const auto after = out.empty() ? now : out.front().at;
            heldBack_->at = after;
            out.push_back(*heldBack_);
            heldBack_.reset();
        } else if (!out.empty() && Strikes(noise_.reorderReplies)) {
            // The first send waits reorderHoldMs for the next reply to overtake it. If none comes
            // by then, Run sends it anyway.
            heldBack_ = out.front();
            heldBack_->at = now + std::chrono::milliseconds(noise_.reorderHoldMs);
            out.erase(out.begin());
        }
    }
    scheduled_.insert(scheduled_.end(), out.begin(), out.end());
}

void UdpRelay::Run() {
    while (!stop_) {
        const auto now = std::chrono::steady_clock::now();
        {
            // A reply held back for one that never came goes when its time is up.
            std::lock_guard<std::mutex> lock(mutex_);
            if (heldBack_ && heldBack_->at <= now) {
                scheduled_.push_back(*heldBack_);
                heldBack_.reset();
            }
        }
        // Everything due goes out, in the order it fell due.
        std::stable_sort(scheduled_.begin(), scheduled_.end(),
                         [](const Scheduled& a, const Scheduled& b) { return a.at < b.at; });
        // They go in one system call, so that a reply and its copy both wait on the
        // driver's socket before the driver, woken by the first, can send again.
        size_t due = 0;
        while (due < scheduled_.size() && scheduled_[due].at <= now) ++due;
        // The list is sorted by time, so the due packets are a prefix of it and everything after
        // them is later.
        if (due > 0) {
            std::vector<iovec> parts(due);
            std::vector<mmsghdr> messages(due);
            for (size_t i = 0; i < due; ++i) {
                parts[i] = {scheduled_[i].bytes.data(), scheduled_[i].bytes.size()};
                messages[i].msg_hdr.msg_name = &driver_;
                messages[i].msg_hdr.msg_namelen = sizeof driver_;
                messages[i].msg_hdr.msg_iov = &parts[i];
                messages[i].msg_hdr.msg_iovlen = 1;
            }
            // What did not go (a pending error of the socket stops the call part-way) goes
            // on the next round: the relay loses nothing that no rule or noise said to lose.
            const int sent = sendmmsg(front_, messages.data(), static_cast<unsigned>(due), 0);
            // A partial send removes only what went. ECONNREFUSED, EINTR and EAGAIN keep the whole
            // batch for the next round. Any other error discards the due batch.
            size_t done = sent > 0 ? static_cast<size_t>(sent) : 0;
            if (sent > 0) delivered_ += sent;
            if (sent < 0 && errno != ECONNREFUSED && errno != EINTR && errno != EAGAIN) done = due;
            scheduled_.erase(scheduled_.begin(), scheduled_.begin() + static_cast<long>(done));
        }
        // The wait is at most 5 ms, less when the earliest packet is due sooner: due in 2 ms gives
        // 2, already due gives 0.
        int waitMs = 5;
        if (!scheduled_.empty()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(scheduled_.front().at - now).count();
            waitMs = static_cast<int>(std::clamp<long long>(left, 0, 5));
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // holding_ tells WaitQuiet that packets are still queued, held back or awaiting a
            // reply. A request the scale never answers stays in pending_, so WaitQuiet then
            // returns false.
            holding_ = !scheduled_.empty() || heldBack_.has_value() || !pending_.empty();
        }
        pollfd fds[2] = {{front_, POLLIN, 0}, {back_, POLLIN, 0}};
        if (poll(fds, 2, waitMs) <= 0) continue;
        // Any readable socket counts as activity for WaitQuiet, stamped in nanoseconds of
        // steady_clock.
        lastActivityNs_ = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count();
        // In one round a request is handled before a reply, so a request's plan is queued before
        // its reply can arrive on a later round.
        if (fds[0].revents & POLLIN) {
            sockaddr_in from{};
            std::vector<uint8_t> request = ReceiveOne(front_, &from);
            if (!request.empty()) OnRequest(request, from);
        }
        if (fds[1].revents & POLLIN) {
            sockaddr_in from{};
            std::vector<uint8_t> reply = ReceiveOne(back_, &from);
            if (!reply.empty()) OnReply(reply);
        }
    }
}

}  // namespace sim
