// The goods dialog: its checks, counters, OK and caption without a screen,
// the write-back into a grid row and the fill from one; then add and edit
// through the editor window with the dialog driven as the person would.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

#include <iterator>

#include "centre/editor/core/goods_transfer.h"
#include "centre/editor/goods_dialog.h"
#include "centre/editor/goods_dialog_form.h"
#include "platform/text/text.h"
#include "tests/centre/editor/editor_fixture.h"
#include "tests/centre/editor/goods_row_fill.h"

using namespace editor;
using centretest::Screenshot;

namespace {

// A complete entry: number and name given, everything else the defaults.
TGoodsDialogLogic Complete(const GoodsDefaults& defaults = {}) {
    TGoodsDialogLogic logic(defaults, QLocale::c());
    logic.Entry.number = "5";
    logic.Entry.name = "Milk";
    return logic;
}

TEST(GoodsDialog, OkNeedsANumberOtherThanZeroAndAName) {
    TGoodsDialogLogic logic(GoodsDefaults{}, QLocale::c());
    // The driver's defaults: number 0, no name.
    EXPECT_EQ(logic.Entry.number, "0");
    EXPECT_EQ(logic.Entry.name, "");
    EXPECT_FALSE(logic.OkEnabled());
    logic.Entry.name = "Milk";
    EXPECT_FALSE(logic.OkEnabled());
    logic.Entry.number = "7";
    EXPECT_TRUE(logic.OkEnabled());
    logic.Entry.name.clear();
    EXPECT_FALSE(logic.OkEnabled());
    logic.Entry.name = "Milk";
    for (const char* number : {"0", "", "000", "12a", "1234567"}) {
        logic.Entry.number = number;
        EXPECT_FALSE(logic.OkEnabled()) << number;
    }
}

TEST(GoodsDialog, RangesOfTheCheckedFields) {
    const struct {
        int tag;
        int decimals;
        const char* text;
        bool valid;
    } cases[] = {
        // Price by its decimals: 9999999 / 10^decimals, and what the record's
        // eight digits of hundredths carry.
        {kTagPrice, 0, "999999", true},
        {kTagPrice, 0, "1000000", false},
        {kTagPrice, 0, "9999999", false},
        {kTagPrice, 2, "99999.99", true},
        {kTagPrice, 2, "100000", false},
        {kTagPrice, 3, "9999.99", true},
        {kTagPrice, 3, "10000", false},
        {kTagPrice, 2, "0", true},
        {kTagPrice, 2, "-0.01", false},
        {kTagPrice, 2, "12,5", false},  // not this locale's separator
        {kTagPrice, 2, "abc", false},
        // Shelf life: the text as an integer, 10000 when it is not one.
        {kTagShlefTime, 2, "-9999", true},
        {kTagShlefTime, 2, "9999", true},
        {kTagShlefTime, 2, "10000", false},
        {kTagShlefTime, 2, "-10000", false},
        {kTagShlefTime, 2, "abc", false},
        {kTagShlefTime, 2, "", false},
        // Ice glaze up to 99.9.
        {kTagIcePercent, 2, "99.9", true},
        {kTagIcePercent, 2, "100", false},
        {kTagIcePercent, 2, "0", true},
        {kTagTare, 2, "999", true},
        {kTagTare, 2, "999.001", false},
        {kTagPackageWeight, 2, "15", true},
        {kTagPackageWeight, 2, "15.001", false},
        {kTagTolerance, 2, "20", true},
        {kTagTolerance, 2, "21", false},
        {kTagTolerance, 2, "2.5", false},
        // The driver's store code is a 32-bit number.
        {kTagAddCode, 2, "2147483647", true},
        {kTagAddCode, 2, "2147483648", false},
        {kTagAddCode, 2, "12345678901", false},
        {kTagDep, 2, "x", false},
    };
    for (const auto& c : cases) {
        TGoodsDialogLogic logic = Complete();
        logic.PriceDecimals = c.decimals;
        QString* field = nullptr;
        switch (c.tag) {
            case kTagPrice:
                field = &logic.Entry.price;
                break;
            case kTagShlefTime:
                field = &logic.Entry.shelfLife;
                break;
            case kTagIcePercent:
                field = &logic.Entry.icePercent;
                break;
            case kTagTare:
                field = &logic.Entry.tare;
                break;
            case kTagPackageWeight:
                field = &logic.Entry.packageWeight;
                break;
            case kTagTolerance:
                field = &logic.Entry.tolerance;
                break;
            case kTagAddCode:
                field = &logic.Entry.addCode;
                break;
            default:
                field = &logic.Entry.dep;
                break;
        }
        *field = c.text;
        EXPECT_EQ(logic.FieldValid(c.tag), c.valid) << c.tag << " " << c.text;
        // A field in error keeps OK disabled; the text stays as typed.
        EXPECT_EQ(logic.OkEnabled(), c.valid) << c.tag << " " << c.text;
        EXPECT_EQ(*field, c.text);
    }
    // The locale's own separator is read too.
    TGoodsDialogLogic german(GoodsDefaults{}, QLocale(QLocale::German));
    german.Entry.price = "12,5";
    EXPECT_TRUE(german.FieldValid(kTagPrice));
    german.Entry.icePercent = "99,95";
    EXPECT_FALSE(german.FieldValid(kTagIcePercent));
}

// What the scale's goods record carries, from the shared limits table: a value
// the record would cut, round, mask or change on its way is marked as the
// person types it and OK stays disabled, so it never reaches the grid.
TEST(GoodsDialog, TheRecordsLimitsRefuseWhatTheScaleCannotKeep) {
    const QString longest = QString(245, 'N') + QString::fromUtf8("Ж");  // 246 Windows-1251 bytes
    const struct {
        int tag;
        bool iceGlaze;  // the scale packs the tare with the ice glaze
        const char* what;
        QString text;
        bool valid;
    } cases[] = {
        {kTagName, false, "the longest name", longest, true},
        {kTagName, false, "a name one longer", longest + "x", false},
        {kTagName, false, "the dialog's old limit", QString(248, 'N'), false},
        {kTagName, false, "Windows-1251 letters", QString::fromUtf8("Молоко «Весна» №1 €"), true},
        {kTagName, false, "a letter without that form", QString::fromUtf8("Café"), false},
        {kTagName, false, "a character beyond 16 bits", QString::fromUtf8("Tea \U0001F375"), false},
        {kTagPrice, false, "hundredths", "12.34", true},
        {kTagPrice, false, "thousandths", "12.345", false},
        {kTagTare, false, "tare of the plain record", "999", true},
        {kTagTare, false, "tare finer than grams", "1.0005", false},
        {kTagTare, true, "packed tare at its top", "16.383", true},
        {kTagTare, true, "packed tare above it", "16.384", false},
        {kTagTare, true, "packed tare 999", "999", false},
        {kTagIcePercent, true, "glaze in tenths", "12.5", true},
        {kTagIcePercent, true, "glaze in hundredths", "12.35", false},
        {kTagPackageWeight, false, "package weight in grams", "1.25", true},
        {kTagPackageWeight, false, "package weight finer", "1.2505", false},
        {kTagDep, false, "department 99", "99", true},
        {kTagDep, false, "department 150", "150", false},
        {kTagNumber, false, "number 999999", "999999", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TGoodsDialogLogic logic = Complete();
        logic.IcePercentOffered = c.iceGlaze;
        QString* field = c.tag == kTagName            ? &logic.Entry.name
                         : c.tag == kTagPrice         ? &logic.Entry.price
                         : c.tag == kTagTare          ? &logic.Entry.tare
                         : c.tag == kTagIcePercent    ? &logic.Entry.icePercent
                         : c.tag == kTagPackageWeight ? &logic.Entry.packageWeight
                         : c.tag == kTagDep           ? &logic.Entry.dep
                                                      : &logic.Entry.number;
        *field = c.text;
        EXPECT_EQ(logic.FieldValid(c.tag), c.valid);
        EXPECT_EQ(logic.OkEnabled(), c.valid);
    }
    // A rebate of 100 % would travel as "no rebate".
    TGoodsDialogLogic logic = Complete();
    for (const auto& [percent, valid] :
         {std::pair{"99", true}, std::pair{"100", false}, std::pair{"-1", false}, std::pair{"0", true}}) {
        logic.Entry.rebatePercent = percent;
        EXPECT_EQ(logic.RebateValid(), valid) << percent;
    }
    // Message lines and the additional line: Windows-1251 characters only.
    logic.Entry.rebatePercent = "0";
    logic.Entry.messages[2] = QString::fromUtf8("Крем-брюле");
    EXPECT_TRUE(logic.MessagesValid());
    logic.Entry.addLine = QString::fromUtf8("crème");
    EXPECT_FALSE(logic.MessagesValid());
    EXPECT_FALSE(logic.OkEnabled());
    logic.Entry.addLine.clear();
    logic.Entry.messages[15] = QString::fromUtf8("ĳ");
    EXPECT_FALSE(logic.OkEnabled());
}

TEST(GoodsDialog, RebateDefaultsAndThePercentCheck) {
    GoodsDefaults modeThree;
    modeThree[gfRebate] = -3;
    TGoodsDialogLogic mode(modeThree, QLocale::c());
    EXPECT_TRUE(mode.Entry.rebateByMode);
    EXPECT_EQ(mode.Entry.rebateMode, 2);  // "Mode 3"
    EXPECT_EQ(mode.Entry.rebatePercent, "0");
    GoodsDefaults fifteen;
    fifteen[gfRebate] = 15;
    TGoodsDialogLogic percent(fifteen, QLocale::c());
    EXPECT_FALSE(percent.Entry.rebateByMode);
    EXPECT_EQ(percent.Entry.rebatePercent, "15");
    EXPECT_EQ(percent.Entry.rebateMode, -1);
    // An empty or non-integer percent keeps OK disabled; with "Mode" it is not read.
    TGoodsDialogLogic logic = Complete();
    for (const char* text : {"", "abc", "1.5"}) {
        logic.Entry.rebatePercent = text;
        EXPECT_FALSE(logic.OkEnabled()) << text;
    }
    logic.Entry.rebateByMode = true;
    logic.Entry.rebateMode = -1;
    EXPECT_FALSE(logic.OkEnabled());  // "Mode" without a mode chosen
    logic.Entry.rebateMode = 0;
    EXPECT_TRUE(logic.OkEnabled());
}

TEST(GoodsDialog, CountersMessageFontAndCaption) {
    TGoodsDialogLogic logic = Complete();
    EXPECT_EQ(logic.NumberLeft(), 5);
    EXPECT_EQ(logic.NameLeft(), 242);
    EXPECT_EQ(logic.AddCodeLeft(), 9);
    logic.Entry.name = QString(250, QChar(0x0416));  // longer than the dialog takes: kept, marked
    EXPECT_EQ(logic.NameLeft(), -4);
    EXPECT_FALSE(logic.FieldValid(kTagName));
    EXPECT_EQ(logic.Entry.name.size(), 250);
    logic.Entry.name = "Milk";
    logic.Entry.addLine = "Keep cold";
    EXPECT_EQ(logic.AddLineCount(), 9);
    // The memo: 16 empty lines at first, 56 symbols a line.
    EXPECT_EQ(logic.Entry.messages.size(), kMessageLines);
    EXPECT_EQ(logic.SymbolsLeft(), 56 * 16);
    logic.Entry.messages[0] = "Ingredients";
    logic.Entry.messages[3] = "milk";
    logic.Entry.messageFont = 1;  // "16x"
    EXPECT_EQ(logic.MaxSymbolsPerLine(), 28);
    EXPECT_EQ(logic.SymbolsEntered(), 15);
    EXPECT_EQ(logic.SymbolsLeft(), 28 * 16 - 15);
    logic.Entry.messageFont = 2;
    logic.Entry.messages[0] = QString(300, 'x');
    EXPECT_EQ(logic.SymbolsLeft(), 14 * 16 - 304);  // negative
    EXPECT_EQ(TGoodsDialogLogic::CaretText(3, 7), "( 3, 7)");
    EXPECT_EQ(logic.Caption(), "Add PLU - Milk [5]");
    logic.DialogMode = TGoodsDialogLogic::Mode::Edit;
    EXPECT_EQ(logic.Caption(), "Edit PLU - Milk [5]");
}

TEST(GoodsDialog, WriteBackTable) {
    GoodsDefaults window;
    window[gfWeightUnit] = 10;  // "pcs kg"
    window[gfLabel] = 3;        // "B1"
    window[gfPackageType] = 2;  // "Fix price"
    const struct {
        bool byMode;
        const char* percent;
        int mode;
        const char* cell;
    } rebates[] = {{false, "0", -1, "No rebates"},    {false, "1", -1, "Rebate 1%"},
                   {false, "15", -1, "Rebate 15%"},   {false, " 99 ", -1, "Rebate 99%"},
                   {true, "0", 2, "Mode rebate No3"}, {true, "0", 9, "Mode rebate No10"}};
    for (const auto& r : rebates) {
        TGoodsGrid grid;
        grid.SetRowCount(3);
        TGoodsDialogLogic logic = Complete();
        logic.Entry.rebateByMode = r.byMode;
        logic.Entry.rebatePercent = r.percent;
        logic.Entry.rebateMode = r.mode;
        logic.WriteRow(grid, 2, window);
        EXPECT_EQ(grid.Cell(2, kColRebate), r.cell) << r.percent << " " << r.mode;
    }
    // Every column the dialog writes; nothing chosen in the lists gives the window driver's defaults.
    TGoodsGrid grid;
    grid.SetRowCount(2);
    TGoodsDialogLogic logic = Complete();
    GoodsEntry& e = logic.Entry;
    e.number = "000120";
    e.name = "Cheese; \"Gouda\"";
    e.addCode = "1234567890";
    e.barcode = static_cast<int>(GoodsLists::English().barcodes.size()) - 1;
    e.price = "12.5";
    e.dep = "7";
    e.tare = "0.125";
    e.icePercent = "4.5";
    e.shelfLife = "-30";
    e.productionDateTicked = true;
    e.productionDate = 45291.5;
    e.packageWeight = "0.25";
    e.tolerance = "3";
    e.weightUnit = e.label = e.packageType = -1;
    e.addLine = "Add. line";
    logic.WriteRow(grid, 1, window);
    auto cell = [&](int c) { return grid.Cell(1, c); };
    EXPECT_EQ(cell(kColNo), "1");
    EXPECT_EQ(cell(kColNumber), "120");
    EXPECT_EQ(cell(kColName), "Cheese; \"Gouda\"");
    EXPECT_EQ(cell(kColCode), "1234567890");
    EXPECT_EQ(cell(kColBarCodeType), GoodsLists::English().barcodes.back());
    EXPECT_EQ(CellFloat(cell(kColPrice)), 12.5);
    EXPECT_EQ(cell(kColWeightUnit), "pcs kg");
    EXPECT_EQ(cell(kColDep), "7");
    EXPECT_EQ(CellFloat(cell(kColTare)), 0.125);
    EXPECT_EQ(CellFloat(cell(kColIcePercent)), 4.5);
    EXPECT_EQ(cell(kColShlefTime), "-30");
    EXPECT_EQ(CellFloat(cell(kColProductionDate)), 45291.5);
    EXPECT_EQ(cell(kColLabel), "B1");
    EXPECT_EQ(cell(kColPackageType), "Fix price");
    EXPECT_EQ(CellFloat(cell(kColPackageWeight)), 0.25);
    EXPECT_EQ(cell(kColTolerance), "3");
    EXPECT_EQ(cell(kColMessage1), "");
    EXPECT_EQ(cell(kColMessage2), "Add. line");
    // An unticked date, or a ticked one of 0, leaves the cell empty.
    e.productionDateTicked = false;
    logic.WriteRow(grid, 1, window);
    EXPECT_EQ(cell(kColProductionDate), "");
    // A row is never half written.
    e.rebatePercent = "";
    e.rebateByMode = false;
    e.name = "Changed";
    EXPECT_THROW(logic.WriteRow(grid, 1, window), std::logic_error);
    EXPECT_EQ(cell(kColName), "Cheese; \"Gouda\"");
}

TEST(GoodsDialog, TwentyMemoLinesKeepSixteenAndEditKeepsLinesThreeToSixteen) {
    TGoodsGrid grid;
    grid.SetRowCount(2);
    grid.SetCell(1, kColNo, "1");
    grid.SetRowDefaults(1, 65001, GoodsDefaults{});
    grid.SetCell(1, kColName, "Milk");
    grid.SetCell(1, kColMessage1, "Old 1\r\nOld 1b");
    grid.SetCell(1, kColMessage2, "Old 2");
    for (int c = kColMessage2 + 1; c <= kColMessage16; ++c)
        grid.SetCell(1, c, QString("Line %1").arg(c - 17));
    TGoodsDialogLogic logic(GoodsDefaults{}, QLocale::c());
    logic.DialogMode = TGoodsDialogLogic::Mode::Edit;
    logic.TakeRow(grid, 1);
    EXPECT_EQ(logic.Entry.messages, (QStringList{"Old 1", "Old 1b"}));
    EXPECT_EQ(logic.Entry.addLine, "Old 2");
    logic.Entry.messages.clear();
    for (int i = 1; i <= 20; ++i) logic.Entry.messages << QString("Memo %1").arg(i);
    logic.Entry.messages[15] += "   ";  // blanks after the last kept line go
    logic.Entry.addLine = "New 2";
    logic.WriteRow(grid, 1, GoodsDefaults{});
    QStringList sixteen;
    for (int i = 1; i <= 16; ++i) sixteen << QString("Memo %1").arg(i);
    EXPECT_EQ(grid.Cell(1, kColMessage1), sixteen.join("\r\n"));
    EXPECT_EQ(grid.Cell(1, kColMessage2), "New 2");
    for (int c = kColMessage2 + 1; c <= kColMessage16; ++c)
        EXPECT_EQ(grid.Cell(1, c), QString("Line %1").arg(c - 17)) << c;
    // Trailing empty memo lines leave no line breaks behind.
    logic.Entry.messages = QStringList{"One", "", "", ""};
    logic.WriteRow(grid, 1, GoodsDefaults{});
    EXPECT_EQ(grid.Cell(1, kColMessage1), "One");
}

TEST(GoodsDialog, FillFromARow) {
    TGoodsGrid grid;
    grid.SetRowCount(2);
    grid.SetCell(1, kColNo, "1");
    grid.SetRowDefaults(1, 65001, GoodsDefaults{});
    grid.SetCell(1, kColButton, "7, 130");
    grid.SetCell(1, kColName, "Milk");
    grid.SetCell(1, kColNumber, "42");
    grid.SetCell(1, kColPrice, FloatText(12.5, QLocale::c()));
    grid.SetCell(1, kColRebate, "Mode rebate No4");
    grid.SetCell(1, kColWeightUnit, "pcs lb");
    grid.SetCell(1, kColLabel, "no such label");
    grid.SetCell(1, kColBarCodeType, GoodsLists::English().barcodes[3]);
    grid.SetCell(1, kColProductionDate, "0");
    grid.SetCell(1, kColTare, "heavy");  // a floating cell that cannot be read: the default stays
    TGoodsDialogLogic logic(GoodsDefaults{}, QLocale::c());
    logic.TakeRow(grid, 1);
    const GoodsEntry& e = logic.Entry;
    EXPECT_EQ(e.hotKey, "7, 130");
    EXPECT_EQ(e.number, "42");
    EXPECT_EQ(e.price, "12.5");
    EXPECT_TRUE(e.rebateByMode);
    EXPECT_EQ(e.rebateMode, 3);
    EXPECT_EQ(e.weightUnit, 12);
    EXPECT_EQ(e.label, -1);
    EXPECT_EQ(e.barcode, 3);
    EXPECT_FALSE(e.productionDateTicked);
    EXPECT_EQ(e.tare, "0");
    EXPECT_TRUE(logic.OkEnabled());
    // An integer cell that cannot be read stops the fill before any field changes.
    grid.SetCell(1, kColName, "Other");
    grid.SetCell(1, kColShlefTime, "12a");
    EXPECT_THROW(logic.TakeRow(grid, 1), CellConversionError);
    EXPECT_EQ(logic.Entry.name, "Milk");
}

// ---- Through the window ----------------------------------------------------------------

class GoodsDialogWindow : public editortest::EditorFixture {
  protected:
    void SetUp() override {
        EditorFixture::SetUp();
        for (const char* name :
             {"PLU_BarCodeType_Def", "PLU_WeightUnit_Def", "PLU_Dep_Def", "PLU_ShlefTime_Def",
              "PLU_Label_Def", "PLU_Rebate_Def", "PLU_PackageType_Def", "PLU_Tolerance_Def"})
            standIn_->Value(name, com::Variant(int32_t{0}));
        for (const char* name :
             {"PLU_Price_Def", "PLU_Tare_Def", "PLU_IcePercent_Def", "PLU_PackageWeight_Def"})
            standIn_->Value(name, com::Variant(0.0));
        standIn_->Value("PLU_BarCodeType_Def", com::Variant(int32_t{7}));
        standIn_->Value("PLU_WeightUnit_Def", com::Variant(int32_t{4}));
        standIn_->Value("PLU_ShlefTime_Def", com::Variant(int32_t{364}));
        standIn_->Value("PLU_Label_Def", com::Variant(int32_t{6}));
        standIn_->Value("PLU_Tolerance_Def", com::Variant(int32_t{5}));
        standIn_->Value("PLU_Rebate_Def", com::Variant(int32_t{-3}));
        standIn_->Value("PLU_IcePercent_Def", com::Variant(2.5));
        standIn_->Value("IcePercent", com::Variant(true));
        standIn_->Value("ProductionDate", com::Variant(true));
        seams_.runModal = [this](QDialog& dialog) { return answer(static_cast<TAddEditPLUForm&>(dialog)); };
    }
    std::function<int(TAddEditPLUForm&)> answer;
};

// Add and Edit take the goods defaults the editor's link read when it opened:
// no driver object is made for the dialog (on the window thread, for every
// click), and the dialog offers those same defaults.
TEST_F(GoodsDialogWindow, AddAndEditMakeNoDriverObjectOfTheirOwn) {
    TMainScaleDataForm& w = Open("192.168.0.5");
    const int made = creations_;
    int shown = 0;
    answer = [&](TAddEditPLUForm& d) {
        ++shown;
        // The stand-in driver's defaults, as the editor's link read them.
        EXPECT_EQ(d.Logic.Entry.shelfLife, "364");
        EXPECT_EQ(d.Logic.Entry.tolerance, "5");
        return int(QDialog::Rejected);
    };
    w.RunAction("ActionPLUGrid_Add");
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(creations_, made);
}

TEST_F(GoodsDialogWindow, AddThroughTheDialogThenEditIt) {
    // Opened without running the window's events, so that the editor has not
    // become the active window: the dialog's F10 below goes to the dialog.
    openWithoutWaiting_ = true;
    TMainScaleDataForm& w = Open("192.168.0.5");
    // The price decimals of the parameters page: "0,000".
    w.Params->Values.SetNumber("comboDecimalPosition", 3);
    int shown = 0;
    answer = [&](TAddEditPLUForm& d) {
        ++shown;
        d.show();
        EXPECT_EQ(d.Logic.PriceDecimals, 3);
        EXPECT_EQ(d.strPrice->text(), QLocale().toString(0.0, 'f', 3));
        d.strPrice->setText("10000");
        EXPECT_TRUE(d.strPrice->property("error").toBool());
        d.strPrice->setText(d.Logic.FixedText(9999.999, 3));  // the record keeps hundredths
        EXPECT_TRUE(d.strPrice->property("error").toBool());
        d.strPrice->setText(d.Logic.FixedText(9999.99, 3));
        EXPECT_FALSE(d.strPrice->text().contains(QLocale().groupSeparator()));
        EXPECT_FALSE(d.strPrice->property("error").toBool());
        // The driver's defaults: rebate -3 opens on "Mode 3"; the offered ice glaze shows its default.
        EXPECT_TRUE(d.chkRebateVariantMode->isChecked());
        EXPECT_EQ(d.comboRebateMode->currentText(), "Mode 3");
        EXPECT_FALSE(d.strRebateProc->isEnabled());
        EXPECT_TRUE(d.strIcePercent->isVisible());
        EXPECT_EQ(d.strIcePercent->text(), FloatText(2.5));
        EXPECT_EQ(d.strTare->width(), 59);
        EXPECT_TRUE(d.strProductionDate->isEnabled());
        EXPECT_EQ(d.strShlefTime->text(), "364");
        EXPECT_EQ(d.labCount_Number->text(), "5");
        EXPECT_EQ(d.windowTitle(), "Add PLU -  [0]");
        // F10 while OK is disabled does nothing.
        EXPECT_FALSE(d.butOk->isEnabled());
        d.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&d));
        QTest::keyClick(&d, Qt::Key_F10);
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(d.result(), 0);
        // A shelf life out of range stays shown, marked, OK disabled.
        d.strNumber->setText("42");
        d.strName->setText("Milk");
        d.strShlefTime->setText("10000");
        EXPECT_EQ(d.strShlefTime->text(), "10000");
        EXPECT_TRUE(d.strShlefTime->property("error").toBool());
        EXPECT_FALSE(d.butOk->isEnabled());
        d.strShlefTime->setText("-9999");
        EXPECT_FALSE(d.strShlefTime->property("error").toBool());
        EXPECT_TRUE(d.butOk->isEnabled());
        EXPECT_EQ(d.windowTitle(), "Add PLU - Milk [42]");
        EXPECT_EQ(d.labCount_Name->text(), "242");
        // A letter the scale cannot keep is refused as it is typed, and said so.
        d.strName->setFocus();
        d.strName->end(false);
        QKeyEvent typed(QEvent::KeyPress, 0, Qt::NoModifier, QString::fromUtf8("é"));
        QApplication::sendEvent(d.strName, &typed);
        EXPECT_EQ(d.strName->text(), "Milk");
        EXPECT_EQ(prompter_.boxes.size(), 1u);
        if (!prompter_.boxes.empty()) {
            EXPECT_EQ(
                prompter_.boxes.back().text,
                QString::fromUtf8("The scale keeps Windows-1251 characters only: \"é\" cannot be sent."));
            prompter_.boxes.clear();
        }
        d.strTare->setText("999");  // this scale packs the tare with the ice glaze
        EXPECT_TRUE(d.strTare->property("error").toBool());
        EXPECT_FALSE(d.butOk->isEnabled());
        d.strTare->setText("0");
        d.chkRebateVariantProc->setChecked(true);
        EXPECT_TRUE(d.strRebateProc->isEnabled());
        d.strRebateProc->setText("");
        EXPECT_FALSE(d.butOk->isEnabled());
        d.strRebateProc->setText("100");
        EXPECT_TRUE(d.strRebateProc->property("error").toBool());
        EXPECT_FALSE(d.butOk->isEnabled());
        d.strRebateProc->setText("15");
        Screenshot(d, "goods-dialog-common");
        d.Pages->setCurrentWidget(d.tabMessages);
        d.comboMessageFont->setCurrentIndex(1);
        d.memoMessages->setPlainText(QString::fromUtf8("Fresh milk\nKeep cold ☃"));
        EXPECT_TRUE(d.memoMessages->property("error").toBool());
        EXPECT_FALSE(d.butOk->isEnabled());
        Screenshot(d, "goods-dialog-messages-refused");
        d.memoMessages->setPlainText("Fresh milk\nKeep cold");
        EXPECT_FALSE(d.memoMessages->property("error").toBool());
        d.strAddMessage->setText("Made today");
        EXPECT_EQ(d.strMaxMessageLineLength->text(), "28");
        EXPECT_EQ(d.strMessageSymbEntered->text(), "19");
        EXPECT_EQ(d.strMessageSymbLeftAll->text(), QString::number(28 * 16 - 19));
        EXPECT_EQ(d.labAddMessage_Count->text(), "10");
        Screenshot(d, "goods-dialog-messages");
        // OK through its shortcut, now that it is enabled.
        QTest::keyClick(&d, Qt::Key_F10);
        return d.result();
    };
    w.RunAction("ActionPLUGrid_Add");
    ASSERT_EQ(shown, 1);
    ASSERT_EQ(w.Goods.RowCount(), 2);
    EXPECT_EQ(w.Goods.Cell(1, kColNo), "1");
    EXPECT_EQ(w.Goods.Cell(1, kColNumber), "42");
    EXPECT_EQ(w.Goods.Cell(1, kColName), "Milk");
    EXPECT_EQ(w.Goods.Cell(1, kColShlefTime), "-9999");
    EXPECT_EQ(w.Goods.Cell(1, kColRebate), "Rebate 15%");
    EXPECT_EQ(w.Goods.Cell(1, kColMessage1), "Fresh milk\r\nKeep cold");
    EXPECT_EQ(w.Goods.Cell(1, kColMessage2), "Made today");
    EXPECT_EQ(w.Goods.Cell(1, kColWeightUnit), "Kg");
    EXPECT_EQ(CellFloat(w.Goods.Cell(1, kColPrice)), 9999.99);
    EXPECT_EQ(w.gridPLU->currentIndex().row(), 0);

