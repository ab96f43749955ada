// The workers: jobs taken once, one worker per scale at a time, retries, bad
// jobs, archives, stops while a retry waits, the journals and load states.
// Each worker drives its own real driver object against simulated scales; the
// job kinds' load and send steps are the test's own.

#include "service/jobs/query_worker.h"

#include <gtest/gtest.h>

#include <iostream>

#include <sys/stat.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "common/goods_limits.h"
#include "common/service_utils.h"
#include "platform/text/text.h"
#include "service/jobs/import_scan.h"
#include "service/service_driver.h"
#include "sim/scale_simulator.h"
#include "tests/driver/automation/driver_fixture.h"
#include "tests/support/goods_job_layout.h"
#include "tests/support/shop_scales.h"

namespace fs = std::filesystem;

namespace {

std::atomic<double> g_now{0};
double TestNow() {
    return g_now;
}

class QueryWorker : public DriverFixture {
  protected:
    void SetUp() override {
        DriverFixture::SetUp();
        RegisterDriverWithShortTimeouts();
        work_ = testutil::MakeScratchFolder("query-worker");
        settings_.QueryPath = (work_ / "Query").string();
        settings_.JournalsPath = (work_ / "Journals").string();
        settings_.EnableJournals = true;
        fs::create_directories(settings_.QueryPath);
        owner_ = std::thread([this] {
            while (!stopHub_) hub_.WaitAndDispatch(10);
        });
    }
    void TearDown() override {
        workers_.clear();
        stopHub_ = true;
        owner_.join();
        text::SetNowForTests(nullptr);
        std::error_code ignored;
        fs::remove_all(work_, ignored);
        DriverFixture::TearDown();
    }
    std::string AddScale() {
        scales_.push_back(testutil::StartShopScale());
        EXPECT_NE(scales_.back(), nullptr);
        settings_.ScaleStates.push_back(MScaleState{false, scales_.back()->Address()});
        return scales_.back()->Address();
    }
    // A job pair as the import scan writes it; returns its base path.
    std::string AddJob(const std::string& ip, int commandNo, const std::string& name,
                       const std::string& data) {
        fs::path source = work_ / "source";
        std::ofstream(source, std::ios::binary | std::ios::trunc) << data;
        std::string base = GetUniqueTempName(settings_.QueryPath);
        WriteJobFiles(base, source.string(), CommandFileText(ip, commandNo, name, -1, "01.01.2024 00:00:00"));
        return base;
    }
    void AddRawJob(const std::string& stem, const std::string& cmd, const std::string& data) {
        std::ofstream(fs::path(settings_.QueryPath) / (stem + ".dat"), std::ios::binary) << data;
        std::ofstream(fs::path(settings_.QueryPath) / (stem + ".cmd"), std::ios::binary) << cmd;
    }
    TWorkQueryFilesThread& Start(std::function<bool(TJobContext&)> load,
                                 std::function<bool(TJobContext&)> send,
                                 TWorkerTimings timings = {30, 150, 20, 0}) {
        TWorkerEnv env;
        env.Settings = &settings_;
        env.Timers = &hub_;
        env.Shared = shared_;
        env.OnLog = [this](const std::string& line, int level) {
            std::lock_guard lock(logMutex_);
            log_.push_back({line, level});
            logTimes_.push_back(std::chrono::steady_clock::now());
        };
        env.Load = std::move(load);
        env.Send = std::move(send);
        env.Timings = timings;
        workers_.push_back(TWorkQueryFilesThread::Create(std::move(env)));
        return *workers_.back();
    }
    // A worker with the production loaders and senders.
    TWorkQueryFilesThread& StartProduction(TWorkerTimings timings = {30, 150, 20, 0}) {
        return Start({}, {}, timings);
    }
    static void Silence(sim::ScaleSimulator& scale) {
        sim::Fault silent;
        silent.kind = sim::FaultKind::Silent;
        for (int command = 0; command < 256; ++command) {
            silent.command = command;
            scale.AddFault(silent);
        }
    }
    // The goods a scale holds, number -> name, read back through a driver of its own.
    std::map<int, std::string> ReadGoods(const std::string& ip) {
        com::OleObject reader = CreateServiceDriver();
        reader.Put("IPAddress", com::Variant::FromUtf8(ip));
        reader.Call("GetAllPLU");
        std::map<int, std::string> goods;
        EXPECT_EQ(reader.Get("LastError").ToInt(), 0) << reader.Get("LastErrorMessage").ToUtf8();
        for (int n = 1, count = reader.Get("PLUCount").ToInt(); n <= count; ++n) {
            reader.Put("PLU_CurrentNo", com::Variant(n));
            goods[reader.Get("PLU_Number").ToInt()] = text::Utf16ToCp1251(reader.Get("PLU_Name").ToText());
        }
        return goods;
    }
    // Every journal line, of every journal file.
    std::vector<std::string> JournalLines() {
        std::vector<std::string> all;
        std::error_code error;
        std::vector<fs::path> files;
        for (fs::directory_iterator it(settings_.JournalsPath, error), end; !error && it != end; ++it)
            files.push_back(it->path());
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files)
            for (const std::string& line : Lines(file)) all.push_back(line);
        return all;
    }
    bool NoJobsLeft() {
        return Count(settings_.QueryPath, ".cmd") == 0 && Count(settings_.QueryPath, ".lck") == 0;
    }
    size_t Count(const std::string& folder, const std::string& extension) {
        size_t n = 0;
        std::error_code error;
        for (fs::directory_iterator it(folder, error), end; !error && it != end; ++it)
            if (it->path().extension() == extension) ++n;
        return n;
    }
    template <class Pred>
    bool WaitFor(Pred pred, int seconds = 60) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    // The daemon's log and journal as one text, for a failure's message.
    std::string LogText() {
        std::string text = "log:\n";
        {
            std::lock_guard lock(logMutex_);
            for (auto& [line, level] : log_) text += "  " + std::to_string(level) + " " + line + "\n";
        }
        text += "journal:\n";
        for (const std::string& line : JournalLines()) text += "  " + line + "\n";
        return text;
    }
    // When a log line ending in tail first came; nullopt when none did.
    std::optional<std::chrono::steady_clock::time_point> FirstLogged(const std::string& tail) {
        std::lock_guard lock(logMutex_);
        for (size_t i = 0; i < log_.size(); ++i)
            if (log_[i].first.size() >= tail.size() &&
                log_[i].first.compare(log_[i].first.size() - tail.size(), tail.size(), tail) == 0)
                return logTimes_[i];
        return std::nullopt;
    }
    bool Logged(const std::string& tail, int level) {
        std::lock_guard lock(logMutex_);
        for (auto& [line, l] : log_)
            if (l == level && line.size() >= tail.size() &&
                line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
                return true;
        return false;
    }
    std::vector<std::string> Lines(const fs::path& file) {
        std::vector<std::string> lines;
        std::string bytes = testutil::ReadFile(file), line;
        size_t at = 0, end;
        while ((end = bytes.find("\r\n", at)) != std::string::npos) {
            lines.push_back(bytes.substr(at, end - at));
            at = end + 2;
        }
        EXPECT_EQ(at, bytes.size()) << "a torn last line in " << file;
        return lines;
    }

    fs::path work_;
    MServiceSettings settings_;
    TTimerHub hub_;
    std::atomic<bool> stopHub_{false};
    std::thread owner_;
    std::shared_ptr<TQueryShared> shared_ = std::make_shared<TQueryShared>();
    std::vector<std::unique_ptr<sim::ScaleSimulator>> scales_;
    std::vector<std::unique_ptr<TWorkQueryFilesThread>> workers_;
    std::mutex logMutex_;
    std::vector<std::pair<std::string, int>> log_;
    std::vector<std::chrono::steady_clock::time_point> logTimes_;  // when each line of log_ came
};

bool ReadData(TJobContext& job, std::string& out) {
    std::ifstream in(job.DataFileName, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), {});
    return true;
}

