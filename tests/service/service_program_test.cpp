// The ZemtaService program as systemd and an administrator meet it: switches,
// the unit it installs and removes, a start without a driver, and SIGTERM.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "platform/ini/ini_file.h"
#include "tests/service/port_client.h"
#include "tests/service/service_process.h"
#include "tests/support/scratch_folder.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class ServiceProgram : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = testutil::MakeScratchFolder("zemta-program");
        home_ = dir_ / "home";
        units_ = dir_ / "units";
        fs::create_directories(home_);
        address_ = testutil::FreeServiceAddress();
        env_ = {{"ZEMTA_SERVICE_HOME", home_.string()},
                {"ZEMTA_REGISTRY", (dir_ / "registry.reg").string()},
                {"ZEMTA_SYSTEMD_UNIT_DIR", units_.string()},
                {"ZEMTA_SERVICE_ADDRESS", address_},
                // The service's account: ours, so that no test creates a system user.
                {"ZEMTA_SERVICE_USER", getpwuid(geteuid())->pw_name}};
    }
    void TearDown() override {
        process_.reset();
        fs::remove_all(dir_);
    }

    // Starts the program with args; its standard output goes to out.txt, its
    // standard error to err.txt.
    void Start(std::vector<std::string> args) {
        process_ = std::make_unique<testutil::TServiceProcess>();
        process_->Start(ZEMTA_SERVICE_PROGRAM, env_, args, dir_ / "out.txt", dir_ / "err.txt");
    }
    std::string Err() const { return testutil::ReadFile(dir_ / "err.txt"); }
    // What the home holds, by name (the log excepted: a failed start says why there).
    std::vector<std::string> HomeEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(home_))
            if (entry.path().filename() != "Log") names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Exit code, or -1 when it does not end in time.
    int Wait(std::chrono::seconds limit = 20s) { return process_->Wait(limit); }
    int Run(std::vector<std::string> args) {
        Start(std::move(args));
        return Wait();
    }
    void RegisterDriver() {
        pid_t pid = fork();
        if (pid == 0) {
            setenv("ZEMTA_REGISTRY", env_["ZEMTA_REGISTRY"].c_str(), 1);
            execl(ZEMTA_REGSVR_PROGRAM, ZEMTA_REGSVR_PROGRAM, "/s",
                  (fs::path(ZEMTA_SERVICE_PROGRAM).parent_path() / "ZemtaDriver.so").c_str(), nullptr);
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::string Out() const { return testutil::ReadFile(dir_ / "out.txt"); }
    std::string LogFile() const { return testutil::ReadFile(home_ / "Log" / "ZemtaService.log"); }
    fs::path Unit() const { return units_ / "MainZemtaService.service"; }

    fs::path dir_, home_, units_;
    std::string address_;
    std::map<std::string, std::string> env_;
    std::unique_ptr<testutil::TServiceProcess> process_;
};

TEST_F(ServiceProgram, InstallWritesTheUnitAndUninstallRemovesIt) {
    ASSERT_EQ(Run({"/INSTALL"}), 0);
    std::string unit = testutil::ReadFile(Unit());
    EXPECT_NE(unit.find("Description=Zemta Scale Server\n"), std::string::npos);
    EXPECT_NE(unit.find("ExecStart=\"" + fs::canonical(ZEMTA_SERVICE_PROGRAM).string() + "\"\n"),
              std::string::npos);
    EXPECT_NE(unit.find("UMask=0077\n"), std::string::npos);
    EXPECT_NE(unit.find("User=" + env_["ZEMTA_SERVICE_USER"] + "\n"), std::string::npos);
    EXPECT_NE(unit.find("WantedBy=multi-user.target\n"), std::string::npos);
    EXPECT_EQ(
        Out(),
        "Сервер автоматической загрузки весов Zemta установлен.\n\n"
        "По вопросам работы и настройки обращайтесь в службу технической поддержки поставщика весов.\n");

    // Installed already: INSTALL SILENT changes nothing, in any spelling of the switches.
    std::ofstream(Unit(), std::ios::app) << "# the administrator's own line\n";
    const std::string edited = testutil::ReadFile(Unit());
    EXPECT_EQ(Run({"-install", "/Silent"}), 0);
    EXPECT_EQ(testutil::ReadFile(Unit()), edited);
    EXPECT_EQ(Out(), "");

    EXPECT_EQ(Run({"-UnInstall", "-SILENT"}), 0);
    EXPECT_FALSE(fs::exists(Unit()));
    EXPECT_EQ(Out(), "");
    EXPECT_NE(Run({"/uninstall"}), 0);  // nothing left to remove
    EXPECT_NE(Out().find("not installed"), std::string::npos);
}

TEST_F(ServiceProgram, InstallChangesNothingALinkInTheHomePointsAt) {
    // The home is the service account's: a link it put in place of a folder
    // or of the settings file must not lead root's chown and chmod elsewhere.
    const fs::path outside = dir_ / "outside";
    fs::create_directories(outside / "folder");
    std::ofstream(outside / "file") << "not the daemon's\n";
    fs::permissions(outside / "folder", fs::perms(0755));
    fs::permissions(outside / "file", fs::perms(0644));
    for (const auto& [entry, target] : {std::pair{"Log", "folder"}, std::pair{"ZemtaService.ini", "file"}}) {
        SCOPED_TRACE(entry);
        fs::remove_all(home_);
        fs::create_directories(home_);
        fs::create_symlink(outside / target, home_ / entry);
        EXPECT_EQ(Run({"/INSTALL"}), 1);
        EXPECT_FALSE(fs::exists(Unit()));
        EXPECT_EQ(fs::status(outside / "folder").permissions(), fs::perms(0755));
        EXPECT_EQ(fs::status(outside / "file").permissions(), fs::perms(0644));
        EXPECT_EQ(testutil::ReadFile(outside / "file"), "not the daemon's\n");
    }
}

// A failed start says why on standard error, in one line, and changes nothing
// in the home but its log (and the lock file a second daemon finds).
TEST_F(ServiceProgram, StartFailuresSayWhyInOneLineAndCreateNothing) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::vector<std::string> said;  // parts of the line
    };
    int held = -1;  // a socket that holds the command port
    std::unique_ptr<testutil::TServiceProcess> first;
    Case cases[] = {
        {"no driver registered",
         [] {},
         {"ZemtaDriver.ZemtaOLEDriver", env_["ZEMTA_REGISTRY"], "zemta-regsvr"}},
        {"the command port taken",
         [&] {
             RegisterDriver();
             held = socket(AF_INET, SOCK_STREAM, 0);
             sockaddr_in at{};
             at.sin_family = AF_INET;
             at.sin_port = htons(6524);
             inet_pton(AF_INET, address_.c_str(), &at.sin_addr);
             ASSERT_EQ(bind(held, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
             ASSERT_EQ(listen(held, 1), 0);
         },
         {address_ + " port 6524", "in use", "ZEMTA_SERVICE_ADDRESS"}},
        {"an address of another machine",
         [&] {
             close(held);
             env_["ZEMTA_SERVICE_ADDRESS"] = "192.0.2.77";
         },
         {"192.0.2.77 port 6525", "no address of this machine", "ZEMTA_SERVICE_ADDRESS"}},
        {"a second daemon on the home",
         [&] {
             env_["ZEMTA_SERVICE_ADDRESS"] = address_;
             first = std::make_unique<testutil::TServiceProcess>();
             first->Start(ZEMTA_SERVICE_PROGRAM, env_, {}, dir_ / "first.txt");
             ASSERT_TRUE(testutil::ConnectWhenListening(address_, 6524));
         },
         {"another ZemtaService (process ", "already runs on the home " + home_.string()}},
    };
    // A home that is not there yet: a failed start must not make it.
    fs::remove_all(home_);
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        if (HasFatalFailure()) return;
        const std::vector<std::string> before =
            fs::exists(home_) ? HomeEntries() : std::vector<std::string>{};
        const std::string settingsBefore =
            fs::exists(home_ / "ZemtaService.ini") ? testutil::ReadFile(home_ / "ZemtaService.ini") : "";
        EXPECT_EQ(Run({}), 1);
        const std::string err = Err();
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(err.rfind("ZemtaService: ", 0), 0u) << err;
        for (const std::string& part : c.said)
            EXPECT_NE(err.find(part), std::string::npos) << part << "\n" << err;
        if (first) {
            // The running daemon's files are as they were.
            EXPECT_EQ(HomeEntries(), before);
            EXPECT_EQ(testutil::ReadFile(home_ / "ZemtaService.ini"), settingsBefore);
            EXPECT_TRUE(first->Running());
        } else {
            EXPECT_FALSE(fs::exists(home_)) << "a failed start created its home";
            EXPECT_FALSE(fs::exists(dir_ / "home" / "Log"));
        }
    }
    first->Signal(SIGTERM);
    EXPECT_EQ(first->Wait(), 0);
}

