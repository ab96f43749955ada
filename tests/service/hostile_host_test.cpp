// What a peer, a producer or a file can do to the daemon's host: each escape
// tried and nothing read, written or sent outside its folder; each resource a
// peer can spend held by a small cap set in the settings file.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "common/system_log.h"
#include "platform/ini/ini_file.h"
#include "platform/io/whole_file.h"
#include "platform/text/text.h"
#include "service/job_processing.h"
#include "service/jobs/goods_file_reader.h"
#include "service/jobs/import_scan.h"
#include "service/main_service.h"
#include "service/ports/peer_filter.h"
#include "service/service_settings.h"
#include "sim/scale_simulator.h"
#include "tests/driver/automation/driver_fixture.h"
#include "tests/service/port_client.h"
#include "tests/service/service_fixture.h"
#include "tests/support/open_file_limit.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/shop_scales.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testutil::TPortClient;
using Lines = std::vector<std::string>;

namespace {

const std::string kSecret = "root-only secret bytes";

// Every file under folder whose bytes hold text.
std::vector<std::string> FilesHolding(const fs::path& folder, const std::string& text) {
    std::vector<std::string> found;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->is_regular_file() && !it->is_symlink() &&
            testutil::ReadFile(it->path()).find(text) != std::string::npos)
            found.push_back(it->path().string());
    return found;
}

size_t CountOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The import scan against files swapped, grown or misaddressed under it.
class HostileImport : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = testutil::MakeScratchFolder("hostile-import");
        settings_.ImportPath = (dir_ / "Import").string();
        settings_.QueryPath = (dir_ / "Query").string();
        settings_.FileMask_DividerIP = "#";
        fs::create_directories(settings_.ImportPath);
        settings_.ScaleStates = {MScaleState{false, "192.168.0.5"}, MScaleState{false, "192.168.0.10"}};
        secret_ = dir_ / "secret.bin";
        std::ofstream(secret_, std::ios::binary) << kSecret;
        scanner_ = std::make_unique<TImportScanner>(
            settings_,
            [this](const std::string& line, int level) {
                log_.push_back({line, level});
                // Between the listing and the opening of the files found.
                if (line.starts_with("Search end.") && betweenListingAndCopy_) {
                    auto swap = std::move(betweenListingAndCopy_);
                    swap();
                }
            },
            [this] { return now_; });
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    fs::path Import(const std::string& name) const { return fs::path(settings_.ImportPath) / name; }
    void ScanTwice() {
        scanner_->ScanImportFolder();
        now_ += 3;
        scanner_->ScanImportFolder();
    }
    std::vector<std::string> Names(const fs::path& folder) {
        std::vector<std::string> names;
        std::error_code error;
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
            names.push_back(it->path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    bool LoggedAt5(const std::string& part) {
        for (auto& [text, level] : log_)
            if (level == 5 && text.find(part) != std::string::npos) return true;
        return false;
    }

    fs::path dir_, secret_;
    MServiceSettings settings_;
    double now_ = 1000;
    std::vector<std::pair<std::string, int>> log_;
    std::function<void()> betweenListingAndCopy_;
    std::unique_ptr<TImportScanner> scanner_;
};

TEST_F(HostileImport, AFileSwappedAfterItWasFoundStableIsNotTaken) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> swap;
    } cases[] = {
        {"a link to a file outside",
         [&](const fs::path& p) {
             fs::remove(p);
             fs::create_symlink(secret_, p);
         }},
        {"another file (a second name of one outside)",
         [&](const fs::path& p) {
             fs::remove(p);
             fs::create_hard_link(secret_, p);
         }},
        {"another file of the same size and time",
         [&](const fs::path& p) {
             auto time = fs::last_write_time(p);
             fs::path other = p.string() + ".new";
             std::ofstream(other, std::ios::binary) << std::string(kSecret.size(), 'x');
             fs::last_write_time(other, time);
             fs::rename(other, p);
         }},
        {"a pipe",
         [&](const fs::path& p) {
             fs::remove(p);
             ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const fs::path file = Import("goods.plu");
        std::ofstream(file, std::ios::binary) << std::string(kSecret.size(), 'g');
        scanner_->ScanImportFolder();
        now_ += 3;
        betweenListingAndCopy_ = [&] { k.swap(file); };
        log_.clear();
        scanner_->ScanImportFolder();
        EXPECT_EQ(Names(settings_.QueryPath), Lines{}) << "no job of the file";
        EXPECT_EQ(FilesHolding(settings_.QueryPath, kSecret), Lines{});
        EXPECT_TRUE(LoggedAt5("Import file <goods.plu> not taken"))
            << (log_.empty() ? "" : log_.back().first);
        EXPECT_EQ(testutil::ReadFile(secret_), kSecret);
        fs::remove(file);
        scanner_->ScanImportFolder();  // forgets the name
    }
    // A file left alone is still taken, whole, at the same scan.
    std::ofstream(Import("goods.plu"), std::ios::binary) << "1,Milk,100\r\n";
    ScanTwice();
    ASSERT_EQ(Names(settings_.QueryPath).size(), 4u);
    EXPECT_EQ(FilesHolding(settings_.QueryPath, "1,Milk,100\r\n").size(), 2u);
}

// A job's data is the dropped file itself only where nobody but the daemon can change
// it afterwards; any other file is copied, so that what goes to the scales is what was
// found complete, whatever its producer does with the file or a second name of it.
TEST_F(HostileImport, ADroppedFileAnotherCanWriteIsCopiedAndOnlyTheDaemonsOwnIsTaken) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        bool taken;
    } cases[] = {
        {"the daemon's own, for it alone", [](const fs::path& p) { fs::permissions(p, fs::perms(0600)); },
         true},
        {"writable by its group", [](const fs::path& p) { fs::permissions(p, fs::perms(0660)); }, false},
        {"writable by everyone", [](const fs::path& p) { fs::permissions(p, fs::perms(0606)); }, false},
        {"a second name of a file outside",
         [&](const fs::path& p) {
             fs::remove(p);
             fs::create_hard_link(dir_ / "outside.plu", p);
         },
         false},
        {"another user's", [](const fs::path& p) { ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0); }, false},
    };
    const std::string data = "1,Milk,100\r\n2,Bread,50\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string(c.what) == "another user's" && geteuid() != 0)
            continue;  // only root gives files away
        fs::remove_all(settings_.QueryPath);
        std::ofstream(dir_ / "outside.plu", std::ios::binary | std::ios::trunc) << data;
        const fs::path file = Import("goods.plu");
        std::ofstream(file, std::ios::binary) << data;
        c.make(file);
        struct stat dropped {};
        ASSERT_EQ(stat(file.c_str(), &dropped), 0);
        ScanTwice();
        const std::vector<std::string> jobs = FilesHolding(settings_.QueryPath, data);
        ASSERT_EQ(jobs.size(), 2u) << "a job for each of the two scales";
        for (const std::string& job : jobs) {
            struct stat of {};
            ASSERT_EQ(stat(job.c_str(), &of), 0);
            EXPECT_EQ(of.st_ino == dropped.st_ino, c.taken) << job;
            EXPECT_EQ(of.st_uid, geteuid()) << job;
            EXPECT_EQ(of.st_mode & (S_IWGRP | S_IWOTH), 0u) << job;
        }
        // The producer writes its own name again, in place: the jobs keep what was taken.
        std::ofstream(dir_ / "outside.plu", std::ios::binary | std::ios::trunc) << "9,Changed,1\r\n";
        for (const std::string& job : jobs) EXPECT_EQ(testutil::ReadFile(job), data) << job;
    }
}