TEST_F(QueryWorker, FiveWorkersFiftyJobsEachSentOnceAndOneWorkerPerScale) {
    std::vector<std::string> ips{AddScale(), AddScale(), AddScale()};
    for (int i = 0; i < 50; ++i)
        AddJob(ips[i % 3], 1, "goods" + std::to_string(i) + ".plu", "job " + std::to_string(i));

    std::mutex mutex;
    std::map<std::string, int> active, maxActive;
    std::map<std::string, int> sent;  // data -> sends
    std::map<std::string, std::string> sentTo;
    auto load = [](TJobContext& job) {
        std::string data;
        if (!ReadData(job, data)) return false;
        job.Data = std::shared_ptr<TJobData>(reinterpret_cast<TJobData*>(new std::string(data)),
                                             [](TJobData* p) { delete reinterpret_cast<std::string*>(p); });
        return true;
    };
    auto send = [&](TJobContext& job) {
        std::string ip = text::Utf16ToCp1251(job.Driver->Get("IPAddress").ToText());
        {
            std::lock_guard lock(mutex);
            maxActive[ip] = std::max(maxActive[ip], ++active[ip]);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        std::lock_guard lock(mutex);
        --active[ip];
        const std::string& data = *reinterpret_cast<std::string*>(job.Data.get());
        ++sent[data];
        sentTo[data] = ip;
        job.SetScaleState(0);
        return true;
    };
    for (int i = 0; i < 5; ++i) Start(load, send);
    ASSERT_TRUE(WaitFor([&] { return Count(settings_.QueryPath, ".cmd") == 0; }, 240));
    ASSERT_TRUE(WaitFor([&] { return Count(settings_.QueryPath, ".lck") == 0; }));
    workers_.clear();

    std::lock_guard lock(mutex);
    ASSERT_EQ(sent.size(), 50u);
    for (int i = 0; i < 50; ++i) {
        std::string data = "job " + std::to_string(i);
        EXPECT_EQ(sent[data], 1) << data;
        EXPECT_EQ(sentTo[data], ips[i % 3]) << data;
    }
    for (auto& [ip, n] : maxActive) EXPECT_EQ(n, 1) << ip;
    EXPECT_EQ(Count(settings_.QueryPath, ".dat"), 0u);
    EXPECT_FALSE(fs::exists(fs::path(settings_.QueryPath) / "Archive"));
    // One journal line per job, every line whole.
    size_t lines = 0;
    for (auto& entry : fs::directory_iterator(settings_.JournalsPath)) lines += Lines(entry.path()).size();
    EXPECT_EQ(lines, 50u);
    for (const MScaleState& state : settings_.ScaleStatesCopy()) {
        EXPECT_EQ(state.State, 0) << state.IP;
        EXPECT_EQ(state.CommandNo, 1) << state.IP;
        EXPECT_GT(state.StateTime, 0) << state.IP;
    }
}

// Each job in Bad and Archive is named after the file it was made from and its
// scale, so that whoever looks for a dropped file finds it there.
TEST_F(QueryWorker, BadJobsGoToBadAndArchiveWhole) {
    std::string ip = AddScale();
    settings_.EnableQueryArchive = true;
    auto head = [&](const std::string& original) {
        return "[ServiceCommand]\r\nScale=" + ip + "\r\nOriginalFileName=" + original + "\r\n";
    };
    AddRawJob("svcnocommand", head("nocommand.plu"), "d1");
    AddRawJob("svcminusone", head("minusone.plu") + "CommandNo=-1\r\n", "d2");
    AddRawJob("svcnine", head("nine.plu") + "CommandNo=9\r\n", "d3");
    AddRawJob("svctext", head("text.plu") + "CommandNo=abc\r\n", "d4");
    AddRawJob("svcrefused", head("refused.scr") + "CommandNo=3\r\n", "d5");
    AddRawJob("svcgood", head("good.plu") + "CommandNo=1\r\n", "d6");
    // What a command file names is no path: only its last part names the copy.
    AddRawJob("svcfolder", head("..\\up/../over.plu") + "CommandNo=9\r\n", "d7");
    AddRawJob("svcnameless", "[ServiceCommand]\r\nScale=" + ip + "\r\nCommandNo=9\r\n", "d8");
    std::atomic<int> loads{0};
    Start(
        [&](TJobContext& job) {
            ++loads;
            bool ok = job.CommandNo == 1;
            job.SetScaleState(ok ? 0 : 3);
            // A loader's reason reaches the worker's line of the bad job.
            if (!ok) job.RefusalReason = "r.scr, line 2: Key3 \"abc\": no whole number";
            return ok;
        },
        [](TJobContext& job) {
            job.SetScaleState(0);
            return true;
        });
    ASSERT_TRUE(WaitFor(
        [&] { return Count(settings_.QueryPath, ".cmd") == 0 && Count(settings_.QueryPath, ".lck") == 0; }));
    workers_.clear();
    EXPECT_EQ(loads.load(), 2);  // jobs without a usable command number never reach a loader
    fs::path bad = fs::path(settings_.QueryPath) / "Bad", archive = fs::path(settings_.QueryPath) / "Archive";
    const std::pair<std::string, std::string> kept[] = {
        {"nocommand.plu", "d1"}, {"minusone.plu", "d2"}, {"nine.plu", "d3"},    {"text.plu", "d4"},
        {"refused.scr", "d5"},   {"over.plu", "d7"},     {"svcnameless", "d8"},
    };
    for (const auto& [name, data] : kept) {
        for (const fs::path& folder : {bad, archive}) {
            const fs::path base = folder / (name + "@" + ip);
            EXPECT_EQ(testutil::ReadFile(base.string() + ".dat"), data) << base;
            EXPECT_NE(testutil::ReadFile(base.string() + ".cmd").find("[ServiceCommand]"), std::string::npos)
                << base;
        }
    }
    EXPECT_EQ(Count(bad.string(), ".cmd"), std::size(kept));
    EXPECT_FALSE(fs::exists(bad / ("good.plu@" + ip + ".cmd")));
    EXPECT_EQ(testutil::ReadFile(archive / ("good.plu@" + ip + ".dat")), "d6");
    EXPECT_TRUE(Logged("<" + ip + "> Error load file. No or bad data in input file.", 5));
    EXPECT_TRUE(Logged("<" + ip +
                           "> Error load file. No or bad data in input file. r.scr, line 2: Key3 \"abc\": no "
                           "whole number.",
                       5));
    EXPECT_TRUE(Logged("<" + ip + "> The job is kept in Bad as <nine.plu@" + ip + ">.", 1));

    // A second bad job of the same name (a job run again after a restart)
    // never replaces the first copy.
    AddRawJob("svcnine", head("nine.plu") + "CommandNo=9\r\n", "again");
    Start([](TJobContext&) { return false; }, [](TJobContext&) { return true; });
    ASSERT_TRUE(WaitFor(
        [&] { return Count(settings_.QueryPath, ".cmd") == 0 && Count(settings_.QueryPath, ".lck") == 0; }));
    EXPECT_EQ(testutil::ReadFile(bad / ("nine.plu@" + ip + ".dat")), "d3");
    EXPECT_EQ(testutil::ReadFile(bad / ("nine.plu@" + ip + "-1.dat")), "again");
    EXPECT_NE(testutil::ReadFile(bad / ("nine.plu@" + ip + "-1.cmd")).find("CommandNo=9"), std::string::npos);
}

TEST_F(QueryWorker, FailThenSucceedJournalsEveryAttemptAcrossMidnight) {
    std::string ip = AddScale();
    AddJob(ip, 2, "goods.txu", "update");
    text::SetNowForTests(TestNow);
    g_now = text::EncodeDateTime(2024, 3, 7, 23, 59, 59, 0);
    std::atomic<int> loads{0}, sends{0};
    Start(
        [&](TJobContext& job) {
            ++loads;
            job.SetScaleState(6);
            return true;
        },
        [&](TJobContext& job) {
            int n = ++sends;
            // The retries come after midnight.
            g_now = text::EncodeDateTime(2024, 3, 8, 0, 0, 1, 0);
            if (n == 1) g_now = text::EncodeDateTime(2024, 3, 7, 23, 59, 59, 0);
            job.SetScaleState(n < 3 ? 2 : 0);
            return n >= 3;
        });
    ASSERT_TRUE(WaitFor(
        [&] { return Count(settings_.QueryPath, ".cmd") == 0 && Count(settings_.QueryPath, ".lck") == 0; }));
    workers_.clear();
    // A waiting job keeps nothing of its file: each attempt reads it again.
    EXPECT_EQ(loads.load(), 3);
    EXPECT_EQ(sends.load(), 3);
    fs::path journals(settings_.JournalsPath);
    EXPECT_EQ(Lines(journals / "07-03-2024.log"),
              std::vector<std::string>{"07.03.2024 23:59:59 IP=" + ip +
                                       " Operation=UpdatePLUs  Status=2 File=goods.txu"});
    EXPECT_EQ(Lines(journals / "08-03-2024.log"),
              (std::vector<std::string>{
                  "08.03.2024 00:00:01 IP=" + ip + " Operation=UpdatePLUs  Status=2 File=goods.txu",
                  "08.03.2024 00:00:01 IP=" + ip + " Operation=UpdatePLUs  Status=0 File=goods.txu"}));
    EXPECT_TRUE(Logged("<" + ip + "> Retry timer started.", 4));
    EXPECT_TRUE(Logged("<" + ip + "> Error transfer.", 5));
    EXPECT_TRUE(Logged("<" + ip + "> Transfer success.", 1));
    EXPECT_TRUE(Logged("Set scale state: ip=" + ip + " state=0", 1));
    EXPECT_TRUE(Logged("): Started.", 2));
    MScaleState state = settings_.ScaleStatesCopy()[0];
    EXPECT_EQ(state.State, 0);
    EXPECT_EQ(state.CommandNo, 2);
}

TEST_F(QueryWorker, AStopWhileARetryWaitsKeepsTheJobAndARestartSendsItWhole) {
    std::string ip = AddScale();
    std::string base = AddJob(ip, 1, "goods.plu", std::string(100000, 'g') + "end");
    std::atomic<int> attempts{0};
    TWorkQueryFilesThread& first = Start([](TJobContext&) { return true; },
                                         [&](TJobContext& job) {
                                             ++attempts;
                                             job.SetScaleState(2);
                                             return false;
                                         });
    ASSERT_TRUE(WaitFor([&] { return first.RetryPending(); }));
    unsigned long handle = first.Handle();
    workers_.clear();
    fs::path cmd = fs::path(base).replace_extension(".cmd"), dat = fs::path(base).replace_extension(".dat"),
             lck = fs::path(base).replace_extension(".lck");
    EXPECT_TRUE(fs::exists(cmd));
    EXPECT_TRUE(fs::exists(dat));
    EXPECT_EQ(testutil::ReadFile(lck), "TWorkQueryFilesThread " + std::to_string(handle) + "\n");

    // The host deletes the lock files before it starts workers again.
    fs::remove(lck);
    std::string received;
    std::atomic<int> loads{0};
    Start(
        [&](TJobContext& job) {
            ++loads;
            return ReadData(job, received);
        },
        [](TJobContext& job) {
            job.SetScaleState(0);
            return true;
        });
    ASSERT_TRUE(WaitFor([&] { return !fs::exists(cmd) && !fs::exists(lck); }));
    workers_.clear();
    EXPECT_EQ(loads.load(), 1);
    EXPECT_EQ(received, std::string(100000, 'g') + "end");
    EXPECT_FALSE(fs::exists(dat));
}

TEST_F(QueryWorker, ARetryThatRaisesIsRetriedAgainAndALeftoverLockKeepsItsJob) {
    std::string ip = AddScale();
    AddRawJob("svclocked", "[ServiceCommand]\r\nScale=" + ip + "\r\nCommandNo=1\r\n", "held");
    std::ofstream(fs::path(settings_.QueryPath) / "svclocked.lck") << "TWorkQueryFilesThread 1\n";
    std::string base = AddJob(ip, 1, "goods.plu", "x");
    std::atomic<int> sends{0};
    std::set<std::string> loaded;
    std::mutex mutex;
    Start(
        [&](TJobContext& job) {
            std::lock_guard lock(mutex);
            loaded.insert(fs::path(job.DataFileName).stem().string());
            return true;
        },
        [&](TJobContext& job) {
            int n = ++sends;
            if (n == 2) throw std::runtime_error("link lost mid-transfer");
            job.SetScaleState(n == 1 ? 2 : 0);
            return n >= 3;
        });
    fs::path cmd = fs::path(base).replace_extension(".cmd");
    ASSERT_TRUE(
        WaitFor([&] { return !fs::exists(cmd) && !fs::exists(fs::path(base).replace_extension(".lck")); }));
    // Let the worker scan a few more times.
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard lock(logMutex_);
        return std::count_if(log_.begin(), log_.end(), [](auto& l) {
                   return l.first.find("Search end. Return code: 18") != std::string::npos;
               }) >= 3;
    }));
    workers_.clear();
    EXPECT_EQ(sends.load(), 3);
    EXPECT_TRUE(Logged("): link lost mid-transfer", 5));
    EXPECT_TRUE(fs::exists(fs::path(settings_.QueryPath) / "svclocked.cmd"));
    EXPECT_TRUE(fs::exists(fs::path(settings_.QueryPath) / "svclocked.dat"));
    std::lock_guard lock(mutex);
    EXPECT_EQ(loaded.count("svclocked"), 0u);
}

