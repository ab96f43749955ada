/*
 * Tests TSystemLog against files in a scratch folder, with the text clock pinned by FixedClock so
 * every time and date field in a line is known in advance. The fixture pins the clock before each
 * test, then releases it and removes the folder afterwards. Most tests build the expected file
 * byte for byte from ExpectedHeader, kStars and formatted lines. Together they cover the options,
 * the level filter, pseudo-lines such as #cr, #Line and #Header, lines held until a file name is
 * set, rewriting, switching off, name completion, files that cannot be opened, the destructor's
 * closing lines, two concurrent writers and the mode of a new file.
 */
#include "common/system_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "common/system_utils.h"
#include "platform/text/text.h"
#include "tests/support/scratch_folder.h"

namespace fs = std::filesystem;

namespace {

// Handed to text::SetNowForTests so every time and date field in the expected lines is known; the
// 120 milliseconds show up as the .120 after the seconds.
double FixedClock() {
    return text::EncodeDateTime(2013, 3, 12, 14, 3, 59, 120);
}

// The row of stars that frames the header and that a #Line pseudo-line writes on its own.
const std::string kStars(100, '*');
// The option set the driver tests use: a counter, time, date and a header before the first event.
const uint8_t kDriverOptions =
    TSystemLog::loTime | TSystemLog::loDate | TSystemLog::loCounter | TSystemLog::loHeader;

// Expected labels and texts are built in CP1251 because events are passed in that encoding and
// written unchanged unless the file is set to UTF-8.
std::string Cp1251(const char* utf8) {
    return text::Utf8ToCp1251(utf8);
}

// The header block as a reader of the file must find it, at the fixed clock.
std::string ExpectedHeader() {
    // The header names the running program's path and file name, the project version, the machine
    // and the user, so these are read at run time rather than fixed.
    const std::string host = HostProgramPath();
    return "\r\n" + kStars + "\r\n" +                                                  //
           Cp1251("Время запуска:  ") + "12.03.2013 14:03:59\r\n" +                    //
           Cp1251("Приложение:     ") + fs::path(host).filename().string() + "\r\n" +  //
           Cp1251("Версия:         ") + ZEMTA_VERSION_TEXT + " (R)\r\n" +              //
           Cp1251("Путь/Имя файла: ") + host + "\r\n" +                                //
           Cp1251("Компьютер:      ") + GetComputerNameStr() + "\r\n" +                //
           Cp1251("Пользователь:   ") + GetUserNameStr() + "\r\n" +                    //
           kStars + "\r\n\r\n" + Cp1251("События:") + "\r\n";
}

class SystemLog : public ::testing::Test {
  protected:
    // The clock is pinned before any log object exists, so even its first line uses the fixed
    // time.
    void SetUp() override {
        text::SetNowForTests(FixedClock);
        dir_ = testutil::MakeScratchFolder("zemta-log-test").string();
    }
    void TearDown() override {
        // Restores the real clock so later tests in the same process are not pinned.
        text::SetNowForTests(nullptr);
        fs::remove_all(dir_);
    }
    static std::string Read(const std::string& name) { return testutil::ReadFile(name); }
    std::string dir_;
};

TEST_F(SystemLog, FirstEventWritesTheHeaderThenOneLineByteForByte) {
    TSystemLog log(kDriverOptions);
    log.SetFileName(dir_ + "/ZemtaDriver.10.0.0.7.log");
    log.WriteEvent("Driver: information", 1);  // below the default level 5
    // An event below the level creates no file at all, even with loHeader set.
    EXPECT_FALSE(fs::exists(dir_ + "/ZemtaDriver.10.0.0.7.log"));
    log.WriteEvent("Driver: [10.0.0.7] GOODBYE...", 5);
    // #Line writes the star row and #cr an empty line; neither takes a counter number, so the next
    // event is 00002.
    log.WriteEvent("#Line", 5);
    log.WriteEvent("#cr", 7);
    log.WriteEvent(Cp1251("Ошибка"), 6);
    EXPECT_EQ(Read(dir_ + "/ZemtaDriver.10.0.0.7.log"),
              ExpectedHeader() + "00001: {5} [14:03:59.120] [12.03.2013] Driver: [10.0.0.7] GOODBYE...\r\n" +
                  kStars + "\r\n" + "\r\n" + "00002: {6} [14:03:59.120] [12.03.2013] " + Cp1251("Ошибка") +
                  "\r\n");
}

TEST_F(SystemLog, OptionsShapeTheLine) {
    // Fields appear in a fixed order (counter, level, time, date, text), each present only when
    // its option is set, while the level field is there in every case.
    struct Case {
        uint8_t options;
        std::string line;
    } cases[] = {
        {0, "{5} text\r\n"},
        {TSystemLog::loCounter, "00001: {5} text\r\n"},
        {TSystemLog::loTime, "{5} [14:03:59.120] text\r\n"},
        {TSystemLog::loDate, "{5} [12.03.2013] text\r\n"},
        {TSystemLog::loTime | TSystemLog::loDate, "{5} [14:03:59.120] [12.03.2013] text\r\n"},
    };
    int n = 0;
    // Each case gets its own file, since the expected text is the whole file.
    for (const auto& c : cases) {
        const std::string name = dir_ + "/log" + std::to_string(n++) + ".log";
        TSystemLog log(c.options);
        EXPECT_EQ(log.GetOptions(), c.options);
        log.SetFileName(name);
        log.WriteEvent("text", 5);
        EXPECT_EQ(Read(name), c.line) << int(c.options);
    }
}

TEST_F(SystemLog, LevelFilterAndPseudoLinesDoNotCount) {
    TSystemLog log(TSystemLog::loCounter);
    log.SetFileName(dir_ + "/a.log");
    log.SetLevel(3);
    EXPECT_EQ(log.GetLevel(), 3);
    // At level 3, level 2 events are dropped, pseudo-lines included, so #LINE writes nothing here.
    log.WriteEvent("dropped", 2);
    log.WriteEvent("#LINE", 2);
    log.WriteEvent("kept", 3);
    // #Header writes the header block on demand although loHeader is not set, and like the other
    // pseudo-lines leaves the counter alone.
    log.WriteEvent("#Header", 3);
    log.WriteEvent("#line ", 4);  // not a pseudo-line: an ordinary text
    // A negative level lets a negative event through, and the level field prints the sign, as
    // {-1}.
    log.SetLevel(-1);
    log.WriteEvent("negative", -1);
    EXPECT_EQ(Read(dir_ + "/a.log"), "00001: {3} kept\r\n" + ExpectedHeader() + "00002: {4} #line \r\n" +
                                         "00003: {-1} negative\r\n");
}

// The daemon's log is read on Linux with less and grep: UTF-8 and LF, the held
// lines and the header included, byte for byte the driver's form converted.
TEST_F(SystemLog, AUtf8FileTakesEveryLineInUtf8EndedByLf) {
    TSystemLog log(kDriverOptions);
    log.SetUtf8File(true);
    log.WriteEvent(Cp1251("Задание: весы 127.0.0.2"), 5);  // held until the file has a name
    log.SetFileName(dir_ + "/ZemtaService.log");
    log.WriteEvent("#cr", 5);
    log.WriteEvent(Cp1251("Ошибка \"Ю\" в строке 3"), 6);
    std::string expected =
        ExpectedHeader() + "00001: {5} [14:03:59.120] [12.03.2013] " + Cp1251("Задание: весы 127.0.0.2") +
        "\r\n\r\n" + "00002: {6} [14:03:59.120] [12.03.2013] " + Cp1251("Ошибка \"Ю\" в строке 3") + "\r\n";
    std::string lf;
    // Turns each CRLF pair in the expected CP1251 text into LF, leaving a lone CR untouched,
    // before the whole is converted to UTF-8 for comparison.
    for (size_t i = 0; i < expected.size(); ++i)
        if (!(expected[i] == '\r' && i + 1 < expected.size() && expected[i + 1] == '\n')) lf += expected[i];
    const std::string file = Read(dir_ + "/ZemtaService.log");
    EXPECT_EQ(file, text::Cp1251ToUtf8(lf));
    // The raw UTF-8 literal is found in the file, so the conversion reached the event text and not
    // only the header.
    EXPECT_NE(file.find("Ошибка \"Ю\" в строке 3"), std::string::npos);
    EXPECT_EQ(file.find("\r\n"), std::string::npos);
}

TEST_F(SystemLog, LinesHeldBeforeTheNameArriveOnceInOrder) {
    // Existing content must survive: held lines are appended after it, not written over it.
    std::ofstream(dir_ + "/held.log", std::ios::binary) << "earlier\r\n";
    {
        TSystemLog log(kDriverOptions);
        log.WriteEvent("one", 5);
        log.WriteEvent("#cr", 5);
        log.WriteEvent("two", 6);
        // Until a name is given the log reports an empty name and keeps the events in memory.
        EXPECT_EQ(log.GetFileName(), "");
        log.SetFileName(dir_ + "/held.log");
        log.WriteEvent("three", 5);
    }
    // The header, the two held events and the #cr between them reach the file once, in order,
    // before the later event; the counter numbers held events as they arrived.
    EXPECT_EQ(Read(dir_ + "/held.log"), "earlier\r\n" + ExpectedHeader() +
                                            "00001: {5} [14:03:59.120] [12.03.2013] one\r\n\r\n"
                                            "00002: {6} [14:03:59.120] [12.03.2013] two\r\n"
                                            "00003: {5} [14:03:59.120] [12.03.2013] three\r\n");
}

TEST_F(SystemLog, RewriteStartsTheFileAfreshOnlyOnce) {
    // With held lines the first name clears the old file...
    std::ofstream(dir_ + "/r1.log") << "old\r\n";
    {
        TSystemLog log(TSystemLog::loRewrite);
        log.WriteEvent("held", 5);
        log.SetFileName(dir_ + "/r1.log");
        log.WriteEvent("next", 5);
    }
    // The old line is gone: flushing the held lines was the first write and so emptied the file.
    EXPECT_EQ(Read(dir_ + "/r1.log"), "{5} held\r\n{5} next\r\n");
    // ...and without them the first event does.
    std::ofstream(dir_ + "/r2.log") << "old\r\n";
    {
        TSystemLog log(TSystemLog::loRewrite);
        log.SetFileName(dir_ + "/r2.log");
        // Setting the name alone writes nothing, so the old content is still there.
        EXPECT_EQ(Read(dir_ + "/r2.log"), "old\r\n");
        log.WriteEvent("first", 5);
        log.WriteEvent("second", 5);
    }
    // Only the first write empties the file; the second appends.
    EXPECT_EQ(Read(dir_ + "/r2.log"), "{5} first\r\n{5} second\r\n");
}

TEST_F(SystemLog, OffDropsEverythingAndHoldsNothing) {
    {
        // The off switch wins over loHeader, and the level 9 events are neither held nor written.
        TSystemLog log(TSystemLog::loOff | TSystemLog::loHeader);
        log.WriteEvent("held?", 9);
        log.SetFileName(dir_ + "/off.log");
        log.WriteEvent("written?", 9);
    }
    EXPECT_FALSE(fs::exists(dir_ + "/off.log"));
    // Switching the option off later lets events through.
    TSystemLog log(TSystemLog::loOff);
    log.SetFileName(dir_ + "/on.log");
    log.WriteEvent("no", 5);
    // SetOptions(0) clears loOff at run time; the event dropped before that is not replayed.
    log.SetOptions(0);
    log.WriteEvent("yes", 5);
    EXPECT_EQ(Read(dir_ + "/on.log"), "{5} yes\r\n");
}

TEST_F(SystemLog, ANewNameLeavesBothFilesInPlace) {
    // One driver object moved from one scale to another must not take over or
    // destroy the log of the second scale, which another object may be writing.
    std::ofstream(dir_ + "/ZemtaDriver.10.0.0.8.log", std::ios::binary) << "scale 8 history\r\n";
    TSystemLog log(TSystemLog::loCounter);
    log.SetFileName(dir_ + "/ZemtaDriver.10.0.0.7.log");
    log.WriteEvent("to scale 7", 5);
    log.SetFileName(dir_ + "/ZemtaDriver.10.0.0.8.log");
    EXPECT_EQ(log.GetFileName(), dir_ + "/ZemtaDriver.10.0.0.8.log");
    log.WriteEvent("to scale 8", 5);
    // The first file keeps its line, and the counter runs on across files, so scale 8 gets 00002
    // after its old history.
    EXPECT_EQ(Read(dir_ + "/ZemtaDriver.10.0.0.7.log"), "00001: {5} to scale 7\r\n");
    EXPECT_EQ(Read(dir_ + "/ZemtaDriver.10.0.0.8.log"), "scale 8 history\r\n00002: {5} to scale 8\r\n");
}

TEST_F(SystemLog, NamesGetAnExtensionAndAFolder) {
    // The process id keeps the name from clashing with another run, since this file lands beside
    // the test program and not in the scratch folder.
    const std::string base = "zemta_log_test_" + std::to_string(getpid());
    const std::string beside = GetModuleFolder(nullptr) + base + ".log";
    TSystemLog log(0);
    log.SetFileName(base);
    // A bare name gets the program's folder and the .log extension.
    EXPECT_EQ(log.GetFileName(), beside);
    log.WriteEvent("beside the program", 5);
    EXPECT_EQ(Read(beside), "{5} beside the program\r\n");
    fs::remove(beside);

    // A missing folder chain is created, an existing extension is kept, and a dot in a folder name
    // does not count as the file's extension.
    struct Case {
        std::string given, expected;
    } cases[] = {
        {dir_ + "/deep/er/name", dir_ + "/deep/er/name.log"},
        {dir_ + "/dump.hex", dir_ + "/dump.hex"},
        {dir_ + "/x.y/noext", dir_ + "/x.y/noext.log"},
    };
    for (const auto& c : cases) {
        log.SetFileName(c.given);
        EXPECT_EQ(log.GetFileName(), c.expected);
        log.WriteEvent("here", 5);
        EXPECT_EQ(Read(c.expected), "{5} here\r\n");
    }
}

TEST_F(SystemLog, AFileThatCannotBeOpenedLosesTheEventQuietly) {
    // A plain file where a folder should be makes every path under it impossible to create.
    std::ofstream(dir_ + "/plain") << "a file, not a folder";
    TSystemLog log(TSystemLog::loCounter);
    log.WriteEvent("held", 5);
    log.SetFileName(dir_ + "/plain/sub/x.log");  // cannot be created: the lines stay held
    // The failed name is not kept, and the held line waits for the next name.
    EXPECT_EQ(log.GetFileName(), "");
    log.SetFileName(dir_ + "/good.log");
    log.WriteEvent("after", 5);
    log.SetFileName(dir_ + "/plain/other.log");
    log.WriteEvent("lost", 5);  // lost, and the counter does not move
    log.SetFileName(dir_ + "/good.log");
    log.WriteEvent("again", 5);
    // held is written first under the good name; lost took no number, so again is 00003.
    EXPECT_EQ(Read(dir_ + "/good.log"), "00001: {5} held\r\n00002: {5} after\r\n00003: {5} again\r\n");
}

TEST_F(SystemLog, TheDestructorClosesTheLogAboveItsLevel) {
    {
        // Level 0 admits the destructor's closing event, written at level 3 and followed by the
        // star row and a blank line.
        TSystemLog log(0);
        log.SetLevel(0);
        log.SetFileName(dir_ + "/end.log");
    }
    EXPECT_EQ(Read(dir_ + "/end.log"), "{3} SystemLog: Log object destroed.\r\n" + kStars + "\r\n\r\n");
    {
        TSystemLog log(0);
        log.SetFileName(dir_ + "/quiet.log");
    }
    EXPECT_FALSE(fs::exists(dir_ + "/quiet.log"));  // level 5 lets none of the three through
}

TEST_F(SystemLog, TwoWritersSharingAFileLoseNoLine) {
    constexpr int kLines = 2000;
    const std::string name = dir_ + "/shared.log";
    // Each thread has its own log object, and so its own counter starting at 00001, writing to one
    // shared file.
    auto run = [&](char tag) {
        TSystemLog log(TSystemLog::loCounter);
        log.SetFileName(name);
        for (int i = 0; i < kLines; ++i) log.WriteEvent(std::string(50, tag), 5);
    };
    std::thread a(run, 'a');
    std::thread b(run, 'b');
    a.join();
    b.join();
    std::istringstream lines(Read(name));
    std::string line;
    int counts[2] = {0, 0};
    while (std::getline(lines, line)) {
        // Every line has the same length: 7 for the counter and colon, 4 for the level field, 50
        // tag characters and the CR that getline leaves when splitting at LF; a torn or merged
        // line fails here.
        ASSERT_EQ(line.size(), 7u + 4 + 50 + 1) << line;
        // The text starts after the 7 + 4 characters of counter and level.
        const char tag = line[11];
        ASSERT_TRUE(tag == 'a' || tag == 'b');
        EXPECT_EQ(line.substr(11, 50), std::string(50, tag));
        ++counts[tag - 'a'];
    }
    // Both counts being exact means no line was lost.
    EXPECT_EQ(counts[0], kLines);
    EXPECT_EQ(counts[1], kLines);
}

TEST_F(SystemLog, ANewLogFileIsNotReadableByOthers) {
    const mode_t oldMask = umask(0);  // the file's own mode, not the caller's mask, decides
    {
        TSystemLog log(0);
        log.SetFileName(dir_ + "/private.log");
        log.WriteEvent("line", 5);
    }
    umask(oldMask);
    struct stat info {};
    ASSERT_EQ(stat((dir_ + "/private.log").c_str(), &info), 0);
    // Owner read and write, group read, nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

}  // namespace
