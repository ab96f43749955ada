// The editor's goods and hot key commands against the real driver and a
// simulated scale: what is sent is read back from the scale into an empty
// grid, and a refused send leaves the scale's goods as they were.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QTabWidget>
#include <QTableView>
#include <filesystem>
#include <fstream>

#include "centre/editor/core/scale_link.h"
#include "centre/shell/strings.h"
#include "sim/scale_simulator.h"
#include "tests/centre/editor/editor_fixture.h"

using namespace editor;
using centretest::Screenshot;

namespace {

class EditorTransfer : public editortest::EditorFixture {
  protected:
    void SetUp() override {
        EditorFixture::SetUp();
        RegisterDriverWithShortTimeouts();
        realDriver_ = true;
    }
    TMainScaleDataForm& OpenOn(const sim::IdentityConfig& identity = {}) {
        scale_ = sim::ScaleSimulator::StartUdp();
        EXPECT_NE(scale_, nullptr);
        scale_->SetIdentity(identity);
        return Open(QString::fromStdString(scale_->Address()));
    }
    // A goods row as the person fills it.
    static void Row(TGoodsGrid& g, int r, int number, const QString& name) {
        g.SetCell(r, kColNo, QString::number(r));
        g.SetRowDefaults(r, 65001, GoodsDefaults{});
        g.SetCell(r, kColNumber, QString::number(number));
        g.SetCell(r, kColCode, QString::number(number + 100));
        g.SetCell(r, kColName, name);
    }
    // The goods the scale holds, read into an emptied grid by the get.
    std::vector<GoodsRow> ReadBack(TMainScaleDataForm& w) {
        w.Goods.SetRowCount(1);
        w.ActionPLU_UploadPLUExecute();
        EXPECT_TRUE(WaitForScale(w));
        EXPECT_TRUE(w.StatusPanel(0).contains("Command executed successfully."))
            << w.StatusPanel(0).toStdString();
        std::vector<GoodsRow> rows;
        for (int r = 1; r < w.Goods.RowCount(); ++r) rows.push_back(w.Goods.Row(r));
        return rows;
    }
    bool Succeeded(TMainScaleDataForm& w) {
        return w.StatusPanel(0).contains("Command executed successfully. (0 - ");
    }
    std::unique_ptr<sim::ScaleSimulator> scale_;
};

TEST_F(EditorTransfer, NoRowsSendsNothing) {
    TMainScaleDataForm& w = OpenOn();
    const size_t before = scale_->Journal().size();
    w.ActionPLU_DownloadPLUExecute();
    EXPECT_TRUE(WaitForScale(w));
    EXPECT_EQ(scale_->Journal().size(), before);
    EXPECT_TRUE(w.StatusPanel(1).startsWith("Time execute "));
    EXPECT_TRUE(prompter_.boxes.empty());
}

TEST_F(EditorTransfer, ThreeRowsWithMessagesInTheSecondOnlyComeBack) {
    settings_.ClearPLUBeforeDownload = true;
    TMainScaleDataForm& w = OpenOn();
    w.Goods.SetRowCount(4);
    Row(w.Goods, 1, 11, "Bread");
    Row(w.Goods, 2, 12, QString::fromUtf8("Сыр «Российский»"));
    Row(w.Goods, 3, 13, "Milk");
    w.Goods.SetCell(2, kColMessage1, "Ingredients: milk\r\nKeep cold");
    w.Goods.SetCell(2, kColMessage2, "Best before");
    w.Goods.SetCell(3, kColMessage1, "   ");  // blanks only: no label text
    w.Goods.SetCell(1, kColPrice, FloatText(12.5));
    w.Goods.SetCell(1, kColRebate, "Mode rebate No4");
    w.Goods.SetCell(3, kColRebate, "Rebate 15%");
    w.Goods.SetCell(2, kColWeightUnit, "pcs kg");
    w.Goods.SetCell(2, kColLabel, "B1");
    w.Goods.SetCell(3, kColTare, FloatText(0.125));
    w.ActionPLU_DownloadPLUExecute();
    EXPECT_TRUE(WaitForScale(w));
    ASSERT_TRUE(Succeeded(w)) << w.StatusPanel(0).toStdString();
    EXPECT_TRUE(prompter_.boxes.empty());
    const std::vector<GoodsRow> sent = [&] {
        std::vector<GoodsRow> rows;
        for (int r = 1; r < 4; ++r) rows.push_back(w.Goods.Row(r));
        return rows;
    }();
    // Stale message lines and a picture in the rows the get fills are emptied.
    w.Goods.SetRowCount(4);
    for (int r = 1; r < 4; ++r) w.Goods.SetCell(r, kColMessage16, "stale");
    w.Goods.SetPicture(1, QImage(4, 4, QImage::Format_RGB32));
    w.ActionPLU_UploadPLUExecute();
    EXPECT_TRUE(WaitForScale(w));
    ASSERT_TRUE(Succeeded(w));
    ASSERT_EQ(w.Goods.RowCount(), 4);
    for (int r = 1; r < 4; ++r) {
        SCOPED_TRACE(r);
        // The scale keeps goods by number; the rows come back in that order.
        const GoodsRow& got = w.Goods.Row(r);
        const GoodsRow& want = sent[static_cast<size_t>(r - 1)];
        for (int c = kColNumber; c <= kColTolerance; ++c)
            if (c != kColProductionDate) {
                EXPECT_EQ(got.cells[c], want.cells[c]) << c;
            }
        EXPECT_EQ(got.cells[kColMessage16], "");
        EXPECT_TRUE(got.picture.isNull());
    }
    EXPECT_EQ(w.Goods.Cell(2, kColMessage1), "Ingredients: milk\r\nKeep cold");
    EXPECT_EQ(w.Goods.Cell(2, kColMessage2), "Best before");
    EXPECT_EQ(w.Goods.Cell(1, kColMessage1), "");
    EXPECT_EQ(w.Goods.Cell(3, kColMessage1), "");
    EXPECT_EQ(w.Goods.Cell(1, kColRebate), "Mode rebate No4");
    Screenshot(w, "editor-goods-read-back");
}

TEST_F(EditorTransfer, ProductionDatesEmptyZeroAndSet) {
    TMainScaleDataForm& w = OpenOn();
    w.Goods.SetRowCount(4);
    for (int r = 1; r < 4; ++r) Row(w.Goods, r, r, QString("Goods %1").arg(r));
    w.Goods.SetCell(1, kColProductionDate, "");
    w.Goods.SetCell(2, kColProductionDate, "0");
    w.Goods.SetCell(3, kColProductionDate, FloatText(45291.5));
    w.ActionPLU_DownloadPLUExecute();
    EXPECT_TRUE(WaitForScale(w));
    ASSERT_TRUE(Succeeded(w)) << w.StatusPanel(0).toStdString();
    const std::vector<GoodsRow> rows = ReadBack(w);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].cells[kColProductionDate], "");
    EXPECT_EQ(rows[1].cells[kColProductionDate], "");
    ASSERT_FALSE(rows[2].cells[kColProductionDate].isEmpty());
    // 31 December 2023, 12:00 (the scale keeps the date and the hour).
    EXPECT_EQ(rows[2].cells[kColProductionDate], FloatText(45291.5));
}

