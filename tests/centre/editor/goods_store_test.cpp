// The goods database wired into the centre and the editor: the main window's
// start makes the file, or refuses one it cannot read and leaves it as it
// was; the editor keeps a scale's goods in its tables (a get from the real
// driver and a simulated scale, a typed cell) and shows a failed write once.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTabWidget>
#include <QTableView>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "centre/editor/clone_plu_param.h"
#include "centre/editor/core/goods_table_model.h"
#include "centre/editor/editor_windows.h"
#include "centre/editor/goods_database.h"
#include "centre/editor/goods_dialog_form.h"
#include "centre/editor/goods_list_files.h"
#include "sim/scale_simulator.h"
#include "tests/centre/editor/editor_fixture.h"
#include "tests/centre/shell/window_fixture.h"
#include "tests/support/scratch_folder.h"

using namespace editor;
using centretest::Screenshot;
namespace fs = std::filesystem;

namespace {

// ---- Start-up with the editor's goods database ------------------------------------

class GoodsDatabaseStart : public centretest::WindowFixture {
  protected:
    // StartUp's answer; throws what it throws.
    bool StartWith(const QStringList& args) {
        // Each start builds a fresh main window from the fixture's seams, remote and settings with
        // the given command line, and attaches the editors before StartUp runs, so one test can
        // start twice after resetting the window.
        window_ = std::make_unique<centre::TMainControlSoftForm>(seams_, remote_, settings_, args);
        window_->AttachEditors(editors_);
        return window_->StartUp();
    }
    // A start that must stop with the settings error.
    void StartStops(const QStringList& args) {
        // StartUp is expected to throw; if it returns at all, true or false, the start went on and
        // the test fails.
        try {
            StartWith(args);
            ADD_FAILURE() << "the program started";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Program settings load error!");
        }
        // The window is destroyed and dropped even after the throw, so the next StartWith or the
        // fixture's teardown finds no live window.
        window_->FormDestroy();
        window_.reset();
    }
    // The database and the settings file lie side by side in the scratch folder; the tests check
    // each for existence or contents.
    fs::path Mdb() const { return dir_ / "Kalmetor.mdb"; }
    fs::path Config() const { return dir_ / "Kalmetor.xml"; }
    editor::TScaleEditors editors_;
};

// Two starts in one test: database mode first, then the no-database flag after the file is
// removed, so any file found afterwards would have been made by the second start.
TEST_F(GoodsDatabaseStart, DatabaseModeMakesTheFileAndNodbMakesNone) {
    ASSERT_TRUE(StartWith({"Kalmetor"}));
    EXPECT_TRUE(prompter_.boxes.empty());
    EXPECT_EQ(window_->windowTitle(), "Scale control centre");
    ASSERT_TRUE(fs::exists(Mdb()));
    // Compares the first 16 bytes with the SQLite file header; the length-taking string
    // constructor keeps the trailing zero byte that a plain C string would drop.
    EXPECT_EQ(testutil::ReadFile(Mdb()).substr(0, 16), std::string("SQLite format 3\0", 16));
    // MainDataModule is a base pointer; the cast shows that database mode put the goods database
    // data module there.
    auto* dm = dynamic_cast<TMainData_DM*>(settings_.MainDataModule);
    ASSERT_NE(dm, nullptr);
    EXPECT_TRUE(dm->IsConnected());
    EXPECT_EQ(dm->DatabaseFileName(), QString::fromStdString(Mdb().string()));
    window_->show();
    Screenshot(*window_, "main-window-database-mode");
    // FormDestroy is expected to clear MainDataModule, so the second start begins with it null.
    window_->FormDestroy();
    EXPECT_EQ(settings_.MainDataModule, nullptr);
    window_.reset();

    // Without this removal the check that no file exists after the no-database start would prove
    // nothing.
    fs::remove(Mdb());
    // The flag is spelled "/NODB" here and "-nodb" in a later test; both are expected to switch
    // the database off.
    ASSERT_TRUE(StartWith({"Kalmetor", "/NODB"}));
    EXPECT_EQ(window_->windowTitle(), "Scale control centre -- <<NODB mode>>");
    EXPECT_FALSE(fs::exists(Mdb()));
    EXPECT_EQ(settings_.MainDataModule, nullptr);
    window_->FormDestroy();
    EXPECT_FALSE(fs::exists(Mdb()));
    EXPECT_TRUE(prompter_.boxes.empty());
}

TEST_F(GoodsDatabaseStart, AFileThatIsNoDatabaseStopsTheStartAndStaysByteForByte) {
    // A goods database of the old desktop format.
    std::string old("Standard Jet DB\0\0\0\0", 19);
    old += std::string(5000, '\x5a');
    // The temporary stream closes at the end of the statement, so the whole file is on disk before
    // the start.
    std::ofstream(Mdb(), std::ios::binary) << old;
    StartStops({"Kalmetor"});
    ASSERT_EQ(prompter_.boxes.size(), 1u);
    EXPECT_EQ(prompter_.boxes[0].caption, "Error open database");
    EXPECT_TRUE(prompter_.boxes[0].text.contains(QString::fromStdString(Mdb().string())))
        << prompter_.boxes[0].text.toStdString();
    EXPECT_TRUE(prompter_.boxes[0].text.contains("cannot read"));
    // A byte-for-byte compare: the refused start may neither repair nor truncate the file, and the
    // missing journal shows no write transaction was even begun on it.
    EXPECT_TRUE(testutil::ReadFile(Mdb()) == old);
    EXPECT_FALSE(fs::exists(dir_ / "Kalmetor.mdb-journal"));
    // Stopped before the settings were read: nothing was written for them.
    EXPECT_FALSE(fs::exists(Config()));

    // Without the database the program starts, and the file is still left alone.
    prompter_.boxes.clear();
    // Same file, database switched off: the start succeeds with no box and the comparison
    // afterwards shows it still never touched the file.
    ASSERT_TRUE(StartWith({"Kalmetor", "-nodb"}));
    EXPECT_TRUE(prompter_.boxes.empty());
    window_->FormDestroy();
    EXPECT_TRUE(testutil::ReadFile(Mdb()) == old);
}

TEST_F(GoodsDatabaseStart, AFolderThatCannotBeWrittenNamesItselfAndStopsTheStart) {
    // Root ignores the folder's permission bits, so the write would not be refused and the test
    // would show nothing.
    if (geteuid() == 0) GTEST_SKIP() << "root writes to any folder";
    const fs::path program = dir_ / "readonly";
    fs::create_directories(program);
    // Pointing ProgramPath into the read-only folder makes that folder the place where the start
    // would create the database.
    settings_.ProgramPath = (program / "Kalmetor").string();
    // Write permission is taken away for everyone, then given back right after the start and
    // before any ASSERT, so the scratch folder can still be cleaned up if an assertion stops the
    // test.
    chmod(program.c_str(), 0555);
    StartStops({"Kalmetor"});
    chmod(program.c_str(), 0755);
    ASSERT_EQ(prompter_.boxes.size(), 1u);
    // The caption is a non-ASCII string, so it is built with fromUtf8 to compare as the same
    // characters.
    EXPECT_EQ(prompter_.boxes[0].caption, QString::fromUtf8("Ошибка доступа"));
    EXPECT_TRUE(prompter_.boxes[0].text.contains(QString::fromStdString(program.string())))
        << prompter_.boxes[0].text.toStdString();
    EXPECT_FALSE(fs::exists(program / "Kalmetor.mdb"));
}

// ---- The editor over the goods database --------------------------------------------

class EditorGoodsStore : public editortest::EditorFixture {
  protected:
    // The fixture is set up first, then the driver gets short timeouts, then a data module opens a
    // database in the scratch folder; the settings point at it only once OpenDatabase has
    // succeeded.
    void SetUp() override {
        EditorFixture::SetUp();
        RegisterDriverWithShortTimeouts();
        realDriver_ = true;
        dm_ = std::make_unique<TMainData_DM>(&prompter_);
        dm_->SetDatabaseFile(QString::fromStdString((dir_ / "Kalmetor.mdb").string()));
        ASSERT_TRUE(dm_->OpenDatabase());
        settings_.DatabaseMode = true;
        settings_.MainDataModule = dm_.get();
        // The simulated scale listens on UDP; its Address names both the scale's tables in the
        // database and the goods file.
        scale_ = sim::ScaleSimulator::StartUdp();
        ASSERT_NE(scale_, nullptr);
    }
    void TearDown() override {
        // The editor fixture is torn down before dm_ is reset, so editor windows close while the
        // data module the settings point to still exists.
        EditorFixture::TearDown();
        dm_.reset();
    }
    QString Address() const { return QString::fromStdString(scale_->Address()); }
    // Goods 1..count on the scale through the driver; every third has a message.
    void PutOnScale(int count) {
        // The scale's goods and label texts are cleared first, so each call replaces what the
        // scale holds: a later PutOnScale(2) leaves exactly two goods there.
        com::OleObject d = CreateDriver();
        d.Put("IPAddress", com::Variant::FromUtf8(scale_->Address()));
        d.Call("ClearAllPLUAndLabelTexts");
        d.Call("InitBufferPLU");
        d.Call("InitBufferLabelTexts");
        for (int n = 1; n <= count; ++n) {
            // AddPLUToBuffer comes before the Puts, so the properties that follow fill the record
            // just added.
            d.Call("AddPLUToBuffer");
            d.Put("PLU_Number", com::Variant(int32_t(n)));
            d.Put("PLU_AddCode", com::Variant(int32_t(n + 100)));
            // Goods 2 gets a non-ASCII name with guillemets, to show such text survives the way
            // from the scale to the database and back.
            d.Put("PLU_Name",
                  com::Variant::FromUtf8(n == 2 ? "Сыр «Российский»" : "Goods " + std::to_string(n)));
            // The price is n divided by four, so goods 6 costs 1.5.
            d.Put("PLU_Price", com::Variant(n / 4.0));
            if (n % 3 == 0) {
                d.Put("PLU_Message", com::Variant(int32_t(n / 3)));
                d.Put("LabelText_CurrentNo", com::Variant(int32_t(n / 3)));
                d.Put("LabelText_Message1", com::Variant(u"Ingredients: milk\r\nKeep cold"));
                d.Put("LabelText_Message2", com::Variant(u"Best before"));
            }
        }
        // LastError is checked after each send, because a failure of the goods send would
        // otherwise be hidden by the label text send.
        d.Call("SetAllPLU");
        ASSERT_EQ(d.Get("LastError").ToInt(), 0);
        d.Call("SetAllLabelTexts");
        ASSERT_EQ(d.Get("LastError").ToInt(), 0);
    }
    // (number, name, message line 1) of every stored goods record, in record order,
    // read through a connection of the test's own.
    std::vector<std::tuple<int, QString, QString>> Stored() {
        std::vector<std::tuple<int, QString, QString>> rows;
        {
            // A named connection of the test's own keeps its queries apart from the data module's;
            // the inner block destroys db and q before removeDatabase, as Qt wants no object still
            // using a connection it removes.
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "goods-store-check");
            db.setDatabaseName(dm_->DatabaseFileName());
            EXPECT_TRUE(db.open());
            // Both table names are derived from the scale's address, so each scale has its own
            // goods and messages tables.
            const QString goods = ScaleTableName(ScaleTable::Goods, Address());
            const QString messages = ScaleTableName(ScaleTable::Messages, Address());
            QSqlQuery q(db);
            // The LEFT JOIN keeps goods without a message; their Message1 is NULL and reads as an
            // empty QString. Rows are ordered by the NN key.
            EXPECT_TRUE(q.exec("SELECT g.Number, g.NamePLU, m.Message1 FROM [" + goods + "] g LEFT JOIN [" +
                               messages + "] m ON m.NN = g.MessageNN ORDER BY g.NN"))
                << q.lastError().text().toStdString();
            while (q.next())
                rows.emplace_back(q.value(0).toInt(), q.value(1).toString(), q.value(2).toString());
        }
        QSqlDatabase::removeDatabase("goods-store-check");
        return rows;
    }
    // The goods file is the settings folder plus the scale's address plus ".db"; the database-mode
    // tests check that it is never created.
    QString GoodsFile() const { return QString::fromStdString(SettingsFolder() + "/") + Address() + ".db"; }
    bool Succeeded(TMainScaleDataForm& w) {
        // Success is read from the first status panel's text.
        return w.StatusPanel(0).contains("Command executed successfully.");
    }

