// The goods database module: the file is created or opened (never one of
// another format written to), a scale gets its four tables with their
// columns, an old goods table is upgraded with its rows kept, a partial set is
// completed, and an address that is no canonical IPv4 address names no table.

#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>
#include <filesystem>
#include <string_view>

#include "centre/editor/goods_database.h"
#include "tests/centre/shell/centre_fakes.h"
#include "tests/support/scratch_folder.h"

using namespace editor;
namespace fs = std::filesystem;

namespace {

struct Folder {
    Folder() : path(testutil::MakeScratchFolder("goods-db")) {}
    // Permissions are restored before removal because FileNameAndCreationFailures leaves a
    // read-only subfolder behind if an assertion returns early, and remove_all cannot delete
    // entries inside a folder without write permission. Errors go into an error_code so the
    // destructor never throws.
    ~Folder() {
        std::error_code ignored;
        fs::permissions(path, fs::perms::owner_all, ignored);
        fs::remove_all(path, ignored);
    }
    // Only builds a path inside the scratch folder. Nothing is created on disk until a module
    // opens the file.
    QString File(const char* name = "Kalmetor.mdb") const {
        return QString::fromStdString((path / name).string());
    }
    fs::path path;
};

QStringList Columns(QSqlDatabase database, const QString& table) {
    QSqlQuery query(database);
    EXPECT_TRUE(query.exec("PRAGMA table_info([" + table + "])"));
    QStringList names;
    while (query.next()) names << query.value(1).toString();
    return names;
}

// Snapshots every schema object as type|name|sql, sorted by name. Two snapshots are equal only if
// no table, index or trigger was created, dropped or altered in between.
QStringList Tables(QSqlDatabase database) {
    QSqlQuery query(database);
    EXPECT_TRUE(query.exec("SELECT type, name, sql FROM sqlite_master ORDER BY name"));
    QStringList rows;
    while (query.next())
        rows << query.value(0).toString() + "|" + query.value(1).toString() + "|" + query.value(2).toString();
    return rows;
}

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros can only be used in functions that
// return void.
QByteArray Bytes(const QString& file) {
    QFile f(file);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

// Checks that every byte was written, so a test that damages a file really compares against what
// it meant to write.
void Write(const QString& file, const QByteArray& bytes) {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// Column order of a goods table created from scratch. IcePercent and ProductionDate sit inside the
// list here. Only the upgrade test expects them at the end.
const QStringList kGoodsTableColumns = {
    "NN",         "NamePLU",     "Number",         "Code",          "Price",     "Dep",         "Tare",
    "IcePercent", "ShlefTime",   "ProductionDate", "PackageWeight", "Tolerance", "BarCodeType", "WeightUnit",
    "Label",      "PackageType", "Rebate",         "MessageNN",     "Comment",   "PLUImage"};

// Gives 19 names: NN, MessageNo, Message1 to Message16, then Comment.
QStringList MessageColumns() {
    QStringList list = {"NN", "MessageNo"};
    for (int i = 1; i <= 16; ++i) list << QString("Message%1").arg(i);
    return list << "Comment";
}

// An open module on a new file in the folder.
struct OpenModule {
    // The prompter is declared before dm, so it is constructed first and destroyed last, and dm
    // never holds a pointer to a destroyed prompter. The file name must be set before OpenDatabase
    // is called.
    explicit OpenModule(const Folder& folder) : dm(&prompter) {
        dm.SetDatabaseFile(folder.File());
        EXPECT_TRUE(dm.OpenDatabase()) << dm.LastError().toStdString();
    }
    centretest::FakePrompter prompter;
    TMainData_DM dm;
};

}  // namespace

TEST(GoodsDatabase, SuffixOnlyFromACanonicalAddress) {
    struct Case {
        const char* given;
        const char* suffix;
    };
    const Case cases[] = {
        {"192.168.0.5", "192_168_0_5"},
        {"192_168_0_5", "192_168_0_5"},
        {"0.0.0.0", "0_0_0_0"},
        {"255.255.255.255", "255_255_255_255"},
        {"1.2.3.4.x);DROP TABLE PLUsTable_1_2_3_4;--", ""},
        {"1.2.3.4.5", ""},
        {"1.2.3", ""},
        {"01.2.3.4", ""},
        {"256.1.1.1", ""},
        {" 1.2.3.4", ""},
        {"1.2.3.4]", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TableSuffix(c.given), QString(c.suffix)) << c.given;
        // A table name or CREATE statement is empty exactly when the suffix is. So no statement
        // text is ever built from an address that is refused.
        EXPECT_EQ(ScaleTableName(ScaleTable::Goods, c.given).isEmpty(), QString(c.suffix).isEmpty())
            << c.given;
        EXPECT_EQ(CreateTableStatement(ScaleTable::Messages, c.given).isEmpty(), QString(c.suffix).isEmpty());
    }
    EXPECT_EQ(ScaleTableName(ScaleTable::Goods, "192.168.0.5"), "PLUsTable_192_168_0_5");
    EXPECT_EQ(ScaleTableName(ScaleTable::Messages, "192.168.0.5"), "MessagesTable_192_168_0_5");
    EXPECT_EQ(ScaleTableName(ScaleTable::Keys, "192.168.0.5"), "KeysTable_192_168_0_5");
    EXPECT_EQ(ScaleTableName(ScaleTable::Groups, "192.168.0.5"), "GroupsTable_192_168_0_5");
}

TEST(GoodsDatabase, NewFileGetsAScalesFourTablesWithTheirColumns) {
    centretest::App();
    Folder folder;
    OpenModule m(folder);
    // Opening a new file creates it, and a successful open shows no message box.
    EXPECT_TRUE(QFile::exists(folder.File()));
    EXPECT_TRUE(m.prompter.boxes.empty());
    ASSERT_TRUE(m.dm.OpenScaleTables("192.168.0.5")) << m.dm.LastError().toStdString();
    EXPECT_EQ(m.dm.GoodsTable(), "PLUsTable_192_168_0_5");
    QSqlDatabase db = m.dm.Database();
    EXPECT_EQ(Columns(db, "PLUsTable_192_168_0_5"), kGoodsTableColumns);
    EXPECT_EQ(Columns(db, "MessagesTable_192_168_0_5"), MessageColumns());
    EXPECT_EQ(Columns(db, "KeysTable_192_168_0_5"), QStringList({"NN", "Key", "PLUNumber"}));
    EXPECT_EQ(Columns(db, "GroupsTable_192_168_0_5"), QStringList({"NN", "PLUNN", "GroupName", "Comment"}));

    // NN is assigned on insert and never handed out again after a delete.
    QSqlQuery q(db);
    // Three inserts get NN 1, 2 and 3. After NN 3 is deleted, the next insert gets 4 rather than
    // reusing 3. That is the AUTOINCREMENT guarantee; a plain SQLite integer key would give max+1,
    // which is 3.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(q.prepare("INSERT INTO [PLUsTable_192_168_0_5] (NamePLU) VALUES (?)"));
        q.addBindValue(QString("item %1").arg(i));
        ASSERT_TRUE(q.exec());
    }
    ASSERT_TRUE(q.exec("DELETE FROM [PLUsTable_192_168_0_5] WHERE NN = 3"));
    ASSERT_TRUE(q.exec("INSERT INTO [PLUsTable_192_168_0_5] (NamePLU) VALUES ('again')"));
    EXPECT_EQ(q.lastInsertId().toInt(), 4);
    // The name is required, as before.
    EXPECT_FALSE(q.exec("INSERT INTO [PLUsTable_192_168_0_5] (Number) VALUES (1)"));

    // A second scale keeps its own tables in the same file; the first keeps its rows.
    EXPECT_TRUE(m.dm.CloseScaleTables());
    // A second close still returns true, so closing is idempotent and callers need not track
    // whether tables are open.
    EXPECT_TRUE(m.dm.CloseScaleTables());
    EXPECT_FALSE(m.dm.TablesOpen());
    ASSERT_TRUE(m.dm.OpenScaleTables("192.168.0.6"));
    EXPECT_EQ(m.dm.MessagesTable(), "MessagesTable_192_168_0_6");
    // The new scale's goods table starts empty, while the first scale keeps its three rows: items
    // 0 and 1 plus "again".
    ASSERT_TRUE(q.exec("SELECT count(*) FROM [PLUsTable_192_168_0_6]"));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toInt(), 0);
    ASSERT_TRUE(q.exec("SELECT count(*) FROM [PLUsTable_192_168_0_5]"));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toInt(), 3);
}

