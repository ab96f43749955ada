// The question the editor asks when it is closed while one of its commands waits for
// another program's load of the scale (a driver object of the test holds the scale, as the
// daemon's worker does for a load). The other program ends while the question is up:
// nothing of the command may begin behind the box. "Yes" ends it before any packet, "No"
// lets it run once; a window that goes unasked (the program ends) gives it up too. Every
// command the editor queues on the scale, and every way the question comes.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "centre/editor/core/scale_link.h"
#include "centre/editor/params/param_pages.h"
#include "centre/shell/qt_seams.h"
#include "centre/shell/scale_queue.h"
#include "centre/shell/scale_worker.h"
#include "common/goods_record_room.h"
#include "sim/file_commands.h"
#include "sim/scale_simulator.h"
#include "tests/centre/editor/editor_fixture.h"
#include "tests/centre/editor/goods_row_fill.h"
#include "tests/support/window_stall.h"

using namespace editor;
using centretest::Screenshot;
using centretest::WaitUntil;

namespace {

constexpr int kSeedGoods = 5;
constexpr int kWindowGoods = 4;

// Answers every question in order; while the close question is up it first runs
// whileAsked, as the person's box would stand while the program's events go on.
class AskingPrompter final : public centre::Prompter {
  public:
    bool AskYesNo(QWidget*, const QString& caption, const QString& text, centre::BoxIcon) override {
        asked.push_back(caption + ": " + text);
        if (text.contains("Close the window") || text.contains("Wait for it here")) {
            ++closeQuestions;
            if (whileAsked) whileAsked();
            return closeAnswer;
        }
        return true;  // a command's own confirmation (a clear, a full reset)
    }
    // The question as it stands, live; with realBox the program's own box shows it, and the
    // person's part (whileAsked, a screenshot, the answer) runs while that box is up.
    bool AskYesNoLive(QWidget* parent, const QString& caption, centre::LiveText& text,
                      centre::BoxIcon icon) override {
        live = &text;
        struct Gone {
            AskingPrompter& p;
            ~Gone() { p.live = nullptr; }
        } gone{*this};
        if (!realBox) return AskYesNo(parent, caption, text.Text(), icon);
        asked.push_back(caption + ": " + text.Text());
        ++closeQuestions;
        QTimer::singleShot(0, [this, &text] {
            if (whileAsked) whileAsked();
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) {
                ADD_FAILURE() << "no box stands";
                return;
            }
            boxText = box->text();
            EXPECT_EQ(boxText, text.Text()) << "the box does not show the question as it stands now";
            Screenshot(*box, screenshot);
            box->button(closeAnswer ? QMessageBox::Yes : QMessageBox::No)->click();
        });
        return centre::QtSeams().prompter->AskYesNoLive(parent, caption, text, icon);
    }
    void Show(QWidget*, const QString& caption, const QString& text, centre::BoxIcon) override {
        shown.push_back(caption + ": " + text);
    }
    centre::LiveText* live = nullptr;
    bool realBox = false;
    std::string screenshot;
    QString boxText;
    std::function<void()> whileAsked;
    bool closeAnswer = false;
    int closeQuestions = 0;
    std::vector<QString> asked, shown;
};

// What the scale holds, every record of it.
struct ScaleRecords {
    std::map<std::pair<int, int>, sim::Page> pages;
    std::map<int, std::vector<uint8_t>> goods;
    std::map<int, sim::Page> texts;
    std::map<int, std::vector<uint8_t>> messages;
    bool operator==(const ScaleRecords&) const = default;
};

ScaleRecords RecordsOf(sim::ScaleSimulator& scale) {
    return {scale.Memory().Pages(), scale.Memory().GoodsRecords(128), scale.Memory().TextBlocks(),
            scale.Memory().Messages()};
}

enum class Way { Escape, CloseButton, ProgramEnds };
const char* WayName(Way way) {
    switch (way) {
        case Way::Escape:
            return "Escape";
        case Way::CloseButton:
            return "the close button";
        case Way::ProgramEnds:
            return "the program ends";
    }
    return "";
}

