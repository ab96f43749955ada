// The whole job path as an administrator meets it: the ZemtaService program
// with its settings file, simulated scales on loopback, files dropped into the
// import folder, and what then stands in the scales (read back through the
// driver), in the journals and on the load-state port. The sample files of
// examples/ go the same way, so what scripts/run shows is what this proves.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "common/goods_record_room.h"
#include "common/service_utils.h"
#include "common/settings_codes.h"
#include "platform/text/text.h"
#include "sim/scale_simulator.h"
#include "tests/driver/automation/driver_fixture.h"
#include "tests/service/port_client.h"
#include "tests/service/service_process.h"
#include "tests/support/shop_scales.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using com::Variant;
using Clock = std::chrono::steady_clock;

namespace {

const fs::path kExamples = ZEMTA_EXAMPLES_DIR;

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) {
        if (!part.empty() && part.back() == '\r') part.pop_back();
        parts.push_back(part);
    }
    if (!text.empty() && text.back() == separator) parts.push_back("");
    return parts;
}

// One goods line of the daemon's own layout as examples/ZemtaService.ini sets it
// (Windows-1251, no quoted columns).
struct TGoods {
    int number = 0;
    std::string name;
    int code = 0, unit = 0, dep = 0, shelfLife = 0;
    double price = 0, tare = 0;
    std::vector<std::string> ingredients;  // 16 lines, or none
};

std::vector<TGoods> ParseGoods(const std::string& file) {
    std::vector<TGoods> goods;
    for (const std::string& line : Split(file, '\n')) {
        if (line.empty()) continue;
        std::vector<std::string> f = Split(line, ',');
        TGoods g;
        g.number = std::stoi(f.at(0));
        g.name = f.at(1);
        g.code = std::stoi(f.at(2));
        g.price = std::stod(f.at(4));
        g.unit = std::stoi(f.at(5));
        g.dep = std::stoi(f.at(6));
        g.tare = std::stod(f.at(7));
        g.shelfLife = std::stoi(f.at(9));
        if (f.size() >= 32) g.ingredients.assign(f.begin() + 16, f.begin() + 32);
        goods.push_back(g);
    }
    return goods;
}

class EndToEnd : public DriverFixture {
  protected:
    void SetUp() override {
        DriverFixture::SetUp();
        RegisterDriverWithShortTimeouts();
        home_ = dir_ / "home";
        fs::create_directories(home_);
        address_ = testutil::FreeServiceAddress();
    }
    void TearDown() override {
        daemon_.reset();
        scales_.clear();
        DriverFixture::TearDown();
    }

    // Each with a serial number of its own, as real scales have: the driver keeps the
    // free blocks of a scale's long-text area by serial number.
    void StartScales(int count) {
        for (int i = 0; i < count; ++i) {
            scales_.push_back(sim::ScaleSimulator::StartUdp());
            ASSERT_NE(scales_.back(), nullptr);
            testutil::GiveShopSerialNumber(*scales_.back(), i + 1);
        }
    }
    // The daemon with the example settings file, the scales as its list, and its
    // timers and reply time-outs at percent of their production values.
    // globalSettings: lines of [GlobalSettings] that the example file does not hold.
    void StartDaemon(int percent, const std::string& globalSettings = "") {
        std::string ini = testutil::ReadInput(kExamples / "ZemtaService.ini");
        const size_t at = ini.find("[GlobalSettings]");
        ASSERT_NE(at, std::string::npos);
        ini.insert(ini.find('\n', at) + 1, globalSettings);
        ini += "[ListScales]\r\n";
        for (size_t i = 0; i < scales_.size(); ++i)
            ini += "Scale" + std::to_string(i + 1) + "=" + scales_[i]->Address() + "\r\n";
        std::ofstream(home_ / "ZemtaService.ini", std::ios::binary) << ini;
        daemon_ = std::make_unique<testutil::TServiceProcess>();
        daemon_->Start(ZEMTA_SERVICE_PROGRAM,
                       {{"ZEMTA_SERVICE_HOME", home_.string()},
                        {"ZEMTA_SERVICE_ADDRESS", address_},
                        {"ZEMTA_TEST_TIMEOUT_PERCENT", std::to_string(percent)}},
                       {}, dir_ / "out.txt");
        states_ = testutil::ConnectWhenListening(address_, 6527, 10s);
        ASSERT_NE(states_, nullptr) << Log();
        EXPECT_EQ(states_->ReadLine(), "200 Hi, this Zemta service!");
    }
    // Written under another name and renamed in, as producers are told to.
    void Drop(const std::string& name, const std::string& bytes) {
        fs::path temp = home_ / ("." + name + ".part");
        std::ofstream(temp, std::ios::binary) << bytes;
        fs::rename(temp, home_ / "Import" / name);
    }
    std::string Log() const { return testutil::ReadFile(home_ / "Log" / "ZemtaService.log"); }

    // Every line of the daily journals (dd-mm-yyyy.log), CR LF cut.
    std::vector<std::string> Journal() const {
        static const std::regex daily(R"(\d\d-\d\d-\d{4}\.log)");
        std::vector<std::string> lines;
        std::error_code error;
        for (fs::directory_iterator it(home_ / "Log", error), end; !error && it != end; it.increment(error)) {
            if (!std::regex_match(it->path().filename().string(), daily)) continue;
            std::string bytes = testutil::ReadFile(it->path());
            EXPECT_TRUE(bytes.empty() || bytes.substr(bytes.size() - 2) == "\r\n") << it->path();
            for (std::string& line : Split(bytes, '\n'))
                if (!line.empty()) lines.push_back(line);
        }
        return lines;
    }
    // Journal lines of one scale; with status, only those of that outcome.
    std::vector<std::string> JournalOf(const std::string& ip, const std::string& status = "") const {
        std::vector<std::string> out;
        for (const std::string& line : Journal())
            if (line.find(" IP=" + ip + " ") != std::string::npos &&
                (status.empty() || line.find(" Status=" + status + " ") != std::string::npos))
                out.push_back(line);
        return out;
    }
    static bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        auto deadline = Clock::now() + limit;
        while (!done()) {
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }
    // The four lines port 6527 answers for a scale.
    std::vector<std::string> LoadState(const std::string& ip) {
        states_->SendLine("ScaleLastSend " + ip);
        return states_->ReadLines(4);
    }
    std::string JobFolderContents() const {
        std::string names;
        for (const auto& entry : fs::directory_iterator(home_ / "Query"))
            if (entry.is_regular_file()) names += entry.path().filename().string() + " ";
        return names;
    }
    // The job folder once the job that wrote its journal line has ended: the worker writes
    // the line, then deletes the job's files (its lock last), and a busy machine may hold
    // the worker between the two. A file still there after some seconds stays for good.
    std::string JobFolderAfterTheJob() const {
        WaitUntil([&] { return JobFolderContents().empty(); }, 10s);
        return JobFolderContents();
    }

