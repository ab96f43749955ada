#include "tests/support/loopback_resolver.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include "common/line_client.h"
#include "platform/io/udp_socket.h"

namespace testutil {

std::vector<std::string> LoopbackOnly(const std::string& host) {
    in_addr address{};
    // inet_pton takes the dotted quad only, so "127.1" or "0x7f.0.0.1" is a name here,
    // and no name is looked up.
    if (::inet_pton(AF_INET, host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127)
        return {host};
    return {};
}

HostsForTest::HostsForTest(std::map<std::string, std::string> hosts) {
    // A scale's address goes to the driver, which refuses names: only the line
    // client's connections are redirected.
    remote::SetHostResolverForTests([hosts = std::move(hosts)](const std::string& host) {
        auto it = hosts.find(host);
        return LoopbackOnly(it == hosts.end() ? host : it->second);
    });
}

HostsForTest::~HostsForTest() {
    remote::SetHostResolverForTests(LoopbackOnly);
}

namespace {

// Before main, so that no test, fixture or static object of a test program reaches the
// line client without it.
[[maybe_unused]] const bool installed = [] {
    remote::SetHostResolverForTests(LoopbackOnly);
    io::SetHostResolverForTests(LoopbackOnly);
    return true;
}();

}  // namespace

}  // namespace testutil
