/*
 * Exercises the registry module against a real hive file that lives in a fresh scratch folder for
 * each test and is found through the ZEMTA_REGISTRY variable. Each test drives TRegistry objects
 * through OpenKey, the typed Write and Read calls, deletes and CloseKey. Many tests then read the
 * hive text back to check the exact lines that were written. Reads are usually done by a newly
 * made TRegistry, so what is checked is what the file carries, not state held inside one object.
 * The fork-based tests use InChild and waitpid to run writers, readers and lower-privileged users
 * as separate processes that share one hive.
 */
#include "platform/registry/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/scratch_folder.h"

namespace fs = std::filesystem;
using registry::RegistryError;
using registry::Root;
using registry::TRegistry;

namespace {

class Registry : public ::testing::Test {
  protected:
    // Gives every test its own folder and hive path, and overwrites the variable so HivePath
    // resolves to them. The hive itself is not created here, which is what lets a test check that
    // a reader creates nothing.
    void SetUp() override {
        dir_ = testutil::MakeScratchFolder("zemta-registry-test").string();
        hive_ = dir_ + "/hive/registry.reg";  // the folder is made by the first write
        setenv("ZEMTA_REGISTRY", hive_.c_str(), 1);
    }
    // Removes the whole scratch folder, hive subfolder included, so no hive is carried into the
    // next test.
    void TearDown() override { fs::remove_all(dir_); }

    std::string ReadHive() const { return testutil::ReadFile(hive_); }
    // The parent folder has to be made here because a test may plant a hive before any TRegistry
    // write has created it. Binary mode keeps the \r\n pairs of hand-written hives byte for byte.
    void WriteHive(const std::string& content) const {
        fs::create_directories(fs::path(hive_).parent_path());
        std::ofstream(hive_, std::ios::binary) << content;
    }

    std::string dir_;
    std::string hive_;
};

TEST_F(Registry, HivePathComesFromTheEnvironment) {
    // With the variable set, the fixture's own path comes back.
    EXPECT_EQ(registry::HivePath(), hive_);
    unsetenv("ZEMTA_REGISTRY");
    // Unset or set to the empty string, the variable is ignored and the fixed default path is
    // used.
    EXPECT_EQ(registry::HivePath(), "/var/lib/zemta/registry.reg");
    setenv("ZEMTA_REGISTRY", "", 1);
    EXPECT_EQ(registry::HivePath(), "/var/lib/zemta/registry.reg");
}

TEST_F(Registry, ValuesKeepTheirTypesAcrossProgramsAndInTheFile) {
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey("Software\\ZEMTA\\ZemtaDriver\\Settings\\", true));
        // The trailing backslash given to OpenKey is not part of the reported path.
        EXPECT_EQ(reg.CurrentPath(), "Software\\ZEMTA\\ZemtaDriver\\Settings");
        reg.WriteBool("EnableLogFile", true);
        // Stored as the 32-bit two's complement pattern, so -5 appears in the file as fffffffb.
        reg.WriteInteger("LogMaxEvent", -5);
        // The backslashes, the quotes and the newline must be escaped in the file, while the
        // Cyrillic text is written as it is.
        reg.WriteString("Path", "C:\\Scales\\\"new\"\nline Весы");
        // An empty name is the key's default value, written as @ in the file.
        reg.WriteString("", "default");
    }
    // The writer's scope has ended, so the file is read only after that object is gone.
    const std::string file = ReadHive();
    EXPECT_NE(file.find("[HKEY_LOCAL_MACHINE\\Software\\ZEMTA\\ZemtaDriver\\Settings]\n"
                        "\"EnableLogFile\"=dword:00000001\n"
                        "\"LogMaxEvent\"=dword:fffffffb\n"
                        "\"Path\"=\"C:\\\\Scales\\\\\\\"new\\\"\\nline Весы\"\n"
                        "@=\"default\"\n"),
              std::string::npos)
        << file;

    TRegistry reg;  // a fresh reader sees only what the file holds
    ASSERT_TRUE(reg.OpenKey("Software\\ZEMTA\\ZemtaDriver\\Settings", false));
    EXPECT_TRUE(reg.ReadBool("EnableLogFile"));
    // A bool is kept as a dword, so reading it as an integer gives 1.
    EXPECT_EQ(reg.ReadInteger("EnableLogFile"), 1);
    EXPECT_EQ(reg.ReadInteger("LogMaxEvent"), -5);
    EXPECT_EQ(reg.ReadString("Path"), "C:\\Scales\\\"new\"\nline Весы");
    EXPECT_EQ(reg.ReadString(""), "default");
    // Names come back in the order they were first written, with the default value listed as the
    // empty string.
    EXPECT_EQ(reg.GetValueNames(), (std::vector<std::string>{"EnableLogFile", "LogMaxEvent", "Path", ""}));
}