TEST_F(QueryWorker, JournalsSwitchedOffTouchNothing) {
    std::string ip = AddScale();
    settings_.EnableJournals = false;
    AddJob(ip, 1, "goods.plu", "x");
    Start([](TJobContext&) { return true; }, [](TJobContext&) { return true; });
    ASSERT_TRUE(WaitFor(
        [&] { return Count(settings_.QueryPath, ".cmd") == 0 && Count(settings_.QueryPath, ".lck") == 0; }));
    workers_.clear();
    EXPECT_FALSE(fs::exists(settings_.JournalsPath));
}

// Goods files as "number;name;price" lines.
void GoodsLayout(MServiceSettings& settings) {
    testutil::SemicolonGoodsLayout(settings, false);
}

std::string GoodsLines(int first, int last, const std::string& prefix = "Item ") {
    std::string file;
    for (int n = first; n <= last; ++n)
        file += std::to_string(n) + ";" + prefix + std::to_string(n) + ";2.5\r\n";
    return file;
}

size_t CountContaining(const std::vector<std::string>& lines, const std::string& part) {
    return size_t(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& l) { return l.find(part) != std::string::npos; }));
}

// A line producers leave out (price 0) is skipped; a value the scale's record
// cannot carry refuses its whole file before the scale is cleared; data the
// driver refuses sends the job to Bad at once, without the retries that
// cleared the scale every ten minutes and held a worker for good.
TEST_F(QueryWorker, DataNoRetryCanMendGoesToBadAtOnceAndHoldsNoWorker) {
    GoodsLayout(settings_);
    settings_.FieldConfig[16].Pos = 4;  // a message line, for the lines that have one
    std::string a = AddScale(), b = AddScale();
    settings_.EnableQueryArchive = false;
    // Line 7 has no price: the producer left its item out.
    AddJob(a, 1, "first.plu", GoodsLines(1, 6) + "7;Not for sale;0\r\n" + GoodsLines(8, 20));
    StartProduction();
    StartProduction();
    ASSERT_TRUE(WaitFor([&] { return NoJobsLeft(); }, 30));
    std::map<int, std::string> before = ReadGoods(a);
    EXPECT_EQ(before.size(), 19u);
    EXPECT_EQ(before.count(7), 0u);
    EXPECT_TRUE(Logged("<" + a + "> Bad PLU string. String No: 7.", 5));
    EXPECT_EQ(CountContaining(JournalLines(), "Status=0 File=first.plu"), 1u);

    struct Case {
        const char* what;
        int commandNo;
        const char* file;
        std::string data;
    } cases[] = {
        {"a label of 100 bytes", 3, "short.scr", std::string(100, 'L')},
        {"a logo that is no picture", 6, "logo.bmp", "BM" + std::string(200, 'x')},
        {"goods of which no line fits", 1, "nothing.plu", "1;Dear;123456789.99\r\n2;Negative;-1\r\n"},
        // A price of nine digits, which the driver refuses for the whole batch: left out, a
        // full load would erase goods 7 and still count as done.
        {"a line that does not fit among goods that do", 1, "dear.plu",
         GoodsLines(1, 6, "New ") + "7;Too dear;123456789.99\r\n" + GoodsLines(8, 20, "New ")},
        {"a goods number of seven digits", 2, "seven.txu", "1234567;Long number;5\r\n"},
        {"a name longer than a scale keeps", 2, "name.txu",
         "5;" + std::string(kMaxGoodsNameLength + 1, 'N') + ";5\r\n"},
        {"1,200 goods with a message each for a scale of 1,000 messages", 1, "messages.plu",
         [] {
             std::string file;
             for (int n = 1; n <= 1200; ++n)
                 file += std::to_string(n) + ";Item " + std::to_string(n) + ";2.5;Text " + std::to_string(n) +
                         "\r\n";
             return file;
         }()},
    };
    for (const Case& c : cases) AddJob(a, c.commandNo, c.file, c.data);
    // Dropped after the five bad ones, for another scale.
    AddJob(b, 1, "other.plu", GoodsLines(1, 5, "Other "));
    ASSERT_TRUE(WaitFor([&] { return NoJobsLeft(); }, 30)) << "a job is held by its retries";
    workers_.clear();

    EXPECT_EQ(ReadGoods(b).size(), 5u);
    EXPECT_EQ(ReadGoods(a), before);
    std::vector<std::string> journal = JournalLines();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One attempt, journalled once with a failure state.
        EXPECT_EQ(CountContaining(journal, std::string(" File=") + c.file), 1u) << LogText();
        EXPECT_EQ(CountContaining(journal, std::string("Status=0 File=") + c.file), 0u);
    }
    EXPECT_EQ(Count((fs::path(settings_.QueryPath) / "Bad").string(), ".cmd"), std::size(cases));
    EXPECT_FALSE(Logged("<" + a + "> Retry timer started.", 4));
    EXPECT_TRUE(
        Logged("<" + a + "> Job refused by the scale: error 447 (Wrong file size). Moved to Bad.", 5));
    // Beyond the scale's capacity: refused before the scale was cleared, with the counts.
    EXPECT_EQ(CountContaining(journal, "Status=4 File=messages.plu"), 1u);
    EXPECT_TRUE(Logged("<" + a +
                           "> Job refused by the daemon: 1200 messages, but the scale holds at most 1000; "
                           "nothing was sent. Moved to Bad.",
                       5));
    // The line that does not fit, by number and why.
    EXPECT_EQ(CountContaining(journal, "Status=4 File=dear.plu"), 1u);
    {
        std::lock_guard lock(logMutex_);
        const std::string said =
            "<" + a + "> Job refused by the daemon: line 7, goods 7: Price 123456789.99 is out of range";
        EXPECT_EQ(std::count_if(log_.begin(), log_.end(),
                                [&](const auto& entry) {
                                    return entry.second == 5 && entry.first.find(said) != std::string::npos &&
                                           entry.first.find("; nothing was sent. Moved to Bad.") !=
                                               std::string::npos;
                                }),
                  1);
    }
}

