// Every program and script an administrator meets answers --help with what it
// does, and ends at once without side effects: nothing written where it runs,
// nothing built, installed or started.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/scratch_folder.h"

namespace fs = std::filesystem;

namespace {

struct Outcome {
    int code = -1;  // -1: still running after the limit (then killed)
    std::string out;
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
    outcome.out = testutil::ReadFile(outFile);
    return outcome;
}

TEST(Help, EveryProgramAndScriptExplainsItselfAndDoesNothingElse) {
    const std::string bin = ZEMTA_BIN_DIR, scripts = ZEMTA_SCRIPTS_DIR;
    struct Case {
        std::string program;
        std::string ask;
        std::string says;  // the first words of the answer
    } cases[] = {
        {bin + "/zemta-members", "--help", "usage: zemta-members"},
        {bin + "/zemta-members", "-h", "usage: zemta-members"},
        {bin + "/ZemtaService", "--help", "Usage: ZemtaService"},
        {bin + "/zemta-load-watch", "--help", "usage: zemta-load-watch"},
        {scripts + "/build", "--help", "Configures and builds the whole tree"},
        {scripts + "/test", "--help", "Installs what is missing, builds everything"},
        {scripts + "/crash-soak", "--help", "The long run of the job path's crash-safety test"},
        {scripts + "/fuzz", "--help", "Builds the libFuzzer targets"},
        {scripts + "/run", "--help", "Runs the system's main job without hardware"},
    };
    const fs::path scratch = testutil::MakeScratchFolder("help");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program + " " + c.ask);
        const fs::path here = scratch / fs::path(c.program).filename();
        fs::create_directories(here);
        Outcome outcome = RunIn(here, c.program, {c.ask}, std::chrono::seconds(20));
        EXPECT_EQ(outcome.code, 0) << outcome.out;
        EXPECT_EQ(outcome.out.rfind(c.says, 0), 0u) << outcome.out;
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(here))
            left.push_back(entry.path().filename().string());
        EXPECT_TRUE(left.empty()) << "left behind: " << left.front();
    }
    fs::remove_all(scratch);
}

}  // namespace