TEST_F(Registry, ReadingTheWrongTypeOrAMissingValueRaises) {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Software\\Test", true));
    reg.WriteString("Text", "1");
    reg.WriteInteger("Number", 1);
    EXPECT_THROW(reg.ReadInteger("Text"), RegistryError);
    EXPECT_THROW(reg.ReadBool("Text"), RegistryError);
    // An integer read as a string raises just as a string read as an integer does.
    EXPECT_THROW(reg.ReadString("Number"), RegistryError);
    EXPECT_THROW(reg.ReadInteger("Missing"), RegistryError);
    EXPECT_THROW(reg.ReadString("Missing"), RegistryError);
    // This key never received a default value, so reading the empty name raises like any other
    // missing value.
    EXPECT_THROW(reg.ReadString(""), RegistryError);
    try {
        reg.ReadInteger("Text");
    } catch (const RegistryError& e) {
        // The error message must name the value that was asked for.
        EXPECT_NE(std::string(e.what()).find("Text"), std::string::npos) << e.what();
    }
    // Writing a value of another type replaces it.
    reg.WriteInteger("Text", 7);
    EXPECT_EQ(reg.ReadInteger("Text"), 7);
    EXPECT_THROW(reg.ReadString("Text"), RegistryError);
}

TEST_F(Registry, NamesCompareWithoutCaseAndKeepTheirFirstSpelling) {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Software\\ZEMTA\\Весы", true));
    reg.WriteInteger("EnableDebug", 1);
    reg.WriteInteger("ENABLEDEBUG", 2);                         // the same value
    ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\zemta\\ВЕСЫ", true));  // the same key, nothing new created
    // The second write replaced the first, so the value read is 2.
    EXPECT_EQ(reg.ReadInteger("enabledebug"), 2);
    EXPECT_TRUE(reg.ValueExists("EnableDEBUG"));
    // Only the spelling from the first write is kept.
    EXPECT_EQ(reg.GetValueNames(), std::vector<std::string>{"EnableDebug"});
    reg.CloseKey();
    // After CloseKey the current path is empty, so this opens from the root.
    ASSERT_TRUE(reg.OpenKey("software", false));
    EXPECT_EQ(reg.GetKeyNames(), std::vector<std::string>{"ZEMTA"});
    // Case folding covers Cyrillic too: both the upper-case and the lower-case forms found the key
    // created as Весы.
    EXPECT_TRUE(reg.KeyExists("zemta\\весы"));
    const std::string file = ReadHive();
    // The file section keeps the spelling from the first OpenKey, not the later upper-case one.
    EXPECT_NE(file.find("[HKEY_LOCAL_MACHINE\\Software\\ZEMTA\\Весы]\n\"EnableDebug\"=dword:00000002\n"),
              std::string::npos)
        << file;
}

TEST_F(Registry, KeysOpenRelativelyOrFromTheRoot) {
    TRegistry reg;
    // Opening without create returns false for a missing key instead of raising.
    EXPECT_FALSE(reg.OpenKey("Software\\A", false));
    EXPECT_FALSE(reg.KeyExists("Software\\A"));
    EXPECT_FALSE(fs::exists(hive_)) << "a reader must create nothing";
    ASSERT_TRUE(reg.OpenKey("Software\\A", true));
    ASSERT_TRUE(reg.OpenKey("B\\", true));  // relative to Software\A
    EXPECT_EQ(reg.CurrentPath(), "Software\\A\\B");
    ASSERT_TRUE(reg.OpenKey("\\Software\\C", true));  // from the root
    EXPECT_EQ(reg.CurrentPath(), "Software\\C");
    reg.CloseKey();
    EXPECT_EQ(reg.CurrentPath(), "");
    EXPECT_TRUE(reg.KeyExists("Software\\A\\B"));
    ASSERT_TRUE(reg.OpenKey("Software", false));
    // Subkeys are listed under the names they were created with.
    EXPECT_EQ(reg.GetKeyNames(), (std::vector<std::string>{"A", "C"}));
}

