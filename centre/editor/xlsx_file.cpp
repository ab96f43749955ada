/*
 * Reads and writes a workbook as a ListTable of text rows. Writing fills one worksheet through
 * libxlsxwriter into the temporary file of an io::WholeFileWriter and commits it only after the
 * workbook closed cleanly. Reading opens the zip (Package) and loads the shared strings. It then
 * finds the first sheet through workbook.xml and its relations and walks that sheet node by node
 * with a libxml2 text reader (Stream). Non-empty cells are gathered by row number into a map. Each
 * entry read is capped by XlsxLimits, and all damage ends in GoodsGridFileError through Fail.
 */
#include "centre/editor/xlsx_file.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlreader.h>
#include <xlsxwriter.h>
#include <zip.h>

#include <QRegularExpression>
#include <map>
#include <memory>
#include <optional>
#include <system_error>

#include "centre/editor/core/goods_grid_file.h"
#include "platform/io/whole_file.h"

namespace editor {

namespace {

// Every failure in this file leaves through this one exception type.
[[noreturn]] void Fail(const std::string& what) {
    throw GoodsGridFileError(what);
}

// Excel keeps at most this many columns; a cell reference past it is damage.
constexpr int kMaxSheetColumns = 16384;
// Excel's row limit; row numbers outside 1 to this are refused.
constexpr int kMaxSheetRows = 1048576;
constexpr const char* kRelationsNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

const xmlChar* X(const char* s) {
    return reinterpret_cast<const xmlChar*>(s);
}

// Compares the local name only, whatever its namespace.
bool Named(const xmlNode* node, const char* name) {
    return node != nullptr && node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, X(name)) == 0;
}

const xmlNode* Child(const xmlNode* node, const char* name) {
    for (const xmlNode* c = node ? node->children : nullptr; c; c = c->next)
        if (Named(c, name)) return c;
    return nullptr;
}

// Without ns, only an attribute with no namespace matches. An absent attribute gives an empty
// string.
std::string Attribute(const xmlNode* node, const char* name, const char* ns = nullptr) {
    xmlChar* value = ns ? xmlGetNsProp(node, X(name), X(ns)) : xmlGetNoNsProp(node, X(name));
    std::string text = value ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return text;
}

// Joins only direct text and CDATA children; text inside nested elements is skipped.
std::string OwnText(const xmlNode* node) {
    std::string text;
    for (const xmlNode* c = node ? node->children : nullptr; c; c = c->next)
        if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content)
            text += reinterpret_cast<const char*>(c->content);
    return text;
}

