/*
 * Builds 259-byte data replies and looks up handlers, preferring an exact (command, parameter) row
 * over the command's any-parameter row.
 */
#include "sim/command_table.h"

#include <algorithm>

namespace sim {

Reply Reply::Data(const Request& request, const uint8_t* payload, size_t length) {
    Reply reply{ReplyKind::Data, std::vector<uint8_t>(259, 0)};
    reply.bytes[0] = request.command;
    reply.bytes[1] = static_cast<uint8_t>(request.parameter & 0xFF);
    reply.bytes[2] = static_cast<uint8_t>(request.parameter >> 8);
    // Payload beyond 256 bytes is dropped, and a shorter one leaves the rest zero; for example,
    // length 10 fills bytes 3-12.
    std::copy(payload, payload + std::min<size_t>(length, 256), reply.bytes.begin() + 3);
    return reply;
}

void CommandTable::Add(int command, int parameter, Handler handler) {
    rows_[{command, parameter}] = std::move(handler);
}

const Handler* CommandTable::Find(uint8_t command, uint16_t parameter) const {
    auto exact = rows_.find({command, parameter});
    if (exact != rows_.end()) return &exact->second;
    // Reached only when there is no exact row, since an unsigned parameter never equals -1.
    auto any = rows_.find({command, kAnyParameter});
    if (any != rows_.end()) return &any->second;
    return nullptr;
}

}  // namespace sim
