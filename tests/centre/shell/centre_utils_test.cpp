/*
 * Tests three helpers of the control centre: how bar-code type codes map to field items, how
 * temporary file names are made, and how the driver's last error is turned into a message box
 * through a prompter. The driver tests use DriverFixture to register the real driver with short
 * timeouts. They create the application object before any box can be shown.
 */
#include "centre/shell/centre_utils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/centre/shell/centre_fakes.h"
#include "tests/driver/automation/driver_fixture.h"

using namespace centre;
namespace fs = std::filesystem;

namespace {

// Both ends fall outside the mapped range and give item 0 (-1 and 13). Codes 1 to 3 share item 1,
// and from 4 to 12 the item is the code minus 2, so 7 gives 5.
TEST(CentreUtils, BarCodeFieldItemsFollowTheTypeCodes) {
    struct Case {
        int type, item;
    } cases[] = {{-1, 0}, {0, 0}, {1, 1}, {2, 1},  {3, 1},  {4, 2},   {5, 3}, {6, 4},
                 {7, 5},  {8, 6}, {9, 7}, {10, 8}, {11, 9}, {12, 10}, {13, 0}};
    for (const Case& c : cases) EXPECT_EQ(UserBarCodeFieldItemFromType(c.type), c.item) << c.type;
}

TEST(CentreUtils, TemporaryNamesAreNewFilesOfOurOwnWithTheirExtension) {
    fs::path dir = testutil::MakeScratchFolder("zemta-centre-temp");
    std::string first = GetTempFileNameExt(dir.string(), ".bmp");
    std::string second = GetTempFileNameExt(dir.string(), ".bmp");
    EXPECT_NE(first, second);
    for (const std::string& name : {first, second}) {
        EXPECT_EQ(fs::path(name).parent_path(), dir);
        EXPECT_EQ(fs::path(name).extension(), ".bmp");
        // The name starts with "svc" and is an existing regular file, not a link. Its mode & 077
        // is 0, so group and others have no access.
        EXPECT_EQ(fs::path(name).filename().string().rfind("svc", 0), 0u);
        struct stat st;
        ASSERT_EQ(lstat(name.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 077, 0u);
    }
    // A folder that does not exist gives no name; the helper throws instead.
    EXPECT_THROW(GetTempFileNameExt((dir / "missing").string(), ".x"), std::runtime_error);
    fs::remove_all(dir);
}

class CheckDriver : public DriverFixture {};

TEST_F(CheckDriver, AFailedCommandShowsItsNumberAndTextEveryTime) {
    centretest::App();
    com::OleObject driver = RegisterDriverWithShortTimeouts();
    centretest::FakePrompter prompter;
    // A freshly registered driver has no error, so the check passes and shows nothing.
    EXPECT_TRUE(CheckDriverLastError(driver, prompter));
    EXPECT_TRUE(prompter.boxes.empty());

    // Nobody answers at this address.
    driver.Put("IPAddress", com::Variant(u"127.0.0.254"));
    driver.Call("TestLink");
    int code = driver.Get("LastError").ToInt();
    ASSERT_NE(code, 0);
    QString message = QString::fromStdU16String(driver.Get("LastErrorMessage").ToText());
    // Calling the check twice shows two boxes. The check neither clears nor remembers the error,
    // so every call reports it again with the same code and text.
    for (int call = 0; call < 2; ++call) {
        EXPECT_FALSE(CheckDriverLastError(driver, prompter));
        ASSERT_EQ(prompter.boxes.size(), static_cast<size_t>(call + 1));
        EXPECT_EQ(prompter.boxes.back().caption, "Ошибка связи");
        EXPECT_EQ(prompter.boxes.back().text,
                  "Ошибка выполнения команды.\n\n( " + QString::number(code) + " - " + message + ")");
        EXPECT_EQ(prompter.boxes.back().icon, BoxIcon::Error);
    }
}

TEST(CentreUtils, ADriverThatCannotBeReadShowsTheCallError) {
    centretest::App();
    centretest::FakePrompter prompter;
    // A default-constructed object cannot be read. The check reports the failed call itself and
    // has no driver code to show.
    com::OleObject nothing;
    EXPECT_FALSE(CheckDriverLastError(nothing, prompter));
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].caption, "Ошибка");
    EXPECT_TRUE(prompter.boxes[0].text.startsWith("Ошибка вызова функции драйвера!\n\n("))
        << prompter.boxes[0].text.toStdString();
}

}  // namespace
