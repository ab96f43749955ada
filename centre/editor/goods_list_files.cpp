#include "centre/editor/goods_list_files.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <QFile>
#include <QStringDecoder>
#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "centre/editor/xlsx_file.h"
#include "platform/io/whole_file.h"
#include "platform/text/text.h"

namespace editor {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
constexpr std::string_view kUtf16BeBom = "\xFE\xFF";

[[noreturn]] void Fail(const std::string& what) {
    throw GoodsGridFileError(what);
}

// The text of bytes in one Unicode encoding; nothing when they are not valid in it.
std::optional<QString> DecodeStrictly(QStringConverter::Encoding encoding, std::string_view bytes) {
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
    QString text = decoder(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (decoder.hasError()) return std::nullopt;
    return text;
}

// A list file's text. A byte-order mark names its encoding (UTF-8, or UTF-16
// of either byte order). Without one, bytes that are valid UTF-8 and hold
// characters outside ASCII are UTF-8, as most programs write text now: real
// Windows-1251 text (its letters are bytes 0xC0 to 0xFF, seldom followed by
// the continuation bytes UTF-8 needs) practically never is. Anything else is
// Windows-1251.
QString DecodeListText(std::string_view bytes) {
    if (bytes.substr(0, kUtf8Bom.size()) == kUtf8Bom) {
        bytes.remove_prefix(kUtf8Bom.size());
        return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    }
    for (const auto& [mark, encoding] : {std::pair{kUtf16LeBom, QStringConverter::Utf16LE},
                                         std::pair{kUtf16BeBom, QStringConverter::Utf16BE}}) {
        if (bytes.substr(0, mark.size()) != mark) continue;
        bytes.remove_prefix(mark.size());
        std::optional<QString> text;
        if (bytes.size() % 2 == 0) text = DecodeStrictly(encoding, bytes);
        if (!text) Fail("the file is marked as UTF-16 text but is not: it may be cut short or damaged");
        return *text;
    }
    if (std::any_of(bytes.begin(), bytes.end(), [](char b) { return static_cast<unsigned char>(b) >= 0x80; }))
        if (std::optional<QString> text = DecodeStrictly(QStringConverter::Utf8, bytes)) return *text;
    // Byte by byte through a table made once from the code page: a long
    // list is decoded without an intermediate copy.
    static const std::array<char16_t, 256> table = [] {
        std::array<char16_t, 256> t{};
        for (int b = 0; b < 256; ++b) {
            const char byte = static_cast<char>(b);
            const std::u16string one = text::Cp1251ToUtf16(std::string_view(&byte, 1));
            t[static_cast<size_t>(b)] = one.size() == 1 ? one[0] : u'?';
        }
        return t;
    }();
    QString text(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(text.data());
    for (const char b : bytes) *out++ = table[static_cast<unsigned char>(b)];
    return text;
}

// The name of a grid column in a message: its header, or its number past the grid.
std::string ColumnName(size_t column) {
    if (column < static_cast<size_t>(kGoodsColumns))
        return "column \"" + TGoodsGrid::HeaderTexts()[column].toStdString() + "\"";
    return "column " + std::to_string(column + 1);
}

// No goods field holds a longer text: such a cell is no goods data, and
// taking it whole would only cost memory and time.
void CheckCellLength(qsizetype length, size_t row, size_t column) {
    if (length > kMaxListCellLength)
        Fail("row " + std::to_string(row) + ", " + ColumnName(column) + ": a text longer than " +
             std::to_string(kMaxListCellLength) + " characters, more than any goods field holds");
}

// Watches a list file's bytes as they are read and refuses the file at the
// first cell past kMaxListCellLength, so a file of one huge cell is refused
// after little more than the cap is read, not after the whole file is read
// and decoded. The count is never more than the cell's characters as the
// reader will take them (a UTF-8 character counts once, an escape or an
// entity once, a line end inside XML not at all), so the watch refuses
// nothing the reader would take; the reader's own check stays the exact one.
class CellLengthWatch {
  public:
    explicit CellLengthWatch(int filter)
        : format_(filter == kLoadCsv   ? Format::Csv
                  : filter == kLoadXml ? Format::Xml
                                       : Format::Text),
          row_(format_ == Format::Xml ? -1 : 0) {}

    void Feed(std::string_view bytes) {
        if (encoding_ == Encoding::Undecided) {
            // The byte-order mark needs the first three bytes.
            const size_t take = std::min(bytes.size(), 3 - head_.size());
            head_.append(bytes.substr(0, take));
            bytes.remove_prefix(take);
            if (head_.size() < 3) return;
            std::string_view head = head_;
            if (head.substr(0, 2) == kUtf16LeBom || head.substr(0, 2) == kUtf16BeBom) {
                encoding_ = head[0] == '\xFF' ? Encoding::Utf16Le : Encoding::Utf16Be;
                head.remove_prefix(2);
            } else {
                encoding_ = Encoding::Bytes;
                if (head == kUtf8Bom) head = {};
            }
            Take(head);
        }
        Take(bytes);
    }

  private:
    enum class Format { Csv, Text, Xml };
    enum class Encoding { Undecided, Bytes, Utf16Le, Utf16Be };

    void Take(std::string_view bytes) {
        for (const char b : bytes) {
            const auto byte = static_cast<unsigned char>(b);
            if (encoding_ == Encoding::Bytes) {
                // A UTF-8 continuation byte adds no character; in Windows-1251
                // it would, so the count stays at or below the real one.
                Unit(byte, byte < 0x80 || byte >= 0xC0);
            } else if (!odd_) {
                odd_ = true;
                first_ = byte;
            } else {
                odd_ = false;
                const char16_t unit = encoding_ == Encoding::Utf16Le ? char16_t(first_ | byte << 8)
                                                                     : char16_t(first_ << 8 | byte);
                Unit(unit, true);
            }
        }
    }

    void Count(bool counts) {
        if (counts && ++length_ > kMaxListCellLength)
            CheckCellLength(length_, static_cast<size_t>(std::max(row_, 0)),
                            static_cast<size_t>(std::max(column_, 0)));
    }

    void Unit(char16_t u, bool counts) {
        switch (format_) {
            case Format::Csv:
                return Csv(u, counts);
            case Format::Text:
                return Text(u, counts);
            case Format::Xml:
                return Xml(u, counts);
        }
    }

    // Fields split at ";" and records at line ends outside quotes; row_ counts
    // the records before this one (the header is record 0), as the reader does.
    void Csv(char16_t u, bool counts) {
        if (quoted_) {
            if (u == '"') {
                quoted_ = false;
                closed_ = true;
            } else {
                Count(counts);
            }
            return;
        }
        if (u == '"' && closed_) {  // a doubled quote: one character, the quote goes on
            quoted_ = true;
            closed_ = false;
            return Count(true);
        }
        closed_ = false;
        if (u == '"' && fieldStart_) {
            quoted_ = true;
            fieldStart_ = false;
            rowHasText_ = true;
            return;
        }
        if (u == ';') {
            ++column_;
            length_ = 0;
            fieldStart_ = rowHasText_ = true;
        } else if (u == '\r' || u == '\n') {
            if (rowHasText_) ++row_;
            column_ = 0;
            length_ = 0;
            fieldStart_ = true;
            rowHasText_ = false;
        } else {
            fieldStart_ = false;
            rowHasText_ = true;
            Count(counts);
        }
    }

    // "<column> <row> <text>" lines: the two numbers, then the text, each
    // escape ("\\", "\r", "\n") one character.
    void Text(char16_t u, bool counts) {
        if (u == '\n' || u == '\r') {
            blanks_ = 0;
            number_ = column_ = row_ = 0;
            length_ = 0;
            escape_ = false;
            return;
        }
        if (blanks_ < 2) {
            if (u == ' ') {
                (blanks_++ == 0 ? column_ : row_) = number_;
                number_ = 0;
            } else if (u >= '0' && u <= '9' && number_ < 100'000'000) {
                number_ = number_ * 10 + (u - '0');
            }
            return;
        }
        if (escape_) {
            escape_ = false;
            if (u == '\\' || u == 'r' || u == 'n') return;
        } else if (u == '\\') {
            escape_ = true;
        }
        Count(counts);
    }

    // The text between tags, an entity one character, line ends none (the
    // parser makes one of CR LF); row_ counts "Data" elements from the header
    // on, column_ the "Cell" elements of the row.
    void Xml(char16_t u, bool counts) {
        if (u == '<') {
            // Any tag ends the text before it: a cell's text split by a
            // comment is counted in parts, never more.
            inTag_ = tagStart_ = true;
            tagName_.clear();
            length_ = 0;
            entity_ = false;
            return;
        }
        if (inTag_) {
            const bool start = std::exchange(tagStart_, false);
            if (u == '>') {
                inTag_ = false;
                OpenElement();
            } else if (u == ' ' || u == '/' || u == '\t' || u == '\r' || u == '\n') {
                if (!start) OpenElement();
                tagName_ = "-";  // a closing tag, a declaration or past the name
            } else if (start && (u == '!' || u == '?')) {
                tagName_ = "-";
            } else if (tagName_ != "-" && tagName_.size() < 8) {
                tagName_ += static_cast<char>(u < 0x80 ? u : '?');
            }
            return;
        }
        if (u == '&') {
            entity_ = true;
        } else if (entity_) {
            if (u == ';') {
                entity_ = false;
                Count(true);
            }
        } else if (u != '\r' && u != '\n') {
            Count(counts);
        }
    }
    void OpenElement() {
        if (tagName_ == "Data") {
            ++row_;
            column_ = -1;
        } else if (tagName_ == "Cell") {
            ++column_;
        }
        tagName_ = "-";
    }

    const Format format_;
    Encoding encoding_ = Encoding::Undecided;
    std::string head_;
    bool odd_ = false;
    unsigned first_ = 0;
    int length_ = 0;
    // Where the cell is: its row and column as the reader's message names them.
    int row_, column_ = 0;
    // CSV
    bool quoted_ = false, closed_ = false, fieldStart_ = true, rowHasText_ = false;
    // text form
    int blanks_ = 0, number_ = 0;
    bool escape_ = false;
    // XML
    bool inTag_ = false, tagStart_ = false, entity_ = false;
    std::string tagName_;
};

std::string Encode1251(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return text::Utf8ToCp1251(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
}

// Windows-1251 where the character has a place there, else what refer(code)
// makes of it: the table formats keep every character that way.
template <typename Refer>
std::string Encode1251Or(const QString& text, Refer refer) {
    std::string out;
    out.reserve(static_cast<size_t>(text.size()));
    for (const char32_t c : text.toUcs4()) {
        if (c < 0x80) {
            out += static_cast<char>(c);
            continue;
        }
        const std::string one = Encode1251(QString::fromUcs4(&c, 1));
        if (one.size() == 1 && one[0] != '?')
            out += one;
        else
            out += refer(c);
    }
    return out;
}

int Columns(const ListTable& table) {
    size_t columns = 0;
    for (const auto& row : table) columns = std::max(columns, row.size());
    return static_cast<int>(columns);
}

struct XmlDocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

const xmlChar* X(const char* s) {
    return reinterpret_cast<const xmlChar*>(s);
}

bool Named(const xmlNode* node, const char* name) {
    return node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, X(name)) == 0;
}

QString NodeText(const xmlNode* node) {
    xmlChar* content = xmlNodeGetContent(node);
    QString text = content ? QString::fromUtf8(reinterpret_cast<const char*>(content)) : QString();
    xmlFree(content);
    return text;
}

}  // namespace

// ---- Grid and table ---------------------------------------------------------------------

ListTable GridListTable(const TGoodsGrid& grid, bool convert) {
    ListTable table;
    table.reserve(static_cast<size_t>(grid.RowCount()));
    for (int row = 0; row < grid.RowCount(); ++row) {
        const auto& cells = grid.Row(row).cells;
        std::vector<QString> line(cells.begin(), cells.end());
        if (convert && row > 0)
            for (int c = 1; c < kGoodsColumns; ++c) line[c] = SaveConversion(c, line[c]);
        table.push_back(std::move(line));
    }
    return table;
}

namespace {

// Gathers the goods rows of a list's rows as they are read: the first (the
// header) and empty ones left out, every data cell through LoadConversion.
class GoodsRowsBuilder {
  public:
    explicit GoodsRowsBuilder(const GoodsDefaults& defaults) : defaults_(defaults) {}
    void Reserve(size_t rows) { rows_.reserve(rows); }
    void Take(std::vector<QString>& line) {
        if (header_) {
            header_ = false;
            return;
        }
        if (std::all_of(line.begin(), line.end(), [](const QString& t) { return t.isEmpty(); })) return;
        for (size_t c = 0; c < line.size(); ++c) CheckCellLength(line[c].size(), rows_.size() + 1, c);
        GoodsRow& row = rows_.emplace_back();
        const int n = std::min(static_cast<int>(line.size()), kGoodsColumns);
        for (int c = 1; c < n; ++c) row.cells[c] = std::move(line[c]);
        for (const TGoodsFieldRow& field : kGoodsFields)
            if (field.Kind == TGoodsValueKind::ListCoded)
                row.cells[field.GridColumn] =
                    LoadConversion(field.GridColumn, row.cells[field.GridColumn], defaults_);
        row.cells[kColNo] = QString::number(rows_.size());
    }
    std::vector<GoodsRow> Rows() { return std::move(rows_); }

  private:
    const GoodsDefaults& defaults_;
    bool header_ = true;
    std::vector<GoodsRow> rows_;
};

}  // namespace

std::vector<GoodsRow> GoodsRowsOfTable(ListTable table, const GoodsDefaults& defaults) {
    GoodsRowsBuilder builder(defaults);
    for (auto& line : table) {
        builder.Take(line);
        // The table's row is done with: its memory goes back while the next is built.
        std::vector<QString>().swap(line);
    }
    return builder.Rows();
}

// ---- CSV ------------------------------------------------------------------------------------

std::string CsvBytes(const ListTable& table) {
    QString out;
    for (const auto& row : table) {
        for (size_t c = 0; c < row.size(); ++c) {
            if (c > 0) out += ';';
            const QString& cell = row[c];
            if (cell.contains(';') || cell.contains('"') || cell.contains('\r') || cell.contains('\n')) {
                QString quoted = cell;
                quoted.replace('"', QStringLiteral("\"\""));
                out += '"' + quoted + '"';
            } else {
                out += cell;
            }
        }
        out += QStringLiteral("\r\n");
    }
    return Encode1251(out);
}

void ReadCsvRows(std::string_view bytes, const std::function<void(std::vector<QString>& row)>& take) {
    const QString text = DecodeListText(bytes);
    const QChar* p = text.constData();
    const qsizetype n = text.size();
    std::vector<QString> row;
    qsizetype i = 0;
    int line = 1;
    // The first record (the header) tells how many fields a whole row has;
    // records counts those handed over, the header included.
    size_t headerFields = 0, records = 0;
    auto endRow = [&] {
        // A blank line is no record.
        if (!(row.size() == 1 && row[0].isEmpty())) {
            if (records++ == 0) headerFields = row.size();
            take(row);
        }
        row.clear();
    };
    auto checkLength = [&](qsizetype length) {
        if (length > kMaxListCellLength) CheckCellLength(length, records, row.size());
    };
    while (i < n) {
        QString field;
        if (p[i] == '"') {
            const int opened = line;
            ++i;
            for (;;) {
                const qsizetype close = text.indexOf('"', i);
                if (close < 0)
                    Fail("a quoted field opened on line " + std::to_string(opened) + " is not closed");
                checkLength(field.size() + (close - i));
                for (qsizetype k = i; k < close; ++k)
                    if (p[k] == '\n') ++line;
                field += QStringView(p + i, close - i);
                i = close + 1;
                if (i < n && p[i] == '"') {
                    field += '"';
                    ++i;
                    continue;
                }
                break;
            }
            if (i < n && p[i] != ';' && p[i] != '\r' && p[i] != '\n')
                Fail("text after a closing quote on line " + std::to_string(line));
        } else {
            const qsizetype start = i;
            while (i < n && p[i] != ';' && p[i] != '\r' && p[i] != '\n') ++i;
            checkLength(i - start);
            if (i > start) field = QString(p + start, i - start);
        }
        row.push_back(std::move(field));
        if (i >= n) break;
        if (p[i] == ';') {
            ++i;
            if (i >= n) row.emplace_back();
            continue;
        }
        if (p[i] == '\r' && i + 1 < n && p[i + 1] == '\n') ++i;
        ++i;
        ++line;
        endRow();
    }
    // A last row without its line end and with fewer fields than the header
    // is a file cut short (a copy or a download that stopped), not a row.
    if (!row.empty() && records > 0 && row.size() < headerFields && !(row.size() == 1 && row[0].isEmpty()))
        Fail("line " + std::to_string(line) + " is cut short: it ends after " + std::to_string(row.size()) +
             " of the " + std::to_string(headerFields) + " fields of the header, without its line end");
    if (!row.empty()) endRow();
}

ListTable ReadCsv(std::string_view bytes) {
    ListTable table;
    ReadCsvRows(bytes, [&](std::vector<QString>& row) { table.push_back(std::move(row)); });
    return table;
}

// ---- Text form ----------------------------------------------------------------------------

std::string TextFormBytes(const ListTable& table) {
    QString out =
        QString::number(Columns(table)) + ' ' + QString::number(table.size()) + QStringLiteral("\r\n");
    for (size_t r = 0; r < table.size(); ++r)
        for (size_t c = 0; c < table[r].size(); ++c) {
            const QString& cell = table[r][c];
            if (cell.isEmpty()) continue;
            QString escaped;
            escaped.reserve(cell.size());
            for (const QChar ch : cell) {
                if (ch == '\\')
                    escaped += QStringLiteral("\\\\");
                else if (ch == '\r')
                    escaped += QStringLiteral("\\r");
                else if (ch == '\n')
                    escaped += QStringLiteral("\\n");
                else
                    escaped += ch;
            }
            out += QString::number(c) + ' ' + QString::number(r) + ' ' + escaped + QStringLiteral("\r\n");
        }
    return Encode1251(out);
}

ListTable ReadTextForm(std::string_view bytes) {
    const QString text = DecodeListText(bytes);
    const QStringList lines = text.split('\n');
    auto lineText = [&](int i) {
        QString l = lines[i];
        if (l.endsWith('\r')) l.chop(1);
        return l;
    };
    if (lines.isEmpty()) Fail("not a goods list: the first line is missing");
    const QStringList counts = lineText(0).split(' ', Qt::SkipEmptyParts);
    bool okColumns = false, okRows = false;
    const int columns = counts.size() == 2 ? counts[0].toInt(&okColumns) : 0;
    const int rows = counts.size() == 2 ? counts[1].toInt(&okRows) : 0;
    // A grid has at most a few hundred thousand goods; the cap keeps a
    // damaged count from asking for memory that no list needs.
    if (!okColumns || !okRows || columns < 1 || columns > 1024 || rows < 1 || rows > 4'000'000)
        Fail("not a goods list: the first line must give the column and row counts");
    ListTable table(static_cast<size_t>(rows));
    for (int i = 1; i < lines.size(); ++i) {
        const QString l = lineText(i);
        if (l.isEmpty() || l.startsWith(QStringLiteral("cw "))) continue;
        const qsizetype first = l.indexOf(' ');
        const qsizetype second = first < 0 ? -1 : l.indexOf(' ', first + 1);
        bool okC = false, okR = false;
        const int c = first < 0 ? -1 : l.left(first).toInt(&okC);
        const int r = second < 0 ? -1 : l.mid(first + 1, second - first - 1).toInt(&okR);
        if (!okC || !okR || c < 0 || c >= columns || r < 0 || r >= rows)
            Fail("line " + std::to_string(i + 1) + " is not a cell of the table");
        QString cell;
        const QStringView raw = QStringView(l).mid(second + 1);
        cell.reserve(raw.size());
        for (qsizetype k = 0; k < raw.size(); ++k) {
            if (raw[k] == '\\' && k + 1 < raw.size()) {
                const QChar e = raw[k + 1];
                if (e == '\\' || e == 'r' || e == 'n') {
                    cell += e == '\\' ? QChar('\\') : e == 'r' ? QChar('\r') : QChar('\n');
                    ++k;
                    continue;
                }
            }
            cell += raw[k];
        }
        auto& line = table[static_cast<size_t>(r)];
        if (line.size() <= static_cast<size_t>(c)) line.resize(static_cast<size_t>(c) + 1);
        line[static_cast<size_t>(c)] = std::move(cell);
    }
    return table;
}

// ---- XML ------------------------------------------------------------------------------------

std::string XmlBytes(const ListTable& table) {
    std::unique_ptr<xmlDoc, XmlDocFree> doc(xmlNewDoc(X("1.0")));
    xmlNode* root = xmlNewNode(nullptr, X("MainDataGrid"));
    xmlDocSetRootElement(doc.get(), root);
    for (const auto& row : table) {
        xmlNode* data = xmlNewChild(root, nullptr, X("Data"), nullptr);
        for (const QString& cell : row) {
            // xmlNewTextChild escapes the text, CR included, so line breaks
            // come back as they were.
            const QByteArray utf8 = cell.toUtf8();
            xmlNewTextChild(data, nullptr, X("Cell"), X(utf8.constData()));
        }
    }
    xmlChar* buffer = nullptr;
    int size = 0;
    // Written as UTF-8 by libxml2 and turned into Windows-1251 here: the
    // process may hold a Windows-1251 handler that only reads (the settings
    // store registers one), so libxml2's own encoder cannot be relied on.
    xmlDocDumpFormatMemoryEnc(doc.get(), &buffer, &size, "UTF-8", 1);
    if (buffer == nullptr) Fail("the XML list could not be built");
    QString utf8Text = QString::fromUtf8(reinterpret_cast<const char*>(buffer), size);
    xmlFree(buffer);
    const qsizetype declarationEnd = utf8Text.indexOf(QStringLiteral("?>"));
    if (!utf8Text.startsWith(QStringLiteral("<?xml")) || declarationEnd < 0)
        Fail("the XML list could not be built");
    utf8Text.remove(0, declarationEnd + 2);
    // Markup is ASCII; a character outside the code page can only stand in
    // a cell's text, where a character reference takes its place.
    return "<?xml version=\"1.0\" encoding=\"windows-1251\"?>" +
           Encode1251Or(utf8Text, [](char32_t c) { return "&#" + std::to_string(c) + ";"; });
}

ListTable ReadXml(std::string_view bytes) {
    if (bytes.size() > static_cast<size_t>(INT32_MAX)) Fail("the XML list is too large");
    // A document type could declare entities or reach out for a DTD: lists never have one.
    if (bytes.find("<!DOCTYPE") != std::string_view::npos)
        Fail("an XML list with a document type is not read");
    xmlInitParser();
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    std::unique_ptr<xmlDoc, XmlDocFree> doc(
        xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr, options));
    if (!doc) {
        const xmlError* error = xmlGetLastError();
        Fail("the XML list cannot be read" +
             (error && error->message
                  ? ": " + text::Trim(error->message) + " (line " + std::to_string(error->line) + ")"
                  : std::string()));
    }
    if (doc->intSubset || doc->extSubset) Fail("an XML list with a document type is not read");
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    if (root == nullptr || !Named(root, "MainDataGrid"))
        Fail("not a goods list: the root element is not MainDataGrid");
    ListTable table;
    for (const xmlNode* data = root->children; data; data = data->next) {
        if (!Named(data, "Data")) continue;
        std::vector<QString> row;
        for (const xmlNode* cell = data->children; cell; cell = cell->next)
            if (cell->type == XML_ELEMENT_NODE) row.push_back(NodeText(cell));
        table.push_back(std::move(row));
    }
    return table;
}

// ---- HTML and RTF ---------------------------------------------------------------------------

std::string HtmlBytes(const ListTable& table) {
    std::string out =
        "<!DOCTYPE html>\r\n<html>\r\n<head>\r\n<meta http-equiv=\"Content-Type\" content=\"text/html; "
        "charset=windows-1251\">\r\n</head>\r\n<body>\r\n<table border=\"1\" cellspacing=\"0\" "
        "cellpadding=\"2\">\r\n";
    for (size_t r = 0; r < table.size(); ++r) {
        const char* tag = r == 0 ? "th" : "td";
        out += "<tr>";
        for (const QString& cell : table[r]) {
            QString escaped = cell.toHtmlEscaped();
            escaped.replace(QStringLiteral("\r\n"), QStringLiteral("<br>"));
            escaped.replace('\n', QStringLiteral("<br>"));
            escaped.replace('\r', QStringLiteral("<br>"));
            out += std::string("<") + tag + ">" +
                   Encode1251Or(escaped, [](char32_t c) { return "&#" + std::to_string(c) + ";"; }) + "</" +
                   tag + ">";
        }
        out += "</tr>\r\n";
    }
    out += "</table>\r\n</body>\r\n</html>\r\n";
    return out;
}

std::string RtfBytes(const ListTable& table) {
    const int columns = std::max(1, Columns(table));
    // Each cell is an inch wide (1440 twips); readers scroll or shrink as they like.
    std::string cellBounds;
    for (int c = 1; c <= columns; ++c) cellBounds += "\\cellx" + std::to_string(c * 1440);
    std::string out =
        "{\\rtf1\\ansi\\ansicpg1251\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset204 Arial;}}\\f0\\fs16\r\n";
    auto refer = [](char32_t c) {
        // \uN takes a signed 16-bit number; characters past the first plane go as two halves.
        std::string s;
        const QString utf16 = QString::fromUcs4(&c, 1);
        for (const QChar half : utf16)
            s += "\\u" + std::to_string(static_cast<int16_t>(half.unicode())) + "?";
        return s;
    };
    for (const auto& row : table) {
        out += "\\trowd\\trgaph60" + cellBounds + "\r\n";
        for (int c = 0; c < columns; ++c) {
            QString cell = c < static_cast<int>(row.size()) ? row[static_cast<size_t>(c)] : QString();
            cell.replace('\\', QStringLiteral("\\\\"))
                .replace('{', QStringLiteral("\\{"))
                .replace('}', QStringLiteral("\\}"));
            cell.replace(QStringLiteral("\r\n"), QStringLiteral("\\line "))
                .replace('\n', QStringLiteral("\\line "));
            cell.replace('\r', QStringLiteral("\\line "));
            std::string bytes;
            for (const char ch : Encode1251Or(cell, refer)) {
                const auto b = static_cast<unsigned char>(ch);
                if (b >= 0x80) {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\'%02x", b);
                    bytes += hex;
                } else {
                    bytes += ch;
                }
            }
            out += "\\pard\\intbl " + bytes + "\\cell\r\n";
        }
        out += "\\row\r\n";
    }
    out += "}\r\n";
    return out;
}

// ---- Files ----------------------------------------------------------------------------------

std::string ReadWholeFile(const std::string& fileName, size_t maxBytes) {
    QFile file(QString::fromStdString(fileName));
    if (!file.open(QIODevice::ReadOnly))
        Fail("Cannot open file " + fileName + ": " + file.errorString().toStdString());
    if (static_cast<size_t>(file.size()) > maxBytes)
        Fail("The file " + fileName + " is larger than " + std::to_string(maxBytes) + " bytes");
    std::string bytes(static_cast<size_t>(file.size()), '\0');
    if (file.read(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()))
        Fail("Cannot read file " + fileName + ": " + file.errorString().toStdString());
    return bytes;
}

std::string ReadListBytes(QIODevice& device, int filter, size_t maxBytes) {
    // In pieces, each watched before the next is read: a huge cell stops the
    // read where it passes the cap.
    constexpr size_t kPiece = size_t(64) << 10;
    CellLengthWatch watch(filter);
    std::string bytes;
    if (!device.isSequential()) {
        if (static_cast<size_t>(device.size()) > maxBytes)
            Fail("The file is larger than " + std::to_string(maxBytes) + " bytes");
        // Room for the whole file, touched only as it is read.
        bytes.reserve(static_cast<size_t>(device.size()));
    }
    for (;;) {
        const size_t had = bytes.size();
        if (had > maxBytes) Fail("The file is larger than " + std::to_string(maxBytes) + " bytes");
        bytes.resize(had + kPiece);
        const qint64 got = device.read(bytes.data() + had, static_cast<qint64>(kPiece));
        if (got < 0) Fail("Cannot read the file: " + device.errorString().toStdString());
        bytes.resize(had + static_cast<size_t>(got));
        if (got == 0) break;
        watch.Feed(std::string_view(bytes).substr(had));
    }
    return bytes;
}

std::string ReadListFile(const std::string& fileName, int filter) {
    QFile file(QString::fromStdString(fileName));
    if (!file.open(QIODevice::ReadOnly))
        Fail("Cannot open file " + fileName + ": " + file.errorString().toStdString());
    return ReadListBytes(file, filter);
}

void SaveListTable(const std::string& fileName, int filter, const ListTable& table) {
    std::string bytes;
    switch (filter) {
        case kSaveCsv:
            bytes = CsvBytes(table);
            break;
        case kSaveText:
            bytes = TextFormBytes(table);
            break;
        case kSaveWord:
            bytes = RtfBytes(table);
            break;
        case kSaveExcel:
            return WriteXlsxFile(fileName, table);
        case kSaveHtml:
            bytes = HtmlBytes(table);
            break;
        case kSaveXml:
            bytes = XmlBytes(table);
            break;
        default:
            Fail("No list format at filter position " + std::to_string(filter));
    }
    // A new list follows the umask; one the user gave other bits keeps them.
    try {
        io::ReplaceFileWhole(fileName, bytes);
    } catch (const std::system_error& e) {
        Fail("Cannot write file " + fileName + ": " + e.code().message());
    }
}

std::optional<DaemonGoodsFileResult> SaveGoodsList(const std::string& fileName, int filter,
                                                   const TGoodsGrid& grid, const QLocale& locale) {
    if (filter == kSaveBinary) {
        SaveGoodsGridFile(fileName, grid);
        return std::nullopt;
    }
    if (filter == kSavePlu) return ExportGoodsToPluFile(fileName, grid, locale);
    SaveListTable(fileName, filter, GridListTable(grid, true));
    return std::nullopt;
}

void CheckGoodsRows(const std::vector<GoodsRow>& rows) {
    for (size_t i = 0; i < rows.size(); ++i) {
        const GoodsRow& row = rows[i];
        const std::string which = "row " + std::to_string(i + 1);
        if (row.cells[kColName].trimmed().isEmpty()) Fail(which + " has no name");
        if (row.cells[kColNumber].trimmed().isEmpty()) Fail(which + " has no number");
        // The tare against the wide field: the scale is not known here.
        const GoodsRowCheck check{.packedTare = false, .label = false};
        if (const std::optional<GoodsRowMisfit> misfit = GoodsRowDoesNotFit(row, check, nullptr, nullptr))
            Fail(misfit->column < 0
                     ? which + ": " + misfit->text
                     : which + ", column \"" +
                           TGoodsGrid::HeaderTexts()[static_cast<size_t>(misfit->column)].toStdString() +
                           "\": " + misfit->text);
    }
}

std::vector<GoodsRow> ReadGoodsList(const std::string& fileName, int filter, const GoodsDefaults& defaults) {
    try {
        std::vector<GoodsRow> rows;
        if (filter == kLoadCsv) {
            // The largest lists come as CSV: their rows become goods rows as
            // they are read, without a table of them all in between.
            GoodsRowsBuilder builder(defaults);
            const std::string bytes = ReadListFile(fileName, filter);
            builder.Reserve(static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\n')));
            ReadCsvRows(bytes, [&](std::vector<QString>& row) { builder.Take(row); });
            rows = builder.Rows();
        } else {
            rows = GoodsRowsOfTable(ReadListTable(fileName, filter), defaults);
        }
        CheckGoodsRows(rows);
        return rows;
    } catch (const GoodsGridFileError& e) {
        Fail("The goods list " + fileName + " cannot be loaded: " + e.what());
    }
}

ListTable ReadListTable(const std::string& fileName, int filter) {
    ListTable table;
    switch (filter) {
        case kLoadCsv:
            table = ReadCsv(ReadListFile(fileName, filter));
            break;
        case kLoadExcel:
            table = ReadXlsxFile(fileName);
            break;
        case kLoadXml:
            table = ReadXml(ReadListFile(fileName, filter));
            break;
        default:
            table = ReadTextForm(ReadListFile(fileName, filter));
            break;
    }
    return table;
}

}  // namespace editor
