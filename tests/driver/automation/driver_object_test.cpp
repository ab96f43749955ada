// The driver as its clients meet it: ZemtaDriver.so registered in a private hive,
// created by ProgID and driven by member name.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <vector>

#include "platform/com/hive_check.h"
#include "platform/com/server.h"
#include "platform/registry/registry.h"
#include "tests/support/driver_fixture.h"

namespace fs = std::filesystem;
using com::Variant;

namespace {

// The class, type library and interface identifiers that registration must write, and that
// unregistration must remove.
const std::string kClsid = "{0E1FB13F-004C-455F-8ECE-BBD687560BCF}";
const std::string kLibId = "{32BDB528-C100-458B-97F6-FC91CB44ADA7}";
const std::string kIid = "{044EEE27-3C97-4822-BE9F-850F66AE3AC7}";

// Registers the driver library before each test, so every test can create the object by ProgID.
class Driver : public DriverFixture {
  protected:
    void SetUp() override {
        DriverFixture::SetUp();
        RegisterDriver();
    }
    // Collects every .log file under dir_, including subfolders, as paths relative to dir_.
    // Sorting the names makes the comparison with an expected vector independent of the order the
    // directory is listed in.
    std::vector<std::string> LogFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(dir_))
            if (entry.path().extension() == ".log")
                names.push_back(fs::relative(entry.path(), dir_).string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Fails the test if the call returns normally; otherwise it compares the HRESULT of the
    // OleError. Any other exception type passes straight out of the test.
    void ExpectCode(const std::function<void()>& call, com::HRESULT code, const std::string& what) {
        try {
            call();
            ADD_FAILURE() << "no error: " << what;
        } catch (const com::OleError& e) {
            EXPECT_EQ(e.Code(), code) << what << ": " << e.what();
        }
    }
};

// Each entry is a key under the classes root, a value name and the expected text. An empty name
// means the key's default value.
TEST_F(Driver, RegistrationWritesTheClassTheProgIdAndTheTypeLibrary) {
    const std::string clsidKey = "CLSID\\" + kClsid;
    const std::string libKey = "TypeLib\\" + kLibId + "\\1.0";
    struct Entry {
        std::string key, name, value;
    };
    const Entry entries[] = {
        {clsidKey, "", "OLE-Driver for Zemta scale"},
        {clsidKey + "\\InprocServer32", "", library_.string()},
        {clsidKey + "\\InprocServer32", "ThreadingModel", "Free"},
        {clsidKey + "\\ProgID", "", "ZemtaDriver.ZemtaOLEDriver"},
        {clsidKey + "\\Version", "", "1.0"},
        {clsidKey + "\\Typelib", "", kLibId},
        {"ZemtaDriver.ZemtaOLEDriver", "", "OLE-Driver for Zemta scale"},
        {"ZemtaDriver.ZemtaOLEDriver\\CLSID", "", kClsid},
        {libKey, "", "Zemta OLE-Driver Library"},
        {libKey + "\\409\\linux", "", library_.string()},
        {libKey + "\\FLAGS", "", "0"},
        {libKey + "\\HELPDIR", "", dir_.string() + "/"},
        {"Interface\\" + kIid, "", "IZemtaOLEDriver"},
        {"Interface\\" + kIid + "\\TypeLib", "", kLibId},
        {"Interface\\" + kIid + "\\TypeLib", "Version", "1.0"},
    };
    // The key and value name are printed with a failure, so a wrong entry can be found without
    // rerunning the test.
    for (const Entry& e : entries)
        EXPECT_EQ(ClassesDefault(e.key, e.name), e.value) << e.key << " " << e.name;
    // No version-independent ProgID.
    EXPECT_FALSE(ClassesKeyExists("ZemtaDriver.ZemtaOLEDriver\\CurVer"));
    // Registration writes neither a CurVer key nor a VersionIndependentProgID, so only the
    // versioned ProgID is registered.
    EXPECT_FALSE(ClassesKeyExists(clsidKey + "\\VersionIndependentProgID"));
}

// Loads the library with dlopen and calls its exported DllUnregisterServer directly, just as a
// registration tool would.
TEST_F(Driver, UnregistrationRemovesEverythingRegistrationWrote) {
    auto unregister = reinterpret_cast<com::DllUnregisterServerFn>(
        dlsym(dlopen(library_.c_str(), RTLD_NOW | RTLD_LOCAL), "DllUnregisterServer"));
    ASSERT_NE(unregister, nullptr);
    ASSERT_EQ(unregister(), com::S_OK);
    // These are the four roots that the registration test checks values under; every one of them
    // must be gone.
    for (const std::string& key : {"CLSID\\" + kClsid, std::string("ZemtaDriver.ZemtaOLEDriver"),
                                   "TypeLib\\" + kLibId, "Interface\\" + kIid})
        EXPECT_FALSE(ClassesKeyExists(key)) << key;
    // After unregistration, creation must fail with a message naming the hive in use and the tool
    // that registers the library.
    try {
        CreateDriver();
        FAIL() << "created after unregistration";
    } catch (const com::OleError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot create ZemtaDriver.ZemtaOLEDriver: driver not registered in " +
                      com::DescribeHive() + " (zemta-regsvr ZemtaDriver.so registers it)");
    }
}