    std::unique_ptr<TMainData_DM> dm_;
    std::unique_ptr<sim::ScaleSimulator> scale_;
};

TEST_F(EditorGoodsStore, GoodsFromTheScaleAreStoredAndTheNextOpeningShowsThem) {
    PutOnScale(6);
    TMainScaleDataForm& w = Open(Address());
    EXPECT_TRUE(w.DatabaseMode());
    // RowCount is one more than the number of goods, whose rows run from 1, so 1 means no goods
    // and 7 means six.
    EXPECT_EQ(w.Goods.RowCount(), 1);  // nothing stored yet
    w.ActionPLU_UploadPLUExecute();
    EXPECT_TRUE(WaitForScale(w));
    ASSERT_TRUE(Succeeded(w)) << w.StatusPanel(0).toStdString();
    ASSERT_EQ(w.Goods.RowCount(), 7);
    // Rows 1 to 6 are copied right after the get, to compare the next opening against what the get
    // showed.
    std::vector<GoodsRow> got;
    for (int r = 1; r <= 6; ++r) got.push_back(w.Goods.Row(r));
    auto stored = Stored();
    ASSERT_EQ(stored.size(), 6u);
    // stored[1] is goods 2: 2 is not a multiple of three, so its message line is empty.
    EXPECT_EQ(stored[1], std::make_tuple(2, QString::fromUtf8("Сыр «Российский»"), QString()));
    EXPECT_EQ(stored[2], std::make_tuple(3, QString("Goods 3"), QString("Ingredients: milk\r\nKeep cold")));
    Close();
    // In database mode the goods file is never written.
    EXPECT_FALSE(QFileInfo::exists(GoodsFile()));

    // The next opening shows the stored goods, the message lines among them.
    TMainScaleDataForm& again = Open(Address());
    ASSERT_EQ(again.Goods.RowCount(), 7);
    for (int r = 1; r <= 6; ++r) {
        SCOPED_TRACE(r);
        // Every column from kColNumber to kColMessage16 must match the grid after the get; kColNN
        // lies outside that range and is only required to be non-empty.
        for (int c = kColNumber; c <= kColMessage16; ++c)
            EXPECT_EQ(again.Goods.Cell(r, c), got[static_cast<size_t>(r - 1)].cells[c]) << c;
        EXPECT_FALSE(again.Goods.Cell(r, kColNN).isEmpty());
    }
    // Row 6 is goods 6, whose message 2 carries "Best before" as its second line.
    EXPECT_EQ(again.Goods.Cell(6, kColMessage2), "Best before");

    // A typed cell is stored at once and keeps its record.
    const QString key = again.Goods.Cell(4, kColNN);
    // Model rows count from 0, so index 3 is grid row 4.
    again.GoodsModel->setData(again.GoodsModel->index(3, kColName), "Typed name", Qt::EditRole);
    again.pagesMain->setCurrentWidget(again.tabPLU);
    Screenshot(again, "editor-goods-from-the-database");
    Close();
    TMainScaleDataForm& third = Open(Address());
    EXPECT_EQ(third.Goods.Cell(4, kColName), "Typed name");
    EXPECT_EQ(third.Goods.Cell(4, kColNN), key);

    // A second get replaces the stored goods instead of adding to them.
    PutOnScale(2);
    third.ActionPLU_UploadPLUExecute();
    EXPECT_TRUE(WaitForScale(third));
    ASSERT_TRUE(Succeeded(third));
    stored = Stored();
    // Two records, not eight: a second get replaces what was stored.
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(std::get<1>(stored[0]), "Goods 1");
    Close();
    EXPECT_FALSE(QFileInfo::exists(GoodsFile()));
    EXPECT_TRUE(prompter_.boxes.empty());
}