TEST(GoodsDatabase, ValuesComeBackAsWritten) {
    centretest::App();
    Folder folder;
    // The channel values stay within 0 to 255: at most 39*6=234, 29*8=232 and (39+29)*3=204. So
    // every pixel is stored exactly.
    QImage picture(40, 30, QImage::Format_RGB32);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) picture.setPixel(x, y, qRgb(x * 6, y * 8, (x + y) * 3));
    // The name is Cyrillic text plus 250 more non-ASCII characters. It checks that a long UTF-8
    // name is neither truncated nor re-encoded.
    const QString longName = QString::fromUtf8("Сыр «Российский» 50% ") + QString(250, QChar(0x0416));
    // The CR LF pairs must come back unchanged, not normalised to LF.
    const QString message = "line one\r\nline two\r\n" + QString(1000, QChar(0x044F));
    {
        OpenModule m(folder);
        ASSERT_TRUE(m.dm.OpenScaleTables("10.0.0.1"));
        QSqlQuery q(m.dm.Database());
        ASSERT_TRUE(q.prepare(
            "INSERT INTO [MessagesTable_10_0_0_1] (Message1, Message2, Message16) VALUES (?, ?, ?)"));
        q.addBindValue(message);
        q.addBindValue("007");  // a memo keeps its text, leading zeros and all
        // Written as text, "1.50" must come back as "1.50", not as the number 1.5.
        q.addBindValue("1.50");
        ASSERT_TRUE(q.exec());
        // This key links the goods row to its message row; the later join matches m.NN =
        // g.MessageNN.
        const int messageNN = q.lastInsertId().toInt();
        ASSERT_TRUE(q.prepare(
            "INSERT INTO [PLUsTable_10_0_0_1] (NamePLU, Price, ProductionDate, MessageNN, PLUImage) "
            "VALUES (?, ?, ?, ?, ?)"));
        q.addBindValue(longName);
        q.addBindValue(12.34);
        // The fractional part of ProductionDate must survive storage as a real.
        q.addBindValue(46000.75);
        q.addBindValue(messageNN);
        // The image goes into the BLOB column as the byte stream that PictureToBitmapStream
        // produces.
        q.addBindValue(PictureToBitmapStream(picture));
        ASSERT_TRUE(q.exec());
    }
    // Reopened by a new module, as at the next start.
    OpenModule m(folder);
    ASSERT_TRUE(m.dm.OpenScaleTables("10_0_0_1"));
    QSqlQuery q(m.dm.Database());
    ASSERT_TRUE(
        q.exec("SELECT g.NamePLU, g.Price, g.ProductionDate, g.PLUImage, m.Message1, m.Message2, m.Message16 "
               "FROM [PLUsTable_10_0_0_1] g JOIN [MessagesTable_10_0_0_1] m ON m.NN = g.MessageNN"));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toString(), longName);
    EXPECT_DOUBLE_EQ(q.value(1).toDouble(), 12.34);
    EXPECT_DOUBLE_EQ(q.value(2).toDouble(), 46000.75);
    // The read-back image is converted to the original's format so the comparison is on pixels
    // alone.
    EXPECT_EQ(PictureFromBitmapStream(q.value(3).toByteArray()).convertToFormat(QImage::Format_RGB32),
              picture);
    EXPECT_EQ(q.value(4).toString(), message);
    EXPECT_EQ(q.value(5).toString(), "007");
    EXPECT_EQ(q.value(6).toString(), "1.50");
    // A null image encodes to no bytes, and bytes that are not a bitmap decode to a null image.
    EXPECT_TRUE(PictureToBitmapStream(QImage()).isEmpty());
    EXPECT_TRUE(PictureFromBitmapStream("not a bitmap").isNull());
}

