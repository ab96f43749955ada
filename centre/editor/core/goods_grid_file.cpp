/*
 * Reads and writes the goods rows of a grid as an SQLite file with two tables: a format table
 * holding one version number and a goods table with one row per grid row, keyed by its grid row
 * number. Each row stores all its cells packed into one blob by EncodeCells and its picture as a
 * PNG blob, which is empty when there is no picture. Connection gives each load or save its own
 * uniquely named Qt SQL connection and removes it on scope exit. Saving goes to a temporary path
 * of a WholeFileWriter, and that path replaces the target only after the database is committed and
 * closed.
 */
#include "centre/editor/core/goods_grid_file.h"

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

#include <algorithm>
#include <optional>
#include <system_error>

#include "platform/io/whole_file.h"

namespace editor {

namespace {

// Written by every save and compared on every load; a file with any other number is refused.
constexpr int kFormatVersion = 1;

// One connection per use, removed again at the end.
class Connection {
  public:
    explicit Connection(const QString& fileName)
        : name_("goods-file-" + QUuid::createUuid().toString(QUuid::WithoutBraces)) {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name_);
        db.setDatabaseName(fileName);
        if (!db.open()) Fail("cannot open", db.lastError());
    }
    ~Connection() {
        {
            // The handle lives in its own scope so that no QSqlDatabase copy is left when
            // removeDatabase runs, which Qt expects.
            QSqlDatabase db = QSqlDatabase::database(name_, false);
            if (db.isOpen()) db.close();
        }
        QSqlDatabase::removeDatabase(name_);
    }
    QSqlDatabase Db() const { return QSqlDatabase::database(name_, false); }
    [[noreturn]] static void Fail(const char* what, const QSqlError& error) {
        throw GoodsGridFileError(std::string(what) + ": " + error.text().toStdString());
    }

  private:
    QString name_;
};

// The cells of a row (kGoodsColumns of them) in one value: for each, its
// length in UTF-16 code units (4 bytes, little-endian) and its code units
// (little-endian). One value a row reads a long list several times faster
// than a column per cell.
QByteArray EncodeCells(const std::array<QString, kGoodsColumns>& cells) {
    // Example: the cell "ab" takes 4 length bytes 02 00 00 00, then 61 00 62 00, so 8 bytes in
    // all.
    QByteArray bytes;
    qsizetype size = 0;
    for (const QString& cell : cells) size += 4 + 2 * cell.size();
    bytes.reserve(size);
    for (const QString& cell : cells) {
        const uint32_t length = static_cast<uint32_t>(cell.size());
        for (int i = 0; i < 4; ++i) bytes.append(static_cast<char>((length >> (8 * i)) & 0xFF));
        for (QChar c : cell) {
            bytes.append(static_cast<char>(c.unicode() & 0xFF));
            bytes.append(static_cast<char>(c.unicode() >> 8));
        }
    }
    return bytes;
}

// False for bytes that are not exactly kGoodsColumns such cells: every length is
// checked against what is left before anything is taken.
bool DecodeCells(const QByteArray& bytes, std::array<QString, kGoodsColumns>& cells) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    const size_t size = static_cast<size_t>(bytes.size());
    size_t at = 0;
    for (QString& cell : cells) {
        if (size - at < 4) return false;
        const uint32_t length =
            data[at] | data[at + 1] << 8 | data[at + 2] << 16 | uint32_t(data[at + 3]) << 24;
        at += 4;
        // Dividing what is left by two avoids overflow: with 6 bytes left, a length of at most 3
        // is accepted.
        if (length > (size - at) / 2) return false;
        cell.resize(static_cast<qsizetype>(length));
        QChar* out = cell.data();
        for (uint32_t i = 0; i < length; ++i, at += 2)
            out[i] = QChar(static_cast<char16_t>(data[at] | data[at + 1] << 8));
    }
    // Trailing bytes after the last cell make the blob invalid as well.
    return at == size;
}

}  // namespace

