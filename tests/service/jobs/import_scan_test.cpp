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
        scanner_ = std::make_unique<TImportScanner>(
            settings_,
            [this](const std::string& line, int level) {
                log_.push_back({line, level});
            },
            [this] { return now_; });
        scanner_->SetMinStableAge(2.0);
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

// Events lost to a full queue leave the scan blind to the opens it counted: the
// process table still finds the writer, and the file waits for it.
TEST_F(ImportScan, AWriterIsStillWaitedForAfterTheFolderEventsWereLost) {
    const std::string whole = FiveHundredGoods();
    scanner_->ScanImportFolder();
    Writer writer;
    writer.Open(fs::path(settings_.ImportPath) / "goods.plu", O_TRUNC);
    writer.Write(whole.substr(0, 100));
    Drop("busy.doc", "x");
    int limit = 16384;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
    const fs::path busy = fs::path(settings_.ImportPath) / "busy.doc";
    for (int i = 0; i < limit / 2 + 100; ++i) close(open(busy.c_str(), O_RDONLY | O_CLOEXEC));
    for (int s = 0; s < 30; ++s) {
        now_ += 1;
        scanner_->ScanImportFolder();
        ASSERT_TRUE(Jobs().empty()) << "taken after " << s + 1 << " s";
    }
    writer.Write(whole.substr(100));
    writer.Close();
    for (int s = 0; s < 4; ++s) {
        now_ += 1;
        scanner_->ScanImportFolder();
    }
    std::vector<Job> jobs = Jobs();
    ASSERT_EQ(jobs.size(), 3u);
    for (const Job& job : jobs) EXPECT_EQ(job.datBytes, whole);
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
        for (int s = 0; s < 4; ++s) {
            now_ += 1;
            scanner_->ScanImportFolder();
        }
        std::vector<Job> jobs = Jobs();
        ASSERT_EQ(jobs.size(), 3u);
        for (const Job& job : jobs) EXPECT_EQ(job.datBytes, whole);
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

}  // namespace
