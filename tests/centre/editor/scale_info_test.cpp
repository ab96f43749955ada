// The editor's scale information: the display read-out both windows share,
// "Refresh info" through the real driver against a simulated scale on every
// display type, a silent scale and firmware without a live display, the
// picture hot spots, and the 5000 ms refresh with its skipped tick.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include "centre/editor/display_readout.h"
#include "centre/editor/scale_info.h"
#include "platform/text/text.h"
#include "sim/scale_simulator.h"
#include "tests/centre/editor/editor_fixture.h"

using namespace editor;
using centretest::Screenshot;

namespace {

const QLocale kUs(QLocale::English, QLocale::UnitedStates);
const QLocale kRu(QLocale::Russian, QLocale::Russia);
const CaptionColours kSilver{QColor("#C0C0C0"), QColor("#C0C0C0")};
const CaptionColours kNavy{QColor("#000080"), QColor("#000080")};
const CaptionColours kStable{QColor("#008000"), QColor("#00FF00")};
const CaptionColours kUnstable{QColor("#FF0000"), QColor("#FF0000")};

// One tick of the window's 5000 ms timer, as the timer gives it.
void Tick(TMainScaleDataForm& w) {
    QMetaObject::invokeMethod(w.TimerDisplayInfo, "timeout");
}

// A status text of 128 digits "0" with the given positions set to digit.
QString Status(std::initializer_list<int> on, QChar digit = '1', int length = 128) {
    QString s(length, '0');
    for (int i : on) s[i] = digit;
    return s;
}

// ---- The read-out --------------------------------------------------------------------

TEST(DisplayReadout, PriceAndTotalAsMoneyOrAsTheDriversText) {
    struct Case {
        const char* text;
        int displayType, decimals;
        const QLocale& locale;
        const char* shown;
    } cases[] = {
        {"1250", 1, 2, kUs, "$12.50"},          // a small display sends hundredths
        {"1250", 0, 2, kUs, "$1,250.00"},       // a big one sends the price
        {"1250", 2, 0, kUs, "$1,250"},          //
        {"1250", 1, 3, kUs, "$1.250"},          //
        {"12.5", 0, 2, kUs, "$12.50"},          //
        {"1250", 1, 2, kRu, "12,50\u00A0₽"},  // the regional format
        {"12.5", 0, 2, kRu, "12.5"},            // not a number where the separator is ","
        {"--", 1, 2, kUs, "--"},                // not a number: the driver's text
        {"", 0, 2, kUs, ""},                    //
        {"1,250", 0, 2, kUs, "1,250"},          // grouped digits are not a number either
        {"1250", 0, -1, kUs, "1250"},           // no decimal position chosen
        {"1250", 1, 255, kUs, "1250"},          // an unset scale's decimal position
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " type " + std::to_string(c.displayType));
        DisplaySnapshot d;
        d.price = c.text;
        d.total = c.text;
        d.displayType = c.displayType;
        const DisplayReadout r = ReadOut(d, c.decimals, false, ReadoutWindow::Editor, c.locale);
        EXPECT_EQ(r.price.toStdString(), c.shown);
        EXPECT_EQ(r.total.toStdString(), c.shown);
    }
}

