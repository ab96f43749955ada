// The scale's lock on this computer, as two driver objects on one simulated scale meet
// there (flock belongs to the open file, so two objects of one process keep each other out
// as two programs do): every operation of the driver takes it by its kind, a wait ends at
// the driver setting ScaleLockWait with a code naming the holder, and a program that may
// not write the lock file waits all the same, or sends nothing when it can have no lock.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QImage>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/driver_state_folder.h"
#include "common/goods_record_room.h"
#include "driver/engine/scale_operations.h"
#include "platform/text/text.h"
#include "service/jobs/job_context.h"
#include "service/jobs/job_kinds.h"
#include "sim/scale_simulator.h"
#include "tests/driver/automation/text_area_texts.h"
#include "tests/driver/automation/text_area_writer_run.h"
#include "tests/support/driver_fixture.h"
#include "tests/support/firmware_package_file.h"
#include "tests/support/goods_job_layout.h"

using com::Variant;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A second of wait, at the fifth the tests scale every time-out to.
constexpr int kLockWaitSeconds = 1;

class ScaleLockTest : public DriverWithScaleFixture {
  protected:
    void SetUp() override {
        DriverFixture::SetUp();
        fs::permissions(dir_, fs::perms(0755));
        state_ = dir_ / "state";
        fs::create_directory(state_);
        fs::permissions(state_, fs::perms(02770));
        SetSettingText(kStateFolderValue, state_.string());
        SetSetting("ScaleLockWait", kLockWaitSeconds);
        RegisterDriverWithShortTimeouts();
        StartScale();
        holder_ = Connect();
        holder_.Call("TestLink");
        ASSERT_EQ(holder_.Get("LastError").ToInt(), 0);
        serial_ = holder_.Get("SerialNumber").ToUtf8();
    }

    // A file of the test's folder with these bytes.
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        const fs::path path = dir_ / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }

    // How a client starts each operation of the driver, with what it needs to succeed.
    std::map<ScaleOperation, std::function<void(com::OleObject&)>> Calls() {
        std::vector<uint8_t> label(473, 0x11);
        label[3] = 10;
        label[4] = 0;
        const std::string labelFile = Write("label.scr", label);
        const std::string fontFile = Write("font.fnt", std::vector<uint8_t>(300, 7));
        const std::string labelBack = (dir_ / "back.scr").string();
        QImage logo(16, 8, QImage::Format_RGB888);
        logo.fill(Qt::white);
        const std::string logoFile = (dir_ / "logo.bmp").string();
        logo.save(QString::fromStdString(logoFile), "BMP");
        const std::string firmware = (dir_ / "update.zip").string();
        testutil::WriteFirmwarePackage(firmware);
        const std::string address = scale_->Address();
        using enum ScaleOperation;
        return {
            {CheckLink, [](com::OleObject& d) { d.Call("TestLink"); }},
            {DisplayInfo, [](com::OleObject& d) { d.Call("GetDisplayInfo"); }},
            {GetGoods, [](com::OleObject& d) { d.Call("GetAllPLU"); }},
            {SetGoods,
             [](com::OleObject& d) {
                 d.Call("InitBufferPLU");
                 d.Call("AddPLUToBuffer");
                 d.Put("PLU_Number", Variant(7));
                 d.Put("PLU_Name", Variant(u"Waited"));
                 d.Call("SetAllPLU");
             }},
            {ClearGoodsAndMessages, [](com::OleObject& d) { d.Call("ClearAllPLUAndMessages"); }},
            {FullReset, [](com::OleObject& d) { d.Call("FullResetScale"); }},
            {GetMessages, [](com::OleObject& d) { d.Call("GetAllMessages"); }},
            {SetMessages,
             [](com::OleObject& d) {
                 d.Call("InitBufferMessages");
                 d.Put("Message_CurrentNo", Variant(1));
                 d.Put("Message_Line1", Variant(u"Waited"));
                 d.Call("SetAllMessages");
             }},
            {GetSettings, [](com::OleObject& d) { d.Call("GetSettings"); }},
            {SetSettings,
             [](com::OleObject& d) {
                 d.Call("InitBufferSettings");
                 d.Call("SetSettings");
             }},
            {GetHotKeys, [](com::OleObject& d) { d.Call("GetHotKeys"); }},
            {SetHotKeys,
             [](com::OleObject& d) {
                 d.Call("InitBufferHotKey");
                 d.Call("SetHotKeys");
             }},
            {GetRebates, [](com::OleObject& d) { d.Call("GetRebateSchedules"); }},
            {SetRebates,
             [](com::OleObject& d) {
                 d.Call("InitRebateSchedules");
                 d.Call("SetRebateSchedules");
             }},
            {GetAccount,
             [](com::OleObject& d) {
                 d.Put("ClearAccountAfterUpload", Variant(false));
                 d.Call("GetAccount");
             }},
            {GetAndClearAccount,
             [](com::OleObject& d) {
                 d.Put("ClearAccountAfterUpload", Variant(true));
                 d.Call("GetAccount");
             }},
            {ClearAccount, [](com::OleObject& d) { d.Call("ClearAccount"); }},
            {SetLabelFile,
             [labelFile](com::OleObject& d) {
                 d.Call("SetLabelFileExt", {Variant::FromUtf8(labelFile), Variant(2)});
             }},
            {GetLabelFile,
             [labelBack](com::OleObject& d) {
                 d.Call("GetLabelFile", {Variant::FromUtf8(labelBack), Variant(2)});
             }},
            {SetFontFile,
             [fontFile](com::OleObject& d) {
                 d.Call("SetFontFile", {Variant::FromUtf8(fontFile), Variant(1)});
             }},
            {SetLogo,
             [logoFile](com::OleObject& d) { d.Call("SetLogoFile", {Variant::FromUtf8(logoFile)}); }},
            {FirmwareImage,
             [firmware](com::OleObject& d) { d.Call("UpdateFirmware", {Variant::FromUtf8(firmware)}); }},
            {DebugParameters, [](com::OleObject& d) { d.Call("Debug_SetParam"); }},
            {PressKey, [](com::OleObject& d) { d.Call("KeyboardLock"); }},
            {ZoneLock,
             [](com::OleObject& d) {
                 d.Call("SSSKeyboardLock", {Variant(true), Variant(false), Variant(false)});
             }},
            {PrintLabel, [](com::OleObject& d) { d.Call("PrintLabel", {Variant(1)}); }},
            {SetWeightUnit, [](com::OleObject& d) { d.Call("SetWeightUnit"); }},
            {GetExtraMessages, [](com::OleObject& d) { d.Call("GetExtraMessages"); }},
            {SetExtraMessages, [](com::OleObject& d) { d.Call("SetExtraMessages"); }},
            {GetServiceMessage, [](com::OleObject& d) { d.Call("GetServiceMessage"); }},
            {SetServiceMessage, [](com::OleObject& d) { d.Call("SetServiceMessage"); }},
            {SetIPAddress,
             [address](com::OleObject& d) { d.Call("SetScaleIPAddress", {Variant::FromUtf8(address)}); }},
        };
    }

    // The scale holds the goods 1..count, each named "MARK n" (read by the holder).
    void ExpectGoodsOnScale(int count, const std::string& mark) {
        holder_.Call("GetAllPLU");
        ASSERT_EQ(holder_.Get("LastError").ToInt(), 0);
        ASSERT_EQ(holder_.Get("PLUCount").ToInt(), count);
        for (int i = 1; i <= count; ++i) {
            holder_.Put("PLU_CurrentNo", Variant(i));
            EXPECT_EQ(holder_.Get("PLU_Name").ToUtf8(),
                      mark + " " + std::to_string(holder_.Get("PLU_Number").ToInt()));
        }
    }

    com::OleObject holder_;
    std::string serial_;
    fs::path state_;
};

