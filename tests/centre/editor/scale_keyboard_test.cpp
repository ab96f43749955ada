// The virtual scale keyboard: its key table, presses held or not, the lock of
// the scale's own keyboard on every way in and out, the display poll, and the
// window's place; against the real driver and a simulated scale, and against
// stand-in drivers for the failures. The editor's "Show scale keyboard" too.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <memory>
#include <set>
#include <thread>

#include "centre/editor/editor_windows.h"
#include "centre/editor/scale_info.h"
#include "centre/editor/scale_keyboard.h"
#include "platform/text/text.h"
#include "sim/scale_simulator.h"
#include "tests/centre/editor/editor_fixture.h"
#include "tests/support/window_stall.h"

using namespace editor;
using centretest::Screenshot;
using centretest::WaitUntil;

namespace {

int IndexOf(const QString& caption) {
    const std::vector<ScaleKey>& keys = ScaleKeys();
    for (int i = 0; i < static_cast<int>(keys.size()); ++i)
        if (keys[i].caption == caption) return i;
    return -1;
}

TEST(ScaleKeyTable, ValuesCaptionsAndPlaces) {
    const std::vector<ScaleKey>& keys = ScaleKeys();
    ASSERT_EQ(keys.size(), 140u);
    struct Case {
        const char* caption;
        int value;
    } cases[] = {{"AUTO", 15},  {"Copy", 68}, {"112", 139}, {"59", 74}, {"1", 0},
                 {"Print", 14}, {".", 125},   {"On", 17},   {"14", 13}, {"15", 18}};
    for (const Case& c : cases) {
        const int i = IndexOf(c.caption);
        ASSERT_GE(i, 0) << c.caption;
        EXPECT_EQ(keys[i].value, c.value) << c.caption;
    }
    EXPECT_EQ(keys[111].caption, "112");
    EXPECT_EQ(keys[111].second, "224");
    EXPECT_EQ(keys[58].value, 74);
    EXPECT_EQ(keys[0].legend, "Esc");
    EXPECT_EQ(keys[14 * 5 + 5].legend, "Space");
    EXPECT_EQ(keys[IndexOf("connections")].second, "Test");
    // 140 distinct codes, 0 to 139; no two keys overlap and all lie inside the keyboard.
    std::set<int> values;
    for (const ScaleKey& k : keys) values.insert(k.value);
    EXPECT_EQ(values.size(), 140u);
    EXPECT_EQ(*values.begin(), 0);
    EXPECT_EQ(*values.rbegin(), 139);
    const QRect area(0, 0, 778, 341);
    for (size_t i = 0; i < keys.size(); ++i) {
        EXPECT_TRUE(area.contains(keys[i].rect)) << i;
        EXPECT_EQ(keys[i].rect.size(), QSize(40, 40));
        for (size_t j = i + 1; j < keys.size(); ++j)
            EXPECT_FALSE(keys[i].rect.intersects(keys[j].rect)) << i << " " << j;
    }
}

class Keyboard : public editortest::EditorFixture {
  protected:
    void StartScale() {
        RegisterDriverWithShortTimeouts();
        realDriver_ = true;
        scale_ = sim::ScaleSimulator::StartUdp();
        ASSERT_NE(scale_, nullptr);
        sim::InfoBlockConfig info;
        info.status = std::string(128, '0');
        info.status[24] = '2';
        info.text = text::Utf8ToCp1251("Груши");
        info.pluNumber = "7";
        info.weight = "1.5";
        info.price = "1250";
        info.total = "1875";
        info.intWeight = 1500;
        info.weightStable = true;
        scale_->SetInfoBlock(info);
        seams_.locale = [] { return QLocale(QLocale::English, QLocale::UnitedStates); };
        // Two decimals, as the scale's settings keep them.
        com::OleObject driver = com::CreateOleObject("ZemtaDriver.ZemtaOLEDriver");
        driver.Put("IPAddress", com::Variant::FromUtf8(scale_->Address()));
        driver.Call("InitBufferSettings");
        driver.Put("Settings_DecimalPosition", com::Variant(int32_t{2}));
        driver.Call("SetSettings");
        ASSERT_EQ(driver.Get("LastError").ToInt(), 0);
    }
    std::vector<std::array<uint8_t, 3>> Keys() const { return scale_->Device().keys; }
    std::unique_ptr<sim::ScaleSimulator> scale_;
    Qt::KeyboardModifiers held_ = Qt::NoModifier;
};

TEST_F(Keyboard, PressesHeldOrNotLockAndUnlockOnTheSimulatedScale) {
    StartScale();
    seams_.keyboardModifiers = [this] { return held_; };
    {
        TScaleKeyboardForm form(nullptr, QString::fromStdString(scale_->Address()), seams_);
        // The opening runs on the scale's worker; the first poll follows it.
        ASSERT_TRUE(
            WaitUntil([&] { return form.panelDisplayInfo_Disp->strDisplayInfo_Text->text() == "Груши"; }));
        EXPECT_TRUE(scale_->Device().keyboardLocked);
        EXPECT_TRUE(form.chkKeyLock->isChecked());
        EXPECT_FALSE(form.chkKeyLock->isHidden());
        EXPECT_FALSE(form.chkKeySound->isHidden());
        EXPECT_EQ(form.panelDisplayInfo_Disp->DisLabel5->text(), "Weight/tare:");
        // The first poll came with the construction.
        TDisplayPanel* d = form.panelDisplayInfo_Disp;
        EXPECT_EQ(d->strDisplayInfo_Weight->text(), "1.500 кг.");
        EXPECT_EQ(d->strDisplayInfo_Text->text(), "Груши");
        EXPECT_EQ(d->strDisplayInfo_IntWeight1->text(), "1.500");
        EXPECT_EQ(CaptionColoursOf(d->indicators[kIndTare]).end, QColor("#000080"));
        EXPECT_EQ(d->strDisplayInfo_symbAutoPrint, nullptr);
        EXPECT_TRUE(form.TimerDisplayInfo->isActive());
        EXPECT_EQ(form.TimerDisplayInfo->interval(), 300);

        // The hold table: the button or Shift at the click makes the press held;
        // afterwards the button is down exactly while Shift is.
        struct Case {
            bool button;
            Qt::KeyboardModifiers shift;
            const char* key;
            int value;
            bool held, buttonAfter;
        } cases[] = {
            {false, Qt::NoModifier, "AUTO", 15, false, false},
            {true, Qt::NoModifier, "Copy", 68, true, false},
            {false, Qt::ShiftModifier, "112", 139, true, true},
            {true, Qt::ShiftModifier, "59", 74, true, true},
            {false, Qt::ControlModifier, "1", 0, false, false},
        };
        size_t before = Keys().size();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.key);
            form.butShift->setChecked(c.button);
            held_ = c.shift;
            form.KeyboardKeyClick(IndexOf(c.key));
            ASSERT_TRUE(WaitUntil([&] { return Keys().size() == before + 1; }, 5000));
            const std::array<uint8_t, 3> press = Keys().back();
            EXPECT_EQ(press[0], c.value);
            EXPECT_EQ(press[1], c.held ? 1 : 0);
            EXPECT_EQ(press[2], 0);  // "Turn buttons sounds off" is checked
            EXPECT_EQ(form.butShift->isChecked(), c.buttonAfter);
            before = Keys().size();
        }
        held_ = Qt::NoModifier;
        // A real click on the painted key, with the sound on.
        form.chkKeySound->click();
        form.show();
        QTest::mouseClick(form.Keyboard, Qt::LeftButton, {}, ScaleKeys()[IndexOf("PLU")].rect.center());
        ASSERT_TRUE(WaitUntil([&] { return Keys().size() == before + 1; }, 5000));
        EXPECT_EQ(Keys().back(), (std::array<uint8_t, 3>{50, 0, 1}));
        // The physical Shift key moves the hold button.
        QTest::keyPress(&form, Qt::Key_Shift);
        EXPECT_TRUE(form.butShift->isChecked());
        QTest::keyRelease(&form, Qt::Key_Shift);
        EXPECT_FALSE(form.butShift->isChecked());
        // The lock box.
        form.chkKeyLock->click();
        EXPECT_TRUE(WaitUntil([&] { return !scale_->Device().keyboardLocked; }, 5000));
        form.chkKeyLock->click();
        EXPECT_TRUE(WaitUntil([&] { return scale_->Device().keyboardLocked; }, 5000));
        // The poll follows the scale.
        sim::InfoBlockConfig info = scale_->InfoBlock();
        info.intWeight = 2750;
        info.weightStable = false;
        scale_->SetInfoBlock(info);
        EXPECT_TRUE(WaitUntil([&] { return d->strDisplayInfo_IntWeight1->text() == "2.750"; }, 5000));
        EXPECT_EQ(CaptionColoursOf(d->strDisplayInfo_Weight).end, QColor("#FF0000"));
        Screenshot(form, "scale-keyboard");
        // Closing with the box unchecked still unlocks.
        form.chkKeyLock->click();
        scale_->UpdateDevice([](sim::DeviceState& s) { s.keyboardLocked = true; });
    }
    TScaleKeyboardForm::WaitUnlocks();
    EXPECT_FALSE(scale_->Device().keyboardLocked);
    EXPECT_TRUE(prompter_.boxes.empty());
}