TEST(GoodsDatabase, OldGoodsTableIsUpgradedWithItsRows) {
    centretest::App();
    Folder folder;
    OpenModule m(folder);
    QSqlDatabase db = m.dm.Database();
    QSqlQuery q(db);
    // This goods table lacks IcePercent and ProductionDate. The other three tables are created
    // current, so only the goods table needs upgrading.
    ASSERT_TRUE(
        q.exec("CREATE TABLE [PLUsTable_192_168_0_5] ([NN] INTEGER PRIMARY KEY AUTOINCREMENT, "
               "[NamePLU] text NOT NULL, [Number] integer NULL, [Code] integer NULL, [Price] Double NULL, "
               "[Dep] integer NULL, [Tare] Double NULL, [ShlefTime] integer NULL, [PackageWeight] Double "
               "NULL, [Tolerance] integer NULL, [BarCodeType] integer NULL, [WeightUnit] Double NULL, "
               "[Label] integer NULL, [PackageType] integer NULL, [Rebate] integer NULL, [MessageNN] int "
               "NULL, [Comment] text NULL, [PLUImage] BLOB NULL)"));
    ASSERT_TRUE(q.exec("INSERT INTO [PLUsTable_192_168_0_5] (NamePLU, Number) VALUES ('Old goods', 17)"));
    for (ScaleTable t : {ScaleTable::Messages, ScaleTable::Keys, ScaleTable::Groups})
        ASSERT_TRUE(q.exec(CreateTableStatement(t, "192.168.0.5")));

    // Opening adds the two missing columns, keeps the existing row, and returns true.
    ASSERT_TRUE(m.dm.OpenScaleTables("192.168.0.5")) << m.dm.LastError().toStdString();
    // The expected order puts the two added columns after PLUImage, not in their place in a fresh
    // table.
    QStringList expected = kGoodsTableColumns;
    expected.removeAll("IcePercent");
    expected.removeAll("ProductionDate");
    expected << "IcePercent"
             << "ProductionDate";
    EXPECT_EQ(Columns(db, "PLUsTable_192_168_0_5"), expected);
    ASSERT_TRUE(
        q.exec("SELECT NN, NamePLU, Number, IcePercent, ProductionDate FROM [PLUsTable_192_168_0_5]"));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(1).toString(), "Old goods");
    EXPECT_EQ(q.value(2).toInt(), 17);
    // The old row gets NULL in both added columns.
    EXPECT_TRUE(q.value(3).isNull());
    EXPECT_TRUE(q.value(4).isNull());
    EXPECT_FALSE(q.next());

    // A second open of the upgraded table adds nothing, so the columns neither change nor repeat.
    m.dm.CloseScaleTables();
    ASSERT_TRUE(m.dm.OpenScaleTables("192.168.0.5"));
    EXPECT_EQ(Columns(db, "PLUsTable_192_168_0_5"), expected);
}

TEST(GoodsDatabase, PartialSetIsCompletedAndAForeignTableRefused) {
    centretest::App();
    Folder folder;
    OpenModule m(folder);
    QSqlDatabase db = m.dm.Database();
    QSqlQuery q(db);
    // Only the goods and keys tables exist beforehand. Opening must create the missing messages
    // and groups tables without touching the goods row.
    ASSERT_TRUE(q.exec(CreateTableStatement(ScaleTable::Goods, "192.168.0.5")));
    ASSERT_TRUE(q.exec(CreateTableStatement(ScaleTable::Keys, "192.168.0.5")));
    ASSERT_TRUE(q.exec("INSERT INTO [PLUsTable_192_168_0_5] (NamePLU) VALUES ('kept')"));
    ASSERT_TRUE(m.dm.OpenScaleTables("192.168.0.5"));
    EXPECT_EQ(Columns(db, "MessagesTable_192_168_0_5"), MessageColumns());
    EXPECT_EQ(Columns(db, "GroupsTable_192_168_0_5"), QStringList({"NN", "PLUNN", "GroupName", "Comment"}));
    ASSERT_TRUE(q.exec("SELECT NamePLU FROM [PLUsTable_192_168_0_5]"));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toString(), "kept");

    // A table of that name without the columns it needs cannot be completed.
    m.dm.CloseScaleTables();
    // SQLite table names are case-insensitive, so this lowercase table takes the name
    // MessagesTable_10_1_1_1. It lacks most message columns, so opening fails, names Message16 in
    // the error and leaves no tables open.
    ASSERT_TRUE(q.exec("CREATE TABLE [messagestable_10_1_1_1] ([NN] integer, [Message1] TEXT)"));
    EXPECT_FALSE(m.dm.OpenScaleTables("10.1.1.1"));
    EXPECT_TRUE(m.dm.LastError().contains("Message16")) << m.dm.LastError().toStdString();
    EXPECT_FALSE(m.dm.TablesOpen());
}

TEST(GoodsDatabase, ExecuteSqlListStopsAtTheFirstFailure) {
    centretest::App();
    Folder folder;
    OpenModule m(folder);
    QSqlDatabase db = m.dm.Database();
    // An empty list runs nothing and counts as success.
    EXPECT_TRUE(ExecuteSqlList(db, {}));
    QString error;
    // The second statement fails because First already exists, so the third never runs. The first
    // is not undone: x stays readable, and Third is absent.
    EXPECT_FALSE(ExecuteSqlList(db,
                                {"CREATE TABLE [First] ([x] integer)", "CREATE TABLE [First] ([y] integer)",
                                 "CREATE TABLE [Third] ([z])"},
                                &error));
    EXPECT_FALSE(error.isEmpty());
    QSqlQuery q(db);
    EXPECT_TRUE(q.exec("SELECT x FROM [First]"));
    EXPECT_FALSE(q.exec("SELECT z FROM [Third]"));
}

