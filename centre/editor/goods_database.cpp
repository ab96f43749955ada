/*
 * Builds and opens the per-scale SQLite tables of the goods database and hands the editor prepared
 * statements on its one connection. Table names come only from ScaleTableName over a suffix
 * TableSuffix accepts. Column lists come from Columns, which feeds CreateTableStatement, the ALTER
 * statements and the column check alike. TMainData_DM keeps one named Qt connection: OpenDatabase
 * must succeed before OpenScaleTables, which creates, completes or upgrades the four tables and
 * only then records their names. BeginWrites wraps later writes in one transaction, and
 * CloseScaleTables drops every cached statement and commits an open run before CloseConnection
 * lets the connection go.
 */
#include "centre/editor/goods_database.h"

#include <sqlite3.h>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <atomic>

#include "centre/shell/seams.h"
#include "centre/shell/strings.h"
#include "common/goods_fields.h"

namespace editor {

bool IsCanonicalIPv4(const QString& address) {
    // Built on the first call and then shared; anchoredPattern makes the whole text match, so
    // trailing characters or blanks fail.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        "(0|[1-9][0-9]{0,2})\\.(0|[1-9][0-9]{0,2})\\.(0|[1-9][0-9]{0,2})\\.(0|[1-9][0-9]{0,2})"));
    const QRegularExpressionMatch match = pattern.match(address);
    if (!match.hasMatch()) return false;
    // The pattern allows at most three digits per part, so toInt always reads a number here and
    // only 256..999 are left to refuse.
    for (int i = 1; i <= 4; ++i)
        if (match.captured(i).toInt() > 255) return false;
    return true;
}

namespace {

// One column of a scale table as it is created.
struct ColumnDef {
    const char* name;
    const char* definition;  // type and nullability
};

// counter: an auto-numbered key that SQLite never hands out twice; the
// constraint keeps the name it has always had.
constexpr const char* kCounterKey = "INTEGER NOT NULL CONSTRAINT [PK_NN] PRIMARY KEY AUTOINCREMENT";

// The column list of one table, built once per table on first use and kept for the program's life,
// so the returned reference and the name pointers in it stay valid; this order is the creation
// order that ScaleTableColumns reports and OpenScaleTables checks.
const std::vector<ColumnDef>& Columns(ScaleTable table) {
    static const std::vector<ColumnDef> goods = [] {
        // The key, the goods fields in the places stored tables have them, the message's record.
        std::vector<ColumnDef> list = {{"NN", kCounterKey}};
        // AddColumnStatement looks for IcePercent and ProductionDate only in this list, so their
        // definitions come from the goods fields added here.
        for (TGoodsFieldId id : GoodsDbOrder())
            list.push_back({GoodsField(id).DbColumn, GoodsField(id).DbDefinition});
        list.push_back({"MessageNN", "int NULL"});
        list.push_back({"Comment", "text NULL"});
        list.push_back({"PLUImage", "BLOB NULL"});
        return list;
    }();
    static const std::vector<ColumnDef> messages = [] {
        // The message lines are long texts: TEXT keeps "007" or "1.50" as typed.
        static const QList<QByteArray> names = [] {
            QList<QByteArray> list;
            // The names Message1 through Message16.
            for (int i = 1; i <= 16; ++i) list << "Message" + QByteArray::number(i);
            return list;
        }();
        std::vector<ColumnDef> list = {{"NN", kCounterKey}, {"MessageNo", "integer NULL"}};
        for (const QByteArray& name : names) list.push_back({name.constData(), "TEXT NULL"});
        list.push_back({"Comment", "text NULL"});
        return list;
    }();
    // This table's key is spelled without the PK_NN constraint name that the other three carry.
    static const std::vector<ColumnDef> keys = {
        {"NN", "INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL"},
        {"Key", "integer NOT NULL"},
        {"PLUNumber", "integer NULL"},
    };
    static const std::vector<ColumnDef> groups = {
        {"NN", kCounterKey},
        {"PLUNN", "int NULL"},
        {"GroupName", "text NOT NULL"},
        {"Comment", "text NULL"},
    };
    // Each enumerator returns from the switch; a value outside the enum falls through and gets the
    // goods list.
    switch (table) {
        case ScaleTable::Goods:
            return goods;
        case ScaleTable::Messages:
            return messages;
        case ScaleTable::Keys:
            return keys;
        case ScaleTable::Groups:
            return groups;
    }
    return goods;
}

// The order matches the enum's values, which ScaleTableColumns relies on when it indexes its list
// by the enum cast to a number.
constexpr ScaleTable kAllTables[] = {ScaleTable::Goods, ScaleTable::Messages, ScaleTable::Keys,
                                     ScaleTable::Groups};

// Names reaching here come from ScaleTableName and hold only letters, digits and '_', so nothing
// inside can end the bracket quote.
QString Quoted(const QString& tableName) {
    return "[" + tableName + "]";
}

QString AddColumnStatement(const QString& addressOrSuffix, const char* column) {
    const QString table = ScaleTableName(ScaleTable::Goods, addressOrSuffix);
    if (table.isEmpty()) return {};
    for (const ColumnDef& def : Columns(ScaleTable::Goods))
        if (qstrcmp(def.name, column) == 0)
            return "ALTER TABLE " + Quoted(table) + " ADD COLUMN [" + def.name + "] " + def.definition + " ";
    return {};
}

// Each call gives a name not used before in the process, so the temporary creation connection and
// every module's connection never share an entry in Qt's connection registry; the atomic keeps the
// count right across threads.
QString NewConnectionName() {
    static std::atomic<int> counter{0};
    return QStringLiteral("zemta-goods-db-%1").arg(++counter);
}

// Without a prompter no box is shown; the caller still reports the failure through its result.
void ShowError(centre::Prompter* prompter, const QString& caption, const QString& text) {
    if (prompter != nullptr) prompter->Show(nullptr, caption, text, centre::BoxIcon::Error);
}

}  // namespace

// ---- SQL utilities ---------------------------------------------------------------

bool ExecuteSqlList(QSqlDatabase& database, const QStringList& statements, QString* error) {
    // One query object runs every statement in turn.
    QSqlQuery query(database);
    for (const QString& statement : statements) {
        if (!query.exec(statement)) {
            if (error != nullptr) *error = query.lastError().text();
            return false;
        }
    }
    return true;
}

// The folder check applies only to a folder that exists; a missing folder falls through to the
// open, whose failure gives the creation box.
bool CreateGoodsDatabaseFile(const QString& file, centre::Prompter* prompter) {
    const QFileInfo info(file);
    const QFileInfo folder(info.absolutePath());
    if (folder.isDir() && !folder.isWritable()) {
        ShowError(prompter, "Ошибка доступа",
                  "Недостаточно прав для создания файлов в каталоге " + folder.absoluteFilePath() + "/");
        return false;
    }
    QString error;
    if (info.exists()) {
        // Never written over: it may be somebody's data.
        error = "the file already exists";
    } else {
        // A connection of its own, so a module's open connection is not touched.
        const QString connection = NewConnectionName();
        {
            // The database handle lives in this inner scope so that no copy of it remains when
            // removeDatabase runs below, as Qt expects.
            QSqlDatabase database = QSqlDatabase::addDatabase("QSQLITE", connection);
            database.setDatabaseName(file);
            if (!database.open()) {
                error = database.lastError().text();
            } else {
                // SQLite writes nothing until the first change: one made and
                // undone leaves a valid, empty database file behind.
                ExecuteSqlList(database,
                               {"CREATE TABLE [ZemtaCreate] ([x] integer)", "DROP TABLE [ZemtaCreate]"},
                               &error);
                database.close();
            }
        }
        QSqlDatabase::removeDatabase(connection);
        // On any failure the file SQLite may have made is removed; the exists check above makes
        // sure it was not there before.
        if (!error.isEmpty()) QFile::remove(file);
    }
    if (error.isEmpty()) return true;
    ShowError(prompter, "Ошибка создания базы данных",
              "Ошибка создании базы данных " + file + "\n\n(" + error + ")");
    return false;
}

// ---- Table names -----------------------------------------------------------------

QString TableSuffix(const QString& addressOrSuffix) {
    QString address = addressOrSuffix;
    address.replace('_', '.');
    if (!IsCanonicalIPv4(address)) return {};
    return address.replace('.', '_');
}

QString ScaleTableName(ScaleTable table, const QString& addressOrSuffix) {
    // Every name is built on the checked suffix, so a refused address never reaches SQL text.
    const QString suffix = TableSuffix(addressOrSuffix);
    if (suffix.isEmpty()) return {};
    switch (table) {
        case ScaleTable::Goods:
            return "PLUsTable_" + suffix;
        case ScaleTable::Messages:
            return "MessagesTable_" + suffix;
        case ScaleTable::Keys:
            return "KeysTable_" + suffix;
        case ScaleTable::Groups:
            return "GroupsTable_" + suffix;
    }
    return {};
}

QString CreateTableStatement(ScaleTable table, const QString& addressOrSuffix) {
    const QString name = ScaleTableName(table, addressOrSuffix);
    if (name.isEmpty()) return {};
    // One "[name] definition" item per column in Columns order, joined into the CREATE TABLE.
    QStringList items;
    for (const ColumnDef& def : Columns(table))
        items << QStringLiteral("[%1] %2").arg(QLatin1String(def.name), QLatin1String(def.definition));
    return "CREATE TABLE " + Quoted(name) + " (" + items.join(", ") + ")";
}

QString AddIcePercentStatement(const QString& addressOrSuffix) {
    return AddColumnStatement(addressOrSuffix, "IcePercent");
}

QString AddProductionDateStatement(const QString& addressOrSuffix) {
    return AddColumnStatement(addressOrSuffix, "ProductionDate");
}

const QStringList& ScaleTableColumns(ScaleTable table) {
    // Built once for all four tables on the first call, in kAllTables order.
    static const auto names = [] {
        std::vector<QStringList> all;
        for (ScaleTable t : kAllTables) {
            QStringList list;
            for (const ColumnDef& def : Columns(t)) list << QString::fromLatin1(def.name);
            all.push_back(list);
        }
        return all;
    }();
    return names.at(static_cast<size_t>(table));
}

// ---- Pictures ---------------------------------------------------------------------

QByteArray PictureToBitmapStream(const QImage& picture) {
    QByteArray stream;
    // A null picture gives an empty array without touching the buffer; a failed save clears
    // whatever was written.
    if (picture.isNull()) return stream;
    QBuffer buffer(&stream);
    buffer.open(QIODevice::WriteOnly);
    if (!picture.save(&buffer, "BMP")) stream.clear();
    return stream;
}

QImage PictureFromBitmapStream(const QByteArray& stream) {
    // An empty stream gives a null image at once; other data that is no BMP gives a null image
    // from fromData.
    if (stream.isEmpty()) return {};
    return QImage::fromData(stream, "BMP");
}

// ---- The data module ---------------------------------------------------------------

TMainData_DM::TMainData_DM(centre::Prompter* prompter)
    : prompter_(prompter), connectionName_(NewConnectionName()) {}

TMainData_DM::~TMainData_DM() {
    CloseConnection();
}

// The tables close first, so cached queries and DirectStatement handles are gone and an open run
// is committed before the connection closes; a name never added needs nothing more.
void TMainData_DM::CloseConnection() {
    CloseScaleTables();
    if (!QSqlDatabase::contains(connectionName_)) return;
    {
        // false: looking the connection up must not open it again.
        QSqlDatabase database = QSqlDatabase::database(connectionName_, false);
        database.close();
    }
    QSqlDatabase::removeDatabase(connectionName_);
}

// Records the reason and gives false, so callers can write return Fail(...).
bool TMainData_DM::Fail(const QString& error) {
    lastError_ = error;
    return false;
}

// The same name keeps an open connection; a new one closes it, and the next OpenDatabase opens the
// new file.
void TMainData_DM::SetDatabaseFile(const QString& name) {
    if (name == databaseFileName_) return;
    CloseConnection();
    databaseFileName_ = name;
}

bool TMainData_DM::IsConnected() const {
    return QSqlDatabase::contains(connectionName_) && QSqlDatabase::database(connectionName_, false).isOpen();
}

QSqlDatabase TMainData_DM::Database() const {
    return QSqlDatabase::database(connectionName_, false);
}

// Clears the previous reason; the box, if any, was already shown by CreateGoodsDatabaseFile.
bool TMainData_DM::CreateDatabase() {
    lastError_.clear();
    if (CreateGoodsDatabaseFile(databaseFileName_, prompter_)) return true;
    return Fail("The goods database " + databaseFileName_ + " could not be created.");
}

bool TMainData_DM::OpenDatabase() {
    lastError_.clear();
    if (databaseFileName_.isEmpty()) return Fail("No goods database file is set.");
    // A missing file is created first; an existing one is never created over.
    if (!QFileInfo::exists(databaseFileName_) && !CreateDatabase()) return false;
    // Any earlier connection under this module's name is closed and removed before addDatabase
    // reuses the name.
    CloseConnection();
    QString error;
    {
        QSqlDatabase database = QSqlDatabase::addDatabase("QSQLITE", connectionName_);
        database.setDatabaseName(databaseFileName_);
        if (!database.open()) {
            error = database.lastError().text();
        } else {
            // SQLite reads the file only at the first statement: a file of
            // another format is found here, by a read that changes nothing.
            QSqlQuery probe(database);
            if (!probe.exec("SELECT count(*) FROM sqlite_master"))
                error = "this program cannot read the file, it is no SQLite database: " +
                        probe.lastError().text();
        }
    }
    if (error.isEmpty()) return true;
    // A failed open or probe removes the connection again, so IsConnected stays false and the file
    // was only read.
    CloseConnection();
    const QString caption = centre::Str(centre::kStrGoodsDbOpenError);
    ShowError(prompter_, caption, caption + " " + databaseFileName_ + "\n\n(" + error + ")");
    return Fail(error);
}

bool TMainData_DM::ExistingTables(QStringList& names) {
    // User tables only, lower-cased so later comparisons ignore case as SQLite's table names do;
    // the LIKE escapes '_' so that only the sqlite_ internal tables are left out.
    QSqlQuery query(Database());
    if (!query.exec(
            "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'"))
        return Fail(query.lastError().text());
    while (query.next()) names << query.value(0).toString().toLower();
    return true;
}

bool TMainData_DM::HasColumns(const QString& table, const QStringList& columns, QStringList& missing) {
    QSqlQuery query(Database());
    if (!query.exec("PRAGMA table_info(" + Quoted(table) + ")")) return Fail(query.lastError().text());
    QStringList present;
    while (query.next()) present << query.value(1).toString().toLower();
    for (const QString& column : columns)
        if (!present.contains(column.toLower())) missing << column;
    return true;
}

bool TMainData_DM::RunSchemaStatements(const QString& addressOrSuffix, const QStringList& statements) {
    lastError_.clear();
    // A refused address, or an empty statement from a builder that refused it, stops the run
    // before any SQL is sent.
    if (TableSuffix(addressOrSuffix).isEmpty() || statements.contains(QString()))
        return Fail("\"" + addressOrSuffix + "\" is no scale address that can name a table.");
    QSqlDatabase database = Database();
    QString error;
    // Fail runs only when a statement failed and gives false with that statement's message;
    // statements run before it stay done.
    return ExecuteSqlList(database, statements, &error) || Fail(error);
}

bool TMainData_DM::CreateScaleTables(const QString& addressOrSuffix) {
    QStringList statements;
    // The four CREATE statements go as one run.
    for (ScaleTable table : kAllTables) statements << CreateTableStatement(table, addressOrSuffix);
    return RunSchemaStatements(addressOrSuffix, statements);
}

bool TMainData_DM::AddIcePercentColumn(const QString& addressOrSuffix) {
    return RunSchemaStatements(addressOrSuffix, {AddIcePercentStatement(addressOrSuffix)});
}

bool TMainData_DM::AddProductionDateColumn(const QString& addressOrSuffix) {
    return RunSchemaStatements(addressOrSuffix, {AddProductionDateStatement(addressOrSuffix)});
}

// Any open tables close first, so every failure below leaves all table names empty and TablesOpen
// false.
bool TMainData_DM::OpenScaleTables(const QString& address) {
    CloseScaleTables();
    lastError_.clear();
    if (TableSuffix(address).isEmpty())
        return Fail("\"" + address + "\" is no scale address that can name a table.");
    if (!IsConnected()) return Fail("The goods database is not open.");

    QStringList existing;
    if (!ExistingTables(existing)) return false;
    QStringList missing;
    for (ScaleTable table : kAllTables)
        if (!existing.contains(ScaleTableName(table, address).toLower()))
            missing << CreateTableStatement(table, address);
    // All four missing means a new scale, and CreateScaleTables makes the whole set.
    if (missing.size() == 4) {
        if (!CreateScaleTables(address)) return false;
    } else if (!missing.isEmpty()) {
        // A set left partial (a creation stopped half way): the missing tables
        // are made, the others kept with their rows.
        QSqlDatabase database = Database();
        QString error;
        if (!ExecuteSqlList(database, missing, &error)) return Fail(error);
    }

    // A goods table from before the ice glaze and production date columns.
    const QString goods = ScaleTableName(ScaleTable::Goods, address);
    QStringList lacking;
    // Each column is checked on its own so that an old table gains only the column it lacks; ADD
    // COLUMN fails for a column already there.
    if (!HasColumns(goods, {"IcePercent"}, lacking)) return false;
    if (!lacking.isEmpty() && !AddIcePercentColumn(address)) return false;
    lacking.clear();
    if (!HasColumns(goods, {"ProductionDate"}, lacking)) return false;
    if (!lacking.isEmpty() && !AddProductionDateColumn(address)) return false;

    // After the upgrades every table must carry every column of its current list; extra columns in
    // a stored table are allowed.
    for (ScaleTable table : kAllTables) {
        const QString name = ScaleTableName(table, address);
        lacking.clear();
        if (!HasColumns(name, ScaleTableColumns(table), lacking)) return false;
        if (!lacking.isEmpty())
            return Fail("The table " + name + " of the goods database lacks the columns " +
                        lacking.join(", ") + ".");
    }
    // The names are recorded only at the end, so TablesOpen is true only for a fully checked set.
    goodsTable_ = goods;
    messagesTable_ = ScaleTableName(ScaleTable::Messages, address);
    keysTable_ = ScaleTableName(ScaleTable::Keys, address);
    groupsTable_ = ScaleTableName(ScaleTable::Groups, address);
    return true;
}

bool TMainData_DM::BeginWrites() {
    // A run already begun is kept, so repeated begins share one transaction that one CommitWrites
    // ends.
    if (writing_) return true;
    if (!TablesOpen()) return Fail("The scale's tables are not open.");
    QSqlDatabase database = Database();
    if (!database.transaction()) return Fail(database.lastError().text());
    writing_ = true;
    return true;
}

bool TMainData_DM::CommitWrites() {
    if (!writing_) return true;
    QSqlDatabase database = Database();
    // On a failed commit writing_ stays true, so DiscardWrites can still roll the run back.
    if (!database.commit()) return Fail(database.lastError().text());
    writing_ = false;
    return true;
}

DirectStatement::~DirectStatement() {
    sqlite3_finalize(statement_);
}

void DirectStatement::Bind(qint64 value) {
    // Placeholders are numbered from 1; each Bind takes the next one, so values go in the
    // statement's order.
    sqlite3_bind_int64(statement_, next_++, value);
}

void DirectStatement::Bind(double value) {
    sqlite3_bind_double(statement_, next_++, value);
}

void DirectStatement::Bind(const QString& value) {
    // A null text binds NULL, while an empty text that is not null binds an empty string.
    if (value.isNull()) return BindNull();
    const QByteArray text = value.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes, since the local UTF-8 array is gone when this
    // returns.
    sqlite3_bind_text(statement_, next_++, text.constData(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

void DirectStatement::Bind(const QByteArray& value) {
    if (value.isNull()) return BindNull();
    // The same for a blob: SQLite copies it, and a null array is bound as NULL above.
    sqlite3_bind_blob(statement_, next_++, value.constData(), static_cast<int>(value.size()),
                      SQLITE_TRANSIENT);
}

void DirectStatement::BindNull() {
    sqlite3_bind_null(statement_, next_++);
}

bool DirectStatement::Run(QString* error) {
    // One step: an INSERT or UPDATE ends with SQLITE_DONE, a statement that yields rows gives
    // SQLITE_ROW for its first; either counts as success.
    const int rc = sqlite3_step(statement_);
    const bool ok = rc == SQLITE_DONE || rc == SQLITE_ROW;
    if (!ok && error != nullptr) *error = QString::fromUtf8(sqlite3_errmsg(db_));
    // Reset and cleared bindings on both paths, so the next row starts at placeholder 1 with
    // nothing left from this one.
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
    next_ = 1;
    return ok;
}

qint64 DirectStatement::LastInsertId() const {
    // The rowid of the connection's last insert, which is this statement's only while no other
    // insert ran after Run.
    return sqlite3_last_insert_rowid(db_);
}

DirectStatement* TMainData_DM::Direct(const QString& statement) {
    // Cached by statement text while the tables are open; CloseScaleTables destroys them all,
    // finalizing each.
    auto found = direct_.find(statement);
    if (found != direct_.end()) return found->second.get();
    const QSqlDatabase database = Database();
    const QVariant handle = database.driver() != nullptr ? database.driver()->handle() : QVariant();
    // Qt's driver hands its native handle in a QVariant named by type; only a sqlite3* is taken.
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0) {
        Fail("The goods database is not open.");
        return nullptr;
    }
    sqlite3* db = *static_cast<sqlite3* const*>(handle.constData());
    if (db == nullptr) {
        Fail("The goods database is not open.");
        return nullptr;
    }
    const QByteArray text = statement.toUtf8();
    sqlite3_stmt* prepared = nullptr;
    if (sqlite3_prepare_v2(db, text.constData(), static_cast<int>(text.size()), &prepared, nullptr) !=
        SQLITE_OK) {
        Fail(QString::fromUtf8(sqlite3_errmsg(db)));
        sqlite3_finalize(prepared);
        return nullptr;
    }
    // A statement that fails to prepare is not cached, so a later call tries again.
    return direct_.emplace(statement, std::make_unique<DirectStatement>(db, prepared)).first->second.get();
}

void TMainData_DM::DiscardWrites() {
    if (!writing_) return;
    writing_ = false;
    // Statements still reading would keep the rollback from ending the transaction.
    for (auto& [statement, query] : prepared_) query.finish();
    Database().rollback();
}

// A statement that prepares is kept by its text, and every later call gives the same query with
// the values bound at its last use until the caller binds again.
QSqlQuery& TMainData_DM::Prepared(const QString& statement) {
    auto found = prepared_.find(statement);
    if (found == prepared_.end()) {
        QSqlQuery query(Database());
        // One that failed is not kept: the next call tries again, and this
        // caller's exec reports the error.
        if (!query.prepare(statement)) {
            // The failed query is kept in scratch_ so the returned reference stays valid until the
            // next failure or CloseScaleTables.
            scratch_ = std::move(query);
            return scratch_;
        }
        found = prepared_.emplace(statement, std::move(query)).first;
    }
    return found->second;
}

bool TMainData_DM::CloseScaleTables() {
    // The cached statements go before the commit, so none of them outlives the closed tables.
    prepared_.clear();
    direct_.clear();
    scratch_ = QSqlQuery();
    bool committed = true;
    if (writing_) {
        // writing_ is cleared before the commit, so even a failed one ends the run: the rollback
        // undoes it and the tables close anyway.
        writing_ = false;
        QSqlDatabase database = Database();
        if (!database.commit()) {
            committed = Fail(database.lastError().text());
            database.rollback();
        }
    }
    goodsTable_.clear();
    messagesTable_.clear();
    keysTable_.clear();
    groupsTable_.clear();
    return committed;
}

}  // namespace editor