TEST_F(EditorGoodsStore, ADatabaseThatTurnsReadOnlyShowsTheSaveErrorOnceAndKeepsTheGrid) {
    // Forty goods make the later get a long run of writes, so the single box it must show is a
    // real test.
    PutOnScale(40);
    TMainScaleDataForm& w = Open(Address());
    w.ActionPLU_UploadPLUExecute();
    EXPECT_TRUE(WaitForScale(w));
    ASSERT_TRUE(Succeeded(w));
    ASSERT_EQ(Stored().size(), 40u);
    // From now on the database takes no writes.
    QSqlQuery(dm_->Database()).exec("PRAGMA query_only = ON");

    w.GoodsModel->setData(w.GoodsModel->index(0, kColName), "Not stored", Qt::EditRole);
    ASSERT_EQ(prompter_.boxes.size(), 1u);
    EXPECT_EQ(prompter_.boxes[0].caption, "Error");
    EXPECT_TRUE(prompter_.boxes[0].text.startsWith("Error save goods database!\n\n("))
        << prompter_.boxes[0].text.toStdString();
    EXPECT_TRUE(prompter_.boxes[0].text.contains("readonly")) << prompter_.boxes[0].text.toStdString();
    // The refused store does not undo the typed cell: the grid still shows it.
    EXPECT_EQ(w.Goods.Cell(1, kColName), "Not stored");

    // A get of five goods that cannot be stored: one box for the whole run,
    // and the grid shows again the forty goods the database kept.
    PutOnScale(5);
    w.ActionPLU_UploadPLUExecute();
    EXPECT_TRUE(WaitForScale(w));
    ASSERT_TRUE(Succeeded(w));
    ASSERT_EQ(prompter_.boxes.size(), 2u);
    EXPECT_TRUE(prompter_.boxes[1].text.startsWith("Error save goods database!"));
    // 41 rows: after the refused get the grid shows again the forty goods the database kept, not
    // the five from the scale.
    EXPECT_EQ(w.Goods.RowCount(), 41);
    EXPECT_EQ(w.Goods.Cell(40, kColName), "Goods 40");
    Close();
    // Writes are allowed again, leaving the connection as the fixture opened it.
    QSqlQuery(dm_->Database()).exec("PRAGMA query_only = OFF");
    // The stored goods are those of the first get.
    const auto stored = Stored();
    ASSERT_EQ(stored.size(), 40u);
    EXPECT_EQ(std::get<1>(stored[0]), "Goods 1");
    EXPECT_FALSE(QFileInfo::exists(GoodsFile()));
}

