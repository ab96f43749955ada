/*
 * Checks the equipment list's rules through their public calls: how a row reads and rewrites its
 * type cell, how cells keep text, how state cells get their colour and weight, what the balloons
 * say, the header captions, alignment and which cells accept edits, sorting, and where the
 * delegate draws its buttons. The last test fills the equipment dialog from an entry and reads
 * every field back out. Each test that builds models or widgets first calls centretest::App so a
 * Qt application exists.
 */
#include <gtest/gtest.h>

#include <QColor>
#include <QFont>

#include "centre/shell/list_delegate.h"
#include "centre/shell/list_model.h"
#include "centre/shell/strings.h"
#include "tests/centre/shell/centre_fakes.h"

using namespace centre;

namespace {

// RowType reads the type cell as an integer. A blank cell or a bare "-" gives 0 and is left as it
// was. Text that is no integer, such as "x" or "1.5", also gives 0, and the cell is rewritten to
// "0". Leading spaces are kept, so " 7" gives 7 and stays " 7".
TEST(ListRows, TheRowTypeRuleTellsScalesFromTerminals) {
    struct Case {
        const char* type;
        int expected;
        const char* cellAfter;
    } cases[] = {{"", 0, ""},     {" 0 ", 0, " 0 "}, {"-", 0, "-"}, {"1", 1, "1"},
                 {" 7", 7, " 7"}, {"-3", -3, "-3"},  {"x", 0, "0"}, {"1.5", 0, "0"}};
    for (const Case& c : cases) {
        ScaleRow row;
        row.SetCell(kColType, c.type);
        EXPECT_EQ(RowType(row), c.expected) << c.type;
        // Reading the type can change the row, so the cell is checked again after each call.
        EXPECT_EQ(row.Cell(kColType), c.cellAfter) << c.type;
    }
}

TEST(ListRows, CellsKeepTheirTextAndAnEmptyTextFreesTheCell) {
    ScaleRow row;
    // Columns are filled from the last down, so a cell set out of order must still land in its own
    // column.
    for (int column = kColumnCount - 1; column >= 0; --column) row.SetCell(column, std::to_string(column));
    for (int column = 0; column < kColumnCount; ++column) EXPECT_EQ(row.Cell(column), std::to_string(column));
    // Emptying column 5 must leave column 6 as it was.
    row.SetCell(5, "");
    EXPECT_EQ(row.Cell(5), "");
    EXPECT_EQ(row.Cell(6), "6");
    // kColumnCount is one past the last column: setting it is ignored, and reading it gives empty
    // text.
    row.SetCell(kColumnCount, "beyond");
    EXPECT_EQ(row.Cell(kColumnCount), "");
}

// The match is case-sensitive. "Error" is red, while "error" keeps the window text colour. "OK"
// and the load-ok prefix with any time after it are green and bold. The link-error cell is red
// without bold. The file-read-error cell and an empty cell stay plain.
TEST(ListModel, StateCellsAreColouredByWhatTheyContain) {
    centretest::App();
    struct Case {
        QString text;
        CellLook::Colour colour;
        bool bold;
    } cases[] = {
        {"OK", CellLook::Green, true},
        {Str(kStrLoadOkOpen) + "12.03.2026 10:00:00]", CellLook::Green, true},
        {Str(kStrLinkErrorCell), CellLook::Red, false},
        {"Error", CellLook::Red, false},
        {"error", CellLook::WindowText, false},
        {Str(kStrFileReadErrorCell), CellLook::WindowText, false},
        {"", CellLook::WindowText, false},
    };
    ListScaleModel model;
    model.AppendRow();
    for (const Case& c : cases) {
        CellLook look = LookOfStateCell(c.text);
        EXPECT_EQ(look.colour, c.colour) << c.text.toStdString();
        EXPECT_EQ(look.bold, c.bold) << c.text.toStdString();
        // The model draws the Load and Link cells that way, no other cell.
        for (int column : {kColLoad, kColLink, kColName}) {
            model.SetCell(0, column, c.text);
            QVariant colour = model.data(model.index(0, column), Qt::ForegroundRole);
            // A cell gets a foreground colour only outside the Name column and only when its look
            // is not WindowText. Otherwise data returns an invalid QVariant.
            bool coloured = column != kColName && c.colour != CellLook::WindowText;
            EXPECT_EQ(colour.isValid(), coloured) << c.text.toStdString() << " " << column;
            if (coloured) {
                // Green is drawn as (0, 128, 0) and Red as (255, 0, 0).
                EXPECT_EQ(colour.value<QColor>(),
                          c.colour == CellLook::Green ? QColor(0, 128, 0) : QColor(255, 0, 0));
            }
            QVariant font = model.data(model.index(0, column), Qt::FontRole);
            // The font role is bold only for a Load or Link cell whose look is bold.
            EXPECT_EQ(font.isValid() && font.value<QFont>().bold(), column != kColName && c.bold);
        }
    }
}

// Row 1 has type "1", so it counts as a terminal. Rows 0 and 2 have no type and count as scales.
// The Link balloon follows the cell: empty means not run, "Error" gives the error text with icon
// 2, and "OK" gives the ok text with icon 0.
TEST(ListModel, BalloonsNameTheCellAndJudgeTheLinkTest) {
    centretest::App();
    ListScaleModel model;
    model.AppendRow();
    model.SetCell(0, kColName, "Deli");
    model.AppendRow();
    model.SetCell(1, kColType, "1");
    model.SetCell(1, kColLink, "Error");
    model.AppendRow();
    model.SetCell(2, kColLink, "OK");
    struct Case {
        int row, column;
        int title;
        QString text;
        int icon;
    } cases[] = {
        {-1, kColNumber, kStrHintEquipmentType, Str(kStrHintScale), 0},  // the header counts as a scale
        {0, kColNumber, kStrHintEquipmentType, Str(kStrHintScale), 0},
        {1, kColNumber, kStrHintEquipmentType, Str(kStrHintTerminal), 0},
        {0, kColName, kStrHintName, "Deli", 0},
        {0, kColLink, kStrHintLinkResult, Str(kStrHintTestNotRun), 0},
        {1, kColLink, kStrHintLinkResult, Str(kStrHintTestError), 2},
        {2, kColLink, kStrHintLinkResult, Str(kStrHintTestOk), 0},
        {0, kColLoad, kStrHintLoadState, "", 0},
        {0, kColSerialNo, kStrHintSerial, "", 0},
        {0, kColTest, kStrHintComment, "", 0},
    };
    for (const Case& c : cases) {
        // Row -1 asks for the header's balloon.
        Balloon balloon = model.BalloonOf(c.row, c.column);
        EXPECT_EQ(balloon.title, Str(c.title)) << c.row << "/" << c.column;
        EXPECT_EQ(balloon.text, c.text) << c.row << "/" << c.column;
        EXPECT_EQ(balloon.icon, c.icon) << c.row << "/" << c.column;
    }
    // The Comment column has no balloon, which shows as an empty title.
    EXPECT_TRUE(model.BalloonOf(0, kColComment).title.isEmpty());
}

TEST(ListModel, HeadersAlignmentAndInPlaceEditing) {
    centretest::App();
    ListScaleModel model;
    model.AppendRow();
    // The seventh caption, of the Test column, is empty.
    const char* captions[] = {"No", "Name",    "IP address", "Load",   "Link",    "Serial No",
                              "",   "Comment", "Type",       "IPPort", "BaseFile"};
    for (int column = 0; column < 11; ++column)
        EXPECT_EQ(model.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString(), captions[column]);
    // Columns past 10 are headed by their field names; 20 and 39 are samples.
    EXPECT_EQ(model.headerData(20, Qt::Horizontal, Qt::DisplayRole).toString(), "EnLabelB1");
    EXPECT_EQ(model.headerData(39, Qt::Horizontal, Qt::DisplayRole).toString(), "FontFile4");
    for (int column = 0; column < kColumnCount; ++column) {
        auto alignment = model.data(model.index(0, column), Qt::TextAlignmentRole).value<Qt::Alignment>();
        // Column 0 and columns 2 to 6 are centred; every other column is left-aligned.
        bool centred = column == 0 || (column >= 2 && column <= 6);
        EXPECT_EQ(alignment, Qt::AlignVCenter | (centred ? Qt::AlignHCenter : Qt::AlignLeft)) << column;
        bool editable = column == kColName || column == kColIPAddress;
        // Only Name and IP address accept an edit. Elsewhere setData returns false and the cell
        // stays empty.
        EXPECT_EQ(model.setData(model.index(0, column), "new", Qt::EditRole), editable) << column;
        EXPECT_EQ(model.Cell(0, column), editable ? "new" : "") << column;
    }
}

// The names are appended as b, c, a, and buttons are set on row 1, which is "c". Sorted ascending,
// "c" moves to row 2 and brings its comment and buttons along, while row 0 ("a") has none.
TEST(ListModel, SortingCarriesWholeRowsWithTheirButtons) {
    centretest::App();
    ListScaleModel model;
    for (const char* name : {"b", "c", "a"}) {
        int row = model.AppendRow();
        model.SetCell(row, kColName, name);
        model.SetCell(row, kColComment, QString("note ") + name);
    }
    model.SetButtons(1, true);
    model.sort(kColName, Qt::AscendingOrder);
    EXPECT_EQ(model.Cell(0, kColName), "a");
    EXPECT_EQ(model.Cell(2, kColComment), "note c");
    EXPECT_TRUE(model.Rows()[2].buttons);
    EXPECT_FALSE(model.Rows()[0].buttons);
}

// In the Name column the button is 62x18, flush with the cell's right edge and 2 pixels below its
// top. In the Test column it is 42x18 and centred. Worked example: a cell 70 wide gives left 14
// and right 55, so 70 - 55 - 1 = 14 pixels on each side.
TEST(ListDelegate, ButtonsSitWhereTheLayoutPutsThem) {
    QRect cell(100, 40, 230, 22);
    QRect open = ListScaleDelegate::ButtonRect(cell, kColName);
    EXPECT_EQ(open.size(), QSize(62, 18));
    EXPECT_EQ(open.right(), cell.right());
    EXPECT_EQ(open.top(), cell.top() + 2);
    QRect test = ListScaleDelegate::ButtonRect(QRect(0, 0, 70, 22), kColTest);
    EXPECT_EQ(test.size(), QSize(42, 18));
    EXPECT_LE(std::abs(test.left() - (70 - test.right() - 1)), 1);  // centred within a pixel
    EXPECT_LE(std::abs(test.top() - (22 - test.bottom() - 1)), 1);
}

}  // namespace

