// Crash safety of the job path: the process that scans the import folder and
// runs the workers is killed with SIGKILL at random moments while goods files
// are dropped and loaded into simulated scales, and restarted each time. At
// the end every dropped file's goods item is in every scale the file
// addressed and in no other, whole; no command file lacks its data file, and
// no journal line is torn.
//
// ZEMTA_CRASH_KILLS sets the number of kills (scripts/crash-soak runs 200).

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "common/service_utils.h"
#include "sim/goods_commands.h"
#include "sim/scale_simulator.h"
#include "tests/driver/automation/driver_fixture.h"
#include "tests/support/shop_scales.h"

extern char** environ;
namespace fs = std::filesystem;

namespace {

class CrashSafety : public DriverFixture {
  protected:
    pid_t Spawn() {
        std::vector<std::string> args{ZEMTA_CRASH_CHILD, home_.string()};
        for (auto& scale : scales_) args.push_back(scale->Address());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
        return pid;
    }
    static void Kill(pid_t pid) {
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
    }
    // Every command file has its data file beside it; counts those that do not.
    void CheckWholeJobs() {
        std::error_code error;
        for (fs::directory_iterator it(home_ / "Query", error), end; !error && it != end; it.increment(error))
            if (it->path().extension() == ".cmd" &&
                !fs::exists(fs::path(it->path()).replace_extension(".dat"))) {
                ADD_FAILURE() << it->path() << " has no data file";
                ++jobsWithoutData_;
            }
    }
    size_t CountCommands() {
        size_t n = 0;
        std::error_code error;
        for (fs::directory_iterator it(home_ / "Query", error), end; !error && it != end; it.increment(error))
            n += it->path().extension() == ".cmd";
        return n;
    }
    bool ImportEmpty() {
        std::error_code error;
        return fs::is_empty(home_ / "Import", error) || error;
    }

    fs::path home_;
    std::vector<std::unique_ptr<sim::ScaleSimulator>> scales_;
    int jobsWithoutData_ = 0;
};

TEST_F(CrashSafety, KilledAtRandomEveryDroppedFileReachesEveryAddressedScale) {
    RegisterDriverWithShortTimeouts();
    home_ = dir_ / "home";
    for (const char* sub : {"Import", "Query", "Journals"}) fs::create_directories(home_ / sub);
    for (int i = 0; i < 2; ++i) {
        scales_.push_back(testutil::StartShopScale());
        ASSERT_NE(scales_.back(), nullptr);
    }
    int kills = 12;
    if (const char* value = std::getenv("ZEMTA_CRASH_KILLS")) kills = std::max(1, std::atoi(value));
    std::mt19937 random(std::random_device{}());
    int octet0 = GetIPOctet(scales_[0]->Address(), 3), octet1 = GetIPOctet(scales_[1]->Address(), 3);
    bool canAddress = octet0 != octet1 && octet0 >= 1 && octet0 <= 254;

    // Each file holds one goods item of its own: number n, name "file-n". The
    // files are goods updates (.txu), which add to what a scale holds; a full
    // goods file (.plu) would clear the scale first.
    std::map<int, std::set<std::string>> expected;  // goods number -> scales
    int dropped = 0;
    auto drop = [&] {
        int number = dropped + 1;
        std::string data = std::to_string(number) + ",file-" + std::to_string(number) + ",1.25\r\n";
        std::string name = "goods" + std::to_string(dropped);
        std::set<std::string> targets{scales_[0]->Address(), scales_[1]->Address()};
        if (canAddress && dropped % 2 == 1) {
            char suffix[8];
            std::snprintf(suffix, sizeof suffix, "#%03d", octet0);
            name += suffix;
            targets = {scales_[0]->Address()};
        }
        ++dropped;
        // Written under another name and renamed in, as producers are told to.
        fs::path temp = home_ / ("." + name + ".part");
        std::ofstream(temp, std::ios::binary) << data;
        fs::rename(temp, home_ / "Import" / (name + ".txu"));
        expected[number] = targets;
    };

    for (int round = 0; round < kills; ++round) {
        pid_t child = Spawn();
        int lifetime = std::uniform_int_distribution<int>(50, 600)(random);
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(lifetime);
        while (std::chrono::steady_clock::now() < until) {
            if (std::uniform_int_distribution<int>(0, 3)(random) == 0) drop();
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
        Kill(child);
        CheckWholeJobs();
    }
    drop();
    // A last run that may finish everything.
    pid_t child = Spawn();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline && !(ImportEmpty() && CountCommands() == 0))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Kill(child);
    EXPECT_TRUE(ImportEmpty());
    EXPECT_EQ(CountCommands(), 0u);
    CheckWholeJobs();

    // What each scale holds, read from its memory: the goods item of every file
    // that reached it, with the name the file gave it.
    std::map<int, std::set<std::string>> reached;
    int torn = 0, misdirected = 0, lost = 0;
    for (auto& scale : scales_)
        for (auto& [number, record] : sim::StoredGoods(scale->Memory())) {
            std::string name(record.begin(), record.begin() + 36);
            name.erase(name.find_last_not_of(' ') + 1);
            if (name != "file-" + std::to_string(number)) {
                ++torn;
                ADD_FAILURE() << scale->Address() << " holds goods " << number << " named \"" << name << "\"";
            }
            reached[number].insert(scale->Address());
        }
    for (auto& [number, targets] : expected) {
        EXPECT_EQ(reached[number], targets) << "file with goods " << number;
        for (const std::string& ip : targets) lost += reached[number].count(ip) == 0;
        for (const std::string& ip : reached[number]) misdirected += targets.count(ip) == 0;
    }
    misdirected += static_cast<int>(std::count_if(
        reached.begin(), reached.end(), [&](auto& entry) { return expected.count(entry.first) == 0; }));

    int tornLines = 0;
    for (auto& entry : fs::directory_iterator(home_ / "Journals")) {
        std::string bytes = testutil::ReadFile(entry.path());
        EXPECT_TRUE(bytes.empty() || (bytes.size() >= 2 && bytes.substr(bytes.size() - 2) == "\r\n"))
            << entry.path();
        std::istringstream lines(bytes);
        std::string line;
        while (std::getline(lines, line)) {
            bool whole = line.find(" IP=") == 19 && line.find(" File=goods") != std::string::npos &&
                         line.back() == '\r';
            EXPECT_TRUE(whole) << line;
            tornLines += !whole;
        }
    }

    // The soak's account, for scripts/crash-soak to print.
    std::cout << "crash-soak: " << kills << " kills, " << dropped << " files dropped\n";
    for (auto& scale : scales_) {
        int addressed = 0, arrived = 0;
        for (auto& [number, targets] : expected)
            if (targets.count(scale->Address())) {
                ++addressed;
                arrived += reached[number].count(scale->Address()) != 0;
            }
        std::cout << "crash-soak: scale " << scale->Address() << ": " << arrived << " of " << addressed
                  << " files addressed to it reached it\n";
    }
    std::cout << "crash-soak: lost " << lost << ", torn goods " << torn << ", torn journal lines "
              << tornLines << ", jobs without data " << jobsWithoutData_ << ", misdirected " << misdirected
              << ": "
              << (lost + torn + tornLines + jobsWithoutData_ + misdirected == 0 ? "nothing lost or torn"
                                                                                : "FAULTS")
              << "\n";
}

}  // namespace
