#pragma once

// The serial transport, framing included: a packet travels inside a 7-bit frame of 301
// bytes (protocol_util.h) and so does a data reply; an acknowledged packet is answered by
// one byte, or by an error reply of four. When a session opens, the line starts at 9600
// baud and tries each other rate once before the resends, since the scale may still
// listen at the rate of an earlier session; once the session-open packet is acknowledged,
// the line runs at the rate it asked the scale for.

#include <string>

#include "driver/engine/transport_link.h"
#include "platform/io/serial_port.h"

class SerialLink : public Link {
  public:
    void Aim(const LinkTarget& target) override;
    bool Open(bool connecting) override;
    void Close() override;
    size_t Drain() override;
    void SendPacket(const uint8_t* packet, size_t length) override;
    Answer ReceiveAnswer(std::vector<uint8_t>& reply, std::chrono::milliseconds timeout) override;
    bool ReceiveData(std::vector<uint8_t>& reply, LinkClock::time_point deadline) override;
    uint8_t SessionRateCode() const override;
    bool TryNextWay() override;
    void SessionOpened() override;

  private:
    // The bytes that came before the deadline, at most maxLength.
    std::vector<uint8_t> Receive(size_t maxLength, LinkClock::time_point deadline);

    io::SerialPort port_;
    std::string portName_;
    std::string baudRate_;
    size_t scanned_ = 0;  // rates of the session-open scan tried in this exchange
    bool scanning_ = false;
};