TEST_F(EditorTransfer, AWeightUnitTheListLacksShowsTheDefault) {
    TMainScaleDataForm& w = OpenOn();
    // Goods the scale got elsewhere, with weight unit code 15 (the list has 0 to 12).
    {
        com::OleObject d = CreateDriver();
        d.Put("IPAddress", com::Variant::FromUtf8(scale_->Address()));
        d.Call("InitBufferPLU");
        d.Call("AddPLUToBuffer");
        d.Put("PLU_Number", com::Variant(int32_t{5}));
        d.Put("PLU_Name", com::Variant(u"Odd unit"));
        d.Put("PLU_WeightUnit", com::Variant(int32_t{15}));
        d.Call("SetAllPLU");
        ASSERT_EQ(d.Get("LastError").ToInt(), 0);
    }
    const std::vector<GoodsRow> rows = ReadBack(w);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].cells[kColWeightUnit], "Kg");
    EXPECT_EQ(rows[0].cells[kColName], "Odd unit");
}

TEST_F(EditorTransfer, TheMostGoodsTheScaleHoldsAndOnePast) {
    settings_.ClearPLUBeforeDownload = true;
    // A scale with large records: 6000 goods, names of 36 + 40 characters.
    sim::IdentityConfig identity;
    identity.recordSizeCode = 128;
    identity.extraNameLength = 40;
    identity.structure = 1;
    TMainScaleDataForm& w = OpenOn(identity);
    constexpr int kCapacity = 6000, kNameLength = 76;
    w.Goods.SetRowCount(kCapacity + 1);
    w.Goods.BeginUpdate();
    for (int r = 1; r <= kCapacity; ++r) {
        Row(w.Goods, r, r, QString("%1").arg(r, kNameLength, 10, QChar('N')));
        w.Goods.SetCell(r, kColPrice, FloatText(r / 100.0));
    }
    w.Goods.EndUpdate();
    w.ActionPLU_DownloadPLUExecute();
    EXPECT_TRUE(WaitForScale(w));
    ASSERT_TRUE(Succeeded(w)) << w.StatusPanel(0).toStdString();
    const std::vector<GoodsRow> full = ReadBack(w);
    ASSERT_EQ(full.size(), static_cast<size_t>(kCapacity));
    for (int r = 1; r <= kCapacity; r += 599) {
        const GoodsRow& got = full[static_cast<size_t>(r - 1)];
        EXPECT_EQ(got.cells[kColName], QString("%1").arg(r, kNameLength, 10, QChar('N'))) << r;
        EXPECT_EQ(got.cells[kColPrice], FloatText(r / 100.0)) << r;
    }
    // One past capacity: refused before anything is erased or written.
    w.Goods.SetRowCount(kCapacity + 2);
    for (int r = 1; r <= kCapacity + 1; ++r) Row(w.Goods, r, r + 10000, "Other");
    const size_t requests = scale_->Journal().size();
    w.ActionPLU_DownloadPLUExecute();
    EXPECT_TRUE(WaitForScale(w));
    EXPECT_TRUE(w.StatusPanel(0).startsWith("<B><FONT color=\"#FF0000\">Command execution error. (11 - "))
        << w.StatusPanel(0).toStdString();
    EXPECT_EQ(scale_->Journal().size(), requests);  // nothing reached the scale
    const std::vector<GoodsRow> kept = ReadBack(w);
    ASSERT_EQ(kept.size(), static_cast<size_t>(kCapacity));
    EXPECT_EQ(kept[0].cells[kColNumber], "1");
    EXPECT_EQ(kept.back().cells[kColName], full.back().cells[kColName]);
}