// The calls the goods operations of the list make: each is one run, and a
// refused run shows one box whatever its length; outside database mode none
// of them touches the database.
TEST_F(EditorGoodsStore, TheWindowsStoreCallsWriteDeleteAndClearAsOneRunEach) {
    TMainScaleDataForm& w = Open(Address());
    // Four rows: goods in rows 1 to 3 plus the extra row.
    w.Goods.SetRowCount(4);
    for (int r = 1; r <= 3; ++r) {
        w.Goods.SetRowDefaults(r, 65001, GoodsDefaults{});
        w.Goods.SetCell(r, kColNumber, QString::number(r));
        w.Goods.SetCell(r, kColName, QString("Goods %1").arg(r));
    }
    // The range is inclusive: rows 1 to 3 give three records.
    EXPECT_TRUE(w.StoreGoodsRows(1, 3));
    ASSERT_EQ(Stored().size(), 3u);
    w.Goods.SetCell(2, kColName, "Renamed");
    EXPECT_TRUE(w.StoreGoodsRow(2));
    // After the delete exactly one record remains, named "Renamed", so StoreGoodsRow(2) updated
    // row 2's record instead of adding one.
    EXPECT_TRUE(w.DeleteStoredGoodsRows({1, 3}));
    EXPECT_EQ(Stored(), (std::vector<std::tuple<int, QString, QString>>{{2, "Renamed", ""}}));
    EXPECT_TRUE(w.ClearStoredGoods());
    EXPECT_TRUE(Stored().empty());
    // After the clear, StoreAllGoods stores every goods row of the grid again: three records.
    EXPECT_TRUE(w.StoreAllGoods());
    EXPECT_EQ(Stored().size(), 3u);
    EXPECT_TRUE(prompter_.boxes.empty());

    // Refused: one box per call, the database as it was; the grid shows
    // what the database kept.
    QSqlQuery(dm_->Database()).exec("PRAGMA query_only = ON");
    w.Goods.SetCell(3, kColName, "Not stored");
    EXPECT_FALSE(w.StoreGoodsRows(1, 3));
    // The refused StoreGoodsRows and ClearStoredGoods leave the typed cell on screen; only after
    // the refused StoreAllGoods does row 3 show the database's "Goods 3" again.
    EXPECT_FALSE(w.ClearStoredGoods());
    EXPECT_EQ(w.Goods.Cell(3, kColName), "Not stored");
    EXPECT_FALSE(w.StoreAllGoods());
    ASSERT_EQ(prompter_.boxes.size(), 3u);
    for (const auto& box : prompter_.boxes)
        EXPECT_TRUE(box.text.startsWith("Error save goods database!\n\n("));
    EXPECT_EQ(w.Goods.RowCount(), 4);
    EXPECT_EQ(w.Goods.Cell(3, kColName), "Goods 3");
    EXPECT_EQ(Stored().size(), 3u);
    QSqlQuery(dm_->Database()).exec("PRAGMA query_only = OFF");
    // The tables are emptied with writes allowed, so the file-mode part below finds them empty.
    EXPECT_TRUE(w.ClearStoredGoods());
    Close();

    // Without the database: nothing stored, and the goods go to the file.
    settings_.DatabaseMode = false;
    settings_.MainDataModule = nullptr;
    prompter_.boxes.clear();
    TMainScaleDataForm& file = Open(Address());
    EXPECT_FALSE(file.DatabaseMode());
    file.Goods.SetRowCount(2);
    file.Goods.SetCell(1, kColNumber, "9");
    file.Goods.SetCell(1, kColName, "In the file");
    EXPECT_TRUE(file.StoreGoodsRows(1, 1));
    EXPECT_TRUE(file.StoreAllGoods());
    // The scale's tables still exist from the database-mode part; they must stay empty.
    EXPECT_TRUE(Stored().empty());
    Close();
    EXPECT_TRUE(QFileInfo::exists(GoodsFile()));
    EXPECT_TRUE(prompter_.boxes.empty());
}

