// The import scan: files dropped into the import folder become whole job
// pairs in the job folder, one per addressed scale, and only complete files
// are taken.

#include "service/jobs/import_scan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/service_protocol.h"
#include "platform/ini/ini_file.h"
#include "platform/io/whole_file.h"
#include "platform/text/text.h"
#include "tests/support/scratch_folder.h"

namespace fs = std::filesystem;

namespace {

struct Job {
    std::string base, scale, commandNo, original, fontNumber, command, cmdBytes, datBytes;
};

class ImportScan : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = testutil::MakeScratchFolder("import-scan");
        settings_.ImportPath = (dir_ / "Import").string();
        settings_.QueryPath = (dir_ / "Query").string();
        settings_.FileMask_DividerIP = "#";
        fs::create_directories(settings_.ImportPath);
        SetScales({"192.168.0.101", "192.168.0.5", "192.168.0.10"});
        NewScanner();
    }
    // A scanner on the test's clock, taking files unchanged for 2 s.
    void NewScanner() {
        scanner_ = std::make_unique<TImportScanner>(
            settings_,
            [this](const std::string& line, int level) {
                log_.push_back({line, level});
            },
            [this] { return now_; });
        scanner_->SetMinStableAge(2.0);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    void SetScales(const std::vector<std::string>& ips) {
        settings_.ScaleStates.clear();
        for (const std::string& ip : ips) settings_.ScaleStates.push_back(MScaleState{false, ip});
    }
    void Drop(const std::string& name, const std::string& bytes) {
        std::ofstream(fs::path(settings_.ImportPath) / name, std::ios::binary) << bytes;
    }
    // Two scans far enough apart for a complete file to be taken.
    void ScanTwice() {
        scanner_->ScanImportFolder();
        now_ += 3;
        scanner_->ScanImportFolder();
    }
    // The job pairs in the order they were written (base names grow with time).
    std::vector<Job> Jobs() {
        std::vector<Job> jobs;
        std::error_code error;
        std::vector<fs::path> commands;
        for (fs::directory_iterator it(settings_.QueryPath, error), end; !error && it != end; ++it)
            if (it->path().extension() == ".cmd") commands.push_back(it->path());
        std::sort(commands.begin(), commands.end());
        for (const fs::path& cmd : commands) {
            ini::TMemIniFile ini(cmd.string());
            auto value = [&](const char* key) { return ini.ReadString("ServiceCommand", key, "<none>"); };
            fs::path dat = fs::path(cmd).replace_extension(".dat");
            jobs.push_back({cmd.stem().string(), value("Scale"), value("CommandNo"),
                            value("OriginalFileName"), value("FontNumber"), value("Command"),
                            testutil::ReadFile(cmd),
                            fs::exists(dat) ? testutil::ReadFile(dat) : "<missing>"});
        }
        return jobs;
    }
    std::vector<std::string> Leftovers(const std::string& folder) {
        std::vector<std::string> names;
        std::error_code error;
        for (fs::directory_iterator it(folder, error), end; !error && it != end; ++it)
            names.push_back(it->path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // A few scans of one second each, then one job per scale, each with whole.
    void ExpectTakenWhole(const std::string& whole) {
        for (int s = 0; s < 4; ++s) {
            now_ += 1;
            scanner_->ScanImportFolder();
        }
        std::vector<Job> jobs = Jobs();
        ASSERT_EQ(jobs.size(), 3u);
        for (const Job& job : jobs) EXPECT_TRUE(job.datBytes == whole) << job.datBytes.size() << " bytes";
    }
    bool Logged(const std::string& line, int level) {
        for (auto& [text, l] : log_)
            if (text == line && l == level) return true;
        return false;
    }

    fs::path dir_;
    MServiceSettings settings_;
    double now_ = 1000;
    std::vector<std::pair<std::string, int>> log_;
    std::unique_ptr<TImportScanner> scanner_;
};

TEST_F(ImportScan, OneJobPerScaleInListOrderWithTheFileCopied) {
    std::string bytes("1;Milk;\x00\xff\r\n2;Bread\r\n", 21);
    Drop("goods.plu", bytes);
    Drop("readme.doc", "not for scales");
    ScanTwice();
    std::vector<Job> jobs = Jobs();
    ASSERT_EQ(jobs.size(), 3u);
    const char* order[] = {"192.168.0.101", "192.168.0.5", "192.168.0.10"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(jobs[i].scale, order[i]);
        EXPECT_EQ(jobs[i].commandNo, "1");
        EXPECT_EQ(jobs[i].command, "SetPLU");
        EXPECT_EQ(jobs[i].original, "goods.plu");
        EXPECT_EQ(jobs[i].fontNumber, "<none>");
        EXPECT_EQ(jobs[i].datBytes, bytes);
    }
    EXPECT_EQ(Leftovers(settings_.ImportPath), std::vector<std::string>{"readme.doc"});
    EXPECT_TRUE(Logged("ServiceExecute: Import file <goods.plu> deleted.", 1));
    EXPECT_TRUE(Logged("ServiceExecute: Find import file <readme.doc>.", 0));
    EXPECT_TRUE(Logged("No more files.", 0));
    // Nothing but whole pairs in the job folder.
    for (const std::string& name : Leftovers(settings_.QueryPath)) {
        std::string ext = fs::path(name).extension().string();
        EXPECT_TRUE(ext == ".cmd" || ext == ".dat") << name;
    }
    EXPECT_EQ(Leftovers(settings_.QueryPath).size(), 6u);
}

TEST_F(ImportScan, ExtensionsAndAddressedScales) {
    struct Case {
        std::string name;
        int extraFormat;
        std::vector<std::string> scales;  // the jobs' scales in order; empty: no job
        std::string commandNo, command, fontNumber;
    };
    const std::vector<std::string> all{"192.168.0.101", "192.168.0.5", "192.168.0.10"};
    SetScales({"192.168.0.101", "192.168.0.5", "192.168.0.10", "192.168.0.123"});
    std::vector<std::string> all4 = all;
    all4.push_back("192.168.0.123");
    const std::vector<Case> cases = {
        {"GOODS.PLU", 0, all4, "1", "SetPLU", "<none>"},
        {"goods.txt", 0, all4, "1", "SetPLU", "<none>"},
        {"goods.txu", 0, all4, "2", "UpdatePLU", "<none>"},
        {"set.ini", 0, all4, "0", "SetSettings", "<none>"},
        {"label.scr", 0, all4, "3", "SetLabel", "<none>"},
        {"keys.key", 0, all4, "4", "SetKeys", "<none>"},
        {"logo.BMP", 0, all4, "6", "SetLogo", "<none>"},
        {"goods#101.plu", 0, {"192.168.0.101"}, "1", "SetPLU", "<none>"},
        {"goods#005.plu", 0, {"192.168.0.5"}, "1", "SetPLU", "<none>"},
        {"goods#5.plu", 0, all4, "1", "SetPLU", "<none>"},
        {"goods#12.plu", 0, all4, "1", "SetPLU", "<none>"},
        {"goods#255.plu", 0, all4, "1", "SetPLU", "<none>"},
        {"goods#000.plu", 0, all4, "1", "SetPLU", "<none>"},
        {"goods#abc.plu", 0, all4, "1", "SetPLU", "<none>"},
        {"x#1#101.plu", 0, all4, "1", "SetPLU", "<none>"},
        {"goods#077.plu", 0, {}, "", "", ""},  // no listed scale ends in .77
        {"goods101.plu", 0, all4, "1", "SetPLU", "<none>"},
        {"PLU123.txt", 1, {"192.168.0.123"}, "1", "SetPLU", "<none>"},
        {"PLU123.txt", 2, {"192.168.0.123"}, "1", "SetPLU", "<none>"},
        {"PLU.txt", 1, all4, "1", "SetPLU", "<none>"},
        {"PL.txt", 2, all4, "1", "SetPLU", "<none>"},
        {"8x24#010.fnt", 0, {"192.168.0.10"}, "5", "SetFont", "1"},
        {"myfont.fnt", 0, all4, "5", "SetFont", "-1"},
        {"16x32 8h16.fnt", 0, all4, "5", "SetFont", "4"},
        {"12x24.FNT", 0, all4, "5", "SetFont", "3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " format " + std::to_string(c.extraFormat));
        fs::remove_all(settings_.QueryPath);
        settings_.ImportExtraFormat = c.extraFormat;
        Drop(c.name, "data of " + c.name);
        ScanTwice();
        std::vector<Job> jobs = Jobs();
        ASSERT_EQ(jobs.size(), c.scales.size());
        for (size_t i = 0; i < jobs.size(); ++i) {
            EXPECT_EQ(jobs[i].scale, c.scales[i]);
            EXPECT_EQ(jobs[i].commandNo, c.commandNo);
            EXPECT_EQ(jobs[i].command, c.command);
            EXPECT_EQ(jobs[i].fontNumber, c.fontNumber);
            EXPECT_EQ(jobs[i].original, c.name);
            EXPECT_EQ(jobs[i].datBytes, "data of " + c.name);
        }
        EXPECT_FALSE(fs::exists(fs::path(settings_.ImportPath) / c.name)) << "the import stays";
    }
}

TEST_F(ImportScan, CommandFileByteForByte) {
    text::SetNowForTests([] { return text::EncodeDateTime(2024, 3, 7, 9, 5, 4, 0); });
    Drop("8x24#010.fnt", "F");
    ScanTwice();
    text::SetNowForTests(nullptr);
    std::vector<Job> jobs = Jobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].cmdBytes,
              "[ServiceCommand]\r\n"
              "Owner=MainZemtaService.ServiceExecute\r\n"
              "TimeDate=07.03.2024 09:05:04\r\n"
              "Scale=192.168.0.10\r\n"
              "CommandNo=5\r\n"
              "OriginalFileName=8x24#010.fnt\r\n"
              "FontNumber=1\r\n"
              "Command=SetFont\r\n");
    EXPECT_EQ(CommandFileText("10.0.0.1", 2, "a.txu", -1, "01.01.2000 00:00:00"),
              "[ServiceCommand]\r\nOwner=MainZemtaService.ServiceExecute\r\nTimeDate=01.01.2000 00:00:00\r\n"
              "Scale=10.0.0.1\r\nCommandNo=2\r\nOriginalFileName=a.txu\r\nCommand=UpdatePLU\r\n");
}

TEST_F(ImportScan, AFileStillGrowingWaitsUntilItStops) {
    fs::path file = fs::path(settings_.ImportPath) / "goods.plu";
    Drop("goods.plu", "1;Milk\r\n");
    scanner_->ScanImportFolder();  // first seen
    now_ += 3;
    std::ofstream(file, std::ios::app) << "2;Bread\r\n";  // still being written
    scanner_->ScanImportFolder();
    EXPECT_TRUE(Jobs().empty());
    now_ += 1;  // unchanged, but not for long enough
    scanner_->ScanImportFolder();
    EXPECT_TRUE(Jobs().empty());
    now_ += 2;
    scanner_->ScanImportFolder();
    std::vector<Job> jobs = Jobs();
    ASSERT_EQ(jobs.size(), 3u);
    EXPECT_EQ(jobs[0].datBytes, "1;Milk\r\n2;Bread\r\n");
}

// A producer that writes its file in pieces and pauses with the file open.
class Writer {
  public:
    ~Writer() { Close(); }
    void Open(const fs::path& path, int flags) {
        Close();
        fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0644);
        ASSERT_GE(fd_, 0) << path;
    }
    void Write(const std::string& bytes) {
        ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    void Close() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

// 500 goods, as a shop's export writes them.
std::string FiveHundredGoods() {
    std::string bytes;
    for (int i = 1; i <= 500; ++i)
        bytes += std::to_string(i) + ",Item " + std::to_string(i) + "," + std::to_string(200000 + i) +
                 ",7,1." + std::to_string(10 + i % 90) + "\r\n";
    return bytes;
}

// However a producer puts its file into the folder and however long it pauses with
// the file open, the scan never takes a part of it, and takes it whole once closed.
// The scan ticks every second of the scan's clock through the pause. Each way of
// seeing a writer is shown alone as well: the folder's events miss only a writer
// that opened the file before the scan began to follow the folder or in another
// folder; the process table sees this test's own writer in every case.
TEST_F(ImportScan, AFileOpenForWritingIsNeverTakenHoweverLongItsWriterPauses) {
    const std::string whole = FiveHundredGoods();
    const size_t half = whole.size() / 2, third = whole.size() / 3;
    const fs::path import(settings_.ImportPath), target = import / "goods.plu";
    const fs::path stage = dir_ / "Stage";
    fs::create_directories(stage);
    enum Way {
        Direct,
        RenamedAfterClose,
        RenamedInOpenFromPart,
        MovedInOpenFromAnotherFolder,
        Appended,
        OpenBeforeTheScanBegan
    };
    const char* wayNames[] = {"written directly",           "renamed in after its close",
                              "renamed in open from .part", "moved in open from another folder",
                              "appended in three opens",    "open before the scan began"};
    struct Checks {
        const char* name;
        bool events, processTable;
        std::set<Way> unseen;
        std::vector<int> pauses;
    };
    const Checks checks[] = {
        {"both", true, true, {}, {0, 5, 8, 30, 120}},
        {"folder events only",
         true,
         false,
         {MovedInOpenFromAnotherFolder, OpenBeforeTheScanBegan},
         {0, 8, 120}},
        {"process table only", false, true, {}, {0, 8, 120}},
    };
    auto newScanner = [&](const Checks& c) {
        NewScanner();
        scanner_->SetWriterChecks(c.events, c.processTable);
    };
    for (const Checks& c : checks) {
        for (Way way : {Direct, RenamedAfterClose, RenamedInOpenFromPart, MovedInOpenFromAnotherFolder,
                        Appended, OpenBeforeTheScanBegan}) {
            if (c.unseen.count(way)) continue;
            for (int pause : c.pauses) {
                SCOPED_TRACE(std::string(c.name) + ": " + wayNames[way] + ", pause " + std::to_string(pause) +
                             " s");
                fs::remove_all(settings_.QueryPath);
                newScanner(c);
                log_.clear();
                auto tick = [&](int seconds, bool expectNoJob) {
                    for (int s = 0; s < seconds; ++s) {
                        now_ += 1;
                        scanner_->ScanImportFolder();
                        if (expectNoJob) {
                            ASSERT_TRUE(Jobs().empty()) << "taken after " << s + 1 << " s";
                        }
                    }
                };
                tick(1, true);  // the scan follows the folder from its first pass
                Writer writer;
                switch (way) {
                    case Direct:
                        writer.Open(target, O_TRUNC);
                        writer.Write(whole.substr(0, half));
                        tick(pause, true);
                        writer.Write(whole.substr(half));
                        writer.Close();
                        break;
                    case RenamedAfterClose:
                        writer.Open(import / ".goods.plu.part", O_TRUNC);
                        writer.Write(whole.substr(0, half));
                        tick(pause, true);
                        writer.Write(whole.substr(half));
                        writer.Close();
                        fs::rename(import / ".goods.plu.part", target);
                        break;
                    case RenamedInOpenFromPart:
                    case MovedInOpenFromAnotherFolder: {
                        fs::path first =
                            way == RenamedInOpenFromPart ? import / ".goods.plu.part" : stage / "goods.plu";
                        writer.Open(first, O_TRUNC);
                        writer.Write(whole.substr(0, half));
                        tick(1, true);
                        fs::rename(first, target);
                        tick(pause, true);
                        writer.Write(whole.substr(half));
                        writer.Close();
                        break;
                    }
                    case Appended:
                        writer.Open(target, O_TRUNC);
                        writer.Write(whole.substr(0, third));
                        writer.Open(target, O_APPEND);
                        writer.Write(whole.substr(third, third));
                        tick(pause, true);
                        writer.Close();
                        writer.Open(target, O_APPEND);
                        writer.Write(whole.substr(2 * third));
                        writer.Close();
                        break;
                    case OpenBeforeTheScanBegan:
                        writer.Open(target, O_TRUNC);
                        writer.Write(whole.substr(0, half));
                        newScanner(c);
                        tick(pause, true);
                        writer.Write(whole.substr(half));
                        writer.Close();
                        break;
                }
                tick(5, false);
                std::vector<Job> jobs = Jobs();
                ASSERT_EQ(jobs.size(), 3u);
                for (const Job& job : jobs) EXPECT_EQ(job.datBytes, whole);
                EXPECT_TRUE(Leftovers(settings_.ImportPath).empty());
                // The wait is told once, not at every scan.
                int told = 0;
                for (const auto& [line, level] : log_)
                    if (line.starts_with("ServiceExecute: Import file <goods.plu> is still open ") &&
                        line.ends_with("; it waits for its writer to close it.") && level == 5)
                        ++told;
                EXPECT_EQ(told, pause >= 5 && way != RenamedAfterClose ? 1 : 0);
            }
        }
    }
}

// Every kind of file the scan takes, in any case, and an upload over the command
// port on its way into the folder (the whole-file writer it uses): none is taken
// while its writer holds it, and each goes whole once its writer is done.
TEST_F(ImportScan, EveryKindOfImportFileWaitsForItsWriter) {
    std::string bytes(64 * 1024, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 253);
    std::vector<std::string> names;
    for (const std::string& extension : ImportExtensions()) {
        names.push_back("file" + extension);
        names.push_back("FILE" + text::UpperCase(extension));
    }
    ASSERT_EQ(names.size(), 16u);  // .ini .plu .txt .txu .scr .key .fnt .bmp
    SetScales({"192.168.0.101"});
    const fs::path import(settings_.ImportPath);
    auto tick = [&](int seconds) {
        for (int s = 0; s < seconds; ++s) {
            now_ += 1;
            scanner_->ScanImportFolder();
        }
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        fs::remove_all(settings_.QueryPath);
        Writer writer;
        writer.Open(import / name, O_TRUNC);
        writer.Write(bytes.substr(0, 1000));
        tick(30);
        EXPECT_TRUE(Jobs().empty());
        writer.Write(bytes.substr(1000));
        writer.Close();
        tick(4);
        std::vector<Job> jobs = Jobs();
        ASSERT_EQ(jobs.size(), 1u);
        EXPECT_EQ(jobs[0].original, name);
        EXPECT_EQ(jobs[0].datBytes, bytes);
    }
    // An upload: written under a temporary name beside its own, put in place once whole.
    fs::remove_all(settings_.QueryPath);
    {
        io::WholeFileWriter upload((import / "upload.plu").string(), io::WholeFileMode{.mode = 0600});
        upload.Write(bytes.substr(0, 1000));
        tick(30);
        EXPECT_TRUE(Jobs().empty());
        upload.Write(bytes.substr(1000));
        upload.Commit();
    }
    tick(4);
    std::vector<Job> jobs = Jobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].datBytes, bytes);
}

