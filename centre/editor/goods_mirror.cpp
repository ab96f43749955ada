#include "centre/editor/goods_mirror.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>
#include <array>
#include <optional>
#include <stdexcept>

namespace editor {

namespace {

class MirrorError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

void Exec(QSqlQuery& query) {
    if (!query.exec()) throw MirrorError(query.lastError().text().toStdString());
}

void Exec(QSqlQuery& query, const QString& statement) {
    if (!query.exec(statement)) throw MirrorError(query.lastError().text().toStdString());
}

DirectStatement& Direct(TMainData_DM& dm, const QString& statement) {
    DirectStatement* prepared = dm.Direct(statement);
    if (prepared == nullptr) throw MirrorError(dm.LastError().toStdString());
    return *prepared;
}

void Run(DirectStatement& statement) {
    QString error;
    if (!statement.Run(&error)) throw MirrorError(error.toStdString());
}

QString Quoted(const QString& table) {
    return "[" + table + "]";
}

// Runs body inside a savepoint: all of its changes stay, or none of them.
template <typename Body>
void InSavepoint(TMainData_DM& dm, Body body) {
    Exec(dm.Prepared("SAVEPOINT goods_change"));
    try {
        body();
        Exec(dm.Prepared("RELEASE goods_change"));
    } catch (...) {
        dm.Prepared("ROLLBACK TO goods_change").exec();
        dm.Prepared("RELEASE goods_change").exec();
        throw;
    }
}

int IndexIn(const QStringList& list, const QString& text) {
    for (int i = 0; i < list.size(); ++i)
        if (list[i].compare(text, Qt::CaseInsensitive) == 0) return i;
    return -1;
}

bool HasMessage(const GoodsRow& row) {
    for (int c = kColMessage1; c <= kColMessage16; ++c)
        if (!row.cells[c].isEmpty()) return true;
    return false;
}

// The production date of a row: nothing for an empty cell or 0 (the field
// is NULL then), a number of days since 30.12.1899 otherwise; throws
// CellConversionError naming the column.
std::optional<double> DateOfRow(const GoodsRow& row) {
    if (row.cells[kColProductionDate].trimmed().isEmpty()) return std::nullopt;
    const double value = ColumnFloat(row, kColProductionDate);
    if (value == 0) return std::nullopt;
    return value;
}

// Runs body with the scale's tables open, and closes them afterwards unless
// keepOpen; an exception becomes false and the reason.
template <typename Body>
bool WithTables(TMainData_DM& dm, const QString& address, bool keepOpen, QString* error, Body body) {
    QString reason;
    bool ok = false;
    try {
        if (!keepOpen || !dm.TablesOpen() || dm.GoodsTable() != ScaleTableName(ScaleTable::Goods, address)) {
            if (!dm.OpenScaleTables(address)) throw MirrorError(dm.LastError().toStdString());
        }
        body();
        ok = true;
    } catch (const std::exception& e) {
        reason = QString::fromStdString(e.what());
    }
    if (!keepOpen && !dm.CloseScaleTables() && ok) {
        ok = false;
        reason = dm.LastError();
    }
    if (!ok && error != nullptr) *error = reason;
    return ok;
}

// What one grid row stores, read from its cells before anything is written.
struct RowValues {
    GoodsValues numbers;
    // strictDate off: a date cell without a number leaves the field as it was.
    bool writeDate = true;
    std::optional<double> date;
};

// strictDate: a production date cell without a number stops the write
// (else the field keeps what it held).
RowValues ReadRow(const GoodsRow& row, bool strictDate) {
    RowValues v;
    ReadGoodsNumbers(row, v.numbers);
    try {
        v.date = DateOfRow(row);
    } catch (const CellConversionError&) {
        if (strictDate) throw;
        v.writeDate = false;
    }
    return v;
}

// The stored code of a list-coded cell: list texts are matched without regard to case.
int StoredCode(const TGoodsFieldRow& field, const QString& text, const GoodsMirrorLists& lists) {
    if (const QStringList* list = IndexedCodeList(field.Codes, lists.texts)) return IndexIn(*list, text);
    return CodeOfText(field.Codes, text);
}

// The fields a row write binds in its statements, in their order: every
// field with a column but the production date, which a write may leave alone
// (it goes after them when written).
const std::vector<const TGoodsFieldRow*>& WrittenFields() {
    static const std::vector<const TGoodsFieldRow*> fields = [] {
        std::vector<const TGoodsFieldRow*> list;
        for (const TGoodsFieldRow& field : kGoodsFields)
            if (field.DbColumn != nullptr && field.Kind != TGoodsValueKind::Date) list.push_back(&field);
        return list;
    }();
    return fields;
}

QString ColumnName(const TGoodsFieldRow& field) {
    return "[" + QLatin1String(field.DbColumn) + "]";
}

// The statements a row write runs, built once per pair of tables: a bulk
// write of a hundred thousand rows would otherwise spend much of its time
// joining the same column lists again.
struct RowStatements {
    QString goodsTable;
    QString selectGoods, selectMessage, insertMessage, updateMessage, deleteMessage;
    // Indexed by (date written ? 1 : 0) | (picture written ? 2 : 0).
    QString insertGoods[4], updateGoods[4];
};

const QStringList& GoodsColumns() {
    static const QStringList columns = [] {
        QStringList list;
        for (const TGoodsFieldRow* field : WrittenFields()) list << ColumnName(*field);
        list << "[MessageNN]";
        return list;
    }();
    return columns;
}

const RowStatements& StatementsFor(const TMainData_DM& dm) {
    // The editor writes from its window thread only; one entry serves a run
    // of writes into one scale's tables.
    thread_local RowStatements cached;
    if (cached.goodsTable == dm.GoodsTable() && !cached.selectGoods.isEmpty()) return cached;
    const QString goods = Quoted(dm.GoodsTable()), messages = Quoted(dm.MessagesTable());
    RowStatements s;
    s.goodsTable = dm.GoodsTable();
    s.selectGoods = "SELECT NN, MessageNN FROM " + goods + " WHERE NN = ?";
    s.selectMessage = "SELECT NN FROM " + messages + " WHERE NN = ?";
    QStringList messageColumns;
    for (int i = 1; i <= 16; ++i) messageColumns << QString("[Message%1]").arg(i);
    s.updateMessage = "UPDATE " + messages + " SET " + messageColumns.join(" = ?, ") + " = ? WHERE NN = ?";
    s.insertMessage = "INSERT INTO " + messages + " (" + messageColumns.join(", ") + ") VALUES (" +
                      QStringList(16, "?").join(", ") + ")";
    s.deleteMessage = "DELETE FROM " + messages + " WHERE NN = ?";
    for (int variant = 0; variant < 4; ++variant) {
        QStringList columns = GoodsColumns();
        if (variant & 1) columns << ColumnName(GoodsField(gfProductionDate));
        if (variant & 2) columns << "[PLUImage]";
        s.updateGoods[variant] = "UPDATE " + goods + " SET " + columns.join(" = ?, ") + " = ? WHERE NN = ?";
        s.insertGoods[variant] = "INSERT INTO " + goods + " (" + columns.join(", ") + ") VALUES (" +
                                 QStringList(columns.size(), "?").join(", ") + ")";
    }
    cached = std::move(s);
    return cached;
}

// Writes one grid row into the open tables; gives the record's NN. append: a
// new record whatever column 34 holds. savepoint: inside a savepoint, so that
// a row that fails half way leaves no message record without its goods (a
// caller that discards its whole transaction on failure needs none).
qint64 WriteRow(TMainData_DM& dm, const GoodsRow& cells, const RowValues& v, const GoodsMirrorLists& lists,
                bool append, bool savepoint = true) {
    const auto& c = cells.cells;
    const RowStatements& statements = StatementsFor(dm);
    QSqlQuery* q = nullptr;
    std::optional<qint64> nn;
    auto body = [&] {
        qint64 messageNN = 0;
        if (!append && !c[kColNN].trimmed().isEmpty()) {
            const int key = CellInt(c[kColNN]);
            q = &dm.Prepared(statements.selectGoods);
            q->addBindValue(key);
            Exec(*q);
            if (q->next()) {
                nn = q->value(0).toLongLong();
                messageNN = q->value(1).toLongLong();
            }
            q->finish();
        }
        if (HasMessage(cells)) {
            bool found = false;
            if (messageNN > 0) {
                q = &dm.Prepared(statements.selectMessage);
                q->addBindValue(messageNN);
                Exec(*q);
                found = q->next();
                q->finish();
            }
            DirectStatement& m = Direct(dm, found ? statements.updateMessage : statements.insertMessage);
            for (int col = kColMessage1; col <= kColMessage16; ++col) m.Bind(c[col]);
            if (found) m.Bind(messageNN);
            Run(m);
            if (!found) messageNN = m.LastInsertId();
        } else if (messageNN > 0) {
            // All lines emptied: the old lines must not come back at the next opening.
            DirectStatement& m = Direct(dm, statements.deleteMessage);
            m.Bind(messageNN);
            Run(m);
            messageNN = 0;
        }

        QByteArray stream;
        if (!cells.picture.isNull()) {
            stream = PictureToBitmapStream(cells.picture);
            if (stream.isEmpty()) throw MirrorError("The goods picture cannot be stored as a bitmap.");
        }
        const int variant = (v.writeDate ? 1 : 0) | (cells.picture.isNull() ? 0 : 2);
        DirectStatement& g =
            Direct(dm, nn ? statements.updateGoods[variant] : statements.insertGoods[variant]);
        // In the order of GoodsColumns(), each value as its column's type.
        for (const TGoodsFieldRow* field : WrittenFields()) {
            if (field->Kind == TGoodsValueKind::Text) {
                // An empty text is stored as one: the name's column takes no NULL.
                const QString& text = c[static_cast<size_t>(field->GridColumn)];
                g.Bind(text.isNull() ? QString::fromLatin1("") : text);
                continue;
            }
            const double value = field->Kind == TGoodsValueKind::ListCoded
                                     ? StoredCode(*field, c[static_cast<size_t>(field->GridColumn)], lists)
                                     : v.numbers[field->Id];
            if (field->DbType == TGoodsDbType::Integer)
                g.Bind(static_cast<int>(value));
            else
                g.Bind(value);
        }
        g.Bind(messageNN);
        if (v.writeDate) {
            if (v.date)
                g.Bind(*v.date);
            else
                g.BindNull();
        }
        if (variant & 2) g.Bind(stream);
        if (nn) g.Bind(*nn);
        Run(g);
        if (!nn) nn = g.LastInsertId();
    };
    if (savepoint)
        InSavepoint(dm, body);
    else
        body();
    return *nn;
}

void WriteGridRow(TMainData_DM& dm, TGoodsGrid& grid, int row, const GoodsMirrorLists& lists,
                  bool strictDate) {
    const GoodsRow& cells = grid.Row(row);
    const qint64 nn = WriteRow(dm, cells, ReadRow(cells, strictDate), lists, false);
    grid.SetCell(row, kColNN, QString::number(nn));
}

// "row 3, column "Price": ..." for a cell, "row 3: ..." for what the database said.
std::string RowError(size_t index, const std::exception& e) {
    const std::string what = e.what();
    return "row " + std::to_string(index + 1) + (what.starts_with("column ") ? ", " : ": ") + what;
}

}  // namespace

bool LoadGoodsFromDatabase(TMainData_DM& dm, const QString& address, TGoodsGrid& grid,
                           const GoodsMirrorLists& lists, QString* error) {
    std::vector<GoodsRow> rows;
    for (int r = 1; r < grid.RowCount(); ++r) rows.push_back(grid.Row(r));
    const size_t before = rows.size();
    const bool ok = WithTables(dm, address, false, error, [&] {
        QStringList columns = {"g.[NN] AS [NN]", "g.[PLUImage] AS [PLUImage]", "m.[NN] AS [MessageRecord]"};
        for (const TGoodsFieldRow& field : kGoodsFields)
            if (field.DbColumn != nullptr)
                columns << QStringLiteral("g.[%1] AS [%1]").arg(QLatin1String(field.DbColumn));
        for (int i = 1; i <= 16; ++i) columns << QString("m.[Message%1] AS [Message%1]").arg(i);
        QSqlQuery q(dm.Database());
        q.setForwardOnly(true);
        Exec(q, "SELECT " + columns.join(", ") + " FROM " + Quoted(dm.GoodsTable()) + " g LEFT JOIN " +
                    Quoted(dm.MessagesTable()) +
                    " m ON g.MessageNN > 0 AND m.NN = g.MessageNN ORDER BY g.NN");
        // Each value by its column's name, looked up once for the whole read.
        const QSqlRecord record = q.record();
        auto at = [&](const QString& name) {
            const int index = record.indexOf(name);
            if (index < 0) throw MirrorError("The goods query has no column " + name.toStdString() + ".");
            return index;
        };
        const int nnAt = at("NN"), pictureAt = at("PLUImage"), messageAt = at("MessageRecord");
        std::array<int, 16> lineAt{};
        for (int i = 0; i < 16; ++i) lineAt[static_cast<size_t>(i)] = at(QString("Message%1").arg(i + 1));
        std::array<int, kGoodsFieldRows> fieldAt{};
        for (const TGoodsFieldRow& field : kGoodsFields)
            if (field.DbColumn != nullptr) fieldAt[static_cast<size_t>(field.Id)] = at(field.DbColumn);
        while (q.next()) {
            GoodsRow row;
            auto& c = row.cells;
            c[kColNN] = QString::number(q.value(nnAt).toLongLong());
            c[kColNo] = QString::number(static_cast<int>(rows.size()) + 1);
            for (const TGoodsFieldRow& field : kGoodsFields) {
                if (field.DbColumn == nullptr) continue;
                const QVariant value = q.value(fieldAt[static_cast<size_t>(field.Id)]);
                QString& cell = c[static_cast<size_t>(field.GridColumn)];
                switch (field.Kind) {
                    case TGoodsValueKind::Whole:
                        cell = QString::number(value.toLongLong());
                        break;
                    case TGoodsValueKind::Decimal:
                        cell = FloatText(value.toDouble());
                        break;
                    case TGoodsValueKind::Text:
                        cell = value.toString();
                        break;
                    case TGoodsValueKind::Date: {
                        const double date = value.isNull() ? 0 : value.toDouble();
                        cell = date == 0 ? QString() : FloatText(date);
                        break;
                    }
                    case TGoodsValueKind::ListCoded: {
                        // A code kept in a floating column is cut to its whole part.
                        const int code = field.DbType == TGoodsDbType::Integer
                                             ? value.toInt()
                                             : static_cast<int>(value.toDouble());
                        const QStringList* list = IndexedCodeList(field.Codes, lists.texts);
                        cell = list ? ListText(*list, code, lists.defaults.Whole(field.Id))
                                    : TextOfCode(field.Codes, code, 0);
                        break;
                    }
                    case TGoodsValueKind::MessageNo:
                        break;
                }
            }
            const QByteArray stream = q.value(pictureAt).toByteArray();
            if (!stream.isEmpty()) {
                row.picture = PictureFromBitmapStream(stream);
                if (row.picture.isNull())
                    throw MirrorError("The picture of goods record " + c[kColNN].toStdString() +
                                      " cannot be read.");
            }
            if (!q.value(messageAt).isNull())
                for (int i = 0; i < 16; ++i)
                    c[kColMessage1 + i] = q.value(lineAt[static_cast<size_t>(i)]).toString();
            rows.push_back(std::move(row));
        }
    });
    // What was read before an error stays in the grid.
    if (rows.size() > before) grid.ReplaceRows(std::move(rows));
    return ok;
}

bool ClearGoodsDatabase(TMainData_DM& dm, const QString& address, QString* error) {
    return WithTables(dm, address, false, error, [&] {
        QSqlQuery q(dm.Database());
        InSavepoint(dm, [&] {
            Exec(q, "DELETE FROM " + Quoted(dm.GoodsTable()));
            Exec(q, "DELETE FROM " + Quoted(dm.MessagesTable()));
        });
    });
}

bool SaveAllGoodsToDatabase(TMainData_DM& dm, const QString& address, TGoodsGrid& grid,
                            const GoodsMirrorLists& lists, QString* error) {
    return WithTables(dm, address, false, error, [&] {
        if (!dm.BeginWrites()) throw MirrorError(dm.LastError().toStdString());
        // Every row becomes a new record (the tables were just emptied).
        for (int r = 1; r < grid.RowCount(); ++r) {
            grid.SetCell(r, kColNN, QString());
            WriteGridRow(dm, grid, r, lists, true);
        }
    });
}

bool ReplaceAllGoodsInDatabase(TMainData_DM& dm, const QString& address, std::vector<GoodsRow>& rows,
                               const GoodsMirrorLists& lists, QString* error) {
    return WithTables(dm, address, false, error, [&] {
        // Every row is read before anything is cleared: one that cannot be
        // stored is named, and the stored goods stay.
        std::vector<RowValues> values;
        values.reserve(rows.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            try {
                values.push_back(ReadRow(rows[i], true));
            } catch (const CellConversionError& e) {
                throw MirrorError(RowError(i, e));
            }
        }
        // The clear and the writes are one transaction: a failure, or the
        // program killed part-way, leaves the old goods as they were.
        if (!dm.BeginWrites()) throw MirrorError(dm.LastError().toStdString());
        std::vector<qint64> keys;
        keys.reserve(rows.size());
        try {
            QSqlQuery q(dm.Database());
            Exec(q, "DELETE FROM " + Quoted(dm.GoodsTable()));
            Exec(q, "DELETE FROM " + Quoted(dm.MessagesTable()));
            for (size_t i = 0; i < rows.size(); ++i) {
                try {
                    keys.push_back(WriteRow(dm, rows[i], values[i], lists, true, false));
                } catch (const std::exception& e) {
                    throw MirrorError(RowError(i, e));
                }
            }
            if (!dm.CommitWrites()) throw MirrorError(dm.LastError().toStdString());
        } catch (...) {
            dm.DiscardWrites();
            throw;
        }
        for (size_t i = 0; i < rows.size(); ++i) rows[i].cells[kColNN] = QString::number(keys[i]);
    });
}

bool SaveGoodsRowToDatabase(TMainData_DM& dm, const QString& address, TGoodsGrid& grid, int row,
                            bool keepOpen, const GoodsMirrorLists& lists, QString* error) {
    return WithTables(dm, address, keepOpen, error, [&] {
        if (row < 1 || row >= grid.RowCount()) throw MirrorError("No goods row " + std::to_string(row) + ".");
        if (keepOpen && !dm.BeginWrites()) throw MirrorError(dm.LastError().toStdString());
        WriteGridRow(dm, grid, row, lists, false);
    });
}

bool DeleteGoodsRowFromDatabase(TMainData_DM& dm, const QString& address, const TGoodsGrid& grid, int row,
                                QString* error) {
    return WithTables(dm, address, false, error, [&] {
        if (row < 1 || row >= grid.RowCount()) throw MirrorError("No goods row " + std::to_string(row) + ".");
        const QString key = grid.Cell(row, kColNN).trimmed();
        if (key.isEmpty()) return;
        const int nn = CellInt(key);
        QSqlQuery q(dm.Database());
        q.prepare("SELECT MessageNN FROM " + Quoted(dm.GoodsTable()) + " WHERE NN = ?");
        q.addBindValue(nn);
        Exec(q);
        if (!q.next()) return;
        const qint64 messageNN = q.value(0).toLongLong();
        q.finish();
        InSavepoint(dm, [&] {
            if (messageNN > 0) {
                q.prepare("DELETE FROM " + Quoted(dm.MessagesTable()) + " WHERE NN = ?");
                q.addBindValue(messageNN);
                Exec(q);
            }
            q.prepare("DELETE FROM " + Quoted(dm.GoodsTable()) + " WHERE NN = ?");
            q.addBindValue(nn);
            Exec(q);
        });
    });
}

}  // namespace editor
