#pragma once
// The goods database: one SQLite file beside the program ("<program>.mdb")
// that keeps the goods of every scale in four tables of its own. TMainData_DM
// owns the one connection to that file; the scale data editor opens a scale's
// tables at the start of every goods operation and closes them at its end.
//
// Safety: a table name is only ever made by ScaleTableName from a suffix that
// TableSuffix accepted (digits and "_" of a canonical dotted IPv4 address),
// and it is bracket-quoted in every statement as well; values reach the
// database only as bound parameters. An existing file that is not an SQLite
// database is never written to: opening it is refused with the error box.

#include <QByteArray>
#include <QImage>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>

#include "centre/shell/scale_editors.h"

struct sqlite3;
struct sqlite3_stmt;

namespace centre {
class Prompter;
}

namespace editor {

// A canonical dotted IPv4 address: four numbers 0..255 without leading
// zeros, signs or blanks, nothing more. A scale's table names and file names
// are made of nothing else.
bool IsCanonicalIPv4(const QString& address);

// ---- SQL utilities ---------------------------------------------------------------

// Runs the statements in list order on the query's connection, each as a
// command returning no rows. Stops at the first statement that fails and
// gives false (the rest are not run; error, when given, receives the
// database's message); true when all ran, also for an empty list.
bool ExecuteSqlList(QSqlDatabase& database, const QStringList& statements, QString* error = nullptr);

// Creates an empty goods database file. A folder the program may not write
// to gives the "Ошибка доступа" box naming the folder; any other failure the
// "Ошибка создания базы данных" box naming the file and the reason. prompter
// may be null (no box).
bool CreateGoodsDatabaseFile(const QString& file, centre::Prompter* prompter);

// ---- Table names -----------------------------------------------------------------

enum class ScaleTable { Goods, Messages, Keys, Groups };

// The table suffix of a scale: its canonical dotted IPv4 address with every
// "." replaced by "_" ("192.168.0.5" -> "192_168_0_5"). A suffix given again
// is accepted as it stands. Anything else (more or fewer parts, leading
// zeros, other characters) gives an empty text: no table is ever named by it.
QString TableSuffix(const QString& addressOrSuffix);
// "PLUsTable_", "MessagesTable_", "KeysTable_" or "GroupsTable_" + suffix;
// empty when TableSuffix refuses the argument.
QString ScaleTableName(ScaleTable table, const QString& addressOrSuffix);

// The statements that make and upgrade a scale's tables. Table names are
// bracket-quoted. The Part's column types are spelled so that SQLite keeps
// every value as written: counter is INTEGER PRIMARY KEY AUTOINCREMENT (keys
// are never reused), memo TEXT, date REAL (days since 30.12.1899), image BLOB.
// Empty when the suffix is refused.
QString CreateTableStatement(ScaleTable table, const QString& addressOrSuffix);
QString AddIcePercentStatement(const QString& addressOrSuffix);
QString AddProductionDateStatement(const QString& addressOrSuffix);

// The column names of each table, in the order they are created (the goods
// table's IcePercent and ProductionDate included at their places).
const QStringList& ScaleTableColumns(ScaleTable table);

// ---- Pictures ---------------------------------------------------------------------

// A goods picture as the Windows bitmap stream kept in PLUImage, and back;
// both in memory. A null picture gives an empty stream; a stream that is no
// picture gives a null image.
QByteArray PictureToBitmapStream(const QImage& picture);
QImage PictureFromBitmapStream(const QByteArray& stream);

// ---- The data module ---------------------------------------------------------------

// A prepared write statement on the goods database's SQLite connection.
// Values are bound in the order of the statement's placeholders; Run executes
// it once and makes it ready for the next row.
class DirectStatement {
  public:
    DirectStatement(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}
    ~DirectStatement();
    DirectStatement(const DirectStatement&) = delete;
    DirectStatement& operator=(const DirectStatement&) = delete;

    void Bind(qint64 value);
    void Bind(int value) { Bind(static_cast<qint64>(value)); }
    void Bind(double value);
    void Bind(const QString& value);  // a null QString is stored as NULL
    void Bind(const QByteArray& value);
    void BindNull();
    // False with SQLite's reason; the bound values are cleared either way.
    bool Run(QString* error);
    qint64 LastInsertId() const;