    // Edit the row: lines 3..16 stay; the caption says "Edit"; Cancel changes nothing.
    w.Goods.SetCell(1, kColMessage16, "Line 16");
    answer = [&](TAddEditPLUForm& d) {
        EXPECT_EQ(d.windowTitle(), "Edit PLU - Milk [42]");
        EXPECT_EQ(d.strRebateProc->text(), "15");
        d.strName->setText("Milk 3.2%");
        return int(QDialog::Rejected);
    };
    w.ApplicationEvents1Idle();  // the actions follow the current row, as before a click
    w.RunAction("ActionPLUGrid_Edit");
    EXPECT_EQ(w.Goods.Cell(1, kColName), "Milk");
    w.Goods.SetCell(1, kColProductionDate, FloatText(45291.520833));
    answer = [&](TAddEditPLUForm& d) {
        EXPECT_TRUE(d.chkProductionDate->isChecked());
        EXPECT_EQ(d.strProductionDate->dateTime().toString("dd.MM.yyyy HH:mm"), "31.12.2023 12:29");
        d.strName->setText("Milk 3.2%");
        d.memoMessages->setPlainText("Fresh milk");
        d.butOk->click();
        return d.result();
    };
    w.ApplicationEvents1Idle();  // the actions follow the current row, as before a click
    w.RunAction("ActionPLUGrid_Edit");
    EXPECT_EQ(w.Goods.Cell(1, kColName), "Milk 3.2%");
    EXPECT_EQ(w.Goods.Cell(1, kColMessage1), "Fresh milk");
    EXPECT_EQ(w.Goods.Cell(1, kColMessage16), "Line 16");
    EXPECT_EQ(w.Goods.Cell(1, kColProductionDate), FloatText(45291.520833));  // untouched, exact
    EXPECT_EQ(w.Goods.RowCount(), 2);