// Each operation kind beside a hold of another object: a write waits beside a read hold
// and a write hold, a read waits beside a write hold and goes beside a read hold, and the
// link test and the display read go beside anything. A wait ends at the limit with 49,
// whose text names the holder. The waiter is an object that has not met
// the scale yet, so it must learn whose lock to take before anything it writes.
TEST_F(ScaleLockTest, EveryOperationTakesTheScalesLockByItsKind) {
    const auto calls = Calls();
    for (const ScaleOperationRow& row : ScaleOperations()) {
        SCOPED_TRACE(row.name);
        const auto call = calls.find(row.operation);
        ASSERT_NE(call, calls.end()) << "an operation of the table has no call in this test";
        for (const bool holdForWrite : {false, true}) {
            SCOPED_TRACE(holdForWrite ? "beside a hold for writing" : "beside a hold for reading");
            const bool waits =
                row.lock == ScaleLockKind::Write || (row.lock == ScaleLockKind::Read && holdForWrite);
            std::optional<ScaleHold> hold;
            hold.emplace(holder_, holdForWrite);
            ASSERT_TRUE(hold->Held()) << holder_.Get("LastErrorMessage").ToUtf8();
            com::OleObject waiter = Connect();
            call->second(waiter);
            const int error = waiter.Get("LastError").ToInt();
            const std::string message = waiter.Get("LastErrorMessage").ToUtf8();
            if (waits) {
                EXPECT_EQ(error, 49) << message;
                EXPECT_NE(message.find(", process " + std::to_string(getpid()) + ", a hold for "),
                          std::string::npos)
                    << message;
            } else {
                EXPECT_EQ(error, 0) << message;
            }
            hold.reset();
            // Released, the operation goes.
            if (waits) {
                call->second(waiter);
                EXPECT_EQ(waiter.Get("LastError").ToInt(), 0) << waiter.Get("LastErrorMessage").ToUtf8();
            }
        }
    }
}

// A program that may only read the lock file (an account outside the state folder's group,
// a folder it may not write) waits for another's hold all the same, and ends at the limit
// with 49 having written nothing; one that cannot open the file at all refuses its write
// with 48, whose text names the file and what to do. Either way the scale keeps what the
// holder left there. The program is a process of its own, unprivileged.
TEST_F(ScaleLockTest, AProgramThatMayNotWriteTheLockFileNeverWritesUnheld) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the other program as nobody";
    holder_.Call("ClearAllPLUAndMessages");
    ASSERT_EQ(holder_.Get("LastError").ToInt(), 0);
    // The other program's hive: the test's, which it may read.
    const fs::path open = dir_ / "open";
    fs::create_directory(open);
    fs::copy_file(dir_ / "registry.reg", open / "registry.reg");
    fs::permissions(open / "registry.reg", fs::perms(0444));
    const std::vector<std::string> args = {
        (open / "registry.reg").string(), scale_->Address(), "goods", "1", "3", "other", "--unprivileged"};
    // Read by the holder, under its own hold.
    auto goodsOnScale = [&] {
        holder_.Call("GetAllPLU");
        EXPECT_EQ(holder_.Get("LastError").ToInt(), 0);
        return holder_.Get("PLUCount").ToInt();
    };
    {
        const ScaleHold hold(holder_, true);
        ASSERT_TRUE(hold.Held());
        // The folder and the lock file may be read by everyone, written by root alone.
        fs::permissions(state_, fs::perms(0755));
        fs::permissions(state_ / (serial_ + ".lock"), fs::perms(0644));
        const fs::path out = dir_ / "writer.out";
        const Outcome waited = FinishWriter(StartWriter(out, args), out);
        EXPECT_EQ(waited.exitCode, 1) << waited.output;
        EXPECT_EQ(waited.output.rfind("49 Scale is held by another operation: ", 0), 0u) << waited.output;
        EXPECT_NE(
            waited.output.find(", process " + std::to_string(getpid()) + ", a hold for writing, since "),
            std::string::npos)
            << waited.output;
        EXPECT_EQ(goodsOnScale(), 0) << "the other program wrote under the hold";

        // No way into the folder at all: no lock, and no write.
        fs::permissions(state_, fs::perms(0700));
        const Outcome refused = FinishWriter(StartWriter(out, args), out);
        EXPECT_EQ(refused.exitCode, 1) << refused.output;
        EXPECT_EQ(refused.output.rfind("48 Scale lock cannot be taken: cannot open " +
                                           (state_ / (serial_ + ".lock")).string() + ": Permission denied; ",
                                       0),
                  0u)
            << refused.output;
        EXPECT_NE(refused.output.find("into the group"), std::string::npos) << refused.output;
        EXPECT_EQ(goodsOnScale(), 0);
        fs::permissions(state_, fs::perms(02770));
    }
}