TEST_F(EditorTransfer, ARowThatCannotGoWholeWithClearingOnKeepsTheScalesGoods) {
    settings_.ClearPLUBeforeDownload = true;
    TMainScaleDataForm& w = OpenOn();
    w.Goods.SetRowCount(3);
    Row(w.Goods, 1, 1, "Kept one");
    Row(w.Goods, 2, 2, "Kept two");
    w.Goods.SetCell(1, kColMessage2, "Kept text");
    w.ActionPLU_DownloadPLUExecute();
    EXPECT_TRUE(WaitForScale(w));
    ASSERT_TRUE(Succeeded(w));
    QStringList sixteen;
    for (int k = 1; k <= 16; ++k) sixteen << QString("Line %1").arg(k);
    struct Case {
        const char* what;
        int column;
        QString text;
        const char* message;  // part of the box's text, naming the row, the field and the value
    } cases[] = {
        {"a department that is no number", kColDep, "4x", "Goods row 2, Dep: '4x'"},
        // The goods dialog takes it; the record has two digits for it.
        {"a department the record cannot carry", kColDep, "150", "Goods row 2: Dep 150"},
        {"a price with more digits than its field", kColPrice, "1234567", "Goods row 2: Price 1234567"},
        {"a name longer than a scale keeps", kColName, QString(247, 'N'), "Goods row 2: Name \"NNNN"},
        {"a character with no Windows-1251 form", kColName, QString::fromUtf8("Caf\u00e9"),
         "Goods row 2: Name \"Caf"},
        {"a shelf life the record would wrap", kColShlefTime, "40000", "Goods row 2: ShlefTime 40000"},
        {"a message line with no Windows-1251 form", kColMessage2, QString::fromUtf8("Cr\u00e8me"),
         "Goods row 2: Message text \"Cr"},
        {"a weight unit that is none of the list", kColWeightUnit, "stone",
         "Goods row 2, WeightUnit: 'stone'"},
        // The scale keeps whole hours: 12:30 would arrive as 12:00.
        {"a production date with minutes", kColProductionDate, FloatText(45291.5 + 0.5 / 24),
         "Goods row 2, ProductionDate: 31.12.2023 12:30:00 has minutes"},
        // Under the additional line the scale holds 15 lines: the 16th would be lost.
        {"a message of 16 lines", kColMessage1, sixteen.join("\r\n"),
         "Goods row 2, MessageString1: the message needs more than the 16 lines"},
        // Column 18's fifteen lines fill lines 2 to 16: message line 3 finds none.
        {"message line 3 pushed past the label", kColMessage2 + 1, "Third",
         "Goods row 2, MessageString1: the message needs more"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        prompter_.boxes.clear();
        const size_t requests = scale_->Journal().size();
        w.Goods.SetRowCount(3);
        Row(w.Goods, 1, 7, "New");
        Row(w.Goods, 2, 8, "Broken");
        if (c.column == kColMessage2 + 1) w.Goods.SetCell(2, kColMessage1, sixteen.mid(0, 15).join("\r\n"));
        w.Goods.SetCell(2, c.column, c.text);
        w.ActionPLU_DownloadPLUExecute();
        EXPECT_TRUE(WaitForScale(w));
        ASSERT_EQ(prompter_.boxes.size(), 1u);
        EXPECT_EQ(prompter_.boxes[0].caption, "Error");
        EXPECT_TRUE(prompter_.boxes[0].text.startsWith("Error call driver function!\n\n("))
            << prompter_.boxes[0].text.toStdString();
        EXPECT_TRUE(prompter_.boxes[0].text.contains(c.message)) << prompter_.boxes[0].text.toStdString();
        // The report says the send failed, whatever the driver's last result was.
        EXPECT_TRUE(
            w.StatusPanel(0).startsWith("<B><FONT color=\"#FF0000\">Command execution error. (Goods row 2"))
            << w.StatusPanel(0).toStdString();
        // Shown bold red, as a success is bold teal, even cut to the panel's width.
        const auto* panel = w.findChild<QLabel*>("StatusPanel0");
        ASSERT_NE(panel, nullptr);
        EXPECT_TRUE(panel->text().startsWith("<B><FONT color=\"#FF0000\">")) << panel->text().toStdString();
        if (c.column == kColDep && c.text == "150") Screenshot(w, "editor-goods-refused-send");
        EXPECT_EQ(scale_->Journal().size(), requests);  // nothing reached the scale
        const std::vector<GoodsRow> kept = ReadBack(w);
        ASSERT_EQ(kept.size(), 2u);
        EXPECT_EQ(kept[0].cells[kColName], "Kept one");
        EXPECT_EQ(kept[0].cells[kColMessage2], "Kept text");
        EXPECT_EQ(kept[1].cells[kColName], "Kept two");
    }
    // Fifteen lines under the additional line go whole.
    sixteen.removeLast();
    w.Goods.SetRowCount(2);
    Row(w.Goods, 1, 9, "Full label");
    w.Goods.SetCell(1, kColMessage1, sixteen.join("\r\n"));
    w.Goods.SetCell(1, kColMessage2, "Additional");
    w.ActionPLU_DownloadPLUExecute();
    EXPECT_TRUE(WaitForScale(w));
    ASSERT_TRUE(Succeeded(w)) << w.StatusPanel(0).toStdString();
    const std::vector<GoodsRow> back = ReadBack(w);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].cells[kColMessage1], sixteen.join("\r\n"));
    EXPECT_EQ(back[0].cells[kColMessage2], "Additional");
}