// The journal and the load state say what became of a goods file that went to
// Bad: 3 when it could not be read, 4 when no line of it makes a goods record.
TEST_F(QueryWorker, AGoodsFileThatCannotBeUsedIsJournalledWithWhy) {
    GoodsLayout(settings_);
    std::string ip = AddScale();
    std::string unreadable = AddJob(ip, 1, "unreadable.plu", "1;Milk;2\r\n");
    // The data file replaced by a folder: it opens, and not a byte of it reads.
    fs::path dat = fs::path(unreadable).replace_extension(".dat");
    fs::remove(dat);
    fs::create_directory(dat);
    AddJob(ip, 2, "nothing.txu", "0;No number;1\r\nx;y\r\n");
    StartProduction();
    ASSERT_TRUE(WaitFor([&] { return NoJobsLeft(); }, 30));
    workers_.clear();
    std::vector<std::string> journal = JournalLines();
    EXPECT_EQ(CountContaining(journal, "Status=3 File=unreadable.plu"), 1u);
    EXPECT_EQ(CountContaining(journal, "Status=4 File=nothing.txu"), 1u);
    EXPECT_EQ(CountContaining(journal, "Status=6"), 0u);
    EXPECT_EQ(settings_.ScaleStatesCopy()[0].State, 4);
}