TEST_F(ServiceProgram, HelpAndVersionPrintAndStartNothing) {
    for (const char* ask : {"--help", "-h", "/?", "--version"}) {
        SCOPED_TRACE(ask);
        EXPECT_EQ(Run({ask}), 0);
        const std::string out = Out();
        if (std::string(ask) == "--version")
            EXPECT_EQ(out, "ZemtaService " + std::string(ZEMTA_VERSION_TEXT) + "\n");
        else
            EXPECT_EQ(out.rfind("Usage: ZemtaService", 0), 0u) << out;
        EXPECT_TRUE(fs::is_empty(home_));
    }
}

// A mistyped switch starts nothing: the usage goes to standard error, exit 2.
TEST_F(ServiceProgram, AnUnknownSwitchPrintsTheUsageAndStartsNothing) {
    RegisterDriver();
    for (const char* typo : {"--bogus", "/instal", "-helpp", "start"}) {
        SCOPED_TRACE(typo);
        EXPECT_EQ(Run({typo}), 2);
        const std::string err = Err();
        EXPECT_EQ(err.rfind("ZemtaService: unknown switch " + std::string(typo) + "\n", 0), 0u) << err;
        EXPECT_NE(err.find("Usage: ZemtaService"), std::string::npos) << err;
        EXPECT_EQ(Out(), "");
        EXPECT_TRUE(fs::is_empty(home_));
        EXPECT_EQ(testutil::ConnectWhenListening(address_, 6524, 300ms), nullptr) << "it listens";
    }
}

