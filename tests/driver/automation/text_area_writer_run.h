#pragma once
// The text-area writer (a driver user in a process of its own) started from a test: its
// output goes to a file of the test's folder. The test program names the writer's path in
// TEXT_AREA_WRITER.

#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/scratch_folder.h"

struct Outcome {
    int exitCode = -1;
    std::string output;
};

inline pid_t StartWriter(const std::filesystem::path& out, const std::vector<std::string>& args) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (!freopen(out.c_str(), "w", stdout) || dup2(fileno(stdout), 2) < 0) _exit(126);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(TEXT_AREA_WRITER));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(TEXT_AREA_WRITER, argv.data());
        _exit(127);
    }
    return pid;
}

// Waits for the writer pid and reads what it wrote to out.
inline Outcome FinishWriter(pid_t pid, const std::filesystem::path& out) {
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, testutil::ReadFile(out)};
}

// Computer B beside the test's computer A: a copy of A's hive (dir/registry.reg) naming a
// state folder of its own (dir/state-b, made here, open to the group as A's) where A's names
// state. Its path (dir/computer-b.reg), or an empty one when A's hive does not name state.
inline std::filesystem::path MakeSecondComputer(const std::filesystem::path& dir,
                                                const std::filesystem::path& state) {
    namespace fs = std::filesystem;
    const fs::path stateB = dir / "state-b", hiveB = dir / "computer-b.reg";
    fs::create_directory(stateB);
    fs::permissions(stateB, fs::perms(02770));
    std::string hive = testutil::ReadFile(dir / "registry.reg");
    const std::string from = "\"" + state.string() + "\"", to = "\"" + stateB.string() + "\"";
    const size_t at = hive.find(from);
    if (at == std::string::npos) return {};
    hive.replace(at, from.size(), to);
    std::ofstream(hiveB, std::ios::trunc) << hive;
    return hiveB;
}