TEST_F(EditorTransfer, HotKeysThroughTheScaleWithTheGoods) {
    TMainScaleDataForm& w = OpenOn();
    w.chkAutoSendHotKeys->setChecked(true);
    w.Goods.SetRowCount(3);
    Row(w.Goods, 1, 120, "Apples");
    Row(w.Goods, 2, 999999, "Pears");
    // Every key the scale keeps (the others take no goods).
    for (int key = 1; key <= kScaleHotKeys; ++key)
        w.HotKeys.SetValue(key, QString::number(key % 5 == 0 ? 0 : key));
    w.HotKeys.SetValue(7, "120");
    w.HotKeys.SetValue(130, "120");
    w.HotKeys.SetValue(168, "999999");
    w.HotKeys.SetValue(3, "");  // sent as 0
    w.ActionPLU_DownloadPLUExecute();
    EXPECT_TRUE(WaitForScale(w));
    ASSERT_TRUE(Succeeded(w)) << w.StatusPanel(0).toStdString();
    const THotKeyMap sent = w.HotKeys;
    w.HotKeys.SetAll(55);
    for (int twice = 0; twice < 2; ++twice) {
        w.ActionPLU_UploadPLUExecute();
        EXPECT_TRUE(WaitForScale(w));
        ASSERT_TRUE(Succeeded(w));
        EXPECT_EQ(w.Goods.Cell(1, kColButton), "7, 130");
        EXPECT_EQ(w.Goods.Cell(2, kColButton), "168");
    }
    // The scale keeps keys 1 to 168; the map's others are not the scale's and stay.
    for (int key = 1; key <= kHotKeys; ++key)
        EXPECT_EQ(w.HotKeys.Value(key), key > kScaleHotKeys         ? "55"
                                        : sent.Value(key).isEmpty() ? "0"
                                                                    : sent.Value(key))
            << key;
    // The map alone, on its page.
    w.HotKeys.SetAll(0);
    w.Action_UploadHotKeyExecute();
    EXPECT_TRUE(WaitForScale(w));
    EXPECT_EQ(w.pagesMain->currentWidget(), w.tabHotKeys);
    EXPECT_EQ(w.HotKeys.Value(168), "999999");
    w.HotKeys.SetValue(168, "0");
    w.Action_DownloadHotKeyExecute();
    EXPECT_TRUE(WaitForScale(w));
    w.HotKeys.SetValue(168, "5");
    w.Action_UploadHotKeyExecute();
    EXPECT_TRUE(WaitForScale(w));
    EXPECT_EQ(w.HotKeys.Value(168), "0");
    Screenshot(w, "editor-hot-keys-read-back");
    // Without the box the get keeps the map and rebuilds column 1 from it.
    w.chkAutoSendHotKeys->setChecked(false);
    w.HotKeys.SetValue(9, "999999");
    w.ActionPLU_UploadPLUExecute();
    EXPECT_TRUE(WaitForScale(w));
    EXPECT_EQ(w.HotKeys.Value(9), "999999");
    EXPECT_EQ(w.Goods.Cell(2, kColButton), "9");
}