class EditorCloseQuestion;

// One command of the editor: how it is started, and what the scale or the window
// holds once it ran.
struct Operation {
    const char* name;
    std::function<void(TMainScaleDataForm&, const std::string& folder)> start;
    // After "No": what it did, beyond a success report.
    std::function<void(EditorCloseQuestion&, TMainScaleDataForm&)> ran;
};

class EditorCloseQuestion : public editortest::EditorFixture {
  protected:
    void SetUp() override {
        EditorFixture::SetUp();
        RegisterDriverWithShortTimeouts();
        realDriver_ = true;
        seams_.prompter = &asking_;
    }

  public:
    com::OleObject Reader() const {
        com::OleObject d = com::CreateOleObject("ZemtaDriver.ZemtaOLEDriver");
        d.Put("IPAddress", com::Variant::FromUtf8(scale_->Address()));
        return d;
    }
    // The scale's goods: number -> name.
    std::map<int, std::string> ScaleGoods() const {
        com::OleObject d = Reader();
        d.Call("GetAllPLU");
        EXPECT_EQ(d.Get("LastError").ToInt(), 0) << d.Get("LastErrorMessage").ToUtf8();
        std::map<int, std::string> held;
        for (int n = 1, count = d.Get("PLUCount").ToInt(); n <= count; ++n) {
            d.Put("PLU_CurrentNo", com::Variant(n));
            held[d.Get("PLU_Number").ToInt()] = d.Get("PLU_Name").ToUtf8();
        }
        return held;
    }
    static std::map<int, std::string> Seeds() {
        std::map<int, std::string> seeds;
        for (int n = 1; n <= kSeedGoods; ++n) seeds[n] = "Seed " + std::to_string(n);
        return seeds;
    }
    static std::map<int, std::string> WindowsGoods() {
        std::map<int, std::string> goods;
        for (int n = 1; n <= kWindowGoods; ++n) goods[100 + n] = "Window " + std::to_string(n);
        return goods;
    }
    // A fresh scale holding the seed goods, and the editor open on it with its
    // opening reads done.
    TMainScaleDataForm& OpenOnSeededScale() {
        scale_ = sim::ScaleSimulator::StartUdp();
        EXPECT_NE(scale_, nullptr);
        com::OleObject d = Reader();
        d.Call("InitBufferPLU");
        for (const auto& [number, name] : Seeds()) {
            d.Call("AddPLUToBuffer");
            d.Put("PLU_Number", com::Variant(int32_t(number)));
            d.Put("PLU_Name", com::Variant::FromUtf8(name));
            d.Put("PLU_Price", com::Variant(number * 1.5));
        }
        d.Call("SetAllPLU");
        EXPECT_EQ(d.Get("LastError").ToInt(), 0) << d.Get("LastErrorMessage").ToUtf8();
        // A label template in slot A0, for the labels get.
        constexpr int kSlot = 8;
        sim::Page header{};
        header[0] = kSlot;
        header[1] = 0x34;
        header[3] = 3;
        header[8] = 1;
        scale_->Memory().WritePage(sim::kLabelArea, sim::LabelHeaderPageOf(kSlot), header);
        sim::Page body;
        for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 5 + 3);
        scale_->Memory().WritePage(sim::kLabelArea, sim::LabelBlockPageOf(kSlot, 0), body);
        TMainScaleDataForm& w = Open(QString::fromStdString(scale_->Address()));
        w.Goods.SetRowCount(kWindowGoods + 1);
        int r = 1;
        for (const auto& [number, name] : WindowsGoods())
            editortest::PersonRow(w.Goods, r++, number, QString::fromStdString(name));
        w.gridPLU->setCurrentIndex(w.gridPLU->model()->index(0, 0));
        w.ApplicationEvents1Idle();
        return w;
    }

    // op started and met by way while it waits for another program's load, which ends
    // while the question is up; the question answered yes or no.
    void Case(const Operation& op, Way way, bool yes, bool screenshot);

  protected:
    std::unique_ptr<sim::ScaleSimulator> scale_;
    AskingPrompter asking_;
};

