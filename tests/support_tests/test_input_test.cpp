// A test's input (an example, a golden file) that is missing, unreadable or empty ends
// the test with a message naming the file, instead of letting it go on without it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "tests/support/scratch_folder.h"

namespace fs = std::filesystem;

TEST(TestInput, AMissingEmptyOrUnreadableInputEndsTheTestNamingTheFile) {
    const fs::path folder = testutil::MakeScratchFolder("test-input");
    std::ofstream(folder / "empty.plu").flush();
    fs::create_directories(folder / "a-folder.plu");
    std::ofstream(folder / "goods.plu", std::ios::binary) << "1,Milk\r\n";
    const struct {
        const char* name;
        const char* says;
    } cases[] = {{"missing.plu", "cannot be read: No such file or directory"},
                 {"empty.plu", "is empty"},
                 {"a-folder.plu", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path input = folder / c.name;
        try {
            testutil::ReadInput(input);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& error) {
            const std::string message = error.what();
            EXPECT_NE(message.find("the test's input " + input.string() + " "), std::string::npos) << message;
            EXPECT_NE(message.find(c.says), std::string::npos) << message;
        }
    }
    EXPECT_EQ(testutil::ReadInput(folder / "goods.plu"), "1,Milk\r\n");
    fs::remove_all(folder);
}