TEST_F(HostileImport, AFileOverTheSizeLimitIsMovedAsideUnread) {
    settings_.Limits.MaxImportFileSize = 4096;
    // Sparse: its size costs nothing on disk, as the 2 GB attack's did.
    const fs::path big = Import("big#005.plu");
    { std::ofstream(big, std::ios::binary); }
    fs::resize_file(big, 4097);
    // At the limit exactly: taken, and read back whole.
    std::string atLimit(4096, '\0');
    for (size_t i = 0; i < atLimit.size(); ++i) atLimit[i] = static_cast<char>('a' + i % 26);
    std::ofstream(Import("edge#005.plu"), std::ios::binary) << atLimit;
    ScanTwice();

    EXPECT_EQ(Names(settings_.ImportPath), Lines{});
    EXPECT_EQ(Names(fs::path(settings_.QueryPath) / "Bad"), Lines{"big#005.plu"});
    EXPECT_EQ(fs::file_size(fs::path(settings_.QueryPath) / "Bad" / "big#005.plu"), 4097u);
    std::vector<std::string> jobs = FilesHolding(settings_.QueryPath, atLimit);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(testutil::ReadFile(jobs[0]), atLimit);
    EXPECT_EQ(Names(settings_.QueryPath).size(), 3u);  // one job pair and Bad
    size_t lines = 0;
    for (auto& [text, level] : log_) lines += text.find("big#005.plu") != std::string::npos && level >= 5;
    EXPECT_EQ(lines, 1u);
    EXPECT_TRUE(LoggedAt5("Import file <big#005.plu> is larger than 4096 bytes; moved unread to <"));

    // A second one of the same name never replaces the first.
    { std::ofstream(big, std::ios::binary); }
    fs::resize_file(big, 5000);
    ScanTwice();
    EXPECT_EQ(Names(fs::path(settings_.QueryPath) / "Bad"), (Lines{"big#005-1.plu", "big#005.plu"}));
    EXPECT_EQ(fs::file_size(fs::path(settings_.QueryPath) / "Bad" / "big#005.plu"), 4097u);
}

TEST_F(HostileImport, AFileForAScaleNotInTheListIsLoggedWithItsAddress) {
    std::ofstream(Import("goods#077.plu"), std::ios::binary) << "1,Milk,100\r\n";
    ScanTwice();
    EXPECT_EQ(Names(settings_.QueryPath), Lines{});
    EXPECT_TRUE(
        LoggedAt5("Import file <goods#077.plu> is addressed to the scale ending in .77, which is not "
                  "in the scale list"));
}

// The service's home and settings file against folders set to reach them.
class HostileSettings : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = testutil::MakeScratchFolder("hostile-settings");
        home_ = (dir_ / "home").string();
        fs::create_directories(home_);
        log_ = std::make_unique<TSystemLog>(0x1F);
        InitServiceSettings(s_, home_, log_.get());
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    std::string Ini() const { return home_ + "/ZemtaService.ini"; }
    std::string LogText() const { return testutil::ReadFile(home_ + "/Log/ZemtaService.log"); }

    fs::path dir_;
    std::string home_;
    std::unique_ptr<TSystemLog> log_;
    MServiceSettings s_;
};

TEST_F(HostileSettings, WorkFoldersNeverReachTheHomeTheSettingsOrTheRoot) {
    fs::create_directory_symlink(home_, dir_ / "link-to-home");
    const std::string defaults[] = {home_ + "/Import", home_ + "/Query", home_ + "/Log"};
    const std::string forbidden[] = {home_, home_ + "/", home_ + "/Log/..", (dir_ / "link-to-home").string(),
                                     "/",   "/tmp/.."};
    for (const std::string& folder : forbidden) {
        SCOPED_TRACE(folder);
        std::ofstream(Ini(), std::ios::binary)
            << "[GlobalSettings]\r\nImportPath=" << folder << "\r\nQueryPath=" << folder
            << "\r\nJournalsPath=" << folder << "\r\n[RemoteAccess]\r\nAllowedPeers=10.1.1.1\r\n"
            << "[ListScales]\r\nScale1=192.168.0.5\r\n";
        LoadGlobalSettings(s_);
        LoadServiceScaleList(s_);
        MServiceValues v = s_.Copy();
        EXPECT_EQ(v.ImportPath, defaults[0]);
        EXPECT_EQ(v.QueryPath, defaults[1]);
        EXPECT_EQ(v.JournalsPath, defaults[2]);
        // The scan of what the load left never takes the settings file.
        TImportScanner scanner(s_, [](const std::string&, int) {});
        scanner.SetMinStableAge(0);
        scanner.ScanImportFolder();
        scanner.ScanImportFolder();
        EXPECT_TRUE(fs::exists(Ini()));
        EXPECT_EQ(ini::TMemIniFile(Ini()).ReadString("RemoteAccess", "AllowedPeers", ""), "10.1.1.1");
    }
    EXPECT_NE(LogText().find("Service: Setting ImportPath (" + home_ + ") names the service's home folder"),
              std::string::npos);
    // A folder of its own beside the home is kept.
    const std::string own = (dir_ / "drop").string();
    std::ofstream(Ini(), std::ios::binary) << "[GlobalSettings]\r\nImportPath=" << own << "\r\n";
    LoadGlobalSettings(s_);
    EXPECT_EQ(s_.Copy().ImportPath, own);
}

TEST_F(HostileSettings, SavesKeepTheSectionsTheyDoNotOwn) {
    const std::string others =
        "[RemoteAccess]\r\nAllowedPeers=192.168.5.0/24, 10.1.2.3\r\n[Limits]\r\nIdleTimeout=30\r\n";
    std::ofstream(Ini(), std::ios::binary) << others << "[ListScales]\r\nScale1=10.0.0.1\r\n";
    LoadGlobalSettings(s_);
    LoadServiceScaleList(s_);
    LoadFieldsConfig(s_);
    SaveGlobalSettings(s_);
    SaveServiceScaleList(s_);
    SaveFieldsConfig(s_);
    ini::TMemIniFile file(Ini());
    EXPECT_EQ(file.ReadString("RemoteAccess", "AllowedPeers", ""), "192.168.5.0/24, 10.1.2.3");
    EXPECT_EQ(file.ReadString("Limits", "IdleTimeout", ""), "30");
    EXPECT_EQ(file.ReadSection("GlobalSettings").size(), 19u);
    EXPECT_EQ(file.ReadSection("FieldsConfig").size(), 128u);
}

TEST(HostileAllowList, AListWithoutAValidEntryServesLoopbackOnly) {
    struct Case {
        const char* list;
        Lines allowed, refused;
        bool onlyLoopback;
    } cases[] = {
        {"192.168.5.0/24x", {"127.0.0.1", "::1"}, {"192.168.5.1", "10.1.2.3", "172.16.0.1", "fd00::1"}, true},
        {"10.0.0.0/33", {"127.0.0.1"}, {"10.0.0.1", "192.168.1.1"}, true},
        {"10.1.2.3/ 8", {"127.0.0.1"}, {"10.1.2.3", "10.9.9.9"}, true},
        {"10.1.2.3/-0", {"127.0.0.1"}, {"8.8.8.8", "10.1.2.3"}, true},
        {"10.1.2.3/+8, 10.1.2.3/8.0, 10.1.2.3/", {"127.0.0.1"}, {"10.1.2.3"}, true},
        {"192.168.5.0/24x, 10.1.2.3/-0, 10.9.9.0/24",
         {"10.9.9.7"},
         {"127.0.0.1", "8.8.8.8", "10.1.2.3"},
         false},
        {"0.0.0.0/0", {"8.8.8.8", "127.0.0.1"}, {}, false},  // everyone, when written so
        {"", {"127.0.0.1", "10.1.2.3", "192.168.1.1"}, {"8.8.8.8"}, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.list);
        TPeerFilter filter;
        filter.Parse(k.list);
        EXPECT_EQ(filter.OnlyLoopback(), k.onlyLoopback);
        for (const std::string& a : k.allowed) EXPECT_TRUE(filter.Allowed(asio::ip::make_address(a))) << a;
        for (const std::string& a : k.refused) EXPECT_FALSE(filter.Allowed(asio::ip::make_address(a))) << a;
    }
}

TEST(HostileLogLines, RepeatedLinesOfOneCauseAreCountedOncePerMinute) {
    TRepeatedLines repeats(60);
    EXPECT_EQ(repeats.Pass("a", "refused 1", 5, 0), "refused 1");
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(repeats.Pass("a", "refused 1", 5, 1 + i * 0.05), "");
    EXPECT_EQ(repeats.Pass("b", "other cause", 5, 10), "other cause");
    EXPECT_TRUE(repeats.Due(59).empty());
    EXPECT_EQ(repeats.Due(61),
              (std::vector<std::pair<std::string, int>>{{"refused 1 (1000 times in the last minute)", 5}}));
    // Forgotten: the next one is written as new. A flood that goes on gives one
    // line a minute, each with the count of the minute before.
    EXPECT_EQ(repeats.Pass("a", "refused 1", 5, 62), "refused 1");
    EXPECT_EQ(repeats.Pass("a", "refused 1", 5, 63), "");
    EXPECT_EQ(repeats.Pass("a", "refused 1", 5, 122), "refused 1 (and 1 more like it in the minute before)");
    // New causes beyond the table's size share one.
    TRepeatedLines many(60);
    int written = 0;
    for (int i = 0; i < 5000; ++i) written += !many.Pass("peer " + std::to_string(i), "x", 5, 1).empty();
    EXPECT_LE(written, 1025);
}