TEST_F(Keyboard, ASilentScaleKeepsTheReadOutWithoutMessages) {
    StartScale();
    TScaleKeyboardForm form(nullptr, QString::fromStdString(scale_->Address()), seams_);
    ASSERT_TRUE(WaitUntil([&] {
        return form.panelDisplayInfo_Disp->strDisplayInfo_Price->text().toStdString() == "$1,250.00";
    })) << form.DecimalPosition;
    EXPECT_TRUE(form.labNoAnswer->isHidden());
    // Silent: within one poll the window says so, the read-out stays, no
    // box; the polls come less often.
    for (int command = 0; command < 256; ++command)
        scale_->AddFault({command, -1, 0, sim::FaultKind::Silent});
    ASSERT_TRUE(WaitUntil([&] { return !form.labNoAnswer->isHidden(); }));
    EXPECT_EQ(form.labNoAnswer->text().toStdString(), kScaleDidNotAnswer);
    EXPECT_EQ(form.panelDisplayInfo_Disp->strDisplayInfo_Price->text().toStdString(), "$1,250.00");
    EXPECT_TRUE(form.TimerDisplayInfo->isActive());
    EXPECT_GT(form.TimerDisplayInfo->interval(), TScaleKeyboardForm::kPollMs);
    EXPECT_TRUE(prompter_.boxes.empty());
    form.show();
    Screenshot(form, "scale-keyboard-silent");
    // Answering again: the message goes at the next poll, the read-out follows the scale.
    sim::InfoBlockConfig info = scale_->InfoBlock();
    info.intWeight = 2750;
    scale_->SetInfoBlock(info);
    scale_->ClearFaults();
    ASSERT_TRUE(WaitUntil([&] { return form.labNoAnswer->isHidden(); }));
    EXPECT_TRUE(
        WaitUntil([&] { return form.panelDisplayInfo_Disp->strDisplayInfo_IntWeight1->text() == "2.750"; }));
    EXPECT_EQ(form.TimerDisplayInfo->interval(), TScaleKeyboardForm::kPollMs);
}

