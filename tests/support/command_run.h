#pragma once

// Runs a command line as a person or a calling program would, and keeps what it said.

#include <filesystem>
#include <string>

namespace testutil {

struct CommandOutcome {
    int exitCode = -1;  // -1 when the command did not exit normally
    std::string out, err;
};

// Runs command through the shell with its standard output and error caught in files
// of folder ("out", "err", replaced on every run).
CommandOutcome RunCommand(const std::string& command, const std::filesystem::path& folder);

}  // namespace testutil