TEST_F(EditorGoodsStore, EveryGoodsOperationOfThePageIsStoredAtOnce) {
    // The generator dialog gets a count of 3 and the name Milk; any other dialog is taken as the
    // goods dialog, the reference cast throwing if it is not, and is accepted through its OK
    // button so its own checks run.
    seams_.runModal = [&](QDialog& dialog) {
        if (auto* generator = dynamic_cast<TClonePLUParamForm*>(&dialog)) {
            generator->strPLUNumber->setValue(3);
            generator->strPLUName->setText("Milk");
            return int(QDialog::Accepted);
        }
        auto& goods = dynamic_cast<TAddEditPLUForm&>(dialog);
        goods.strNumber->setText("42");
        goods.strName->setText("Kefir");
        goods.butOk->click();
        return goods.result();
    };
    // Grid rows count from 1 and model rows from 0; the idle handler then updates which actions
    // are enabled for that row.
    auto current = [](TMainScaleDataForm& w, int row) {
        w.gridPLU->setCurrentIndex(w.GoodsModel->index(row - 1, kColName));
        w.ApplicationEvents1Idle();  // the actions follow the current row, as before a click
    };
    using Rows = std::vector<std::tuple<int, QString, QString>>;
    TMainScaleDataForm& w = Open(Address());
    w.RunAction("ActionPLUGrid_GenPLU");
    // Generated goods are named with " (n)" after the given name and each gets a generated message
    // line.
    EXPECT_EQ(Stored(), (Rows{{1, "Milk (1)", "Generated message 1 (1)"},
                              {2, "Milk (2)", "Generated message 1 (2)"},
                              {3, "Milk (3)", "Generated message 1 (3)"}}));
    w.RunAction("ActionPLUGrid_Add");
    // Five rows: three generated goods, Kefir and the extra row.
    ASSERT_EQ(w.Goods.RowCount(), 5);
    EXPECT_EQ(Stored().back(), (std::tuple<int, QString, QString>{42, "Kefir", ""}));
    current(w, 2);
    // The copy of row 2 is stored as a record of its own, the fifth, and comes last by key.
    w.RunAction("ActionPLUGrid_Clone");  // the copy: a record of its own
    EXPECT_EQ(Stored().size(), 5u);
    current(w, 1);
    // The queued answer accepts the delete question.
    prompter_.answers = {true};
    w.RunAction("ActionPLUGrid_Delete");
    const Rows kept = Stored();
    EXPECT_EQ(kept, (Rows{{2, "Milk (2)", "Generated message 1 (2)"},
                          {3, "Milk (3)", "Generated message 1 (3)"},
                          {42, "Kefir", ""},
                          {2, "Milk (2)", "Generated message 1 (2)"}}));
    // Undo puts the deleted row back in its place, stored anew; redo deletes it again.
    w.ApplicationEvents1Idle();
    ASSERT_TRUE(w.Action("ActionPLUGrid_Undo")->isEnabled());
    // Undo puts Milk (1) back at row 1 and numbers the rows again; its record is stored anew, so
    // it comes last by key.
    w.RunAction("ActionPLUGrid_Undo");
    EXPECT_EQ(w.Goods.Cell(1, kColName), "Milk (1)");
    EXPECT_EQ(w.Goods.Cell(1, kColNo), "1");
    EXPECT_EQ(w.Goods.Cell(2, kColNo), "2");
    Rows back = kept;
    back.emplace_back(1, "Milk (1)", "Generated message 1 (1)");
    EXPECT_EQ(Stored(), back);
    w.ApplicationEvents1Idle();
    ASSERT_TRUE(w.Action("ActionPLUGrid_Redo")->isEnabled());
    // Redo removes the record undo added, leaving exactly the records kept after the delete.
    w.RunAction("ActionPLUGrid_Redo");
    EXPECT_EQ(Stored(), kept);
    EXPECT_EQ(w.Goods.Cell(1, kColName), "Milk (2)");
    EXPECT_EQ(w.Goods.RowCount(), 5);

    // A list saved, the goods cleared, the list loaded again.
    files_.answer = QString::fromStdString((dir_ / "goods.csv").string());
    files_.answerFilter = kSaveCsv;
    w.RunAction("ActionPLU_SaveList");
    prompter_.answers = {true};
    w.RunAction("ActionPLU_ClearList");
    EXPECT_TRUE(Stored().empty());
    files_.answerFilter = kLoadCsv;
    w.RunAction("ActionPLU_LoadList");
    EXPECT_EQ(Stored().size(), 4u);
    // Only the delete and clear questions were shown: no error box.
    EXPECT_TRUE(prompter_.boxes.size() == 2u) << prompter_.boxes.size();  // the two questions only
    Close();

    // The next opening shows what was stored, in the grid's order.
    TMainScaleDataForm& again = Open(Address());
    ASSERT_EQ(again.Goods.RowCount(), 5);
    QStringList names;
    for (int r = 1; r < again.Goods.RowCount(); ++r) names << again.Goods.Cell(r, kColName);
    // The reopened grid follows the loaded list: the clone of Milk (2) now sits next to the
    // original.
    EXPECT_EQ(names, (QStringList{"Milk (2)", "Milk (2)", "Milk (3)", "Kefir"}));
}

