// Every program and script an administrator meets answers --help with
// what it does, and ends at once without side effects: nothing written where it
// runs or in the tree, nothing built, installed or started.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/scratch_folder.h"

namespace fs = std::filesystem;

namespace {

struct Outcome {
    int code = -1;  // -1: still running after the limit (then killed)
    std::string out;
    bool groupLeft = false;  // a process it started was still running after it ended
};

// Runs program with args in folder, its standard output kept, for at most limit.
Outcome RunIn(const fs::path& folder, const std::string& program, const std::vector<std::string>& args,
              std::chrono::seconds limit) {
    const fs::path outFile = folder.parent_path() / (folder.filename().string() + ".out");
    pid_t pid = fork();
    if (pid == 0) {
        // A group of its own, so that a script's children go with it on a time-out.
        setpgid(0, 0);
        if (chdir(folder.c_str()) != 0 || freopen(outFile.c_str(), "w", stdout) == nullptr) _exit(126);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    Outcome outcome;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(-pid, SIGKILL);
            waitpid(pid, &status, 0);
            outcome.out = testutil::ReadFile(outFile);
            return outcome;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    outcome.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // The program led a process group of its own: anything it started and left
    // running is still in that group.
    if (kill(-pid, 0) == 0) {
        outcome.groupLeft = true;
        kill(-pid, SIGKILL);
    }
    outcome.out = testutil::ReadFile(outFile);
    return outcome;
}

// What a run may have changed: every file under the folders given, with its size
// and modification time.
std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> Snapshot(
    const std::vector<fs::path>& roots) {
    std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> files;
    for (const fs::path& root : roots) {
        std::error_code error;
        if (!fs::exists(root, error)) continue;
        if (fs::is_regular_file(root, error)) {
            files[root.string()] = {fs::file_size(root, error), fs::last_write_time(root, error)};
            continue;
        }
        for (auto it =
                 fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, error);
             it != fs::recursive_directory_iterator(); it.increment(error)) {
            if (error) break;
            if (!it->is_regular_file(error)) continue;
            files[it->path().string()] = {it->file_size(error), it->last_write_time(error)};
        }
    }
    return files;
}

TEST(Help, EveryProgramAndScriptExplainsItselfAndDoesNothingElse) {
    const std::string bin = ZEMTA_BIN_DIR, source = ZEMTA_SOURCE_DIR;
    // The first words of each answer. Every script and sample program of the tree and
    // every program the build makes must have a row: a new one without a --help that
    // only helps fails here, before a newcomer runs it to find out what it does.
    const std::map<std::string, std::string> says = {
        {"bin/Kalmetor", "Usage: Kalmetor"},
        {"bin/ZemtaService", "Usage: ZemtaService"},
        {"bin/zemta-bench", "usage: zemta-bench"},
        {"bin/zemta-centre-bench", "Usage: zemta-centre-bench"},
        {"bin/zemta-load-watch", "usage: zemta-load-watch"},
        {"bin/zemta-members", "usage: zemta-members"},
        {"bin/zemta-regsvr", "usage: zemta-regsvr"},
        {"bin/zemta-relay-measure", "usage: zemta-relay-measure"},
        {"bin/zemta-scale-sim", "usage: zemta-scale-sim"},
        {"scripts/attack-daemon", "The full-size attacks on the loading daemon"},
        {"scripts/build", "Configures and builds the whole tree"},
        {"scripts/check-includes", "Checks the #include"},
        {"scripts/check-loopback", "Runs a command under a system-call trace"},
        {"scripts/crash-soak", "The long run of the job path's crash-safety test"},
        {"scripts/fuzz", "Builds the libFuzzer targets"},
        {"scripts/install-deps", "Installs every Debian package"},
        {"scripts/loopback-only", "Runs a command in a network namespace of its own"},
        {"scripts/relay-measures", "The long measures of the driver on a noisy network"},
        {"scripts/run", "Runs the system's main job without hardware"},
        {"scripts/test", "Installs what is missing, builds everything"},
        {"examples/make-goods", "Writes examples/goods.plu"},
    };
    // What else an answer must name: the part of a program a newcomer looks for.
    const std::map<std::string, std::vector<std::string>> names = {
        {"bin/Kalmetor", {"scale data editor", "scale search", "firmware updates", "ZemtaService"}},
    };
    std::vector<std::pair<std::string, std::string>> programs;  // row name, path
    for (const std::string folder : {"scripts", "examples"})
        for (const auto& entry : fs::directory_iterator(fs::path(source) / folder))
            if (entry.is_regular_file() &&
                (fs::status(entry).permissions() & fs::perms::owner_exec) != fs::perms::none)
                programs.emplace_back(folder + "/" + entry.path().filename().string(), entry.path().string());
    for (const auto& entry : fs::directory_iterator(bin))
        if (entry.is_regular_file() && entry.path().extension() != ".so" &&
            entry.path().extension() != ".pem" &&
            (fs::status(entry).permissions() & fs::perms::owner_exec) != fs::perms::none)
            programs.emplace_back("bin/" + entry.path().filename().string(), entry.path().string());
    ASSERT_GE(programs.size(), says.size()) << "a program or script of the table is missing";

    // Nothing a run could change may change: the sources, the samples, the build's
    // own files and programs.
    const fs::path build = fs::path(bin).parent_path();
    const std::vector<fs::path> watched = {fs::path(source) / "scripts", fs::path(source) / "examples",
                                           build / "bin", build / "build.ninja", build / "CMakeCache.txt"};
    const auto before = Snapshot(watched);
    const fs::path scratch = testutil::MakeScratchFolder("help");
    for (const auto& [row, program] : programs) {
        SCOPED_TRACE(row);
        auto it = says.find(row);
        ASSERT_NE(it, says.end()) << row << " has no row in this test: give it a --help and a row";
        for (const std::string ask : {"--help"}) {
            const fs::path here = scratch / (fs::path(program).filename().string() + ask);
            fs::create_directories(here);
            Outcome outcome = RunIn(here, program, {ask}, std::chrono::seconds(20));
            EXPECT_EQ(outcome.code, 0) << ask << ": " << outcome.out;
            EXPECT_EQ(outcome.out.rfind(it->second, 0), 0u) << ask << ": " << outcome.out;
            if (auto named = names.find(row); named != names.end()) {
                for (const std::string& what : named->second) {
                    EXPECT_NE(outcome.out.find(what), std::string::npos)
                        << ask << " does not name the " << what << ": " << outcome.out;
                }
            }
            EXPECT_FALSE(outcome.groupLeft) << ask << ": it left a process running";
            std::vector<std::string> left;
            for (const auto& entry : fs::directory_iterator(here))
                left.push_back(entry.path().filename().string());
            EXPECT_TRUE(left.empty()) << ask << ": left behind: " << left.front();
        }
    }
    const auto after = Snapshot(watched);
    for (const auto& [path, stamp] : after) {
        auto was = before.find(path);
        EXPECT_TRUE(was != before.end() && was->second == stamp) << path << " was written by a --help";
    }
    for (const auto& [path, stamp] : before)
        EXPECT_TRUE(after.count(path)) << path << " was removed by a --help";
    fs::remove_all(scratch);
}

}  // namespace