// The key captions and the hold button's stay whole on their faces.
TEST(ScaleKeyTable, CaptionsFitTheirKeys) {
    centretest::App();
    TScaleKeys keys(nullptr);
    QFont big = keys.font(), small = SmallCaptionFont(keys.font());
    // Read at a glance: no caption below this size, in points (at 6, "connections" of the
    // Test key and its "(Test)" were about 6 pixels high).
    constexpr double kReadablePoints = 7.5;
    const std::vector<ScaleKey>& table = ScaleKeys();
    for (int i = 0; i < static_cast<int>(table.size()); ++i) {
        const ScaleKey& key = table[i];
        const int width = key.rect.width() - 6;
        const QFont face = i >= 112 && key.caption.size() > 4 ? small : big;
        // Whole, and at a size read at a glance ("connections" of the Test key
        // was squeezed to a sliver on one line).
        const KeyCaption caption = FitCaption(face, key.caption, width);
        EXPECT_EQ(caption.lines.join("").remove('-'), QString(key.caption).remove('-'))
            << key.caption.toStdString();
        for (const QString& line : caption.lines)
            EXPECT_LE(QFontMetrics(caption.font).horizontalAdvance(line), width) << line.toStdString();
        EXPECT_GE(caption.font.pointSizeF(), kLeastCaptionPoints) << key.caption.toStdString();
        EXPECT_GE(caption.font.pointSizeF(), kReadablePoints) << key.caption.toStdString();
        if (caption.font.stretch() != QFont::AnyStretch) {
            EXPECT_GE(caption.font.stretch(), kLeastCaptionStretch) << key.caption.toStdString();
        }
        const QString second = i >= 112 && !key.second.isEmpty() ? "(" + key.second + ")" : key.second;
        // Its lines and the second caption stay inside the key's height.
        const int secondHeight = second.isEmpty() ? 0 : QFontMetrics(Fitted(small, second, width)).height();
        EXPECT_LE(static_cast<int>(caption.lines.size()) * QFontMetrics(caption.font).height() + secondHeight,
                  key.rect.height() - 4)
            << key.caption.toStdString();
        EXPECT_LE(QFontMetrics(Fitted(small, second, width)).horizontalAdvance(second), width)
            << second.toStdString();
        if (!second.isEmpty()) {
            EXPECT_GE(Fitted(small, second, width).pointSizeF(), kReadablePoints) << second.toStdString();
        }
    }
}