// "/silent" goes with /install or /uninstall; alone it would start a daemon.
TEST_F(ServiceProgram, SilentAloneIsAUsageError) {
    RegisterDriver();
    for (const char* alone : {"/silent", "-SILENT"}) {
        SCOPED_TRACE(alone);
        EXPECT_EQ(Run({alone}), 2);
        const std::string err = Err();
        EXPECT_EQ(err.rfind("ZemtaService: /silent goes with /install or /uninstall\n", 0), 0u) << err;
        EXPECT_NE(err.find("Usage: ZemtaService"), std::string::npos) << err;
        EXPECT_TRUE(fs::is_empty(home_));
        EXPECT_EQ(testutil::ConnectWhenListening(address_, 6524, 300ms), nullptr) << "it listens";
    }
}

// A fresh home has no goods layout: the daemon runs but will never load a file.
// It says so where the administrator looks: on standard error in the foreground,
// in its log at the default level, and to the statistics port's "State". Its log
// is there after a clean start, and, like everything it makes, its user's alone.
TEST_F(ServiceProgram, AHomeWithoutAGoodsLayoutSaysItLoadsNothing) {
    RegisterDriver();
    auto state = [&] {
        auto stat = testutil::ConnectWhenListening(address_, 6526);
        if (!stat) return std::string("<not listening>");
        stat->SendLine("State");
        return stat->ReadLine();
    };
    for (bool layout : {false, true}) {
        SCOPED_TRACE(layout ? "with a layout" : "fresh home");
        if (layout) {
            ini::TMemIniFile ini((home_ / "ZemtaService.ini").string());
            ini.WriteString("FieldsConfig", "FieldNumber_Pos", "1");
            ini.WriteString("FieldsConfig", "FieldName_Pos", "2");
            // With no scale it would say why it loads nothing: the list is empty.
            ini.WriteString("ListScales", "Scale1", "127.0.0.1");
            ini.UpdateFile();
        }
        Start({});
        ASSERT_TRUE(testutil::ConnectWhenListening(address_, 6524));
        const std::string said = state();
        process_->Signal(SIGTERM);
        EXPECT_EQ(Wait(), 0);
        const std::string log = LogFile();
        EXPECT_NE(log.find("ServiceStart: Service started."), std::string::npos) << log;
        const std::string noLayout = "No goods layout: the settings file " +
                                     (home_ / "ZemtaService.ini").string() +
                                     " gives no position of the goods number or name in [FieldsConfig]";
        if (layout) {
            EXPECT_EQ(said, "Working.");
            EXPECT_EQ(Err().find("No goods layout"), std::string::npos) << Err();
            continue;
        }
        EXPECT_EQ(said.rfind(noLayout, 0), 0u) << said;
        EXPECT_EQ(Err().rfind("ZemtaService: " + noLayout, 0), 0u) << Err();
        EXPECT_NE(log.find("Settings: Error in field config. " + noLayout), std::string::npos) << log;
        EXPECT_NE(log.find("no workers (no goods layout)"), std::string::npos) << log;
        struct stat file {
        }, folder{};
        ASSERT_EQ(stat((home_ / "Log" / "ZemtaService.log").c_str(), &file), 0);
        ASSERT_EQ(stat((home_ / "Log").c_str(), &folder), 0);
        EXPECT_EQ(file.st_mode & 07777, 0600u);
        EXPECT_EQ(folder.st_mode & 07777, 0700u);
    }
}