TEST_F(Registry, DeleteKeyTakesItsSubkeysAndDeleteValueOneValue) {
    TRegistry reg;
    // Creating the deep path also creates the A and B keys, which the next OpenKey needs since it
    // does not create.
    ASSERT_TRUE(reg.OpenKey("Software\\A\\B\\C", true));
    reg.WriteString("x", "1");
    ASSERT_TRUE(reg.OpenKey("\\Software\\A", false));
    reg.WriteString("keep", "yes");
    reg.WriteString("drop", "no");
    // DeleteValue matches names without case. The second call returns false because the value is
    // already gone.
    EXPECT_TRUE(reg.DeleteValue("DROP"));
    EXPECT_FALSE(reg.DeleteValue("drop"));
    EXPECT_EQ(reg.GetValueNames(), std::vector<std::string>{"keep"});
    // Deletes the subkey relative to the open key and takes C with it. A second delete returns
    // false.
    EXPECT_TRUE(reg.DeleteKey("b"));
    EXPECT_FALSE(reg.DeleteKey("B"));
    EXPECT_FALSE(reg.KeyExists("B\\C"));
    EXPECT_TRUE(reg.KeyExists("\\Software\\A"));
    // No section for B or its subkeys is left in the file.
    EXPECT_EQ(ReadHive().find("\\B"), std::string::npos);
    // A key deleted behind an open one is not brought back by a write.
    TRegistry other;
    ASSERT_TRUE(other.OpenKey("\\Software", false));
    ASSERT_TRUE(other.DeleteKey("A"));
    // reg still has Software\A open, yet its write raises instead of recreating the key.
    EXPECT_THROW(reg.WriteString("late", "x"), RegistryError);
    // A key deleted from outside reports no values rather than raising.
    EXPECT_FALSE(reg.ValueExists("keep"));
}

TEST_F(Registry, ClassesRootIsSoftwareClassesOfTheMachine) {
    TRegistry classes(Root::ClassesRoot);
    ASSERT_TRUE(classes.OpenKey("CLSID\\{0E1FB13F-004C-455F-8ECE-BBD687560BCF}\\InprocServer32", true));
    classes.WriteString("", "/opt/zemta/ZemtaDriver.so");
    classes.WriteString("ThreadingModel", "Free");
    // The path is reported relative to the view's root, without Software\Classes.
    EXPECT_EQ(classes.CurrentPath(), "CLSID\\{0E1FB13F-004C-455F-8ECE-BBD687560BCF}\\InprocServer32");

    TRegistry machine;
    // The machine view reaches the same key under Software\Classes, with a lower-case clsid that
    // still matches.
    ASSERT_TRUE(machine.OpenKey(
        "Software\\Classes\\clsid\\{0E1FB13F-004C-455F-8ECE-BBD687560BCF}\\InprocServer32", false));
    EXPECT_EQ(machine.ReadString(""), "/opt/zemta/ZemtaDriver.so");
    // The section is written under the machine root, spelled CLSID as on first creation.
    EXPECT_NE(ReadHive().find("[HKEY_LOCAL_MACHINE\\Software\\Classes\\CLSID\\{0E1FB13F-004C-455F-8ECE-"
                              "BBD687560BCF}\\InprocServer32]\n@=\"/opt/zemta/ZemtaDriver.so\"\n"),
              std::string::npos);

    classes.CloseKey();
    // After CloseKey the delete is relative to the view's root, Software\Classes.
    EXPECT_TRUE(classes.DeleteKey("CLSID\\{0E1FB13F-004C-455F-8ECE-BBD687560BCF}"));
    EXPECT_FALSE(classes.DeleteKey(""));  // the view's root itself stays
    // Deleting a subkey of the view leaves Software\Classes\CLSID itself in place.
    EXPECT_TRUE(machine.KeyExists("\\Software\\Classes\\CLSID"));
}

