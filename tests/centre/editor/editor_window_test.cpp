// The scale data editor's window over stand-in drivers: opening (names,
// caption, address check, capability probes), the command frame's report,
// the idle rules, "Full clear scale data", the per-scale files kept across a
// close, the grid widths, the hot key picker and a picture of every page.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTextDocumentFragment>
#include <filesystem>
#include <fstream>
#include <functional>

#include "centre/editor/core/goods_grid_file.h"
#include "centre/editor/core/goods_table_model.h"
#include "centre/editor/select_plu.h"
#include "centre/editor/wait_small.h"
#include "tests/centre/editor/editor_fixture.h"
#include "tests/support/scratch_folder.h"

using namespace editor;
using centretest::Screenshot;
namespace fs = std::filesystem;

namespace {

class EditorWindow : public editortest::EditorFixture {
  protected:
    bool Called(const std::string& member) const {
        for (const std::string& line : standIn_->journal)
            if (line.rfind("call " + member + "(", 0) == 0) return true;
        return false;
    }
    // Three goods rows in the grid, as the person would have them.
    void FillGoods(TMainScaleDataForm& w, int rows) {
        w.Goods.SetRowCount(rows + 1);
        for (int r = 1; r <= rows; ++r) {
            w.Goods.SetCell(r, kColNo, QString::number(r));
            w.Goods.SetRowDefaults(r, 65001, GoodsDefaults{});
            w.Goods.SetCell(r, kColName, QString("Goods %1").arg(r));
        }
    }
};

TEST_F(EditorWindow, DefaultNamesCaptionAndAQuietOpening) {
    TMainScaleDataForm& w = Open("192.168.0.5");
    const QString folder = QString::fromStdString(SettingsFolder());
    EXPECT_EQ(w.Files().Goods(), folder + "/192.168.0.5.db");
    EXPECT_EQ(w.Files().Settings(), folder + "/192.168.0.5.ini");
    EXPECT_EQ(w.Files().HotKeys(), folder + "/192.168.0.5.key");
    EXPECT_EQ(w.windowTitle(), "Scale data 192.168.0.5");
    EXPECT_EQ(standIn_->Stored("IPAddress").ToUtf8(), "192.168.0.5");
    EXPECT_TRUE(Called("TestLink"));
    EXPECT_EQ(w.pagesMain->currentWidget(), w.tabSaveLoad);
    EXPECT_EQ(w.pagesInfo->currentWidget(), w.tabSendReceiveData);
    EXPECT_EQ(w.pagesSettings->currentWidget(), w.tabSettings_Group1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(w.StatusPanel(i), "");
    EXPECT_TRUE(prompter_.boxes.empty());
    EXPECT_FALSE(w.ModifiedFlag());
    // Names the opener gives are used unchanged, for the files kept at the close too (in a
    // folder that does not exist yet, which the close makes).
    Close();
    const fs::path x = dir_ / "x";
    const QString a = QString::fromStdString((x / "a.db").string());
    const QString b = QString::fromStdString((x / "b.ini").string());
    const QString c = QString::fromStdString((x / "c.key").string());
    TMainScaleDataForm& named = Open("10.0.0.1", a, b, c);
    EXPECT_EQ(named.Files().Goods(), a);
    EXPECT_EQ(named.Files().Settings(), b);
    EXPECT_EQ(named.Files().HotKeys(), c);
    named.FormDestroy();
    form_.reset();
    for (const char* name : {"a.db", "b.ini"}) EXPECT_TRUE(fs::is_regular_file(x / name)) << name;
    // Nothing read or typed a hot key: the close keeps no hot keys file.
    EXPECT_FALSE(fs::exists(x / "c.key"));
    EXPECT_FALSE(fs::exists(SettingsFolder() + "/10.0.0.1.db"));
}

TEST_F(EditorWindow, OnlyACanonicalAddressOpensTheEditor) {
    for (const char* address :
         {"192.168.0.05", " 192.168.0.5", "192.168.0.5 ", "1.2.3", "1.2.3.4.5", "256.1.1.1",
          "1.2.3.4/../../x", "", "a.b.c.d", "+1.2.3.4", "1.2.3.-4", "1.2.3.4\n"}) {
        SCOPED_TRACE(address);
        EXPECT_THROW(Open(address), std::invalid_argument);
    }
    EXPECT_EQ(creations_, 0);
    EXPECT_FALSE(fs::exists(SettingsFolder()));
    EXPECT_NO_THROW(Open("0.0.0.0"));
    EXPECT_NO_THROW(Open("255.255.255.255"));
}

TEST_F(EditorWindow, CapabilityProbes) {
    enum Probe { True, False, Missing };
    const struct {
        Probe align, tare, fonts;
        bool alignShown, noTare, fontsShown, fontsRead;
    } cases[] = {
        {False, False, True, true, false, true, true},       {True, True, False, false, true, false, true},
        {Missing, Missing, False, false, true, true, false},  // no NoTareWeight: ExtFonts is not asked
        {False, False, Missing, true, false, false, false},  {Missing, True, True, false, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.align << c.tare << c.fonts);
        centretest::StandInHandle driver;
        driver->Value("Driver_EnableShowProgress");
        driver->Value("IPAddress");
        driver->Method("TestLink", [](const std::vector<com::Variant>&) { return com::Variant(); });
        editortest::AddSettingsMembers(*driver);
        editortest::AddDisplayMembers(*driver);
        driver->Value("LastError", com::Variant(int32_t{0}));
        bool fontsRead = false;
        auto add = [&](const char* name, Probe p, bool* read = nullptr) {
            if (p == Missing) return;
            driver->Property(name, [p, read] {
                if (read) *read = true;
                return com::Variant(p == True);
            });
        };
        add("NoAlignPLUName", c.align);
        add("NoTareWeight", c.tare);
        add("ExtFonts", c.fonts, &fontsRead);
        seams_.createObject = [&](std::string_view) { return driver.Object(); };
        TMainScaleDataForm& w = Open("192.168.0.5");
        EXPECT_EQ(w.AlignPLUNameShown, c.alignShown);
        EXPECT_EQ(w.NoTareWeightFlag, c.noTare);
        EXPECT_EQ(w.ExtFontsShown, c.fontsShown);
        EXPECT_EQ(fontsRead, c.fontsRead);
        EXPECT_TRUE(prompter_.boxes.empty());
        Close();
    }
}

TEST_F(EditorWindow, ResultReportAndNestedTime) {
    useTicks_ = true;
    TMainScaleDataForm& w = Open("192.168.0.5");
    // Each driver command takes time on the fixed clock.
    standIn_->Method("FullResetScale", [this](const std::vector<com::Variant>&) {
        ticks_.now += 25;
        return com::Variant();
    });
    prompter_.answers = {true};
    w.Action_FullResetScaleExecute();
    EXPECT_TRUE(WaitForScale(w));
    EXPECT_EQ(w.StatusPanel(0),
              "<B><FONT color=\"#008080\">Command executed successfully. (0 - OK)</FONT></B>");
    EXPECT_EQ(w.StatusPanel(1), "Time execute 25 ms.");
    EXPECT_EQ(w.StatusPanel(2), "<FONT color=\"#0000A0\"> Extended texts:3000</FONT>");
    standIn_->Value("LastError", com::Variant(int32_t{5}));
    standIn_->Value("LastErrorMessage", com::Variant(u"No answer"));
    prompter_.answers = {true};
    w.Action_FullResetScaleExecute();
    EXPECT_TRUE(WaitForScale(w));
    EXPECT_EQ(w.StatusPanel(0),
              "<B><FONT color=\"#FF0000\">Command execution error. (5 - No answer)</FONT></B>");
    EXPECT_EQ(w.StatusPanel(1), "Time execute 25 ms.");
    // The goods send runs the hot key send inside it: its report is the whole
    // time the person waited, the goods' 40 ms and the hot keys' 100 ms.
    standIn_->Value("LastError", com::Variant(int32_t{0}));
    standIn_->Value("LastErrorMessage", com::Variant(u"OK"));
    for (const char* name : {"PLU_CurrentNo",
                             "PLU_Number",
                             "PLU_Name",
                             "PLU_AddCode",
                             "PLU_BarCodeType",
                             "PLU_Price",
                             "PLU_WeightUnit",
                             "PLU_Dep",
                             "PLU_Tare",
                             "PLU_IcePercent",
                             "PLU_ShlefTime",
                             "PLU_ProductionDate",
                             "PLU_Label",
                             "PLU_Rebate",
                             "PLU_PackageType",
                             "PLU_PackageWeight",
                             "PLU_Tolerance",
                             "PLU_Message",
                             "LabelText_CurrentNo",
                             "LabelText_Message1",
                             "LabelText_Message2"})
        standIn_->Value(name);
    for (int line = 1; line <= 16; ++line) standIn_->Value("Message_Line" + std::to_string(line));
    standIn_->Value("MaxMessages", com::Variant(int32_t{1000}));
    standIn_->Value("IcePercent", com::Variant(false));
    standIn_->Value("ProductionDate", com::Variant(true));
    standIn_->Value("EnableLongText", com::Variant(true));
    standIn_->NameRoom(255);
    standIn_->Method("SetAllPLU", [this](const std::vector<com::Variant>&) {
        ticks_.now += 40;
        return com::Variant();
    });
    std::vector<std::string> panels;
    standIn_->Method("SetHotKeys", [&](const std::vector<com::Variant>&) {
        ticks_.now += 100;
        return com::Variant();
    });
    FillGoods(w, 2);
    // A map of keys given: keys nobody gave would not be sent.
    w.HotKeys.SetAll(0);
    w.chkAutoSendHotKeys->setChecked(true);
    settings_.ClearPLUBeforeDownload = false;
    w.ActionPLU_DownloadPLUExecute();
    EXPECT_TRUE(WaitForScale(w));
    EXPECT_EQ(w.StatusPanel(1), "Time execute 140 ms.");
    EXPECT_TRUE(Called("SetHotKeys"));
    Screenshot(w, "editor-report");
}

TEST_F(EditorWindow, FinalWarningAnsweredNoCallsNothing) {
    TMainScaleDataForm& w = Open("192.168.0.5");
    w.SetStatusPanel(0, "before");
    const size_t calls = standIn_->journal.size();
    prompter_.answers = {false};
    w.RunAction("Action_FullResetScale");
    EXPECT_TRUE(WaitForScale(w));
    ASSERT_EQ(prompter_.boxes.size(), 1u);
    EXPECT_EQ(prompter_.boxes[0].caption, "Final warning");
    EXPECT_EQ(prompter_.boxes[0].text,
              "You sure want to clear all data from the scale?\n\nIn case of total reset all the PLU data, "
              "messages "
              "and settings are going to be destroyed!!!");
    EXPECT_EQ(prompter_.boxes[0].icon, centre::BoxIcon::Error);
    EXPECT_TRUE(prompter_.boxes[0].defaultNo);  // Enter answers No
    EXPECT_EQ(standIn_->journal.size(), calls);
    EXPECT_EQ(w.StatusPanel(0), "before");
    // A driver call that raises shows the standard box, and the report still runs.
    standIn_->Method("FullResetScale", [](const std::vector<com::Variant>&) -> com::Variant {
        throw std::runtime_error("link lost");
    });
    prompter_.answers = {true};
    w.RunAction("Action_FullResetScale");
    EXPECT_TRUE(WaitForScale(w));
    ASSERT_EQ(prompter_.boxes.size(), 3u);
    EXPECT_EQ(prompter_.boxes[2].caption, "Error");
    EXPECT_EQ(prompter_.boxes[2].text.toStdString(), "Error call driver function!\n\n(StandIn: link lost)");
    // The driver's LastError still reads 0, but the command did not run: its
    // report says so.
    EXPECT_EQ(w.StatusPanel(0),
              "<B><FONT color=\"#FF0000\">Command execution error. (StandIn: link lost)</FONT></B>");
    // A disabled action does nothing.
    w.Action("Action_FullResetScale")->setEnabled(false);
    w.RunAction("Action_FullResetScale");
    EXPECT_TRUE(WaitForScale(w));
    EXPECT_EQ(prompter_.boxes.size(), 3u);
}

// What the goods page offers a person: a double click opens the goods
// dialog, the context menu prints a label and undoes an edit (Ctrl+Z too),
// the columns start at the layout's widths and an empty grid offers no row
// actions.
TEST_F(EditorWindow, GoodsPageDoubleClickMenuUndoAndWidths) {
    settings_.SaveGridSettings = true;  // the default, with nothing stored yet
    QString dialogTitle;
    seams_.runModal = [&](QDialog& dialog) {
        dialogTitle = dialog.objectName() + dialog.windowTitle();
        return int(QDialog::Rejected);
    };
    // The goods defaults the driver gives (the dialog needs them), known when the window opens.
    for (const char* name :
         {"PLU_BarCodeType_Def", "PLU_Dep_Def", "PLU_IcePercent_Def", "PLU_Label_Def", "PLU_PackageType_Def",
          "PLU_PackageWeight_Def", "PLU_Price_Def", "PLU_Rebate_Def", "PLU_ShlefTime_Def", "PLU_Tare_Def",
          "PLU_Tolerance_Def", "PLU_WeightUnit_Def"})
        standIn_->Value(name, com::Variant(int32_t{0}));
    TMainScaleDataForm& w = Open("192.168.0.5");
    // The layout's widths, widened where a header would be cut.
    for (int c = 1; c <= 8; ++c) EXPECT_GE(w.gridPLU->columnWidth(c), kDefaultColumnWidths[c - 1]) << c;
    // Nor their buttons: drawn disabled on the empty grid.
    const char* const rowButtons[] = {"butPLUGridDelete", "butPLUGridClone", "butPLUGridEdit"};
    for (const char* name : {"ActionPLUGrid_Delete", "ActionPLUGrid_Clone", "ActionPLUGrid_Edit"})
        EXPECT_FALSE(w.Action(name)->isEnabled()) << name;  // from the start, before any idle tick
    for (const char* name : rowButtons) {
        auto* button = w.findChild<QPushButton*>(name);
        ASSERT_NE(button, nullptr) << name;
        EXPECT_FALSE(button->isEnabled()) << name;
    }
    w.pagesMain->setCurrentWidget(w.tabPLU);
    w.show();
    Screenshot(w, "editor-goods-page-empty");

    // A hot-key cell holds a six-digit goods number whole.
    auto* hotKeys = w.findChild<QTableView*>("gridHotKeys");
    ASSERT_NE(hotKeys, nullptr);
    EXPECT_GE(hotKeys->columnWidth(0), hotKeys->fontMetrics().horizontalAdvance("999999") + 8);

    QStringList menu;
    for (QAction* action : w.gridPLU->actions()) menu << (action->isSeparator() ? "-" : action->text());
    EXPECT_EQ(menu.mid(0, 9), (QStringList{"Load goods list...", "Save goods list...", "-", "Print label",
                                           "-", "Clear goods database", "-", "Undo", "Redo"}));

    FillGoods(w, 3);
    w.Goods.ClearHistory();
    w.pagesMain->setCurrentWidget(w.tabPLU);
    w.show();
    w.gridPLU->setCurrentIndex(w.GoodsModel->index(1, kColName));
    w.ApplicationEvents1Idle();
    for (const char* name : rowButtons) EXPECT_TRUE(w.findChild<QPushButton*>(name)->isEnabled()) << name;
    Screenshot(w, "editor-goods-page-actions");

    // Double click on a row: the goods dialog for that row.
    const QRect cell = w.gridPLU->visualRect(w.GoodsModel->index(1, kColName));
    // A person's double click: a click, then the second press as a double click.
    QTest::mouseClick(w.gridPLU->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(w.gridPLU->viewport(), Qt::LeftButton, {}, cell.center());
    auto boxes = [&] {
        std::string all;
        for (const auto& box : prompter_.boxes) all += box.text.toStdString() + "\n";
        return all;
    };
    EXPECT_FALSE(dialogTitle.isEmpty()) << boxes();
    EXPECT_TRUE(w.gridPLU->viewport()->findChildren<QLineEdit*>().isEmpty());  // no cell editor as well

    // Print label from the menu prints the current row's goods number.
    w.gridPLU->setCurrentIndex(w.GoodsModel->index(1, kColName));
    w.ApplicationEvents1Idle();
    standIn_->Method("PrintLabel", [](const std::vector<com::Variant>&) { return com::Variant(); });
    standIn_->journal.clear();
    w.Action("ActionPLUGrid_PrintPLU")->trigger();
    EXPECT_TRUE(WaitForScale(w));
    bool printed = false;
    for (const std::string& line : standIn_->journal) printed |= line.rfind("call PrintLabel(", 0) == 0;
    EXPECT_TRUE(printed) << boxes() << testing::PrintToString(standIn_->journal);

    // An edit, undone by Ctrl+Z on the grid and redone from the menu.
    ASSERT_TRUE(w.GoodsModel->setData(w.GoodsModel->index(1, kColName), "Changed", Qt::EditRole));
    w.ApplicationEvents1Idle();
    EXPECT_TRUE(w.Action("ActionPLUGrid_Undo")->isEnabled());
    w.gridPLU->setFocus();
    QTest::keyClick(w.gridPLU, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(w.Goods.Cell(2, kColName), "Goods 2");
    w.ApplicationEvents1Idle();
    EXPECT_TRUE(w.Action("ActionPLUGrid_Redo")->isEnabled());
    w.Action("ActionPLUGrid_Redo")->trigger();
    EXPECT_EQ(w.Goods.Cell(2, kColName), "Changed");
}

// At the window's own default size the first page fits: no scroll bars, its
// tab caption and its three buttons whole in sight.
TEST_F(EditorWindow, TheFirstPageFitsTheWindowsDefaultSize) {
    TMainScaleDataForm& w = Open("192.168.0.5");
    w.show();
    w.pagesMain->setCurrentWidget(w.tabSaveLoad);
    w.pagesInfo->setCurrentWidget(w.tabSendReceiveData);
    QApplication::processEvents();
    EXPECT_LE(w.width(), 920);
    EXPECT_LE(w.height(), 580);
    auto* area = w.findChild<QScrollArea*>("pagesInfoScroll");
    ASSERT_NE(area, nullptr);
    EXPECT_FALSE(area->horizontalScrollBar()->isVisible());
    EXPECT_FALSE(area->verticalScrollBar()->isVisible());
    const QRect seen(area->viewport()->mapTo(&w, QPoint(0, 0)), area->viewport()->size());
    for (const char* name : {"butFullClear", "butRcvAll", "butSendAll"}) {
        auto* button = w.findChild<QPushButton*>(name);
        ASSERT_NE(button, nullptr) << name;
        const QRect at(button->mapTo(&w, QPoint(0, 0)), button->size());
        EXPECT_TRUE(seen.contains(at)) << name;
        EXPECT_GE(button->width(), button->sizeHint().width()) << name;
    }
    const QTabBar* tabs = w.pagesMain->tabBar();
    const int first = w.pagesMain->indexOf(w.tabSaveLoad);
    EXPECT_EQ(tabs->tabText(first), "Send data to scale");
    EXPECT_GE(tabs->tabRect(first).width(), tabs->fontMetrics().horizontalAdvance("Send data to scale"));
    // "Labels & fonts" shows its "&", not an underlined "f".
    const QString labels = tabs->tabText(w.pagesMain->indexOf(w.tabLabels));
    EXPECT_TRUE(QKeySequence::mnemonic(labels).isEmpty()) << labels.toStdString();
    EXPECT_EQ(QString(labels).replace("&&", "&"), "Labels & fonts");
    Screenshot(w, "editor-default-size-send-page");
    // The details page, larger, does not make the send page scroll when it is left.
    w.pagesInfo->setCurrentWidget(w.tabExtInfo);
    QApplication::processEvents();
    w.pagesInfo->setCurrentWidget(w.tabSendReceiveData);
    QApplication::processEvents();
    EXPECT_FALSE(area->horizontalScrollBar()->isVisible());
    EXPECT_FALSE(area->verticalScrollBar()->isVisible());
}

// On a 1024 x 768 screen the editor fits with every page (what a page holds
// scrolls), and a long result in the status bar is cut, whole in its
// tooltip, instead of widening the window past its buttons.
TEST_F(EditorWindow, EveryPageFitsA1024By768ScreenAndLongStatusTextsAreCut) {
    TMainScaleDataForm& w = Open("192.168.0.5");
    FillGoods(w, 5);
    w.resize(centretest::kSmallScreen);
    w.show();
    QApplication::processEvents();
    auto pictures = [&](QTabWidget* pages, const std::string& prefix) {
        for (int i = 0; i < pages->count(); ++i) {
            pages->setCurrentIndex(i);
            QApplication::processEvents();
            EXPECT_LE(w.width(), centretest::kSmallScreen.width());
            EXPECT_LE(w.height(), centretest::kSmallScreen.height());
            Screenshot(w, prefix + pages->widget(i)->objectName().toStdString());
        }
    };
    pictures(w.pagesSettings, "editor-1024x768-settings-");
    w.pagesMain->setCurrentWidget(w.tabSaveLoad);
    w.pagesInfo->setCurrentWidget(w.tabExtInfo);
    Screenshot(w, "editor-1024x768-details");
    pictures(w.pagesMain, "editor-1024x768-");

    const QSize before = w.size();
    // A run's result naming each step and what it left (some 600 characters) is read
    // whole, every word of it, on the lines it takes.
    QStringList steps;
    for (int i = 1; i <= 8; ++i)
        steps << QString("Step %1 sent 400 goods and left 168 hot keys as the scale had them").arg(i);
    const QString whole = "Command execution error. (" + steps.join("; ") + ")";
    w.SetStatusPanel(0, "<B><FONT color=\"#FF0000\">" + whole.toHtmlEscaped() + "</FONT></B>");
    QApplication::processEvents();
    EXPECT_EQ(w.size(), before);
    {
        auto* panel = w.findChild<QLabel*>("StatusPanel0");
        ASSERT_NE(panel, nullptr);
        const QString shown = QTextDocumentFragment::fromHtml(panel->text()).toPlainText();
        EXPECT_FALSE(shown.contains(QString::fromUtf8("\u2026"))) << shown.toStdString();
        EXPECT_EQ(shown.simplified(), whole) << shown.toStdString();
        // And the status bar gives it the room its lines take, on every page.
        const int lines = int(panel->text().count("<br>")) + 1;
        EXPECT_GE(lines, 3);
        QFont bold = panel->font();
        bold.setBold(true);
        for (QWidget* page : {w.tabHotKeys, w.tabSaveLoad}) {
            w.pagesMain->setCurrentWidget(page);
            for (int i = 0; i < 3; ++i) QApplication::processEvents();
            EXPECT_GE(panel->contentsRect().height(), lines * QFontMetrics(bold).height())
                << page->objectName().toStdString();
            EXPECT_EQ(w.size(), before);
            Screenshot(w, "editor-1024x768-long-status-whole-" + page->objectName().toStdString());
        }
    }
    // Beyond its most lines a text is cut, and the tooltip keeps it whole.
    const QString longText = "Command execution error. (" + QString(4000, 'x') + ")";
    w.SetStatusPanel(0, "<B><FONT color=\"#FF0000\">" + longText.toHtmlEscaped() + "</FONT></B>");
    QApplication::processEvents();
    EXPECT_EQ(w.size(), before);
    auto* panel = w.findChild<QLabel*>("StatusPanel0");
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->toolTip(), longText);
    EXPECT_TRUE(panel->text().endsWith(QString::fromUtf8("\u2026"))) << panel->text().toStdString();
    // Cut, it stays bold red: the look of the text is kept, only its end goes.
    EXPECT_TRUE(panel->text().startsWith("<B><FONT color=\"#FF0000\">")) << panel->text().toStdString();
    EXPECT_TRUE(w.StatusPanel(0).contains(longText.toHtmlEscaped()));  // the text as given
    for (const char* name : {"butSendAll", "butRcvAll"}) {
        auto* button = w.findChild<QPushButton*>(name);
        ASSERT_NE(button, nullptr);
        w.pagesMain->setCurrentWidget(w.tabSaveLoad);
        w.pagesInfo->setCurrentWidget(w.tabSendReceiveData);
        QApplication::processEvents();
        EXPECT_TRUE(w.rect().contains(QRect(button->mapTo(&w, QPoint(0, 0)), button->size()))) << name;
    }
    Screenshot(w, "editor-1024x768-long-status");
}

// The goods grid as the layout gives it, at 1024 x 768: every column shown carries its
// header whole ("Number" and "WeightUnit" were cut).
TEST_F(EditorWindow, TheGoodsGridShowsEveryHeaderWhole) {
    TMainScaleDataForm& w = Open("192.168.0.5");
    FillGoods(w, 5);
    w.resize(centretest::kSmallScreen);
    w.show();
    w.pagesMain->setCurrentWidget(w.tabPLU);
    QApplication::processEvents();
    QHeaderView* header = w.gridPLU->horizontalHeader();
    const QFontMetrics metrics(header->font());
    int shown = 0;
    for (int c = 0; c < kGoodsColumns; ++c) {
        if (w.gridPLU->isColumnHidden(c)) continue;
        ++shown;
        const QString text = w.gridPLU->model()->headerData(c, Qt::Horizontal).toString();
        EXPECT_LE(metrics.horizontalAdvance(text) + 8, w.gridPLU->columnWidth(c)) << text.toStdString();
    }
    EXPECT_GT(shown, 8);
    Screenshot(w, "editor-1024x768-goods-headers");
}

TEST_F(EditorWindow, IdleRules) {
    TMainScaleDataForm& w = Open("192.168.0.5");
    const struct {
        int rows, current;  // current: grid row, 0 none
        bool del, edit;
    } cases[] = {{0, 0, false, false}, {2, 0, true, false}, {2, 1, true, true}, {3, 3, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rows << "/" << c.current);
        FillGoods(w, c.rows);
        w.gridPLU->setCurrentIndex(c.current ? w.GoodsModel->index(c.current - 1, 2) : QModelIndex());
        w.ApplicationEvents1Idle();
        EXPECT_EQ(w.Action("ActionPLUGrid_Delete")->isEnabled(), c.del);
        EXPECT_EQ(w.Action("ActionPLUGrid_Edit")->isEnabled(), c.edit);
        EXPECT_EQ(w.Action("ActionPLUGrid_Clone")->isEnabled(), c.edit);
        EXPECT_EQ(w.Action("ActionPLUGrid_PrintPLU")->isEnabled(), c.edit);
    }
    // The label and font file edits follow their boxes.
    auto* box = w.findChild<QCheckBox*>("chkEnLabelA0");
    auto* edit = w.findChild<QWidget*>("strLabelFileA0");
    ASSERT_TRUE(box && edit);
    box->setChecked(false);
    w.ApplicationEvents1Idle();
    EXPECT_FALSE(edit->isEnabled());
    box->setChecked(true);
    w.ApplicationEvents1Idle();
    EXPECT_TRUE(edit->isEnabled());
    // The slot's file, missing at the opening, shows it; once made (a get
    // from the scale writes it), the next idle tick shows it found.
    auto* file = qobject_cast<QLineEdit*>(edit);
    ASSERT_NE(file, nullptr);
    const std::string made = w.Params->Values.Text("strLabelFileA0").toStdString();
    ASSERT_FALSE(made.empty());
    std::filesystem::remove(made);
    w.ApplicationEvents1Idle();
    EXPECT_TRUE(file->property("wrong").toBool());
    std::filesystem::create_directories(std::filesystem::path(made).parent_path());
    std::ofstream(made, std::ios::binary) << "label";
    w.ApplicationEvents1Idle();
    EXPECT_FALSE(file->property("wrong").toBool());
    EXPECT_TRUE(file->styleSheet().isEmpty()) << file->styleSheet().toStdString();
}

TEST_F(EditorWindow, FilesKeepGoodsAndHotKeysForTheNextOpening) {
    TMainScaleDataForm& w = Open("192.168.0.5");
    FillGoods(w, 3);
    w.Goods.SetCell(2, kColNumber, "120");
    w.Goods.SetCell(2, kColMessage1, QString::fromUtf8("Состав: молоко\r\nхранить в холоде"));
    QImage picture(8, 8, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    w.Goods.SetPicture(3, picture);
    w.HotKeys.SetValue(7, "120");
    w.HotKeys.SetValue(130, "120");
    Close();
    TMainScaleDataForm& again = Open("192.168.0.5");
    ASSERT_EQ(again.Goods.RowCount(), 4);
    EXPECT_EQ(again.Goods.Cell(2, kColMessage1), QString::fromUtf8("Состав: молоко\r\nхранить в холоде"));
    EXPECT_EQ(again.Goods.Cell(2, kColButton), "7, 130");
    EXPECT_EQ(again.HotKeys.Value(130), "120");
    EXPECT_EQ(again.Goods.Picture(3).pixel(0, 0), picture.pixel(0, 0));
    EXPECT_EQ(again.Goods.Cell(1, kColName), "Goods 1");
    // Columns 9..35 are hidden again after the file is loaded.
    EXPECT_FALSE(again.gridPLU->isColumnHidden(8));
    EXPECT_TRUE(again.gridPLU->isColumnHidden(9));
    EXPECT_TRUE(again.gridPLU->isColumnHidden(35));
    EXPECT_TRUE(prompter_.boxes.empty());
}

TEST_F(EditorWindow, AnUnreadableGoodsFileIsKeptAsBad) {
    fs::create_directories(SettingsFolder());
    const std::string goods = SettingsFolder() + "/192.168.0.5.db";
    const std::string keys = SettingsFolder() + "/192.168.0.5.key";
    std::ofstream(goods) << "garbage, not a goods file";
    TMainScaleDataForm& w = Open("192.168.0.5");
    ASSERT_EQ(prompter_.boxes.size(), 1u);
    EXPECT_EQ(prompter_.boxes[0].caption, "Error");
    EXPECT_TRUE(prompter_.boxes[0].text.startsWith("Error loading goods database!\n\n("));
    EXPECT_EQ(w.Goods.RowCount(), 1);
    FillGoods(w, 1);
    Close();
    EXPECT_EQ(testutil::ReadFile(goods + ".bad"), "garbage, not a goods file");
    EXPECT_EQ(LoadGoodsGridFile(goods).size(), 1u);
    // No hot key was read or typed: no hot keys file of zeros.
    EXPECT_FALSE(fs::exists(keys));
}

TEST_F(EditorWindow, AFailedConstructionWritesNothing) {
    seams_.createObject = [](std::string_view) -> com::OleObject {
        throw com::OleError(com::E_FAIL, "driver absent");
    };
    EXPECT_THROW(Open("192.168.0.5"), com::OleError);
    // A driver that fails part-way through: still nothing is written.
    centretest::StandInHandle broken;
    broken->Value("Driver_EnableShowProgress");  // no IPAddress member
    seams_.createObject = [&](std::string_view) { return broken.Object(); };
    EXPECT_THROW(Open("192.168.0.5"), std::exception);
    EXPECT_FALSE(fs::exists(SettingsFolder()));
}

TEST_F(EditorWindow, ColumnWidthsKeptWithSaveGridSettingsAndDefaultsWithout) {
    settings_.SaveGridSettings = true;
    TMainScaleDataForm& w = Open("192.168.0.5");
    w.gridPLU->setColumnWidth(3, 222);
    w.gridPLU->setColumnWidth(5, 47);
    Close();
    TMainScaleDataForm& again = Open("192.168.0.5");
    EXPECT_EQ(again.gridPLU->columnWidth(3), 222);
    EXPECT_EQ(again.gridPLU->columnWidth(5), 47);
    Close();
    settings_.SaveGridSettings = false;
    TMainScaleDataForm& plain = Open("192.168.0.5");
    for (int c = 1; c <= 8; ++c) EXPECT_GE(plain.gridPLU->columnWidth(c), kDefaultColumnWidths[c - 1]) << c;
    EXPECT_NE(plain.gridPLU->columnWidth(3), 222);
    EXPECT_EQ(plain.gridPLU->columnWidth(0), kRowNumberColumnWidth);
}

TEST_F(EditorWindow, HotKeyPickerAndTyping) {
    // The window keeps its own copy of the seams: the answer is chosen here.
    std::function<int(QDialog&)> answer;
    seams_.runModal = [&](QDialog& dialog) { return answer(dialog); };
    TMainScaleDataForm& w = Open("192.168.0.5");
    // No goods: the box, and no picker.
    int pickers = 0;
    answer = [&](QDialog& dialog) {
        ++pickers;
        Screenshot(dialog, "editor-select-plu");
        auto& picker = static_cast<TSelectPLUForm&>(dialog);
        EXPECT_EQ(picker.Rows.front(),
                  (QStringList{"No", "Number", "Name", "Code", "BarCodeType", "Price", "WeightUnit", "Dep"}));
        return 2;  // cancelled
    };
    w.gridHotKeysDblClickCell(0, 0);
    ASSERT_EQ(prompter_.boxes.size(), 1u);
    EXPECT_EQ(prompter_.boxes[0].text, "No good in database!");
    EXPECT_EQ(pickers, 0);
    // Cancelled: the value stays, column 1 is rebuilt all the same.
    FillGoods(w, 3);
    w.Goods.SetCell(2, kColNumber, "120");
    w.HotKeys.SetValue(1, "120");
    w.Goods.SetCell(2, kColButton, "stale");
    w.gridHotKeysDblClickCell(0, 0);
    EXPECT_EQ(pickers, 1);
    EXPECT_EQ(w.HotKeys.Value(1), "120");
    EXPECT_EQ(w.Goods.Cell(2, kColButton), "1");
    // Picked: the row's number goes into the cell, unchecked.
    answer = [&](QDialog& dialog) {
        auto& picker = static_cast<TSelectPLUForm&>(dialog);
        picker.grid->setCurrentIndex(picker.grid->model()->index(2, 0));
        picker.butSelectClick();
        return picker.result();
    };
    w.gridHotKeysDblClickCell(1, 0);  // key 113
    EXPECT_EQ(w.HotKeys.Value(113), "3");
    EXPECT_EQ(w.Goods.Cell(3, kColButton), "113");
    // Typing: the rule of the map, through the view's model.
    const struct {
        const char* text;
        const char* after;
    } typing[] = {{"999999", "999999"},
                  {"1000000", "999999"},
                  {"-5", "999999"},
                  {"12a", "999999"},
                  {"", ""},
                  {"0", "0"}};
    for (const auto& t : typing) {
        w.gridHotKeys->model()->setData(w.gridHotKeys->model()->index(0, 3), QString(t.text));
        EXPECT_EQ(w.HotKeys.Value(4), t.after) << t.text;
    }
}

TEST_F(EditorWindow, TypingIntoTheGoodsGrid) {
    TMainScaleDataForm& w = Open("192.168.0.5");
    FillGoods(w, 2);
    QAbstractItemModel* model = w.gridPLU->model();
    // A number typed into the rebate cell becomes its rebate text; undo takes it back.
    const QString before = w.Goods.Cell(1, kColRebate);
    EXPECT_TRUE(model->setData(model->index(0, kColRebate), "15"));
    EXPECT_EQ(w.Goods.Cell(1, kColRebate), "Rebate 15%");
    EXPECT_TRUE(model->setData(model->index(0, kColRebate), "-3"));
    EXPECT_EQ(w.Goods.Cell(1, kColRebate), "Mode rebate No3");
    w.Goods.Undo();
    w.Goods.Undo();
    EXPECT_EQ(w.Goods.Cell(1, kColRebate), before);
    EXPECT_FALSE(model->setData(model->index(0, kColNo), "9"));  // the row number is not edited
    // The row check keeps the person in a row whose name is empty.
    w.gridPLU->setCurrentIndex(model->index(0, kColName));
    model->setData(model->index(0, kColName), "");
    w.gridPLU->setCurrentIndex(model->index(1, kColName));
    EXPECT_EQ(w.gridPLU->currentIndex().row(), 0);
    model->setData(model->index(0, kColName), "Named");
    w.gridPLU->setCurrentIndex(model->index(1, kColName));
    EXPECT_EQ(w.gridPLU->currentIndex().row(), 1);
    // Floats are shown in their formats, kept as typed.
    model->setData(model->index(1, kColPrice), FloatText(12.5));
    EXPECT_EQ(model->data(model->index(1, kColPrice), Qt::DisplayRole).toString(),
              QLocale().toString(12.5, 'f', 2));
    EXPECT_EQ(model->data(model->index(1, kColName), Qt::ToolTipRole).toString(), "Goods 2 (7 )");
}

TEST_F(EditorWindow, PicturesOfEveryPageAndWaitWindow) {
    TMainScaleDataForm& w = Open("192.168.0.5");
    FillGoods(w, 5);
    w.HotKeys.SetValue(1, "3");
    w.ActionKeys_LoadFromFileExecute();
    for (QWidget* page : {w.tabSaveLoad, w.tabPLU, w.tabSettings, w.tabLabels, w.tabAccounts, w.tabHotKeys}) {
        w.pagesMain->setCurrentWidget(page);
        Screenshot(w, "editor-" + page->objectName().toStdString());
    }
    TWaitSmallForm save(&w);
    save.ShowNow();
    EXPECT_EQ(save.Caption(), "Save settings...");
    Screenshot(save, "wait-small-save-settings");
    TWaitSmallLoadForm load(&w);
    load.ShowNow();
    EXPECT_EQ(load.Caption(), "Loading settings...");
    Screenshot(load, "wait-small-loading-settings");
    TWaitSmallWorkDataForm work(&w);
    work.ShowNow();
    EXPECT_EQ(work.Caption(), "Calculate data");
    Screenshot(work, "wait-small-calculate-data");
}

}  // namespace

// A folder where the editor keeps its goods file or its hot keys file: the opening's box
// says it is a folder and which, and the close leaves the folder and what it holds as they
// were (nothing is kept aside as damaged, nothing written over it).
TEST_F(EditorWindow, AFileThatIsAFolderIsSaidSoAndLeftAlone) {
    for (const char* kept : {".db", ".key"}) {
        SCOPED_TRACE(kept);
        const fs::path folder = fs::path(SettingsFolder()) / (std::string("10.0.0.7") + kept);
        fs::create_directories(folder);
        std::ofstream(folder / "inside.txt") << "the person's own";
        prompter_.boxes.clear();
        TMainScaleDataForm& w = Open("10.0.0.7");
        ASSERT_EQ(prompter_.boxes.size(), 1u);
        const QString text = prompter_.boxes[0].text;
        EXPECT_TRUE(text.startsWith("Error loading goods database!")) << text.toStdString();
        EXPECT_TRUE(text.contains(QString::fromStdString(folder.string()) + " is a folder, not a file"))
            << text.toStdString();
        Screenshot(w, std::string("editor-file-is-a-folder") + (kept[1] == 'k' ? "-key" : "-db"));
        Close();
        EXPECT_TRUE(fs::is_directory(folder));
        std::string inside;
        std::getline(std::ifstream(folder / "inside.txt"), inside);
        EXPECT_EQ(inside, "the person's own");
        size_t entries = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(SettingsFolder()))
            entries += entry.path().filename().string().find("10.0.0.7" + std::string(kept)) == 0;
        EXPECT_EQ(entries, 1u) << "a copy was kept aside";
        fs::remove_all(folder);
    }
}