TEST(DisplayReadout, WeightsStatusAndColoursInBothWindows) {
    DisplaySnapshot d;
    d.text = "Яблоки <b>";
    d.pluNumber = "42";
    d.weight = 1.5;
    d.intWeight = 1234;
    d.intTareWeight = -250;
    d.weightStable = true;
    d.autoPrint = true;
    d.status = Status({23, 25, 19});
    DisplayReadout r = ReadOut(d, 2, false, ReadoutWindow::Editor, kUs);
    EXPECT_EQ(r.text, "Яблоки <b>");
    EXPECT_EQ(r.code, "42");
    EXPECT_EQ(r.weight, "1.500");
    EXPECT_EQ(r.intWeight, "1.234");
    ASSERT_TRUE(r.tareWeight);
    EXPECT_EQ(*r.tareWeight, "-0.250");
    EXPECT_EQ(r.weightColours, kStable);
    ASSERT_TRUE(r.autoPrint);
    EXPECT_EQ(*r.autoPrint, kNavy);
    ASSERT_TRUE(r.indicators);
    // Auto 23, Tare 24, Zero 25, Open price 26, Fix weight 19, Fix price 20.
    const std::array<CaptionColours, kIndicators> want{kNavy, kSilver, kNavy, kSilver, kNavy, kSilver};
    EXPECT_EQ(*r.indicators, want);

    // The keyboard: kilograms after the weight, no auto-print, the tare as its flag says.
    d.weightStable = false;
    d.weight = 12345.6784;
    d.intWeight = 1234567;
    r = ReadOut(d, 2, true, ReadoutWindow::Keyboard, kRu);
    EXPECT_EQ(r.weight, "12345,678 кг.");
    EXPECT_EQ(r.intWeight, "1234,567");
    EXPECT_FALSE(r.tareWeight);
    EXPECT_FALSE(r.autoPrint);
    EXPECT_EQ(r.weightColours, kUnstable);

    // Any digit but "0" lights an indicator; 28 digits or fewer leave them as they are.
    d.status = Status({26, 20}, '3', 29);
    r = ReadOut(d, 2, false, ReadoutWindow::Editor, kUs);
    ASSERT_TRUE(r.indicators);
    EXPECT_EQ((*r.indicators)[kIndOpenPrice], kNavy);
    EXPECT_EQ((*r.indicators)[kIndFixPrice], kNavy);
    EXPECT_EQ((*r.indicators)[kIndAuto], kSilver);
    for (int length : {0, 28}) {
        d.status = QString(length, '1');
        EXPECT_FALSE(ReadOut(d, 2, false, ReadoutWindow::Editor, kUs).indicators) << length;
    }
}

// ---- The information page through the real driver -----------------------------------

class ScaleInfo : public editortest::EditorFixture {
  protected:
    TMainScaleDataForm& OpenOnScale(uint8_t scaleType, const std::string& version = "00002666",
                                    int extendedTextBlock = 3000) {
        if (!realDriver_) RegisterDriverWithShortTimeouts();
        realDriver_ = true;
        scale_ = sim::ScaleSimulator::StartUdp();
        EXPECT_NE(scale_, nullptr);
        sim::IdentityConfig id = scale_->Identity();
        id.scaleType = scaleType;
        id.version = version;
        id.model = "ZS-32 ";
        id.maxMessages = 250;
        id.extendedTextBlock = extendedTextBlock;
        id.year = 2012, id.month = 3, id.day = 5;
        scale_->SetIdentity(id);
        sim::NetworkConfig net = scale_->Network();
        net.serialNumber = "00100042";
        scale_->SetNetwork(net);
        sim::InfoBlockConfig info;
        info.status = Status({23, 24, 19}).toStdString();
        info.text = text::Utf8ToCp1251("Апельсины");
        info.pluNumber = "17";
        info.weight = "1500";
        info.price = "1250";
        info.total = "--";
        info.intWeight = 1234;
        info.intTareWeight = 50;
        info.weightStable = true;
        scale_->SetInfoBlock(info);
        scale_->SetErrorStates({{2012, 3, 5, 14, 7, 9, 211, false}, {2026, 12, 31, 23, 59, 58, 5, true}});
        seams_.locale = [] { return kUs; };
        TMainScaleDataForm& w = Open(QString::fromStdString(scale_->Address()));
        return w;
    }
    static QString Edit(TMainScaleDataForm& w, const char* name) {
        return w.findChild<QLineEdit*>(name)->text();
    }
    std::unique_ptr<sim::ScaleSimulator> scale_;
};