// ---- Stand-in drivers ------------------------------------------------------------------

class KeyboardStandIn : public editortest::EditorFixture {
  protected:
    void SetUp() override {
        EditorFixture::SetUp();
        auto none = [](const std::vector<com::Variant>&) { return com::Variant(); };
        for (const char* m :
             {"KeyboardLock", "KeyboardUnlock", "GetDisplayInfo", "GetSettings", "PressKeyOnScale"})
            standIn_->Method(m, none);
        standIn_->Value("EnKeyboardPressSound", com::Variant(false));
    }
    std::vector<std::string> Locks() const {
        std::vector<std::string> out;
        for (const std::string& line : standIn_->journal)
            if (line.find("KeyboardLock") != std::string::npos ||
                line.find("KeyboardUnlock") != std::string::npos)
                out.push_back(line);
        return out;
    }
};

TEST_F(KeyboardStandIn, AnOpeningFailingAfterTheLockClosesAndUnlocks) {
    standIn_->Property("NoErrorStates", []() -> com::Variant { throw std::runtime_error("member missing"); });
    {
        TScaleKeyboardForm form(nullptr, "10.0.0.9", seams_);
        ASSERT_TRUE(WaitUntil([&] { return !prompter_.boxes.empty(); }));
        EXPECT_EQ(prompter_.boxes[0].text.toStdString(),
                  "Error call driver function!\n\n(StandIn: member missing)");
        EXPECT_EQ(form.result(), QDialog::Rejected);
    }
    TScaleKeyboardForm::WaitUnlocks();
    EXPECT_EQ(Locks(), (std::vector<std::string>{"call KeyboardLock()", "call KeyboardUnlock()"}));
    // A driver that cannot take the address: nothing was locked, nothing unlocked.
    standIn_->journal.clear();
    standIn_->Property("IPAddress", {}, [](const com::Variant&) { throw std::runtime_error("no address"); });
    EXPECT_THROW(TScaleKeyboardForm(nullptr, "10.0.0.9", seams_), std::exception);
    EXPECT_TRUE(Locks().empty());
}

