#pragma once

// A private folder for one test's files, and reading back what the code under test wrote.

#include <filesystem>
#include <string>

namespace testutil {

// A new folder "<prefix>-XXXXXX" under the temporary directory ($TMPDIR, else /tmp), made
// with mode 0700 under a name no other test can hold; its canonical path, so that it
// compares equal to paths the code under test resolves. Throws when none can be made.
std::filesystem::path MakeScratchFolder(const std::string& prefix);

// A file's bytes as they stand; empty for a file that is missing or cannot be read.
std::string ReadFile(const std::filesystem::path& path);

// A file a test takes as its input (an example, a golden file, a picture of the docs):
// its bytes. Throws, naming the file, when it is missing, cannot be read or is empty: the
// test ends there with that message instead of going on without its input.
std::string ReadInput(const std::filesystem::path& path);

// Makes folder a driver state folder in which the record of the scale serialNumber cannot
// be kept, while its lock can still be taken: a folder of files stands where the record
// belongs, and every name it could be set aside under is taken the same way.
void BlockTextAreaRecord(const std::filesystem::path& folder, const std::string& serialNumber);

}  // namespace testutil