// A holder that stops (SIGSTOP, Ctrl+Z, a hung client) in the middle of its write: another
// program's read and write each end at the limit with 49, whose text names the stopped
// program, its process and its operation, and the log says whom they waited for. Once the
// holder goes on, its write ends whole.
TEST_F(ScaleLockTest, AWaitForAStoppedHolderEndsAtTheLimitNamingIt) {
    scale_->SetReplyDelay(2);  // a write long enough to be stopped in its middle
    const fs::path out = dir_ / "writer.out";
    const pid_t writer = StartWriter(
        out, {(dir_ / "registry.reg").string(), scale_->Address(), "goods", "1", "400", "stopped"});
    const std::string named = "text_area_writer, process " + std::to_string(writer) + ", SetAllPLU, since ";
    const fs::path lockFile = state_ / (serial_ + ".lock");
    // Its line says it holds (a line of a waiter begins with W).
    auto holds = [&] {
        return ("\n" + testutil::ReadFile(lockFile)).find("\nH " + named) != std::string::npos;
    };
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline && !holds()) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(holds()) << testutil::ReadFile(lockFile);
    ASSERT_EQ(kill(writer, SIGSTOP), 0);

    struct Waiter {
        const char* what;
        std::function<void(com::OleObject&)> call;
    } const waiters[] = {
        {"a read", [](com::OleObject& d) { d.Call("GetAllPLU"); }},
        {"a write", [](com::OleObject& d) { d.Call("ClearAllPLUAndMessages"); }},
    };
    for (const Waiter& w : waiters) {
        SCOPED_TRACE(w.what);
        const auto start = std::chrono::steady_clock::now();
        w.call(holder_);
        EXPECT_EQ(holder_.Get("LastError").ToInt(), 49);
        const std::string message = holder_.Get("LastErrorMessage").ToUtf8();
        EXPECT_EQ(message.rfind("Scale is held by another operation: " + named, 0), 0u) << message;
        // The wait it had, not the setting's 1 s: the tests scale it to a fifth.
        EXPECT_TRUE(std::regex_search(
            message, std::regex(R"(waited 0\.[2-9] s, the driver setting ScaleLockWait, 1 s scaled by )"
                                R"(ZEMTA_TEST_TIMEOUT_PERCENT\)$)")))
            << message;
        EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
    }
    ASSERT_EQ(kill(writer, SIGCONT), 0);
    const Outcome wrote = FinishWriter(writer, out);
    EXPECT_EQ(wrote.exitCode, 0) << wrote.output;
    holder_.Call("GetAllPLU");
    EXPECT_EQ(holder_.Get("LastError").ToInt(), 0);
    EXPECT_EQ(holder_.Get("PLUCount").ToInt(), 400);
}

// A hold of an object that holds its scale already is refused (50), and the first hold
// stays: another object still waits for it.
TEST_F(ScaleLockTest, ASecondHoldOfOneObjectIsRefusedAndTheFirstStays) {
    const ScaleHold first(holder_, false);
    ASSERT_TRUE(first.Held());
    {
        const ScaleHold second(holder_, true);
        EXPECT_TRUE(second.Failed());
        EXPECT_EQ(holder_.Get("LastError").ToInt(), 50);
    }
    com::OleObject other = Connect();
    other.Call("ClearAllPLUAndMessages");
    EXPECT_EQ(other.Get("LastError").ToInt(), 49) << other.Get("LastErrorMessage").ToUtf8();
    // A brief hold gives up after its few seconds, naming the holder.
    const ScaleHold briefly(other, true, {}, {}, true);
    EXPECT_TRUE(briefly.Failed());
    EXPECT_EQ(other.Get("LastError").ToInt(), 49);
}

// The record of the long-text blocks, locked inside a write for each read, plan and store
// of it, is waited for as long as the scale's lock and no longer: a program that keeps it
// locked (stopped there) ends a write of long names with 449 naming the record, having
// written nothing; once it lets go, the write goes whole.
TEST_F(ScaleLockTest, AWriteWaitsForTheTextRecordNoLongerThanForTheScale) {
    constexpr int kGoods = 30;
    auto write = [&](com::OleObject& d) {
        d.Call("InitBufferPLU");
        for (int n = 1; n <= kGoods; ++n) {
            d.Call("AddPLUToBuffer");
            d.Put("PLU_Number", Variant(n));
            d.Put("PLU_Name", Variant(text_area::GoodsName(n, "long")));
        }
        d.Call("SetAllPLU");
    };
    // The record exists once a write of long texts has kept it.
    write(holder_);
    ASSERT_EQ(holder_.Get("LastError").ToInt(), 0) << holder_.Get("LastErrorMessage").ToUtf8();
    holder_.Call("ClearAllPLUAndMessages");
    ASSERT_EQ(holder_.Get("LastError").ToInt(), 0);
    const fs::path record = state_ / serial_;
    ASSERT_TRUE(fs::exists(record));
    const int fd = open(record.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    com::OleObject writer = Connect();
    const auto start = std::chrono::steady_clock::now();
    write(writer);
    const auto waited = std::chrono::steady_clock::now() - start;
    close(fd);
    EXPECT_EQ(writer.Get("LastError").ToInt(), 49);
    const std::string message = writer.Get("LastErrorMessage").ToUtf8();
    EXPECT_NE(message.find("the record " + record.string() + " stayed locked by another program for 1000 ms"),
              std::string::npos)
        << message;
    EXPECT_LT(waited, 20s);
    holder_.Call("GetAllPLU");
    EXPECT_EQ(holder_.Get("PLUCount").ToInt(), 0) << "a write that waited in vain wrote goods";

    write(writer);
    ASSERT_EQ(writer.Get("LastError").ToInt(), 0) << writer.Get("LastErrorMessage").ToUtf8();
    holder_.Call("GetAllPLU");
    ASSERT_EQ(holder_.Get("PLUCount").ToInt(), kGoods);
    for (int i = 1; i <= kGoods; ++i) {
        holder_.Put("PLU_CurrentNo", Variant(i));
        const int n = holder_.Get("PLU_Number").ToInt();
        EXPECT_EQ(holder_.Get("PLU_Name").ToText(), text_area::GoodsName(n, "long"));
    }
}

// The lock file is written by every program of the state folder's group: a holder's line
// with line breaks and terminal escapes in it reaches a waiter's text (and so its log)
// with blanks for them.
TEST_F(ScaleLockTest, AHoldersLineReachesAWaiterWithoutControlCharacters) {
    const fs::path lockFile = state_ / (serial_ + ".lock");
    holder_.Call("GetAllPLU");  // the lock file exists
    ASSERT_TRUE(fs::exists(lockFile));
    const int fd = open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_SH), 0);
    struct flock slot {};
    slot.l_type = F_WRLCK;
    slot.l_whence = SEEK_SET;
    slot.l_len = 256;
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &slot), 0);
    std::string line = "H forged\nThe scale is free\x1b[2J, process 1";
    line.resize(255, ' ');
    line += '\n';
    ASSERT_EQ(pwrite(fd, line.data(), line.size(), 0), ssize_t(line.size()));
    com::OleObject waiter = Connect();
    waiter.Call("ClearAllPLUAndMessages");
    close(fd);
    EXPECT_EQ(waiter.Get("LastError").ToInt(), 49);
    const std::string message = waiter.Get("LastErrorMessage").ToUtf8();
    EXPECT_NE(message.find("forged The scale is free [2J, process 1"), std::string::npos) << message;
    EXPECT_EQ(message.find_first_of("\n\r\x1b"), std::string::npos) << message;
}

// A driver user of its own process (scale_lock_user), with its output in a file of the
// test's folder; it ends once its stop file exists.
struct User {
    pid_t pid = -1;
    fs::path out, stop;
};