    com::OleObject Reader(const sim::ScaleSimulator& scale) {
        com::OleObject reader = CreateDriver();
        reader.Put("IPAddress", Variant::FromUtf8(scale.Address()));
        return reader;
    }
    // The scale holds exactly these goods, their ingredient messages included.
    void ExpectGoods(const sim::ScaleSimulator& scale, const std::vector<TGoods>& goods) {
        SCOPED_TRACE(scale.Address());
        com::OleObject reader = Reader(scale);
        reader.Call("GetAllPLU");
        ASSERT_EQ(reader.Get("LastError").ToInt(), 0) << reader.Get("LastErrorMessage").ToUtf8();
        ASSERT_EQ(reader.Get("PLUCount").ToInt(), static_cast<int>(goods.size()));
        reader.Call("GetAllMessages");
        ASSERT_EQ(reader.Get("LastError").ToInt(), 0) << reader.Get("LastErrorMessage").ToUtf8();
        std::map<int, int> slotOf;  // goods number -> PLU_CurrentNo
        for (int n = 1; n <= static_cast<int>(goods.size()); ++n) {
            reader.Put("PLU_CurrentNo", Variant(n));
            slotOf[reader.Get("PLU_Number").ToInt()] = n;
        }
        for (const TGoods& g : goods) {
            SCOPED_TRACE(g.number);
            ASSERT_TRUE(slotOf.count(g.number));
            reader.Put("PLU_CurrentNo", Variant(slotOf[g.number]));
            EXPECT_EQ(text::Utf16ToCp1251(reader.Get("PLU_Name").ToText()), g.name);
            EXPECT_EQ(reader.Get("PLU_AddCode").ToInt(), g.code);
            EXPECT_NEAR(reader.Get("PLU_Price").ToDouble(), g.price, 1e-9);
            EXPECT_EQ(reader.Get("PLU_WeightUnit").ToInt(), g.unit);
            EXPECT_EQ(reader.Get("PLU_Dep").ToInt(), g.dep);
            EXPECT_NEAR(reader.Get("PLU_Tare").ToDouble(), g.tare, 1e-9);
            EXPECT_EQ(reader.Get("PLU_ShlefTime").ToInt(), g.shelfLife);
            int message = reader.Get("PLU_Message").ToInt();
            if (g.ingredients.empty()) {
                EXPECT_EQ(message, 0);
                continue;
            }
            ASSERT_GT(message, 0);
            reader.Put("Message_CurrentNo", Variant(message));
            for (int line = 1; line <= 16; ++line)
                EXPECT_EQ(text::Utf16ToCp1251(reader.Get("Message_Line" + std::to_string(line)).ToText()),
                          g.ingredients[static_cast<size_t>(line - 1)])
                    << "line " << line;
        }
    }
    // A few lines of the sample goods file: short ones, the longest ingredients
    // (item 25) and the longest name (item 50).
    static std::string SmallGoodsFile() {
        std::vector<std::string> lines = Split(testutil::ReadInput(kExamples / "goods.plu"), '\n');
        std::string file;
        for (size_t at : {0, 1, 2, 24, 49}) file += lines.at(at) + "\r\n";
        return file;
    }

    fs::path home_;
    std::string address_;
    std::vector<std::unique_ptr<sim::ScaleSimulator>> scales_;
    std::unique_ptr<testutil::TServiceProcess> daemon_;
    std::unique_ptr<testutil::TPortClient> states_;
};

TEST_F(EndToEnd, ADroppedGoodsFileEndsInEveryListedScale) {
    ASSERT_NO_FATAL_FAILURE(StartScales(2));
    ASSERT_NO_FATAL_FAILURE(StartDaemon(5));
    for (auto& scale : scales_)
        EXPECT_EQ(LoadState(scale->Address())[1], "-1") << "no job has touched the scale yet";
    // The watcher scripts/run shows the load with follows it here too.
    testutil::TServiceProcess watcher;
    watcher.Start(ZEMTA_LOAD_WATCH_PROGRAM, {},
                  {"--address", address_, "--journals", (home_ / "Log").string(), "--until-loaded",
                   "--read-back", "--timeout", "90", scales_[0]->Address(), scales_[1]->Address()},
                  dir_ / "watch.txt");
    const std::string file = SmallGoodsFile();
    Drop("goods.plu", file);

    ASSERT_EQ(watcher.Wait(100s), 0) << testutil::ReadFile(dir_ / "watch.txt") << Log().substr(0, 8000);
    const std::string watched = testutil::ReadFile(dir_ / "watch.txt");
    for (auto& scale : scales_) {
        // The moves of the load state in between are not checked: a load of five goods
        // can begin and end between two of the watcher's polls.
        EXPECT_TRUE(std::regex_search(
            watched, std::regex(scale->Address() +
                                R"(  goods\.plu: 5 goods in the scale, loaded \d+\.\d s after the drop )"
                                R"(\((\d+\.\d s|under 0\.1 s) at work\)\n)")))
            << watched;
    }
    for (auto& scale : scales_) {
        const std::string ip = scale->Address();
        std::vector<std::string> lines = JournalOf(ip);
        ASSERT_EQ(lines.size(), 1u) << ip;
        static const std::regex form(R"(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d IP=(\S+) Operation=SetPLUs    )"
                                     R"( Status=0 File=goods\.plu)");
        std::smatch match;
        EXPECT_TRUE(std::regex_match(lines[0], match, form)) << lines[0];
        std::vector<std::string> state = LoadState(ip);
        ASSERT_EQ(state.size(), 4u);
        EXPECT_EQ(state[0], "0") << ip;
        EXPECT_EQ(state[1], "1") << ip;  // the goods command
        EXPECT_NE(state[2], "");
        EXPECT_EQ(state[3], "200 Ok");
        ExpectGoods(*scale, ParseGoods(file));
    }
    EXPECT_FALSE(fs::exists(home_ / "Import" / "goods.plu"));
    EXPECT_EQ(JobFolderAfterTheJob(), "");

    // The daemon's stop path on SIGTERM ends it cleanly.
    daemon_->Signal(SIGTERM);
    EXPECT_EQ(daemon_->Wait(), 0);
}

