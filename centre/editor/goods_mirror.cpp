#include "centre/editor/goods_mirror.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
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

// The production date of a cell: nothing for an empty cell or 0 (the field
// is NULL then), a number of days since 30.12.1899 otherwise.
std::optional<double> DateOfCell(const QString& text) {
    if (text.trimmed().isEmpty()) return std::nullopt;
    const double value = CellFloat(text);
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

// Writes one grid row into the open tables inside a savepoint, so that a
// row that fails half way leaves no message record without its goods.
// strictDate: a production date cell without a number stops the write
// (else the field keeps what it held).
void WriteRow(TMainData_DM& dm, TGoodsGrid& grid, int row, const GoodsMirrorLists& lists, bool strictDate) {
    const GoodsRow& cells = grid.Row(row);
    const auto& c = cells.cells;
    const QString goods = Quoted(dm.GoodsTable()), messages = Quoted(dm.MessagesTable());
    QSqlQuery* q = nullptr;

    // Every cell is read before anything is written.
    const int number = CellInt(c[kColNumber]);
    const int code = CellInt(c[kColCode]);
    const double price = CellFloat(c[kColPrice]);
    const int dep = CellInt(c[kColDep]);
    const double tare = CellFloat(c[kColTare]);
    const double ice = CellFloat(c[kColIcePercent]);
    const int shelf = CellInt(c[kColShlefTime]);
    const double packageWeight = CellFloat(c[kColPackageWeight]);
    const int tolerance = CellInt(c[kColTolerance]);
    bool writeDate = true;
    std::optional<double> date;
    try {
        date = DateOfCell(c[kColProductionDate]);
    } catch (const CellConversionError&) {
        if (strictDate) throw;
        writeDate = false;
    }

    std::optional<qint64> nn;
    InSavepoint(dm, [&] {
        qint64 messageNN = 0;
        if (!c[kColNN].trimmed().isEmpty()) {
            const int key = CellInt(c[kColNN]);
            q = &dm.Prepared("SELECT NN, MessageNN FROM " + goods + " WHERE NN = ?");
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
                q = &dm.Prepared("SELECT NN FROM " + messages + " WHERE NN = ?");
                q->addBindValue(messageNN);
                Exec(*q);
                found = q->next();
                q->finish();
            }
            QStringList columns;
            for (int i = 1; i <= 16; ++i) columns << QString("[Message%1]").arg(i);
            if (found) {
                q = &dm.Prepared("UPDATE " + messages + " SET " + columns.join(" = ?, ") +
                                 " = ? WHERE NN = ?");
            } else {
                q = &dm.Prepared("INSERT INTO " + messages + " (" + columns.join(", ") + ") VALUES (" +
                                 QStringList(16, "?").join(", ") + ")");
            }
            for (int col = kColMessage1; col <= kColMessage16; ++col) q->addBindValue(c[col]);
            if (found) q->addBindValue(messageNN);
            Exec(*q);
            if (!found) messageNN = q->lastInsertId().toLongLong();
        } else if (messageNN > 0) {
            // All lines emptied: the old lines must not come back at the next opening.
            q = &dm.Prepared("DELETE FROM " + messages + " WHERE NN = ?");
            q->addBindValue(messageNN);
            Exec(*q);
            messageNN = 0;
        }

        QStringList columns = {"[Number]",      "[NamePLU]",       "[Code]",      "[BarCodeType]",
                               "[Price]",       "[WeightUnit]",    "[Dep]",       "[Tare]",
                               "[IcePercent]",  "[ShlefTime]",     "[Label]",     "[Rebate]",
                               "[PackageType]", "[PackageWeight]", "[Tolerance]", "[MessageNN]"};
        QVariantList values = {number,
                               c[kColName],
                               code,
                               BarcodeCodeFromText(c[kColBarCodeType]),
                               price,
                               static_cast<double>(IndexIn(lists.weightUnits, c[kColWeightUnit])),
                               dep,
                               tare,
                               ice,
                               shelf,
                               IndexIn(lists.labels, c[kColLabel]),
                               RebateCodeFromText(c[kColRebate]),
                               IndexIn(lists.packageTypes, c[kColPackageType]),
                               packageWeight,
                               tolerance,
                               messageNN};
        if (writeDate) {
            columns << "[ProductionDate]";
            values << (date ? QVariant(*date) : QVariant(QMetaType(QMetaType::Double)));
        }
        if (!cells.picture.isNull()) {
            const QByteArray stream = PictureToBitmapStream(cells.picture);
            if (stream.isEmpty()) throw MirrorError("The goods picture cannot be stored as a bitmap.");
            columns << "[PLUImage]";
            values << stream;
        }
        if (nn) {
            q = &dm.Prepared("UPDATE " + goods + " SET " + columns.join(" = ?, ") + " = ? WHERE NN = ?");
            values << *nn;
        } else {
            q = &dm.Prepared("INSERT INTO " + goods + " (" + columns.join(", ") + ") VALUES (" +
                             QStringList(columns.size(), "?").join(", ") + ")");
        }
        for (const QVariant& value : values) q->addBindValue(value);
        Exec(*q);
        if (!nn) nn = q->lastInsertId().toLongLong();
    });
    grid.SetCell(row, kColNN, QString::number(*nn));
}

}  // namespace