class ScaleLockProcessesTest : public ScaleLockTest {
  protected:
    User StartUser(const std::string& mode, const std::string& name, bool unprivileged = false,
                   const std::vector<std::string>& more = {}) {
        User user{-1, dir_ / (name + ".out"), dir_ / (name + ".stop")};
        std::vector<std::string> args = {SCALE_LOCK_USER, Hive(unprivileged), scale_->Address(), mode,
                                         user.stop.string()};
        if (unprivileged) args.push_back("--unprivileged");
        args.insert(args.end(), more.begin(), more.end());
        // What this process has yet to print must not be printed by the child too.
        std::fflush(nullptr);
        user.pid = fork();
        if (user.pid == 0) {
            if (!freopen(user.out.c_str(), "w", stdout) || dup2(fileno(stdout), 2) < 0) _exit(126);
            std::vector<char*> argv;
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(SCALE_LOCK_USER, argv.data());
            _exit(127);
        }
        users_.push_back(user);
        return user;
    }
    // Until the user's output holds text; false when it ends or 30 s pass first.
    bool WaitFor(const User& user, const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (fs::exists(user.out) && testutil::ReadFile(user.out).find(text) != std::string::npos)
                return true;
            if (waitpid(user.pid, nullptr, WNOHANG) == user.pid) return false;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }
    Outcome Stop(User& user) {
        std::ofstream(user.stop).put('\n');
        int status = 0;
        waitpid(user.pid, &status, 0);
        std::erase_if(users_, [&](const User& u) { return u.pid == user.pid; });
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, testutil::ReadFile(user.out)};
    }
    void TearDown() override {
        for (User& user : std::vector<User>(users_)) {
            kill(user.pid, SIGKILL);
            waitpid(user.pid, nullptr, 0);
        }
        ScaleLockTest::TearDown();
    }
    // The line of process pid in the lock file shows state ('W' waits, 'H' holds) within a
    // few seconds.
    bool LineShows(pid_t pid, char state) {
        const fs::path lockFile = state_ / (serial_ + ".lock");
        const std::string process = ", process " + std::to_string(pid) + ",";
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            std::istringstream lines(testutil::ReadFile(lockFile));
            std::string line;
            while (std::getline(lines, line))
                if (!line.empty() && line[0] == state && line.find(process) != std::string::npos) return true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }
    // The test's hive, or a copy nobody may write, for a program that runs as nobody.
    std::string Hive(bool unprivileged) {
        if (!unprivileged) return (dir_ / "registry.reg").string();
        const fs::path open = dir_ / "open";
        fs::create_directories(open);
        fs::copy_file(dir_ / "registry.reg", open / "registry.reg", fs::copy_options::overwrite_existing);
        fs::permissions(open / "registry.reg", fs::perms(0444));
        return (open / "registry.reg").string();
    }
    // The daemon's goods job for the numbers 1..count named "MARK n", sent as its worker
    // sends it (its hold waits briefly); its log lines go to log.
    bool RunDaemonJob(int count, const std::string& mark, std::vector<std::string>* log = nullptr,
                      std::string* heldBy = nullptr) {
        std::string file;
        for (int n = 1; n <= count; ++n)
            file += std::to_string(n) + ";" + mark + " " + std::to_string(n) + ";1.25\r\n";
        const std::string path = (dir_ / (mark + ".dat")).string();
        std::ofstream(path, std::ios::binary) << file;
        com::OleObject d = Connect();
        TJobContext job;
        job.Driver = &d;
        job.CommandNo = 1;
        job.DataFileName = path;
        testutil::SemicolonGoodsLayout(job.Settings, false);
        job.Log = [log](int, const std::string& text) {
            if (log) log->push_back(text);
        };
        job.SetScaleState = [](int) {};
        const bool sent = LoadCommandData(job) && SendCommandData(job);
        if (heldBy) *heldBy = text::Cp1251ToUtf8(job.HeldBy);
        return sent;
    }

    std::vector<User> users_;
};

// One read of a looping reader: its times on the monotonic clock, how it ended, and the
// mark of the names it read.
struct Read {
    std::chrono::microseconds start, end;
    int error = -1, count = 0;
    std::string mark;
};

// The lines "START END LASTERROR COUNT MARK" of a scale_lock_user's output (a failed
// operation's message line is passed over).
std::vector<Read> Reads(const std::string& output) {
    std::vector<Read> reads;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        long long start = 0, end = 0;
        Read read;
        std::string more;
        if (!(in >> start >> end >> read.error >> read.count >> read.mark) || (in >> more)) continue;
        read.start = std::chrono::microseconds(start);
        read.end = std::chrono::microseconds(end);
        reads.push_back(read);
    }
    return reads;
}

std::chrono::microseconds Monotonic() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
}