TEST_F(ScaleInfo, RefreshOnEveryDisplayTypeFillsIdentityPictureErrorsAndDisplay) {
    struct Case {
        uint8_t scaleType;
        const char *typeText, *picture, *price;
    } cases[] = {
        {2, "big", "ScaleImageBig", "$1,250.00"},
        {18, "small", "ScaleImageSmall", "$12.50"},
        {117, "internal", "ScaleImageInternal", "$1,250.00"},
        {3, "unknown type (3)", nullptr, "$1,250.00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typeText);
        TMainScaleDataForm& w = OpenOnScale(c.scaleType);
        w.findChild<QComboBox*>("comboDecimalPosition")->setCurrentIndex(2);
        ASSERT_TRUE(WaitForScale(w));
        w.RunAction("Action_DisplayInfo_Get");
        ASSERT_TRUE(WaitForScale(w));
        EXPECT_TRUE(prompter_.boxes.empty());
        const std::pair<const char*, const char*> pairs[] = {
            {"strInfo_ScaleModel", "ZS-32 "},    {"strInfo_SerialNumber", "00100042"},
            {"strInfo_ScaleVersion", "2.666"},   {"strInfo_ScaleVersionDate", "05.03.2012"},
            {"strInfo_ExtTexts", "2999"},        {"strInfo_MaxMessages", "0/250"},
            {"strInfo_DisplayType", c.typeText},
        };
        for (const auto& [name, value] : pairs) {
            EXPECT_EQ(Edit(w, name).toStdString(), value) << name;
            EXPECT_EQ(Edit(w, (std::string(name) + "1").c_str()).toStdString(), value) << name;
        }
        for (const char* picture : {"ScaleImageBig", "ScaleImageSmall", "ScaleImageInternal"})
            EXPECT_EQ(!w.findChild<QWidget*>(picture)->isHidden(),
                      c.picture && std::string(c.picture) == picture)
                << picture;
        EXPECT_EQ(w.Info->labDisplayInfoMain->text(), "Detail scale info!");
        EXPECT_FALSE(w.Info->panelDisplayInfo_Err->isHidden());
        // The driver names each code; the line carries its text.
        std::string texts[2];
        com::OleObject reader = com::CreateOleObject("ZemtaDriver.ZemtaOLEDriver");
        reader.Put("IPAddress", com::Variant::FromUtf8(scale_->Address()));
        reader.Call("TestLink");
        for (int n : {1, 2}) {
            reader.Put("ErrorState_CurrentNo", com::Variant(int32_t(n)));
            texts[n - 1] =
                QString::fromStdU16String(reader.Get("ErrorState_ErrorText").ToText()).toStdString();
        }
        EXPECT_EQ(w.Info->memoScaleErrors->toPlainText().toStdString(),
                  "05.03.2012 14:07:09 Code:211 now is on (" + texts[0] +
                      ")\n31.12.2026 23:59:58 Code:5 now is off (" + texts[1] + ")");
        TDisplayPanel* d = w.Info->panelDisplayInfo_Disp;
        EXPECT_EQ(d->strDisplayInfo_Text->text(), "Апельсины");
        EXPECT_EQ(d->strDisplayInfo_Code->text(), "17");
        EXPECT_EQ(d->strDisplayInfo_Weight->text(), c.scaleType == 18 ? "1.500" : "1500.000");
        EXPECT_EQ(d->strDisplayInfo_IntWeight1->text(), "1.234");
        EXPECT_EQ(d->strDisplayInfo_IntTareWeight1->text(), "0.050");
        EXPECT_EQ(d->strDisplayInfo_Price->text().toStdString(), c.price);
        EXPECT_EQ(d->strDisplayInfo_Total->text(), "--");
        EXPECT_EQ(CaptionColoursOf(d->strDisplayInfo_Weight), kStable);
        EXPECT_EQ(CaptionColoursOf(d->indicators[kIndTare]), kNavy);
        EXPECT_EQ(CaptionColoursOf(d->indicators[kIndZero]), kSilver);
        EXPECT_EQ(CaptionColoursOf(d->strDisplayInfo_symbAutoPrint), kSilver);
        if (c.scaleType == 2) {
            w.Info->butExtInfoClick();
            Screenshot(w, "editor-details-page");
        }
        Close();
        scale_.reset();
    }
}

// The details page shows its buttons whole, on an answering scale and on a silent one
// (whose headline is the long "did not answer" line), at 1024 x 768, in the default font
// and a larger desktop one: each caption fits its button, and each button lies inside what
// the page's scroll area shows.
TEST_F(ScaleInfo, TheDetailsPageShowsEveryButtonWhole) {
    const QFont font = QApplication::font();
    QFont larger = font;
    larger.setPointSizeF(11);
    for (const QFont& face : {font, larger}) {
        QApplication::setFont(face);
        for (const bool silent : {false, true}) {
            SCOPED_TRACE(QString("%1 pt, %2")
                             .arg(face.pointSizeF())
                             .arg(silent ? "silent" : "answering")
                             .toStdString());
            if (silent) {
                Close();
                scale_->Stop();
            }
            TMainScaleDataForm& w = silent ? Open(QString::fromStdString(scale_->Address())) : OpenOnScale(2);
            ASSERT_TRUE(WaitForScale(w));
            w.show();
            w.Info->butExtInfoClick();
            ASSERT_TRUE(WaitForScale(w));
            if (silent) {
                ASSERT_EQ(w.Info->labDisplayInfoMain->text().toStdString(), TScaleInfoPage::kNoAnswer);
            }
            for (const QSize size : {centretest::kSmallScreen}) {
                SCOPED_TRACE(QString("%1 x %2").arg(size.width()).arg(size.height()).toStdString());
                w.resize(size);
                QApplication::processEvents();
                auto* area = w.findChild<QScrollArea*>("pagesInfoScroll");
                ASSERT_NE(area, nullptr);
                const QRect shown(area->viewport()->mapTo(&w, QPoint(0, 0)), area->viewport()->size());
                for (QPushButton* button :
                     {w.Info->butRefreshInfo, w.Info->butShowKeyboard, w.Info->butCloseExtInfo}) {
                    if (button->isHidden()) continue;
                    const std::string name = button->text().toStdString();
                    EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()) + 8, button->width())
                        << name;
                    EXPECT_TRUE(shown.contains(QRect(button->mapTo(&w, QPoint(0, 0)), button->size())))
                        << name;
                }
            }
            Screenshot(w, QString("editor-details-%1-%2pt")
                              .arg(silent ? "silent" : "answering")
                              .arg(face.pointSizeF())
                              .toStdString());
        }
        Close();
    }
    QApplication::setFont(font);
}