    // A row whose integer cell cannot be read: the error, no dialog.
    w.Goods.SetCell(1, kColCode, "12a");
    shown = 0;
    answer = [&](TAddEditPLUForm&) {
        ++shown;
        return int(QDialog::Rejected);
    };
    w.ApplicationEvents1Idle();  // the actions follow the current row, as before a click
    w.RunAction("ActionPLUGrid_Edit");
    EXPECT_EQ(shown, 0);
    ASSERT_FALSE(prompter_.boxes.empty());
    EXPECT_TRUE(prompter_.boxes.back().text.contains("'12a' is not a valid integer value"))
        << prompter_.boxes.back().text.toStdString();
}

// The scale keeps the production date in whole hours from 01.01.2000 on: the
// picker takes a new or changed date only as such, marking any other with OK
// disabled; a date an edited row held goes back exactly while it is untouched.
TEST_F(GoodsDialogWindow, AProductionDateIsTakenInWholeHoursOnly) {
    TMainScaleDataForm& w = Open("192.168.0.5");
    auto at = [](int y, int mo, int d, int h, int mi) { return QDateTime(QDate(y, mo, d), QTime(h, mi)); };
    answer = [&](TAddEditPLUForm& d) {
        d.show();
        d.strNumber->setText("42");
        d.strName->setText("Milk");
        EXPECT_TRUE(d.butOk->isEnabled());
        // Ticked as it opens: the current hour, which the scale keeps.
        d.chkProductionDate->setChecked(true);
        EXPECT_EQ(d.strProductionDate->dateTime().time().minute(), 0);
        EXPECT_EQ(d.strProductionDate->dateTime().time().second(), 0);
        EXPECT_FALSE(d.strProductionDate->property("error").toBool());
        EXPECT_TRUE(d.butOk->isEnabled());
        const struct {
            QDateTime picked;
            bool kept;
        } cases[] = {
            {at(2023, 12, 31, 12, 30), false}, {at(2023, 12, 31, 12, 1), false},
            {at(1999, 12, 31, 23, 0), false},  {at(2000, 1, 1, 0, 0), true},
            {at(2023, 12, 31, 23, 59), false}, {at(2023, 12, 31, 13, 0), true},
        };
        for (const auto& c : cases) {
            d.strProductionDate->setDateTime(c.picked);
            const std::string shown = d.strProductionDate->text().toStdString();
            EXPECT_EQ(d.strProductionDate->property("error").toBool(), !c.kept) << shown;
            EXPECT_EQ(d.butOk->isEnabled(), c.kept) << shown;
            if (!c.kept) Screenshot(d, "goods-dialog-production-date-minutes");
        }
        d.butOk->click();
        return d.result();
    };
    w.RunAction("ActionPLUGrid_Add");
    ASSERT_EQ(w.Goods.RowCount(), 2);
    EXPECT_EQ(w.Goods.Cell(1, kColProductionDate),
              FloatText(text::EncodeDateTime(2023, 12, 31, 13, 0, 0, 0)));

    // A row from a list holding 12:29:59: untouched it goes back exactly (the send
    // refuses it, naming it); once the person changes it, it must be a whole hour.
    const double listed = 45291.520833;
    w.Goods.SetCell(1, kColProductionDate, FloatText(listed));
    answer = [&](TAddEditPLUForm& d) {
        d.show();
        EXPECT_FALSE(d.strProductionDate->property("error").toBool());
        EXPECT_TRUE(d.butOk->isEnabled());
        d.strProductionDate->setDateTime(at(2024, 1, 2, 12, 29));  // another day, the same minutes
        EXPECT_TRUE(d.strProductionDate->property("error").toBool());
        EXPECT_FALSE(d.butOk->isEnabled());
        d.chkProductionDate->setChecked(false);  // no date at all is kept
        EXPECT_TRUE(d.butOk->isEnabled());
        d.chkProductionDate->setChecked(true);
        EXPECT_FALSE(d.butOk->isEnabled());
        d.strProductionDate->setDateTime(at(2024, 1, 2, 12, 0));
        EXPECT_FALSE(d.strProductionDate->property("error").toBool());
        EXPECT_TRUE(d.butOk->isEnabled());
        Screenshot(d, "goods-dialog-production-date");
        d.butOk->click();
        return d.result();
    };
    w.ApplicationEvents1Idle();  // the actions follow the current row, as before a click
    w.RunAction("ActionPLUGrid_Edit");
    EXPECT_EQ(w.Goods.Cell(1, kColProductionDate), FloatText(text::EncodeDateTime(2024, 1, 2, 12, 0, 0, 0)));
    EXPECT_TRUE(ProductionDateKept(CellFloat(w.Goods.Cell(1, kColProductionDate))));
}