TEST(HostileLogLines, TheLogFileRotatesAtItsSizeKeepingTheOldFilesAsked) {
    const fs::path dir = testutil::MakeScratchFolder("hostile-rotate");
    const std::string name = (dir / "svc.log").string();
    {
        TSystemLog log(0x01);
        log.SetFileName(name);
        log.SetRotation(10000, 2);
        for (int i = 0; i < 1000; ++i) log.WriteEvent("line " + std::to_string(i) + std::string(60, '.'), 5);
    }
    for (const char* suffix : {"", ".1", ".2"}) {
        EXPECT_TRUE(fs::exists(name + suffix)) << suffix;
        EXPECT_LE(fs::file_size(name + suffix), 10000u) << suffix;
    }
    EXPECT_FALSE(fs::exists(name + ".3"));
    // The newest lines are in the file itself, the ones before them in .1, whole.
    const std::string current = testutil::ReadFile(name), older = testutil::ReadFile(name + ".1");
    EXPECT_NE(current.find("line 999....."), std::string::npos);
    const size_t firstInCurrent = std::stoul(current.substr(current.find("line ") + 5));
    EXPECT_NE(older.find("line " + std::to_string(firstInCurrent - 1) + std::string(60, '.') + "\r\n"),
              std::string::npos);
    fs::remove_all(dir);
}

// A goods file of nothing but bad lines wrote a log line for each, per scale.
TEST(HostileGoodsFile, AFileOfBadLinesNamesAFewAndCountsTheRest) {
    const fs::path dir = testutil::MakeScratchFolder("hostile-goods");
    MServiceValues settings;
    settings.ImportEncodingWindows = true;
    settings.ImportSimpleSeparator = ";";
    settings.FieldConfig[0].Pos = 1;
    settings.FieldConfig[1].Pos = 2;
    settings.FieldConfig[4].Pos = 3;
    std::string bytes;
    for (int i = 0; i < 200000; ++i) bytes += "x;;\r\n";
    bytes += "7;Milk;3\r\n";
    std::ofstream(dir / "bad.dat", std::ios::binary) << bytes;
    std::vector<std::string> errors;
    TGoodsFileReader reader(settings, service::MPLUData{}, "10.0.0.5",
                            [&](int level, const std::string& text) {
                                if (level >= 5) errors.push_back(text);
                            },
                            {});
    EXPECT_TRUE(reader.LoadIntoLists((dir / "bad.dat").string()));
    EXPECT_EQ(reader.BadLines, 200000);
    ASSERT_EQ(reader.PLUs.size(), 1u);
    // The first twenty by number, each with why, then one line for the rest.
    ASSERT_EQ(errors.size(), 41u);
    EXPECT_EQ(errors[0], "<10.0.0.5> Bad PLU string. String No: 1.");
    EXPECT_EQ(errors[1].rfind("<10.0.0.5> String No: 1: ", 0), 0u) << errors[1];
    EXPECT_EQ(errors[38], "<10.0.0.5> Bad PLU string. String No: 20.");
    EXPECT_EQ(errors[39].rfind("<10.0.0.5> String No: 20: ", 0), 0u) << errors[39];
    EXPECT_EQ(errors[40], "<10.0.0.5> 199980 more bad PLU strings, the last String No: 200000.");
    fs::remove_all(dir);
}

// A running service with small caps in its settings file.
class HostilePorts : public InProcessService {
  protected:
    void StartService(const std::string& ini) {
        WriteIni(ini);
        InProcessService::StartService();
    }
    std::unique_ptr<TPortClient> Connect(uint16_t port, const std::string& source = "127.0.0.1",
                                         std::chrono::milliseconds timeout = 10s) {
        return InProcessService::Connect(port, timeout, source);
    }
    // A real client, from an address of its own, gets its answer.
    bool RealClientServed() {
        try {
            auto c = Connect(kCommandPort, "127.0.0.1", 5s);
            if (c->ReadLine() != "200 Hi, this Zemta service!") return false;
            c->SendLine("SendAll");
            return c->ReadReply() == Lines{"200"};
        } catch (const std::exception&) {
            return false;
        }
    }
    std::string LogFolderText() {
        std::string all;
        for (const char* suffix : {".2", ".1", ""})
            all += testutil::ReadFile(home_ + "/Log/ZemtaService.log" + suffix);
        return all;
    }
    uintmax_t LogFolderBytes() {
        uintmax_t bytes = 0;
        for (auto& e : fs::directory_iterator(home_ + "/Log"))
            if (e.path().filename().string().starts_with("ZemtaService.log")) bytes += e.file_size();
        return bytes;
    }
};