// A file no scale could take is refused on its first attempt even when its scale
// is switched off, with the state that says why, and waits for no retry; a file
// that could go waits. A job for two scales refused on both keeps one copy of
// its data in Bad.
TEST_F(QueryWorker, AFileNoScaleCouldTakeIsRefusedAtOnceForASwitchedOffScale) {
    GoodsLayout(settings_);
    const std::string a = AddScale(), b = AddScale();
    Silence(*scales_[0]);
    Silence(*scales_[1]);
    struct Case {
        const char* what;
        int commandNo;
        const char* file;
        std::string data;
        int status;
    } cases[] = {
        {"a line whose price does not fit", 1, "dear.plu",
         GoodsLines(1, 3) + "4;Too dear;123456789.99\r\n" + GoodsLines(5, 6), 4},
        {"an update line whose number does not fit", 2, "seven.txu", "1234567;Long number;5\r\n", 4},
        {"a goods file without a goods line", 2, "nothing.txu", "0;No number;1\r\nx;y\r\n", 4},
        {"a label of no bytes", 3, "empty.scr", "", 4},
    };
    for (const Case& c : cases) AddJob(a, c.commandNo, c.file, c.data);
    std::string unreadable = AddJob(a, 1, "unreadable.plu", "1;Milk;2\r\n");
    fs::path dat = fs::path(unreadable).replace_extension(".dat");
    fs::remove(dat);
    fs::create_directory(dat);
    // One file for both scales, as the import scan makes it: one data file, two names.
    fs::path source = work_ / "shared.plu";
    std::ofstream(source, std::ios::binary) << "1;Cheap;1\r\n2;Too dear;123456789.99\r\n";
    const std::string first = WriteJobFiles(GetUniqueTempName(settings_.QueryPath), source.string(),
                                            CommandFileText(a, 1, "shared.plu", -1, "01.01.2024 00:00:00"));
    WriteJobFiles(GetUniqueTempName(settings_.QueryPath), source.string(),
                  CommandFileText(b, 1, "shared.plu", -1, "01.01.2024 00:00:00"), first);
    // Dropped last: it waits for its retry, and the later jobs of its scale behind it.
    AddJob(a, 1, "fine.plu", GoodsLines(1, 5));
    StartProduction();
    StartProduction();
    // Every refused file journalled; the one file that could go waits for its retry.
    ASSERT_TRUE(WaitFor(
        [&] {
            const std::vector<std::string> lines = JournalLines();
            return CountContaining(lines, "Status=4") + CountContaining(lines, "Status=3") == 7 &&
                   CountContaining(lines, "Status=2 File=fine.plu") > 0;
        },
        30));
    workers_.clear();
    const std::vector<std::string> journal = JournalLines();
    const fs::path bad = fs::path(settings_.QueryPath) / "Bad";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CountContaining(journal, std::string(" File=") + c.file), 1u);
        EXPECT_EQ(CountContaining(journal, "Status=" + std::to_string(c.status) + " File=" + c.file), 1u);
        EXPECT_TRUE(fs::exists(bad / (std::string(c.file) + "@" + a + ".cmd")));
    }
    EXPECT_EQ(CountContaining(journal, "Status=3 File=unreadable.plu"), 1u);
    EXPECT_EQ(CountContaining(journal, "Status=2"), CountContaining(journal, "Status=2 File=fine.plu"));
    EXPECT_TRUE(fs::exists(bad / ("unreadable.plu@" + a + ".cmd")));
    struct stat ofA {
    }, ofB{};
    ASSERT_EQ(stat((bad / ("shared.plu@" + a + ".dat")).c_str(), &ofA), 0);
    ASSERT_EQ(stat((bad / ("shared.plu@" + b + ".dat")).c_str(), &ofB), 0);
    EXPECT_EQ(ofA.st_ino, ofB.st_ino) << "two copies of one job's data";
    EXPECT_EQ(testutil::ReadFile(bad / ("shared.plu@" + b + ".dat")),
              "1;Cheap;1\r\n2;Too dear;123456789.99\r\n");
}

