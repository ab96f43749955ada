/*
 * Test file helpers built on the standard library and mkdtemp. They make a unique private
 * temporary folder, read files whole either leniently or strictly, and fill the places where the
 * driver would keep a scale's text-area record.
 */
#include "tests/support/scratch_folder.h"

#include <stdlib.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace testutil {

std::filesystem::path MakeScratchFolder(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    // mkdtemp replaces the XXXXXX in place in the string's own buffer, so afterwards pattern holds
    // the name of the folder it created.
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "cannot create a folder like " + pattern);
    return std::filesystem::canonical(pattern);
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

std::string ReadInput(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("the test's input " + path.string() +
                                 " cannot be read: " + std::generic_category().message(errno));
    std::stringstream content;
    content << in.rdbuf();
    // Three failure cases each throw: a stream error mid-read, no bytes at all, or a file that
    // could not be opened.
    if (in.bad()) throw std::runtime_error("the test's input " + path.string() + " cannot be read whole");
    if (content.str().empty()) throw std::runtime_error("the test's input " + path.string() + " is empty");
    return content.str();
}

void BlockTextAreaRecord(const std::filesystem::path& folder, const std::string& serialNumber) {
    const std::string record = (folder / serialNumber).string();
    // Taken in turn are the record name itself (n 0), name.damaged (n 1), then name.damaged-2
    // through name.damaged-20. Each becomes a folder holding a file, not a plain file.
    for (int n = 0; n <= 20; ++n) {
        const std::filesystem::path taken =
            n == 0 ? record : record + ".damaged" + (n == 1 ? std::string() : "-" + std::to_string(n));
        std::filesystem::create_directories(taken);
        std::ofstream(taken / "kept") << "not a record\n";
    }
}

}  // namespace testutil