// An unknown ProgID fails with CO_E_CLASSSTRING. A registered library file that no longer exists
// fails with CO_E_DLLNOTFOUND, carrying the loader's own message.
TEST_F(Driver, CreationFailuresAreExplained) {
    ExpectCode([] { com::CreateOleObject("ZemtaDriver.Unknown"); }, com::CO_E_CLASSSTRING, "unknown ProgID");

    // Registered from another folder with the tool, then that folder disappears.
    fs::path moved = dir_ / "moved" / "ZemtaDriver.so";
    fs::create_directories(moved.parent_path());
    fs::copy_file(library_, moved);
    // The paths are wrapped in single quotes for the shell. /s runs the tool without prompts.
    // Registering the copy overwrites InprocServer32 with the copy's path, which the next line
    // checks.
    std::string command = std::string("'") + REGSVR_TOOL + "' /s '" + moved.string() + "'";
    // std::system returns a wait status, so the exit code has to be read through WIFEXITED and
    // WEXITSTATUS.
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
    EXPECT_EQ(ClassesDefault("CLSID\\" + kClsid + "\\InprocServer32"), moved.string());
    // Removing the folder leaves the registry pointing at a file that is gone.
    fs::remove_all(moved.parent_path());
    try {
        CreateDriver();
        FAIL() << "created from a missing library";
    } catch (const com::OleError& e) {
        EXPECT_EQ(e.Code(), com::CO_E_DLLNOTFOUND);
        std::string message = e.what();
        EXPECT_NE(message.find("cannot load library " + moved.string()), std::string::npos) << message;
        // This text comes from the loader's error for the missing file.
        EXPECT_NE(message.find("No such file or directory"), std::string::npos) << message;
    }
}