TEST(GoodsDatabase, HostileAddressesCreateAndDropNothing) {
    centretest::App();
    Folder folder;
    OpenModule m(folder);
    // A real table set is created first, so the snapshot contains tables a crafted address might
    // try to drop.
    ASSERT_TRUE(m.dm.OpenScaleTables("1.2.3.4"));
    m.dm.CloseScaleTables();
    QSqlDatabase db = m.dm.Database();
    const QStringList before = Tables(db);
    for (const char* address : {"1.2.3.4.x);DROP TABLE PLUsTable_1_2_3_4;--", "1.2.3.4.5", "1.2.3",
                                "1_2_3_4]; DROP TABLE [PLUsTable_1_2_3_4", "1.2.3.04"}) {
        EXPECT_FALSE(m.dm.OpenScaleTables(address)) << address;
        EXPECT_FALSE(m.dm.TablesOpen());
        EXPECT_FALSE(m.dm.LastError().isEmpty());
        EXPECT_FALSE(m.dm.CreateScaleTables(address)) << address;
        EXPECT_FALSE(m.dm.AddIcePercentColumn(address)) << address;
        EXPECT_FALSE(m.dm.AddProductionDateColumn(address)) << address;
    }
    EXPECT_EQ(Tables(db), before);
    EXPECT_TRUE(m.prompter.boxes.empty());
}

TEST(GoodsDatabase, AFileOfAnotherFormatIsReportedAndLeftAlone) {
    centretest::App();
    Folder folder;
    const QString file = folder.File();
    // The explicit length keeps the embedded zero bytes. A QByteArray built from a bare char
    // pointer would stop at the first zero.
    QByteArray old("Standard Jet DB\0\0\0\0", 19);
    old += QByteArray(3000, '\x5a');
    Write(file, old);
    centretest::FakePrompter prompter;
    TMainData_DM dm(&prompter);
    dm.SetDatabaseFile(file);
    EXPECT_FALSE(dm.OpenDatabase());
    EXPECT_FALSE(dm.IsConnected());
    // Exactly one box is shown. Its text is the fixed message, the file path, a blank line, then
    // the driver's error in parentheses.
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].caption, "Error open database");
    EXPECT_TRUE(prompter.boxes[0].text.startsWith("Error open database " + file + "\n\n("))
        << prompter.boxes[0].text.toStdString();
    EXPECT_TRUE(prompter.boxes[0].text.contains("cannot read"));
    EXPECT_FALSE(dm.OpenScaleTables("192.168.0.5"));
    // The file is byte-for-byte unchanged, and no SQLite rollback journal was left beside it. The
    // open wrote nothing.
    EXPECT_EQ(Bytes(file), old);
    EXPECT_FALSE(QFile::exists(file + "-journal"));
}

TEST(GoodsDatabase, ADamagedDatabaseIsReportedNotCrashed) {
    centretest::App();
    Folder folder;
    const QString file = folder.File();
    {
        // This block makes a valid database with a full table set, and closes it when the module
        // goes out of scope.
        OpenModule m(folder);
        ASSERT_TRUE(m.dm.OpenScaleTables("192.168.0.5"));
    }
    QByteArray bytes = Bytes(file);
    // The file must be longer than 4096 bytes so the overwrite below stays inside it.
    ASSERT_GT(bytes.size(), 4096);
    // Bytes 0 to 99, the SQLite file header, are kept, so the file still looks like SQLite. The
    // rest of the first 4096 bytes is overwritten.
    for (int i = 100; i < 4096; ++i) bytes[i] = static_cast<char>(0xA5 ^ i);
    Write(file, bytes);
    centretest::FakePrompter prompter;
    TMainData_DM dm(&prompter);
    dm.SetDatabaseFile(file);
    // Either outcome passes: the open may succeed and fail on the tables, or fail at once. In both
    // cases the failure must be reported, not end the process.
    if (dm.OpenDatabase()) {
        // Opened: then the tables cannot be read, and that is said.
        EXPECT_FALSE(dm.OpenScaleTables("192.168.0.5"));
        EXPECT_FALSE(dm.LastError().isEmpty());
    } else {
        ASSERT_EQ(prompter.boxes.size(), 1u);
        EXPECT_EQ(prompter.boxes[0].caption, "Error open database");
    }
}

TEST(GoodsDatabase, FileNameAndCreationFailures) {
    centretest::App();
    Folder folder;
    centretest::FakePrompter prompter;
    TMainData_DM dm(&prompter);
    // With no file name set, opening fails quietly and table opening is refused too.
    EXPECT_FALSE(dm.OpenDatabase());  // no name yet: no box
    EXPECT_TRUE(prompter.boxes.empty());
    EXPECT_FALSE(dm.OpenScaleTables("192.168.0.5"));

    // A folder that does not exist: the creation error names the file.
    const QString missing = QString::fromStdString((folder.path / "no-such" / "Kalmetor.mdb").string());
    dm.SetDatabaseFile(missing);
    EXPECT_FALSE(dm.OpenDatabase());
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].caption, "Ошибка создания базы данных");
    // The text starts with the fixed message, then the path, a blank line and the driver error in
    // parentheses.
    EXPECT_TRUE(prompter.boxes[0].text.startsWith("Ошибка создании базы данных " + missing + "\n\n("));

    // The same name again keeps an open connection; another one closes it.
    dm.SetDatabaseFile(folder.File());
    ASSERT_TRUE(dm.OpenDatabase());
    // Setting the same name again keeps the connection. A different name closes it but creates no
    // file; only OpenDatabase creates one.
    dm.SetDatabaseFile(folder.File());
    EXPECT_TRUE(dm.IsConnected());
    dm.SetDatabaseFile(folder.File("Other.mdb"));
    EXPECT_FALSE(dm.IsConnected());
    EXPECT_FALSE(QFile::exists(folder.File("Other.mdb")));

    // Permission bits do not stop root from writing, so the locked-folder case cannot fail for
    // root.
    if (geteuid() == 0) GTEST_SKIP() << "root may write into any folder";
    const fs::path locked = folder.path / "locked";
    fs::create_directory(locked);
    // The folder can be listed but not written to, so the database file cannot be created in it.
    // The box names the folder with a trailing slash.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    prompter.boxes.clear();
    dm.SetDatabaseFile(QString::fromStdString((locked / "Kalmetor.mdb").string()));
    EXPECT_FALSE(dm.OpenDatabase());
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].caption, "Ошибка доступа");
    EXPECT_EQ(prompter.boxes[0].text, "Недостаточно прав для создания файлов в каталоге " +
                                          QString::fromStdString(locked.string()) + "/");
    // Write permission is restored so the folder can be removed. The Folder destructor does the
    // same if an assertion returns first.
    fs::permissions(locked, fs::perms::owner_all);
}