TEST_F(EditorTransfer, MoreMessagesThanTheScaleHoldsAreRefusedBeforeAnythingIsErased) {
    settings_.ClearPLUBeforeDownload = true;
    sim::IdentityConfig identity;
    identity.maxMessages = 8;  // the scale says so in its link test
    TMainScaleDataForm& w = OpenOn(identity);
    auto fill = [&](int rows, const QString& name) {
        w.Goods.SetRowCount(rows + 1);
        for (int r = 1; r <= rows; ++r) {
            Row(w.Goods, r, r, name + QString::number(r));
            w.Goods.SetCell(r, kColMessage2, "Text of " + name + QString::number(r));
        }
    };
    // As many as the scale holds go.
    fill(8, "Kept ");
    w.ActionPLU_DownloadPLUExecute();
    EXPECT_TRUE(WaitForScale(w));
    ASSERT_TRUE(Succeeded(w)) << w.StatusPanel(0).toStdString();
    // One more is refused before the scale is erased.
    fill(9, "New ");
    prompter_.boxes.clear();
    const size_t requests = scale_->Journal().size();
    w.ActionPLU_DownloadPLUExecute();
    EXPECT_TRUE(WaitForScale(w));
    ASSERT_EQ(prompter_.boxes.size(), 1u);
    EXPECT_TRUE(
        prompter_.boxes[0].text.contains("9 goods rows have a message, but the scale holds 8 messages"))
        << prompter_.boxes[0].text.toStdString();
    EXPECT_TRUE(w.StatusPanel(0).contains("Command execution error.")) << w.StatusPanel(0).toStdString();
    EXPECT_EQ(scale_->Journal().size(), requests);
    const std::vector<GoodsRow> kept = ReadBack(w);
    ASSERT_EQ(kept.size(), 8u);
    for (int r = 1; r <= 8; ++r) {
        EXPECT_EQ(kept[static_cast<size_t>(r - 1)].cells[kColName], "Kept " + QString::number(r));
        EXPECT_EQ(kept[static_cast<size_t>(r - 1)].cells[kColMessage2], "Text of Kept " + QString::number(r));
    }
    // Goods without messages are not counted.
    fill(9, "Plain ");
    w.Goods.SetCell(9, kColMessage2, " ");
    w.ActionPLU_DownloadPLUExecute();
    EXPECT_TRUE(WaitForScale(w));
    EXPECT_TRUE(Succeeded(w)) << w.StatusPanel(0).toStdString();
    EXPECT_EQ(ReadBack(w).size(), 9u);
}

