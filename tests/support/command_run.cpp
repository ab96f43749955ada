/*
 * Runs a command through the shell with its standard output and error sent to files in folder,
 * then returns both texts and the exit code.
 */
#include "tests/support/command_run.h"

#include <sys/wait.h>

#include <cstdlib>

#include "tests/support/scratch_folder.h"

namespace testutil {

CommandOutcome RunCommand(const std::string& command, const std::filesystem::path& folder) {
    const std::filesystem::path out = folder / "out", err = folder / "err";
    // Single quotes let folder paths that contain spaces pass through the shell as one word.
    const std::string line = command + " >'" + out.string() + "' 2>'" + err.string() + "'";
    const int status = std::system(line.c_str());
    CommandOutcome run;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadFile(out);
    run.err = ReadFile(err);
    return run;
}

}  // namespace testutil