// ---- The editor's mirror of its goods grid -------------------------------------------

#include "centre/editor/goods_mirror.h"

namespace {

const char* const kScale = "192.168.0.5";

// A goods row with every stored column filled; message lines with CR LF and
// Cyrillic, the longest texts the editor keeps, and a picture.
void FillRow(TGoodsGrid& grid, int r, int n) {
    const GoodsLists& lists = GoodsLists::English();
    grid.SetCell(r, kColNumber, QString::number(100000 + n));
    grid.SetCell(r, kColName,
                 QString::fromUtf8("Колбаса «Докторская» №") + QString::number(n) + QString(230, 'x'));
    grid.SetCell(r, kColCode, QString::number(2000000 + n));
    grid.SetCell(r, kColBarCodeType, lists.barcodes.at(3));
    // For n=1 this is 124.45, the price the last test expects to find stored.
    grid.SetCell(r, kColPrice, FloatText(123.45 + n));
    grid.SetCell(r, kColWeightUnit, lists.weightUnits.at(2));
    grid.SetCell(r, kColDep, "7");
    grid.SetCell(r, kColTare, FloatText(0.015));
    grid.SetCell(r, kColIcePercent, FloatText(12.5));
    grid.SetCell(r, kColShlefTime, "30");
    grid.SetCell(r, kColProductionDate, FloatText(46000.5));
    grid.SetCell(r, kColLabel, lists.labelFormats.at(1));
    grid.SetCell(r, kColRebate, RebateTextFromCode(15));
    grid.SetCell(r, kColPackageType, lists.packageTypes.at(1));
    grid.SetCell(r, kColPackageWeight, FloatText(0.5));
    grid.SetCell(r, kColTolerance, "3");
    // Each of the 16 message lines holds a CR LF pair and 1000 more characters.
    for (int i = 0; i < 16; ++i)
        grid.SetCell(r, kColMessage1 + i,
                     QString::fromUtf8("Строка %1\r\nвторая ").arg(i + 1) + QString(1000, QChar(0x0416)));
}

QImage Picture() {
    // The channel values stay within 0 to 255: at most 31*7=217 and 19*11=209.
    QImage image(32, 20, QImage::Format_RGB32);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 32; ++x) image.setPixel(x, y, qRgb(x * 7, y * 11, 90));
    return image;
}

// Counts rows in the named table of kScale. It returns -1 when the query gives no row.
int Count(TMainData_DM& dm, const char* table) {
    QSqlQuery q(dm.Database());
    EXPECT_TRUE(q.exec(QString("SELECT count(*) FROM [%1_192_168_0_5]").arg(table)));
    return q.next() ? q.value(0).toInt() : -1;
}

}  // namespace

TEST(GoodsMirror, AFullRowRoundTripsAndAnEditKeepsItsKey) {
    centretest::App();
    Folder folder;
    const GoodsMirrorLists lists;
    TGoodsGrid grid;
    grid.SetRowCount(3);
    FillRow(grid, 1, 1);
    FillRow(grid, 2, 2);
    grid.SetPicture(2, Picture());
    {
        OpenModule m(folder);
        QString error;
        // A save without keeping tables open closes them afterwards. It writes the new key back
        // into the row's NN cell, giving 1 and 2.
        ASSERT_TRUE(SaveGoodsRowToDatabase(m.dm, kScale, grid, 1, false, lists, &error))
            << error.toStdString();
        ASSERT_TRUE(SaveGoodsRowToDatabase(m.dm, kScale, grid, 2, false, lists, &error))
            << error.toStdString();
        EXPECT_FALSE(m.dm.TablesOpen());
        EXPECT_EQ(grid.Cell(1, kColNN), "1");
        EXPECT_EQ(grid.Cell(2, kColNN), "2");
        // Row 2 already has NN 2, so this save updates that row rather than inserting one. The
        // count below stays 2.
        grid.SetCell(2, kColPrice, FloatText(9.99));
        ASSERT_TRUE(SaveGoodsRowToDatabase(m.dm, kScale, grid, 2, false, lists, &error));
        EXPECT_EQ(grid.Cell(2, kColNN), "2");
    }
    OpenModule m(folder);
    EXPECT_EQ(Count(m.dm, "PLUsTable"), 2);
    EXPECT_EQ(Count(m.dm, "MessagesTable"), 2);
    TGoodsGrid loaded;
    QString error;
    // Row 0 is kept apart, so two stored rows load as three grid rows.
    ASSERT_TRUE(LoadGoodsFromDatabase(m.dm, kScale, loaded, lists, &error)) << error.toStdString();
    ASSERT_EQ(loaded.RowCount(), 3);
    for (int r = 1; r <= 2; ++r) {
        EXPECT_EQ(loaded.Cell(r, kColNo), QString::number(r));
        // Compares every column from kColNumber through kColNN, so each stored field must load
        // back as the exact text that was saved.
        for (int c = kColNumber; c <= kColNN; ++c)
            EXPECT_EQ(loaded.Cell(r, c), grid.Cell(r, c)) << r << "," << c;
    }
    // Row 1 had no picture and loads with a null one.
    EXPECT_TRUE(loaded.Picture(1).isNull());
    EXPECT_EQ(loaded.Picture(2).convertToFormat(QImage::Format_RGB32), Picture());
}