TEST_F(ScaleInfo, NoExtendedTextsASilentScaleAndFirmwareWithoutALiveDisplay) {
    TMainScaleDataForm& w = OpenOnScale(2, "00002666", 0);
    ASSERT_TRUE(WaitForScale(w));
    EXPECT_EQ(Edit(w, "strInfo_ExtTexts"), "не поддерживаются");
    EXPECT_EQ(Edit(w, "strInfo_ExtTexts1"), "не поддерживаются");
    const QString errors = w.Info->memoScaleErrors->toPlainText();
    ASSERT_FALSE(errors.isEmpty());

    // A scale that stops answering: the page and the status line say so in
    // the same words; the identity and error list stay, but what its display
    // showed is no longer current and is cleared.
    const std::string noAnswer =
        std::string("<B><FONT color=\"#FF0000\">") + TScaleInfoPage::kNoAnswer + "</FONT></B>";
    scale_->Stop();
    w.RunAction("Action_DisplayInfo_Get");
    ASSERT_TRUE(WaitForScale(w));
    EXPECT_EQ(w.StatusPanel(0).toStdString(), noAnswer);
    EXPECT_EQ(w.Info->labDisplayInfoMain->text().toStdString(), TScaleInfoPage::kNoAnswer);
    EXPECT_EQ(Edit(w, "strInfo_ScaleModel"), "ZS-32 ");
    EXPECT_EQ(Edit(w, "strInfo_SerialNumber1"), "00100042");
    EXPECT_EQ(w.Info->memoScaleErrors->toPlainText(), errors);
    TDisplayPanel* shown = w.Info->panelDisplayInfo_Disp;
    for (QLabel* value :
         {shown->strDisplayInfo_Text, shown->strDisplayInfo_Weight, shown->strDisplayInfo_Price,
          shown->strDisplayInfo_Total, shown->strDisplayInfo_IntWeight1})
        EXPECT_EQ(value->text(), "") << value->objectName().toStdString();
    EXPECT_TRUE(prompter_.boxes.empty());
    Close();

    // A scale silent from the opening: the page and the status line say it
    // did not answer, not that its firmware is unsupported nor a driver code.
    scale_->Stop();
    TMainScaleDataForm& silent = Open(QString::fromStdString(scale_->Address()));
    ASSERT_TRUE(WaitForScale(silent));
    EXPECT_EQ(silent.Info->labDisplayInfoMain->text().toStdString(), TScaleInfoPage::kNoAnswer);
    EXPECT_EQ(silent.StatusPanel(0).toStdString(), noAnswer);
    EXPECT_TRUE(prompter_.boxes.empty());
    Close();

    // Firmware without the live display (and without the error log).
    scale_.reset();
    TMainScaleDataForm& old = OpenOnScale(2, "00000000");
    ASSERT_TRUE(WaitForScale(old));
    EXPECT_EQ(old.Info->labDisplayInfoMain->text(), "Scale FW version is not supported!");
    EXPECT_TRUE(old.Info->panelDisplayInfo_Ver->isHidden());
    EXPECT_TRUE(old.Info->panelDisplayInfo_Disp->isHidden());
    EXPECT_TRUE(old.Info->panelDisplayInfo_Err->isHidden());
    EXPECT_FALSE(old.Action("Action_ShowScaleKeyboard")->isVisible());
    EXPECT_TRUE(old.Info->butShowKeyboard->isHidden());
    old.Info->butExtInfoClick();
    ASSERT_TRUE(WaitForScale(old));
    Screenshot(old, "editor-details-page-old-firmware");
    // The details page's identity fields show their values whole, from the left.
    old.resize(1000, 700);
    old.show();
    QApplication::processEvents();
    for (const char* name : {"strInfo_ScaleModel1", "strInfo_ScaleVersion1", "strInfo_ScaleVersionDate1",
                             "strInfo_SerialNumber1", "strInfo_DisplayType1"}) {
        auto* edit = old.findChild<QLineEdit*>(name);
        ASSERT_NE(edit, nullptr) << name;
        EXPECT_EQ(edit->cursorPosition(), 0) << name;
        EXPECT_GE(edit->width(), edit->fontMetrics().horizontalAdvance(edit->text()) + 8) << name;
    }
}

