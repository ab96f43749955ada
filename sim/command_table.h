#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace sim {

class ScaleSimulator;

// One decoded request: the packet padded to 259 bytes, its command and parameter.
struct Request {
    uint8_t command = 0;
    uint16_t parameter = 0;
    std::vector<uint8_t> packet;  // always 259 bytes; a shorter datagram is padded with zeros
    bool serial = false;
    uint16_t port = 0;  // UDP: the scale's port it came to (5001, or 5004 for debug packets)

    // Payload byte k is packet byte k + 3.
    uint8_t Payload(size_t k) const { return packet[k + 3]; }
    // A 16-bit little-endian number at payload byte k.
    uint16_t PayloadWordLE(size_t k) const {
        return static_cast<uint16_t>(packet[k + 3] | packet[k + 4] << 8);
    }
};

enum class ReplyKind { None, Ack, Data, Error };

// What a handler answers. Data replies are 259 bytes whose bytes 0-2 repeat the request's
// command and parameter; the serial link frames them. Ack and Error go out unframed.
struct Reply {
    ReplyKind kind = ReplyKind::None;
    std::vector<uint8_t> bytes;

    static Reply Ack() { return {ReplyKind::Ack, {0x02}}; }
    static Reply Silence() { return {ReplyKind::None, {}}; }
    // 0x04, b1, b2 and, for a print error (b1 b2 = 0 6), b3.
    static Reply Error(std::vector<uint8_t> bytes) { return {ReplyKind::Error, std::move(bytes)}; }
    static Reply ErrorCode(int number) {
        return Error({0x04, static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number & 0xFF)});
    }
    // A data reply carrying payload (at most 256 bytes; the rest is 0).
    static Reply Data(const Request& request, const uint8_t* payload, size_t length);
    template <typename Container>
    static Reply Data(const Request& request, const Container& payload) {
        return Data(request, payload.data(), payload.size());
    }
};

// The error a scale gives for a command it does not know, and for a session packet
// whose access code is wrong: scale error number 1.
inline const std::vector<uint8_t> kRefusalError = {0x04, 0x00, 0x01};

using Handler = std::function<Reply(ScaleSimulator& scale, const Request& request)>;

// Command handling as a table from (command, parameter) to handler. A row with
// parameter kAnyParameter serves every parameter that has no row of its own.
class CommandTable {
  public:
    static constexpr int kAnyParameter = -1;

    // A later row for the same key replaces the earlier one.
    void Add(int command, int parameter, Handler handler);
    // The handler for a request, or nullptr when the command is unknown.
    const Handler* Find(uint8_t command, uint16_t parameter) const;

  private:
    std::map<std::pair<int, int>, Handler> rows_;
};

// The families of commands the simulated scale knows. Each family lives in its own
// source file and adds its rows here; RegisterAllHandlers calls every family.
void RegisterSessionHandlers(CommandTable& table);       // 14/1, 14/2
void RegisterPageHandlers(CommandTable& table);          // 14/3 read page, 2 write page
void RegisterInfoHandlers(CommandTable& table);          // 103 information block, 135 error states
void RegisterMessageCountHandlers(CommandTable& table);  // 120 occupancy bitmap
void RegisterMessageHandlers(CommandTable& table);       // 98, 114, 115 message slots
void RegisterGoodsHandlers(CommandTable& table);         // 11, 123 goods, 14/17, 121/122 text blocks
void RegisterEraseHandlers(CommandTable& table);         // 14/4, 119 and the tables a reset empties
void RegisterSalesHandlers(CommandTable& table);         // 14/128, 131, 132, 14/7 sales records
void RegisterFirmwareHandlers(CommandTable& table);      // 15 firmware, 33 print, 68 debug, 113/134 keys
void RegisterFileHandlers(CommandTable& table);          // templates, fonts, unit names, 19/248, new address
void RegisterAllHandlers(CommandTable& table);

// One packet of a firmware transfer (command 15). Command 15 with parameter 1023 is also
// the address change of older firmware; inside a firmware session it is block 1023.
Reply Firmware(ScaleSimulator& scale, const Request& request);

}  // namespace sim