TEST_F(EditorTransfer, HotKeysPastTheScalesAreNeitherOfferedNorLost) {
    // A hot keys file with a key the scale keeps and one it does not.
    const QString keys = QString::fromStdString(SettingsFolder()) + "/past.key";
    std::filesystem::create_directories(SettingsFolder());
    {
        THotKeyMap file;
        file.SetValue(168, "7");
        file.SetValue(169, "5");
        ASSERT_TRUE(file.SaveToFile(keys.toStdString()));
    }
    scale_ = sim::ScaleSimulator::StartUdp();
    ASSERT_NE(scale_, nullptr);
    TMainScaleDataForm& w = Open(QString::fromStdString(scale_->Address()), {}, {}, keys);
    EXPECT_EQ(w.HotKeys.Value(169), "5");
    // Not offered: typing goods into key 169 is refused, clearing it is not.
    const HotKeyCell at = CellOfKey(169);
    EXPECT_FALSE(w.gridHotKeysCellValidate(at.row, at.column, "12"));
    EXPECT_EQ(w.HotKeys.Value(169), "5");
    const HotKeyCell last = CellOfKey(168);
    EXPECT_TRUE(w.gridHotKeysCellValidate(last.row, last.column, "12"));
    // The send names the key and sends nothing of the map.
    scale_->ClearJournal();
    w.Action_DownloadHotKeyExecute();
    EXPECT_TRUE(WaitForScale(w));
    ASSERT_EQ(prompter_.boxes.size(), 1u);
    EXPECT_TRUE(
        prompter_.boxes[0].text.contains("Hot keys 169 hold goods, but the scale keeps keys 1 to 168 only"))
        << prompter_.boxes[0].text.toStdString();
    EXPECT_TRUE(w.StatusPanel(0).contains("Command execution error. (Hot keys 169"));
    EXPECT_TRUE(scale_->Journal().empty());
    // Cleared, the map goes and comes back; key 169 keeps what it holds.
    EXPECT_TRUE(w.gridHotKeysCellValidate(at.row, at.column, "0"));
    w.Action_DownloadHotKeyExecute();
    EXPECT_TRUE(WaitForScale(w));
    ASSERT_TRUE(Succeeded(w)) << w.StatusPanel(0).toStdString();
    w.HotKeys.SetValue(168, "99");
    w.Action_UploadHotKeyExecute();
    EXPECT_TRUE(WaitForScale(w));
    ASSERT_TRUE(Succeeded(w));
    EXPECT_EQ(w.HotKeys.Value(168), "12");
    EXPECT_EQ(w.HotKeys.Value(169), "0");
    // A key past the scale's that holds goods in the file: a get from the
    // scale leaves it, and the close writes it back as it was, not 0.
    w.HotKeys.SetValue(224, "8");
    w.Action_UploadHotKeyExecute();
    EXPECT_TRUE(WaitForScale(w));
    EXPECT_EQ(w.HotKeys.Value(224), "8");
    Screenshot(w, "editor-hot-keys-past-the-scale");
    Close();
    THotKeyMap reread;
    reread.LoadFromFile(keys.toStdString());
    EXPECT_EQ(reread.Value(168), "12");
    EXPECT_EQ(reread.Value(224), "8");
}

