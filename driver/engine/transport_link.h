#pragma once

// One way to reach a scale. The protocol core writes its exchanges once over this
// interface, in whole command packets, and never asks which transport it talks to: each
// one fills it in with its own framing. UDP carries a packet as one datagram and its
// answer as another; the serial line carries a packet inside a 7-bit frame, answers an
// acknowledged packet with one byte or an error reply of four, and is found at one of
// several line rates when a session opens (serial_link.h).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using LinkClock = std::chrono::steady_clock;

// A failure of the socket or serial layer while sending: the exchange cannot go on.
class LinkError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Where the next exchanges go, as the state record names it; each transport takes its part.
struct LinkTarget {
    std::string address;     // the scale's IPv4 address as dotted text
    uint16_t port = 0;       // its UDP port
    std::string serialPort;  // the serial port, UTF-8 ("COM1" or a device path)
    std::string baudRate;    // the line rate a session asks the scale for, as text ("19200")
};

class Link {
  public:
    virtual ~Link();

    // Before every exchange: where it goes. Costs nothing when unchanged.
    virtual void Aim(const LinkTarget& target) = 0;
    // Before an acknowledged packet: opens what must be open (a serial port, at the
    // first rate of the scan while a session opens, else at the session's rate). false
    // when the scale cannot be reached at all.
    virtual bool Open(bool connecting) = 0;
    // Ends the use of the line: a serial port is closed, so that the next session open
    // starts its scan again. UDP keeps nothing open between exchanges.
    virtual void Close() = 0;

    // Throws away whatever already waits, so that a late answer to an earlier packet is
    // never taken for the answer to the next one. Returns how many answers it threw
    // away, when the transport can count them (a datagram each); a serial line's input
    // is flushed as bytes and counts 0.
    virtual size_t Drain() = 0;
    // Puts one packet on the line: its first length bytes (a serial frame always carries
    // a whole packet, zeros after a short one). Throws LinkError when that fails.
    virtual void SendPacket(const uint8_t* packet, size_t length) = 0;

    enum class Answer {
        Ack,    // the acknowledgement
        Error,  // an error reply: 0x04 and the error number's two bytes, a print error's detail after
        Other,  // silence, or bytes that are neither
    };
    // The answer to an acknowledged packet, waited for up to timeout, into reply as it
    // came (empty on silence).
    virtual Answer ReceiveAnswer(std::vector<uint8_t>& reply, std::chrono::milliseconds timeout) = 0;
    // A data reply before the deadline, into reply: the whole 259-byte packet, or what
    // came (shorter: cut; empty: silence). false when what came was damaged on the line
    // itself: then the request is not sent again.
    virtual bool ReceiveData(std::vector<uint8_t>& reply, LinkClock::time_point deadline) = 0;
    // One answer still due to an earlier send of the last exchange, before the deadline;
    // empty when none came, or when the transport's input is flushed before each send
    // anyway (serial), so that none is waited for.
    virtual std::vector<uint8_t> ReceiveLate(LinkClock::time_point /*deadline*/) { return {}; }
    // Answers passed over since the last send because they had arrived before it.
    virtual int StaleSinceSend() const { return 0; }

    // ---- Opening a session ---------------------------------------------------------
    // Byte 13 of the session-open packet: the line rate the session asks the scale for.
    virtual uint8_t SessionRateCode() const { return 0; }
    // The session-open packet went unanswered: another way to reach the scale that costs
    // no resend (the serial line's next rate). false when there is none left.
    virtual bool TryNextWay() { return false; }
    // The session-open packet was acknowledged: the line goes on at the session's rate.
    virtual void SessionOpened() {}
};

std::unique_ptr<Link> MakeUdpLink();
std::unique_ptr<Link> MakeSerialLink();