std::vector<Operation> Operations() {
    auto action = [](const char* name) {
        return [name](TMainScaleDataForm& w, const std::string&) { w.RunAction(name); };
    };
    auto none = [](EditorCloseQuestion&, TMainScaleDataForm&) {};
    auto holdsTheWindowsGoods = [](EditorCloseQuestion& t, TMainScaleDataForm&) {
        EXPECT_EQ(t.ScaleGoods(), EditorCloseQuestion::WindowsGoods());
    };
    auto holdsNoGoods = [](EditorCloseQuestion& t, TMainScaleDataForm&) {
        EXPECT_TRUE(t.ScaleGoods().empty());
    };
    auto windowHoldsTheSeeds = [](EditorCloseQuestion&, TMainScaleDataForm& w) {
        std::map<int, std::string> shown;
        for (int r = 1; r < w.Goods.RowCount(); ++r)
            shown[w.Goods.Cell(r, kColNumber).toInt()] = w.Goods.Cell(r, kColName).toStdString();
        EXPECT_EQ(shown, EditorCloseQuestion::Seeds());
    };
    auto steps = [](bool send) {
        return [send](TMainScaleDataForm& w, const std::string&) {
            w.chkSetPLUs->setChecked(true);
            w.chkSetSettings->setChecked(true);
            w.chkSetLabels->setChecked(false);
            w.chkSetFonts->setChecked(false);
            w.RunAction(send ? "Action_SetAll" : "Action_GetAll");
        };
    };
    return {
        {"goods send", action("ActionPLU_DownloadPLU"), holdsTheWindowsGoods},
        {"goods get", action("ActionPLU_UploadPLU"), windowHoldsTheSeeds},
        {"clear all goods", action("ActionPLU_ClearPLUAndMessage"), holdsNoGoods},
        {"full clear", action("Action_FullResetScale"), holdsNoGoods},
        {"print label", action("ActionPLUGrid_PrintPLU"), none},
        // A key typed: a send with no key given would send nothing and wait for no one.
        {"hot keys send",
         [](TMainScaleDataForm& w, const std::string&) {
             w.HotKeys.SetValue(1, "101");
             w.RunAction("Action_DownloadHotKey");
         },
         none},
        {"hot keys get", action("Action_UploadHotKey"), none},
        {"sales report get", action("Action_UploadAccount"), none},
        {"parameters send", action("Action_DownloadSettings"), none},
        {"parameters get", action("Action_UploadSettings"), none},
        {"service text send", action("Action_DownloadServiceMessage"), none},
        {"texts send", action("Action_DownloadExtraMessages"), none},
        {"texts get", action("Action_UploadExtraMessages"), none},
        {"rebates send", action("Action_DownloadRebateSchedules"), none},
        {"rebates get", action("Action_UploadRebateSchedules"), none},
        {"labels get",
         [](TMainScaleDataForm& w, const std::string&) {
             for (const char* box : {"chkEnLabelA1", "chkEnLabelB0", "chkEnLabelB1", "chkEnLabelC0",
                                     "chkEnLabelC1", "chkEnLabelD0", "chkEnLabelD1"})
                 if (auto* check = w.findChild<QCheckBox*>(box)) check->setChecked(false);
             w.RunAction("Action_UploadLabels");
         },
         none},
        {"logo send",
         [](TMainScaleDataForm& w, const std::string& folder) {
             const QString logo = QString::fromStdString(folder + "/logo.bmp");
             QImage picture(256, 32, QImage::Format_Mono);
             picture.fill(1);
             ASSERT_TRUE(picture.save(logo));
             auto* edit = w.findChild<QWidget*>("strLogoFileName");
             ASSERT_NE(edit, nullptr);
             edit->setProperty("text", logo);
             w.ApplicationEvents1Idle();
             w.RunAction("Action_DownloadLogoFile");
         },
         none},
        {"Send to scale", steps(true), holdsTheWindowsGoods},
        {"Get from scale", steps(false), windowHoldsTheSeeds},
    };
}