TEST_F(KeyboardStandIn, NoErrorStatesHidesBothBoxesYetLocksAndUnlocks) {
    standIn_->Value("NoErrorStates", com::Variant(true));
    standIn_->Value("NoDisplayInfo", com::Variant(true));
    standIn_->Property("NoTareWeight", []() -> com::Variant { throw std::runtime_error("old driver"); });
    {
        TScaleKeyboardForm form(nullptr, "10.0.0.9", seams_);
        ASSERT_TRUE(WaitUntil([&] { return form.panelDisplayInfo_Disp->isHidden(); }));
        EXPECT_TRUE(form.chkKeyLock->isHidden());
        EXPECT_TRUE(form.chkKeySound->isHidden());
        EXPECT_TRUE(form.panelDisplayInfo_Disp->isHidden());
        EXPECT_TRUE(form.NoTareWeightFlag);
        EXPECT_TRUE(form.panelDisplayInfo_Disp->strDisplayInfo_IntTareWeight1->isHidden());
        EXPECT_EQ(form.panelDisplayInfo_Disp->DisLabel5->text(), "Internal weight:");
        form.KeyboardKeyClick(IndexOf("AUTO"));
    }
    TScaleKeyboardForm::WaitUnlocks();
    const std::vector<std::string> locks = Locks();
    ASSERT_FALSE(locks.empty());
    EXPECT_EQ(locks.front(), "call KeyboardLock()");
    EXPECT_EQ(locks.back(), "call KeyboardUnlock()");
    EXPECT_NE(
        std::find(standIn_->journal.begin(), standIn_->journal.end(), "call PressKeyOnScale(15, False)"),
        standIn_->journal.end())
        << testing::PrintToString(standIn_->journal);
    EXPECT_TRUE(prompter_.boxes.empty());
}

// Closing on a scale that does not answer: the unlock waits out the driver's
// time-out on a thread of its own, the window thread does not stall; and the
// window holds its keys, hint and boxes side by side on a small screen.
TEST_F(KeyboardStandIn, ClosingOnASilentScaleDoesNotStallTheWindowThread) {
    static constexpr int kSilentMs = 1500;  // the stand-in's silent time-out
    standIn_->Method("KeyboardUnlock", [](const std::vector<com::Variant>&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kSilentMs));
        return com::Variant();
    });
    auto form = std::make_unique<TScaleKeyboardForm>(nullptr, "10.0.0.9", seams_);
    form->show();
    QApplication::processEvents();
    const QRect keys = form->Keyboard->geometry();
    EXPECT_FALSE(keys.intersects(form->HTMLabel1->geometry()));
    EXPECT_FALSE(keys.intersects(form->chkKeyLock->geometry()));
    EXPECT_GE(form->HTMLabel1->height(), form->HTMLabel1->heightForWidth(form->HTMLabel1->width()));
    Screenshot(*form, "scale-keyboard-layout");
    testutil::WindowStallMeter closing;
    closing.Start();
    form.reset();
    closing.Stop();
    EXPECT_LT(closing.LongestStall(), testutil::StallBoundFor(kSilentMs));
    TScaleKeyboardForm::WaitUnlocks();
    EXPECT_EQ(Locks().back(), "call KeyboardUnlock()");
}

TEST_F(KeyboardStandIn, APollThatRaisesShowsOneBoxAndPollsAgain) {
    bool fail = false;
    standIn_->Method("GetDisplayInfo", [&](const std::vector<com::Variant>&) -> com::Variant {
        if (fail) throw std::runtime_error("gone");
        return {};
    });
    TScaleKeyboardForm form(nullptr, "10.0.0.9", seams_);
    ASSERT_TRUE(WaitUntil([&] { return form.TimerDisplayInfo->isActive(); }));
    fail = true;
    form.TimerDisplayInfoTimer();
    ASSERT_TRUE(WaitUntil([&] { return !prompter_.boxes.empty(); }));
    ASSERT_EQ(prompter_.boxes.size(), 1u);
    EXPECT_EQ(prompter_.boxes[0].caption, "Error");
    EXPECT_EQ(prompter_.boxes[0].text.toStdString(), "Error call driver function!\n\n(StandIn: gone)");
    EXPECT_TRUE(form.TimerDisplayInfo->isActive());
}

