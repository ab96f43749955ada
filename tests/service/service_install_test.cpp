// The installed system: `cmake --install` into a private prefix gives programs
// that find the driver and each other from there, the installed daemon answers
// on its command port, and its INSTALL writes a unit that runs it as its own
// user with a home that user owns.

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "tests/service/port_client.h"
#include "tests/support/scratch_folder.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using Env = std::map<std::string, std::string>;

// Starts program with args and env (added to this process's); stdout and
// stderr go to the file out.
pid_t StartProgram(const std::vector<std::string>& args, const Env& env, const fs::path& out) {
    pid_t pid = fork();
    if (pid == 0) {
        for (auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        if (!freopen(out.c_str(), "w", stdout) || dup2(fileno(stdout), 2) < 0) _exit(126);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// The exit code; -1 when the program does not end within the limit (it is killed).
int WaitProgram(pid_t pid, std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(20ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

int RunProgram(const std::vector<std::string>& args, const Env& env, const fs::path& out,
               std::chrono::seconds limit = 120s) {
    return WaitProgram(StartProgram(args, env, out), limit);
}

fs::path BuildFolder() {
    return fs::path(ZEMTA_SERVICE_PROGRAM).parent_path().parent_path();
}

mode_t Mode(const fs::path& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

gid_t Group(const fs::path& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_gid : gid_t(-1);
}

uid_t Owner(const fs::path& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_uid : uid_t(-1);
}

// Each test installs the build afresh (`cmake --install` takes a fraction of
// a second) and checks one thing of what it laid out.
class InstalledSystem : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = testutil::MakeScratchFolder("zemta-install");
        prefix_ = dir_ / "opt zemta";  // a blank in the path must not split ExecStart
        hive_ = dir_ / "registry.reg";
        units_ = dir_ / "units";
        serviceHome_ = dir_ / "var" / "zemta";
        ASSERT_EQ(RunProgram({ZEMTA_CMAKE_COMMAND, "--install", BuildFolder().string(), "--prefix",
                              prefix_.string()},
                             {}, dir_ / "out.txt"),
                  0)
            << Out();
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Out() const { return testutil::ReadFile(dir_ / "out.txt"); }
    Env Hive() const { return {{"ZEMTA_REGISTRY", hive_.string()}}; }

    // The installed tool registers the installed driver in the test's hive.
    void RegisterInstalledDriver() {
        ASSERT_EQ(
            RunProgram({(prefix_ / "zemta-regsvr").string(), "/s", (prefix_ / "ZemtaDriver.so").string()},
                       Hive(), dir_ / "out.txt"),
            0)
            << Out();
    }

    // INSTALL from the installed program, as the service user: this process's
    // own user, or "nobody" for root.
    void InstallUnit() {
        const bool root = geteuid() == 0;
        user_ = root ? "nobody" : getpwuid(geteuid())->pw_name;
        account_ = getpwnam(user_.c_str());
        ASSERT_NE(account_, nullptr);
        installEnv_ = Hive();
        installEnv_["ZEMTA_SYSTEMD_UNIT_DIR"] = units_.string();
        installEnv_["ZEMTA_SERVICE_HOME"] = serviceHome_.string();
        installEnv_["ZEMTA_SERVICE_USER"] = user_;
        ASSERT_EQ(
            RunProgram({(prefix_ / "ZemtaService").string(), "/INSTALL"}, installEnv_, dir_ / "out.txt"), 0)
            << Out();
    }

    fs::path dir_, prefix_, hive_;
    fs::path units_, serviceHome_;
    std::string user_;
    const passwd* account_ = nullptr;
    Env installEnv_;
};

TEST_F(InstalledSystem, OneFolderHoldsEveryProgramAndTheDriver) {
    for (const char* program :
         {"ZemtaService", "Kalmetor", "zemta-regsvr", "zemta-scale-sim", "zemta-load-watch"}) {
        EXPECT_TRUE(fs::is_regular_file(prefix_ / program)) << program;
        EXPECT_EQ(Mode(prefix_ / program) & 0111, 0111u) << program;
    }
    EXPECT_TRUE(fs::is_regular_file(prefix_ / "ZemtaDriver.so"));
}

TEST_F(InstalledSystem, NothingInstalledReachesIntoTheBuild) {
    // Every library resolves and none is taken from the build folder.
    for (const char* file : {"ZemtaService", "zemta-regsvr", "zemta-scale-sim", "ZemtaDriver.so"}) {
        ASSERT_EQ(RunProgram({"ldd", (prefix_ / file).string()}, {}, dir_ / "out.txt", 30s), 0) << file;
        std::string libraries = Out();
        EXPECT_EQ(libraries.find("not found"), std::string::npos) << file << "\n" << libraries;
        EXPECT_EQ(libraries.find(BuildFolder().string()), std::string::npos) << file << "\n" << libraries;
    }
}

TEST_F(InstalledSystem, TheInstalledToolRegistersTheInstalledDriverByItsInstalledPath) {
    RegisterInstalledDriver();
    EXPECT_NE(testutil::ReadFile(hive_).find(prefix_.string() + "/ZemtaDriver.so"), std::string::npos);
}

TEST_F(InstalledSystem, TheInstalledDaemonCreatesTheDriverAndAnswersItsVersion) {
    RegisterInstalledDriver();
    const fs::path home = dir_ / "home";
    fs::create_directories(home);
    const std::string address = testutil::FreeServiceAddress();
    Env daemonEnv = Hive();
    daemonEnv["ZEMTA_SERVICE_HOME"] = home.string();
    daemonEnv["ZEMTA_SERVICE_ADDRESS"] = address;
    pid_t daemon = StartProgram({(prefix_ / "ZemtaService").string()}, daemonEnv, dir_ / "daemon.txt");
    std::unique_ptr<testutil::TPortClient> client;
    for (int attempt = 0; !client && attempt < 500; ++attempt) {
        try {
            client = std::make_unique<testutil::TPortClient>(address, 6524);
        } catch (const std::exception&) {
            std::this_thread::sleep_for(20ms);
        }
    }
    if (!client) {
        kill(daemon, SIGKILL);
        waitpid(daemon, nullptr, 0);
        FAIL() << testutil::ReadFile(home / "Log" / "ZemtaService.log");
    }
    EXPECT_EQ(client->ReadLine(), "200 Hi, this Zemta service!");
    client->SendLine("Version");
    std::vector<std::string> reply = client->ReadReply();
    EXPECT_FALSE(reply.empty());
    if (!reply.empty()) {
        EXPECT_NE(reply[0].find(std::string(ZEMTA_VERSION_TEXT) + " (R)"), std::string::npos) << reply[0];
    }
    client.reset();
    kill(daemon, SIGTERM);
    EXPECT_EQ(WaitProgram(daemon, 30s), 0);
}

TEST_F(InstalledSystem, InstallWritesAUnitThatRunsTheInstalledProgramAsTheServiceUser) {
    RegisterInstalledDriver();
    InstallUnit();
    const std::string unit = testutil::ReadFile(units_ / "MainZemtaService.service");
    for (const std::string& line :
         {"ExecStart=\"" + (prefix_ / "ZemtaService").string() + "\"\n",
          "Environment=\"ZEMTA_SERVICE_HOME=" + serviceHome_.string() + "\"\n",
          "Environment=\"ZEMTA_REGISTRY=" + hive_.string() + "\"\n", "User=" + user_ + "\n",
          "Group=" + user_ + "\n", std::string("UMask=0077\n"),
          std::string("AmbientCapabilities=CAP_LEASE\n"), std::string("WantedBy=multi-user.target\n")})
        EXPECT_NE(unit.find(line), std::string::npos) << line << "in\n" << unit;
    // systemd's own reading of the unit, where its tools are installed (they
    // read a unit file without a running systemd).
    if (fs::exists("/usr/bin/systemd-analyze")) {
        EXPECT_EQ(RunProgram({"systemd-analyze", "verify", (units_ / "MainZemtaService.service").string()},
                             {}, dir_ / "verify.txt", 60s),
                  0)
            << testutil::ReadFile(dir_ / "verify.txt");
    }
    if (!fs::exists("/run/systemd/system")) {
        EXPECT_NE(Out().find("systemd does not run here"), std::string::npos) << Out();
    }
}

TEST_F(InstalledSystem, InstallGivesTheServiceUserAHomeOfItsOwnAndTheDriverStateToItsGroup) {
    RegisterInstalledDriver();
    InstallUnit();
    const std::map<std::string, mode_t> folders{
        {"", 0750}, {"Log", 0750}, {"Query", 0750}, {"Import", 02770}};
    for (auto& [sub, mode] : folders) {
        const fs::path folder = sub.empty() ? serviceHome_ : serviceHome_ / sub;
        EXPECT_EQ(Mode(folder), mode) << folder;
        EXPECT_EQ(Owner(folder), account_->pw_uid) << folder;
    }
    EXPECT_EQ(Mode(serviceHome_ / "ZemtaService.ini"), 0600u);
    // The driver's state folder beside the hive is the group's, and so is the hive, which
    // the daemon only reads; the hive's folder hands its group on to a hive made later.
    EXPECT_EQ(Mode(dir_ / "text-areas"), 02770u);
    EXPECT_EQ(Owner(dir_ / "text-areas"), account_->pw_uid);
    EXPECT_EQ(Group(dir_ / "text-areas"), account_->pw_gid);
    EXPECT_EQ(Group(hive_), account_->pw_gid);
    EXPECT_EQ(Mode(hive_) & 0640, 0640u);
    EXPECT_EQ(Mode(dir_) & 02050, 02050u);
    // Nothing the install made, its own log line included, is closed to the daemon.
    for (auto& entry : fs::recursive_directory_iterator(serviceHome_))
        EXPECT_EQ(Owner(entry.path()), account_->pw_uid) << entry.path();
}

TEST_F(InstalledSystem, UninstallTakesTheUnitAwayAndLeavesTheShopsData) {
    RegisterInstalledDriver();
    InstallUnit();
    std::ofstream(serviceHome_ / "Log" / "journal.txt") << "kept\n";
    ASSERT_EQ(RunProgram({(prefix_ / "ZemtaService").string(), "/UNINSTALL"}, installEnv_, dir_ / "out.txt"),
              0)
        << Out();
    EXPECT_FALSE(fs::exists(units_ / "MainZemtaService.service"));
    EXPECT_EQ(testutil::ReadFile(serviceHome_ / "Log" / "journal.txt"), "kept\n");
    EXPECT_TRUE(fs::exists(serviceHome_ / "ZemtaService.ini"));
}

}  // namespace
