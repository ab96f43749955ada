/*
 * Parses an allow list of addresses and networks and checks peers against it. Every IPv4 address,
 * in the list and in a peer, is turned into its IPv4-mapped IPv6 form and its prefix is raised by
 * 96, so one bit-by-bit test serves both families. Parse builds a fresh list and replaces the held
 * one only when the fresh one is not empty; Allowed accepts on the first held network that
 * matches.
 */
#include "service/ports/peer_filter.h"

#include <array>
#include <cstdint>

namespace {

asio::ip::address_v6 AsV6(const asio::ip::address& address) {
    if (address.is_v6()) {
        asio::ip::address_v6 v6 = address.to_v6();
        return v6;
    }
    return asio::ip::make_address_v6(asio::ip::v4_mapped, address.to_v4());
}

// Bits are tested most significant first: bit 9 is in byte 1 under mask 0x80 >> 1 = 0x40. A prefix
// of 0 matches every address.
bool Within(const asio::ip::address_v6& address, const asio::ip::address_v6& base, unsigned prefix) {
    std::array<unsigned char, 16> a = address.to_bytes(), b = base.to_bytes();
    for (unsigned bit = 0; bit < prefix; ++bit) {
        unsigned mask = 0x80u >> (bit % 8);
        if ((a[bit / 8] & mask) != (b[bit / 8] & mask)) return false;
    }
    return true;
}

// "/8", "/24", "/128": one to three decimal digits, nothing else. Number
// parsers take a sign, blanks or trailing text ("-0", " 8", "24x") that must
// not widen a network.
int PrefixOf(std::string_view text) {
    // Three digits allow up to 999; the caller checks the value against 32 or 128.
    if (text.empty() || text.size() > 3) return -1;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

TPeerFilter::TPeerFilter() {
    Parse("127.0.0.0/8 10.0.0.0/8 172.16.0.0/12 192.168.0.0/16 ::1/128 fc00::/7");
}

bool TPeerFilter::Parse(std::string_view list, std::string* bad) {
    std::vector<Network> networks;
    bool ok = true, anyEntry = false;
    size_t i = 0;
    while (i < list.size()) {
        // Commas, blanks, tabs and semicolons all separate; two in a row give an empty entry,
        // which is skipped.
        size_t end = list.find_first_of(", \t;", i);
        if (end == std::string_view::npos) end = list.size();
        std::string entry(list.substr(i, end - i));
        i = end + 1;
        if (entry.empty()) continue;
        anyEntry = true;
        size_t slash = entry.find('/');
        std::string addressText = entry.substr(0, slash);
        std::error_code error;
        asio::ip::address address = asio::ip::make_address(addressText, error);
        // Read even when the address failed to parse; the error check below rejects such an entry
        // anyway.
        int maxPrefix = address.is_v4() ? 32 : 128;
        int prefix =
            slash == std::string::npos ? maxPrefix : PrefixOf(std::string_view(entry).substr(slash + 1));
        if (error || prefix < 0 || prefix > maxPrefix) {
            ok = false;
            if (bad) *bad += (bad->empty() ? "" : ", ") + entry;
            continue;
        }
        unsigned bits = static_cast<unsigned>(prefix);
        networks.push_back({AsV6(address), address.is_v4() ? bits + 96 : bits});
    }
    onlyLoopback_ = anyEntry && networks.empty();
    if (onlyLoopback_) {
        std::error_code ignored;
        networks.push_back({AsV6(asio::ip::make_address("127.0.0.0", ignored)), 8 + 96});
        networks.push_back({asio::ip::make_address_v6("::1", ignored), 128});
    }
    // An empty text, or one of separators only, keeps the networks held before.
    if (!networks.empty()) networks_ = std::move(networks);
    return ok;
}

bool TPeerFilter::Allowed(const asio::ip::address& address) const {
    asio::ip::address_v6 v6 = AsV6(address);
    for (const Network& n : networks_)
        if (Within(v6, n.base, n.prefix)) return true;
    return false;
}