// Started in the foreground it says on its terminal where it listens and where its log
// is. An empty scale list loads nothing: that is said once (at the start on the
// terminal, in the log at the first import tick, and to "State" while it lasts), with
// what to do, not once a tick; a list that empties again is told again.
TEST_F(ServiceProgram, AForegroundStartSaysWhereItListensAndAnEmptyScaleListIsToldOnce) {
    RegisterDriver();
    std::ofstream(home_ / "ZemtaService.ini", std::ios::binary)
        << "[GlobalSettings]\r\nImportInterval=1\r\n[FieldsConfig]\r\nFieldNumber_Pos=1\r\nFieldName_Pos="
           "2\r\n";
    auto ask = [&](const std::string& command, size_t lines) {
        auto c = testutil::ConnectWhenListening(address_, command == "State" ? 6526 : 6524);
        if (!c) return std::vector<std::string>{"<not listening>"};
        if (command != "State") c->ReadLine();
        c->SendLine(command);
        return c->ReadLines(lines);
    };
    const std::string told = "The scale list is empty, so nothing is loaded and dropped files wait in " +
                             (home_ / "Import").string() +
                             ". Send a list over the command port (the control centre's \"Server control\" "
                             "page: \"Transfer scale list\"), or stop the service, add Scale1=<address> and "
                             "so on to [ListScales] in " +
                             (home_ / "ZemtaService.ini").string() + " and start it again.";
    const std::string logged = "ServiceExecute: Error in list scale. " + told;
    auto count = [](const std::string& text, const std::string& part) {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    };
    // Until said, within a bound far past an import tick of one second: a loaded machine
    // may be slow to get to the first tick, and a fixed sleep would then see nothing.
    auto within = [](const std::function<bool()>& said) {
        for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(50ms))
            if (said()) return true;
        return said();
    };
    fs::create_directories(home_ / "Import");
    std::ofstream(home_ / "Import" / "goods.plu") << "1,Milk,2\r\n";
    Start({});
    ASSERT_TRUE(testutil::ConnectWhenListening(address_, 6524));
    ASSERT_TRUE(within([&] { return count(LogFile(), logged) >= 1; })) << LogFile();
    // Several more import ticks: told once all the same.
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(ask("State", 1), std::vector<std::string>{told});
    EXPECT_EQ(count(LogFile(), "Error in list scale."), 1u) << LogFile();
    EXPECT_EQ(count(LogFile(), logged), 1u) << LogFile();
    EXPECT_EQ(testutil::ReadFile(home_ / "Import" / "goods.plu"), "1,Milk,2\r\n");
    // A list, then none again: told a second time, once.
    EXPECT_EQ(ask("SetScaleList\r\nScale1=127.0.0.1\r\nEnd.", 2),
              (std::vector<std::string>{"Scale list saved.", "200"}));
    // Import ticks with the list, so that the empty one after it is news again.
    std::this_thread::sleep_for(2500ms);
    EXPECT_TRUE(within([&] { return ask("State", 1) == std::vector<std::string>{"Working."}; }));
    EXPECT_EQ(ask("SetScaleList\r\nEnd.", 2), (std::vector<std::string>{"Scale list saved.", "200"}));
    ASSERT_TRUE(within([&] { return count(LogFile(), logged) >= 2; })) << LogFile();
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(count(LogFile(), logged), 2u) << LogFile();
    process_->Signal(SIGTERM);
    EXPECT_EQ(Wait(), 0);

    EXPECT_EQ(Out(), "ZemtaService: listening on " + address_ +
                         ": port 6524 commands, 6525 log, 6526 statistics, 6527 load states.\n"
                         "ZemtaService: home " +
                         home_.string() + ", log " + (home_ / "Log" / "ZemtaService.log").string() +
                         ", 0 scales in its list. SIGTERM or Ctrl+C stops it.\n");
    EXPECT_EQ(Err(), "ZemtaService: " + told + "\n");

    // With a scale in its list it says so, and nothing about an empty list.
    {
        ini::TMemIniFile ini((home_ / "ZemtaService.ini").string());
        ini.WriteString("ListScales", "Scale1", "127.0.0.1");
        ini.UpdateFile();
    }
    Start({});
    ASSERT_TRUE(testutil::ConnectWhenListening(address_, 6524));
    std::this_thread::sleep_for(1500ms);
    process_->Signal(SIGTERM);
    EXPECT_EQ(Wait(), 0);
    EXPECT_NE(Out().find(", 1 scale in its list."), std::string::npos) << Out();
    EXPECT_EQ(Err(), "");
    EXPECT_EQ(count(LogFile(), logged), 2u) << LogFile();
}