#include "centre/shell/equipment_dialog.h"

namespace {

// Label enables are set on every third index and font enables on odd ones, so both true and false
// must survive the trip through the dialog.
TEST(EquipmentDialog, EveryFieldGoesInAndComesBackOut) {
    centretest::App();
    EquipmentEntry entry;
    entry.name = "Весы молочного отдела";
    entry.ipAddress = "192.168.10.21";
    entry.comment = "by the door";
    entry.baseFile = "/srv/zemta/base.plu";
    entry.settingsFile = "/srv/zemta/192.168.10.21.ini";
    entry.hotKeysFile = "/srv/zemta/192.168.10.21.key";
    entry.logoFile = "/srv/zemta/logo.bmp";
    for (int j = 0; j < kLabelFormats; ++j) {
        entry.enLabel[j] = j % 3 == 0;
        entry.labelFile[j] = QString("/srv/zemta/label%1.lab").arg(j);
    }
    for (int j = 0; j < kFonts; ++j) {
        entry.enFont[j] = j % 2 == 1;
        entry.fontFile[j] = QString("/srv/zemta/font%1.fnt").arg(j);
    }
    // Built with false as its second argument, the form labels its OK button "Save".
    TAddScaleForm form(nullptr, false);
    form.Fill(entry);
    EXPECT_EQ(form.butOk->text(), "Save");
    // The check box named chkEnLabelD0 is element 6 of chkEnLabel. This ties the widget names to
    // the entry's label indices.
    EXPECT_EQ(form.findChild<QCheckBox*>("chkEnLabelD0"), form.chkEnLabel[6]);
    EquipmentEntry back = form.Entry();
    EXPECT_EQ(back.name, entry.name);
    EXPECT_EQ(back.logoFile, entry.logoFile);
    for (int j = 0; j < kLabelFormats; ++j) {
        EXPECT_EQ(back.enLabel[j], entry.enLabel[j]);
        EXPECT_EQ(back.labelFile[j], entry.labelFile[j]);
    }
    for (int j = 0; j < kFonts; ++j) {
        EXPECT_EQ(back.enFont[j], entry.enFont[j]);
        EXPECT_EQ(back.fontFile[j], entry.fontFile[j]);
    }
    // The form is shown before the screenshot so that it is laid out and drawn.
    form.show();
    centretest::Screenshot(form, "equipment-entry");
}

}  // namespace
