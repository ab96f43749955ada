// scripts/check-loopback judges a system-call trace: every destination on
// 127.0.0.0/8 (or ::1) passes; another address, a name server on any address
// and a socket of an unknown family fail, each named with the program and the
// test that aimed at it; a trace that sent nothing judges nothing. The traces
// are written as strace 6 writes them.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/command_run.h"
#include "tests/support/scratch_folder.h"

namespace fs = std::filesystem;

namespace {

// The trace opens as the test program starts: its execve names centre_remote_test and its
// --gtest_filter, and its clone3 makes thread 101, split into an unfinished and a resumed line as
// strace writes them. Later lines from 100 or 101 are tied back to that program and test.
const std::string kExec =
    "100 execve(\"/b/tests/centre_remote_test\", [\"/b/tests/centre_remote_test\", "
    "\"--gtest_filter=Server.Page\", \"--gtest_also_run_disabled_tests\"], 0x7ffc /* 41 vars */) = 0\n"
    "100 clone3({flags=CLONE_VM|CLONE_FS, child_tid=0x7f, parent_tid=0x7f, exit_signal=0, stack=0x7f, "
    "stack_size=0x7fff00, tls=0x7f} => {parent_tid=[101]}, 88 <unfinished ...>\n"
    "100 <... clone3 resumed>) = 101\n";

std::string Sendto(const std::string& address, int port) {
    return "101 sendto(6, \"\\x00\"..., 259, MSG_NOSIGNAL, {sa_family=AF_INET, sin_port=htons(" +
           std::to_string(port) + "), sin_addr=inet_addr(\"" + address + "\")}, 16) = 259\n";
}
std::string Connect6(const std::string& address, int port) {
    return "100 connect(5, {sa_family=AF_INET6, sin6_port=htons(" + std::to_string(port) +
           "), sin6_flowinfo=htonl(0), inet_pton(AF_INET6, \"" + address +
           "\", &sin6_addr), sin6_scope_id=0}, 28) = -1 ENETUNREACH (Network is unreachable)\n";
}
// Two messages in one sendmmsg, each with its own destination on port 5001. The call is split over
// an unfinished and a resumed line, so both destinations appear only after the resume.
std::string Sendmmsg(const std::string& first, const std::string& second) {
    auto message = [](const std::string& address) {
        return "{msg_hdr={msg_name={sa_family=AF_INET, sin_port=htons(5001), sin_addr=inet_addr(\"" +
               address +
               "\")}, msg_namelen=16, msg_iov=[{iov_base=\"\\x01\", iov_len=1}], msg_iovlen=1, "
               "msg_controllen=0, msg_flags=0}, msg_len=1}";
    };
    return "101 sendmmsg(7,  <unfinished ...>\n101 <... sendmmsg resumed>[" + message(first) + ", " +
           message(second) + "], 2, 0) = 2\n";
}
// Traffic that is not IP: a Unix socket, a netlink request and an AF_UNSPEC connect. The loopback
// case counts its 7 destinations without these (2 sendto, 2 messages, 2 IPv6 connects, 1 resumed
// connect), and on their own they make "nothing sent".
const std::string kLocalOnly =
    "100 connect(3, {sa_family=AF_UNIX, sun_path=\"/run/dbus/system_bus_socket\"}, 110) = 0\n"
    "100 sendto(4, [{nlmsg_len=20, nlmsg_type=RTM_GETADDR}], 20, 0, {sa_family=AF_NETLINK, nl_pid=0, "
    "nl_groups=00000000}, 12) = 20\n"
    "100 connect(3, {sa_family=AF_UNSPEC, sa_data=\"\"}, 16) = 0\n";

// exitCode is 0 when every destination is on loopback, 1 when any fails and 2 when nothing was
// judged.
struct Case {
    const char* what;
    std::string trace;
    int exitCode;
    std::vector<std::string> said;  // each appears in what the check printed
};

TEST(CheckLoopback, JudgesEveryDestinationOfATrace) {
    const Case cases[] = {
        {"loopback only",
         kExec + kLocalOnly + Sendto("127.0.0.1", 6524) + Sendto("127.201.7.254", 5001) +
             Sendmmsg("127.3.4.5", "127.0.0.9") + Connect6("::1", 6524) + Connect6("::ffff:127.0.0.2", 6524) +
             "100 connect(9, {sa_family=AF_INET, sin_port=htons(6524), "
             "sin_addr=inet_addr(\"127.0.0.1\")}, 16 <unfinished ...>\n100 <... connect resumed>) = 0\n",
         0,
         {"all 7 destinations on loopback"}},
        {"a scale on another network",
         kExec + Sendto("127.0.0.1", 6524) + Sendto("10.255.255.1", 5001),
         1,
         {"1 of 2 destinations",
          "sendto to 10.255.255.1:5001 (outside loopback), 1 time(s), by centre_remote_test "
          "--gtest_filter=Server.Page"}},
        {"a name server on loopback",
         kExec + Sendto("127.0.0.53", 53),
         1,
         {"sendto to 127.0.0.53:53 (a query to a name server)"}},
        {"IPv6 outside loopback",
         kExec + Connect6("2001:db8::1", 6524) + Connect6("::ffff:192.0.2.1", 6524),
         1,
         {"connect to 2001:db8::1:6524 (outside loopback)",
          "connect to ::ffff:192.0.2.1:6524 (outside loopback)"}},
        {"the second message of many",
         kExec + Sendmmsg("127.0.0.5", "192.168.1.21"),
         1,
         {"1 of 2 destinations", "sendmmsg to 192.168.1.21:5001"}},
        {"an unknown family",
         kExec + "101 sendto(3, \"\"..., 4, 0, {sa_family=AF_PACKET, sll_protocol=htons(0)}, 20) = 4\n",
         1,
         {"AF_PACKET", "a socket of an unexpected family"}},
        {"nothing sent", kExec + kLocalOnly, 2, {"sent nothing, so nothing was judged"}},
    };
    const fs::path folder = testutil::MakeScratchFolder("check-loopback");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The same file is truncated and rewritten for each case, so no case reads lines left by
        // an earlier one.
        std::ofstream(folder / "trace", std::ios::binary | std::ios::trunc) << c.trace;
        // --read judges the trace written above instead of running a command under a new trace.
        const testutil::CommandOutcome outcome = testutil::RunCommand(
            std::string(ZEMTA_SOURCE_DIR) + "/scripts/check-loopback --read " + (folder / "trace").string(),
            folder);
        EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.out << outcome.err;
        // Output and error are searched together, so a phrase counts on either stream.
        for (const std::string& words : c.said)
            EXPECT_NE((outcome.out + outcome.err).find(words), std::string::npos) << words << "\n"
                                                                                  << outcome.out;
    }
    // Reached after every case, since the checks in the loop are EXPECTs and do not end the test.
    fs::remove_all(folder);
}

}  // namespace