// A job that waits for its retry keeps nothing of its file; its retry reads the
// file again, and only once the scale answers: a scale that stays off costs no
// reading every ten minutes.
// Only the import scan makes jobs, each for a scale of the list. A job file that
// names any other address (put into the job folder by something else) sends
// nothing to it: not even a link test; the job goes to Bad.
TEST_F(QueryWorker, AJobForAnAddressOutsideTheScaleListSendsNothing) {
    std::string listed = AddScale();
    auto stranger = sim::ScaleSimulator::StartUdp();
    ASSERT_NE(stranger, nullptr);
    AddRawJob(
        "svcforged",
        "[ServiceCommand]\r\nScale=" + stranger->Address() + "\r\nCommandNo=1\r\nOriginalFileName=x.plu\r\n",
        "1,Forged,1.00\r\n");
    std::atomic<int> loads{0};
    Start(
        [&](TJobContext&) {
            ++loads;
            return true;
        },
        [](TJobContext&) { return true; });
    ASSERT_TRUE(WaitFor([&] { return NoJobsLeft(); }));
    workers_.clear();
    EXPECT_EQ(loads.load(), 0);
    EXPECT_TRUE(stranger->Journal().empty()) << stranger->Journal().size() << " requests reached it";
    EXPECT_TRUE(scales_[0]->Journal().empty());
    fs::path bad = fs::path(settings_.QueryPath) / "Bad";
    const std::string kept = "x.plu@" + stranger->Address();
    EXPECT_EQ(testutil::ReadFile(bad / (kept + ".dat")), "1,Forged,1.00\r\n");
    EXPECT_TRUE(fs::exists(bad / (kept + ".cmd")));
    EXPECT_TRUE(Logged("<" + stranger->Address() +
                           "> Job for an address that is not in the scale list: nothing sent. Moved to Bad.",
                       5));
    (void)listed;
}