// Floods of opens in the folder lose events again and again while a producer
// pauses with the file open: the file is never taken half, whether a look sees its
// writer (the process table, the kernel's count) or, as a daemon of its own user
// meets a producer of another account, none does; it goes whole after the close.
TEST_F(ImportScan, AWriterIsStillWaitedForAfterTheFolderEventsWereLost) {
    const std::string whole = FiveHundredGoods();
    int limit = 16384;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
    const fs::path busy = fs::path(settings_.ImportPath) / "busy.doc";
    Drop("busy.doc", "x");
    for (bool looks : {true, false}) {
        SCOPED_TRACE(looks ? "the looks see the writer" : "no look sees the writer");
        fs::remove_all(settings_.QueryPath);
        scanner_->SetWriterChecks(true, looks);
        scanner_->ScanImportFolder();
        Writer writer;
        writer.Open(fs::path(settings_.ImportPath) / "goods.plu", O_TRUNC);
        writer.Write(whole.substr(0, whole.size() / 2));
        now_ += 1;
        scanner_->ScanImportFolder();
        for (int s = 0; s < 20; ++s) {
            if (s % 4 == 0)
                for (int i = 0; i < limit / 2 + 100; ++i) close(open(busy.c_str(), O_RDONLY | O_CLOEXEC));
            now_ += 1;
            scanner_->ScanImportFolder();
            ASSERT_TRUE(Jobs().empty()) << "taken after " << s + 1 << " s";
        }
        writer.Write(whole.substr(whole.size() / 2));
        writer.Close();
        ExpectTakenWhole(whole);
    }
    EXPECT_TRUE(
        Logged("ServiceExecute: Events of the import folder <" + settings_.ImportPath +
                   "> were lost (more came at once than the kernel keeps); its files wait afresh, and "
                   "one that was open waits for its writer's close.",
               4));
}