TEST(GoodsMirror, ListFallbacksEmptyDatesAndClearedMessages) {
    centretest::App();
    Folder folder;
    GoodsMirrorLists lists;
    // A text not found in its list is stored as these default indexes. The loaded cells therefore
    // show the list entries at 1, 2 and 0.
    lists.defaults[gfWeightUnit] = 1;
    lists.defaults[gfLabel] = 2;
    lists.defaults[gfPackageType] = 0;
    TGoodsGrid grid;
    grid.SetRowCount(3);
    FillRow(grid, 1, 1);
    FillRow(grid, 2, 2);
    OpenModule m(folder);
    ASSERT_TRUE(SaveGoodsRowToDatabase(m.dm, kScale, grid, 1, false, lists));
    ASSERT_TRUE(SaveGoodsRowToDatabase(m.dm, kScale, grid, 2, false, lists));
    // Row 1: texts not in their lists, date 0, every message line emptied.
    grid.SetCell(1, kColWeightUnit, "furlong");
    grid.SetCell(1, kColLabel, "no such label");
    grid.SetCell(1, kColPackageType, "crate");
    // A date of 0 is loaded back as an empty cell.
    grid.SetCell(1, kColProductionDate, "0");
    // Emptying all 16 lines removes row 1's message row, which is why one message row remains
    // below.
    for (int i = 0; i < 16; ++i) grid.SetCell(1, kColMessage1 + i, QString());
    ASSERT_TRUE(SaveGoodsRowToDatabase(m.dm, kScale, grid, 1, false, lists));
    // Row 2: the date emptied; a date cell without a number keeps the stored one.
    grid.SetCell(2, kColProductionDate, QString());
    ASSERT_TRUE(SaveGoodsRowToDatabase(m.dm, kScale, grid, 2, false, lists));
    EXPECT_EQ(Count(m.dm, "MessagesTable"), 1);

    TGoodsGrid loaded;
    ASSERT_TRUE(LoadGoodsFromDatabase(m.dm, kScale, loaded, lists));
    ASSERT_EQ(loaded.RowCount(), 3);
    const GoodsLists& english = GoodsLists::English();
    EXPECT_EQ(loaded.Cell(1, kColWeightUnit), english.weightUnits.at(1));
    EXPECT_EQ(loaded.Cell(1, kColLabel), english.labelFormats.at(2));
    EXPECT_EQ(loaded.Cell(1, kColPackageType), english.packageTypes.at(0));
    EXPECT_EQ(loaded.Cell(1, kColProductionDate), "");
    EXPECT_EQ(loaded.Cell(2, kColProductionDate), "");
    for (int i = 0; i < 16; ++i) EXPECT_EQ(loaded.Cell(1, kColMessage1 + i), "") << i;
    EXPECT_EQ(loaded.Cell(2, kColMessage16), grid.Cell(2, kColMessage16));

    // A date that is a number is stored. The text "yesterday" that follows is not a number, so the
    // stored 45000.25 is kept.
    grid.SetCell(2, kColProductionDate, FloatText(45000.25));
    ASSERT_TRUE(SaveGoodsRowToDatabase(m.dm, kScale, grid, 2, false, lists));
    grid.SetCell(2, kColProductionDate, "yesterday");
    ASSERT_TRUE(SaveGoodsRowToDatabase(m.dm, kScale, grid, 2, false, lists));
    TGoodsGrid again;
    ASSERT_TRUE(LoadGoodsFromDatabase(m.dm, kScale, again, lists));
    EXPECT_EQ(again.Cell(2, kColProductionDate), FloatText(45000.25));
}