TEST_F(EditorTransfer, SendAndGetFromScaleNameEveryStepThatFailed) {
    TMainScaleDataForm& w = OpenOn();
    // The fonts exist, the label templates do not: the labels step fails
    // and the fonts step after it succeeds.
    std::filesystem::create_directories(SettingsFolder());
    for (const char* font : {"8h16.fnt", "12x24.fnt", "8x16.fnt", "8x24.fnt", "16x24.fnt", "16x32.fnt",
                             "24x16.fnt", "24x24.fnt", "24x32.fnt"})
        std::ofstream(std::filesystem::path(SettingsFolder()) / font, std::ios::binary)
            << std::string(300, '\x07');
    w.Goods.SetRowCount(2);
    Row(w.Goods, 1, 5, "Goes");
    w.chkSetPLUs->setChecked(true);
    w.chkSetSettings->setChecked(false);
    w.chkSetLabels->setChecked(true);
    w.chkSetFonts->setChecked(true);
    w.RunAction("Action_SetAll");
    EXPECT_TRUE(WaitForScale(w));
    const QString status = w.StatusPanel(0);
    EXPECT_TRUE(
        status.startsWith("<B><FONT color=\"#FF0000\">Command execution error. (Send labels template: 20 - "))
        << status.toStdString();
    EXPECT_FALSE(status.contains("Send fonts")) << status.toStdString();
    EXPECT_FALSE(status.contains("Send goods database")) << status.toStdString();
    EXPECT_EQ(ReadBack(w).size(), 1u);
    // Each step alone reports as before: the fonts' own send is green.
    w.RunAction("Action_DownloadFontFiles");
    EXPECT_TRUE(WaitForScale(w));
    EXPECT_TRUE(Succeeded(w)) << w.StatusPanel(0).toStdString();
    // All steps done: green.
    w.chkSetLabels->setChecked(false);
    w.RunAction("Action_SetAll");
    EXPECT_TRUE(WaitForScale(w));
    EXPECT_TRUE(Succeeded(w)) << w.StatusPanel(0).toStdString();
    // Get from a scale gone silent: each step is named.
    w.chkSetLabels->setChecked(true);
    scale_->Stop();
    w.RunAction("Action_GetAll");
    EXPECT_TRUE(WaitForScale(w));
    const QString got = w.StatusPanel(0);
    EXPECT_TRUE(got.startsWith("<B><FONT color=\"#FF0000\">Command execution error. (Get goods database: "))
        << got.toStdString();
    EXPECT_TRUE(got.contains("; Get labels template: ")) << got.toStdString();
}