// A home that has its log gets the reason of a failed start there too.
TEST_F(ServiceProgram, WithoutARegisteredDriverTheStartFails) {
    fs::create_directories(home_ / "Log");
    std::ofstream(home_ / "Log" / "ZemtaService.log");
    int code = Run({});
    EXPECT_NE(code, 0);
    EXPECT_NE(code, -1);
    std::string log = LogFile();
    size_t first = log.find("ServiceStart: Zemta OLE-driver not found!.");
    ASSERT_NE(first, std::string::npos) << log;
    size_t second = log.find("ServiceStart: Cannot create ZemtaDriver.ZemtaOLEDriver", first);
    EXPECT_NE(second, std::string::npos) << log;
    EXPECT_EQ(log.find("ServiceStart: Service started."), std::string::npos);
}

TEST_F(ServiceProgram, SigtermTakesTheStopPathAndSavesTheSections) {
    RegisterDriver();
    std::ofstream(home_ / "ZemtaService.ini", std::ios::binary)
        << "[ListScales]\r\nScale2=10.0.0.2\r\nScale1=10.0.0.1\r\n";
    Start({});
    std::unique_ptr<testutil::TPortClient> c = testutil::ConnectWhenListening(address_, 6524);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->ReadLine(), "200 Hi, this Zemta service!");
    c->SendLine("Version");
    EXPECT_EQ(c->ReadLine(), std::string(ZEMTA_VERSION_TEXT) + " (R)");
    EXPECT_EQ(c->ReadLine(), "200");
    process_->Signal(SIGTERM);
    EXPECT_EQ(Wait(), 0);
    ini::TMemIniFile ini((home_ / "ZemtaService.ini").string());
    EXPECT_EQ(ini.ReadSection("GlobalSettings").size(), 19u);
    EXPECT_EQ(ini.ReadSection("FieldsConfig").size(), 128u);
    EXPECT_EQ(ini.ReadSectionValues("ListScales"),
              (std::vector<std::string>{"Scale1=10.0.0.2", "Scale2=10.0.0.1"}));
    EXPECT_TRUE(c->ClosedByServer());
}

}  // namespace