TEST_F(EditorGoodsStore, AListThatCannotBeStoredWholeLeavesTheDatabaseAndTheGridAsTheyWere) {
    PutOnScale(6);
    TMainScaleDataForm& w = Open(Address());
    w.ActionPLU_UploadPLUExecute();
    EXPECT_TRUE(WaitForScale(w));
    ASSERT_TRUE(Succeeded(w));
    const auto stored = Stored();
    ASSERT_EQ(stored.size(), 6u);
    std::vector<GoodsRow> shown;
    // Rows 1 to 6 are copied so the grid can be compared after each refused load.
    for (int r = 1; r < w.Goods.RowCount(); ++r) shown.push_back(w.Goods.Row(r));
    // The database refuses the goods named "refused", as a full disk or a
    // constraint would refuse a row half way through the store.
    ASSERT_TRUE(QSqlQuery(dm_->Database())
                    .exec("CREATE TRIGGER [refuse] BEFORE INSERT ON [" +
                          ScaleTableName(ScaleTable::Goods, Address()) +
                          "] WHEN NEW.NamePLU = 'refused' BEGIN SELECT RAISE(ABORT, 'row refused'); END"));

    // The list files are semicolon separated with CR LF line ends and the columns No, Button,
    // Number and Name.
    const std::string header = "No;Button;Number;Name\r\n";
    struct Case {
        const char* file;
        std::string rows;
        const char* why;  // in the one box
    } cases[] = {
        {"letters.csv", "1;;12a;Milk\r\n2;;13;Kefir\r\n", "'12a' is not a valid integer value"},
        {"noname.csv", "1;;12;Milk\r\n2;;13;\r\n", "no name"},
        {"nonumber.csv", "1;;;Milk\r\n", "no number"},
        {"refused.csv", "1;;12;Milk\r\n2;;13;Kefir\r\n3;;14;refused\r\n4;;15;Cream\r\n", "row refused"},
    };
    files_.answerFilter = kLoadCsv;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        prompter_.boxes.clear();
        // The temporary stream closes before the load reads the file.
        std::ofstream(dir_ / c.file, std::ios::binary) << header + c.rows;
        files_.answer = QString::fromStdString((dir_ / c.file).string());
        w.RunAction("ActionPLU_LoadList");
        ASSERT_EQ(prompter_.boxes.size(), 1u);
        EXPECT_EQ(prompter_.boxes[0].caption, "Error");
        EXPECT_TRUE(prompter_.boxes[0].text.contains(c.why)) << prompter_.boxes[0].text.toStdString();
        // After every refused load both the stored records and the six grid rows must be exactly
        // as before.
        EXPECT_EQ(Stored(), stored);
        ASSERT_EQ(w.Goods.RowCount(), 7);
        for (int r = 1; r <= 6; ++r)
            EXPECT_TRUE(w.Goods.Row(r).cells == shown[static_cast<size_t>(r - 1)].cells) << r;
    }
    Screenshot(w, "editor-goods-list-refused");
    Close();
    // The next opening shows the goods stored before.
    TMainScaleDataForm& again = Open(Address());
    ASSERT_EQ(again.Goods.RowCount(), 7);
    EXPECT_EQ(again.Goods.Cell(6, kColName), "Goods 6");

    // A list that can be stored whole replaces them.
    prompter_.boxes.clear();
    std::ofstream(dir_ / "good.csv", std::ios::binary) << header + "1;;12;Milk\r\n2;;13;Kefir\r\n";
    files_.answer = QString::fromStdString((dir_ / "good.csv").string());
    again.RunAction("ActionPLU_LoadList");
    EXPECT_TRUE(prompter_.boxes.empty());
    // A list the database takes whole replaces the six goods with two records, and the grid shows
    // them with their keys.
    EXPECT_EQ(Stored(),
              (std::vector<std::tuple<int, QString, QString>>{{12, "Milk", ""}, {13, "Kefir", ""}}));
    ASSERT_EQ(again.Goods.RowCount(), 3);
    EXPECT_FALSE(again.Goods.Cell(2, kColNN).isEmpty());
}