// A job reads its file once on its first attempt, whatever the link, and on a
// retry only once its scale answered the link test: a large file for a
// switched-off scale holds no worker for its reading every ten minutes.
TEST_F(QueryWorker, AJobIsReadOnItsFirstAttemptAndOnARetryOnlyOnceItsScaleAnswers) {
    std::string ip = AddScale();
    Silence(*scales_[0]);
    AddJob(ip, 1, "goods.plu", "data");
    std::atomic<int> loads{0}, sends{0};
    Start(
        [&](TJobContext&) {
            ++loads;
            return true;
        },
        [&](TJobContext& job) {
            ++sends;
            job.Driver->Call("TestLink");
            const bool answered = job.Driver->Get("LastError").ToInt() == 0;
            job.SetScaleState(answered ? 0 : 2);
            return answered;
        });
    auto retries = [&] {
        std::lock_guard lock(logMutex_);
        return std::count_if(log_.begin(), log_.end(), [](auto& l) {
            return l.first.find("> Retry send PLU data.") != std::string::npos;
        });
    };
    ASSERT_TRUE(WaitFor([&] { return retries() >= 3; }));
    EXPECT_EQ(loads.load(), 1);
    EXPECT_EQ(sends.load(), 0);
    EXPECT_GE(CountContaining(JournalLines(), "Status=2 File=goods.plu"), 4u);  // every attempt journalled
    scales_[0]->ClearFaults();
    ASSERT_TRUE(WaitFor([&] { return NoJobsLeft(); }));
    workers_.clear();
    EXPECT_EQ(loads.load(), 2);
    EXPECT_EQ(sends.load(), 1);
    EXPECT_EQ(CountContaining(JournalLines(), "Status=0 File=goods.plu"), 1u);
}

// Six update files for a switched-off scale: once it answers they are applied
// in the order they were dropped, and the item ends with the last one's data.
TEST_F(QueryWorker, JobsForOneScaleAreAppliedInDropOrder) {
    GoodsLayout(settings_);
    std::string ip = AddScale();
    Silence(*scales_[0]);
    settings_.ImportPath = (work_ / "Import").string();
    fs::create_directories(settings_.ImportPath);
    TImportScanner scanner(settings_, [](const std::string&, int) {});
    scanner.SetMinStableAge(0);
    // Names whose alphabetical order is not the drop order.
    const std::vector<std::string> drops{"k", "c", "x", "a", "m", "f"};
    for (const std::string& name : drops) {
        fs::path temp = work_ / (name + ".part");
        std::ofstream(temp, std::ios::binary) << "1;From " + name + ";1.5\r\n";
        fs::rename(temp, fs::path(settings_.ImportPath) / (name + ".txu"));
        // Past the file system's clock tick, so each drop has a time of its own.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    scanner.ScanImportFolder();
    scanner.ScanImportFolder();
    ASSERT_EQ(Count(settings_.QueryPath, ".cmd"), drops.size());

    StartProduction();
    StartProduction();
    ASSERT_TRUE(WaitFor([&] { return Logged("<" + ip + "> Retry timer started.", 4); }));
    scales_[0]->ClearFaults();
    ASSERT_TRUE(WaitFor([&] { return NoJobsLeft(); }, 60));
    workers_.clear();

    EXPECT_EQ(ReadGoods(ip), (std::map<int, std::string>{{1, "From f"}}));
    std::vector<std::string> applied;
    for (const std::string& line : JournalLines())
        if (line.find("Status=0") != std::string::npos)
            applied.push_back(line.substr(line.find("File=") + 5));
    EXPECT_EQ(applied, (std::vector<std::string>{"k.txu", "c.txu", "x.txu", "a.txu", "m.txu", "f.txu"}));
}

// Scales that do not answer hold no worker: while their jobs wait for the
// retry, two workers load the scale that answers within two scans.
TEST_F(QueryWorker, SilentScalesWaitForTheirRetryWithoutHoldingAWorker) {
    GoodsLayout(settings_);
    std::string silent1 = AddScale(), silent2 = AddScale(), answering = AddScale();
    Silence(*scales_[0]);
    Silence(*scales_[1]);
    AddJob(silent1, 1, "off1.plu", GoodsLines(1, 3));
    AddJob(silent2, 1, "off2.plu", GoodsLines(1, 3));
    // The production periods, shortened only in the scan.
    const TWorkerTimings timings{2500, 600000, 500, 10};
    auto started = std::chrono::steady_clock::now();
    StartProduction(timings);
    StartProduction(timings);
    const auto scan = std::chrono::milliseconds(
        TTimerHub::Scaled(std::max(workers_[0]->ScanInterval(), workers_[1]->ScanInterval())));
    auto retriesStarted = [&] {
        std::lock_guard lock(logMutex_);
        return std::count_if(log_.begin(), log_.end(), [](auto& l) {
            return l.first.find("> Retry timer started.") != std::string::npos;
        });
    };
    ASSERT_TRUE(WaitFor([&] { return retriesStarted() == 2; }, 60));
    // Both workers have met a silent scale; now a file for the scale that answers.
    AddJob(answering, 1, "on.plu", GoodsLines(1, 3));
    auto parked = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitFor([&] { return Count(settings_.QueryPath, ".cmd") == 2; }, 60));
    auto loaded = std::chrono::steady_clock::now();
    // Both silent jobs still wait for their first retry, their files in place.
    EXPECT_TRUE(workers_[0]->RetryPending() || workers_[1]->RetryPending());
    EXPECT_EQ(shared_->ParkedCount(), 2);  // what "RetryQuery" reports
    EXPECT_FALSE(Logged("Retry send PLU data.", 4));
    // The finished job's lock goes last, a moment after its command file.
    EXPECT_TRUE(WaitFor([&] { return Count(settings_.QueryPath, ".lck") == 2; }, 5));
    // The wait is bounded, not the load: a worker takes the job within two scans of its drop
    // (the load's own exchanges take what the machine gives them).
    const auto taken = FirstLogged("Work with scale " + answering + ".");
    ASSERT_TRUE(taken.has_value());
    EXPECT_LE(*taken - parked, 2 * scan) << "the answering scale waited for more than two scans";
    EXPECT_EQ(CountContaining(JournalLines(), "Status=0 File=on.plu"), 1u);
    std::cout << "answering scale loaded "
              << std::chrono::duration_cast<std::chrono::milliseconds>(loaded - started).count()
              << " ms after the start, "
              << std::chrono::duration_cast<std::chrono::milliseconds>(loaded - parked).count()
              << " ms after its drop (scan " << scan.count() << " ms)\n";
    workers_.clear();
    EXPECT_EQ(ReadGoods(answering).size(), 3u);
}