// The values a new object reports before any member is set or called. The booleans are compared as
// raw 0 or 1. DriverPath matches the HELPDIR that registration writes, ending in a slash.
TEST_F(Driver, FreshObjectState) {
    com::OleObject scale = CreateDriver();
    struct Case {
        const char* member;
        Variant expected;
    };
    const Case cases[] = {
        {"LastError", Variant(0)},
        {"LastErrorMessage", Variant(u"No errors")},
        {"LinkMode", Variant(0)},
        {"COMPort", Variant(u"COM1")},
        {"COMBaudRate", Variant(u"9600")},
        {"IPAddress", Variant(u"")},
        {"TestLinkOk", Variant::FromRawBool(0)},
        {"TerminateOperation", Variant::FromRawBool(0)},
        {"EnableLongText", Variant::FromRawBool(1)},
        {"EnableShowProgress", Variant::FromRawBool(0)},
        {"Driver_EnableLogFile", Variant::FromRawBool(0)},
        {"ExtendedTextBlock", Variant(-1)},  // the scale has reported none yet
        {"NoDisplayInfo", Variant::FromRawBool(1)},
        {"NoErrorStates", Variant::FromRawBool(1)},
        {"NoAlignPLUName", Variant::FromRawBool(1)},
        {"NoTareWeight", Variant::FromRawBool(1)},
        {"IcePercent", Variant::FromRawBool(0)},
        {"ExtFonts", Variant::FromRawBool(0)},
        {"ProductionDate", Variant::FromRawBool(0)},
        {"DriverPath", Variant::FromUtf8(dir_.string() + "/")},
    };
    for (const Case& c : cases) EXPECT_EQ(scale.Get(c.member), c.expected) << c.member;
    // The version the build stamped into the library, as four numbers.
    EXPECT_EQ(scale.Get("DriverVersion").ToUtf8(), std::string(ZEMTA_VERSION_TEXT) + " (R)");
    EXPECT_GT(scale.Get("DriverDate").ToDate(), 40000.0);  // a date of this century
    // The member must also come back with the Date type, not only hold a large number.
    EXPECT_EQ(scale.Get("DriverDate").Type(), com::VarType::Date);
}

// Member names match whatever their case, in both puts and gets. Each kind of misuse maps to its
// own HRESULT.
TEST_F(Driver, MemberNamesAndCallErrors) {
    com::OleObject scale = CreateDriver();
    scale.Put("ipaddress", Variant(u"10.0.0.7"));
    EXPECT_EQ(scale.Get("IPADDRESS").ToText(), u"10.0.0.7");
    EXPECT_EQ(scale.Get("lasterrormessage").ToText(), u"No errors");

    // The unknown name also appears in the exception message, as checked just below.
    ExpectCode([&] { scale.Get("NoSuchMember"); }, com::DISP_E_UNKNOWNNAME, "unknown name");
    try {
        scale.Get("NoSuchMember");
    } catch (const com::OleError& e) {
        EXPECT_STREQ(e.what(), "Unknown name: NoSuchMember");
    }
    // Putting to a read-only property or to a method gives DISP_E_MEMBERNOTFOUND. Text that cannot
    // become a number gives DISP_E_TYPEMISMATCH. An argument passed to a method that takes none
    // gives DISP_E_BADPARAMCOUNT.
    for (const char* readOnly : {"LastError", "LastErrorMessage", "TestLinkOk", "ScaleVersion",
                                 "NoDisplayInfo", "DriverPath", "ExtendedTextBlock"})
        ExpectCode([&] { scale.Put(readOnly, Variant(1)); }, com::DISP_E_MEMBERNOTFOUND, readOnly);
    ExpectCode([&] { scale.Put("TestLink", Variant(1)); }, com::DISP_E_MEMBERNOTFOUND, "put on a method");
    ExpectCode([&] { scale.Put("IPPort", Variant(u"port")); }, com::DISP_E_TYPEMISMATCH,
               "text into a number");
    ExpectCode([&] { scale.Call("TestLink", {Variant(1)}); }, com::DISP_E_BADPARAMCOUNT,
               "argument to TestLink");
}