// ---- Hot spots, the timer and the skipped tick, with a stand-in driver --------------

class InfoTimer : public editortest::EditorFixture {
  protected:
    int Refreshes() const {
        return static_cast<int>(
            std::count(standIn_->journal.begin(), standIn_->journal.end(), "call TestLink()"));
    }
};

TEST_F(InfoTimer, HotSpotsOfEveryPictureLeadToTheirPages) {
    TMainScaleDataForm& w = Open("10.0.0.7");
    ASSERT_TRUE(WaitForScale(w));
    for (TScaleImage* image : {w.Info->ScaleImageBig, w.Info->ScaleImageSmall, w.Info->ScaleImageInternal}) {
        SCOPED_TRACE(image->objectName().toStdString());
        image->show();
        auto clickOnSummary = [&](QPoint at) {
            w.pagesMain->setCurrentWidget(w.tabSaveLoad);
            w.Info->butCloseExtInfoClick();
            EXPECT_TRUE(WaitForScale(w));
            const int before = Refreshes();
            QTest::mouseClick(image, Qt::LeftButton, {}, at);
            EXPECT_TRUE(WaitForScale(w));
            return Refreshes() - before;
        };
        // 1: the hot keys page; the timer is off there.
        clickOnSummary(image->HotSpot(1).center());
        EXPECT_EQ(w.pagesMain->currentWidget(), w.tabHotKeys);
        EXPECT_EQ(w.pagesInfo->currentWidget(), w.tabSendReceiveData);
        EXPECT_FALSE(w.TimerDisplayInfo->isActive());
        // 0: the details page, the timer on and one refresh at once.
        EXPECT_EQ(clickOnSummary(image->HotSpot(0).center()), 1);
        EXPECT_EQ(w.pagesMain->currentWidget(), w.tabSaveLoad);
        EXPECT_EQ(w.pagesInfo->currentWidget(), w.tabExtInfo);
        EXPECT_TRUE(w.TimerDisplayInfo->isActive());
        // 2: the goods page.
        clickOnSummary(image->HotSpot(2).center());
        EXPECT_EQ(w.pagesMain->currentWidget(), w.tabPLU);
        EXPECT_FALSE(w.TimerDisplayInfo->isActive());
        // A click beside the hot spots, and any other ID: nothing.
        EXPECT_EQ(clickOnSummary(QPoint(1, 1)), 0);
        w.ScaleImageHotSpotClick(3);
        w.ScaleImageHotSpotClick(-1);
        EXPECT_EQ(w.pagesMain->currentWidget(), w.tabSaveLoad);
        EXPECT_EQ(w.pagesInfo->currentWidget(), w.tabSendReceiveData);
        image->hide();
    }
    EXPECT_TRUE(prompter_.boxes.empty());
}

