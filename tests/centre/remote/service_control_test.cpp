// The service control's tables and the systemctl calls it makes, through a
// stand-in runner: no test touches this computer's service manager.

#include <gtest/gtest.h>

#include "centre/remote/service_control.h"
#include "centre/shell/string_ids.h"

namespace {

using remote::ServiceError;

TEST(ServiceControl, StateStartTypeAndErrorTables) {
    // Each row gives an ActiveState word, the text id StateOf must give and its Running value.
    // Running is 1 for a running state, 0 for a stopped one and -1 where the state is pending or
    // not in the table. So "maintenance" and the empty string both get text 0 with -1.
    struct {
        const char* state;
        int text, running;
    } states[] = {{"inactive", centre::kStrServiceStopped, 0},
                  {"failed", centre::kStrServiceStopped, 0},
                  {"activating", centre::kStrServiceStartPending, -1},
                  {"deactivating", centre::kStrServiceStopPending, -1},
                  {"active", centre::kStrServiceRunning, 1},
                  {"reloading", centre::kStrServiceRunning, 1},
                  {"maintenance", 0, -1},
                  {"", 0, -1}};
    for (auto& k : states) {
        // Streaming the row's key names the failing row in gtest's message, since the loop would
        // otherwise report only the line.
        EXPECT_EQ(remote::StateOf(k.state).TextId, k.text) << k.state;
        EXPECT_EQ(remote::StateOf(k.state).Running, k.running) << k.state;
    }
    // Rows map a UnitFileState to the marked caption and the plain word. "static" and "disabled"
    // both read as manual. "masked", an unknown word and the empty string all fall to the disabled
    // caption with the unknown word.
    struct {
        const char* fileState;
        int caption, word;
    } starts[] = {{"enabled", centre::kStrStartAutoMarked, centre::kStrStartAuto},
                  {"static", centre::kStrStartManualMarked, centre::kStrStartManual},
                  {"disabled", centre::kStrStartManualMarked, centre::kStrStartManual},
                  {"masked", centre::kStrStartDisabledMarked, centre::kStrStartUnknown},
                  {"bad-setting", centre::kStrStartDisabledMarked, centre::kStrStartUnknown},
                  {"", centre::kStrStartDisabledMarked, centre::kStrStartUnknown}};
    for (auto& k : starts) {
        EXPECT_EQ(remote::StartTypeOf(k.fileState).CaptionId, k.caption) << k.fileState;
        EXPECT_EQ(remote::StartTypeOf(k.fileState).WordId, k.word) << k.fileState;
    }
    // Each row is an error text, as systemctl or ssh prints it, and the id ErrorTextOf must pick
    // by its content. The last row matches none of them and must come back as the fallback passed
    // in.
    struct {
        const char* err;
        int text;
    } errors[] = {
        {"Failed to start MainZemtaService.service: Access denied", centre::kStrServiceAccessDenied},
        {"Failed to connect to bus: No such file or directory", centre::kStrServiceManagerMissing},
        {"ssh: Could not resolve hostname shop: Name or service not known",
         centre::kStrServiceComputerUnreachable},
        {"Unit MainZemtaService.service not loaded.", centre::kStrServiceNotInstalled},
        {"something else", centre::kStrServiceStateError},
    };
    // The fallback given here equals the last row's expected id, so that row checks that an
    // unmatched text yields the fallback unchanged.
    for (auto& k : errors)
        EXPECT_EQ(remote::ErrorTextOf(k.err, centre::kStrServiceStateError), k.text) << k.err;
}

TEST(ServiceControl, ComputerFieldValidation) {
    // Rows pair a computer field with the result ValidComputer must give. The empty field is
    // accepted: it means this computer, as the calls below show by leaving out --host.
    struct {
        const char* computer;
        bool valid;
    } cases[] = {
        {"", true},
        {"shop-1", true},
        {"shop1.example.org", true},
        {"192.168.0.20", true},
        {"admin@192.168.0.20", true},
        // The daemon's ports are reached over IPv4: an IPv6 address would pass
        // and then never connect.
        {"[fe80::1]", false},
        {"zemta@[::1]", false},
        {"-oProxyCommand=sh", false},
        {"--help", false},
        {"-H", false},
        {"shop -x", false},
        {"shop;reboot", false},
        {"shop\nx", false},
        {"-admin@shop", false},
        {"@shop", false},
        {"::1", false},
        {"[not-an-address]", false},
        {"shop.", false},
        {"a..b", false},
        {"shop-", false},
        // An address still being typed is no host: the resolver would read
        // "127.0.5" as 127.0.0.5 and "192.168.1" as 192.168.0.1, another machine.
        {"127", false},
        {"127.", false},
        {"127.0", false},
        {"127.0.5", false},
        {"127.0.5.", false},
        {"192.168.1", false},
        {"192.168.1.", false},
        {"admin@192.168.1", false},
        {"2130706433", false},
        {"0x7f.1", false},
        {"0x7f000001", false},
        {"999.1.1.1", false},
        {"192.168.1.256", false},
        {"192.168.01.2", false},
        {"shop.42", false},
        // The whole address, and names that merely hold digits.
        {"127.0.5.1", true},
        {"192.168.1.20", true},
        {"0.0.0.0", true},
        {"255.255.255.255", true},
        {"shop42", true},
        {"42shop.example.org", true},
        {"1a", true},
        {"x.1a", true},
    };
    for (auto& k : cases) EXPECT_EQ(remote::ValidComputer(k.computer), k.valid) << k.computer;
    // A bracketed IPv6 address gets its own IPv4 explanation, while any other rejected input gets
    // the generic text with the input appended.
    EXPECT_EQ(remote::ComputerProblem("[fe80::1]"),
              "The scale load server is reached over IPv4: give its IPv4 address or host name, not an IPv6 "
              "address.");
    EXPECT_EQ(remote::ComputerProblem("shop;reboot"), "Not a host name or IPv4 address: shop;reboot");
}

// Records each run as the program followed by its arguments and answers every run with what `next`
// holds at that moment, ignoring the timeout.
struct Recorder {
    std::vector<std::vector<std::string>> calls;
    remote::TRunResult next;
    // The lambda captures this, so the Recorder must outlive any manager holding the runner. In
    // the test rec is declared before m and so is destroyed after it.
    remote::TProgramRunner Runner() {
        return [this](const std::string& program, const std::vector<std::string>& args,
                      std::chrono::milliseconds) {
            std::vector<std::string> call{program};
            call.insert(call.end(), args.begin(), args.end());
            calls.push_back(call);
            return next;
        };
    }
};

TEST(ServiceControl, SystemctlCallsAreArgumentLists) {
    Recorder rec;
    remote::TSystemctlServiceManager m(rec.Runner());
    // The three fields are used as an exit status, the output and an error text: the output here
    // is systemctl show's key=value listing, with ExecStart in its brace form.
    rec.next = {
        0,
        "LoadState=loaded\nActiveState=active\nSubState=running\nUnitFileState=enabled\n"
        "Description=Zemta scale loading service\n"
        "ExecStart={ path=/opt/zemta/ZemtaService ; argv[]=/opt/zemta/ZemtaService ; ignore_errors=no }\n"
        "User=zemta\n",
        ""};
    remote::TServiceInfo info = m.Query("admin@shop1");
    EXPECT_EQ(info.ActiveState, "active");
    // Only the path= part of ExecStart's braces is kept, and a Description with spaces comes
    // through whole.
    EXPECT_EQ(info.ExecPath, "/opt/zemta/ZemtaService");
    EXPECT_EQ(info.User, "zemta");
    EXPECT_EQ(info.Description, "Zemta scale loading service");
    ASSERT_EQ(rec.calls.size(), 1u);
    // One show call reads every property. The computer goes after --host ahead of the verb, and
    // "--" ends the options, so the unit name can never be read as one.
    EXPECT_EQ(rec.calls[0],
              (std::vector<std::string>{"systemctl", "--host", "admin@shop1", "--no-ask-password", "show",
                                        "--property=LoadState,ActiveState,SubState,UnitFileState,Description,"
                                        "ExecStart,User",
                                        "--", "MainZemtaService.service"}));
    rec.next = {0, "", ""};
    m.Start("");
    m.Stop("127.0.0.5");
    EXPECT_EQ(rec.calls[1], (std::vector<std::string>{"systemctl", "--no-ask-password", "start", "--",
                                                      "MainZemtaService.service"}));
    EXPECT_EQ(rec.calls[2], (std::vector<std::string>{"systemctl", "--no-ask-password", "stop", "--",
                                                      "MainZemtaService.service"}));

    // A computer that reads as an option never reaches the program.
    try {
        m.Query("-oProxyCommand=touch /tmp/x");
        ADD_FAILURE();
    } catch (const ServiceError& e) {
        EXPECT_EQ(e.TextId, centre::kStrServiceBadParameters);
    }
    // Still three calls: the rejected computer started no process at all.
    EXPECT_EQ(rec.calls.size(), 3u);

    // Each row is what the runner returns, the text Query must fail with, and the text Start must
    // fail with (0: Start is not tried, since with status 0 it would succeed).
    struct {
        remote::TRunResult result;
        int query, start;
    } failures[] = {
        {{0, "LoadState=not-found\nActiveState=inactive\n", ""}, centre::kStrServiceNotInstalled, 0},
        {{0, "", ""}, centre::kStrServiceStateError, 0},
        {{1, "", "Failed to start MainZemtaService.service: Access denied"},
         centre::kStrServiceAccessDenied,
         centre::kStrServiceStartError},
        {{-1, "", ""}, centre::kStrServiceComputerUnreachable, centre::kStrServiceStartError},
        {{1, "", "ssh: connect to host shop1 port 22: Connection refused"},
         centre::kStrServiceComputerUnreachable,
         centre::kStrServiceStartError},
    };
    for (auto& k : failures) {
        rec.next = k.result;
        try {
            m.Query("shop1");
            ADD_FAILURE() << k.query;
        } catch (const ServiceError& e) {
            EXPECT_EQ(e.TextId, k.query);
        }
        if (k.start) {
            try {
                m.Start("shop1");
                ADD_FAILURE() << k.start;
            } catch (const ServiceError& e) {
                EXPECT_EQ(e.TextId, k.start);
            }
        }
    }
}

}  // namespace
