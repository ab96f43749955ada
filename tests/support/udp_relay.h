#pragma once
// A hop between the driver and a simulated scale over UDP that holds back, doubles or
// loses datagrams on purpose: the hostile network of the transport tests. The driver
// talks to the relay's own 127.x.y.z:5001 as if it were the scale; requests go on to
// the scale and its replies come back, each as its rule says.

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace sim {

using RequestMatch = std::function<bool(const std::vector<uint8_t>& request)>;

// Requests with this command (and parameter, and word in packet bytes 3-4, when >= 0).
RequestMatch RequestIs(int command, int parameter = -1, int word3 = -1);

enum class RelayAction {
    DelayReply,   // the reply comes delayMs late
    DoubleReply,  // the reply comes at once and a copy delayMs later
    DropRequest,  // the request never reaches the scale
    // The request never reaches the scale, and an acknowledgement comes delayMs later
    // anyway: a late copy of an earlier one, which carries nothing to tell it apart.
    DropRequestAckAnyway,
    // The acknowledgement comes at once and a copy is held back; the next request (of any
    // kind) never reaches the scale, and the copy goes once it has been sent, at least
    // delayMs after the first. The copy then answers a request the scale never saw, and
    // nothing in it tells so: the one fault that only a read-back can show.
    DoubleAckDropNext,
    // A one-byte acknowledgement reaches the driver at once, a late copy of one that
    // answered an earlier packet; the request goes on to the scale and its reply follows
    // delayMs later.
    AckBeforeReply,
    // The reply comes at once and a copy is kept, to go to the driver at once when a
    // request that a SendKeptCopy rule acts on comes, before that request's own reply.
    KeepReplyCopy,
    // The request never reaches the scale, and the copy KeepReplyCopy kept goes to the
    // driver at once: a late copy of an earlier answer passes for this one's.
    SendKeptCopy,
    // The copy KeepReplyCopy kept goes to the driver at once, and the request goes on to the
    // scale, its reply following delayMs later: the answer still comes after a late copy
    // of another was taken for it.
    KeptCopyBeforeReply,
};

// Noise on every datagram, drawn from a generator seeded with seed, so that a run can be
// told again: each rate is the share (0 to 1) of the datagrams it strikes.
struct RelayNoise {
    uint32_t seed = 1;
    double duplicateReplies = 0;  // a copy follows the reply within duplicateWithinMs
    int duplicateWithinMs = 50;
    double delayReplies = 0;  // the reply comes delayMinMs to delayMaxMs late
    int delayMinMs = 0, delayMaxMs = 0;
    double reorderReplies = 0;   // the reply is held back and comes after the next one
    int reorderHoldMs = 50;      // (or after this long, when no other reply comes)
    double dropRequests = 0;     // the request never reaches the scale
    double dropReplies = 0;      // the reply never reaches the driver
    double truncateReplies = 0;  // a data reply loses a random part of its tail
    // An acknowledgement struck is doubled, its copy held until the next request went out
    // (at least doubledAckHeldMs), and that request is lost: DoubleAckDropNext at random.
    double doubledAckDropNext = 0;
    int doubledAckHeldMs = 20;
};

struct RelayRule {
    RequestMatch matches;
    int occurrence = 1;  // the n-th matching request, counted from 1 (resends count too)
    RelayAction action = RelayAction::DelayReply;
    int delayMs = 0;
};

class UdpRelay {
  public:
    // Binds a free loopback address at port 5001 in front of the scale at scaleAddress:port.
    static std::unique_ptr<UdpRelay> Start(const std::string& scaleAddress, uint16_t scalePort);
    ~UdpRelay();
    UdpRelay(const UdpRelay&) = delete;
    UdpRelay& operator=(const UdpRelay&) = delete;

    std::string Address() const { return address_; }
    void AddRule(const RelayRule& rule);
    void SetNoise(const RelayNoise& noise);
    // How many datagrams the noise struck so far.
    int Struck() const { return struck_; }
    // How many datagrams went to the driver so far (copies included).
    int Delivered() const { return delivered_; }
    // Waits until the relay holds nothing back and has passed no datagram for quietMs:
    // whatever a transfer sent has then reached the scale. false when giveUpMs passed first.
    bool WaitQuiet(int quietMs, int giveUpMs) const;
    // How many times the rules have acted so far.
    int Acted() const { return acted_; }

  private:
    UdpRelay() = default;
    void Run();
    void OnRequest(const std::vector<uint8_t>& request, const sockaddr_in& from);
    void OnReply(const std::vector<uint8_t>& reply);

    struct Scheduled {
        std::chrono::steady_clock::time_point at;
        std::vector<uint8_t> bytes;
    };
    struct RuleState {
        RelayRule rule;
        int seen = 0;
    };

    int front_ = -1;  // the driver's side
    int back_ = -1;   // the scale's side
    std::string address_;
    sockaddr_in scale_{};
    sockaddr_in driver_{};
    std::mutex mutex_;
    std::vector<RuleState> rules_;
    std::deque<std::pair<RelayAction, int>> pending_;  // what to do with each awaited reply
    std::vector<Scheduled> scheduled_;
    std::atomic<int> acted_{0};
    std::atomic<int> struck_{0};
    std::atomic<int> delivered_{0};
    std::atomic<int64_t> lastActivityNs_{0};  // steady clock
    std::atomic<bool> holding_{false};        // replies scheduled or held back
    RelayNoise noise_;
    bool noisy_ = false;
    std::mt19937 random_{1};
    bool Strikes(double rate);
    // A reply held back to come after the next one, and when it must go at the latest.
    std::optional<Scheduled> heldBack_;
    // The copy of an acknowledgement that waits for the next request, which is lost.
    std::optional<Scheduled> heldAck_;
    // The reply copy a KeepReplyCopy rule kept.
    std::optional<std::vector<uint8_t>> keptCopy_;
    // Schedules the copy of an acknowledgement and the loss of the next request.
    void HoldAckCopy(const std::vector<uint8_t>& ack, std::chrono::steady_clock::time_point at);
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace sim