// Readers that overlap, each looping over the whole goods list in a process of its own,
// and a writer that comes while they read: the writer marks its turn, readers that come
// after it wait behind it, and the ones already in finish, so it gets in within about one
// read's time (without the turn, readers that overlap never leave the lock free, and the
// writer waits to its limit). Every read sees one writer's whole list, and every read that
// ends after the write read what it wrote. The writer is a direct write of another program
// (limit: the driver setting, 20 s here) and the daemon's job (its brief wait, 1 s here).
// Its time is held to a write and a read alone timed in the same row, just before: on a
// loaded machine those vary several times over within a minute.
TEST_F(ScaleLockProcessesTest, AWaitingWriterGoesBeforeReadersThatComeAfterIt) {
    constexpr int kGoods = 60;
    // 20 s at the tests' fifth: a reader behind the writer waits for its whole write, which
    // a loaded machine makes several seconds long; a writer kept out by the readers still
    // waits far past the bound below.
    SetSetting("ScaleLockWait", 100);
    scale_->SetReplyDelay(1);
    {
        com::OleObject d = Connect();
        d.Call("InitBufferPLU");
        for (int n = 1; n <= kGoods; ++n) {
            d.Call("AddPLUToBuffer");
            d.Put("PLU_Number", Variant(n));
            d.Put("PLU_Name", Variant(text_area::GoodsName(n, "first")));
        }
        d.Call("SetAllPLU");
        ASSERT_EQ(d.Get("LastError").ToInt(), 0) << d.Get("LastErrorMessage").ToUtf8();
    }
    auto timeOf = [](const std::function<void()>& f) {
        const auto start = std::chrono::steady_clock::now();
        f();
        return std::chrono::steady_clock::now() - start;
    };
    const auto readAlone = [&] {
        return timeOf([&] {
            holder_.Call("GetAllPLU");
            ASSERT_EQ(holder_.Get("PLUCount").ToInt(), kGoods);
        });
    };
    std::string before = "first";
    int round = 0;
    for (const bool daemon : {false, true}) {
        for (const int readers : {0, 1, 2, 4, 8}) {
            const std::string mark = "w" + std::to_string(++round);
            SCOPED_TRACE((daemon ? "the daemon's job beside " : "a direct write beside ") +
                         std::to_string(readers) + " reader(s)");
            // The writer alone (writing again what the scale holds) and a read alone, now.
            int aloneEnded = -1;
            std::string aloneSaid;
            const auto write = [&](const std::string& what, int& ended, std::string& said) {
                if (daemon) {
                    ended = RunDaemonJob(kGoods, what) ? 0 : 1;
                } else {
                    const fs::path out = dir_ / (what + ".writer");
                    const Outcome o =
                        FinishWriter(StartWriter(out, {(dir_ / "registry.reg").string(), scale_->Address(),
                                                       "goods", "1", std::to_string(kGoods), what}),
                                     out);
                    ended = o.exitCode;
                    said = o.output;
                }
            };
            const auto aloneWrite = timeOf([&] { write(before, aloneEnded, aloneSaid); });
            ASSERT_EQ(aloneEnded, 0) << aloneSaid;
            const auto aloneReadNow = readAlone();
            std::vector<User> started;
            for (int r = 0; r < readers; ++r) {
                started.push_back(StartUser("loop-read", mark + "-reader" + std::to_string(r)));
                // Spread over one read, so that their reads overlap.
                std::this_thread::sleep_for(aloneReadNow / std::max(readers, 1));
            }
            for (const User& user : started) ASSERT_TRUE(WaitFor(user, "\n")) << testutil::ReadFile(user.out);
            // A writer alone takes this long.
            int writerEnded = -1;
            std::string writerSaid;
            const auto wrote = timeOf([&] { write(mark, writerEnded, writerSaid); });
            const auto writerEnd = Monotonic();
            // The readers read on a little after it.
            std::this_thread::sleep_for(aloneReadNow * 2);
            std::chrono::microseconds longestRead{0};
            int after = 0;
            for (User& user : started) {
                const Outcome o = Stop(user);
                const std::vector<Read> reads = Reads(o.output);
                EXPECT_FALSE(reads.empty()) << o.output;
                for (const Read& read : reads) {
                    longestRead = std::max(longestRead, read.end - read.start);
                    EXPECT_EQ(read.error, 0) << o.output;
                    EXPECT_EQ(read.count, kGoods) << o.output;
                    EXPECT_TRUE(read.mark == before || read.mark == mark) << read.mark << "\n" << o.output;
                    if (read.end > writerEnd) {
                        ++after;
                        EXPECT_EQ(read.mark, mark)
                            << "a read that ended after the write saw the list before it";
                    }
                }
            }
            EXPECT_EQ(writerEnded, 0) << writerSaid;
            std::cout << (daemon ? "the daemon's job" : "a direct write") << " beside " << readers
                      << " reader(s): "
                      << std::chrono::duration_cast<std::chrono::milliseconds>(wrote).count()
                      << " ms, the longest read "
                      << std::chrono::duration_cast<std::chrono::milliseconds>(longestRead).count() << " ms, "
                      << after << " read(s) after it" << std::endl;
            const auto allowed = aloneWrite * 2 + aloneReadNow * 4 + longestRead * 2;
            EXPECT_LT(wrote, allowed)
                << "the writer took " << std::chrono::duration_cast<std::chrono::milliseconds>(wrote).count()
                << " ms; alone just before "
                << std::chrono::duration_cast<std::chrono::milliseconds>(aloneWrite).count()
                << " ms; one read took at most "
                << std::chrono::duration_cast<std::chrono::milliseconds>(longestRead).count() << " ms";
            if (readers > 0) {
                EXPECT_GT(after, 0) << "no reader read after the write";
            }
            if (writerEnded == 0) before = mark;
        }
    }
    // What the last writer left, read back whole.
    ExpectGoodsOnScale(kGoods, before);
}

