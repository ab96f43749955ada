// The hive is a file any program on the machine can write: a hive made to hurt must
// not crash a reader, make it slow or make it lose what is written next, and a writer
// that dies or a hive behind a link must not leave it broken.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/com/guid.h"
#include "platform/com/server.h"
#include "platform/registry/registry.h"
#include "tests/support/scratch_folder.h"

namespace fs = std::filesystem;
using registry::RegistryError;
using registry::Root;
using registry::TRegistry;

namespace {

class HostileHive : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = testutil::MakeScratchFolder("zemta-hostile-hive").string();
        hive_ = dir_ + "/registry.reg";
        setenv("ZEMTA_REGISTRY", hive_.c_str(), 1);
    }
    void TearDown() override { fs::remove_all(dir_); }

    void WriteHive(const std::string& content) const { std::ofstream(hive_, std::ios::binary) << content; }
    std::string ReadHive() const { return testutil::ReadFile(hive_); }

    std::string dir_;
    std::string hive_;
};

std::string DeepKey(size_t levels) {
    std::string key;
    for (size_t i = 0; i < levels; ++i) key += (i ? "\\k" : "k");
    return key;
}

std::string Repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

TEST_F(HostileHive, AnOverDeepOrOverLongHiveIsUnreadableWithTheReason) {
    struct Case {
        std::string content, reason;
    } cases[] = {
        {"[HKEY_LOCAL_MACHINE\\" + DeepKey(600) + "]\n\"x\"=dword:1\n",
         "line 1: the key is nested deeper than 512"},
        // A million levels: once a crash in the destruction of the parsed keys.
        {"[HKEY_LOCAL_MACHINE]\n[HKEY_LOCAL_MACHINE\\" + DeepKey(1000000) + "]\n",
         "line 2: the line is longer than"},
        {"[HKEY_LOCAL_MACHINE]\n\"x\"=\"" + std::string(2 << 20, 'a') + "\"\n",
         "line 2: the line is longer than"},
        {"[HKEY_LOCAL_MACHINE]\n\"x\"=hex:00,\\\n" + Repeat(std::string(20000, ' ') + "01,\\\n", 100) +
             "  00\n",
         "line 55: a value is longer than"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        WriteHive(c.content);
        try {
            TRegistry().KeyExists("Software");
            ADD_FAILURE() << "read";
        } catch (const RegistryError& e) {
            EXPECT_NE(std::string(e.what()).find(hive_ + " cannot be read: " + c.reason), std::string::npos)
                << e.what();
        }
        TRegistry reg;
        EXPECT_THROW(reg.WriteInteger("y", 1), RegistryError);
        EXPECT_EQ(ReadHive(), c.content);
    }
    // Through the API a key is refused beyond the same depth; at the depth it works.
    TRegistry reg;
    fs::remove(hive_);
    EXPECT_FALSE(reg.OpenKey(DeepKey(513), true));
    EXPECT_TRUE(reg.OpenKey(DeepKey(512), true));
}

TEST_F(HostileHive, WritesUnderADeepKeyGrowTheHiveByTheirOwnSizeOnly) {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(DeepKey(500), true));
    for (int i = 0; i < 20; ++i) reg.WriteInteger("v" + std::to_string(i), i);
    // One line names the key (about a kilobyte), twenty lines its values: every level
    // written on its own line would make a quarter of a megabyte.
    EXPECT_LT(ReadHive().size(), 2000u) << ReadHive().size();
    TRegistry again;
    ASSERT_TRUE(again.OpenKey(DeepKey(500), false));
    EXPECT_EQ(again.ReadInteger("v19"), 19);
    EXPECT_EQ(again.GetValueNames().size(), 20u);
    // An empty key with no subkeys keeps its own line, so it survives writes elsewhere.
    ASSERT_TRUE(reg.OpenKey("\\Software\\Empty", true));
    reg.WriteInteger("x", 1);
    reg.DeleteValue("x");
    ASSERT_TRUE(again.OpenKey("\\Software\\Other", true));
    again.WriteInteger("y", 2);
    EXPECT_TRUE(TRegistry().KeyExists("Software\\Empty"));
}

