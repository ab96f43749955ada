/*
 * Runs a program as a forked child of a test and tracks it by its pid alone: Start forks, Wait
 * polls the child until it ends or a limit passes, Signal forwards a signal, and the destructor
 * kills and reaps a child still running. ConnectWhenListening retries a connection until a
 * deadline.
 */
#include "tests/service/service_process.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

namespace testutil {

TServiceProcess::~TServiceProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        // Reaping after the kill leaves no zombie behind.
        waitpid(pid_, nullptr, 0);
    }
}

void TServiceProcess::Start(const std::string& program, const std::map<std::string, std::string>& env,
                            const std::vector<std::string>& args, const std::filesystem::path& outFile,
                            const std::filesystem::path& errFile) {
    pid_ = fork();
    // The parent returns at once; a failed fork leaves pid_ at -1, so Running is false.
    if (pid_ != 0) return;
    for (auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    // The child reports failures through its exit code: 126 for a failed redirection, 127 below
    // when execv returns.
    if (freopen(outFile.c_str(), "w", stdout) == nullptr) _exit(126);
    if (!errFile.empty() && freopen(errFile.c_str(), "w", stderr) == nullptr) _exit(126);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
}

int TServiceProcess::Wait(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return -1;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            // A signal ends as 128 plus its number, so SIGTERM gives 143.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

void TServiceProcess::Signal(int signal) {
    if (pid_ > 0) kill(pid_, signal);
}

std::unique_ptr<TPortClient> ConnectWhenListening(const std::string& address, uint16_t port,
                                                  std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        try {
            return std::make_unique<TPortClient>(address, port);
        } catch (const std::exception&) {
            // At least one attempt is made even with a zero limit; retries come every 25 ms.
            if (std::chrono::steady_clock::now() >= deadline) return nullptr;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }
}

}  // namespace testutil