// Excel writes characters that XML cannot hold as "_xHHHH_".
QString Unescape(const std::string& utf8) {
    QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    // Fast path: with no "_x" nothing can be escaped.
    if (!text.contains(QStringLiteral("_x"))) return text;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Needs the full seven characters "_x", four digits and "_": "_x0041_" becomes "A".
        if (text[i] == '_' && i + 6 < text.size() && text[i + 1] == 'x' && text[i + 6] == '_') {
            bool ok = false;
            // Base 16. When the four characters are not hex, the "_" is kept as a plain character
            // and scanning goes on.
            const uint code = text.mid(i + 2, 4).toUInt(&ok, 16);
            if (ok) {
                out += QChar(static_cast<char16_t>(code));
                i += 6;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// A string item: its text, or its runs' texts (phonetic runs left out).
QString StringItem(const xmlNode* item) {
    // Joins plain <t> and rich-text <r> runs in order; other children are skipped.
    std::string text;
    for (const xmlNode* c = item->children; c; c = c->next) {
        if (Named(c, "t"))
            text += OwnText(c);
        else if (Named(c, "r"))
            text += OwnText(Child(c, "t"));
    }
    return Unescape(text);
}

struct ZipClose {
    // zip_discard closes the read-only archive without writing anything back.
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct DocFree {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

class Package {
  public:
    explicit Package(const std::string& fileName) : fileName_(fileName) {
        int error = 0;
        zip_.reset(zip_open(fileName.c_str(), ZIP_RDONLY, &error));
        if (!zip_) {
            zip_error_t e;
            // Turns zip_open's error code into libzip's message for the exception.
            zip_error_init_with_code(&e, error);
            const std::string why = zip_error_strerror(&e);
            zip_error_fini(&e);
            Fail("not an Excel workbook (" + why + ")");
        }
    }
    bool Has(const std::string& name) const { return zip_name_locate(zip_.get(), name.c_str(), 0) >= 0; }
    // The entry unpacked, refused past cap whatever its header claims.
    std::string Read(const std::string& name, size_t cap) const {
        const zip_int64_t index = zip_name_locate(zip_.get(), name.c_str(), 0);
        if (index < 0) Fail("the workbook has no " + name);
        zip_stat_t st;
        zip_stat_init(&st);
        // Refuses early when the directory already claims more than cap. The loop below still
        // counts the real bytes, since the claim can be false.
        if (zip_stat_index(zip_.get(), static_cast<zip_uint64_t>(index), 0, &st) == 0 &&
            (st.valid & ZIP_STAT_SIZE) && st.size > cap)
            Fail("the workbook's " + name + " is larger than " + std::to_string(cap) + " bytes");
        std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file(
            zip_fopen_index(zip_.get(), static_cast<zip_uint64_t>(index), 0), zip_fclose);
        if (!file) Fail("the workbook's " + name + " cannot be opened: " + zip_strerror(zip_.get()));
        std::string bytes;
        char buffer[64 * 1024];
        for (;;) {
            const zip_int64_t n = zip_fread(file.get(), buffer, sizeof buffer);
            if (n < 0) Fail("the workbook's " + name + " is damaged: " + zip_file_strerror(file.get()));
            if (n == 0) break;
            bytes.append(buffer, static_cast<size_t>(n));
            // Checked after each 64 KiB chunk, so at most cap plus one chunk is held before
            // failing.
            if (bytes.size() > cap)
                Fail("the workbook's " + name + " is larger than " + std::to_string(cap) + " bytes");
        }
        return bytes;
    }
    Doc Xml(const std::string& name, size_t cap) const {
        const std::string bytes = Read(name, cap);
        // xmlReadMemory takes an int length.
        if (bytes.size() > static_cast<size_t>(INT32_MAX)) Fail("the workbook's " + name + " is too large");
        // A DOCTYPE anywhere in the text is refused before parsing. The subset check after parsing
        // repeats the rule on the tree.
        if (bytes.find("<!DOCTYPE") != std::string::npos)
            Fail("the workbook's " + name + " has a document type, which workbooks never have");
        xmlInitParser();
        // No network, no DTD, entities left alone; errors are not printed.
        const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_COMPACT;
        Doc doc(xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr, options));
        if (!doc) Fail("the workbook's " + name + " is not well-formed XML");
        if (doc->intSubset || doc->extSubset)
            Fail("the workbook's " + name + " has a document type, which workbooks never have");
        return doc;
    }

  private:
    std::string fileName_;
    std::unique_ptr<zip_t, ZipClose> zip_;
};

// An XML part read as a stream of nodes, so a large sheet never becomes a
// tree in memory: no network, no DTD, entities left alone.
class Stream {
  public:
    // The Stream owns the bytes because the reader parses that buffer in place for its whole life.
    Stream(std::string bytes, const std::string& name) : bytes_(std::move(bytes)), name_(name) {
        if (bytes_.size() > static_cast<size_t>(INT32_MAX)) Fail("the workbook's " + name + " is too large");
        if (bytes_.find("<!DOCTYPE") != std::string::npos)
            Fail("the workbook's " + name + " has a document type, which workbooks never have");
        xmlInitParser();
        reader_.reset(xmlReaderForMemory(bytes_.data(), static_cast<int>(bytes_.size()), nullptr, nullptr,
                                         XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
        if (!reader_) Fail("the workbook's " + name + " cannot be read");
    }
    // The next node; false at the end. Throws when the part is not well-formed.
    bool Next() {
        const int result = xmlTextReaderRead(reader_.get());
        // libxml2 gives 1 for a node read, 0 at the end and a negative value on error.
        if (result < 0) Fail("the workbook's " + name_ + " is not well-formed XML");
        if (result == 1 && xmlTextReaderNodeType(reader_.get()) == XML_READER_TYPE_DOCUMENT_TYPE)
            Fail("the workbook's " + name_ + " has a document type, which workbooks never have");
        return result == 1;
    }
    bool Starts(const char* name) const { return Is(XML_READER_TYPE_ELEMENT, name); }
    bool Ends(const char* name) const { return Is(XML_READER_TYPE_END_ELEMENT, name); }
    // Lets a self-closing element such as <c .../> be ended at once, since no end element follows
    // it.
    bool Empty() const { return xmlTextReaderIsEmptyElement(reader_.get()) == 1; }
    std::string Attribute(const char* name) const {
        xmlChar* value = xmlTextReaderGetAttribute(reader_.get(), X(name));
        std::string text = value ? reinterpret_cast<const char*>(value) : "";
        xmlFree(value);
        return text;
    }
    // The text inside the current element.
    std::string Text() const {
        // Gives all text inside the current element, as used for <v>.
        xmlChar* value = xmlTextReaderReadString(reader_.get());
        std::string text = value ? reinterpret_cast<const char*>(value) : "";
        xmlFree(value);
        return text;
    }
    // The current element with everything inside it, valid until the next move.
    const xmlNode* Expand() {
        // The subtree belongs to the reader and is freed as the reader moves on, so callers use it
        // before the next Next.
        const xmlNode* node = xmlTextReaderExpand(reader_.get());
        if (node == nullptr) Fail("the workbook's " + name_ + " is not well-formed XML");
        return node;
    }

  private:
    bool Is(int type, const char* name) const {
        return xmlTextReaderNodeType(reader_.get()) == type &&
               xmlStrcmp(xmlTextReaderConstLocalName(reader_.get()), X(name)) == 0;
    }
    struct ReaderFree {
        void operator()(xmlTextReader* r) const { xmlFreeTextReader(r); }
    };
    std::string bytes_;
    std::string name_;
    std::unique_ptr<xmlTextReader, ReaderFree> reader_;
};

// The path of the first sheet: the workbook's first sheet through its
// relation, or the usual name when the workbook does not say.
std::string FirstSheetPath(const Package& package, const XlsxLimits& limits) {
    // Used only when workbook.xml or its relations part is missing.
    const std::string fallback = "xl/worksheets/sheet1.xml";
    if (!package.Has("xl/workbook.xml") || !package.Has("xl/_rels/workbook.xml.rels")) {
        if (package.Has(fallback)) return fallback;
        Fail("not an Excel workbook: it has no workbook part");
    }
    const Doc workbook = package.Xml("xl/workbook.xml", limits.partBytes);
    // The first sheet element in document order.
    const xmlNode* sheet = Child(Child(xmlDocGetRootElement(workbook.get()), "sheets"), "sheet");
    if (sheet == nullptr) Fail("the workbook has no sheet");
    // The r:id attribute ties the sheet to a Relationship entry.
    const std::string id = Attribute(sheet, "id", kRelationsNs);
    const Doc relations = package.Xml("xl/_rels/workbook.xml.rels", limits.partBytes);
    for (const xmlNode* r = xmlDocGetRootElement(relations.get())->children; r; r = r->next) {
        if (!Named(r, "Relationship") || Attribute(r, "Id") != id) continue;
        std::string target = Attribute(r, "Target");
        if (target.empty()) break;
        // Targets are relative to xl/: "worksheets/sheet2.xml" becomes "xl/worksheets/sheet2.xml",
        // and an absolute "/xl/..." just loses its slash.
        return target[0] == '/' ? target.substr(1) : "xl/" + target;
    }
    // Also reached when no relation has the id or its Target is empty.
    Fail("the workbook's first sheet has no part");
}

// "BC12" → column 54 (0-based); -1 when the reference has no letters.
int ReferenceColumn(const std::string& reference) {
    int column = 0;
    size_t i = 0;
    for (; i < reference.size() && reference[i] >= 'A' && reference[i] <= 'Z'; ++i) {
        // Base 26 with A = 1: "BC" is 2×26+3 = 55, and 55−1 = 54. Checking after each letter stops
        // a long run of letters from overflowing.
        column = column * 26 + (reference[i] - 'A' + 1);
        if (column > kMaxSheetColumns) Fail("the cell reference " + reference + " is outside the sheet");
    }
    // A reference starting with a digit or lowercase letter also gives -1.
    return i == 0 ? -1 : column - 1;
}

}  // namespace

void WriteXlsxFile(const std::string& fileName, const ListTable& table) {
    // Held in an optional so a failure to create the file becomes this file's error.
    std::optional<io::WholeFileWriter> file;
    try {
        // Owner-only, as the workbooks were always made.
        file.emplace(fileName, io::WholeFileMode{.mode = 0600});
    } catch (const std::system_error& e) {
        Fail("Cannot write file " + fileName + ": " + e.code().message());
    }
    // libxlsxwriter writes only to a file name: the writer's temporary file.
    lxw_workbook* workbook = workbook_new(file->TemporaryPath().c_str());
    if (workbook == nullptr) Fail("Cannot write file " + fileName);
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, nullptr);
    lxw_error error = sheet ? LXW_NO_ERROR : LXW_ERROR_MEMORY_MALLOC_FAILED;
    for (size_t r = 0; r < table.size() && error == LXW_NO_ERROR; ++r)
        for (size_t c = 0; c < table[r].size() && error == LXW_NO_ERROR; ++c) {
            // Empty cells are not written, so they read back absent.
            if (table[r][c].isEmpty()) continue;
            // A typed "_xHHHH_" would read back as the character it names:
            // its "_" is escaped the workbook's way, as "_x005F_".
            static const QRegularExpression escapeLike("_(?=x[0-9A-Fa-f]{4}_)");
            QString cell = table[r][c];
            cell.replace(escapeLike, QStringLiteral("_x005F_"));
            const QByteArray utf8 = cell.toUtf8();
            // Any error ends both loops.
            error = worksheet_write_string(sheet, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(c),
                                           utf8.constData(), nullptr);
        }
    // The workbook is closed (and freed) whatever happened before.
    const lxw_error closed = workbook_close(workbook);
    // The first error wins; the close error counts only when writing went fine.
    if (error == LXW_NO_ERROR) error = closed;
    if (error != LXW_NO_ERROR) Fail("Cannot write file " + fileName + ": " + lxw_strerror(error));
    try {
        // Reached only when the workbook closed without error.
        file->Commit();
    } catch (const std::system_error& e) {
        Fail("Cannot write file " + fileName + ": " + e.code().message());
    }
}

ListTable ReadXlsxFile(const std::string& fileName, const XlsxLimits& limits) {
    // Shared strings are loaded first because sheet cells name them by index.
    const Package package(fileName);
    std::vector<QString> shared;
    if (package.Has("xl/sharedStrings.xml")) {
        Stream strings(package.Read("xl/sharedStrings.xml", limits.sharedStringsBytes), "shared strings");
        while (strings.Next())
            if (strings.Starts("si")) shared.push_back(StringItem(strings.Expand()));
    }
    const std::string sheetPath = FirstSheetPath(package, limits);
    Stream sheet(package.Read(sheetPath, limits.sheetBytes), sheetPath);
    std::map<int, std::vector<QString>> rows;
    int rowNumber = 0, column = -1;
    std::string type;
    QString text;
    bool inCell = false;
    // Drops empty text and columns at or past limits.columns. Otherwise it pads the row with empty
    // strings up to the column, so a lone cell in column D gives 4 entries.
    auto endCell = [&] {
        inCell = false;
        if (text.isEmpty() || column >= limits.columns) return;
        auto& cells = rows[rowNumber];
        if (cells.size() <= static_cast<size_t>(column)) cells.resize(static_cast<size_t>(column) + 1);
        cells[static_cast<size_t>(column)] = std::move(text);
    };
    while (sheet.Next()) {
        if (sheet.Starts("row")) {
            const std::string r = sheet.Attribute("r");
            // A row without r is the one after the previous row. atoi gives 0 for text that is not
            // a number, which is refused below.
            rowNumber = r.empty() ? rowNumber + 1 : std::atoi(r.c_str());
            if (rowNumber < 1 || rowNumber > kMaxSheetRows)
                Fail("the sheet's row " + r + " is outside the sheet");
            // Reset so cells without r count from column 0.
            column = -1;
        } else if (sheet.Starts("c")) {
            const int at = ReferenceColumn(sheet.Attribute("r"));
            // A cell without r goes in the column after the previous cell.
            column = at < 0 ? column + 1 : at;
            type = sheet.Attribute("t");
            text.clear();
            inCell = true;
            // A self-closing <c/> has no end element, so it is closed here, still empty.
            if (sheet.Empty()) endCell();
        } else if (inCell && sheet.Starts("v")) {
            const std::string value = sheet.Text();
            // Type "s": the value is an index into the shared strings.
            if (type == "s") {
                bool ok = false;
                const int index = QString::fromStdString(value).toInt(&ok);
                if (!ok || index < 0 || index >= static_cast<int>(shared.size()))
                    Fail("a cell of the sheet names a shared string that is not there");
                text = shared[static_cast<size_t>(index)];
            } else if (type.empty() || type == "n") {
                bool ok = false;
                const double number = QString::fromStdString(value).toDouble(&ok);
                // Numbers are written out again through FloatText; a value that does not parse is
                // kept as it stands.
                text = ok ? FloatText(number) : QString::fromStdString(value);
            } else if (type != "inlineStr") {
                text = Unescape(value);
            }
        } else if (inCell && type == "inlineStr" && sheet.Starts("is")) {
            text = StringItem(sheet.Expand());
        } else if (inCell && sheet.Ends("c")) {
            endCell();
        }
    }
    ListTable table;
    // Row 1 always comes first, empty when the sheet has none. Later rows follow in ascending
    // order with gaps closed: rows 1, 3 and 7 give three entries.
    table.push_back(rows.count(1) ? rows[1] : std::vector<QString>{});
    for (auto& [number, cells] : rows)
        if (number > 1) table.push_back(std::move(cells));
    return table;
}

}  // namespace editor
