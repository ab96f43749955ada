// The scale's lock on this computer, as two driver objects on one simulated scale meet
// there (flock belongs to the open file, so two objects of one process keep each other out
// as two programs do): every operation of the driver takes it by its kind, a wait ends at
// the driver setting ScaleLockWait with a code naming the holder, and a program that may
// not write the lock file waits all the same, or sends nothing when it can have no lock.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QImage>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/driver_state_folder.h"
#include "common/goods_record_room.h"
#include "driver/engine/scale_operations.h"
#include "sim/scale_simulator.h"
#include "tests/driver/automation/text_area_writer_run.h"
#include "tests/support/driver_fixture.h"
#include "tests/support/firmware_package_file.h"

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
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline &&
           (!fs::exists(lockFile) || testutil::ReadFile(lockFile).find(named) == std::string::npos))
        std::this_thread::sleep_for(5ms);
    ASSERT_NE(testutil::ReadFile(lockFile).find(named), std::string::npos) << testutil::ReadFile(lockFile);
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
        EXPECT_NE(message.find("waited 1 s, the driver setting ScaleLockWait"), std::string::npos) << message;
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

}  // namespace
