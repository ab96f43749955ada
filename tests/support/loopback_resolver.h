#pragma once

// The resolver step of the test programs, for the daemon's line client and for the UDP
// socket of platform/io. Every test program puts it in place before its first test
// (cmake/ZemtaHelpers.cmake links it in): a test asks no name server of the network and
// connects to no other machine by a name, even where its network would let it. (The
// driver library keeps its own copy of the UDP socket and refuses names itself.)

#include <map>
#include <string>
#include <vector>

namespace testutil {

// A loopback IPv4 address (127.0.0.0/8) stands for itself; every other address and every
// name is not found, without a query.
std::vector<std::string> LoopbackOnly(const std::string& host);

// For one test: these hosts (names or addresses, such as a shop's daemon in a picture of
// the documentation) stand for the loopback addresses given, where the test's own peers
// listen; any other host as LoopbackOnly. The destructor puts LoopbackOnly back.
class HostsForTest {
  public:
    explicit HostsForTest(std::map<std::string, std::string> hosts);
    ~HostsForTest();
    HostsForTest(const HostsForTest&) = delete;
    HostsForTest& operator=(const HostsForTest&) = delete;
};

}  // namespace testutil