TEST_F(EditorGoodsStore, AHundredThousandGoodsImportAndGenerateIntoTheDatabaseWithinTheirBounds) {
#if defined(__SANITIZE_ADDRESS__)
    // Under AddressSanitizer the time bounds are not enforced; the figures are still printed.
    constexpr bool kBound = false;
#else
    constexpr bool kBound = true;
#endif
    constexpr int kGoods = 100000;
    // Each run, the import and the generation, must take less than five seconds of the thread's
    // time.
    constexpr double kLimitMs = 5000;
    // Only the generator dialog is expected here; the reference cast throws for any other.
    seams_.runModal = [&](QDialog& dialog) {
        dynamic_cast<TClonePLUParamForm&>(dialog).strPLUNumber->setValue(kGoods);
        return int(QDialog::Accepted);
    };
    // Counts through the data module's connection; -1 when the query returns no row.
    auto storedCount = [&] {
        QSqlQuery q(dm_->Database());
        EXPECT_TRUE(q.exec("SELECT COUNT(*) FROM [" + ScaleTableName(ScaleTable::Goods, Address()) + "]"));
        return q.next() ? q.value(0).toInt() : -1;
    };
    {
        // The list is generated into a grid outside the window and written as CSV; the block frees
        // that grid before the window opens.
        TGoodsGrid grid;
        GeneratorParams p;
        p.count = kGoods;
        p.name = "Goods item with a name of some length";
        p.message1 = "Ingredients: water, salt, sugar";
        p.message2 = "Keep cold";
        GenerateGoods(grid, p, GoodsDefaults{});
        std::ofstream(dir_ / "big.csv", std::ios::binary) << CsvBytes(GridListTable(grid, true));
    }
    TMainScaleDataForm& w = Open(Address());
    files_.answer = QString::fromStdString((dir_ / "big.csv").string());
    files_.answerFilter = kLoadCsv;
    // Only the load action is timed.
    double start = editortest::ThreadMs();
    w.RunAction("ActionPLU_LoadList");
    const double importMs = editortest::ThreadMs() - start;
    ASSERT_EQ(w.Goods.RowCount(), kGoods + 1);
    EXPECT_EQ(storedCount(), kGoods);

    prompter_.answers = {true};
    // The clear's question is accepted, then the same number of goods is generated straight into
    // the emptied tables.
    w.RunAction("ActionPLU_ClearList");
    EXPECT_EQ(storedCount(), 0);
    start = editortest::ThreadMs();
    w.RunAction("ActionPLUGrid_GenPLU");
    const double generateMs = editortest::ThreadMs() - start;
    ASSERT_EQ(w.Goods.RowCount(), kGoods + 1);
    EXPECT_EQ(storedCount(), kGoods);
    // The clear's question is the only box: neither run showed an error.
    EXPECT_TRUE(prompter_.boxes.size() == 1u) << prompter_.boxes.size();  // the clearing's question
    std::printf(
        "[ figures  ] %d goods imported into the database in %.0f ms, %d generated into it in %.0f ms\n",
        kGoods, importMs, kGoods, generateMs);
    if (kBound) {
        EXPECT_LT(importMs, kLimitMs);
        EXPECT_LT(generateMs, kLimitMs);
    }
}

}  // namespace