// Whom a waiter names, as each kind of holder leaves the lock: a writer, a reader, each of
// two readers, the reader that stays when another one has read and gone, a program that
// may only read the lock file (after a write of a program that still runs), and a reader
// after a holder that was killed. Each of three waiters names the same: a write's 449
// text, the daemon's log while its job waits, and the hold face's Waiting (what the
// editor's status line shows). A holder that is gone is never named.
TEST_F(ScaleLockProcessesTest, AWaitNamesTheHoldersThatHoldNow) {
    const std::string self = ", process " + std::to_string(getpid()) + ", ";
    auto named = [](const User& user, const char* what) {
        return "scale_lock_user, process " + std::to_string(user.pid) + ", " + what + ", since ";
    };
    auto notNamed = [](const User& user) { return "process " + std::to_string(user.pid) + ","; };
    const std::string unwritable = "a program of this computer that may not write the lock file";
    struct Row {
        const char* holders;
        bool needsRoot = false;
        // Starts the holders; the texts every waiter must name, and must not.
        std::function<void(std::vector<std::string>& names, std::vector<std::string>& never)> start;
    };
    const Row rows[] = {
        {"a writer", false,
         [&](auto& names, auto& never) {
             const User w = StartUser("hold-write", "writer");
             ASSERT_TRUE(WaitFor(w, "held\n")) << testutil::ReadFile(w.out);
             names = {named(w, "a hold for writing")};
             never = {unwritable, self};
         }},
        {"a reader", false,
         [&](auto& names, auto& never) {
             const User r = StartUser("hold-read", "reader");
             ASSERT_TRUE(WaitFor(r, "held\n")) << testutil::ReadFile(r.out);
             names = {named(r, "a hold for reading")};
             never = {unwritable, self};
         }},
        {"two readers", false,
         [&](auto& names, auto& never) {
             const User a = StartUser("hold-read", "reader-a");
             ASSERT_TRUE(WaitFor(a, "held\n")) << testutil::ReadFile(a.out);
             const User b = StartUser("hold-read", "reader-b");
             ASSERT_TRUE(WaitFor(b, "held\n")) << testutil::ReadFile(b.out);
             names = {named(a, "a hold for reading"), named(b, "a hold for reading")};
             never = {unwritable, self};
         }},
        {"a reader that stays beside one that read and went", false,
         [&](auto& names, auto& never) {
             const User stays = StartUser("hold-read", "stays");
             ASSERT_TRUE(WaitFor(stays, "held\n")) << testutil::ReadFile(stays.out);
             User went = StartUser("read-once", "went");
             const Outcome o = Stop(went);
             ASSERT_EQ(o.exitCode, 0) << o.output;
             names = {named(stays, "a hold for reading")};
             never = {unwritable, notNamed(went), "GetAllPLU, since", self};
         }},
        {"a program that may only read the lock file, after a write of a program that runs on", true,
         [&](auto& names, auto& never) {
             holder_.Call("ClearAllPLUAndMessages");
             ASSERT_EQ(holder_.Get("LastError").ToInt(), 0);
             fs::permissions(state_, fs::perms(0755));
             fs::permissions(state_ / (serial_ + ".lock"), fs::perms(0644));
             const User r = StartUser("hold-read", "unprivileged", true);
             ASSERT_TRUE(WaitFor(r, "held\n")) << testutil::ReadFile(r.out);
             fs::permissions(state_, fs::perms(02770));
             fs::permissions(state_ / (serial_ + ".lock"), fs::perms(0660));
             names = {unwritable};
             never = {self, "ClearAllPLUAndMessages, since"};
         }},
        {"a reader after a writer that was killed", false,
         [&](auto& names, auto& never) {
             User killed = StartUser("hold-write", "killed");
             ASSERT_TRUE(WaitFor(killed, "held\n")) << testutil::ReadFile(killed.out);
             kill(killed.pid, SIGKILL);
             waitpid(killed.pid, nullptr, 0);
             std::erase_if(users_, [&](const User& u) { return u.pid == killed.pid; });
             const User r = StartUser("hold-read", "after-killed");
             ASSERT_TRUE(WaitFor(r, "held\n")) << testutil::ReadFile(r.out);
             names = {named(r, "a hold for reading")};
             never = {unwritable, notNamed(killed), "a hold for writing", self};
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.holders);
        if (row.needsRoot && geteuid() != 0) {
            std::cout << "skipped without root: " << row.holders << "\n";
            continue;
        }
        std::vector<std::string> names, never;
        row.start(names, never);
        if (HasFatalFailure()) return;
        auto check = [&](const std::string& waiter, const std::string& text) {
            SCOPED_TRACE(waiter);
            for (const std::string& name : names) EXPECT_NE(text.find(name), std::string::npos) << text;
            for (const std::string& name : never) EXPECT_EQ(text.find(name), std::string::npos) << text;
        };
        // A write's 449.
        com::OleObject waiter = Connect();
        waiter.Call("ClearAllPLUAndMessages");
        EXPECT_EQ(waiter.Get("LastError").ToInt(), 49);
        check("a write's 449", waiter.Get("LastErrorMessage").ToUtf8());
        // The daemon's log.
        std::vector<std::string> log;
        EXPECT_FALSE(RunDaemonJob(3, "daemon", &log));
        std::string waitLine;
        for (const std::string& line : log)
            if (line.rfind("The scale is held by ", 0) == 0) waitLine = text::Cp1251ToUtf8(line);
        EXPECT_FALSE(waitLine.empty());
        check("the daemon's log", waitLine);
        // The hold face (the editor's status line).
        std::u16string told;
        {
            com::OleObject editor = Connect();
            const ScaleHold hold(editor, true, {}, [&](const std::u16string& holder) { told = holder; });
            EXPECT_TRUE(hold.Failed());
        }
        check("the hold face", text::Utf16ToUtf8(told));
        for (User& user : std::vector<User>(users_)) EXPECT_EQ(Stop(user).exitCode, 0);
    }
}

// The order takers get, as one table of real processes on one scale. Every taker gets in
// within the time of those that came before it (as this run measured them: those still in
// or waiting when it came, then its own operation alone), none ends 449 while the scale is
// free, and every read is one writer's whole list. Rows: a reader among 0-3 writers that
// write again and again; a writer among 8 readers that read again and again; a waiter that
// is stopped first in line and one stopped behind another, each with a reader, a writer and
// the daemon's job behind it (a stopped waiter holds nothing, and once it goes on it ends
// whole); a stopped holder, which keeps them all out to their limit, named.
TEST_F(ScaleLockProcessesTest, TakersAreServedInTheOrderTheyCame) {
    constexpr int kGoods = 20;
    // 20 s at the tests' fifth: no wait in its turn comes near it, even one that begins while
    // the row starts its other programs (slow under a sanitizer).
    SetSetting("ScaleLockWait", 100);
    // Operations long enough that a process's time to be let run again is small beside them.
    scale_->SetReplyDelay(2);
    const fs::path lockFile = state_ / (serial_ + ".lock");
    std::set<std::string> written;  // every mark a write ended with
    auto timeOf = [](const std::function<void()>& f) {
        const auto start = std::chrono::steady_clock::now();
        f();
        return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                     start);
    };
    const auto ms = [](std::chrono::microseconds t) { return std::to_string(t.count() / 1000) + " ms"; };
    const std::string goods = "--goods=" + std::to_string(kGoods);
    // Each taker alone, as a program of its own does it (the daemon's job in this process).
    const auto alone = [&](const std::string& mode) {
        User user = StartUser(mode, "alone-" + mode, false, {goods, "--mark=first"});
        const Outcome o = Stop(user);
        const std::vector<Read> ops = Reads(o.output);
        EXPECT_EQ(o.exitCode, 0) << o.output;
        EXPECT_EQ(ops.size(), 1u) << o.output;
        return ops.empty() ? std::chrono::microseconds(0) : ops.front().end - ops.front().start;
    };
    const auto aloneWrite = alone("write-once");
    written.insert("first");
    const auto aloneRead = alone("read-once");
    const auto aloneJob = timeOf([&] { ASSERT_TRUE(RunDaemonJob(kGoods, "job0")); });
    written.insert("job0");
    std::cout << "alone: a read " << ms(aloneRead) << ", a write " << ms(aloneWrite) << ", the daemon's job "
              << ms(aloneJob) << std::endl;
    // Room for a process of a loaded computer to be let run again.
    const auto slack = 2 * (aloneRead + aloneWrite);

    // One operation's line of a user that did one, after it ended.
    auto onlyOperation = [&](User& user, int exitCode) {
        const Outcome o = Stop(user);
        EXPECT_EQ(o.exitCode, exitCode) << o.output;
        const std::vector<Read> ops = Reads(o.output);
        EXPECT_EQ(ops.size(), 1u) << o.output;
        return std::make_pair(ops.empty() ? Read{} : ops.front(), o.output);
    };
    // A read is one writer's whole list.
    auto whole = [&](const Read& read, const std::string& output) {
        EXPECT_EQ(read.error, 0) << output;
        EXPECT_EQ(read.count, kGoods) << output;
        EXPECT_TRUE(written.count(read.mark)) << read.mark << "\n" << output;
    };
    // A taker that came at start got in within the time of those before it (in or waiting
    // when it came, the latest ending at before) and its own operation alone.
    auto inTurn = [&](const char* taker, std::chrono::microseconds start, std::chrono::microseconds end,
                      std::chrono::microseconds before, std::chrono::microseconds alone) {
        const auto allowed = std::max(start, before) + 2 * alone + slack;
        std::cout << taker << ": " << ms(end - start) << " after it came, "
                  << ms(std::max(before - start, std::chrono::microseconds(0))) << " after those before it"
                  << std::endl;
        EXPECT_LE(end, allowed) << taker << " ended " << ms(end - start) << " after it came, "
                                << ms(std::max(before - start, std::chrono::microseconds(0)))
                                << " after those before it; alone it takes " << ms(alone);
    };
    // The latest end among operations in or waiting when a taker came at start.
    auto latestBefore = [](const std::vector<Read>& ops, std::chrono::microseconds start) {
        std::chrono::microseconds latest{0};
        for (const Read& op : ops)
            if (op.start < start && op.end > start) latest = std::max(latest, op.end);
        return latest;
    };

    // A reader among writers that write again and again: a writer that comes while another
    // writes waits behind the reader that came first.
    for (const int writers : {0, 1, 2, 3}) {
        SCOPED_TRACE("a reader among " + std::to_string(writers) + " looping writer(s)");
        std::vector<User> loops;
        for (int w = 0; w < writers; ++w) {
            const std::string mark = "loop" + std::to_string(writers) + "w" + std::to_string(w);
            written.insert(mark);
            loops.push_back(StartUser("loop-write", mark, false, {goods, "--mark=" + mark}));
        }
        for (const User& loop : loops) ASSERT_TRUE(WaitFor(loop, "\n")) << testutil::ReadFile(loop.out);
        User reader = StartUser("read-once", "reader-among-" + std::to_string(writers));
        const auto [read, said] = onlyOperation(reader, 0);
        std::vector<Read> writes;
        for (User& loop : loops) {
            const Outcome o = Stop(loop);
            EXPECT_EQ(o.exitCode, 0) << o.output;
            for (const Read& write : Reads(o.output)) {
                EXPECT_EQ(write.error, 0) << o.output;
                writes.push_back(write);
            }
        }
        whole(read, said);
        inTurn("the reader", read.start, read.end, latestBefore(writes, read.start), aloneRead);
    }

    // A writer among readers that read again and again: readers that come after it wait.
    {
        SCOPED_TRACE("a writer among 8 looping readers");
        written.insert("among");
        std::vector<User> loops;
        for (int r = 0; r < 8; ++r) {
            loops.push_back(StartUser("loop-read", "loop-reader" + std::to_string(r)));
            std::this_thread::sleep_for(aloneRead / 8);
        }
        for (const User& loop : loops) ASSERT_TRUE(WaitFor(loop, "\n")) << testutil::ReadFile(loop.out);
        User writer = StartUser("write-once", "writer-among", false, {goods, "--mark=among"});
        const auto [write, said] = onlyOperation(writer, 0);
        std::this_thread::sleep_for(2 * aloneRead);
        std::vector<Read> reads;
        for (User& loop : loops) {
            const Outcome o = Stop(loop);
            EXPECT_EQ(o.exitCode, 0) << o.output;
            for (const Read& read : Reads(o.output)) {
                whole(read, o.output);
                if (read.start > write.end) {
                    EXPECT_EQ(read.mark, "among") << o.output;
                }
                reads.push_back(read);
            }
        }
        EXPECT_EQ(write.error, 0) << said;
        inTurn("the writer", write.start, write.end, latestBefore(reads, write.start), aloneWrite);
    }

    // A waiter stopped while a reader holds, first in line or behind another writer; a
    // reader, a writer and the daemon's job come behind it, and the holder lets go.
    for (const bool behindAnother : {false, true}) {
        const std::string row = behindAnother ? "behind" : "first";
        SCOPED_TRACE(std::string("a writer stopped while it waits ") +
                     (behindAnother ? "behind another writer" : "first in line"));
        User holder = StartUser("hold-read", row + "-holder");
        ASSERT_TRUE(WaitFor(holder, "held\n")) << testutil::ReadFile(holder.out);
        std::optional<User> ahead;
        if (behindAnother) {
            ahead = StartUser("write-once", row + "-ahead", false, {goods, "--mark=" + row + "ahead"});
            ASSERT_TRUE(LineShows(ahead->pid, 'W')) << testutil::ReadFile(lockFile);
        }
        User stopped = StartUser("write-once", row + "-stopped", false, {goods, "--mark=" + row + "stopped"});
        ASSERT_TRUE(LineShows(stopped.pid, 'W')) << testutil::ReadFile(lockFile);
        ASSERT_EQ(kill(stopped.pid, SIGSTOP), 0);
        int status = 0;
        ASSERT_EQ(waitpid(stopped.pid, &status, WUNTRACED), stopped.pid);
        ASSERT_TRUE(WIFSTOPPED(status));
        // Beside the read hold the reader goes in at once when the stopped writer is first in
        // line (and ends before the hold does); behind the other writer it waits.
        User reader = StartUser("read-once", row + "-reader");
        std::pair<Read, std::string> read;
        if (behindAnother) {
            EXPECT_TRUE(LineShows(reader.pid, 'W')) << "the reader waits in the order\n"
                                                    << testutil::ReadFile(lockFile);
        } else {
            read = onlyOperation(reader, 0);
            inTurn("the reader beside the hold", read.first.start, read.first.end, read.first.start,
                   aloneRead);
        }
        User writer = StartUser("write-once", row + "-writer", false, {goods, "--mark=" + row + "writer"});
        EXPECT_TRUE(LineShows(writer.pid, 'W')) << "the writer waits in the order\n"
                                                << testutil::ReadFile(lockFile);
        const Outcome released = Stop(holder);
        const auto free = Monotonic();
        ASSERT_EQ(released.exitCode, 0) << released.output;
        std::vector<std::string> log;
        const auto jobStart = Monotonic();
        const bool jobSent = RunDaemonJob(kGoods, row + "job", &log);
        const auto jobEnd = Monotonic();
        std::chrono::microseconds aheadEnd = free;
        if (ahead) {
            written.insert(row + "ahead");
            const auto [write, said] = onlyOperation(*ahead, 0);
            inTurn("the writer ahead", write.start, write.end, free, aloneWrite);
            aheadEnd = std::max(aheadEnd, write.end);
            read = onlyOperation(reader, 0);
            inTurn("the reader behind it", read.first.start, read.first.end, aheadEnd, aloneRead);
        }
        whole(read.first, read.second);
        written.insert(row + "writer");
        const auto [write, writeSaid] = onlyOperation(writer, 0);
        inTurn("the writer behind", write.start, write.end, std::max(aheadEnd, read.first.end), aloneWrite);
        EXPECT_TRUE(jobSent) << testing::PrintToString(log);
        written.insert(row + "job");
        inTurn("the daemon's job behind", jobStart, jobEnd, std::max(write.end, read.first.end), aloneJob);
        for (const std::string& line : log)
            EXPECT_EQ(line.find("process " + std::to_string(stopped.pid) + ","), std::string::npos)
                << "a stopped waiter was named: " << line;
        // Gone on, the stopped writer takes its place again and writes whole.
        ASSERT_EQ(kill(stopped.pid, SIGCONT), 0);
        written.insert(row + "stopped");
        const auto [last, lastSaid] = onlyOperation(stopped, 0);
        EXPECT_EQ(last.error, 0) << lastSaid;
        ExpectGoodsOnScale(kGoods, row + "stopped");
    }

    // A holder stopped in the middle of its hold keeps the scale: a reader, a writer and the
    // daemon's job behind it end at their limits, each naming it.
    {
        SCOPED_TRACE("a stopped holder");
        SetSetting("ScaleLockWait", 5);  // 1 s at the tests' fifth
        User holder = StartUser("hold-write", "stopped-holder");
        ASSERT_TRUE(WaitFor(holder, "held\n")) << testutil::ReadFile(holder.out);
        ASSERT_EQ(kill(holder.pid, SIGSTOP), 0);
        const std::string named =
            "scale_lock_user, process " + std::to_string(holder.pid) + ", a hold for writing, since ";
        User reader = StartUser("read-once", "held-reader");
        User writer = StartUser("write-once", "held-writer", false, {goods, "--mark=held"});
        std::string heldBy;
        EXPECT_FALSE(RunDaemonJob(kGoods, "heldjob", nullptr, &heldBy));
        EXPECT_EQ(heldBy.rfind(named, 0), 0u) << heldBy;
        for (User* user : {&reader, &writer}) {
            const auto [op, said] = onlyOperation(*user, 1);
            EXPECT_EQ(op.error, 49) << said;
            EXPECT_NE(said.find("Scale is held by another operation: " + named), std::string::npos) << said;
        }
        ASSERT_EQ(kill(holder.pid, SIGCONT), 0);
        EXPECT_EQ(Stop(holder).exitCode, 0);
        holder_.Call("GetAllPLU");
        EXPECT_EQ(holder_.Get("LastError").ToInt(), 0);
        EXPECT_EQ(holder_.Get("PLUCount").ToInt(), kGoods);
    }
}

