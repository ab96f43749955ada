#pragma once

// The engine's own link to a scale, with a seam for tests: just before one packet goes out,
// something else happens (another computer's or program's write, a kill). The packet is the
// first of the n-th exchange of one command (and parameter), or of the exchange of a number
// among the operation's own exchanges. The link notes the command and parameter of every
// packet it sends, and of every exchange it counts.
//
// Exchanges are counted so that a number taken from a clean run names the same point of a
// run on a loaded machine: a resend (the packet just sent, sent again after a time-out) and
// the turn mark's reads and writes (read again when an answer came late, renewed by the
// clock) are left out, as their number follows the machine's timing, not the operation.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "driver/engine/command_codes.h"
#include "driver/engine/scale_turn.h"
#include "driver/engine/transport_link.h"

// The engine's own UDP link, every call passed on: a base for links that look at or hold back
// what goes out.
class ForwardingLink : public Link {
  public:
    ForwardingLink() : inner_(MakeUdpLink()) {}
    void Aim(const LinkTarget& target) override { inner_->Aim(target); }
    bool Open(bool connecting) override { return inner_->Open(connecting); }
    void Close() override { inner_->Close(); }
    size_t Drain() override { return inner_->Drain(); }
    void SendPacket(const uint8_t* packet, size_t length) override { inner_->SendPacket(packet, length); }
    Answer ReceiveAnswer(std::vector<uint8_t>& reply, std::chrono::milliseconds timeout) override {
        return inner_->ReceiveAnswer(reply, timeout);
    }
    bool ReceiveData(std::vector<uint8_t>& reply, LinkClock::time_point deadline) override {
        return inner_->ReceiveData(reply, deadline);
    }
    std::vector<uint8_t> ReceiveLate(LinkClock::time_point deadline) override {
        return inner_->ReceiveLate(deadline);
    }
    int StaleSinceSend() const override { return inner_->StaleSinceSend(); }

  private:
    std::unique_ptr<Link> inner_;
};

// A point of an operation named by what goes there: the occurrence-th exchange (as SeamLink
// counts them) of command with parameter (-1: any but the turn mark's block).
struct SeamPoint {
    uint8_t command = 0;
    int parameter = -1;
    int occurrence = 0;
};

class SeamLink : public ForwardingLink {
  public:
    // Just before the first packet of the point's exchange goes.
    SeamLink(SeamPoint point, std::function<void()> act) : point_(point), act_(std::move(act)) {}
    SeamLink(uint8_t command, int parameter, int occurrence, std::function<void()> act)
        : SeamLink(SeamPoint{command, parameter, occurrence}, std::move(act)) {}
    // Just before the first packet of exchange number at (counted from 0, as Exchanges counts)
    // goes, whatever it is; -1: never.
    SeamLink(long at, std::function<void()> act) : at_(at), act_(std::move(act)) {}

    // The point of exchange number at of a run's Exchanges, by its command and its place among
    // that command's exchanges (its parameter as well where exact): the same point of another
    // run of the operation, which may read a page more or less elsewhere.
    static SeamPoint PointOf(const std::vector<std::pair<uint8_t, int>>& exchanges, size_t at, bool exact) {
        SeamPoint point{exchanges[at].first, exact ? exchanges[at].second : -1, 0};
        for (size_t k = 0; k <= at; ++k)
            if (exchanges[k].first == point.command && (!exact || exchanges[k].second == point.parameter))
                ++point.occurrence;
        return point;
    }

    // Every packet sent, resends and the turn mark's among them.
    const std::vector<std::pair<uint8_t, int>>& Sent() const { return sent_; }
    // The first packet of each exchange of the operation's own (see above).
    const std::vector<std::pair<uint8_t, int>>& Exchanges() const { return exchanges_; }
    bool Acted() const { return acted_; }

    void SendPacket(const uint8_t* packet, size_t length) override {
        const bool resend = length == last_.size() && std::equal(packet, packet + length, last_.begin());
        last_.assign(packet, packet + length);
        const bool counted = length > 2 && !resend && !TurnPacket(packet);
        if (!acted_ && length > 2 && !resend && Due(packet, counted)) {
            acted_ = true;
            act_();
        }
        if (length > 2) sent_.emplace_back(packet[0], packet[1] | packet[2] << 8);
        if (counted) exchanges_.emplace_back(packet[0], packet[1] | packet[2] << 8);
        ForwardingLink::SendPacket(packet, length);
    }

  private:
    static bool TurnPacket(const uint8_t* packet) {
        return (packet[0] == kReadTextBlock || packet[0] == kWriteTextBlock) &&
               (packet[1] | packet[2] << 8) == scale_turn::kTurnBlock;
    }
    bool Due(const uint8_t* packet, bool counted) {
        if (point_.occurrence == 0) return counted && static_cast<long>(exchanges_.size()) == at_;
        const int parameter = packet[1] | packet[2] << 8;
        // The turn mark's exchanges follow the clock: only a point on that block counts them.
        if (packet[0] != point_.command || (point_.parameter < 0 ? !counted : parameter != point_.parameter))
            return false;
        return ++seen_ == point_.occurrence;
    }

    std::vector<std::pair<uint8_t, int>> sent_, exchanges_;
    std::vector<uint8_t> last_;
    const SeamPoint point_;  // occurrence 0: the exchange is named by its number (at_)
    const long at_ = -1;
    std::function<void()> act_;
    int seen_ = 0;
    bool acted_ = false;
};