TEST(GoodsMirror, DeleteClearAndRunsOfManyRows) {
    centretest::App();
    Folder folder;
    const GoodsMirrorLists lists;
    OpenModule m(folder);
    TGoodsGrid grid;
    grid.SetRowCount(4);
    for (int r = 1; r <= 3; ++r) FillRow(grid, r, r);
    ASSERT_TRUE(SaveGoodsRowToDatabase(m.dm, kScale, grid, 1, false, lists));
    ASSERT_TRUE(SaveGoodsRowToDatabase(m.dm, kScale, grid, 2, false, lists));
    // Row 3 was never stored: nothing is deleted.
    ASSERT_TRUE(DeleteGoodsRowFromDatabase(m.dm, kScale, grid, 3));
    EXPECT_EQ(Count(m.dm, "PLUsTable"), 2);
    // Deleting row 1 removes both its goods row and its message row.
    ASSERT_TRUE(DeleteGoodsRowFromDatabase(m.dm, kScale, grid, 1));
    EXPECT_EQ(Count(m.dm, "PLUsTable"), 1);
    EXPECT_EQ(Count(m.dm, "MessagesTable"), 1);

    // An import: cleared, then every row appended, as one transaction.
    const int many = 5000;
    TGoodsGrid big;
    big.SetRowCount(many + 1);
    for (int r = 1; r <= many; ++r) {
        big.SetCell(r, kColNumber, QString::number(r));
        big.SetCell(r, kColName, QString("goods %1").arg(r));
        if (r % 2 == 0) big.SetCell(r, kColMessage1, QString("line %1").arg(r));
    }
    ASSERT_TRUE(ClearGoodsDatabase(m.dm, kScale));
    EXPECT_EQ(Count(m.dm, "PLUsTable"), 0);
    EXPECT_EQ(Count(m.dm, "MessagesTable"), 0);
    QString error;
    ASSERT_TRUE(SaveAllGoodsToDatabase(m.dm, kScale, big, lists, &error)) << error.toStdString();
    EXPECT_EQ(Count(m.dm, "PLUsTable"), many);
    EXPECT_EQ(Count(m.dm, "MessagesTable"), many / 2);

    // A run of rows kept open (goods read from a scale, the generator) is
    // committed when the caller closes the tables.
    ASSERT_TRUE(ClearGoodsDatabase(m.dm, kScale));
    for (int r = 1; r <= many; ++r) {
        // The NN cells are cleared first because the tables were cleared. Each save must insert a
        // new row rather than update a key that no longer exists.
        big.SetCell(r, kColNN, QString());
        // Passing true leaves the tables open between rows. The 5000 saves are committed together
        // by CloseScaleTables.
        ASSERT_TRUE(SaveGoodsRowToDatabase(m.dm, kScale, big, r, true, lists, &error)) << r;
    }
    EXPECT_TRUE(m.dm.TablesOpen());
    EXPECT_TRUE(m.dm.CloseScaleTables());
    TGoodsGrid loaded;
    ASSERT_TRUE(LoadGoodsFromDatabase(m.dm, kScale, loaded, lists));
    ASSERT_EQ(loaded.RowCount(), many + 1);
    EXPECT_EQ(loaded.Cell(many, kColName), QString("goods %1").arg(many));
    EXPECT_EQ(loaded.Cell(many, kColMessage1), QString("line %1").arg(many));

    // An import stops at the first row without a number; the rows before it stay.
    big.SetCell(101, kColProductionDate, "not a date");
    ASSERT_TRUE(ClearGoodsDatabase(m.dm, kScale));
    EXPECT_FALSE(SaveAllGoodsToDatabase(m.dm, kScale, big, lists, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(Count(m.dm, "PLUsTable"), 100);
}

TEST(GoodsMirror, ARefusedWriteIsReportedAndLeavesNoHalfRow) {
    centretest::App();
    Folder folder;
    const GoodsMirrorLists lists;
    OpenModule m(folder);
    ASSERT_TRUE(m.dm.OpenScaleTables(kScale));
    m.dm.CloseScaleTables();
    QSqlQuery q(m.dm.Database());
    // The trigger aborts every insert into the goods table with a known message, so the save must
    // fail and pass that message on.
    ASSERT_TRUE(
        q.exec("CREATE TRIGGER [refuse] BEFORE INSERT ON [PLUsTable_192_168_0_5] "
               "BEGIN SELECT RAISE(ABORT, 'disk says no'); END"));
    TGoodsGrid grid;
    grid.SetRowCount(2);
    FillRow(grid, 1, 1);
    QString error;
    EXPECT_FALSE(SaveGoodsRowToDatabase(m.dm, kScale, grid, 1, false, lists, &error));
    EXPECT_TRUE(error.contains("disk says no")) << error.toStdString();
    // No key is written back, and no message row is left. The message insert did not survive the
    // failed save.
    EXPECT_EQ(grid.Cell(1, kColNN), "");
    EXPECT_EQ(Count(m.dm, "MessagesTable"), 0);
    EXPECT_FALSE(m.dm.TablesOpen());
    // A hostile address writes nothing and says why.
    EXPECT_FALSE(SaveGoodsRowToDatabase(m.dm, "1.2.3.4.x);DROP TABLE x;--", grid, 1, false, lists, &error));
    EXPECT_FALSE(error.isEmpty());
}

// ---- A replace of the stored goods that a kill cuts short ------------------------------

namespace {

// Kills the process when its connection starts the hits-th statement that
// begins with prefix: the centre killed at that point of a store.
struct KillPoint {
    // The start of the SQL text to watch for.
    const char* prefix;
    // Counts down on each statement that matches; the kill happens when it reaches zero.
    int hits;
};

// This has the sqlite3_trace_v2 callback signature. For SQLITE_TRACE_STMT the last argument is the
// statement's SQL text. SIGKILL cannot be caught, so no rollback or commit code runs after it. The
// callback returns 0 as SQLite requires.
int KillWhenReached(unsigned, void* context, void*, void* sql) {
    auto* point = static_cast<KillPoint*>(context);
    if (sql != nullptr && std::string_view(static_cast<const char*>(sql)).starts_with(point->prefix) &&
        --point->hits == 0)
        raise(SIGKILL);
    return 0;
}

// Every stored goods row of the scale as the next opening shows it: number, name, message line 1.
std::vector<std::string> StoredRows(const Folder& folder) {
    OpenModule m(folder);
    TGoodsGrid grid;
    QString error;
    EXPECT_TRUE(LoadGoodsFromDatabase(m.dm, kScale, grid, GoodsMirrorLists{}, &error)) << error.toStdString();
    std::vector<std::string> rows;
    for (int r = 1; r < grid.RowCount(); ++r)
        rows.push_back(
            (grid.Cell(r, kColNumber) + "|" + grid.Cell(r, kColName) + "|" + grid.Cell(r, kColMessage1))
                .toStdString());
    return rows;
}

// Builds rows numbered 1 to count. Odd-numbered rows get a message line, so row 6 has none and row
// 300 has none.
std::vector<GoodsRow> NewGoods(int count, const QString& name) {
    TGoodsGrid grid;
    grid.SetRowCount(count + 1);
    for (int r = 1; r <= count; ++r) {
        grid.SetCell(r, kColNumber, QString::number(r));
        grid.SetCell(r, kColName, name + QString::number(r));
        if (r % 2) grid.SetCell(r, kColMessage1, "message of " + name + QString::number(r));
    }
    std::vector<GoodsRow> rows;
    for (int r = 1; r <= count; ++r) rows.push_back(grid.Row(r));
    return rows;
}

}  // namespace

TEST(GoodsMirror, AStoreKilledAnywhereBetweenTheClearAndTheCommitLeavesTheOldGoods) {
    centretest::App();
    Folder folder;
    {
        OpenModule m(folder);
        std::vector<GoodsRow> old = NewGoods(20, "old goods ");
        QString error;
        ASSERT_TRUE(ReplaceAllGoodsInDatabase(m.dm, kScale, old, GoodsMirrorLists{}, &error))
            << error.toStdString();
    }
    const std::vector<std::string> before = StoredRows(folder);
    ASSERT_EQ(before.size(), 20u);
    EXPECT_EQ(before[0], "1|old goods 1|message of old goods 1");

    // Insert number 200 fires after 199 new goods rows are written. Each point lies after the old
    // goods are deleted and before the commit.
    const KillPoint points[] = {
        {"DELETE FROM [MessagesTable_", 1},  // the goods already deleted
        {"INSERT INTO [PLUsTable_", 1},      // both tables cleared, nothing written
        {"INSERT INTO [PLUsTable_", 200},    // half the new goods written
        {"COMMIT", 1},                       // all written, not yet committed
    };
    for (const KillPoint& point : points) {
        SCOPED_TRACE(std::string(point.prefix) + " #" + std::to_string(point.hits));
        // The child opens its own connection after the fork. Every module of the parent has
        // already been destroyed at this point.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child has a connection of its own, as a second run of the centre would.
            TMainData_DM dm(nullptr);
            dm.SetDatabaseFile(folder.File());
            // Distinct exit codes separate setup failures from the expected kill, and the parent's
            // assertion prints them.
            if (!dm.OpenDatabase()) _exit(3);
            const QVariant handle = dm.Database().driver()->handle();
            // The type name check confirms the handle really holds a sqlite3 pointer before it is
            // cast.
            if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0) _exit(4);
            KillPoint mine = point;
            sqlite3_trace_v2(*static_cast<sqlite3* const*>(handle.constData()), SQLITE_TRACE_STMT,
                             KillWhenReached, &mine);
            std::vector<GoodsRow> rows = NewGoods(300, "new goods ");
            // The result is ignored because the child should die inside this call. Reaching
            // _exit(0) means no kill point was hit, and the parent's check then fails.
            ReplaceAllGoodsInDatabase(dm, kScale, rows, GoodsMirrorLists{});
            // _exit skips atexit handlers and static destructors, so the forked copy of the test
            // process does no cleanup of its own.
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // Killed at the point: the point lies inside the store.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "exit " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        // Each killed store left nothing visible: the old 20 rows read back unchanged.
        EXPECT_EQ(StoredRows(folder), before);
    }

    // Not killed, the same store replaces them whole.
    {
        OpenModule m(folder);
        std::vector<GoodsRow> rows = NewGoods(300, "new goods ");
        // A goods item with an empty name is accepted by the store and loads back as an empty name
        // ("6||").
        rows[5].cells[kColName] = QString();  // a scale's goods item may have no name
        QString error;
        ASSERT_TRUE(ReplaceAllGoodsInDatabase(m.dm, kScale, rows, GoodsMirrorLists{}, &error))
            << error.toStdString();
        // The old rows took keys 1 to 20. Each killed store was rolled back, so it consumed no
        // keys, and the 300 new rows get 21 to 320.
        EXPECT_EQ(rows[299].cells[kColNN], "320");  // keys are never handed out twice
    }
    const std::vector<std::string> after = StoredRows(folder);
    ASSERT_EQ(after.size(), 300u);
    EXPECT_EQ(after[5], "6||");
    EXPECT_EQ(after[299], "300|new goods 300|");

    // A row that cannot be stored is named, and the goods stay as they were.
    OpenModule m(folder);
    std::vector<GoodsRow> bad = NewGoods(3, "bad goods ");
    // The third row's price cannot be parsed. The error names the row, the column and the value.
    bad[2].cells[kColPrice] = "1.2.3";
    QString error;
    EXPECT_FALSE(ReplaceAllGoodsInDatabase(m.dm, kScale, bad, GoodsMirrorLists{}, &error));
    EXPECT_EQ(error.toStdString(), "row 3, column \"Price\": '1.2.3' is not a valid floating point value")
        << error.toStdString();
    // The first row gets no key back, and the stored goods are unchanged, so nothing of the failed
    // store was kept.
    EXPECT_EQ(bad[0].cells[kColNN], "");
    EXPECT_EQ(StoredRows(folder), after);
}

// The goods table as stored files have it, and each value as it is stored
// (its type too): the columns and the row write are built from the shared
// goods-field table, which must give exactly these.
TEST(GoodsMirror, TheGoodsTableAndItsStoredValuesAreThoseOfStoredFiles) {
    centretest::App();
    // The statement must match this text exactly: the key constraint name, the type spellings and
    // the column order.
    EXPECT_EQ(
        CreateTableStatement(ScaleTable::Goods, kScale).toStdString(),
        "CREATE TABLE [PLUsTable_192_168_0_5] ([NN] INTEGER NOT NULL CONSTRAINT [PK_NN] PRIMARY KEY "
        "AUTOINCREMENT, [NamePLU] text NOT NULL, [Number] integer NULL, [Code] integer NULL, [Price] "
        "Double NULL, [Dep] integer NULL, [Tare] Double NULL, [IcePercent] Double NULL, [ShlefTime] "
        "integer NULL, [ProductionDate] REAL NULL, [PackageWeight] Double NULL, [Tolerance] integer NULL, "
        "[BarCodeType] integer NULL, [WeightUnit] Double NULL, [Label] integer NULL, [PackageType] integer "
        "NULL, [Rebate] integer NULL, [MessageNN] int NULL, [Comment] text NULL, [PLUImage] BLOB NULL)");
    Folder folder;
    TGoodsGrid grid;
    grid.SetRowCount(2);
    FillRow(grid, 1, 1);
    grid.SetCell(1, kColName, "Milk");
    // A negative rebate code must be stored as the integer -3.
    grid.SetCell(1, kColRebate, RebateTextFromCode(-3));
    OpenModule m(folder);
    QString error;
    ASSERT_TRUE(SaveGoodsRowToDatabase(m.dm, kScale, grid, 1, false, GoodsMirrorLists{}, &error))
        << error.toStdString();
    // Price is 123.45+1 from FillRow. MessageNN is 1, the first message row. WeightUnit, list
    // index 2, is stored as a real.
    const char* expected[][2] = {
        {"NamePLU", "text 'Milk'"},    {"Number", "integer 100001"}, {"Code", "integer 2000001"},
        {"Price", "real 124.45"},      {"Dep", "integer 7"},         {"Tare", "real 0.015"},
        {"IcePercent", "real 12.5"},   {"ShlefTime", "integer 30"},  {"ProductionDate", "real 46000.5"},
        {"PackageWeight", "real 0.5"}, {"Tolerance", "integer 3"},   {"BarCodeType", "integer 3"},
        {"WeightUnit", "real 2.0"},    {"Label", "integer 1"},       {"PackageType", "integer 1"},
        {"Rebate", "integer -3"},      {"MessageNN", "integer 1"},
    };
    QSqlQuery q(m.dm.Database());
    for (const auto& [column, stored] : expected) {
        // typeof gives the storage class and quote the SQL literal, so each check covers both the
        // stored type and the value.
        ASSERT_TRUE(q.exec(
            QString("SELECT typeof([%1]) || ' ' || quote([%1]) FROM [PLUsTable_192_168_0_5]").arg(column)));
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.value(0).toString().toStdString(), stored) << column;
    }
}