// A new import folder (set anew, or the old one removed and made again) is followed
// from the next scan: a writer there is waited for by the folder's events alone.
TEST_F(ImportScan, AnImportFolderSetAnewOrMadeAgainIsFollowed) {
    const std::string whole = FiveHundredGoods();
    scanner_->SetWriterChecks(true, false);
    scanner_->ScanImportFolder();
    const std::string first = settings_.ImportPath, second = (dir_ / "Import2").string();
    for (const char* change : {"set anew", "made again"}) {
        SCOPED_TRACE(change);
        fs::remove_all(settings_.QueryPath);
        if (std::string(change) == "set anew") {
            fs::create_directories(second);
            settings_.ImportPath = second;
        } else {
            settings_.ImportPath = first;
            scanner_->ScanImportFolder();
            fs::remove_all(first);
            fs::create_directories(first);
        }
        scanner_->ScanImportFolder();  // follows the folder that stands there now
        Writer writer;
        writer.Open(fs::path(settings_.ImportPath) / "goods.plu", O_TRUNC);
        writer.Write(whole.substr(0, 100));
        for (int s = 0; s < 30; ++s) {
            now_ += 1;
            scanner_->ScanImportFolder();
            ASSERT_TRUE(Jobs().empty()) << "taken after " << s + 1 << " s";
        }
        writer.Write(whole.substr(100));
        writer.Close();
        ExpectTakenWhole(whole);
    }
}