// What the watcher scripts/run shows says what happened: the lines a load
// skipped, why a job went to Bad, a file the daemon leaves alone, and each
// load's time from its own drop.
TEST_F(EndToEnd, TheWatcherTellsSkippedLinesRefusedJobsAndFilesLeftBehind) {
    ASSERT_NO_FATAL_FAILURE(StartScales(1));
    ASSERT_NO_FATAL_FAILURE(StartDaemon(10));
    const std::string ip = scales_[0]->Address();
    testutil::TServiceProcess watcher;
    watcher.Start(ZEMTA_LOAD_WATCH_PROGRAM, {},
                  {"--address", address_, "--journals", (home_ / "Log").string(), "--import",
                   (home_ / "Import").string(), ip},
                  dir_ / "watch.txt");
    auto watched = [&] { return testutil::ReadFile(dir_ / "watch.txt"); };
    Drop("notes.doc", "not for a scale");
    // A line with no price: the producer left its item out.
    Drop("goods.plu", SmallGoodsFile() + "999,Not for sale,0,0,0\r\n");
    ASSERT_TRUE(WaitUntil([&] { return watched().find("goods.plu: loaded") != std::string::npos; }, 90s))
        << watched() << Log().substr(0, 8000);
    Drop("short.scr", std::string(100, 'L'));
    ASSERT_TRUE(WaitUntil([&] { return watched().find("short.scr: ") != std::string::npos; }, 90s))
        << watched();
    const auto dropped = Clock::now();
    Drop("more.txu", SmallGoodsFile());
    ASSERT_TRUE(WaitUntil([&] { return watched().find("more.txu: loaded") != std::string::npos; }, 90s))
        << watched();
    const double sinceDrop = std::chrono::duration<double>(Clock::now() - dropped).count();
    // A moment for a second report of the file left behind, were there one.
    std::this_thread::sleep_for(500ms);
    watcher.Signal(SIGTERM);
    EXPECT_EQ(watcher.Wait(10s), 0);

    const std::string out = watched();
    auto count = [&](const std::string& part) {
        size_t n = 0;
        for (size_t at = out.find(part); at != std::string::npos; at = out.find(part, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("notes.doc: left in the import folder: the daemon takes only files ending in .ini"), 1u)
        << out;
    EXPECT_TRUE(
        std::regex_search(out, std::regex(ip + R"(  SetPLUs goods\.plu: loaded \d+\.\d s after the drop )"
                                               R"(\([^)]*at work\); 1 line was skipped as bad)")))
        << out;
    EXPECT_EQ(
        count(ip + "  SetLabels short.scr: refused and moved to Query/Bad, not retried: error 447 (Wrong "
                   "file size)"),
        1u)
        << out;
    std::smatch took;
    ASSERT_TRUE(
        std::regex_search(out, took, std::regex(ip + R"(  UpdatePLUs more\.txu: loaded (\d+\.\d) s after)")))
        << out;
    // Counted from its own drop, not from an earlier job's.
    EXPECT_LE(std::stod(took[1]), sinceDrop + 0.1) << out;
    // So are the times of its load state's moves.
    std::smatch moved;
    ASSERT_TRUE(std::regex_search(out, moved, std::regex(R"(\n  (\d+\.\d) s  )" + ip + "  UpdatePLUs: ")))
        << out;
    EXPECT_LE(std::stod(moved[1]), sinceDrop + 0.1) << out;
    EXPECT_EQ(out.find("tries again"), std::string::npos) << out;
}

// Two jobs of one scale that end between two of the watcher's polls: each is
// told with what the log said of it, not the other's. The watcher is held
// still (SIGSTOP) while both run, so both ends wait for its next poll. Its
// address comes from ZEMTA_SERVICE_ADDRESS, as the daemon's does.
TEST_F(EndToEnd, TheWatcherTellsEachOfTwoJobsThatEndedBetweenTwoPolls) {
    ASSERT_NO_FATAL_FAILURE(StartScales(1));
    ASSERT_NO_FATAL_FAILURE(StartDaemon(10));
    const std::string ip = scales_[0]->Address();
    testutil::TServiceProcess watcher;
    watcher.Start(ZEMTA_LOAD_WATCH_PROGRAM, {{"ZEMTA_SERVICE_ADDRESS", address_}},
                  {"--journals", (home_ / "Log").string(), ip}, dir_ / "watch.txt");
    auto watched = [&] { return testutil::ReadFile(dir_ / "watch.txt"); };
    // Its log client is connected once the daemon counts it.
    auto stat = testutil::ConnectWhenListening(address_, 6526, 10s);
    ASSERT_NE(stat, nullptr);
    ASSERT_TRUE(WaitUntil(
        [&] {
            stat->SendLine("LogClient");
            return stat->ReadLine() == "1";
        },
        20s));
    // It asks port 6527 once a second, and each question is a line of the log.
    {
        auto log = testutil::ConnectWhenListening(address_, 6525, 10s);
        ASSERT_NE(log, nullptr);
        log->ReadLines(3);
        log->SendLine("");
        while (!log->Silent(300ms)) log->ReadLine();
        // Counted over the time that really passed: a busy machine stretches the 4 s.
        const auto from = Clock::now();
        std::this_thread::sleep_for(4s);
        log->SendLine("");
        int asked = 0;
        while (!log->Silent(300ms))
            asked += log->ReadLine().find("Receive command - ScaleLastSend.") != std::string::npos;
        const double seconds = std::chrono::duration<double>(Clock::now() - from).count();
        EXPECT_GE(asked, 2) << "in " << seconds << " s";
        EXPECT_LE(asked, seconds + 2) << "in " << seconds << " s";
    }
    watcher.Signal(SIGSTOP);
    Drop("goods.plu", SmallGoodsFile() + "999,Not for sale,0,0,0\r\n");
    Drop("short.scr", std::string(100, 'L'));
    ASSERT_TRUE(WaitUntil([&] { return JournalOf(ip).size() == 2; }, 90s)) << Log().substr(0, 8000);
    watcher.Signal(SIGCONT);
    ASSERT_TRUE(WaitUntil(
        [&] {
            const std::string out = watched();
            return out.find("goods.plu: ") != std::string::npos &&
                   out.find("short.scr: ") != std::string::npos;
        },
        20s))
        << watched();
    watcher.Signal(SIGTERM);
    EXPECT_EQ(watcher.Wait(10s), 0);
    const std::string out = watched();
    EXPECT_TRUE(std::regex_search(
        out, std::regex(ip + R"(  SetPLUs goods\.plu: loaded in [^;\n]*; 1 line was skipped as bad)")))
        << out;
    EXPECT_NE(out.find(ip + "  SetLabels short.scr: refused and moved to Query/Bad, not retried: error 447 "
                            "(Wrong file size)"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("sends it again"), std::string::npos) << out;
}

// The log port answers only a client that asks; the watcher's --log asks. By
// default it shows what an administrator acts on (a job refused); --all adds the
// routine lines (each question to a port, each step of a load).
TEST_F(EndToEnd, TheWatcherFollowsTheLog) {
    ASSERT_NO_FATAL_FAILURE(StartScales(1));
    ASSERT_NO_FATAL_FAILURE(StartDaemon(10));
    testutil::TServiceProcess follower, administrator;
    follower.Start(ZEMTA_LOAD_WATCH_PROGRAM, {{"LC_ALL", "C.UTF-8"}},
                   {"--log", "--all", "--address", address_}, dir_ / "log.txt");
    administrator.Start(ZEMTA_LOAD_WATCH_PROGRAM, {{"LC_ALL", "C.UTF-8"}}, {"--log", "--address", address_},
                        dir_ / "admin.txt", dir_ / "admin-err.txt");
    Drop("goods.plu", SmallGoodsFile());
    ASSERT_TRUE(WaitUntil([&] { return JournalOf(scales_[0]->Address(), "0").size() == 1; }, 90s));
    Drop("short.scr", std::string(100, 'L'));
    ASSERT_TRUE(WaitUntil([&] { return JournalOf(scales_[0]->Address()).size() == 2; }, 90s));
    ASSERT_TRUE(WaitUntil(
        [&] {
            return testutil::ReadFile(dir_ / "log.txt").find("Transfer success.") != std::string::npos &&
                   testutil::ReadFile(dir_ / "admin.txt").find("Job refused by the scale") !=
                       std::string::npos;
        },
        10s))
        << testutil::ReadFile(dir_ / "log.txt") << testutil::ReadFile(dir_ / "admin.txt");
    follower.Signal(SIGTERM);
    administrator.Signal(SIGTERM);
    EXPECT_EQ(follower.Wait(10s), 0);
    EXPECT_EQ(administrator.Wait(10s), 0);
    const std::string hello =
        "Hello! (\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82)\nThis Zemta log server.\n";
    const std::string out = testutil::ReadFile(dir_ / "log.txt");
    EXPECT_EQ(out.rfind(hello, 0), 0u) << out;
    EXPECT_NE(out.find("ServiceExecute: Command file <"), std::string::npos) << out;
    EXPECT_NE(out.find("{0} "), std::string::npos) << out;
    const std::string admin = testutil::ReadFile(dir_ / "admin.txt");
    EXPECT_EQ(admin.rfind(hello, 0), 0u) << admin;
    EXPECT_NE(admin.find("{5} "), std::string::npos) << admin;
    for (const char* routine : {"{0} ", "{1} ", "Transfer success.", "Receive command"})
        EXPECT_EQ(admin.find(routine), std::string::npos) << routine << " in\n" << admin;
    EXPECT_NE(testutil::ReadFile(dir_ / "admin-err.txt").find("--all shows every line"), std::string::npos);

    // Nothing listening: it says so and ends.
    daemon_->Signal(SIGTERM);
    ASSERT_EQ(daemon_->Wait(), 0);
    follower.Start(ZEMTA_LOAD_WATCH_PROGRAM, {}, {"--log", "--address", address_}, dir_ / "log.txt",
                   dir_ / "log-err.txt");
    EXPECT_EQ(follower.Wait(10s), 1);
    EXPECT_NE(testutil::ReadFile(dir_ / "log-err.txt")
                  .find("the daemon's log port " + address_ + ":6525 does not answer"),
              std::string::npos);
}

TEST_F(EndToEnd, AFileNamedForOneScaleReachesOnlyThatScale) {
    ASSERT_NO_FATAL_FAILURE(StartScales(2));
    // The scales are told apart by the last part of their addresses.
    while (GetIPOctet(scales_[0]->Address(), 3) == GetIPOctet(scales_[1]->Address(), 3) ||
           GetIPOctet(scales_[0]->Address(), 3) > 254) {
        scales_[0] = sim::ScaleSimulator::StartUdp();
        ASSERT_NE(scales_[0], nullptr);
        testutil::GiveShopSerialNumber(*scales_[0], 1);
    }
    ASSERT_NO_FATAL_FAILURE(StartDaemon(5));
    char name[32];
    std::snprintf(name, sizeof name, "goods#%03d.plu", GetIPOctet(scales_[0]->Address(), 3));
    const std::string file = SmallGoodsFile();
    Drop(name, file);

    const std::string target = scales_[0]->Address(), other = scales_[1]->Address();
    ASSERT_TRUE(WaitUntil([&] { return !JournalOf(target).empty(); }, 90s)) << Log().substr(0, 8000);
    EXPECT_EQ(JournalOf(target, "0").size(), 1u);
    ExpectGoods(*scales_[0], ParseGoods(file));
    // Nothing is left that could still go to the other scale, and nothing went.
    EXPECT_FALSE(fs::exists(home_ / "Import" / name));
    EXPECT_EQ(JobFolderAfterTheJob(), "");
    EXPECT_TRUE(JournalOf(other).empty());
    EXPECT_TRUE(scales_[1]->Journal().empty()) << "the other scale was spoken to";
    EXPECT_EQ(LoadState(other)[0], "-1");
}

// A shop's export writes its 500 goods straight into the import folder as soon as the
// daemon has started and pauses 8 s with the file open, longer than the scan's wait for
// a file to stay unchanged: the daemon waits for its writer, and the scale ends with
// every one of the goods.
TEST_F(EndToEnd, AGoodsFileWrittenStraightIntoTheFolderWithAPauseLoadsWhole) {
    ASSERT_NO_FATAL_FAILURE(StartScales(1));
    ASSERT_NO_FATAL_FAILURE(StartDaemon(5));
    std::string file;
    for (int i = 1; i <= 500; ++i)
        file += std::to_string(i) + ",Item " + std::to_string(i) + "," + std::to_string(200000 + i) + ",7," +
                std::to_string(10 + i % 90) + ".25,4,2,0.007,,3,,0,0,0,0,\r\n";
    const fs::path target = home_ / "Import" / "goods.plu";
    const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0660);
    ASSERT_GE(fd, 0);
    const size_t half = file.size() / 2;
    ASSERT_EQ(write(fd, file.data(), half), ssize_t(half));
    std::this_thread::sleep_for(8s);
    const std::string ip = scales_[0]->Address();
    EXPECT_TRUE(JournalOf(ip).empty()) << "taken while its writer held it";
    ASSERT_EQ(write(fd, file.data() + half, file.size() - half), ssize_t(file.size() - half));
    close(fd);

    ASSERT_TRUE(WaitUntil([&] { return !JournalOf(ip).empty(); }, 90s)) << Log().substr(0, 8000);
    EXPECT_EQ(JournalOf(ip).size(), 1u);
    EXPECT_EQ(JournalOf(ip, "0").size(), 1u);
    ExpectGoods(*scales_[0], ParseGoods(file));
    // Said once, naming the writer and how it holds the file.
    const std::string log = Log();
    const std::string waits =
        "Import file <goods.plu> is still open for writing by process " + std::to_string(getpid()) + " (";
    size_t told = 0;
    for (size_t at = log.find(waits); at != std::string::npos; at = log.find(waits, at + 1)) ++told;
    EXPECT_EQ(told, 1u) << log.substr(0, 8000);
}

TEST_F(EndToEnd, AScaleSilentForTheFirstAttemptsIsLoadedOnTheNextRetry) {
    ASSERT_NO_FATAL_FAILURE(StartScales(1));
    sim::ScaleSimulator& scale = *scales_[0];
    for (int command = 0; command < 256; ++command) scale.AddFault({command, -1, 0, sim::FaultKind::Silent});
    // At 2% a retry comes 12 s (and the worker's jitter, at most 0.2 s) after a failure.
    const auto retry = 12200ms;
    ASSERT_NO_FATAL_FAILURE(StartDaemon(2, "SendThreadsCount=1\r\n"));
    const std::string file = SmallGoodsFile();
    Drop("goods.plu", file);
    const std::string ip = scale.Address();

    ASSERT_TRUE(WaitUntil([&] { return !JournalOf(ip).empty(); }, 30s)) << Log().substr(0, 8000);
    const auto firstFailure = Clock::now();
    ASSERT_TRUE(WaitUntil([&] { return JournalOf(ip).size() >= 2; }, retry + 10s));
    const auto secondFailure = Clock::now();
    // The second attempt waited for the retry timer.
    EXPECT_GT(secondFailure - firstFailure, retry - 1s);
    EXPECT_TRUE(JournalOf(ip, "0").empty());
    EXPECT_EQ(LoadState(ip)[3], "200 Ok");
    EXPECT_NE(LoadState(ip)[0], "0");

    scale.ClearFaults();
    ASSERT_TRUE(WaitUntil([&] { return !JournalOf(ip, "0").empty(); }, retry + 10s))
        << "not loaded within one retry after the scale answered";
    EXPECT_EQ(JournalOf(ip).size(), 3u);
    EXPECT_EQ(LoadState(ip)[0], "0");
    ExpectGoods(scale, ParseGoods(file));
    EXPECT_EQ(JobFolderAfterTheJob(), "");
}

// A scale another program of this computer holds does not stop the others: with one
// worker, the job of the held scale gives the worker back at once (its log naming the
// holder), the other scale loads meanwhile, and the held one loads on its retry once the
// hold is gone.
TEST_F(EndToEnd, AScaleHeldByAnotherProgramDoesNotStopTheOthers) {
    ASSERT_NO_FATAL_FAILURE(StartScales(2));
    sim::ScaleSimulator& held = *scales_[0];
    sim::ScaleSimulator& free = *scales_[1];
    com::OleObject holder = Reader(held);
    std::optional<ScaleHold> hold;
    hold.emplace(holder, true);
    ASSERT_TRUE(hold->Held()) << holder.Get("LastErrorMessage").ToUtf8();
    // At 2% a retry comes 12 s (and the worker's jitter, at most 0.2 s) after a failure.
    const auto retry = 12200ms;
    ASSERT_NO_FATAL_FAILURE(StartDaemon(2, "SendThreadsCount=1\r\n"));
    const std::string file = SmallGoodsFile();
    Drop("goods.plu", file);

    ASSERT_TRUE(WaitUntil([&] { return !JournalOf(free.Address(), "0").empty(); }, 30s))
        << Log().substr(0, 8000);
    ExpectGoods(free, ParseGoods(file));
    ASSERT_TRUE(WaitUntil([&] { return !JournalOf(held.Address()).empty(); }, 10s));
    EXPECT_TRUE(JournalOf(held.Address(), "0").empty());
    EXPECT_NE(Log().find("Scale is held by another operation: " + std::string(program_invocation_short_name) +
                         ", process " + std::to_string(getpid()) + ", a hold for writing, since "),
              std::string::npos)
        << Log().substr(0, 8000);

    hold.reset();
    ASSERT_TRUE(WaitUntil([&] { return !JournalOf(held.Address(), "0").empty(); }, retry + 10s))
        << "not loaded within one retry after the hold ended";
    ExpectGoods(held, ParseGoods(file));
}

// A hold that ends within a few seconds (another program reading the scale, as the
// control centre does with each scale of its list) is waited for: the job loads the scale
// in the same attempt, its log saying whom it waited for, and no transfer fails.
TEST_F(EndToEnd, AScaleHeldForAMomentIsLoadedInTheSameAttempt) {
    ASSERT_NO_FATAL_FAILURE(StartScales(1));
    sim::ScaleSimulator& scale = *scales_[0];
    com::OleObject holder = Reader(scale);
    std::optional<ScaleHold> hold;
    hold.emplace(holder, false);
    ASSERT_TRUE(hold->Held()) << holder.Get("LastErrorMessage").ToUtf8();
    // At 20% the wait lasts 1 s, and a retry would come 120 s after a failure. The file
    // keeps the wait's line (level 3) too.
    ASSERT_NO_FATAL_FAILURE(StartDaemon(20, "SendThreadsCount=1\r\nMaxLogLevelEvent=3\r\n"));
    const std::string file = SmallGoodsFile();
    Drop("goods.plu", file);
    const std::string waits = "The scale is held by " + std::string(program_invocation_short_name) +
                              ", process " + std::to_string(getpid()) + ", a hold for reading, since ";
    ASSERT_TRUE(WaitUntil([&] { return Log().find(waits) != std::string::npos; }, 30s))
        << Log().substr(0, 8000);
    hold.reset();
    ASSERT_TRUE(WaitUntil([&] { return !JournalOf(scale.Address(), "0").empty(); }, 30s))
        << Log().substr(0, 8000);
    ExpectGoods(scale, ParseGoods(file));
    EXPECT_EQ(Log().find("Scale is held by another operation"), std::string::npos) << Log().substr(0, 8000);
    EXPECT_EQ(JournalOf(scale.Address()).size(), 1u);
}

// A scale another program holds a little longer than the daemon's brief wait (a Get in
// the editor): the attempt gives way, its journal line naming the holder, and the job is
// tried again soon after the hold ends, not on the retry period (120 s at 20%); the watcher
// says whom it gave way to. A hold that outlasts every short retry falls back to the retry
// period: the short retries in a row are bounded.
TEST_F(EndToEnd, AScaleHeldByAShortReadIsLoadedSoonAfterItEnds) {
    ASSERT_NO_FATAL_FAILURE(StartScales(1));
    sim::ScaleSimulator& scale = *scales_[0];
    const std::string ip = scale.Address();
    com::OleObject holder = Reader(scale);
    std::optional<ScaleHold> hold;
    hold.emplace(holder, false);
    ASSERT_TRUE(hold->Held()) << holder.Get("LastErrorMessage").ToUtf8();
    ASSERT_NO_FATAL_FAILURE(StartDaemon(20, "SendThreadsCount=1\r\n"));
    testutil::TServiceProcess watcher;
    watcher.Start(ZEMTA_LOAD_WATCH_PROGRAM, {},
                  {"--address", address_, "--journals", (home_ / "Log").string(), ip}, dir_ / "watch.txt");
    const std::string file = SmallGoodsFile();
    Drop("goods.plu", file);
    const std::string named = std::string(program_invocation_short_name) + ", process " +
                              std::to_string(getpid()) + ", a hold for reading, since ";
    ASSERT_TRUE(WaitUntil([&] { return !JournalOf(ip).empty(); }, 30s)) << Log().substr(0, 8000);
    const std::string first = JournalOf(ip).front();
    EXPECT_NE(first.find(" Held=" + named), std::string::npos) << first;
    EXPECT_NE(first.find(" File=goods.plu"), std::string::npos) << first;
    // Held a little longer: the next short attempt gives way too.
    ASSERT_TRUE(WaitUntil([&] { return JournalOf(ip).size() >= 2; }, 30s)) << Log().substr(0, 8000);
    hold.reset();
    const auto released = Clock::now();
    ASSERT_TRUE(WaitUntil([&] { return !JournalOf(ip, "0").empty(); }, 60s))
        << "not loaded soon after the hold ended\n"
        << Log().substr(0, 8000);
    // Soon: well within the retry period (120 s at 20%) it would otherwise wait, however
    // busy the machine.
    EXPECT_LT(Clock::now() - released, 120s / 4);
    ExpectGoods(scale, ParseGoods(file));
    auto watched = [&] { return testutil::ReadFile(dir_ / "watch.txt"); };
    ASSERT_TRUE(WaitUntil([&] { return watched().find("goods.plu: loaded") != std::string::npos; }, 10s))
        << watched();
    EXPECT_NE(watched().find(ip + "  SetPLUs goods.plu: attempt given way: the scale was held by " + named),
              std::string::npos)
        << watched();
    watcher.Signal(SIGTERM);
    EXPECT_EQ(watcher.Wait(10s), 0);
}

TEST_F(EndToEnd, AScaleHeldLongIsTriedAgainSoonOnlyABoundedNumberOfTimes) {
    ASSERT_NO_FATAL_FAILURE(StartScales(1));
    sim::ScaleSimulator& scale = *scales_[0];
    const std::string ip = scale.Address();
    com::OleObject holder = Reader(scale);
    std::optional<ScaleHold> hold;
    hold.emplace(holder, true);
    ASSERT_TRUE(hold->Held()) << holder.Get("LastErrorMessage").ToUtf8();
    // At 2%: a short retry 0.2 s after the attempt, which waits 0.1 s; the retry period 12 s.
    // The file keeps the retries' lines (level 4) too.
    ASSERT_NO_FATAL_FAILURE(StartDaemon(2, "SendThreadsCount=1\r\nMaxLogLevelEvent=4\r\n"));
    Drop("goods.plu", SmallGoodsFile());
    // The first attempt and its twelve short retries (each a worker's pass apart); the
    // thirteenth attempt falls back to the retry period, which its log line says.
    const std::string fallsBack = "<" + ip + "> Retry timer started.";
    ASSERT_TRUE(WaitUntil([&] { return Log().find(fallsBack) != std::string::npos; }, 60s))
        << JournalOf(ip).size() << "\n"
        << Log().substr(0, 8000);
    const auto parked = Clock::now();
    EXPECT_EQ(JournalOf(ip).size(), 13u) << Log().substr(0, 8000);
    const std::string log = Log();
    EXPECT_NE(log.find("tried again in 200 ms (12 of 12)"), std::string::npos) << log.substr(0, 8000);
    EXPECT_LT(log.find("tried again in 200 ms (12 of 12)"), log.find(fallsBack)) << log.substr(0, 8000);
    EXPECT_EQ(log.find("(13 of 12)"), std::string::npos) << log.substr(0, 8000);
    // Free from now on, the scale is loaded on the retry period (12 s), not on a short
    // retry 0.2 s away: the next attempt is the fourteenth and the load's last. A busy
    // machine only makes that wait longer; half the period leaves room for this test's
    // own late look at the log.
    hold.reset();
    ASSERT_TRUE(WaitUntil([&] { return !JournalOf(ip, "0").empty(); }, 60s)) << Log().substr(0, 8000);
    EXPECT_GT(Clock::now() - parked, 6s) << "tried again before the retry period\n" << Log().substr(0, 8000);
    EXPECT_EQ(JournalOf(ip).size(), 14u);
}

// A goods item's price and production date as a scale holds them.
struct TItem {
    double price = 0, date = 0;
    // The date read back is whole hours from 2000 on: equal to a second.
    bool operator==(const TItem& o) const {
        return std::fabs(price - o.price) < 1e-9 && std::fabs(date - o.date) < 1.0 / 86400;
    }
};
std::ostream& operator<<(std::ostream& out, const TItem& item) {
    return out << "{" << item.price << ", " << text::FormatDateTimeDMYHNS(item.date) << "}";
}

// A production date cell that holds text but no date makes its line bad, with the field
// and the value in the log, and its file is refused whole before anything is cleared:
// left out, a full load would erase that item and an update would keep its old date,
// both journalled as done. The scale keeps exactly what it had.
TEST_F(EndToEnd, ADateCellThatHoldsNoDateRefusesItsFileAndTheScaleKeepsWhatItHad) {
    ASSERT_NO_FATAL_FAILURE(StartScales(1));
    sim::ScaleSimulator& scale = *scales_[0];
    ASSERT_NO_FATAL_FAILURE(StartDaemon(5));
    const std::string ip = scale.Address();
    const char* const notDates[] = {"14:60 15.12.2026", "25:00 15.12.2026", "31.02.2026", "15.12.2026 14:00",
                                    "14:00:30 15.12.2026"};
    // A line of the example layout: the production date is its eleventh field.
    auto line = [](int number, const std::string& price, const std::string& date) {
        return std::to_string(number) + ",Item " + std::to_string(number) + ",0,7," + price + ",4,1,0,,0," +
               date + ",0,0,0,0,\r\n";
    };
    auto held = [&] {
        std::map<int, TItem> items;
        com::OleObject reader = Reader(scale);
        reader.Call("GetAllPLU");
        EXPECT_EQ(reader.Get("LastError").ToInt(), 0) << reader.Get("LastErrorMessage").ToUtf8();
        for (int n = 1; n <= reader.Get("PLUCount").ToInt(); ++n) {
            reader.Put("PLU_CurrentNo", Variant(n));
            items[reader.Get("PLU_Number").ToInt()] = {reader.Get("PLU_Price").ToDouble(),
                                                       reader.Get("PLU_ProductionDate").ToDate()};
        }
        return items;
    };
    auto logTells = [&](size_t times) {
        const std::string log = Log();
        for (const char* date : notDates) {
            const std::string said = "ProductionDate \"" + std::string(date) + "\" is no date";
            size_t n = 0;
            for (size_t at = log.find(said); at != std::string::npos; at = log.find(said, at + 1)) ++n;
            if (n < times) return false;
        }
        return true;
    };
    auto settled = [&] { return fs::is_empty(home_ / "Import") && JobFolderContents().empty(); };

    // Five items with dates at whole hours (as the scale keeps them), one without.
    std::string goods;
    std::map<int, TItem> loaded;
    for (int k = 1; k <= 5; ++k) {
        char date[32];
        std::snprintf(date, sizeof date, "%02d:00 15.12.2026", 8 + k);
        goods += line(k, std::to_string(k) + ".5", date);
        loaded[k] = {k + 0.5, text::EncodeDateTime(2026, 12, 15, 8 + k, 0, 0, 0)};
    }
    goods += line(6, "6.5", "");
    loaded[6] = {6.5, 0};
    Drop("goods.plu", goods);
    ASSERT_TRUE(WaitUntil([&] { return JournalOf(ip, "0").size() == 1; }, 90s)) << Log().substr(0, 8000);
    ASSERT_EQ(held(), loaded);

    // A full load of nothing but such lines: refused, nothing cleared.
    std::string refused;
    for (int k = 1; k <= 5; ++k) refused += line(k, "9.5", notDates[k - 1]);
    Drop("dates.plu", refused);
    ASSERT_TRUE(WaitUntil([&] { return settled() && (logTells(1) || JournalOf(ip).size() > 1); }, 90s))
        << Log().substr(0, 8000);
    EXPECT_TRUE(logTells(1)) << Log().substr(0, 8000);
    EXPECT_NE(
        Log().find("> Job refused by the daemon: line 1, goods 1: ProductionDate \"14:60 15.12.2026\" is "
                   "no date"),
        std::string::npos)
        << Log().substr(0, 8000);
    EXPECT_EQ(JournalOf(ip, "0").size(), 1u);
    EXPECT_EQ(held(), loaded);

    // The same six items again, item 2 with a day its month has not: as a full load and as
    // an update, refused with the line and the value, journalled as refused.
    std::string reload;
    for (int k = 1; k <= 6; ++k) reload += line(k, "7.25", k == 2 ? "31.02.2026" : "10:00 16.12.2026");
    size_t journalled = JournalOf(ip).size();
    for (const char* name : {"again.plu", "again.txu"}) {
        SCOPED_TRACE(name);
        Drop(name, reload);
        ASSERT_TRUE(WaitUntil([&] { return settled() && JournalOf(ip).size() > journalled; }, 90s))
            << Log().substr(0, 8000);
        journalled = JournalOf(ip).size();
        EXPECT_EQ(JournalOf(ip, "0").size(), 1u);
        EXPECT_EQ(JournalOf(ip, "4").size(), journalled - 1) << Log().substr(0, 8000);
        EXPECT_NE(Log().find("> Job refused by the daemon: line 2, goods 2: ProductionDate \"31.02.2026\" is "
                             "no date"),
                  std::string::npos)
            << Log().substr(0, 8000);
        EXPECT_EQ(held(), loaded);
        EXPECT_EQ(LoadState(ip)[0], "4");
    }

    // An update with the five bad lines and a good one: refused too, nothing changes.
    Drop("dates.txu", refused + line(6, "7.25", ""));
    ASSERT_TRUE(WaitUntil([&] { return settled() && JournalOf(ip).size() > journalled; }, 90s))
        << Log().substr(0, 8000);
    EXPECT_TRUE(logTells(2)) << Log().substr(0, 8000);
    EXPECT_EQ(JournalOf(ip, "0").size(), 1u);
    EXPECT_EQ(held(), loaded);
}

TEST_F(EndToEnd, TheExampleFilesLoadIntoAScale) {
    ASSERT_NO_FATAL_FAILURE(StartScales(1));
    sim::ScaleSimulator& scale = *scales_[0];
    ASSERT_NO_FATAL_FAILURE(StartDaemon(5));
    const std::string goods = testutil::ReadInput(kExamples / "goods.plu");
    const std::string settings = testutil::ReadInput(kExamples / "scale-settings.ini");
    const std::string keys = testutil::ReadInput(kExamples / "hot-keys.key");
    const std::string ip = scale.Address();
    Drop("goods.plu", goods);
    Drop("scale-settings.ini", settings);
    Drop("hot-keys.key", keys);
    ASSERT_TRUE(WaitUntil([&] { return JournalOf(ip).size() >= 3; }, 180s)) << Log().substr(0, 8000);
    EXPECT_EQ(JournalOf(ip, "0").size(), 3u);
    for (const char* operation : {"SetPLUs", "SetSettings", "SetKeys"}) {
        size_t found = 0;
        for (const std::string& line : JournalOf(ip, "0"))
            found += line.find(std::string(" Operation=") + operation) != std::string::npos;
        EXPECT_EQ(found, 1u) << operation;
    }

    std::vector<TGoods> expected = ParseGoods(goods);
    ASSERT_EQ(expected.size(), 1000u);
    ExpectGoods(scale, expected);

    com::OleObject reader = Reader(scale);
    reader.Call("GetSettings");
    ASSERT_EQ(reader.Get("LastError").ToInt(), 0) << reader.Get("LastErrorMessage").ToUtf8();
    size_t checked = 0;
    for (const std::string& line : Split(settings, '\n')) {
        size_t eq = line.find('=');
        if (line.empty() || line[0] == ';' || line[0] == '[' || eq == std::string::npos) continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "Version" || key == "AlignPaper" || key.rfind("UserBarCode", 0) == 0) continue;
        SCOPED_TRACE(key);
        Variant got = reader.Get("Settings_" + key);
        // The file keeps list items; these three go to the scale as the items' codes.
        if (key == "BarCodeType") value = std::to_string(SettingsCode::BarCodeType(std::stoi(value)));
        if (key == "TotalPricePrecision")
            value = std::to_string(SettingsCode::TotalPricePrecision(std::stoi(value)));
        if (key == "Rounding") value = std::to_string(SettingsCode::Rounding(std::stoi(value)));
        if (value == "True" || value == "False")
            EXPECT_EQ(got.ToBool(), value == "True");
        else
            EXPECT_EQ(got.ToUtf8(), value);
        ++checked;
    }
    EXPECT_EQ(checked, 55u);  // every setting but the user bar code
    // Field 1 (code 1): shift + 1 over the length 5; field 2 (code 3) over 4; field 3 has no length.
    EXPECT_EQ(reader.Get("Settings_UserBarCode").ToUtf8(), "355400000000");

    reader.Call("GetHotKeys");
    ASSERT_EQ(reader.Get("LastError").ToInt(), 0) << reader.Get("LastErrorMessage").ToUtf8();
    std::map<int, int> onKey;
    for (const std::string& line : Split(keys, '\n'))
        if (line.rfind("Key", 0) == 0)
            onKey[std::stoi(line.substr(3))] = std::stoi(line.substr(line.find('=') + 1));
    ASSERT_EQ(onKey.size(), 168u);  // the keys a scale keeps
    for (int key = 1; key <= 224; ++key)
        EXPECT_EQ(reader.Call("GetHotKeyValue", {Variant(key)}).ToInt(), onKey[key]) << "key " << key;
}

// The editor's files dropped into Import, as the issue saw them: the sample settings file
// holds user bar code fields 1 to 3 only, and a hot-keys file names four keys. The scale
// keeps its own fields 4 to 6 (at their places, after the file's) and every key not named.
TEST_F(EndToEnd, AFileHeldInPartLeavesTheRestAsTheScaleHasIt) {
    ASSERT_NO_FATAL_FAILURE(StartScales(1));
    sim::ScaleSimulator& scale = *scales_[0];
    {
        com::OleObject d = Reader(scale);
        d.Call("InitBufferSettings");
        d.Put("Settings_UserBarCode", Variant::FromUtf8("8253145262B2"));
        d.Call("SetSettings");
        ASSERT_EQ(d.Get("LastError").ToInt(), 0) << d.Get("LastErrorMessage").ToUtf8();
        d.Call("InitBufferHotKey");
        for (int key = 1; key <= 168; ++key) d.Call("SetHotKeyValue", {Variant(key), Variant(500 + key)});
        d.Call("SetHotKeys");
        ASSERT_EQ(d.Get("LastError").ToInt(), 0) << d.Get("LastErrorMessage").ToUtf8();
    }
    ASSERT_NO_FATAL_FAILURE(StartDaemon(5));
    const std::string ip = scale.Address();
    Drop("scale-settings.ini", testutil::ReadInput(kExamples / "scale-settings.ini"));
    Drop("hot-keys.key", "[HotKeys]\r\nVersion=1\r\nKey1=7\r\nKey2=0\r\nKey100=42\r\nKey168=999999\r\n");
    ASSERT_TRUE(WaitUntil([&] { return JournalOf(ip).size() >= 2; }, 90s)) << Log().substr(0, 8000);
    EXPECT_EQ(JournalOf(ip, "0").size(), 2u) << Log().substr(0, 8000);

    com::OleObject reader = Reader(scale);
    reader.Call("GetSettings");
    ASSERT_EQ(reader.Get("LastError").ToInt(), 0) << reader.Get("LastErrorMessage").ToUtf8();
    // The file's weight (35) and store code (54), its field 3 no field (its place 00, as the
    // editor sends the same file); the scale's 52 62 B2 at places 4 to 6.
    EXPECT_EQ(reader.Get("Settings_UserBarCode").ToUtf8(), "3554005262B2");
    reader.Call("GetHotKeys");
    ASSERT_EQ(reader.Get("LastError").ToInt(), 0) << reader.Get("LastErrorMessage").ToUtf8();
    const std::map<int, int> named = {{1, 7}, {2, 0}, {100, 42}, {168, 999999}};
    for (int key = 1; key <= 224; ++key) {
        const auto it = named.find(key);
        EXPECT_EQ(reader.Call("GetHotKeyValue", {Variant(key)}).ToInt(), it != named.end() ? it->second
                                                                         : key <= 168      ? 500 + key
                                                                                           : 0)
            << "key " << key;
    }
}

}  // namespace
