#pragma once
// Which peers may talk to the service's ports. By default loopback and the
// private address ranges; the setting AllowedPeers of section RemoteAccess in
// the settings file names addresses and networks instead ("192.168.5.0/24,
// 10.1.2.3, ::1"). The section is our own, so GlobalSettings keeps its 19 keys.

#include <asio/ip/address.hpp>
#include <string>
#include <string_view>
#include <vector>

inline constexpr const char* kRemoteAccessSection = "RemoteAccess";
inline constexpr const char* kAllowedPeersKey = "AllowedPeers";

class TPeerFilter {
  public:
    TPeerFilter();  // the default ranges
    // Comma- or blank-separated addresses and address/prefix networks (the
    // prefix in decimal digits only); an entry that does not parse is skipped
    // and named in *bad. An empty text keeps the default ranges. A text whose
    // entries are all wrong serves nobody but loopback: the administrator meant
    // to narrow the list, so falling back to the wider defaults would open what
    // was to be closed.
    bool Parse(std::string_view list, std::string* bad = nullptr);
    bool Allowed(const asio::ip::address& address) const;
    // The last Parse found entries but not one valid among them.
    bool OnlyLoopback() const { return onlyLoopback_; }

  private:
    struct Network {
        asio::ip::address_v6 base;  // IPv4 as mapped IPv6
        unsigned prefix;            // on the IPv6 form
    };
    std::vector<Network> networks_;
    bool onlyLoopback_ = false;
};