// A holder that lets go during the daemon's wait, to a writer that came before the daemon:
// the log names whom the wait began with, the journal's holder whom it ended with.
TEST_F(ScaleLockProcessesTest, TheJournalNamesWhoHoldsWhenTheWaitEnds) {
    SetSetting("ScaleLockWait", 30);  // 6 s for the next holder at the tests' fifth
    User first = StartUser("hold-write", "first");
    ASSERT_TRUE(WaitFor(first, "held\n")) << testutil::ReadFile(first.out);
    User next = StartUser("hold-write", "next");
    ASSERT_TRUE(LineShows(next.pid, 'W'));
    auto named = [](const User& user) {
        return "scale_lock_user, process " + std::to_string(user.pid) + ", a hold for writing, since ";
    };
    // The daemon waits 1 s (its 5 s at the tests' fifth): the first lets go a third of it in.
    std::thread letGo([&] {
        std::this_thread::sleep_for(333ms);
        std::ofstream(first.stop).put('\n');
    });
    std::vector<std::string> log;
    std::string heldBy;
    EXPECT_FALSE(RunDaemonJob(3, "handover", &log, &heldBy));
    letGo.join();
    EXPECT_EQ(Stop(first).exitCode, 0);
    EXPECT_EQ(heldBy.rfind(named(next), 0), 0u) << heldBy;
    EXPECT_EQ(heldBy.find(named(first)), std::string::npos) << heldBy;
    std::string waitLine;
    for (const std::string& line : log)
        if (line.rfind("The scale is held by ", 0) == 0 && waitLine.empty())
            waitLine = text::Cp1251ToUtf8(line);
    EXPECT_NE(waitLine.find(named(first)), std::string::npos) << waitLine;
    // The next one came before the daemon: a waiter, named as one.
    EXPECT_NE(waitLine.find(", then " + named(next)), std::string::npos) << waitLine;
    EXPECT_NE(waitLine.find("(a write that came before this one and waits its turn)"), std::string::npos)
        << waitLine;
    EXPECT_EQ(Stop(next).exitCode, 0);
}