// Journals and the job folders are the owner's alone whatever the umask; the
// CSV journal keeps its name.
TEST_F(QueryWorker, JournalsAndFoldersAreOwnerOnlyAndTheCsvJournalKeepsItsName) {
    std::string ip = AddScale();
    settings_.JournalsPath = (work_ / "Journals" / "Daily").string();
    settings_.EnableQueryArchive = true;
    settings_.ImportExtraFormat = 2;
    AddRawJob("svcbad", "[ServiceCommand]\r\nScale=" + ip + "\r\nCommandNo=9\r\nOriginalFileName=x.csv\r\n",
              "d");
    AddJob(ip, 1, "goods.csv", "x");
    mode_t saved = umask(0);
    Start([](TJobContext& job) { return job.CommandNo == 1; },
          [](TJobContext& job) {
              job.SetScaleState(0);
              return true;
          });
    bool done = WaitFor([&] { return NoJobsLeft(); });
    workers_.clear();
    umask(saved);
    ASSERT_TRUE(done);
    fs::path journal = fs::path(settings_.JournalsPath) / "sclogo.csv";
    ASSERT_TRUE(fs::exists(journal));
    EXPECT_EQ(Lines(journal).size(), 2u);
    auto mode = [](const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
        return st.st_mode & 07777;
    };
    EXPECT_EQ(mode(journal), 0600u);
    for (const fs::path& folder :
         {work_ / "Journals", fs::path(settings_.JournalsPath), fs::path(settings_.QueryPath) / "Bad",
          fs::path(settings_.QueryPath) / "Archive"})
        EXPECT_EQ(mode(folder), 0700u) << folder;
}

TEST(Journal, LinesOfBothForms) {
    double at = text::EncodeDateTime(2024, 12, 31, 7, 8, 9, 0);
    struct Case {
        int commandNo;
        const char* padded;
    } cases[] = {{0, "SetSettings"}, {1, "SetPLUs    "},  {2, "UpdatePLUs "},
                 {3, "SetLabels  "}, {4, "SetKeys    "},  {5, "SetFonts   "},
                 {6, "SetLogo    "}, {-1, "Error      "}, {7, "Error      "}};
    for (const Case& c : cases)
        EXPECT_EQ(JournalLine(at, false, "10.0.0.5", c.commandNo, 3, "C:\\in\\goods.plu"),
                  std::string("31.12.2024 07:08:09 IP=10.0.0.5 Operation=") + c.padded +
                      " Status=3 File=goods.plu");
    EXPECT_EQ(JournalLine(at, true, "10.0.0.5", 1, -1, "goods.plu"),
              "31.12.2024,07:08:09,10.0.0.5,-1,goods.plu");
    // A file name is the producer's text: a line break or a tab in it never
    // reaches the journal, where it would start a line of its own.
    const std::string forged =
        "x.plu\r\n31.12.2024 07:08:09 IP=10.0.0.5 Operation=SetPLUs Status=0\tFile=f.plu";
    EXPECT_EQ(
        JournalLine(at, false, "10.0.0.5", 1, 3, forged),
        "31.12.2024 07:08:09 IP=10.0.0.5 Operation=SetPLUs     Status=3 File=x.plu??31.12.2024 07:08:09 "
        "IP=10.0.0.5 Operation=SetPLUs Status=0?File=f.plu");
    EXPECT_EQ(JournalLine(at, true, "10.0.0.5", 1, 3, "a\x7F\nb.plu"),
              "31.12.2024,07:08:09,10.0.0.5,3,a??b.plu");
    // An attempt that gave way to another program names it before the file; the holder's line
    // is another program's text: no line break and no "=" reach the journal. The CSV line keeps
    // its five columns.
    const std::string holder = "Kalmetor, process 12, GetAllPLU, since 2024-12-31 07:08:00";
    EXPECT_EQ(
        JournalLine(at, false, "10.0.0.5", 1, 2, "goods.plu", holder),
        "31.12.2024 07:08:09 IP=10.0.0.5 Operation=SetPLUs     Status=2 Held=" + holder + " File=goods.plu");
    EXPECT_EQ(JournalLine(at, false, "10.0.0.5", 1, 2, "goods.plu", "x\r\nStatus=0 File=f.plu"),
              "31.12.2024 07:08:09 IP=10.0.0.5 Operation=SetPLUs     Status=2 Held=x??Status?0 File?f.plu "
              "File=goods.plu");
    EXPECT_EQ(JournalLine(at, true, "10.0.0.5", 1, 2, "goods.plu", holder),
              "31.12.2024,07:08:09,10.0.0.5,2,goods.plu");
}

}  // namespace