// The same at the clock's own pace: a writer pausing 8 s with the file open while
// the scan runs every second and wants the file unchanged for 2 s.
TEST_F(ImportScan, AWriterPausingEightRealSecondsIsWaitedFor) {
    TImportScanner scanner(settings_, [this](const std::string& line, int level) {
        log_.push_back({line, level});
    });
    scanner.SetMinStableAge(2.0);
    const std::string whole = FiveHundredGoods();
    Writer writer;
    writer.Open(fs::path(settings_.ImportPath) / "goods.plu", O_TRUNC);
    writer.Write(whole.substr(0, whole.size() / 2));
    for (int s = 0; s < 8; ++s) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        scanner.ScanImportFolder();
        ASSERT_TRUE(Jobs().empty()) << "taken after " << s + 1 << " s";
    }
    writer.Write(whole.substr(whole.size() / 2));
    writer.Close();
    for (int s = 0; s < 6 && Jobs().empty(); ++s) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        scanner.ScanImportFolder();
    }
    std::vector<Job> jobs = Jobs();
    ASSERT_EQ(jobs.size(), 3u);
    for (const Job& job : jobs) EXPECT_EQ(job.datBytes, whole);
}

TEST_F(ImportScan, FoldersAndUndeletableFilesMakeNoExtraJobs) {
    fs::create_directories(fs::path(settings_.ImportPath) / "x.plu");
    Drop("stuck.plu", "1;A\r\n");
    int attempts = 0;
    scanner_->SetRemoveFile([&](const std::string&, std::string& error) {
        ++attempts;
        error = "Permission denied";
        return false;
    });
    for (int i = 0; i < 4; ++i) ScanTwice();
    EXPECT_EQ(Jobs().size(), 3u);  // one set of jobs, not one per tick
    EXPECT_EQ(attempts, 1);
    EXPECT_TRUE(fs::is_directory(fs::path(settings_.ImportPath) / "x.plu"));
    EXPECT_TRUE(
        Logged("ServiceExecute: Import file <stuck.plu> not deleted (Permission denied); it is not "
               "imported again while it stays unchanged.",
               5));
    // A new version under the same name is a new import.
    Drop("stuck.plu", "1;A\r\n2;B\r\n");
    ScanTwice();
    EXPECT_EQ(Jobs().size(), 6u);
}