TEST_F(HostileHive, TenThousandSiblingKeysReadInLinearTime) {
    std::string content = "Windows Registry Editor Version 5.00\n\n";
    for (int i = 0; i < 10000; ++i)
        content +=
            "[HKEY_LOCAL_MACHINE\\Software\\Scales\\Scale" + std::to_string(i) + "]\n\"IP\"=\"10.0.0.1\"\n\n";
    content +=
        "[HKEY_LOCAL_MACHINE\\Software\\ZEMTA\\ZemtaDriver\\Settings]\n\"LogMaxEvent\"=dword:00000003\n";
    WriteHive(content);
    const auto start = std::chrono::steady_clock::now();
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Software\\ZEMTA\\ZemtaDriver\\Settings", false));
    // What creating a driver does: a handful of reads, each a fresh reading of the hive.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(reg.ReadInteger("LogMaxEvent"), 3);
    reg.WriteInteger("LogMaxEvent", 4);
    const auto took = std::chrono::steady_clock::now() - start;
    // Linear, this takes well under a second on an idle machine; the quadratic lookups
    // took over three minutes. The bound leaves room for a loaded or instrumented build.
    EXPECT_LT(took, std::chrono::seconds(60));
    ASSERT_TRUE(reg.OpenKey("\\Software\\Scales", false));
    EXPECT_EQ(reg.GetKeyNames().size(), 10000u);
    ASSERT_TRUE(reg.OpenKey("Scale9999", false));
    EXPECT_EQ(reg.ReadString("IP"), "10.0.0.1");
}

TEST_F(HostileHive, AValueOfAnUnknownKindCutAfterItsContinuationMarkSwallowsNothing) {
    // The fuzzer's input: the last line of the file is a continuation mark.
    WriteHive("[HKEY_LOCAL_MACHINE]\n\"\"=\\");
    {
        TRegistry reg;
        reg.WriteInteger("LogMaxEvent", 3);  // the same key: its line comes right after
        ASSERT_TRUE(reg.OpenKey("Software\\ZEMTA\\ZemtaDriver\\Settings", true));
        reg.WriteString("Name", "after");
    }
    TRegistry reg;
    EXPECT_EQ(reg.ReadInteger("LogMaxEvent"), 3);
    EXPECT_TRUE(reg.ValueExists(""));  // the odd value itself is kept
    ASSERT_TRUE(reg.OpenKey("Software\\ZEMTA\\ZemtaDriver\\Settings", false));
    EXPECT_EQ(reg.ReadString("Name"), "after");
    reg.CloseKey();
    const std::string once = ReadHive();
    reg.WriteInteger("z", 1);
    reg.DeleteValue("z");
    EXPECT_EQ(ReadHive(), once);  // and its form is stable from write to write
}

TEST_F(HostileHive, TheNextWriterRemovesTheCopiesOfAKilledWriter) {
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey("Software\\A", true));
    }
    const std::string before = ReadHive();
    // A writer killed in the middle of writing its copy (by the file-size limit).
    pid_t pid = fork();
    if (pid == 0) {
        rlimit limit{4, 4};
        setrlimit(RLIMIT_FSIZE, &limit);
        TRegistry reg;
        if (reg.OpenKey("Software\\A", false)) reg.WriteString("y", std::string(100, 'y'));
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer was to be killed";
    // A copy as a writer of an earlier version named it, killed between creating
    // it and renaming it.
    pid = fork();
    if (pid == 0) {
        std::string temp = hive_ + ".tmp-XXXXXX";
        int fd = mkstemp(temp.data());
        (void)!write(fd, "half", 4);
        kill(getpid(), SIGKILL);
    }
    waitpid(pid, &status, 0);
    std::ofstream(hive_ + ".backup") << "kept";  // not a copy of a writer's
    std::ofstream(dir_ + "/.registry.reg.backup") << "kept";
    auto copies = [&] {
        int n = 0;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("registry.reg.tmp-", 0) == 0 ||
                (name.rfind(".registry.reg.", 0) == 0 && name != ".registry.reg.backup"))
                ++n;
        }
        return n;
    };
    ASSERT_EQ(copies(), 2);
    EXPECT_EQ(ReadHive(), before) << "the killed writer changed nothing";
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Software\\A", false));
    reg.WriteInteger("x", 1);
    EXPECT_EQ(copies(), 0);
    EXPECT_TRUE(fs::exists(hive_ + ".backup"));
    EXPECT_TRUE(fs::exists(dir_ + "/.registry.reg.backup"));
    EXPECT_EQ(reg.ReadInteger("x"), 1);
}