// A message of the scale keeps 1001 characters over its lines: the additional line
// and the memo's lines together. One more marks the memo with OK disabled; the
// longest goes into the row, and the send's check takes it.
TEST_F(GoodsDialogWindow, TheMessageTakesWhatTheScaleKeepsOverAllItsLines) {
    TMainScaleDataForm& w = Open("192.168.0.5");
    answer = [&](TAddEditPLUForm& d) -> int {
        d.show();
        d.strNumber->setText("42");
        d.strName->setText("Milk");
        d.Pages->setCurrentWidget(d.tabMessages);
        d.strAddMessage->setText(QString(41, 'a'));
        QStringList lines;
        for (int i = 0; i < 15; ++i) lines << QString(64, QChar('A' + i));  // 15 x 64 = 960
        d.memoMessages->setPlainText(lines.join('\n') + "\n");
        EXPECT_FALSE(d.memoMessages->property("error").toBool());
        EXPECT_TRUE(d.butOk->isEnabled());
        d.strAddMessage->setText(QString(42, 'a'));  // 1002
        EXPECT_TRUE(d.memoMessages->property("error").toBool());
        EXPECT_FALSE(d.butOk->isEnabled());
        Screenshot(d, "goods-dialog-message-too-long");
        d.strAddMessage->setText(QString(40, 'a'));
        lines.back() += QString::fromUtf8("Ж");
        d.memoMessages->setPlainText(lines.join('\n'));  // 1001 again
        EXPECT_FALSE(d.memoMessages->property("error").toBool());
        EXPECT_TRUE(d.butOk->isEnabled());
        d.butOk->click();
        return d.result();
    };
    w.RunAction("ActionPLUGrid_Add");
    ASSERT_EQ(w.Goods.RowCount(), 2);
    EXPECT_EQ(w.Goods.Cell(1, kColMessage2), QString(40, 'a'));
    EXPECT_EQ(w.Goods.Cell(1, kColMessage1).size(), 15 * 64 + 1 + 14 * 2);  // CR LF between 15 lines
    EXPECT_EQ(GoodsRowThatDoesNotFit(w.Goods, 1).toStdString(), "");
}