bool LoadGoodsFromDatabase(TMainData_DM& dm, const QString& address, TGoodsGrid& grid,
                           const GoodsMirrorLists& lists, QString* error) {
    std::vector<GoodsRow> rows;
    for (int r = 1; r < grid.RowCount(); ++r) rows.push_back(grid.Row(r));
    const size_t before = rows.size();
    const bool ok = WithTables(dm, address, false, error, [&] {
        QStringList messageColumns;
        for (int i = 1; i <= 16; ++i) messageColumns << QString("m.[Message%1]").arg(i);
        QSqlQuery q(dm.Database());
        q.setForwardOnly(true);
        Exec(q,
             "SELECT g.NN, g.Number, g.NamePLU, g.Code, g.Price, g.Dep, g.Tare, g.IcePercent, g.ShlefTime, "
             "g.ProductionDate, g.PackageWeight, g.Tolerance, g.BarCodeType, g.WeightUnit, g.Label, "
             "g.PackageType, "
             "g.Rebate, g.PLUImage, m.NN, " +
                 messageColumns.join(", ") + " FROM " + Quoted(dm.GoodsTable()) + " g LEFT JOIN " +
                 Quoted(dm.MessagesTable()) + " m ON g.MessageNN > 0 AND m.NN = g.MessageNN ORDER BY g.NN");
        while (q.next()) {
            GoodsRow row;
            auto& c = row.cells;
            c[kColNN] = QString::number(q.value(0).toLongLong());
            c[kColNo] = QString::number(static_cast<int>(rows.size()) + 1);
            c[kColNumber] = QString::number(q.value(1).toLongLong());
            c[kColName] = q.value(2).toString();
            c[kColCode] = QString::number(q.value(3).toLongLong());
            c[kColPrice] = FloatText(q.value(4).toDouble());
            c[kColDep] = QString::number(q.value(5).toLongLong());
            c[kColTare] = FloatText(q.value(6).toDouble());
            c[kColIcePercent] = FloatText(q.value(7).toDouble());
            c[kColShlefTime] = QString::number(q.value(8).toLongLong());
            const double date = q.value(9).isNull() ? 0 : q.value(9).toDouble();
            c[kColProductionDate] = date == 0 ? QString() : FloatText(date);
            c[kColPackageWeight] = FloatText(q.value(10).toDouble());
            c[kColTolerance] = QString::number(q.value(11).toLongLong());
            c[kColBarCodeType] = BarcodeTextFromCode(q.value(12).toInt());
            c[kColWeightUnit] = ListText(lists.weightUnits, static_cast<int>(q.value(13).toDouble()),
                                         lists.defaults.weightUnit);
            c[kColLabel] = ListText(lists.labels, q.value(14).toInt(), lists.defaults.label);
            c[kColPackageType] =
                ListText(lists.packageTypes, q.value(15).toInt(), lists.defaults.packageType);
            c[kColRebate] = RebateTextFromCode(q.value(16).toInt());
            const QByteArray stream = q.value(17).toByteArray();
            if (!stream.isEmpty()) {
                row.picture = PictureFromBitmapStream(stream);
                if (row.picture.isNull())
                    throw MirrorError("The picture of goods record " + c[kColNN].toStdString() +
                                      " cannot be read.");
            }
            if (!q.value(18).isNull())
                for (int i = 0; i < 16; ++i) c[kColMessage1 + i] = q.value(19 + i).toString();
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
            WriteRow(dm, grid, r, lists, true);
        }
    });
}

bool SaveGoodsRowToDatabase(TMainData_DM& dm, const QString& address, TGoodsGrid& grid, int row,
                            bool keepOpen, const GoodsMirrorLists& lists, QString* error) {
    return WithTables(dm, address, keepOpen, error, [&] {
        if (row < 1 || row >= grid.RowCount()) throw MirrorError("No goods row " + std::to_string(row) + ".");
        if (keepOpen && !dm.BeginWrites()) throw MirrorError(dm.LastError().toStdString());
        WriteRow(dm, grid, row, lists, false);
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