TEST_F(Registry, AHandWrittenHiveIsReadAndWhatItHoldsSurvivesWrites) {
    // The planted file has a byte-order mark, a header line, CRLF endings, a comment, a
    // classes-root section, a lower-case root name, a hex value continued over two lines, and an
    // upper-case DWORD with short hex.
    WriteHive(
        "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"
        "\r\n"
        "; made by hand\r\n"
        "[HKEY_CLASSES_ROOT\\ZemtaDriver.ZemtaOLEDriver\\CLSID]\r\n"
        "@=\"{0E1FB13F-004C-455F-8ECE-BBD687560BCF}\"\r\n"
        "\r\n"
        "[hkey_local_machine\\Software\\ZEMTA]\r\n"
        "\"Blob\"=hex:01,02,\\\r\n"
        "  03,04\r\n"
        "\"Mode\"=DWORD:1f\r\n");
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Software\\ZEMTA", false));
    // The short hex 1f is read as 31.
    EXPECT_EQ(reg.ReadInteger("Mode"), 31);
    EXPECT_TRUE(reg.ValueExists("Blob"));
    // The hex value is kept and visible, but it is not a string.
    EXPECT_THROW(reg.ReadString("Blob"), RegistryError);
    // This write makes the whole hive be written again.
    reg.WriteString("New", "v");

    TRegistry classes(Root::ClassesRoot);
    ASSERT_TRUE(classes.OpenKey("ZemtaDriver.ZemtaOLEDriver\\CLSID", false));
    EXPECT_EQ(classes.ReadString(""), "{0E1FB13F-004C-455F-8ECE-BBD687560BCF}");
    // After the rewrite the hex lines are kept as they were apart from CRLF becoming LF. Mode is
    // written as a lower-case dword with eight digits, and New follows it.
    EXPECT_NE(ReadHive().find("\"Blob\"=hex:01,02,\\\n  03,04\n\"Mode\"=dword:0000001f\n\"New\"=\"v\"\n"),
              std::string::npos)
        << ReadHive();
}

TEST_F(Registry, ACorruptHiveIsReportedAndNeverOverwritten) {
    // Each content has two good lines and a bad third one: free text, an unclosed string, a dword
    // of nine digits, a section under another root, and an unknown escape.
    const std::string corrupt[] = {
        "[HKEY_LOCAL_MACHINE\\Software\\A]\n\"x\"=dword:1\nthis is not a value\n",
        "[HKEY_LOCAL_MACHINE\\Software\\A]\n\"x\"=dword:1\n\"y\"=\"no end\n",
        "[HKEY_LOCAL_MACHINE\\Software\\A]\n\"x\"=dword:1\n\"z\"=dword:123456789\n",
        "[HKEY_LOCAL_MACHINE\\Software\\A]\n\"x\"=dword:1\n[HKEY_CURRENT_USER\\X]\n",
        "[HKEY_LOCAL_MACHINE\\Software\\A]\n\"x\"=dword:1\n\"q\"=\"bad \\t escape\"\n",
    };
    for (const auto& content : corrupt) {
        SCOPED_TRACE(content);
        WriteHive(content);
        TRegistry reg;
        try {
            // Either outcome without a throw counts as a failure on the next line.
            reg.OpenKey("Software\\A", false);
            ADD_FAILURE() << "a corrupt hive was read";
        } catch (const RegistryError& e) {
            EXPECT_NE(std::string(e.what()).find(hive_ + " cannot be read: line 3"), std::string::npos)
                << e.what();
        }
        // Writes, deletes and creates keep raising after the failed read, and the last check
        // requires the file to stay byte for byte as planted.
        EXPECT_THROW(reg.WriteInteger("x", 2), RegistryError);
        EXPECT_THROW(reg.DeleteKey("Software\\A"), RegistryError);
        EXPECT_THROW(reg.OpenKey("Software\\New", true), RegistryError);
        EXPECT_EQ(ReadHive(), content);
    }
}