TEST_F(InfoTimer, TheTimerRunsOnlyWhenAllThreeHold) {
    TMainScaleDataForm& w = Open("10.0.0.7");
    ASSERT_TRUE(WaitForScale(w));
    for (int mask = 0; mask < 8; ++mask) {
        const bool onSaveLoad = mask & 1, onDetails = mask & 2, checked = mask & 4;
        SCOPED_TRACE(mask);
        w.pagesMain->setCurrentWidget(onSaveLoad ? w.tabSaveLoad : w.tabLabels);
        w.pagesInfo->setCurrentWidget(onDetails ? w.tabExtInfo : w.tabSendReceiveData);
        w.Info->chkAutoUpdateDisplayInfo->setChecked(checked);
        ASSERT_TRUE(WaitForScale(w));
        const int before = Refreshes();
        w.Info->chkAutoUpdateDisplayInfoClick();
        EXPECT_EQ(w.TimerDisplayInfo->isActive(), onSaveLoad && onDetails && checked);
        ASSERT_TRUE(WaitForScale(w));
        EXPECT_EQ(Refreshes(), before);  // the box's own handler never refreshes
        EXPECT_EQ(w.TimerDisplayInfo->interval(), 5000);
    }
    // Unchecking by a click stops the timer without a refresh; checking again
    // on the details page starts it, and the first refresh waits for its tick.
    w.pagesMain->setCurrentWidget(w.tabSaveLoad);
    w.Info->butExtInfoClick();
    ASSERT_TRUE(w.TimerDisplayInfo->isActive());
    ASSERT_TRUE(WaitForScale(w));
    int before = Refreshes();
    w.Info->chkAutoUpdateDisplayInfo->click();
    EXPECT_FALSE(w.TimerDisplayInfo->isActive());
    w.Info->chkAutoUpdateDisplayInfo->click();
    EXPECT_TRUE(w.TimerDisplayInfo->isActive());
    ASSERT_TRUE(WaitForScale(w));
    EXPECT_EQ(Refreshes(), before);
    Tick(w);
    ASSERT_TRUE(WaitForScale(w));
    EXPECT_EQ(Refreshes(), before + 1);
    // "Close" goes back to the summary and stops it.
    w.Info->butCloseExtInfo->click();
    EXPECT_EQ(w.pagesInfo->currentWidget(), w.tabSendReceiveData);
    EXPECT_FALSE(w.TimerDisplayInfo->isActive());
}

