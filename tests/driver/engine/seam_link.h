#pragma once

// The engine's own link to a scale, with a seam for tests: just before one packet goes out,
// something else happens (another computer's or program's write, a kill). The packet is the
// n-th of one command (and parameter), or the one of a number among all the link sent. The
// link notes the command and parameter of every packet it sends.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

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

class SeamLink : public ForwardingLink {
  public:
    // Just before the occurrence-th packet of command with parameter (-1: any) goes.
    SeamLink(uint8_t command, int parameter, int occurrence, std::function<void()> act)
        : command_(command), parameter_(parameter), occurrence_(occurrence), act_(std::move(act)) {}
    // Just before packet number at (counted from 0) goes, whatever it is; -1: never.
    SeamLink(long at, std::function<void()> act) : at_(at), act_(std::move(act)) {}

    const std::vector<std::pair<uint8_t, int>>& Sent() const { return sent_; }
    bool Acted() const { return acted_; }

    void SendPacket(const uint8_t* packet, size_t length) override {
        if (!acted_ && Due(packet, length)) {
            acted_ = true;
            act_();
        }
        if (length > 2) sent_.emplace_back(packet[0], packet[1] | packet[2] << 8);
        ForwardingLink::SendPacket(packet, length);
    }

  private:
    bool Due(const uint8_t* packet, size_t length) {
        if (occurrence_ == 0) return static_cast<long>(sent_.size()) == at_;
        return length > 2 && packet[0] == command_ &&
               (parameter_ < 0 || (packet[1] | packet[2] << 8) == parameter_) && ++seen_ == occurrence_;
    }

    std::vector<std::pair<uint8_t, int>> sent_;
    const uint8_t command_ = 0;
    const int parameter_ = -1;  // -1: any
    const int occurrence_ = 0;  // 0: the packet is counted among all (at_)
    const long at_ = -1;
    std::function<void()> act_;
    int seen_ = 0;
    bool acted_ = false;
};