TEST_F(KeyboardStandIn, CentredOnTheSecondMonitorWhenThereAreSeveral) {
    struct Case {
        QList<QRect> screens;
        QPoint at;
    } cases[] = {
        {{QRect(0, 0, 1920, 1080)}, {563, 253}},
        {{QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)}, {1920 + 243, 225}},
        {{QRect(0, 0, 800, 600), QRect(-1024, 0, 1024, 768), QRect(0, 600, 640, 480)}, {-1024 + 115, 97}},
    };
    for (const Case& c : cases) {
        seams_.screens = [&] { return c.screens; };
        TScaleKeyboardForm form(nullptr, "10.0.0.9", seams_);
        const QRect screen = c.screens.value(c.screens.size() > 1 ? 1 : 0);
        EXPECT_EQ(form.pos(), screen.topLeft() + QPoint((screen.width() - form.width()) / 2,
                                                        (screen.height() - form.height()) / 2))
            << c.screens.size();
    }
}

TEST_F(KeyboardStandIn, TheEditorStopsItsRefreshWhileTheKeyboardIsOpen) {
    bool timerDuring = true;
    QString address;
    TMainScaleDataForm* editor = nullptr;
    // The window keeps its own copy of the seams: the answer is set before it opens.
    seams_.runModal = [&](QDialog& dialog) {
        timerDuring = editor->TimerDisplayInfo->isActive();
        if (auto* k = qobject_cast<TScaleKeyboardForm*>(&dialog)) address = k->ScaleAddress();
        return 0;
    };
    TMainScaleDataForm& w = Open("10.0.0.9");
    editor = &w;
    w.Info->butExtInfoClick();
    ASSERT_TRUE(w.TimerDisplayInfo->isActive());
    w.RunAction("Action_ShowScaleKeyboard");
    EXPECT_FALSE(timerDuring);
    EXPECT_EQ(address, "10.0.0.9");
    EXPECT_TRUE(w.TimerDisplayInfo->isActive());
    TScaleKeyboardForm::WaitUnlocks();
    EXPECT_EQ(Locks().back(), "call KeyboardUnlock()");
    EXPECT_TRUE(prompter_.boxes.empty());
    // A keyboard that cannot open: the editor's error box, the timer back on.
    standIn_->Property("IPAddress", {}, [](const com::Variant&) { throw std::runtime_error("no address"); });
    w.RunAction("Action_ShowScaleKeyboard");
    ASSERT_EQ(prompter_.boxes.size(), 1u);
    EXPECT_EQ(prompter_.boxes[0].text.toStdString(), "StandIn: no address");
    EXPECT_TRUE(w.TimerDisplayInfo->isActive());
}

// The unlock at the close does not reach the scale: the person is told in the
// status line of the editor that opened the keyboard, once the keyboard is
// gone; no box comes late to take the click meant for something else.
TEST_F(KeyboardStandIn, AFailedUnlockAtTheCloseIsReported) {
    struct Case {
        bool raises;
        const char* said;
    } cases[] = {
        {true, "Keyboard unlock error. (10.0.0.9: StandIn: gone)"},
        {false, "Keyboard unlock error. (10.0.0.9: 1 - Connection error)"},
    };
    // The keyboard is left once its poll runs.
    seams_.runModal = [](QDialog& dialog) {
        auto& form = dynamic_cast<TScaleKeyboardForm&>(dialog);
        EXPECT_TRUE(WaitUntil([&] { return form.TimerDisplayInfo->isActive(); }));
        return 0;
    };
    TMainScaleDataForm& w = Open("10.0.0.9");
    ASSERT_TRUE(WaitForScale(w));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        prompter_.boxes.clear();
        standIn_->Method("KeyboardUnlock", [this, raises = c.raises](const std::vector<com::Variant>&) {
            if (raises) throw std::runtime_error("gone");
            // A scale that did not answer.
            standIn_->Value("LastError", com::Variant(int32_t{1}));
            standIn_->Value("LastErrorMessage", com::Variant(u"Connection error"));
            return com::Variant();
        });
        w.RunAction("Action_ShowScaleKeyboard");
        TScaleKeyboardForm::WaitUnlocks();
        EXPECT_TRUE(prompter_.boxes.empty()) << prompter_.boxes[0].text.toStdString();
        EXPECT_EQ(w.StatusPanel(0).toStdString(),
                  std::string("<B><FONT color=\"#FF0000\">") + c.said + "</FONT></B>");
        standIn_->Value("LastError", com::Variant(int32_t{0}));
        standIn_->Value("LastErrorMessage", com::Variant(u"OK"));
    }
}

}  // namespace