TEST_F(EditorTransfer, ClearPrintAndFullClear) {
    TMainScaleDataForm& w = OpenOn();
    w.Goods.SetRowCount(2);
    Row(w.Goods, 1, 42, "Label me");
    w.ActionPLU_DownloadPLUExecute();
    EXPECT_TRUE(WaitForScale(w));
    ASSERT_TRUE(Succeeded(w));
    w.gridPLU->setCurrentIndex(w.gridPLU->model()->index(0, 2));
    w.ApplicationEvents1Idle();
    w.RunAction("ActionPLUGrid_PrintPLU");
    EXPECT_TRUE(WaitForScale(w));
    EXPECT_TRUE(Succeeded(w)) << w.StatusPanel(0).toStdString();
    EXPECT_EQ(scale_->Device().printedLabels, std::vector<int>{42});
    // "No" to the question clears nothing.
    prompter_.answers = {false};
    w.ActionPLU_ClearPLUAndMessageExecute();
    EXPECT_TRUE(WaitForScale(w));
    EXPECT_EQ(prompter_.boxes.back().text, "You sure you want to clear goods database in the scale?");
    EXPECT_EQ(ReadBack(w).size(), 1u);
    prompter_.answers = {true};
    w.ActionPLU_ClearPLUAndMessageExecute();
    EXPECT_TRUE(WaitForScale(w));
    EXPECT_TRUE(Succeeded(w));
    EXPECT_EQ(ReadBack(w).size(), 0u);
    EXPECT_EQ(w.Goods.RowCount(), 1);
    // Full clear, through "Send to scale"'s neighbour.
    w.Goods.SetRowCount(2);
    Row(w.Goods, 1, 43, "Again");
    // The goods step alone (a fresh scale's settings file ticks every step;
    // the label and font files of this test do not exist).
    for (QCheckBox* box : {w.chkSetSettings, w.chkSetLabels, w.chkSetFonts}) box->setChecked(false);
    w.RunAction("Action_SetAll");
    EXPECT_TRUE(WaitForScale(w));
    ASSERT_TRUE(Succeeded(w));
    prompter_.answers = {true};
    w.RunAction("Action_FullResetScale");
    EXPECT_TRUE(WaitForScale(w));
    EXPECT_TRUE(Succeeded(w)) << w.StatusPanel(0).toStdString();
    w.chkSetPLUs->setChecked(true);
    w.RunAction("Action_GetAll");
    EXPECT_TRUE(WaitForScale(w));
    EXPECT_EQ(w.Goods.RowCount(), 1);
}

TEST_F(EditorTransfer, ASilentScaleOpensSayingSoInItsStatusBar) {
    realDriver_ = true;
    TMainScaleDataForm& w = Open("127.0.0.254");
    // The opening's "Refresh info" tells that the scale did not answer, in
    // the details page's words, not as a driver code; no box.
    EXPECT_EQ(w.StatusPanel(0).toStdString(),
              std::string("<B><FONT color=\"#FF0000\">") + kScaleDidNotAnswer + "</FONT></B>");
    EXPECT_EQ(w.StatusPanel(1), "");
    EXPECT_EQ(w.StatusPanel(2), "");
    EXPECT_TRUE(prompter_.boxes.empty());
}

}  // namespace