// A boolean member reads back as type Bool with raw value 1 after any true input. That holds for
// true, the number 5, the text "True" or a raw 1.
TEST_F(Driver, BooleansReadBackAsOne) {
    com::OleObject scale = CreateDriver();
    for (const char* member : {"TerminateOperation", "EnableShowProgress", "Driver_EnableShowProgress",
                               "Driver_EnableDebug", "Driver_EnableLogFile", "EnableLongText"}) {
        for (const Variant& on : {Variant(true), Variant(5), Variant(u"True"), Variant::FromRawBool(1)}) {
            scale.Put(member, on);
            Variant back = scale.Get(member);
            EXPECT_EQ(back.Type(), com::VarType::Bool) << member;
            EXPECT_EQ(back.RawBool(), 1) << member;
            EXPECT_EQ(back.ToInt(), 1) << member;
        }
        // After the true inputs, false must still turn each switch off.
        scale.Put(member, Variant(false));
        EXPECT_EQ(scale.Get(member).ToInt(), 0) << member;
    }
    // Two names of one switch.
    scale.Put("EnableShowProgress", Variant(true));
    EXPECT_EQ(scale.Get("Driver_EnableShowProgress").ToInt(), 1);
    scale.Put("Driver_EnableShowProgress", Variant(false));
    EXPECT_EQ(scale.Get("EnableShowProgress").ToInt(), 0);
}

// LinkMode accepts only 0 and 1. Any other number is ignored and the previous mode stays. Text is
// converted, so "0" sets mode 0.
TEST_F(Driver, LinkSettersKeepTheirRules) {
    com::OleObject scale = CreateDriver();
    scale.Put("LinkMode", Variant(1));
    for (int ignored : {2, -1, 99}) {
        scale.Put("LinkMode", Variant(ignored));
        EXPECT_EQ(scale.Get("LinkMode").ToInt(), 1) << ignored;
    }
    scale.Put("LinkMode", Variant(u"0"));
    EXPECT_EQ(scale.Get("LinkMode").ToInt(), 0);

    // IPAddress drops spaces, tabs and CR LF at both ends, but checks nothing else: text that is
    // no address is stored as given.
    const std::pair<const char16_t*, const char16_t*> addresses[] = {
        {u" 10.0.0.7 ", u"10.0.0.7"},
        {u"\t192.168.1.20\r\n", u"192.168.1.20"},
        {u"  ", u""},
        {u"", u""},
        {u" not an address ", u"not an address"}};
    for (auto [given, stored] : addresses) {
        scale.Put("IPAddress", Variant(given));
        EXPECT_EQ(scale.Get("IPAddress").ToText(), stored);
    }
    // Stored as given: no trimming, any text, Cyrillic through the record's code page.
    scale.Put("COMPort", Variant(u" Порт 3 "));
    EXPECT_EQ(scale.Get("COMPort").ToText(), u" Порт 3 ");
    scale.Put("COMBaudRate", Variant(u"115200"));
    EXPECT_EQ(scale.Get("COMBaudRate").ToText(), u"115200");
    // IPPort converts the text "6000" and reads back as the integer 6000.
    scale.Put("IPPort", Variant(u"6000"));
    EXPECT_EQ(scale.Get("IPPort"), Variant(6000));
}

// Each method is checked on its own. With no address set, each returns empty and leaves LastError
// 2, its message and TestLinkOk 0.
TEST_F(Driver, LinkTestWithoutAnAddressFailsWithItsCode) {
    com::OleObject scale = CreateDriver();
    for (const char* method : {"TestLink", "GetScaleVersion", "GetScaleSerialNumber"}) {
        EXPECT_TRUE(scale.Call(method).IsEmpty()) << method;
        EXPECT_EQ(scale.Get("LastError").ToInt(), 2) << method;
        EXPECT_EQ(scale.Get("LastErrorMessage").ToText(), u"IP address unset or wrong") << method;
        EXPECT_EQ(scale.Get("TestLinkOk").ToInt(), 0) << method;
    }
}