TEST_F(ImportScan, HalfWrittenJobFilesOfAKilledRunAreClearedAtTheNextImport) {
    fs::path query(settings_.QueryPath);
    fs::create_directories(query);
    // The whole-file writer's temporaries of a job's two files, and the forms
    // earlier versions left.
    for (const char* name :
         {".svc0004.cmd.12.0.345", ".svc0005.dat.12.1.678", "svc0001.cmdtmp", "svc0002.copy"})
        std::ofstream(query / name) << "half";
    for (const char* name : {"svc0003.dat", "keep.copy", ".keep.cmd.12.2.9", ".svc0006.lck.12.3.4"})
        std::ofstream(query / name) << "kept";
    Drop("goods.plu", "1");
    ScanTwice();
    for (const char* name :
         {".svc0004.cmd.12.0.345", ".svc0005.dat.12.1.678", "svc0001.cmdtmp", "svc0002.copy"})
        EXPECT_FALSE(fs::exists(query / name)) << name;
    // svc0003.dat may belong to a job a worker is finishing; the rest are no job's.
    for (const char* name : {"svc0003.dat", "keep.copy", ".keep.cmd.12.2.9", ".svc0006.lck.12.3.4"})
        EXPECT_TRUE(fs::exists(query / name)) << name;
    EXPECT_EQ(Jobs().size(), 3u);
}

TEST_F(ImportScan, MissingImportFolderDoesNothing) {
    fs::remove_all(settings_.ImportPath);
    ScanTwice();
    EXPECT_TRUE(Logged("Search end. Return code: 2", 0));
    EXPECT_TRUE(Logged("Find path not found.", 0));
    EXPECT_FALSE(fs::exists(settings_.QueryPath));
    // That its files' opens cannot be followed is said once, not at every scan.
    const std::string unfollowed = "ServiceExecute: The opens and closes in the import folder <" +
                                   settings_.ImportPath +
                                   "> cannot be followed (No such file or directory); a file there is taken "
                                   "when no process this daemon may see has it open for writing and it has "
                                   "stayed unchanged for 2 s.";
    EXPECT_EQ(std::count(log_.begin(), log_.end(), std::pair<std::string, int>(unfollowed, 5)), 1);
}