  private:
    sqlite3* db_;
    sqlite3_stmt* statement_;
    int next_ = 1;
};

class TMainData_DM : public centre::GoodsDatabase {
  public:
    // prompter answers the error boxes of opening and creating the file; it
    // may be null (no box, the reason stays in LastError).
    explicit TMainData_DM(centre::Prompter* prompter = nullptr);
    // Closes the connection when it is open.
    ~TMainData_DM() override;
    TMainData_DM(const TMainData_DM&) = delete;
    TMainData_DM& operator=(const TMainData_DM&) = delete;

    // A different name (exact comparison) closes an open connection and is
    // kept; the same name changes nothing.
    void SetDatabaseFile(const QString& name) override;
    const QString& DatabaseFileName() const { return databaseFileName_; }

    // Opens the connection to DatabaseFileName, creating the file first when
    // it is missing. An empty name gives false without a box; a file that
    // cannot be opened or is no SQLite database gives the 4600 box and false,
    // and such a file is left exactly as it was.
    bool OpenDatabase() override;
    bool CreateDatabase();
    bool IsConnected() const;

    // Makes sure the scale's four tables exist in the current schema (missing
    // ones created, an old goods table upgraded, existing rows kept) and opens
    // them. False for an address TableSuffix refuses (nothing is run then),
    // without a connection, or when a statement fails or an existing table
    // lacks one of its columns; LastError says why.
    bool OpenScaleTables(const QString& address);
    bool CreateScaleTables(const QString& addressOrSuffix);
    bool AddIcePercentColumn(const QString& addressOrSuffix);
    bool AddProductionDateColumn(const QString& addressOrSuffix);
    // Closes the four tables, committing a run of writes BeginWrites began
    // (so what was written before an error stays). True also when they are
    // closed; false only when that commit fails (LastError says why).
    bool CloseScaleTables();
    // Starts one transaction for a run of writes while the tables are open,
    // so that many rows cost one disk sync; a run already begun is kept.
    bool BeginWrites();
    // Ends the run: its writes committed, or all of them undone. Either
    // leaves the tables open; false when the commit fails (LastError says
    // why; the run stays open for DiscardWrites).
    bool CommitWrites();
    void DiscardWrites();

    // The names of the open scale's tables; empty while they are closed.
    bool TablesOpen() const { return !goodsTable_.isEmpty(); }
    QString GoodsTable() const { return goodsTable_; }
    QString MessagesTable() const { return messagesTable_; }
    QString KeysTable() const { return keysTable_; }
    QString GroupsTable() const { return groupsTable_; }

    // The connection for the statements of the editor's mirror.
    QSqlDatabase Database() const;
    // A statement prepared once and kept until the tables close, for the
    // mirror's runs of many rows; its bound values are the caller's.
    QSqlQuery& Prepared(const QString& statement);
    // The same for a statement that only writes, run straight on the
    // connection's SQLite handle: at a hundred thousand rows Qt's binding of
    // each value costs more than the insert itself. Null when it cannot be
    // prepared (LastError says why).
    DirectStatement* Direct(const QString& statement);
    // Why the last operation failed.
    const QString& LastError() const { return lastError_; }

  private:
    void CloseConnection();
    bool Fail(const QString& error);
    // Runs schema statements of a scale; false for a refused suffix (nothing runs).
    bool RunSchemaStatements(const QString& addressOrSuffix, const QStringList& statements);
    // The names of the database's own tables, lower case.
    bool ExistingTables(QStringList& names);
    bool HasColumns(const QString& table, const QStringList& columns, QStringList& missing);

    centre::Prompter* prompter_;
    QString connectionName_;
    QString databaseFileName_;
    QString goodsTable_, messagesTable_, keysTable_, groupsTable_;
    QString lastError_;
    bool writing_ = false;
    std::map<QString, QSqlQuery> prepared_;
    std::map<QString, std::unique_ptr<DirectStatement>> direct_;
    QSqlQuery scratch_;
};

}  // namespace editor