// The first object is released at the end of the inner block. The registry is then checked for the
// key that creation made.
TEST_F(Driver, SettingsAreReadAtCreationAndTheKeysCreated) {
    {
        com::OleObject scale = CreateDriver();
        EXPECT_EQ(scale.Get("EnableShowProgress").ToInt(), 0);
        EXPECT_EQ(scale.Get("EnableLongText").ToInt(), 1);
    }
    registry::TRegistry reg(registry::Root::LocalMachine);
    EXPECT_TRUE(reg.KeyExists("Software\\ZEMTA\\ZemtaDriver\\Settings\\DefaulValues"));

    // EnableDebug 7 is expected to read back as 1: any nonzero setting turns the switch on.
    SetSetting("EnableShowProgress", 1);
    SetSetting("EnableDebug", 7);
    SetSetting("EnableLongText", 0);
    com::OleObject scale = CreateDriver();
    EXPECT_EQ(scale.Get("EnableShowProgress").ToInt(), 1);
    EXPECT_EQ(scale.Get("Driver_EnableDebug").ToInt(), 1);
    EXPECT_EQ(scale.Get("EnableLongText").ToInt(), 0);
}

TEST_F(Driver, WithoutTheLogSwitchNothingIsWritten) {
    // EnableLogFile is left unset. Even with LogMaxEvent set and a failure logged at level 5, no
    // .log file may appear anywhere under dir_.
    SetSetting("LogMaxEvent", 0);
    {
        com::OleObject scale = CreateDriver();
        scale.Put("IPAddress", Variant(u"10.0.0.7"));
        // An address the engine refuses before sending anything: it fails and logs at level 5.
        scale.Put("IPAddress", Variant(u"10.0.0"));
        scale.Call("TestLink");
        EXPECT_EQ(scale.Get("LastError").ToInt(), 2);
    }
    EXPECT_EQ(LogFiles(), std::vector<std::string>{});
}

// The log file is named after the trimmed address. Leaving the block destroys the object, which
// writes the closing lines before the file is read.
TEST_F(Driver, LogFollowsTheAddressAndClosesWithThreeLines) {
    SetSetting("EnableLogFile", 1);
    SetSetting("LogMaxEvent", 1);
    {
        com::OleObject scale = CreateDriver();
        scale.Put("IPAddress", Variant(u" 10.0.0.7 "));
    }
    EXPECT_EQ(LogFiles(), std::vector<std::string>{"ZemtaDriver.10.0.0.7.log"});
    std::string log = testutil::ReadFile(dir_ / "ZemtaDriver.10.0.0.7.log");
    // The two byte strings are Windows-1251 text and are matched as raw bytes, because the log is
    // written in that code page. Every line ends with CR LF.
    const std::string lines[] = {
        "{1} ",
        "Driver: Change IP address. New IP = 10.0.0.7\r\n",
        "Driver: [10.0.0.7] \xC7\xE0\xE2\xE5\xF0\xF8\xE5\xED\xE8\xE5 \xF0\xE0\xE1\xEE\xF2\xFB.\r\n",
        "Driver: [10.0.0.7] \xC4\xF0\xE0\xE9\xE2\xE5\xF0 \xE7\xE0\xEA\xEE\xED\xF7\xE8\xEB "
        "\xF0\xE0\xE1\xEE\xF2\xF3.\r\n",
        "Driver: [10.0.0.7] GOODBYE...\r\n",
    };
    // Each search starts just after the previous match, so a line that is present but out of order
    // also fails.
    size_t at = 0;
    for (const std::string& line : lines) {
        size_t found = log.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\nin:\n" << log;
        at = found + line.size();
    }
    // The driver's GOODBYE is the last line: the log writer's own closing lines never follow.
    EXPECT_EQ(log.substr(at), "") << log;
    EXPECT_EQ(log.find("SystemLog: Log object destroed."), std::string::npos) << log;
}

