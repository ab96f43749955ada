/*
 * Turns a turn mark into the 256-byte block written to the scale and back, and supplies what a new
 * mark names: this computer, its id, this program and a fresh token. Encode writes a heading and
 * key=value lines ending in CR LF, then zero fill. Decode accepts the keys in any order and skips
 * unknown ones. For anything it cannot read it returns NotAMark, keeping only the fingerprint, so
 * a block that changes still shows as changing.
 */
#include "driver/engine/scale_turn.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <random>
#include <string_view>

#include "driver/engine/ext_text_cursor.h"

namespace scale_turn {

namespace {

constexpr std::string_view kHeading = "ZEMTA scale turn\r\n";
constexpr size_t kBlockSize = 256;
// The longest name a field keeps.
constexpr size_t kNameRoom = 60;

// Control characters and '=' become spaces, so a name cannot end its line or the text early:
// "a\r\nb" is written as "a  b". Each value is then cut to 60 characters.
std::string Clean(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 32 || c == '=') c = ' ';
    if (text.size() > kNameRoom) text.resize(kNameRoom);
    return text;
}

// Sixteen lowercase digits, zero-padded, which Decode reads back in base 16.
std::string Hex(uint64_t value) {
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(value));
    return hex;
}

// True only when the whole text is a number. "12x" fails, although from_chars has already put 12
// in value.
template <typename Number>
bool ParseNumber(std::string_view text, Number& value, int base = 10) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::string Mark::Holder() const {
    return "computer " + (computer.empty() ? std::string("(unnamed)") : computer) + ", program " +
           (program.empty() ? std::string("(unnamed)") : program);
}

std::vector<uint8_t> Encode(const Mark& mark) {
    std::string text(kHeading);
    text += mark.state == Mark::State::Held ? "state=held\r\n" : "state=free\r\n";
    text += "computer=" + Clean(mark.computer) + "\r\n";
    text += "program=" + Clean(mark.program) + "\r\n";
    text += "id=" + Clean(mark.computerId) + "\r\n";
    text += "token=" + Hex(mark.token) + "\r\n";
    text += "count=" + std::to_string(mark.count) + "\r\n";
    text += "lease=" + std::to_string(mark.leaseMs) + "\r\n";
    std::vector<uint8_t> block(kBlockSize, 0);
    std::copy_n(text.begin(), std::min(text.size(), kBlockSize), block.begin());
    return block;
}

Mark Decode(const uint8_t* block, size_t size) {
    Mark mark;
    mark.print = ExtTextCursor::Fingerprint(block, size);
    // Erased means every byte is alike and is 0x00 or 0xFF. An empty block is not erased, and it
    // then fails the heading test.
    const bool erased = size > 0 &&
                        std::all_of(block, block + size, [&](uint8_t b) { return b == block[0]; }) &&
                        (block[0] == 0x00 || block[0] == 0xFF);
    if (erased) {
        mark.state = Mark::State::Free;
        return mark;
    }
    const std::string_view all(reinterpret_cast<const char*>(block), size);
    if (!all.starts_with(kHeading)) return mark;
    std::string_view rest = all.substr(kHeading.size());
    // The zero fill after Encode's text ends the text.
    rest = rest.substr(0, rest.find('\0'));
    bool stateSeen = false, tokenSeen = false;
    while (!rest.empty()) {
        const size_t end = rest.find("\r\n");
        // A last line without CR LF makes the whole block NotAMark. So does a line without '=', or
        // a state other than held or free.
        if (end == std::string_view::npos) return Mark{.print = mark.print};
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end + 2);
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos) return Mark{.print = mark.print};
        const std::string_view key = line.substr(0, equals), value = line.substr(equals + 1);
        if (key == "state") {
            if (value != "held" && value != "free") return Mark{.print = mark.print};
            mark.state = value == "held" ? Mark::State::Held : Mark::State::Free;
            stateSeen = true;
        } else if (key == "computer") {
            mark.computer = value;
        } else if (key == "program") {
            mark.program = value;
        } else if (key == "id") {
            mark.computerId = value;
        } else if (key == "token") {
            // A token that fails to parse leaves tokenSeen false, so the block ends as NotAMark. A
            // bad count or lease does not reject the mark.
            tokenSeen = ParseNumber(value, mark.token, 16);
        } else if (key == "count") {
            ParseNumber(value, mark.count);
        } else if (key == "lease") {
            ParseNumber(value, mark.leaseMs);
        }
    }
    // A mark cut short or without its token is no mark this driver can hold to.
    if (!stateSeen || !tokenSeen) return Mark{.print = mark.print};
    return mark;
}

int LeaseOf(const Mark& mark) {
    // For example, 500 becomes 1000 and 900000 becomes 600000.
    return std::clamp(mark.leaseMs, 1000, 600000);
}

std::string ComputerName() {
    char name[256] = {};
    // Passing one less than the zero-filled buffer's size leaves a terminating zero even when the
    // name is cut.
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "unnamed";
    return name;
}

std::string ComputerId(const std::string& stateFolder) {
    // Host name and state folder are joined by a newline, fingerprinted, and written as 16 hex
    // digits.
    const std::string both = ComputerName() + "\n" + stateFolder;
    return Hex(ExtTextCursor::Fingerprint(reinterpret_cast<const uint8_t*>(both.data()), both.size()));
}

std::string ProgramText() {
    // Falls back to "a program" when the process name is empty, giving for example "a program,
    // process 4242".
    const std::string name = program_invocation_short_name != nullptr ? program_invocation_short_name : "";
    return (name.empty() ? std::string("a program") : name) + ", process " + std::to_string(getpid());
}

uint64_t NewToken() {
    std::random_device random;
    uint64_t token = 0;
    while (token == 0) token = (uint64_t(random()) << 32) ^ random();
    return token;
}

}  // namespace scale_turn