// The jobs of one import file share its data under names of their own: a job that
// ends and removes its files leaves the others' data whole, and a job whose
// predecessor is already gone gets a copy.
TEST_F(ImportScan, TheJobsOfOneFileShareItsDataAndEachKeepsItsOwnName) {
    std::string bytes(70000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 % 251);
    Drop("goods.plu", bytes);
    ScanTwice();
    std::vector<Job> jobs = Jobs();
    ASSERT_EQ(jobs.size(), 3u);
    auto dat = [&](const Job& job) { return fs::path(settings_.QueryPath) / (job.base + ".dat"); };
    for (const Job& job : jobs) {
        EXPECT_EQ(job.datBytes, bytes);
        EXPECT_EQ(fs::hard_link_count(dat(job)), 3u);
        EXPECT_TRUE(fs::equivalent(dat(job), dat(jobs[0])));
    }
    // The first job is done: its worker removes its own files.
    fs::remove(dat(jobs[0]));
    fs::remove(fs::path(settings_.QueryPath) / (jobs[0].base + ".cmd"));
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(testutil::ReadFile(dat(jobs[i])), bytes);
        EXPECT_EQ(fs::hard_link_count(dat(jobs[i])), 2u);
    }

    // A job written after the one it would share with is gone copies the import file.
    Drop("again.plu", "1;Milk\r\n");
    std::string base = (fs::path(settings_.QueryPath) / "svcnext.tmp").string();
    std::string written = WriteJobFiles(base, (fs::path(settings_.ImportPath) / "again.plu").string(), "text",
                                        (fs::path(settings_.QueryPath) / "svcgone.dat").string());
    EXPECT_EQ(written, (fs::path(settings_.QueryPath) / "svcnext.dat").string());
    EXPECT_EQ(testutil::ReadFile(written), "1;Milk\r\n");
    EXPECT_EQ(fs::hard_link_count(written), 1u);
    EXPECT_EQ(testutil::ReadFile(fs::path(settings_.QueryPath) / "svcnext.cmd"), "text");
}

TEST_F(ImportScan, AJobThatCannotBeWrittenLeavesNothingHalfAndKeepsTheImport) {
    fs::create_directories(settings_.QueryPath);
    std::string base = (fs::path(settings_.QueryPath) / "svcjob.tmp").string();
    fs::create_directories(fs::path(settings_.QueryPath) /
                           "svcjob.cmd");  // the .cmd name is taken by a folder
    Drop("a.plu", "x");
    EXPECT_THROW(WriteJobFiles(base, (fs::path(settings_.ImportPath) / "a.plu").string(), "text"),
                 std::runtime_error);
    // Only the folder in the way is left: no data file, no temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(settings_.QueryPath), fs::directory_iterator{}), 1);
    // A missing source: no job at all.
    EXPECT_THROW(WriteJobFiles((fs::path(settings_.QueryPath) / "svc2.tmp").string(),
                               (fs::path(settings_.ImportPath) / "gone.plu").string(), "text"),
                 std::runtime_error);
    EXPECT_FALSE(fs::exists(fs::path(settings_.QueryPath) / "svc2.dat"));
    EXPECT_FALSE(fs::exists(fs::path(settings_.QueryPath) / "svc2.cmd"));
}