// Runs without the fixture, in a scratch folder with its own registry file, and copies the library
// under a name ending in ".so.1". The log name must still end in ".log" rather than being derived
// from the full file name.
TEST(DriverLibraryName, AVersionedLibraryNameStillGivesLogFilesEndingInLog) {
    const fs::path dir = testutil::MakeScratchFolder("zemta-driver-so1");
    // ZEMTA_REGISTRY points the registry at a file in the scratch folder. The lock file in the
    // expected listing is created beside it.
    setenv("ZEMTA_REGISTRY", (dir / "registry.reg").c_str(), 1);
    const fs::path library = dir / "ZemtaDriver.so.1";
    fs::copy_file(ZEMTA_DRIVER_LIBRARY, library);
    const auto librarySize = fs::file_size(library);
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto registerServer = reinterpret_cast<com::DllRegisterServerFn>(dlsym(handle, "DllRegisterServer"));
    ASSERT_NE(registerServer, nullptr);
    ASSERT_EQ(registerServer(), com::S_OK);
    // SetSetting is called through the class name because this test has no fixture object.
    DriverFixture::SetSetting("EnableLogFile", 1);
    DriverFixture::SetSetting("LogMaxEvent", 1);
    {
        // No usable address: the closing lines go to the library's own log.
        com::OleObject scale = com::CreateOleObject("ZemtaDriver.ZemtaOLEDriver");
        // "scale" is no usable address, so the object's closing lines go to ZemtaDriver.log.
        scale.Put("IPAddress", Variant(u"scale"));
    }
    {
        com::OleObject scale = com::CreateOleObject("ZemtaDriver.ZemtaOLEDriver");
        scale.Put("IPAddress", Variant(u"10.0.0.7"));
    }
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    // The exact listing shows that no other file was created, such as one named after the text
    // "scale".
    EXPECT_EQ(names, (std::vector<std::string>{"ZemtaDriver.10.0.0.7.log", "ZemtaDriver.log",
                                               "ZemtaDriver.so.1", "registry.reg", "registry.reg.lock"}));
    // An unchanged size shows that no log line was appended to the library file itself.
    EXPECT_EQ(fs::file_size(library), librarySize);
    fs::remove_all(dir);
}

// An address's text must never turn into a path outside the folder or into a separate log line. A
// path-like address leaves logging in ZemtaDriver.log. An address with a line break logs only
// under the part before the break, and without the trailing dot.
TEST_F(Driver, AnAddressTextNeverChoosesFilesOrBreaksLines) {
    SetSetting("EnableLogFile", 1);
    SetSetting("LogMaxEvent", 1);
    {
        com::OleObject scale = CreateDriver();
        scale.Put("IPAddress", Variant(u"../../evil"));
        // The member still stores the text exactly as given; only the log's use of it is limited.
        EXPECT_EQ(scale.Get("IPAddress").ToText(), u"../../evil");
    }
    {
        com::OleObject scale = CreateDriver();
        scale.Put("IPAddress", Variant(u"10.0.0.9.\r\nForged line"));
        EXPECT_EQ(scale.Get("IPAddress").ToText(), u"10.0.0.9.\r\nForged line");
    }
    EXPECT_EQ(LogFiles(), (std::vector<std::string>{"ZemtaDriver.10.0.0.9.log", "ZemtaDriver.log"}));
    // Nothing in the folder above dir_ has the path-like text in its name, so "../" never led out
    // of dir_.
    for (const auto& entry : fs::directory_iterator(dir_.parent_path()))
        EXPECT_EQ(entry.path().filename().string().find("evil"), std::string::npos) << entry.path();

    // The unusable address leaves the log where it was, and its lines show the text.
    EXPECT_NE(testutil::ReadFile(dir_ / "ZemtaDriver.log").find("Driver: [../../evil] GOODBYE...\r\n"),
              std::string::npos);
    std::string log = testutil::ReadFile(dir_ / "ZemtaDriver.10.0.0.9.log");
    EXPECT_NE(log.find("New IP = 10.0.0.9\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Driver: [10.0.0.9] GOODBYE...\r\n"), std::string::npos) << log;
    // The text after the line break appears nowhere in the per-address log.
    EXPECT_EQ(log.find("Forged line"), std::string::npos) << log;
}

}  // namespace