void EditorCloseQuestion::Case(const Operation& op, Way way, bool yes, bool screenshot) {
    SCOPED_TRACE(std::string(op.name) + ", " + WayName(way) +
                 (way == Way::ProgramEnds ? ""
                  : yes                   ? ", Yes"
                                          : ", No"));
    TMainScaleDataForm& w = OpenOnSeededScale();
    ASSERT_TRUE(asking_.shown.empty()) << asking_.shown.front().toStdString();
    // Another program holds the scale for a load.
    com::OleObject loader = Reader();
    std::optional<ScaleHold> load;
    load.emplace(loader, true);
    ASSERT_TRUE(load->Held());
    const ScaleRecords before = RecordsOf(*scale_);
    const size_t requests = scale_->Journal().size();
    op.start(w, dir_.string());
    if (::testing::Test::HasFatalFailure()) return;
    if (!WaitUntil([&] { return w.ScaleLink().CommandWaitingForProgram(); }, 15000)) {
        ADD_FAILURE() << "the command never waited for the other program: " << w.StatusPanel(0).toStdString();
        load.reset();
        WaitForScale(w);
        Close();
        return;
    }
    // The status bar names the wait: the command has not begun.
    EXPECT_TRUE(WaitUntil([&] { return w.StatusPanel(0).contains(kWaitingForProgram); }, 5000))
        << w.StatusPanel(0).toStdString();
    if (screenshot) Screenshot(w, "editor-close-question-waiting-for-another-program");

    // While the question is up the other program ends; the box stays a while.
    size_t sentWhileAsked = 0;
    QString question;
    asking_.closeQuestions = 0;
    asking_.closeAnswer = yes;
    asking_.whileAsked = [&] {
        question = asking_.asked.back();
        load.reset();
        testutil::SpinUntil([] { return false; }, 400);
        sentWhileAsked = scale_->Journal().size() - requests;
    };
    switch (way) {
        case Way::Escape: {
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(&w, &escape);
            break;
        }
        case Way::CloseButton:
            w.close();
            break;
        case Way::ProgramEnds:
            // The modal loop ended under it: the window goes without a question,
            // and only then does the other program end.
            Close();
            load.reset();
            break;
    }
    if (way == Way::ProgramEnds) {
        EXPECT_EQ(asking_.closeQuestions, 0);
    } else {
        ASSERT_EQ(asking_.closeQuestions, 1);
        EXPECT_TRUE(question.contains("has not started yet: another program holds scale " +
                                      QString::fromStdString(scale_->Address())))
            << question.toStdString();
        EXPECT_EQ(sentWhileAsked, 0u) << "the command began behind the question";
    }
    if (way == Way::ProgramEnds || yes) {
        // Closed; nothing of the command ever reaches the scale.
        if (form_) {
            EXPECT_FALSE(w.isVisible());
            Close();
        }
        ASSERT_TRUE(centre::ScaleWorker::WaitClosedEnded(std::chrono::seconds(20)));
        testutil::SpinUntil([] { return false; }, 300);
        EXPECT_EQ(scale_->Journal().size(), requests);
        EXPECT_TRUE(RecordsOf(*scale_) == before) << "the scale's records changed";
        EXPECT_EQ(ScaleGoods(), Seeds());
        EXPECT_TRUE(asking_.shown.empty()) << asking_.shown.front().toStdString();
    } else {
        // It runs once, to its end, with the window open.
        EXPECT_TRUE(w.isVisible());
        ASSERT_TRUE(WaitForScale(w, 60000));
        EXPECT_TRUE(w.StatusPanel(0).contains("Command executed successfully"))
            << w.StatusPanel(0).toStdString();
        EXPECT_GT(scale_->Journal().size(), requests);
        EXPECT_TRUE(asking_.shown.empty()) << asking_.shown.front().toStdString();
        op.ran(*this, w);
        Close();
    }
    asking_.shown.clear();
    asking_.asked.clear();
    asking_.whileAsked = {};
    scale_.reset();
}