// A program whose account may not write the driver's folder (an installed driver) keeps
// its driver log in the logs folder of the state folder, which its group writes; files
// and folder open to the group whatever the program's umask.
TEST_F(ScaleLockProcessesTest, TheDriversLogGoesToTheStateFolderWhenItsOwnIsClosed) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the other program as nobody";
    SetSetting("EnableLogFile", 1);
    SetSetting("LogMaxEvent", 0);
    // The state folder of the program's group (nogroup for nobody); the driver's folder,
    // the test's, is root's alone to write.
    ASSERT_EQ(chown(state_.c_str(), 0, 65534), 0);
    User reader = StartUser("read-once", "logged", true);
    const Outcome o = Stop(reader);
    EXPECT_EQ(o.exitCode, 0) << o.output;
    const fs::path log = state_ / "logs" / ("ZemtaDriver." + scale_->Address() + ".log");
    ASSERT_TRUE(fs::exists(log)) << o.output;
    EXPECT_NE(testutil::ReadFile(log).find("GOODBYE"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(stat(log.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0660u);
    EXPECT_EQ(info.st_gid, 65534u);
    ASSERT_EQ(stat(log.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 02770u);
    for (const auto& entry : fs::directory_iterator(dir_))
        EXPECT_NE(entry.path().filename().string().rfind("ZemtaDriver." + scale_->Address(), 0), 0u)
            << entry.path();
}

// A wait given up (the editor's close question, TerminateOperation) leaves the order at
// once: its line is gone when the hold returns, and a reader that came after it goes in
// beside the read hold at once.
TEST_F(ScaleLockProcessesTest, ACancelledWaiterLeavesTheOrderAtOnce) {
    SetSetting("ScaleLockWait", 30);
    User holder = StartUser("hold-read", "holder");
    ASSERT_TRUE(WaitFor(holder, "held\n")) << testutil::ReadFile(holder.out);
    com::OleObject editor = Connect();
    bool waited = false;
    {
        int asked = 0;
        const ScaleHold hold(editor, true, [&] {
            if (++asked == 3) waited = LineShows(getpid(), 'W');
            return asked < 5;
        });
        EXPECT_TRUE(hold.Failed());
        EXPECT_EQ(editor.Get("LastError").ToInt(), 8);
    }
    EXPECT_TRUE(waited) << "the editor's hold never waited in the order";
    const std::string lines = testutil::ReadFile(state_ / (serial_ + ".lock"));
    EXPECT_EQ(lines.find(", process " + std::to_string(getpid()) + ","), std::string::npos) << lines;
    User reader = StartUser("read-once", "reader");
    EXPECT_TRUE(WaitFor(reader, " 0 ")) << testutil::ReadFile(reader.out);
    EXPECT_EQ(Stop(reader).exitCode, 0);
    EXPECT_EQ(Stop(holder).exitCode, 0);
}

}  // namespace
