/*
 * Stores the goods grid's rows in an SQLite file and reads them back. Saving builds the whole file
 * under a temporary name beside the target, in one transaction: a format table holding the
 * version, then a goods table of the row number, 36 text columns c0..c35 and a PNG picture. The
 * file is then flushed and renamed over the target, and the temporary is removed if anything
 * throws. Loading checks the version and returns the rows in row order. Each use opens its own
 * Connection, which is closed and removed when it goes out of scope, and every failure is thrown
 * as GoodsFileError.
 */
#include "centre/editor/goods_file.h"

#include <unistd.h>
#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

#include <cstdio>

namespace editor {

namespace {

// Saving writes this number, and loading refuses a file that holds any other.
constexpr int kFormatVersion = 1;

// One connection per use, removed again at the end.
class Connection {
  public:
    // The UUID makes the name unique, so two uses never share an entry in Qt's global table of
    // connections.
    explicit Connection(const QString& fileName)
        : name_("goods-file-" + QUuid::createUuid().toString(QUuid::WithoutBraces)) {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name_);
        db.setDatabaseName(fileName);
        if (!db.open()) Fail("cannot open", db.lastError());
    }
    // The inner block drops this handle before removeDatabase, because Qt expects no handle of the
    // connection to be left open at that point.
    ~Connection() {
        {
            QSqlDatabase db = QSqlDatabase::database(name_, false);
            if (db.isOpen()) db.close();
        }
        QSqlDatabase::removeDatabase(name_);
    }
    QSqlDatabase Db() const { return QSqlDatabase::database(name_, false); }
    [[noreturn]] static void Fail(const char* what, const QSqlError& error) {
        throw GoodsFileError(std::string(what) + ": " + error.text().toStdString());
    }

  private:
    QString name_;
};

// Gives "c0, c1, …, c35". The SELECT and the INSERT both use it, so result value c is always cell
// c.
QString ColumnList() {
    QStringList names;
    for (int c = 0; c < kGoodsColumns; ++c) names << QString("c%1").arg(c);
    return names.join(", ");
}

}  // namespace

std::vector<GoodsRow> LoadGoodsFile(const std::string& fileName) {
    const QString path = QString::fromStdString(fileName);
    // Checked before opening, since SQLite would otherwise create an empty database at a missing
    // path.
    if (!QFileInfo(path).isFile()) throw GoodsFileError("not a file: " + fileName);
    std::vector<GoodsRow> rows;
    {
        Connection connection(path);
        QSqlDatabase db = connection.Db();
        QSqlQuery query(db);
        query.setForwardOnly(true);
        // A missing format table or an empty one both mean the file is not a goods file.
        if (!query.exec("SELECT version FROM format") || !query.next())
            throw GoodsFileError("not a goods file: " + fileName);
        if (query.value(0).toInt() != kFormatVersion)
            throw GoodsFileError("goods file of another version: " + fileName);
        if (!query.exec("SELECT " + ColumnList() + ", picture FROM goods ORDER BY row"))
            Connection::Fail("cannot read the goods", query.lastError());
        while (query.next()) {
            GoodsRow row;
            for (int c = 0; c < kGoodsColumns; ++c) row.cells[c] = query.value(c).toString();
            // The picture follows the 36 cells, at index kGoodsColumns. An empty blob leaves the
            // picture null.
            const QByteArray png = query.value(kGoodsColumns).toByteArray();
            if (!png.isEmpty() && !row.picture.loadFromData(png, "PNG"))
                throw GoodsFileError("a goods picture cannot be read: " + fileName);
            rows.push_back(std::move(row));
        }
        // next() also returns false when reading fails partway, so the error is checked after the
        // loop.
        if (query.lastError().isValid()) Connection::Fail("cannot read the goods", query.lastError());
    }
    return rows;
}

void SaveGoodsFile(const std::string& fileName, const TGoodsGrid& grid) {
    const QString path = QString::fromStdString(fileName);
    const QFileInfo info(path);
    // The temporary sits in the target's own directory, which keeps the rename on one file system.
    QDir().mkpath(info.absolutePath());
    const QString temporary = info.absolutePath() + "/." + info.fileName() + "." +
                              QUuid::createUuid().toString(QUuid::Id128) + ".tmp";
    // Deletes the temporary on every way out, throws included, until the path is cleared after the
    // rename.
    struct Remove {
        QString path;
        ~Remove() {
            if (!path.isEmpty()) QFile::remove(path);
        }
    } remove{temporary};
    {
        Connection connection(temporary);
        QSqlDatabase db = connection.Db();
        QSqlQuery query(db);
        // The file is renamed only once complete, so the journal buys nothing.
        query.exec("PRAGMA journal_mode=OFF");
        query.exec("PRAGMA synchronous=OFF");
        if (!db.transaction()) Connection::Fail("cannot write", db.lastError());
        QStringList columns;
        for (int c = 0; c < kGoodsColumns; ++c) columns << QString("c%1 TEXT").arg(c);
        if (!query.exec("CREATE TABLE format (version INTEGER)") ||
            !query.exec(QString("INSERT INTO format VALUES (%1)").arg(kFormatVersion)) ||
            !query.exec("CREATE TABLE goods (row INTEGER PRIMARY KEY, " + columns.join(", ") +
                        ", picture BLOB)"))
            Connection::Fail("cannot write", query.lastError());
        QStringList marks;
        // There are 38 placeholders: the row, the 36 cells and the picture.
        for (int c = 0; c < kGoodsColumns + 2; ++c) marks << "?";
        if (!query.prepare("INSERT INTO goods (row, " + ColumnList() + ", picture) VALUES (" +
                           marks.join(", ") + ")"))
            Connection::Fail("cannot write", query.lastError());
        // Row 0, the header, is not stored. Key r makes the loader's ORDER BY row restore the grid
        // order.
        for (int r = 1; r < grid.RowCount(); ++r) {
            const GoodsRow& row = grid.Row(r);
            query.bindValue(0, r);
            // An empty cell is stored as an empty text, never as NULL.
            for (int c = 0; c < kGoodsColumns; ++c)
                query.bindValue(c + 1, row.cells[c].isNull() ? QString("") : row.cells[c]);
            QByteArray png;
            // A null picture is stored as an empty blob, and loading reads that back as no
            // picture.
            if (!row.picture.isNull()) {
                QBuffer buffer(&png);
                buffer.open(QIODevice::WriteOnly);
                if (!row.picture.save(&buffer, "PNG"))
                    throw GoodsFileError("a goods picture cannot be written");
            }
            query.bindValue(kGoodsColumns + 1, png);
            if (!query.exec()) Connection::Fail("cannot write", query.lastError());
        }
        if (!db.commit()) Connection::Fail("cannot write", db.lastError());
    }
    // Flushed to the disk before it takes the old file's place.
    QFile written(temporary);
    // If the file cannot be opened, the flush is skipped and the rename still goes ahead.
    if (written.open(QIODevice::ReadWrite)) {
        ::fsync(written.handle());
        written.close();
    }
    // On POSIX, rename replaces an existing target in a single step.
    if (std::rename(temporary.toStdString().c_str(), fileName.c_str()) != 0)
        throw GoodsFileError("cannot replace " + fileName);
    remove.path.clear();
}

}  // namespace editor