// A viewer holding the file open for reading holds nothing back, and the log says
// who reads it.
TEST_F(ImportScan, AFileOnlyBeingReadIsTakenAndItsReaderNamed) {
    const std::string whole = FiveHundredGoods();
    scanner_->ScanImportFolder();
    Drop("goods.plu", whole);
    const int reader = open((fs::path(settings_.ImportPath) / "goods.plu").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    for (int s = 0; s < 4 && Jobs().empty(); ++s) {
        now_ += 1;
        scanner_->ScanImportFolder();
    }
    close(reader);
    std::vector<Job> jobs = Jobs();
    ASSERT_EQ(jobs.size(), 3u);
    for (const Job& job : jobs) EXPECT_TRUE(job.datBytes == whole);
    std::string program;
    std::getline(std::ifstream("/proc/self/comm"), program);
    EXPECT_TRUE(Logged("ServiceExecute: Import file <goods.plu> is open for reading by process " +
                           std::to_string(getpid()) + " (" + program + "); a reader does not hold it back.",
                       1));
}

// The disk fills at any step of any job of a file for several scales: no job of it
// is made, or the scales whose jobs were put in place are never sent it again. Once
// there is room, each scale has its one job, byte for byte.
TEST_F(ImportScan, AFilesJobsAreMadeAllOrNoneWhereverTheDiskFills) {
    SetScales({"192.168.0.101", "192.168.0.5", "192.168.0.10", "192.168.0.7", "192.168.0.8"});
    const std::string whole = FiveHundredGoods();
    using Step = TImportScanner::JobStep;
    const char* stepNames[] = {"data", "command", "put in place"};
    for (Step step : {Step::Data, Step::Command, Step::Place}) {
        for (size_t failing = 0; failing < 5; ++failing) {
            SCOPED_TRACE(std::string(stepNames[int(step)]) + " of job " + std::to_string(failing + 1));
            fs::remove_all(settings_.QueryPath);
            Drop("goods.plu", whole);
            // The first attempt fails at this job; later ones, the disk still full, at their first.
            bool full = true, first = true;
            scanner_->SetJobFault([&](size_t job, Step at) {
                if (!full || at != step || job != (first ? failing : 0)) return 0;
                first = false;
                return ENOSPC;
            });
            scanner_->ScanImportFolder();
            now_ += 3;
            // Every scan while the disk is full: nothing more than before.
            for (int attempt = 0; attempt < 3; ++attempt) {
                EXPECT_THROW(scanner_->ScanImportFolder(), std::runtime_error);
                now_ += 1;
                std::vector<Job> jobs = Jobs();
                ASSERT_EQ(jobs.size(), step == Step::Place ? failing : 0u);
                for (size_t i = 0; i < jobs.size(); ++i)
                    EXPECT_EQ(jobs[i].scale, settings_.ScaleStates[i].IP);
                // Nothing half: no data without its command, no command under a temporary name.
                EXPECT_EQ(Leftovers(settings_.QueryPath).size(), 2 * jobs.size());
                EXPECT_TRUE(fs::exists(fs::path(settings_.ImportPath) / "goods.plu"));
            }
            full = false;
            scanner_->ScanImportFolder();
            std::vector<Job> jobs = Jobs();
            std::multiset<std::string> scales;
            for (const Job& job : jobs) {
                scales.insert(job.scale);
                EXPECT_TRUE(job.datBytes == whole);
            }
            EXPECT_EQ(scales, (std::multiset<std::string>{"192.168.0.101", "192.168.0.5", "192.168.0.10",
                                                          "192.168.0.7", "192.168.0.8"}));
            EXPECT_EQ(Leftovers(settings_.QueryPath).size(), 10u);
            EXPECT_FALSE(fs::exists(fs::path(settings_.ImportPath) / "goods.plu"));
            // A new file of the same name goes to every scale again.
            fs::remove_all(settings_.QueryPath);
            Drop("goods.plu", whole + whole);
            ScanTwice();
            EXPECT_EQ(Jobs().size(), 5u);
        }
    }
}

// The folder's events as a queue the test writes: what the kernel would report,
// lost events included, at the moment the test chooses.
class QueuedEvents : public io::FolderEvents {
  public:
    struct Queue {
        std::vector<Event> events;
        std::string folder;
        bool watching = false;
        int starts = 0;  // fresh starts of the watch
    };
    explicit QueuedEvents(std::shared_ptr<Queue> queue) : q_(std::move(queue)) {}
    bool Watch(const std::string& folder, std::string&) override {
        q_->folder = folder;
        q_->watching = true;
        q_->events.clear();  // a fresh start reports nothing of before
        ++q_->starts;
        return true;
    }
    void Stop() override { q_->watching = false; }
    bool Watching() const override { return q_->watching; }
    const std::string& Folder() const override { return q_->folder; }
    std::vector<Event> Read() override {
        std::vector<Event> events;
        events.swap(q_->events);
        for (size_t i = 0; i < events.size(); ++i)
            if (events[i].kind == Ended) {
                events.resize(i + 1);
                q_->watching = false;
            }
        return events;
    }

  private:
    std::shared_ptr<Queue> q_;
};

// The open-writer rule, row by row: what the folder's events say (lost ones
// included), what the looks at the file say (a writer named, a writer only
// counted, none, or blind, as a daemon of its own user is to another account's
// files), and the second of the scan's clock at which the file is taken whole.
// The scan ticks every second; the stable age is 2 s.
TEST_F(ImportScan, TheOpenWriterRuleRowByRow) {
    using E = io::FolderEvents;
    using Look = TImportScanner::WriterLook;
    const std::string whole = FiveHundredGoods(), half = whole.substr(0, whole.size() / 2);
    const Look blind{Look::Blind, ""}, none{Look::NoWriter, ""};
    const Look counted{Look::Writer,
                       "for writing by a process this daemon may not see (the kernel counts a writer of it)"};
    const Look named{Look::Writer, "for writing by process 4711 (shop-export)"};
    const Look tail{Look::NoWriter, "for reading by process 12 (tail)"};
    struct Row {
        const char* what;
        enum Before { Nothing, Half, Whole } before;  // goods.plu before the scan's first pass (t = 0)
        // At each second: the file's bytes (empty: unchanged), the events, and the look from then on.
        struct At {
            std::string bytes;
            std::vector<E::Event> events;
            std::optional<Look> look;
        };
        std::map<int, At> script;
        Look firstLook;
        int takenAt;             // -1: never within 40 s
        std::string told;        // a log line holds this
        bool takesHalf = false;  // what a blind daemon cannot see: the half it takes
    };
    auto ev = [](E::Kind kind, uint32_t cookie = 0, const char* name = "goods.plu") {
        return E::Event{kind, cookie, name};
    };
    const std::vector<Row> rows = {
        {"a writer seen opening, pausing 15 s (blind)",
         Row::Nothing,
         {{1, {half, {ev(E::Created), ev(E::Opened)}, {}}}, {16, {whole, {ev(E::ClosedWrite)}, {}}}},
         blind,
         18,
         "is still open on this machine, by a process this daemon may not see, for reading or for writing"},
        {"the issue's flood: events lost while its writer of another account pauses 15 s (blind)",
         Row::Nothing,
         {{1, {half, {ev(E::Created), ev(E::Opened)}, {}}},
          {3, {"", {ev(E::Opened, 0, "x.doc"), ev(E::Overflowed)}, {}}},
          {5, {"", {ev(E::Overflowed)}, {}}},
          {18, {whole, {ev(E::ClosedWrite)}, {}}}},
         blind,
         20,
         "events of the import folder were lost while it was open"},
        {"events lost, the writer's close among them (blind): it waits, then a look frees it",
         Row::Nothing,
         {{1, {whole, {ev(E::Created), ev(E::Opened)}, {}}},
          {3, {"", {ev(E::Overflowed)}, {}}},
          {30, {"", {}, none}}},
         blind,
         30,
         "events of the import folder were lost while it was open"},
        {"events lost, the writer's close among them (blind): written again, it goes",
         Row::Nothing,
         {{1, {half, {ev(E::Created), ev(E::Opened)}, {}}},
          {3, {"", {ev(E::Overflowed)}, {}}},
          {20, {whole, {ev(E::Opened), ev(E::ClosedWrite)}, {}}}},
         blind,
         22,
         "events of the import folder were lost while it was open"},
        {"events lost while it was closed: its stable age counts from the fresh start",
         Row::Nothing,
         {{1, {whole, {ev(E::Created), ev(E::Opened), ev(E::ClosedWrite)}, {}}},
          {2, {"", {ev(E::Overflowed)}, {}}}},
         blind,
         4,
         ""},
        {"events lost, the kernel counts a writer, then none",
         Row::Nothing,
         {{1, {half, {ev(E::Created), ev(E::Opened)}, {}}},
          {3, {"", {ev(E::Overflowed)}, {}}},
          {20, {whole, {}, none}}},
         counted,
         22,
         "is still open for writing by a process this daemon may not see (the kernel counts a writer of it)"},
        {"a writer from before the start, counted by the kernel",
         Row::Half,
         {{25, {whole, {ev(E::ClosedWrite)}, none}}},
         counted,
         27,
         "the kernel counts a writer of it"},
        {"a writer from before the start, named by the process table",
         Row::Half,
         {{25, {whole, {ev(E::ClosedWrite)}, none}}},
         named,
         27,
         "is still open for writing by process 4711 (shop-export); it waits for its writer to close it."},
        // What no look of a blind daemon can see: it goes once unchanged for the
        // stable age since the watch began (the docs say so).
        {"a writer from before the start (blind)", Row::Half, {}, blind, 2, "", true},
        {"a writer that opened through another name of the file, named",
         Row::Nothing,
         {{1, {whole, {ev(E::Created), ev(E::Opened), ev(E::ClosedWrite)}, {}}}, {30, {"", {}, none}}},
         named,
         30,
         "for writing by process 4711"},
        {"a reader only (tail -f), the kernel counts no writer",
         Row::Whole,
         {{1, {"", {ev(E::Opened)}, tail}}},
         none,
         2,
         "is open for reading by process 12 (tail); a reader does not hold it back."},
        {"a reader only, blind: none can say it reads; it goes when it closes",
         Row::Whole,
         {{1, {"", {ev(E::Opened)}, {}}}, {25, {"", {ev(E::ClosedNoWrite)}, {}}}},
         blind,
         25,
         "for reading or for writing"},
        {"readers opening and closing every second (a virus scanner), blind",
         Row::Whole,
         {{1, {"", {ev(E::Opened), ev(E::ClosedNoWrite)}, {}}},
          {2, {"", {ev(E::Opened), ev(E::ClosedNoWrite)}, {}}},
          {3, {"", {ev(E::Opened), ev(E::ClosedNoWrite)}, {}}}},
         blind,
         2,
         ""},
        {"renamed in open from a .part beside it",
         Row::Nothing,
         {{1, {"", {ev(E::Created, 0, "g.part"), ev(E::Opened, 0, "g.part")}, {}}},
          {2, {half, {ev(E::MovedFrom, 9, "g.part"), ev(E::MovedTo, 9)}, {}}},
          {20, {whole, {ev(E::ClosedWrite)}, {}}}},
         blind,
         22,
         "for reading or for writing"},
        {"moved in open from another folder, the kernel counts its writer",
         Row::Nothing,
         {{2, {half, {ev(E::MovedTo, 5)}, {}}}, {20, {whole, {ev(E::ClosedWrite)}, none}}},
         counted,
         22,
         "the kernel counts a writer of it"},
        {"moved in from another folder, closed (blind)",
         Row::Nothing,
         {{2, {whole, {ev(E::MovedTo, 5)}, {}}}},
         blind,
         4,
         ""},
        {"removed while open, a new one made and closed",
         Row::Nothing,
         {{1, {half, {ev(E::Created), ev(E::Opened)}, {}}},
          {2, {whole, {ev(E::Removed), ev(E::Created), ev(E::Opened), ev(E::ClosedWrite)}, {}}}},
         blind,
         4,
         ""},
        {"the folder went and came back: a fresh start",
         Row::Nothing,
         {{1, {half, {ev(E::Created), ev(E::Opened)}, {}}}, {3, {whole, {ev(E::Ended)}, {}}}},
         blind,
         5,
         ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(settings_.QueryPath);
        fs::remove_all(settings_.ImportPath);
        fs::create_directories(settings_.ImportPath);
        log_.clear();
        const fs::path file = fs::path(settings_.ImportPath) / "goods.plu";
        if (row.before != Row::Nothing)
            std::ofstream(file, std::ios::binary) << (row.before == Row::Half ? half : whole);
        auto queue = std::make_shared<QueuedEvents::Queue>();
        NewScanner();
        scanner_->SetFolderEvents(std::make_unique<QueuedEvents>(queue));
        Look look = row.firstLook;
        scanner_->SetWriterLook(
            [&](const std::vector<std::string>& paths) { return std::vector<Look>(paths.size(), look); });
        const double start = now_;
        int taken = -1;
        for (int t = 0; t <= 40 && taken < 0; ++t) {
            now_ = start + t;
            auto at = row.script.find(t);
            if (at != row.script.end()) {
                if (!at->second.bytes.empty()) {
                    std::ofstream(file, std::ios::binary | std::ios::trunc) << at->second.bytes;
                    // A new time as the kernel gives it, whatever the clock's grain.
                    const auto stamp = fs::file_time_type::clock::now() + std::chrono::seconds(t);
                    fs::last_write_time(file, stamp);
                }
                for (const E::Event& e : at->second.events) queue->events.push_back(e);
                if (at->second.look) look = *at->second.look;
            }
            scanner_->ScanImportFolder();
            if (!Jobs().empty()) taken = t;
        }
        EXPECT_EQ(taken, row.takenAt);
        if (taken >= 0) {
            std::vector<Job> jobs = Jobs();
            ASSERT_EQ(jobs.size(), 3u);
            for (const Job& job : jobs)
                EXPECT_TRUE(job.datBytes == (row.takesHalf ? half : whole))
                    << job.datBytes.size() << " bytes taken";
        }
        if (!row.told.empty()) {
            bool found = false;
            for (const auto& [line, level] : log_) found = found || line.find(row.told) != std::string::npos;
            EXPECT_TRUE(found) << row.told;
        }
    }
}

}  // namespace