TEST_F(Registry, AReadOnlyKeyRefusesWrites) {
    TRegistry writer;
    ASSERT_TRUE(writer.OpenKey("Software\\A", true));
    writer.WriteInteger("x", 1);
    TRegistry reader;
    // OpenKeyReadOnly returns false for a missing key rather than creating it.
    EXPECT_FALSE(reader.OpenKeyReadOnly("Software\\Missing"));
    ASSERT_TRUE(reader.OpenKeyReadOnly("Software\\A"));
    EXPECT_EQ(reader.ReadInteger("x"), 1);
    EXPECT_THROW(reader.WriteInteger("x", 2), RegistryError);
    // On a read-only key DeleteValue returns false instead of raising, and the writer's next read
    // shows the value unchanged.
    EXPECT_FALSE(reader.DeleteValue("x"));
    EXPECT_EQ(writer.ReadInteger("x"), 1);
}

// Runs body in a child process and returns its exit status.
template <typename Body>
int InChild(Body body) {
    // The child runs body and never returns into the test. Without _exit it would carry on through
    // the rest of the test and the suite in the child.
    pid_t pid = fork();
    if (pid == 0) {
        int code = 1;
        try {
            code = body();
        } catch (...) {
            // Any exception escaping body becomes exit code 2, so a child never ends through an
            // uncaught exception.
            code = 2;
        }
        _exit(code);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // 100 marks a child that did not exit normally, for example one killed by a signal, and is
    // distinct from every code the bodies return.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

// The hive holds access codes and passwords: a new one is closed to other users (its
// group may read it), and one whose mode was chosen keeps it across writes.
TEST_F(Registry, ANewHiveIsClosedToOtherUsersAndAnExistingOneKeepsItsMode) {
    // With the process mask cleared, a restricted mode on the new hive has to come from the
    // registry itself.
    const mode_t old = umask(0);
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey("Software\\ZEMTA\\ZemtaDriver\\Settings", true));
        reg.WriteInteger("SessionCode", 27182818);
    }
    umask(old);
    auto mode = [&] {
        struct stat info {};
        EXPECT_EQ(stat(hive_.c_str(), &info), 0);
        // Keeps the permission and special bits and drops the file-type bits.
        return info.st_mode & 07777;
    };
    EXPECT_EQ(mode(), 0640u);
    // Each mode is set by hand, and then a rewrite through TRegistry must leave it unchanged.
    for (mode_t chosen : {0600, 0644, 0660}) {
        chmod(hive_.c_str(), chosen);
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey("Software\\ZEMTA\\ZemtaDriver\\Settings", false));
        reg.WriteInteger("SessionCode", static_cast<int>(chosen));
        EXPECT_EQ(mode(), chosen);
    }
    // A hive given to the daemon's user stays its when root writes it.
    if (geteuid() == 0) {
        // Only root can hand the file to another owner, which is why this part runs only as root.
        ASSERT_EQ(chown(hive_.c_str(), 65534, 65534), 0);
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey("Software\\ZEMTA\\ZemtaDriver\\Settings", false));
        reg.WriteInteger("SessionCode", 1);
        struct stat info {};
        ASSERT_EQ(stat(hive_.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 65534u);
        EXPECT_EQ(info.st_gid, 65534u);
    }
    // Another user, outside the group of a hive made afresh, learns nothing from it.
    fs::remove(hive_);
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey("Software\\ZEMTA\\ZemtaDriver\\Settings", true));
        reg.WriteInteger("SessionCode", 27182818);
    }
    if (geteuid() != 0) GTEST_SKIP() << "another user is needed to try reading as one";
    // Opening both folders to everyone leaves the file's own mode as the only barrier for the
    // other user.
    chmod(dir_.c_str(), 0755);
    chmod(fs::path(hive_).parent_path().c_str(), 0755);
    const int status = InChild([] {
        // Code 10 means the child could not switch to uid and gid 65534.
        if (setgid(65534) != 0 || setuid(65534) != 0) return 10;
        try {
            TRegistry reg;
            // Reading the hive must raise for this user, and code 11 means it did not.
            reg.OpenKeyReadOnly("Software\\ZEMTA\\ZemtaDriver\\Settings");
            return 11;
        } catch (const RegistryError&) {
        }
        // A failed read of the file is expected to come back empty here. Any content yields 12.
        return testutil::ReadFile(registry::HivePath()).empty() ? 0 : 12;
    });
    EXPECT_EQ(status, 0);
}