// A box that stays "open" while a tick of the timer comes.
class TickingPrompter final : public centre::Prompter {
  public:
    bool AskYesNo(QWidget*, const QString&, const QString&, centre::BoxIcon) override { return false; }
    void Show(QWidget*, const QString& caption, const QString& text, centre::BoxIcon) override {
        ++open;
        shown.push_back(caption + "|" + text);
        maxOpen = std::max(maxOpen, open);
        if (whileOpen) whileOpen();
        --open;
    }
    std::function<void()> whileOpen;
    std::vector<QString> shown;
    int open = 0, maxOpen = 0;
};

TEST_F(InfoTimer, ATickWhileTheErrorBoxIsOpenIsSkipped) {
    TickingPrompter ticking;
    seams_.prompter = &ticking;
    bool fail = false;
    int links = 0;
    standIn_->Method("TestLink", [&](const std::vector<com::Variant>&) -> com::Variant {
        ++links;
        if (fail) throw std::runtime_error("link broken");
        return {};
    });
    TMainScaleDataForm& w = Open("10.0.0.7");
    w.Info->butExtInfoClick();
    ASSERT_TRUE(w.TimerDisplayInfo->isActive());
    ASSERT_TRUE(WaitForScale(w));
    fail = true;
    int ticksSeen = 0;
    ticking.whileOpen = [&] {
        ++ticksSeen;
        EXPECT_TRUE(w.Info->ErrorBoxOpen());
        Tick(w);  // the next tick, with the box still open
    };
    links = 0;
    Tick(w);
    ASSERT_TRUE(WaitForScale(w));
    EXPECT_EQ(links, 1);  // the tick in the box did not refresh
    EXPECT_EQ(ticksSeen, 1);
    EXPECT_EQ(ticking.maxOpen, 1);  // boxes never stack
    ASSERT_EQ(ticking.shown.size(), 1u);
    EXPECT_EQ(ticking.shown[0].toStdString(), "Error|Error call driver function!\n\n(StandIn: link broken)");
    EXPECT_FALSE(w.Info->ErrorBoxOpen());
    EXPECT_TRUE(w.TimerDisplayInfo->isActive());  // the failure does not stop the timer
    // The first tick after the box closed refreshes again.
    fail = false;
    Tick(w);
    ASSERT_TRUE(WaitForScale(w));
    EXPECT_EQ(links, 2);
    EXPECT_EQ(ticking.shown.size(), 1u);
}

TEST_F(InfoTimer, ClearEmptiesTheEditsAndReadOutAndNamesThePanels) {
    TMainScaleDataForm& w = Open("10.0.0.7");
    for (auto& pair : w.Info->info) pair.first->setText("x"), pair.second->setText("y");
    w.Info->memoScaleErrors->setPlainText("old");
    w.Info->panelDisplayInfo_Disp->strDisplayInfo_Price->setText("9");
    w.Info->ClearScaleInfo();
    for (auto& pair : w.Info->info) {
        EXPECT_EQ(pair.first->text(), "");
        EXPECT_EQ(pair.second->text(), "");
    }
    EXPECT_EQ(w.Info->memoScaleErrors->toPlainText(), "");
    EXPECT_EQ(w.Info->panelDisplayInfo_Disp->strDisplayInfo_Price->text(), "");
    EXPECT_EQ(w.Info->panelDisplayInfo_Ver1->title(), "Scale info");
    EXPECT_EQ(w.Info->panelDisplayInfo_Err->title(), "Scale errors list");
}

}  // namespace