// Escape and the close button take turns over the operations, each answered "Yes" and
// "No"; the goods send meets both ways.
TEST_F(EditorCloseQuestion, NothingBeginsWhileItIsAskedYesEndsItUnsentNoRunsItOnce) {
    int row = 0;
    for (const Operation& op : Operations()) {
        const Way way = row++ % 2 == 0 ? Way::Escape : Way::CloseButton;
        for (const bool yes : {true, false}) Case(op, way, yes, row == 1 && !yes);
        if (std::string(op.name) == "goods send")
            for (const bool yes : {true, false}) Case(op, Way::CloseButton, yes, false);
    }
}

// The program ends while the editor's command waits (the window goes without a question):
// the command never begins, also once the other program's load has ended.
TEST_F(EditorCloseQuestion, AWindowGoneUnaskedNeverBeginsItsWaitingCommand) {
    for (const Operation& op : Operations()) Case(op, Way::ProgramEnds, true, false);
}

// A run ("Send to scale") whose goods step has begun when the window is closed: the
// question says it is under way, and the step ends while the question is up. The run's
// next step (the parameters) does not start behind the question: "Yes" (wait here) lets
// it go once answered, "No" (close now) never sends it.
TEST_F(EditorCloseQuestion, ARunsNextStepNeverStartsBehindTheQuestionAboutARunningStep) {
    for (const bool waitHere : {true, false}) {
        SCOPED_TRACE(waitHere ? "Yes: wait here" : "No: close now");
        TMainScaleDataForm& w = OpenOnSeededScale();
        w.chkSetPLUs->setChecked(true);
        w.chkSetSettings->setChecked(true);
        w.chkSetLabels->setChecked(false);
        w.chkSetFonts->setChecked(false);
        scale_->SetReplyDelay(20);
        const size_t requests = scale_->Journal().size();
        w.RunAction("Action_SetAll");
        ASSERT_TRUE(WaitUntil([&] { return scale_->Journal().size() > requests + 5; }, 20000));
        size_t afterGoods = 0, behindTheQuestion = 0;
        bool stepStarted = true;
        QString question;
        asking_.closeAnswer = waitHere;
        QString ended;
        asking_.whileAsked = [&] {
            question = asking_.asked.back();
            ASSERT_TRUE(testutil::SpinUntil([&] { return !w.ScaleLink().CommandRunning(); }, 60000));
            afterGoods = scale_->Journal().size();
            testutil::SpinUntil([] { return false; }, 400);
            stepStarted = w.ScaleLink().CommandRunning();
            behindTheQuestion = scale_->Journal().size() - afterGoods;
            ended = asking_.live ? asking_.live->Text() : QString();
        };
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&w, &escape);
        ASSERT_EQ(asking_.closeQuestions, 1);
        EXPECT_TRUE(question.contains("is still running on scale")) << question.toStdString();
        EXPECT_FALSE(stepStarted) << "the next step started behind the question";
        // The question no longer says the step is running: it says how it ended, and what
        // each answer does with the steps after it.
        EXPECT_TRUE(ended.contains("has ended while this question was up. It ended without error."))
            << ended.toStdString();
        EXPECT_TRUE(ended.contains("The steps after it have not started")) << ended.toStdString();
        EXPECT_FALSE(ended.contains("is still running")) << ended.toStdString();
        EXPECT_EQ(behindTheQuestion, 0u);
        if (waitHere) {
            EXPECT_TRUE(w.isVisible());
            // The parameters go once the question is answered.
            EXPECT_TRUE(WaitUntil([&] { return scale_->Journal().size() > afterGoods; }, 10000))
                << "the parameters never went";
            ASSERT_TRUE(WaitUntil(
                [&] {
                    return !w.Frame().Running() && !w.ScaleLink().CommandRunning() &&
                           w.ScaleLink().Outstanding() == 0;
                },
                60000));
            EXPECT_EQ(ScaleGoods(), WindowsGoods());
            EXPECT_TRUE(w.StatusPanel(0).contains("Command executed successfully"))
                << w.StatusPanel(0).toStdString();
            Screenshot(w, "editor-run-went-on-after-the-question");
            Close();
        } else {
            EXPECT_FALSE(w.isVisible());
            Close();
            ASSERT_TRUE(centre::ScaleWorker::WaitClosedEnded(std::chrono::seconds(20)));
            testutil::SpinUntil([] { return false; }, 300);
            EXPECT_EQ(scale_->Journal().size(), afterGoods) << "a step went after the window closed";
            EXPECT_EQ(ScaleGoods(), WindowsGoods());
            // The question said what "No" leaves unsent, and the promised result came, naming
            // the steps that never went.
            const QString later =
                "\"Send all settings (page 1, 2, 3, 4)\", \"Send\", \"Send text\", \"Send rebates\"";
            EXPECT_TRUE(question.contains("No: the window closes now, the steps after it (" + later +
                                          ") are not sent, and the result is shown when the command ends."))
                << question.toStdString();
            ASSERT_EQ(asking_.shown.size(), 1u);
            EXPECT_TRUE(
                asking_.shown[0].contains("whose window was closed, has ended.\n\nIt ended without error."))
                << asking_.shown[0].toStdString();
            EXPECT_TRUE(asking_.shown[0].contains("Not sent, as the window was closed: " + later + "."))
                << asking_.shown[0].toStdString();
        }
        asking_ = {};
        scale_.reset();
    }
}