TEST_F(HostileHive, AHiveThatIsALinkIsWrittenThroughToItsTarget) {
    fs::create_directories(dir_ + "/real");
    const std::string target = dir_ + "/real/hive.reg";
    std::ofstream(target) << "[HKEY_LOCAL_MACHINE\\Software\\A]\n\"x\"=dword:1\n";
    fs::create_symlink("real/hive.reg", hive_);
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Software\\A", false));
    reg.WriteInteger("y", 2);
    EXPECT_TRUE(fs::is_symlink(hive_));
    EXPECT_NE(testutil::ReadFile(target).find("\"y\"=dword:00000002"), std::string::npos);
    EXPECT_EQ(reg.ReadInteger("x"), 1);
    EXPECT_EQ(reg.ReadInteger("y"), 2);
}

const com::ServerRegistration& Registration() {
    static const com::ServerRegistration r{
        com::GuidLiteral("{0E1FB13F-004C-455F-8ECE-BBD687560BCF}"), "Test.Object", "Test object",  "Free",
        com::GuidLiteral("{32BDB528-C100-458B-97F6-FC91CB44ADA7}"), "1.0",         "Test library", "409",
        com::GuidLiteral("{044EEE27-3C97-4822-BE9F-850F66AE3AC7}"), "ITestObject"};
    return r;
}

TEST_F(HostileHive, RegistrationAndUnregistrationAreEachOneWrite) {
    // The keys of one registration a reader finds in one reading of the hive (a
    // rename puts each version of the file in place whole).
    auto keysFound = [this] {
        const std::string content = ReadHive();
        const char* keys[] = {"CLSID\\{0E1FB13F-004C-455F-8ECE-BBD687560BCF}\\InprocServer32]",
                              "Test.Object\\CLSID]",
                              "TypeLib\\{32BDB528-C100-458B-97F6-FC91CB44ADA7}\\1.0\\FLAGS]",
                              "Interface\\{044EEE27-3C97-4822-BE9F-850F66AE3AC7}\\TypeLib]"};
        int found = 0;
        for (const char* key : keys) found += content.find(key) != std::string::npos ? 1 : 0;
        return found;
    };
    pid_t reader = fork();
    if (reader == 0) {
        for (int i = 0; i < 3000; ++i) {
            try {
                const int found = keysFound();
                if (found != 0 && found != 4) _exit(10 + found);
            } catch (...) {
                _exit(9);
            }
        }
        _exit(0);
    }
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(com::RegisterServer(Registration(), "/opt/zemta/test.so"), com::S_OK);
        ASSERT_EQ(com::UnregisterServer(Registration()), com::S_OK);
    }
    ASSERT_EQ(com::RegisterServer(Registration(), "/opt/zemta/test.so"), com::S_OK);
    int status = 0;
    waitpid(reader, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "a reader saw part of a registration: " << WEXITSTATUS(status);
    EXPECT_EQ(keysFound(), 4);
    TRegistry reg(Root::ClassesRoot);
    ASSERT_TRUE(reg.OpenKey("CLSID\\{0E1FB13F-004C-455F-8ECE-BBD687560BCF}\\InprocServer32", false));
    EXPECT_EQ(reg.ReadString(""), "/opt/zemta/test.so");
    EXPECT_EQ(reg.ReadString("ThreadingModel"), "Free");
    ASSERT_EQ(com::UnregisterServer(Registration()), com::S_OK);
    EXPECT_EQ(keysFound(), 0);
    EXPECT_FALSE(TRegistry(Root::ClassesRoot).KeyExists("TypeLib\\{32BDB528-C100-458B-97F6-FC91CB44ADA7}"));
}

}  // namespace