// The pictures of docs/control-centre.md (docs-*.png in the screenshots folder):
// the goods page and the goods dialog as a shop has them, on a scale of the shop's
// network. The goods are the page's own rows; the dialog adds one more.
TEST_F(GoodsDialogWindow, TheDocumentationPicturesShowAShopsGoods) {
    TMainScaleDataForm& w = Open("192.168.1.21");
    w.Params->Values.SetNumber("comboDecimalPosition", 2);  // prices in hundredths: "0.00"
    struct Item {
        int number;
        const char* name;
        double price;
        int shelfDays;
    } const items[] = {{1, "Cheese Gouda", 12.90, 30},  {2, "Ham, smoked", 15.40, 10},
                       {3, "Salami Milano", 18.75, 45}, {4, "Chicken breast", 8.49, 5},
                       {5, "Salmon fillet", 24.90, 4},  {6, "Olives, green", 9.80, 60},
                       {7, "Potato salad", 4.60, 3},    {8, "Apples Gala", 2.49, 14}};
    const int count = static_cast<int>(std::size(items));
    w.Goods.SetRowCount(count + 1);
    for (int i = 0; i < count; ++i) {
        editortest::FillGoodsRow(w.Goods, i + 1, items[i].number, items[i].name, items[i].price, 2100,
                                 QLocale());
        w.Goods.SetCell(i + 1, kColNo, QString::number(i + 1));
        w.Goods.SetCell(i + 1, kColShlefTime, QString::number(items[i].shelfDays));
    }
    answer = [&](TAddEditPLUForm& d) {
        d.show();
        d.strNumber->setText("9");
        d.strName->setText("Butter 82%");
        d.strAddCode->setText("2109");
        d.strDep->setText("1");
        d.strPrice->setText(d.Logic.FixedText(7.99, d.Logic.PriceDecimals));
        d.strShlefTime->setText("21");
        d.chkRebateVariantProc->setChecked(true);
        d.strRebateProc->setText("10");
        // An unticked production date shows the current hour: a fixed one, so that the
        // picture is the same at every run.
        d.strProductionDate->setDateTime(QDateTime(QDate(2026, 6, 1), QTime(12, 0)));
        EXPECT_TRUE(d.butOk->isEnabled());
        Screenshot(d, "docs-goods-dialog");
        return int(QDialog::Accepted);
    };
    w.RunAction("ActionPLUGrid_Add");
    ASSERT_EQ(w.Goods.RowCount(), count + 2);
    EXPECT_EQ(w.Goods.Cell(count + 1, kColName), "Butter 82%");
    EXPECT_EQ(CellFloat(w.Goods.Cell(count + 1, kColPrice)), 7.99);
    EXPECT_EQ(w.Goods.Cell(count + 1, kColShlefTime), "21");
    EXPECT_EQ(w.Goods.Cell(1, kColName), "Cheese Gouda");
    EXPECT_EQ(CellFloat(w.Goods.Cell(4, kColPrice)), 8.49);
    w.pagesMain->setCurrentWidget(w.tabPLU);
    w.show();
    Screenshot(w, "docs-editor-goods");
}

}  // namespace