// The daemon (a driver object of the test) holds the scale while the editor's goods send
// waits for it, and the window is closed: while the question is up the send holds nothing.
// The holder ends: a read of another program goes at once (it does not wait behind the
// send's turn), the program's queue gives another window the scale's turn, and the question
// says the scale is free; a new holder comes and is named. The question stays up longer
// than the driver's whole wait; "No" posts the send again with a fresh wait, and it goes
// once the holder ends. The program's own box shows each text as it stands.
class EditorQuestionHoldsNothing : public EditorCloseQuestion {
  protected:
    void SetUp() override {
        EditorCloseQuestion::SetUp();
        // 10 s at the tests' 20 %: a wait of the driver ends after 2 s.
        SetSetting("ScaleLockWait", 10);
    }
    static constexpr int kLimitMs = 2000;
};

TEST_F(EditorQuestionHoldsNothing, OthersGoWhileItIsAskedTheHolderIsLookedAtAgainNoWaitsAfresh) {
    TMainScaleDataForm& w = OpenOnSeededScale();
    w.resize(centretest::kSmallScreen);
    const QString address = QString::fromStdString(scale_->Address());
    // A read of another program with the scale free, for the bound below.
    com::OleObject other = Reader();
    auto timedRead = [&other](int& error, int& count) {
        const auto start = std::chrono::steady_clock::now();
        other.Call("GetAllPLU");
        error = other.Get("LastError").ToInt();
        count = other.Get("PLUCount").ToInt();
        return int(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                .count());
    };
    int alone = 0;
    for (int i = 0; i < 3; ++i) {
        int error = 0, count = 0;
        alone = std::max(alone, timedRead(error, count));
        ASSERT_EQ(error, 0);
        ASSERT_EQ(count, kSeedGoods);
    }

    com::OleObject loader = Reader();
    std::optional<ScaleHold> load;
    load.emplace(loader, true);
    ASSERT_TRUE(load->Held());
    w.RunAction("ActionPLU_DownloadPLU");
    ASSERT_TRUE(WaitUntil([&] { return w.ScaleLink().CommandWaitingForProgram(); }, 15000))
        << w.StatusPanel(0).toStdString();
    // The person sees whom it waits for.
    ASSERT_TRUE(
        WaitUntil([&] { return w.StatusPanel(0).contains(QString(kWaitingForProgram) + " ("); }, 5000))
        << w.StatusPanel(0).toStdString();

    bool stoodAside = false, freeSaid = false, renamed = false, turnGiven = false;
    int readMs = -1, readError = -1, readCount = -1;
    QString first, whenFree, whenHeldAgain, status;
    asking_.realBox = true;
    asking_.screenshot = "editor-close-question-holder-looked-at-again";
    asking_.closeAnswer = false;
    asking_.whileAsked = [&] {
        ASSERT_NE(asking_.live, nullptr);
        first = asking_.live->Text();
        // It leaves the driver's wait at the driver's next look.
        stoodAside = testutil::SpinUntil([&] { return w.ScaleLink().CommandStandsAside(); }, kLimitMs);
        testutil::SpinUntil([&] { return w.StatusPanel(0).contains("waits for your answer"); }, kLimitMs);
        status = w.StatusPanel(0);
        Screenshot(w, "editor-command-stands-aside-while-asked");
        load.reset();
        // A read of another program is not held behind the send's turn.
        readMs = timedRead(readError, readCount);
        // Nor is another window's turn in the program's queue.
        auto taken = std::async(std::launch::async, [&address] {
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLimitMs);
            centre::ScaleQueue::Turn turn = centre::ScaleQueue::Take(
                address, "another window", {}, [until] { return std::chrono::steady_clock::now() > until; });
            return turn.Held();
        });
        testutil::SpinUntil(
            [&] { return taken.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
            2 * kLimitMs);
        turnGiven = taken.get();
        // The question is looked at again every second.
        freeSaid = testutil::SpinUntil(
            [&] { return asking_.live->Text().contains("has finished since, and the scale is free now"); },
            4000);
        whenFree = asking_.live->Text();
        load.emplace(loader, true);
        renamed = testutil::SpinUntil(
            [&] { return asking_.live->Text().contains("another program holds scale " + address + " ("); },
            4000);
        whenHeldAgain = asking_.live->Text();
        // Up longer than the driver's whole wait.
        testutil::SpinUntil([] { return false; }, kLimitMs + 500);
    };
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&w, &escape);
    ASSERT_EQ(asking_.closeQuestions, 1);
    EXPECT_TRUE(first.contains("has not started yet: another program holds scale " + address + " ("))
        << "the holder is not named: " << first.toStdString();
    EXPECT_TRUE(first.contains("keeps no place in line")) << first.toStdString();
    EXPECT_TRUE(stoodAside) << "the send kept its wait while asked";
    EXPECT_TRUE(status.contains("waits for your answer")) << status.toStdString();
    EXPECT_FALSE(status.contains(kWaitingForProgram)) << status.toStdString();
    EXPECT_EQ(readError, 0) << "another program's read was held";
    EXPECT_EQ(readCount, kSeedGoods);
    EXPECT_LT(readMs, kLimitMs / 2) << "alone it took " << alone << " ms";
    EXPECT_TRUE(turnGiven) << "the program's queue kept the turn for the send";
    EXPECT_TRUE(freeSaid) << whenFree.toStdString();
    EXPECT_FALSE(whenFree.contains("another program holds")) << whenFree.toStdString();
    EXPECT_TRUE(renamed) << whenHeldAgain.toStdString();
    EXPECT_EQ(asking_.boxText, whenHeldAgain);

    // "No": the send is in line again, waiting afresh for the holder.
    EXPECT_TRUE(w.isVisible());
    ASSERT_TRUE(WaitUntil([&] { return w.ScaleLink().CommandWaitingForProgram(); }, kLimitMs))
        << w.StatusPanel(0).toStdString();
    EXPECT_EQ(w.ScaleLink().CommandPostings(), 2);
    load.reset();
    ASSERT_TRUE(WaitForScale(w, 60000));
    EXPECT_TRUE(w.StatusPanel(0).contains("Command executed successfully")) << w.StatusPanel(0).toStdString();
    EXPECT_EQ(ScaleGoods(), WindowsGoods());
    EXPECT_TRUE(asking_.shown.empty()) << asking_.shown.front().toStdString();
    Close();
}

}  // namespace