TEST_F(Registry, AProgramThatCannotWriteTheHiveStillReadsIt) {
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey("Software\\A", true));
        reg.WriteInteger("x", 42);
    }
    const std::string before = ReadHive();
    // The hive's folder becomes read-only, so nothing can be created in it. Its mode is restored
    // before the checks so TearDown can remove it.
    chmod(dir_.c_str(), 0755);
    chmod(fs::path(hive_).parent_path().c_str(), 0555);
    // The reader is in the hive's group, as the daemon is in the installed one's.
    if (geteuid() == 0) ASSERT_EQ(chown(hive_.c_str(), 0, 65534), 0);
    int status = InChild([] {
        // Root may write anywhere: become an ordinary user first.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 10;
        TRegistry reg;
        // Codes 11, 12 and 13 mark, in turn, a failed read, a write that succeeded, and a key that
        // was created.
        if (!reg.OpenKey("Software\\A", false) || reg.ReadInteger("x") != 42) return 11;
        try {
            reg.WriteInteger("x", 43);
            return 12;
        } catch (const RegistryError&) {
        }
        // Creating a key must return false rather than raise: a throw would reach InChild and give
        // 2.
        if (reg.OpenKey("Software\\B", true)) return 13;
        return 0;
    });
    chmod(fs::path(hive_).parent_path().c_str(), 0755);
    EXPECT_EQ(status, 0);
    // The failed attempts must leave the file byte for byte as it was.
    EXPECT_EQ(ReadHive(), before);
}

TEST_F(Registry, ConcurrentWritersLoseNothingAndReadersNeverSeeHalfAFile) {
    constexpr int kWrites = 60;
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey("Software\\Race", true));
        reg.WriteString("Padding", std::string(20000, 'p'));  // a file too big to be written in one go
    }
    // Each writer child opens the existing key and writes kWrites integers named with its own
    // prefix. Code 3 means the key could not be opened.
    auto writer = [](const char* prefix) {
        return [prefix] {
            TRegistry reg;
            if (!reg.OpenKey("Software\\Race", false)) return 3;
            for (int i = 0; i < kWrites; ++i) reg.WriteInteger(prefix + std::to_string(i), i);
            return 0;
        };
    };
    // The reader re-reads the hive 400 times with fresh objects. A short Padding gives 4, and any
    // exception gives 5, such as a parse error from a half-written file.
    pid_t reader = fork();
    if (reader == 0) {
        int code = 0;
        for (int i = 0; i < 400 && code == 0; ++i) {
            try {
                TRegistry reg;
                if (!reg.OpenKey("Software\\Race", false) || reg.ReadString("Padding").size() != 20000)
                    code = 4;
            } catch (...) {
                code = 5;
            }
        }
        _exit(code);
    }
    // A is forked directly and B runs through InChild, so both writers and the reader overlap
    // while the parent waits on B.
    pid_t a = fork();
    if (a == 0) _exit(writer("A")());
    int statusB = InChild(writer("B"));
    int statusA = 0, statusReader = 0;
    waitpid(a, &statusA, 0);
    waitpid(reader, &statusReader, 0);
    EXPECT_EQ(statusB, 0);
    EXPECT_TRUE(WIFEXITED(statusA) && WEXITSTATUS(statusA) == 0);
    EXPECT_TRUE(WIFEXITED(statusReader) && WEXITSTATUS(statusReader) == 0) << WEXITSTATUS(statusReader);

    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Software\\Race", false));
    for (int i = 0; i < kWrites; ++i) {
        EXPECT_EQ(reg.ReadInteger("A" + std::to_string(i)), i);
        EXPECT_EQ(reg.ReadInteger("B" + std::to_string(i)), i);
    }
    // 60 names per writer plus Padding gives 121, so no write from either process was lost.
    EXPECT_EQ(reg.GetValueNames().size(), 2u * kWrites + 1);
}

}  // namespace