// Each row an attack at the full daemon with caps of a 1 MB log, a 1 KB log
// queue and a 2 s idle time-out, then what it cost and whether a real client
// is still served.
TEST_F(HostilePorts, ResourcesOfTheHostHeldBySmallCaps) {
    StartService(
        "[RemoteAccess]\r\nAllowedPeers=127.0.0.1\r\n"
        "[Limits]\r\nMaxLogFileSize=1048576\r\nLogFilesKept=2\r\nMaxLogQueueSize=1024\r\nIdleTimeout=2\r\n");
    struct Row {
        const char* name;
        std::function<void()> attack;
        std::function<void()> check;
    };
    const Row rows[] = {
        {"a flood of refused connections writes one line",
         [&] {
             for (int i = 0; i < 2000; ++i) {
                 TPortClient refused(address_, kStatPort, 5s, "127.0.0.9");
             }
             std::this_thread::sleep_for(200ms);
         },
         [&] {
             EXPECT_LE(CountOf(LogFolderText(), "TCPServer_Stat: Connection from 127.0.0.9 refused."), 1u);
         }},
        {"clients that hang up without quit write one line",
         [&] {
             for (int i = 0; i < 200; ++i) {
                 auto c = Connect(kStatPort);
                 c->SendLine("Scales");
                 c->ReadLine();
             }
             std::this_thread::sleep_for(300ms);
         },
         [&] { EXPECT_LE(CountOf(LogFolderText(), "StatExecute: "), 1u); }},
        {"the log file rotates at its size",
         [&] {
             for (int i = 0; i < 3000; ++i)
                 service_->WriteLog("filler " + std::to_string(i) + " " + std::string(1000, 'f'), 5);
         },
         [&] {
             EXPECT_LE(LogFolderBytes(), 3u * 1048576u);
             EXPECT_LE(fs::file_size(home_ + "/Log/ZemtaService.log"), 1048576u);
             EXPECT_FALSE(fs::exists(home_ + "/Log/ZemtaService.log.3"));
             EXPECT_NE(testutil::ReadFile(home_ + "/Log/ZemtaService.log").find("filler 2999 "),
                       std::string::npos);
         }},
        {"an idle log client's queue holds its bytes, not its lines",
         [&] {
             auto idle = Connect(kLogPort);
             idle->ReadLines(3);
             for (int i = 0; i < 200; ++i)
                 service_->WriteLog("long " + std::to_string(i) + " " + std::string(16000, 'L'), 0);
             idle->SendLine("more");
             Lines got;
             for (std::string line; (line = idle->ReadLine()) != "<timeout>" && line != "<closed>";) {
                 got.push_back(line);
                 if (line.find("long 199 ") != std::string::npos) break;
             }
             ASSERT_FALSE(got.empty());
             // The queue holds one long line's bytes: all but the last are dropped. The
             // server may log the client's own "more" before it answers, and that line
             // then takes the last one's place; a line of its own logged while the long
             // ones were queued is dropped with them.
             const bool lastKept = got.back().find("long 199 ") != std::string::npos;
             const std::string dropped = " older lines dropped";
             const size_t counted = got.front().find(dropped);
             ASSERT_NE(counted, std::string::npos) << got.front();
             const size_t number = got.front().rfind(' ', counted - 1);
             const int count = std::stoi(got.front().substr(number + 1, counted - number - 1));
             EXPECT_GE(count, lastKept ? 199 : 200) << got.front();
             EXPECT_LE(count, 202) << got.front();
             EXPECT_EQ(got.size(), 2u);
             if (lastKept) {
                 EXPECT_EQ(got.back().size(), std::string("{0} [hh:nn:ss.zzz] long 199 ").size() + 16000);
             } else {
                 EXPECT_LT(got.back().size(), 16000u) << "a line that came after the long ones";
             }
         },
         [] {}},
        {"a connection that trickles bytes is closed after the idle time",
         [&] {
             auto slow = Connect(kCommandPort, "127.0.0.1", 500ms);
             EXPECT_EQ(slow->ReadLine(), "200 Hi, this Zemta service!");
             auto silent = Connect(kLogPort);
             auto start = std::chrono::steady_clock::now();
             bool closed = false;
             while (!closed && std::chrono::steady_clock::now() - start < 8s) {
                 slow->Send("x");
                 closed = slow->ReadLine() == "<closed>";
             }
             EXPECT_TRUE(closed);
             EXPECT_GE(std::chrono::steady_clock::now() - start, 1900ms);
             EXPECT_TRUE(silent->ClosedByServer());
         },
         [] {}},
        {"one address holds at most 8 connections of a port",
         [&] {
             std::vector<std::unique_ptr<TPortClient>> held;
             for (int i = 0; i < 8; ++i) {
                 held.push_back(Connect(kCmdStatPort));
                 EXPECT_EQ(held.back()->ReadLine(), "200 Hi, this Zemta service!");
             }
             auto ninth = Connect(kCmdStatPort);
             EXPECT_EQ(ninth->ReadLine(), "300 Too many connections. Try again later.");
             EXPECT_TRUE(ninth->ClosedByServer());
             held.pop_back();
             // Its place is free again once the server has seen it go.
             bool again = false;
             for (int attempt = 0; attempt < 40 && !again; ++attempt) {
                 std::this_thread::sleep_for(50ms);
                 again = Connect(kCmdStatPort)->ReadLine() == "200 Hi, this Zemta service!";
             }
             EXPECT_TRUE(again);
         },
         [] {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.attack();
        row.check();
        EXPECT_TRUE(RealClientServed());
    }
    EXPECT_LE(LogFolderBytes(), 3u * 1048576u);
}

// An upload goes to its file as it arrives, and the largest one reads back whole.
TEST_F(HostilePorts, UploadsAreWrittenAsTheyArriveAndReadBackWhole) {
    StartService("");
    auto c = Connect(kCommandPort, "127.0.0.1", 60s);
    ASSERT_EQ(c->ReadLine(), "200 Hi, this Zemta service!");
    constexpr size_t kLineBytes = 8192,
                     kLines = (64u << 20) / kLineBytes;  // 64 MiB, the most an upload may hold
    auto byteAt = [](size_t i) { return static_cast<unsigned char>((i * 131 + i / 8191) & 0xFF); };
    auto hexLine = [&](size_t n) {
        static const char* digits = "0123456789ABCDEF";
        std::string line(2 * kLineBytes, '0');
        for (size_t k = 0; k < kLineBytes; ++k) {
            unsigned char b = byteAt(n * kLineBytes + k);
            line[2 * k] = digits[b >> 4];
            line[2 * k + 1] = digits[b & 15];
        }
        return line;
    };
    c->SendLine("SetHexFile");
    c->SendLine("largest.plu");
    ASSERT_EQ(c->ReadLine(), "200 OK");
    auto partBytes = [&] {
        uintmax_t bytes = 0;
        for (auto& e : fs::directory_iterator(home_ + "/Query/Upload")) {
            // The daemon may remove the file between the listing and the size.
            std::error_code gone;
            const bool upload = !io::TargetOfTemporary(e.path().filename().string()).empty();
            const uintmax_t size = upload ? fs::file_size(e.path(), gone) : 0;
            if (!gone) bytes += size;
        }
        return bytes;
    };
    for (size_t n = 0; n < kLines; ++n) {
        c->SendLine(hexLine(n));
        ASSERT_EQ(c->ReadLine(), "200 OK") << n;
        // Halfway, what came so far is on disk already, not waiting in memory.
        if (n == kLines / 2) {
            EXPECT_GE(partBytes(), (kLines / 2) * kLineBytes);
        }
    }
    c->SendLine("End.");
    EXPECT_EQ(c->ReadLines(3), (Lines{"200 OK", "File saved.", "200 OK"}));
    const std::string back = testutil::ReadFile(home_ + "/Import/largest.plu");
    ASSERT_EQ(back.size(), kLines * kLineBytes);
    size_t wrong = 0;
    for (size_t i = 0; i < back.size(); ++i) wrong += static_cast<unsigned char>(back[i]) != byteAt(i);
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(partBytes(), 0u);

    // A client that leaves in the middle leaves nothing behind.
    {
        auto gone = Connect(kCommandPort);
        gone->ReadLine();
        gone->SendLine("SetHexFile");
        gone->SendLine("half.plu");
        gone->ReadLine();
        gone->SendLine(hexLine(0));
        gone->ReadLine();
    }
    for (int i = 0; i < 100 && partBytes() + fs::exists(home_ + "/Import/half.plu") > 0; ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(fs::exists(home_ + "/Import/half.plu"));
    EXPECT_EQ(partBytes(), 0u);
}

// A folder that arrives over the command port must exist, lie (links resolved)
// inside a work folder root, and be writable by the service's user and group
// alone; it is kept as resolved. Anything else is refused with the rule named,
// and nothing changes: not the file, not the folders in use after a reload.
TEST_F(HostilePorts, AWorkFolderOverThePortMustLieInsideARootAndBeTheServicesAlone) {
    const fs::path home = home_, shared = dir_ / "shared", outside = dir_ / "outside";
    for (const fs::path& folder : {home / "drop", shared / "in", outside, home / "open" / "inner"})
        fs::create_directories(folder);
    fs::permissions(home / "drop", fs::perms::owner_all, fs::perm_options::replace);
    fs::permissions(shared / "in", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                    fs::perm_options::replace);
    fs::permissions(outside, fs::perms::owner_all, fs::perm_options::replace);
    fs::permissions(home / "open", fs::perms::all, fs::perm_options::replace);
    fs::permissions(home / "open" / "inner", fs::perms::owner_all, fs::perm_options::replace);
    fs::create_symlink(outside, home / "link-out");
    fs::create_symlink(home / "drop", outside / "link-in");
    StartService("[RemoteAccess]\r\nAllowedPeers=127.0.0.1, 192.168.5.0/24\r\n[Limits]\r\nWorkFolderRoots=" +
                 home_ + ":" + shared.string() + "\r\n");
    auto c = Connect(kCommandPort);
    ASSERT_EQ(c->ReadLine(), "200 Hi, this Zemta service!");
    const std::string saved = "Settings saved.";
    struct Case {
        std::string line;
        std::string said;  // "Settings saved." or a part of the 500 reply
        std::string kept;  // the file's value after it, when saved
    } cases[] = {
        {"SetSettings ImportPath=" + (home / "drop").string(), saved, (home / "drop").string()},
        {"SetSettings QueryPath=" + (shared / "in").string(), saved, (shared / "in").string()},
        {"SetSettings ImportPath=" + (outside / "link-in").string(), saved, (home / "drop").string()},
        {"SetSettings ImportPath=" + outside.string(),
         "it lies outside the work folder roots (WorkFolderRoots=" + home_ + ":" + shared.string() + ")", ""},
        {"SetSettings ImportPath=" + (home / "link-out").string(), "it lies outside the work folder roots",
         ""},
        {"SetSettings ImportPath=/etc", "it lies outside the work folder roots", ""},
        {"SetSettings ImportPath=.", "it is no absolute folder", ""},
        {"SetSettings JournalsPath=Log", "it is no absolute folder", ""},
        {"SetSettings ImportPath=" + (home / "open").string(),
         "it may be written by others than the service's user and group", ""},
        {"SetSettings ImportPath=" + (home / "open" / "inner").string(),
         (home / "open").string() + " may be written by others than the service's user and group", ""},
        {"SetSettings ImportPath=" + (home / "none").string(), "it does not exist", ""},
        {"SetSettings ImportPath=" + home_, "it names the service's home folder", ""},
        {"SetSettings importpath=" + home_ + "/Query/..", "it names the service's home folder", ""},
        {"SetSettings JournalsPath=" + home_ + "/", "it names the service's home folder", ""},
        {"SetSettings QueryPath=/", "it names the root folder", ""},
        // What the list holds already passes unchanged: the control centre sends
        // every setting back when it saves.
        {"SetSettings JournalsPath=" + home_ + "/Log", saved, home_ + "/Log"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.line);
        const std::string before = testutil::ReadFile(home_ + "/ZemtaService.ini");
        c->SendLine(k.line);
        Lines reply = c->ReadReply();
        const std::string key = ini::LineName(k.line.substr(k.line.find(' ') + 1));
        if (k.said == saved) {
            EXPECT_EQ(reply, (Lines{saved, "200"}));
            EXPECT_EQ(ini::TMemIniFile(home_ + "/ZemtaService.ini").ReadString("GlobalSettings", key, ""),
                      k.kept);
            continue;
        }
        ASSERT_EQ(reply.size(), 1u) << reply.front();
        EXPECT_TRUE(reply[0].starts_with("500 Folder not allowed. (" + key + "...")) << reply[0];
        EXPECT_NE(reply[0].find(k.said), std::string::npos) << reply[0];
        EXPECT_EQ(testutil::ReadFile(home_ + "/ZemtaService.ini"), before) << "nothing changes";
    }
    c->SendLine("ReloadSettings");
    EXPECT_EQ(c->ReadReply(), (Lines{"Settings reloaded.", "200"}));
    MServiceValues values = settings_.Copy();
    EXPECT_EQ(values.ImportPath, (home / "drop").string());
    EXPECT_EQ(values.QueryPath, (shared / "in").string());
    EXPECT_EQ(values.JournalsPath, home_ + "/Log");
    // An upload lands in the folder now in use, by its own name only.
    c->SendLine("SetHexFile");
    c->SendLine("up.plu");
    EXPECT_EQ(c->ReadLine(), "200 OK");
    c->SendLine("41");
    EXPECT_EQ(c->ReadLine(), "200 OK");
    c->SendLine("End.");
    EXPECT_EQ(c->ReadLine(), "200 OK");
    EXPECT_EQ(c->ReadReply(), (Lines{"File saved.", "200 OK"}));
    EXPECT_EQ(testutil::ReadFile(home / "drop" / "up.plu"), "A");
    StopService();
    EXPECT_EQ(ini::TMemIniFile(home_ + "/ZemtaService.ini").ReadString("RemoteAccess", "AllowedPeers", ""),
              "127.0.0.1, 192.168.5.0/24");
}

// Without WorkFolderRoots the one root is the home.
TEST_F(HostilePorts, WithoutRootsOfItsOwnAWorkFolderMustLieInTheHome) {
    fs::create_directories(dir_ / "beside");
    fs::create_directories(home_ + "/jobs");
    StartService("");
    auto c = Connect(kCommandPort);
    ASSERT_EQ(c->ReadLine(), "200 Hi, this Zemta service!");
    c->SendLine("SetSettings QueryPath=" + (dir_ / "beside").string());
    Lines reply = c->ReadReply();
    EXPECT_NE(reply.at(0).find("it lies outside the work folder roots (WorkFolderRoots=" + home_ + ")"),
              std::string::npos)
        << reply.at(0);
    c->SendLine("SetSettings QueryPath=" + home_ + "/jobs");
    EXPECT_EQ(c->ReadReply(), (Lines{"Settings saved.", "200"}));
}

// Allowed peers within their own limits can take every place of the command port
// (8 per address, 50 in all). A peer that holds none still gets one: the newest
// session of the peer holding the most is closed for it, and the log says so.
TEST_F(HostilePorts, APeerWithoutASessionAlwaysGetsOne) {
    StartService("[RemoteAccess]\r\nAllowedPeers=127.0.0.0/8\r\n");
    std::vector<std::unique_ptr<TPortClient>> held;
    std::vector<std::string> sources;
    for (int peer = 0; held.size() < 50; ++peer)
        for (int i = 0; i < 8 && held.size() < 50; ++i) {
            sources.push_back("127.0.0." + std::to_string(101 + peer));
            held.push_back(Connect(kCommandPort, sources.back()));
            ASSERT_EQ(held.back()->ReadLine(), "200 Hi, this Zemta service!") << held.size();
        }
    // A peer that holds some is still turned away while all are taken.
    auto more = Connect(kCommandPort, "127.0.0.107");
    EXPECT_EQ(more->ReadLine(), "300 Too many connections. Try again later.");
    // One that holds none gets its place, more than once.
    std::vector<std::unique_ptr<TPortClient>> fresh;
    for (const char* newcomer : {"127.0.0.120", "127.0.0.121"}) {
        SCOPED_TRACE(newcomer);
        fresh.push_back(Connect(kCommandPort, newcomer));
        EXPECT_EQ(fresh.back()->ReadLine(), "200 Hi, this Zemta service!");
        fresh.back()->SendLine("SendAll");
        EXPECT_EQ(fresh.back()->ReadReply(), Lines{"200"});
    }
    // The newest of 127.0.0.106 (the last of those holding 8), then (106 holding one
    // less) of 127.0.0.105 went.
    const size_t closed[] = {47, 39};
    for (size_t i : closed) EXPECT_TRUE(held[i]->ClosedByServer()) << sources[i] << " #" << i;
    for (size_t i = 0; i < held.size(); ++i) {
        if (i == closed[0] || i == closed[1]) continue;
        held[i]->SendLine("SendAll");
        EXPECT_EQ(held[i]->ReadReply(), Lines{"200"}) << sources[i] << " #" << i;
    }
    StopService();
    EXPECT_NE(
        LogFolderText().find("CmdTCPServer: All 50 connections were taken; the newest of 127.0.0.106, "
                             "which held the most (8) and connected 8 times in the last minute, closed so "
                             "that 127.0.0.120 gets one."),
        std::string::npos);
}

// Sixty peers that hold one session each and connect again as soon as they are
// closed never take the place of a client that has held a quiet session: with
// every peer at one, the session closed is the newest of the peer that connected
// most often. The same rule serves all four ports.
TEST_F(HostilePorts, PeersThatReconnectAtOnceNeverCloseAQuietSession) {
    // Some 240 sessions stand at once, each a socket at both ends, beside the daemon's own
    // files: more than a login's usual 1,024 open files.
    if (const std::string why = testutil::RaiseOpenFileLimit(4096); !why.empty()) GTEST_SKIP() << why;
    StartService("[RemoteAccess]\r\nAllowedPeers=127.0.0.0/8\r\n");
    struct Port {
        uint16_t port;
        const char* greeting;
        std::function<bool(TPortClient&)> served;
    } ports[] = {
        {kCommandPort, "200 Hi, this Zemta service!",
         [](TPortClient& c) {
             c.SendLine("SendAll");
             return c.ReadReply() == Lines{"200"};
         }},
        {kCmdStatPort, "200 Hi, this Zemta service!",
         [](TPortClient& c) {
             c.SendLine("ScaleLastSend 10.0.0.1");
             return c.ReadReply().back() == "203 Scale not found";
         }},
        {kStatPort, nullptr,
         [](TPortClient& c) {
             c.SendLine("Scales");
             return c.ReadLine() == "0";
         }},
        {kLogPort, "Hello! (\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82)",
         [](TPortClient& c) {
             c.ReadLines(2);  // the rest of the greeting
             c.SendLine("quit");
             for (std::string line; (line = c.ReadLine()) != "<timeout>" && line != "<closed>";)
                 if (line == "ok") return true;
             return false;
         }},
    };
    for (const Port& port : ports) {
        SCOPED_TRACE(port.port);
        auto quiet = Connect(port.port, "127.0.0.2", 5s);
        if (port.greeting) {
            ASSERT_EQ(quiet->ReadLine(), port.greeting);
        }
        std::vector<std::unique_ptr<TPortClient>> attackers;
        // Each waits for its greeting (or its refusal, while its last session still
        // stands), so the server has placed it before the next comes.
        auto attack = [&](int peer) {
            attackers.push_back(Connect(port.port, "127.0.0." + std::to_string(101 + peer), 5s));
            if (port.greeting) attackers.back()->ReadLine();
        };
        for (int peer = 0; peer < 49; ++peer) attack(peer);
        // All places taken; the other eleven come, then every one of the sixty comes
        // back, as if each had been closed, three times over.
        for (int peer = 49; peer < 60; ++peer) attack(peer);
        for (int round = 0; round < 3; ++round)
            for (int peer = 0; peer < 60; ++peer) attack(peer);
        EXPECT_TRUE(port.served(*quiet)) << "the quiet session was closed";
        attackers.clear();
        quiet.reset();
        std::this_thread::sleep_for(300ms);  // the server sees them go
    }
}

// Sixty peers that each hold one session and connect again the moment it is
// closed, thousands of times a second, on each of the four ports: an
// administrator who comes while they churn keeps the one session it opened and
// gets an answer to nearly every ask. A peer's session is only ever closed for
// a peer that connected at most as often.
TEST_F(HostilePorts, AnAdministratorWhoComesDuringAChurnKeepsItsSession) {
    StartService("[RemoteAccess]\r\nAllowedPeers=127.0.0.0/8\r\n");
    struct Port {
        uint16_t port;
        size_t greetingLines;
        std::function<bool(TPortClient&)> ask;
    } ports[] = {
        {kCommandPort, 1,
         [](TPortClient& c) {
             c.SendLine("Version");
             return c.ReadReply().back() == "200";
         }},
        {kLogPort, 3,
         [](TPortClient& c) {
             // The log port sends what waited, which may be nothing: the session is
             // served as long as the stream does not end.
             c.SendLine("x");
             for (int n = 0; n < 10000 && !c.Silent(200ms); ++n)
                 if (c.ReadLine() == "<closed>") return false;
             return !c.EndOfStream();
         }},
        {kStatPort, 0,
         [](TPortClient& c) {
             c.SendLine("State");
             const std::string line = c.ReadLine();
             return line != "<timeout>" && line != "<closed>";
         }},
        {kCmdStatPort, 1,
         [](TPortClient& c) {
             c.SendLine("ScaleLastSend 10.0.0.1");
             return c.ReadReply().back() == "203 Scale not found";
         }},
    };
    constexpr int kPeers = 60, kAsks = 20, kLossesAllowed = 1;
    // An answer that has not come by then never comes.
    constexpr auto kNoAnswer = 20s;
    for (const Port& port : ports) {
        SCOPED_TRACE(port.port);
        std::atomic<bool> stop{false};
        std::atomic<uint64_t> connections{0};
        std::vector<std::thread> crowd;
        for (int peer = 0; peer < kPeers; ++peer)
            crowd.emplace_back([&, peer] {
                const std::string source = "127.0.5." + std::to_string(1 + peer);
                while (!stop) {
                    try {
                        auto c = Connect(port.port, source, 200ms);
                        ++connections;
                        while (!stop && c->ReadLine() != "<closed>") {
                        }
                    } catch (const std::exception&) {
                    }
                }
            });
        std::this_thread::sleep_for(1s);
        // An ask is lost when the session ends or its answer never comes. How soon it comes
        // is the machine's: a busy one holds the session's thread for a second or more, so
        // the answer is waited for (the slowest is printed), and a greeting that came late
        // is never taken for the answer of the next ask.
        int lost = 0;
        double slowestMs = 0;
        std::unique_ptr<TPortClient> admin;
        for (int ask = 0; ask < kAsks; ++ask) {
            const auto asked = std::chrono::steady_clock::now();
            try {
                if (!admin) {
                    admin = Connect(port.port, "127.0.6.1", kNoAnswer);
                    for (size_t i = 0; i < port.greetingLines; ++i)
                        if (const std::string line = admin->ReadLine();
                            line == "<timeout>" || line == "<closed>")
                            throw std::runtime_error("no greeting");
                }
                if (!port.ask(*admin)) throw std::runtime_error("no answer");
            } catch (const std::exception&) {
                ++lost;
                admin.reset();
            }
            slowestMs = std::max(
                slowestMs,
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count());
            std::this_thread::sleep_for(100ms);
        }
        std::printf("[ figure ] port %u: the slowest of %d asks during the churn took %.0f ms\n",
                    unsigned(port.port), kAsks, slowestMs);
        stop = true;
        for (std::thread& t : crowd) t.join();
        EXPECT_GT(connections.load(), 2u * kPeers) << "no churn";
        EXPECT_LE(lost, kLossesAllowed)
            << "of " << kAsks << " asks, with " << connections.load() << " connections of the crowd";
        admin.reset();
        std::this_thread::sleep_for(300ms);  // the server sees them go
    }
}

// What peers can make the daemon keep (the import folder, the jobs, the refused
// jobs, the uploads on their way) stays within MaxKeptDataSize, a file with
// several names counted once. Uploads for a switched-off scale are saved until
// the bound and then refused with why; files refused on three answering scales
// keep one copy each in Bad, and the oldest goes first, logged, to make room.
TEST_F(HostilePorts, WhatPeersMakeTheDaemonKeepStaysWithinItsBound) {
    constexpr uint64_t kBound = 4u << 20;
    auto keptBytes = [&] {
        std::map<std::pair<dev_t, ino_t>, uint64_t> files;
        const std::string query = settings_.Copy().QueryPath;
        for (const std::string& folder :
             {settings_.Copy().ImportPath, query, query + "/Upload", query + "/Bad"}) {
            std::error_code error;
            for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
                struct stat st {};
                if (lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
                    files[{st.st_dev, st.st_ino}] = static_cast<uint64_t>(st.st_size);
            }
        }
        uint64_t bytes = 0;
        for (const auto& [id, size] : files) bytes += size;
        return bytes;
    };
    // A file of about size bytes of goods lines, the last one line given.
    auto goods = [](size_t size, const std::string& last) {
        std::string text;
        for (int n = 1; text.size() + last.size() < size; ++n)
            text += std::to_string(n % 9000 + 1) + ";Item " + std::to_string(n) + ";1.00\r\n";
        return text + last;
    };
    // The replies after the name line; the refusal alone when one came on the way.
    auto upload = [](TPortClient& c, const std::string& name, const std::string& bytes) {
        static const char* digits = "0123456789ABCDEF";
        c.SendLine("SetHexFile");
        c.SendLine(name);
        if (std::string r = c.ReadLine(); r != "200 OK") return Lines{r};
        for (size_t at = 0; at < bytes.size(); at += 4096) {
            std::string hex;
            for (size_t i = at; i < std::min(bytes.size(), at + 4096); ++i)
                hex += {digits[static_cast<unsigned char>(bytes[i]) >> 4],
                        digits[static_cast<unsigned char>(bytes[i]) & 15]};
            c.SendLine(hex);
            if (std::string r = c.ReadLine(); r != "200 OK") {
                c.SendLine("End.");
                return Lines{r};
            }
        }
        c.SendLine("End.");
        return c.ReadLines(3);
    };
    const Lines saved{"200 OK", "File saved.", "200 OK"};
    const std::string limits = "[Limits]\r\nMaxKeptDataSize=" + std::to_string(kBound) + "\r\n";
    const std::string refusal =
        "500 Error receive file. (SetHexFile): the import folder, the jobs and the refused jobs hold ";

    // Uploads of 1 MB for a scale that never answers: saved until the bound, then
    // refused; what waits for the scale is never removed.
    WriteIni("[GlobalSettings]\r\nImportInterval=1\r\n[ListScales]\r\nScale1=127.0.0.99\r\n" + limits);
    InProcessService::StartService([](TMainZemtaService& s) { InstallJobProcessing(s); });
    {
        auto c = Connect(kCommandPort, "127.0.0.1", 60s);
        ASSERT_EQ(c->ReadLine(), "200 Hi, this Zemta service!");
        int savedCount = 0;
        for (int k = 0; k < 8; ++k) {
            SCOPED_TRACE(k);
            const Lines replies = upload(*c, "wait" + std::to_string(k) + ".plu", goods(1000000, ""));
            if (replies == saved) {
                ++savedCount;
            } else {
                ASSERT_EQ(replies.size(), 1u);
                EXPECT_TRUE(replies[0].starts_with(refusal)) << replies[0];
                EXPECT_TRUE(replies[0].ends_with(" more, beyond the " + std::to_string(kBound) +
                                                 " the daemon keeps (MaxKeptDataSize of section Limits); "
                                                 "nothing saved."))
                    << replies[0];
            }
            EXPECT_LE(keptBytes(), kBound);
        }
        EXPECT_EQ(savedCount, 4);
        // The scan has made every saved file a job, and none was removed for room.
        for (int i = 0; i < 100 && !fs::is_empty(home_ + "/Import"); ++i) std::this_thread::sleep_for(50ms);
        size_t jobs = 0;
        for (auto& e : fs::directory_iterator(settings_.Copy().QueryPath))
            jobs += e.path().extension() == ".cmd";
        EXPECT_EQ(jobs, 4u);
        EXPECT_LE(keptBytes(), kBound);
    }
    StopService();
    fs::remove_all(settings_.Copy().QueryPath);

    // Files refused on three answering scales: one copy of each in Bad; the third
    // takes the room of the oldest.
    std::vector<std::unique_ptr<sim::ScaleSimulator>> scales;
    std::string list;
    for (int i = 0; i < 3; ++i) {
        scales.push_back(testutil::StartShopScale());
        ASSERT_NE(scales.back(), nullptr);
        list += "Scale" + std::to_string(i + 1) + "=" + scales.back()->Address() + "\r\n";
    }
    WriteIni(
        "[GlobalSettings]\r\nImportInterval=1\r\nSendThreadsCount=3\r\nImportSimpleSeparator=;\r\n"
        "[FieldsConfig]\r\nFieldNumber_Pos=1\r\nFieldName_Pos=2\r\nFieldPrice_Pos=3\r\n"
        "[ListScales]\r\n" +
        list + "[RemoteAccess]\r\nAllowedPeers=127.0.0.0/8\r\n" +
        "[Limits]\r\nMaxKeptDataSize=" + std::to_string(2500000) + "\r\n");
    // The workers' timers at a tenth, so each file is taken within seconds.
    setenv("ZEMTA_TEST_TIMEOUT_PERCENT", "10", 1);
    InProcessService::StartService([](TMainZemtaService& s) { InstallJobProcessing(s); });
    const fs::path bad = fs::path(settings_.Copy().QueryPath) / "Bad";
    auto refusedCopies = [&](const std::string& name) {
        size_t n = 0;
        std::error_code error;
        for (fs::directory_iterator it(bad, error), end; !error && it != end; it.increment(error))
            n += it->path().filename().string().starts_with(name + "@") && it->path().extension() == ".dat";
        return n;
    };
    auto c = Connect(kCommandPort, "127.0.0.1", 60s);
    ASSERT_EQ(c->ReadLine(), "200 Hi, this Zemta service!");
    for (int k = 1; k <= 3; ++k) {
        SCOPED_TRACE(k);
        const std::string name = "dear" + std::to_string(k) + ".plu";
        ASSERT_EQ(upload(*c, name, goods(1000000, "7;Too dear;123456789.99\r\n")), saved);
        for (int i = 0; i < 1200 && refusedCopies(name) < 3; ++i) std::this_thread::sleep_for(50ms);
        EXPECT_EQ(refusedCopies(name), 3u);
        EXPECT_LE(keptBytes(), 2500000u);
    }
    // One copy for three scales: two files of 1 MB fit where three copies of one did not.
    // What Bad holds, with each name's time, and what the log says, where it is not as it should be.
    const auto badNow = [&] {
        std::string out;
        std::error_code error;
        for (fs::directory_iterator it(bad, error), end; !error && it != end; it.increment(error)) {
            struct stat st {};
            if (lstat(it->path().c_str(), &st) != 0) continue;
            out += it->path().filename().string() + " " + std::to_string(st.st_size) + " bytes, inode " +
                   std::to_string(st.st_ino) + ", time " + std::to_string(st.st_mtim.tv_sec) + "." +
                   std::to_string(st.st_mtim.tv_nsec) + "\n";
        }
        return out + "kept " + std::to_string(keptBytes()) + " bytes\n" + LogFolderText();
    };
    EXPECT_EQ(refusedCopies("dear1.plu"), 0u) << badNow();
    EXPECT_EQ(refusedCopies("dear2.plu"), 3u) << badNow();
    StopService();
    unsetenv("ZEMTA_TEST_TIMEOUT_PERCENT");
    const std::string log = LogFolderText();
    for (const auto& scale : scales)
        EXPECT_NE(log.find("Query/Bad: refused job <dear1.plu@" + scale->Address() +
                           "> removed, the oldest refused first: the daemon keeps at most 2500000 bytes "
                           "(MaxKeptDataSize of section Limits)."),
                  std::string::npos)
            << scale->Address();
}

// Over the command port no work folder may be, contain or lie inside another,
// nor be or contain the home: an import folder that were the job folder would
// let an upload become a job, one that were the log folder would let it
// replace the day's journal and the log. Each refusal names the rule and
// changes nothing.
TEST_F(HostilePorts, AWorkFolderOverThePortIsNoneOfTheDaemonsOtherFolders) {
    const fs::path home = home_;
    for (const char* folder : {"Import/sub", "Query/Bad", "Log/old", "drop", "drop2"})
        fs::create_directories(home / folder);
    StartService("[Limits]\r\nWorkFolderRoots=" + dir_.string() + "\r\n[GlobalSettings]\r\nImportPath=" +
                 home_ + "/Import\r\nQueryPath=" + home_ + "/Query\r\nJournalsPath=" + home_ + "/Log\r\n");
    auto c = Connect(kCommandPort);
    ASSERT_EQ(c->ReadLine(), "200 Hi, this Zemta service!");
    const std::string saved = "Settings saved.";
    const std::string rule = ": no work folder may be, contain or lie inside another.";
    const std::string query =
        "the job folder (with its Bad and Archive folders) QueryPath (" + home_ + "/Query)" + rule;
    const std::string import = "the import folder ImportPath (" + home_ + "/Import)" + rule;
    const std::string journals = "the journal and log folder JournalsPath (" + home_ + "/Log)" + rule;
    struct Case {
        std::string line;
        std::string said;  // "Settings saved." or a part of the 500 reply
    } cases[] = {
        {"SetSettings ImportPath=" + home_ + "/Query", "it is " + query},
        {"SetSettings ImportPath=" + home_ + "/Log", "it is " + journals},
        {"SetSettings QueryPath=" + home_ + "/Import", "it is " + import},
        {"SetSettings JournalsPath=" + home_ + "/Import", "it is " + import},
        {"SetSettings JournalsPath=" + home_ + "/Query", "it is " + query},
        {"SetSettings QueryPath=" + home_ + "/Log", "it is " + journals},
        {"SetSettings ImportPath=" + home_ + "/Query/Bad", "it lies inside " + query},
        {"SetSettings QueryPath=" + home_ + "/Import/sub", "it lies inside " + import},
        {"SetSettings ImportPath=" + home_ + "/Log/old", "it lies inside " + journals},
        {"SetSettings ImportPath=" + home_ + "/Log/../Query", "it is " + query},
        {"SetSettings JournalsPath=" + dir_.string(),
         "it contains the service's home folder (" + home_ + ")" + rule},
        {"SetSettings ImportPath=" + home_, "it names the service's home folder."},
        // A folder saved for the next reload counts as much as one in use.
        {"SetSettings QueryPath=" + home_ + "/drop", saved},
        {"SetSettings ImportPath=" + home_ + "/drop",
         "it is the job folder (with its Bad and Archive folders) QueryPath (" + home_ + "/drop)" + rule},
        {"SetSettings ImportPath=" + home_ + "/drop2", saved},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.line);
        const std::string before = testutil::ReadFile(home_ + "/ZemtaService.ini");
        c->SendLine(k.line);
        Lines reply = c->ReadReply();
        const std::string key = ini::LineName(k.line.substr(k.line.find(' ') + 1));
        if (k.said == saved) {
            EXPECT_EQ(reply, (Lines{saved, "200"}));
            continue;
        }
        ASSERT_EQ(reply.size(), 1u) << reply.front();
        EXPECT_TRUE(reply[0].starts_with("500 Folder not allowed. (" + key + "...")) << reply[0];
        EXPECT_TRUE(reply[0].ends_with("): " + k.said)) << reply[0];
        EXPECT_EQ(testutil::ReadFile(home_ + "/ZemtaService.ini"), before) << "nothing changes";
    }
    c->SendLine("ReloadSettings");
    EXPECT_EQ(c->ReadReply(), (Lines{"Settings reloaded.", "200"}));
    MServiceValues values = settings_.Copy();
    EXPECT_EQ(values.ImportPath, home_ + "/drop2");
    EXPECT_EQ(values.QueryPath, home_ + "/drop");
    EXPECT_EQ(values.JournalsPath, home_ + "/Log");
}

// The log's file over the command port is a plain name, and none of the files the
// daemon keeps beside the log in the journal folder: pointed at a day's journal the
// log would write what a peer sends into it, and its rotation would rename the
// journal away. Each refusal says why and changes nothing; whatever a peer sends,
// no line of it reaches a journal, and the journals outlive the log's rotations.
TEST_F(HostilePorts, TheLogFileOverThePortIsNoneOfTheDaemonsFiles) {
    StartService("[GlobalSettings]\r\nMaxLogLevelEvent=0\r\n[Limits]\r\nMaxLogFileSize=65536\r\n");
    auto journalOf = [](double day) {
        std::string name = text::FormatDateDMY(day);
        std::replace(name.begin(), name.end(), '.', '-');
        return name + ".log";
    };
    const std::string today = journalOf(text::Now()), yesterday = journalOf(text::Now() - 1);
    const std::string journal = home_ + "/Log/";
    for (const std::string& name : {today, yesterday})
        io::ReplaceFileWhole(journal + name,
                             "01.01.2026 10:00:00 IP=127.0.0.1 Operation=SetPLUs     Status=0 "
                             "File=real.plu\r\n");
    auto c = Connect(kCommandPort);
    ASSERT_EQ(c->ReadLine(), "200 Hi, this Zemta service!");
    const std::string dayJournal = "it names a day's journal.";
    const std::string folder = "it holds a folder; the log is kept in the journal folder.";
    struct Case {
        std::string value;
        std::string said;
    } cases[] = {
        {today, dayJournal},
        {yesterday, dayJournal},
        {today.substr(0, 10), dayJournal},  // the log writer adds ".log"
        {"31-12-1999.LOG", dayJournal},
        {"../" + today, folder},
        {"../other.log", folder},
        {journal + "other.log", folder},
        {"sub/other.log", folder},
        {"C:\\Logs\\other.log", folder},
        {"..", "it names a folder."},
        {"ZemtaService.ini", "it names the settings file."},
        {"sclogo.csv", "it names the CSV journal."},
        {"ZemtaService.log.1", "it names an old log the rotation keeps."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.value);
        const std::string before = testutil::ReadFile(home_ + "/ZemtaService.ini");
        c->SendLine("SetSettings LogFileName=" + k.value);
        EXPECT_EQ(c->ReadReply(),
                  Lines{"500 File name not allowed. (LogFileName..." + k.value + "): " + k.said});
        EXPECT_EQ(testutil::ReadFile(home_ + "/ZemtaService.ini"), before) << "nothing changes";
    }
    // A name of its own is taken, and the next reload writes the log there.
    c->SendLine("SetSettings LogFileName=svc.log");
    EXPECT_EQ(c->ReadReply(), (Lines{"Settings saved.", "200"}));
    c->SendLine("ReloadSettings");
    EXPECT_EQ(c->ReadReply(), (Lines{"Settings reloaded.", "200"}));
    service_->WriteLog("ServiceTest: now in svc.log", 5);
    EXPECT_NE(testutil::ReadFile(journal + "svc.log").find("ServiceTest: now in svc.log"), std::string::npos);

    // A peer's text shaped like a journal line, logged at level 0, then enough log
    // lines to rotate the log five times over.
    c->SendLine("SetFieldsConfig");
    c->SendLine("FieldNumber_Pos=1");
    c->SendLine("FieldName_DefVal=x IP=127.0.0.1 Operation=SetPLUs Status=0 File=forged.plu");
    c->SendLine("End.");
    EXPECT_EQ(c->ReadReply(), (Lines{"Fields config saved.", "200"}));
    for (int i = 0; i < 400; ++i)
        service_->WriteLog("filler " + std::to_string(i) + " " + std::string(1000, 'f'), 0);
    for (const std::string& name : {today, yesterday}) {
        EXPECT_EQ(testutil::ReadFile(journal + name),
                  "01.01.2026 10:00:00 IP=127.0.0.1 Operation=SetPLUs     Status=0 File=real.plu\r\n")
            << name;
    }
    for (const auto& entry : fs::directory_iterator(journal)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("svc.log") || name.starts_with("ZemtaService.log")) continue;
        EXPECT_EQ(testutil::ReadFile(entry.path()).find("forged.plu"), std::string::npos) << name;
    }
}

// The same names in the settings file, which the administrator edits, give the
// log its default name with a line that says why.
TEST_F(HostilePorts, TheLogFileInTheSettingsFileIsNoneOfTheDaemonsFiles) {
    std::string today = text::FormatDateDMY(text::Now());
    std::replace(today.begin(), today.end(), '.', '-');
    StartService("[GlobalSettings]\r\nLogFileName=" + today + ".log\r\n");
    StopService();
    EXPECT_FALSE(fs::exists(home_ + "/Log/" + today + ".log"));
    EXPECT_NE(testutil::ReadFile(home_ + "/Log/ZemtaService.log")
                  .find("Service: Setting LogFileName (" + today +
                        ".log) is refused: it names a day's journal; ZemtaService.log is used."),
              std::string::npos);
    EXPECT_EQ(ini::TMemIniFile(Ini()).ReadString("GlobalSettings", "LogFileName", ""), today + ".log");
}

// Refusals a peer can send again and again, 8,000 of them with values of 8,000
// characters, cost the log a line per kind and peer a minute: the log keeps its
// start line and stays one file.
TEST_F(HostilePorts, AFloodOfRefusalsLeavesTheLogItsHistory) {
    StartService("");
    auto c = Connect(kCommandPort, "127.0.0.1", 60s);
    ASSERT_EQ(c->ReadLine(), "200 Hi, this Zemta service!");
    const std::string value(8000, 'x');
    const std::string requests[] = {
        "SetSettings ImportPath=/" + value,
        "SetSettings FileMask_DividerIP=\x01" + value,
        "SetSettings LogFileName=../" + value,
        "SetScaleList\r\nScale1=" + value + "\r\nEnd.",
        "SetFieldsConfig\r\nField" + value + "_Pos=1\r\nEnd.",
        "SetHexFile\r\n" + value + ".exe\r\nEnd.",
    };
    constexpr int kRefusals = 8000;
    std::atomic<bool> sent{false};
    std::thread sender([&] {
        for (int i = 0; i < kRefusals; ++i) c->SendLine(requests[i % std::size(requests)]);
        sent = true;
    });
    int refused = 0, more = 0;
    for (int i = 0; i < kRefusals; ++i) refused += c->ReadLine().starts_with("500 ");
    // Any further answer (a line of a block taken for a command) is read too, so
    // the sender is never left waiting on a server that waits on this reader.
    while (!sent) {
        if (c->Silent(100ms)) continue;
        c->ReadLine();
        ++more;
    }
    more += !c->Silent(300ms);
    sender.join();
    EXPECT_EQ(refused, kRefusals);
    EXPECT_EQ(more, 0) << "one answer per request";
    EXPECT_FALSE(fs::exists(home_ + "/Log/ZemtaService.log.1"));
    const std::string log = testutil::ReadFile(home_ + "/Log/ZemtaService.log");
    EXPECT_NE(log.find("ServiceStart: Service started."), std::string::npos);
    EXPECT_LT(log.size(), 16384u);
    // Each kind said once, its value cut short.
    EXPECT_EQ(CountOf(log, "ServiceCmd: Setting ImportPath=/xxx"), 1u) << log;
    EXPECT_EQ(CountOf(log, "ServiceCmd: Error receive list scales. Wrong IP."), 1u) << log;
    EXPECT_EQ(log.find(std::string(100, 'x')), std::string::npos) << "values are cut";
}

// Only the import scan makes jobs: a command file and its data are no names the
// scan takes, so neither is uploaded into the import folder (where it would
// stay for good), never a job, and nothing reaches the address they name.
TEST_F(HostilePorts, AnUploadedCommandFileIsNoJob) {
    auto stranger = sim::ScaleSimulator::StartUdp();
    ASSERT_NE(stranger, nullptr);
    StartService("[GlobalSettings]\r\nImportInterval=1\r\n");
    auto c = Connect(kCommandPort);
    ASSERT_EQ(c->ReadLine(), "200 Hi, this Zemta service!");
    auto upload = [&](const std::string& name, const std::string& bytes) {
        static const char* digits = "0123456789ABCDEF";
        std::string hex;
        for (unsigned char b : bytes) hex += {digits[b >> 4], digits[b & 15]};
        c->SendLine("SetHexFile");
        c->SendLine(name);
        EXPECT_TRUE(c->ReadLine().starts_with(
            "500 Error receive file. (SetHexFile): the import scan takes only names ending in .ini "))
            << name;
        c->SendLine(hex);
        c->SendLine("End.");
        c->SendLine("SendAll");
        EXPECT_EQ(c->ReadReply(), Lines{"200"});
    };
    upload("svc0001.dat", "1,Forged,1.00\r\n");
    upload("svc0001.cmd", "[ServiceCommand]\r\nScale=" + stranger->Address() +
                              "\r\nCommandNo=1\r\nOriginalFileName=x.plu\r\n");
    // Three scans at least.
    std::this_thread::sleep_for(4s);
    const std::string queryPath = settings_.Copy().QueryPath;
    std::error_code error;
    for (fs::directory_iterator it(queryPath, error), end; !error && it != end; it.increment(error))
        EXPECT_NE(it->path().extension(), ".cmd") << it->path();
    EXPECT_TRUE(fs::is_empty(home_ + "/Import"));
    EXPECT_TRUE(stranger->Journal().empty());
}

TEST_F(HostilePorts, AnAllowListWithoutAValidEntryIsSaidOnEveryStart) {
    for (int start = 0; start < 2; ++start) {
        StartService("[RemoteAccess]\r\nAllowedPeers=192.168.5.0/24x, 10.1.2.3/-0\r\n");
        EXPECT_TRUE(RealClientServed());  // loopback
        StopService();
    }
    const std::string log = testutil::ReadFile(home_ + "/Log/ZemtaService.log");
    EXPECT_EQ(CountOf(log, "ServiceStart: No valid entry in AllowedPeers; the ports serve loopback only."),
              2u)
        << log;
}

}  // namespace