std::vector<GoodsRow> LoadGoodsGridFile(const std::string& fileName) {
    const QString path = QString::fromStdString(fileName);
    // SQLite would otherwise create an empty database at a missing path, which would then fail as
    // "not a goods file".
    if (!QFileInfo(path).isFile()) throw GoodsGridFileError("not a file: " + fileName);
    std::vector<GoodsRow> rows;
    {
        // The scope closes and removes the connection before the rows are returned.
        Connection connection(path);
        QSqlDatabase db = connection.Db();
        QSqlQuery query(db);
        query.setForwardOnly(true);
        if (!query.exec("SELECT version FROM format") || !query.next())
            throw GoodsGridFileError("not a goods file: " + fileName);
        if (query.value(0).toInt() != kFormatVersion)
            throw GoodsGridFileError("goods file of another version: " + fileName);
        // The count only reserves room: a file with fewer rows reads the same.
        if (query.exec("SELECT COUNT(*) FROM goods") && query.next())
            rows.reserve(static_cast<size_t>(std::clamp<qlonglong>(query.value(0).toLongLong(), 0, 1000000)));
        if (!query.exec("SELECT cells, picture FROM goods ORDER BY row"))
            Connection::Fail("cannot read the goods", query.lastError());
        while (query.next()) {
            GoodsRow row;
            if (!DecodeCells(query.value(0).toByteArray(), row.cells))
                throw GoodsGridFileError("a goods row cannot be read: " + fileName);
            const QByteArray png = query.value(1).toByteArray();
            // An empty blob means the row has no picture, as written for a null image by
            // SaveGoodsGridFile.
            if (!png.isEmpty() && !row.picture.loadFromData(png, "PNG"))
                throw GoodsGridFileError("a goods picture cannot be read: " + fileName);
            rows.push_back(std::move(row));
        }
        // next() also returns false on a read error, so the error is checked here to tell it apart
        // from the end of the rows.
        if (query.lastError().isValid()) Connection::Fail("cannot read the goods", query.lastError());
    }
    return rows;
}

void SaveGoodsGridFile(const std::string& fileName, const TGoodsGrid& grid) {
    const QString path = QString::fromStdString(fileName);
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Held in an optional so that it can be built inside the try and its system_error turned into
    // GoodsGridFileError.
    std::optional<io::WholeFileWriter> file;
    try {
        // SQLite makes its files 0644 less the umask, afresh on every save.
        file.emplace(fileName, io::WholeFileMode{.newFileModeBeforeUmask = 0644, .keepBits = false});
    } catch (const std::system_error& e) {
        throw GoodsGridFileError("cannot open: " + e.code().message());
    }
    {
        // The database is written to the writer's temporary path, never to fileName itself.
        Connection connection(QString::fromStdString(file->TemporaryPath()));
        QSqlDatabase db = connection.Db();
        QSqlQuery query(db);
        // The file is renamed only once complete, so the journal buys nothing.
        query.exec("PRAGMA journal_mode=OFF");
        query.exec("PRAGMA synchronous=OFF");
        if (!db.transaction()) Connection::Fail("cannot write", db.lastError());
        if (!query.exec("CREATE TABLE format (version INTEGER)") ||
            !query.exec(QString("INSERT INTO format VALUES (%1)").arg(kFormatVersion)) ||
            !query.exec("CREATE TABLE goods (row INTEGER PRIMARY KEY, cells BLOB, picture BLOB)"))
            Connection::Fail("cannot write", query.lastError());
        if (!query.prepare("INSERT INTO goods (row, cells, picture) VALUES (?, ?, ?)"))
            Connection::Fail("cannot write", query.lastError());
        // Row 0 of the grid is the header and is not stored; r becomes the primary key that
        // LoadGoodsGridFile orders by.
        for (int r = 1; r < grid.RowCount(); ++r) {
            const GoodsRow& row = grid.Row(r);
            query.bindValue(0, r);
            query.bindValue(1, EncodeCells(row.cells));
            QByteArray png;
            // A null picture is stored as an empty blob.
            if (!row.picture.isNull()) {
                QBuffer buffer(&png);
                buffer.open(QIODevice::WriteOnly);
                if (!row.picture.save(&buffer, "PNG"))
                    throw GoodsGridFileError("a goods picture cannot be written");
            }
            query.bindValue(2, png);
            if (!query.exec()) Connection::Fail("cannot write", query.lastError());
        }
        if (!db.commit()) Connection::Fail("cannot write", db.lastError());
    }
    // By this point the connection has closed the temporary file, so only a complete database
    // replaces the old file.
    try {
        file->Commit();
    } catch (const std::system_error&) {
        throw GoodsGridFileError("cannot replace " + fileName);
    }
}

}  // namespace editor
