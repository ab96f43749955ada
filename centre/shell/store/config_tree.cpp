#include "centre/shell/store/config_tree.h"

#include <fcntl.h>
#include <libxml/SAX2.h>
#include <libxml/encoding.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "platform/io/whole_file.h"
#include "platform/text/text.h"

namespace cfg {

namespace {

constexpr size_t kIndexFrom = 16;

// ---- Windows-1251 for libxml2 -------------------------------------------------
// Our own table, so every byte reads the same as everywhere else in the system
// (the C library's converter refuses byte 0x98).

struct Utf8Piece {
    char bytes[4];
    int size;
};

const std::array<Utf8Piece, 256>& Cp1251Utf8Table() {
    static const std::array<Utf8Piece, 256> table = [] {
        std::array<Utf8Piece, 256> t{};
        for (int b = 0; b < 256; ++b) {
            std::string utf8 = text::Cp1251ToUtf8(std::string(1, static_cast<char>(b)));
            t[b].size = static_cast<int>(std::min<size_t>(utf8.size(), 4));
            std::memcpy(t[b].bytes, utf8.data(), static_cast<size_t>(t[b].size));
        }
        return t;
    }();
    return table;
}

// libxml2 hands the whole file through here; the ASCII bytes (nearly all of
// a configuration) are copied as they are.
int Cp1251ToUtf8Input(unsigned char* out, int* outlen, const unsigned char* in, int* inlen) {
    const auto& table = Cp1251Utf8Table();
    const int inSize = *inlen, outSize = *outlen;
    int produced = 0, consumed = 0;
    while (consumed < inSize && produced < outSize) {
        // A run of ASCII bytes, eight at a time, copied in one piece.
        int run = 0;
        const int room = std::min(inSize - consumed, outSize - produced);
        while (run + 8 <= room) {
            uint64_t word;
            std::memcpy(&word, in + consumed + run, 8);
            if (word & 0x8080808080808080ULL) break;
            run += 8;
        }
        while (run < room && in[consumed + run] < 0x80) ++run;
        std::memcpy(out + produced, in + consumed, static_cast<size_t>(run));
        produced += run;
        consumed += run;
        if (consumed >= inSize || produced >= outSize) break;
        const Utf8Piece& piece = table[in[consumed]];
        if (produced + piece.size > outSize) break;
        std::memcpy(out + produced, piece.bytes, static_cast<size_t>(piece.size));
        produced += piece.size;
        ++consumed;
    }
    *inlen = consumed;
    *outlen = produced;
    return produced;
}

void RegisterCp1251() {
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        // libxml2 keeps the handler for the life of the process.
        xmlNewCharEncodingHandler("WINDOWS-1251", Cp1251ToUtf8Input, nullptr);
    });
}

// ---- Entry names kept out of libxml2's dictionary ------------------------------
// libxml2 keeps every element name it meets in a dictionary of its own, and
// the equipment list gives each entry a name of its own (Scale0, Scale1, ...):
// with a hundred thousand entries that dictionary's chains grow long and
// every one of the millions of tags in the file pays for it. So the bytes are
// handed to libxml2 with the number taken off such a name ("<Scale17>" reads
// as "<Scale>") and the number, kept here in document order, is put back by
// our handlers. Only markup is touched: comments, CDATA sections and
// processing instructions go through as they are, and a file with a document
// type (or anything else after "<!") goes through whole as it is. An end tag
// keeps its number here too, and the handlers compare it with the start's,
// so <Scale5>...</Scale6> is still an error. A name that is not "Scale" and a
// number as the list writes it (no leading zero, at most nine digits, no
// further name characters such as "Scale5:x") is left alone.
//
// The bytes are only folded where ASCII is ASCII: no byte-order mark other
// than UTF-8's, and a declared encoding (if any) of UTF-8 or Windows-1251,
// the two a configuration is written in. Anything else reads as it always has.
class EntryNameFold {
  public:
    // Whether a file that begins with these bytes (or is them) is folded:
    // whether its markup is ASCII.
    static bool FoldsFile(std::string_view head) { return Decide(head, true) == Verdict::Fold; }

    // An element named exactly "Scale" in the file.
    static constexpr int32_t kPlain = -1;

    // Appends to out the bytes libxml2 is to read of in; a few bytes of an
    // unfinished tag wait for the next call. last: no more bytes follow.
    void Feed(std::string_view in, std::string& out, bool last);

    // The number of the next "Scale" start (or end) tag libxml2 reports, in
    // document order; kPlain for one that had none.
    int32_t PopStart() { return Pop(starts_); }
    int32_t PopEnd() { return Pop(ends_); }

  private:
    enum class State { Head, Text, Comment, CData, Instruction, Tag, Off };
    enum class Verdict { More, Fold, Keep };

    static int32_t Pop(std::deque<int32_t>& queue) {
        if (queue.empty()) return kPlain;
        const int32_t value = queue.front();
        queue.pop_front();
        return value;
    }
    // Whether the bytes at the file's start allow folding; More: too few yet.
    static Verdict Decide(std::string_view head, bool last);
    // At "<" (or "</") + name: More when the name may go on past the bytes
    // there are; Fold with the name's end and its number (kPlain for
    // "Scale") when it is an entry's name, Keep otherwise.
    static Verdict EntryName(std::string_view name, bool last, size_t& length, int32_t& value);

    State state_ = State::Head;
    std::string carry_;
    int tail_ = 0;    // the closing characters seen of a comment, a CDATA section, an instruction
    char quote_ = 0;  // in a start tag: the quote of the attribute value being read
    bool slash_ = false;
    int32_t value_ = kPlain;
    std::deque<int32_t> starts_, ends_;
};

bool StartsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// s is too short to tell whether it begins with whole.
bool MayBegin(std::string_view s, std::string_view whole) {
    return s.size() < whole.size() && whole.substr(0, s.size()) == s;
}

bool IsNameByte(unsigned char c) {
    return c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '.' || c == '-' || c == '_' || c == ':';
}

EntryNameFold::Verdict EntryNameFold::Decide(std::string_view head, bool last) {
    const Verdict more = last ? Verdict::Keep : Verdict::More;
    constexpr std::string_view kBom = "\xEF\xBB\xBF";
    if (MayBegin(head, kBom)) return more;
    if (StartsWith(head, kBom)) head.remove_prefix(kBom.size());
    if (head.size() < 2) return more;
    // UTF-16 and UTF-32 without a mark put a zero byte beside the first "<".
    if (head[0] != '<' || head[1] == '\0') return Verdict::Keep;
    constexpr std::string_view kDeclaration = "<?xml";
    if (MayBegin(head, kDeclaration)) return more;
    if (!StartsWith(head, kDeclaration)) return Verdict::Fold;
    const size_t end = head.find("?>");
    if (end == std::string_view::npos) return head.size() < 1024 ? more : Verdict::Keep;
    const std::string_view declaration = head.substr(0, end);
    const size_t at = declaration.find("encoding");
    if (at == std::string_view::npos) return Verdict::Fold;
    size_t i = at + 8;
    auto blank = [&] { return i < declaration.size() && std::strchr(" \t\r\n", declaration[i]) != nullptr; };
    while (blank()) ++i;
    if (i >= declaration.size() || declaration[i] != '=') return Verdict::Keep;
    ++i;
    while (blank()) ++i;
    if (i >= declaration.size() || (declaration[i] != '"' && declaration[i] != '\'')) return Verdict::Keep;
    const size_t close = declaration.find(declaration[i], i + 1);
    if (close == std::string_view::npos) return Verdict::Keep;
    std::string name(declaration.substr(i + 1, close - i - 1));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name == "utf-8" || name == "windows-1251" ? Verdict::Fold : Verdict::Keep;
}

EntryNameFold::Verdict EntryNameFold::EntryName(std::string_view name, bool last, size_t& length,
                                                int32_t& value) {
    const Verdict more = last ? Verdict::Keep : Verdict::More;
    constexpr std::string_view kScale = "Scale";
    if (MayBegin(name, kScale)) return more;
    if (!StartsWith(name, kScale)) return Verdict::Keep;
    size_t digits = 0;
    while (kScale.size() + digits < name.size() && name[kScale.size() + digits] >= '0' &&
           name[kScale.size() + digits] <= '9') {
        if (++digits > 9) return Verdict::Keep;
    }
    length = kScale.size() + digits;
    if (length >= name.size()) return more;
    if (IsNameByte(static_cast<unsigned char>(name[length]))) return Verdict::Keep;
    if (digits == 0) {
        value = kPlain;
        return Verdict::Fold;
    }
    if (digits > 1 && name[kScale.size()] == '0') return Verdict::Keep;
    value = 0;
    for (size_t k = 0; k < digits; ++k) value = value * 10 + (name[kScale.size() + k] - '0');
    return Verdict::Fold;
}

void EntryNameFold::Feed(std::string_view in, std::string& out, bool last) {
    std::string joined;
    std::string_view d = in;
    if (!carry_.empty()) {
        joined = std::move(carry_);
        carry_.clear();
        joined.append(in);
        d = joined;
    }
    if (state_ == State::Head) {
        const Verdict verdict = Decide(d, last);
        if (verdict == Verdict::More) {
            carry_.assign(d);
            return;
        }
        state_ = verdict == Verdict::Fold ? State::Text : State::Off;
    }
    // Folding only shortens: room for all of it at once, so the output is
    // not moved while it grows.
    out.reserve(out.size() + d.size());
    size_t i = 0;
    // Bytes from a construct that cannot be told yet wait for the next call.
    auto hold = [&] {
        carry_.assign(d.substr(i));
        i = d.size();
    };
    // Runs to the closing "-->", "]]>" or "?>": count of mark characters before ">".
    auto runTo = [&](char mark, int needed) {
        size_t k = i;
        for (; k < d.size(); ++k) {
            const char c = d[k];
            if (c == '>' && tail_ >= needed) {
                ++k;
                state_ = State::Text;
                break;
            }
            tail_ = c == mark ? tail_ + 1 : 0;
        }
        out.append(d.substr(i, k - i));
        i = k;
    };
    while (i < d.size()) {
        switch (state_) {
            case State::Head:
            case State::Off:
                out.append(d.substr(i));
                i = d.size();
                break;
            case State::Comment:
                runTo('-', 2);
                break;
            case State::CData:
                runTo(']', 2);
                break;
            case State::Instruction:
                runTo('?', 1);
                break;
            case State::Tag: {
                // The rest of an entry's start tag, to see whether it closes itself.
                size_t k = i;
                for (; k < d.size(); ++k) {
                    const char c = d[k];
                    if (quote_) {
                        if (c == quote_) quote_ = 0;
                        continue;
                    }
                    if (c == '"' || c == '\'') {
                        quote_ = c;
                        slash_ = false;
                    } else if (c == '>') {
                        if (slash_) ends_.push_back(value_);
                        state_ = State::Text;
                        ++k;
                        break;
                    } else {
                        slash_ = c == '/';
                    }
                }
                out.append(d.substr(i, k - i));
                i = k;
                break;
            }
            case State::Text: {
                const void* found = std::memchr(d.data() + i, '<', d.size() - i);
                if (!found) {
                    out.append(d.substr(i));
                    i = d.size();
                    break;
                }
                const size_t lt = static_cast<size_t>(static_cast<const char*>(found) - d.data());
                out.append(d.substr(i, lt - i));
                i = lt;
                const std::string_view at = d.substr(i);
                if (at.size() < 2) {
                    if (last) {
                        out.append(at);
                        i = d.size();
                    } else {
                        hold();
                    }
                    break;
                }
                if (at[1] == '!') {
                    if (StartsWith(at, "<!--")) {
                        out.append("<!--");
                        i += 4;
                        state_ = State::Comment;
                        tail_ = 0;
                    } else if (StartsWith(at, "<![CDATA[")) {
                        out.append("<![CDATA[");
                        i += 9;
                        state_ = State::CData;
                        tail_ = 0;
                    } else if (!last && (MayBegin(at, "<!--") || MayBegin(at, "<![CDATA["))) {
                        hold();
                    } else {
                        // A document type (or a fault): the rest goes as it is.
                        state_ = State::Off;
                    }
                    break;
                }
                if (at[1] == '?') {
                    out.append("<?");
                    i += 2;
                    state_ = State::Instruction;
                    tail_ = 0;
                    break;
                }
                const bool end = at[1] == '/';
                const size_t nameAt = end ? 2 : 1;
                size_t length = 0;
                int32_t value = kPlain;
                const Verdict verdict = EntryName(at.substr(nameAt), last, length, value);
                if (verdict == Verdict::More) {
                    hold();
                    break;
                }
                if (verdict == Verdict::Keep) {
                    out += '<';
                    ++i;
                    break;
                }
                out.append(end ? "</Scale" : "<Scale");
                i += nameAt + length;
                if (end) {
                    ends_.push_back(value);
                } else {
                    starts_.push_back(value);
                    value_ = value;
                    quote_ = 0;
                    slash_ = false;
                    state_ = State::Tag;
                }
                break;
            }
        }
    }
    if (last && !carry_.empty()) {
        out.append(carry_);
        carry_.clear();
    }
}

// ---- The SAX builder ----------------------------------------------------------

// An element being read. A plain element (no attributes) stays a name and a
// text until it turns out to have children; if it ends without any it goes
// into its parent's packed children, so a list of many entries is read
// without a node per value.
struct Frame {
    Node* node = nullptr;  // nullptr: still plain
    bool cut = false;      // the mark where a list's slices go in (never part of the tree)
};

// The element that stands, in the bytes read on the reading thread, where the
// slices of the list were taken out; a file that holds this name anywhere
// outside its list is read whole.
constexpr std::string_view kCutName = "zemta.list.cut";

// Deeper than any configuration goes; a deeper file is refused before the
// tree's own recursion (writing, freeing) could exhaust the stack.
constexpr size_t kMaxDepth = 256;

struct Builder {
    std::unique_ptr<Node> root;
    std::vector<Frame> stack;
    // By depth, and reused from one element to the next, so a long list is
    // read without an allocation per value: the name and text of a plain
    // element, and the packed children an element gathers while every child
    // so far is plain (it gets them in one piece at its end).
    std::vector<std::string> names, texts, packed;
    std::string error;
    xmlParserCtxtPtr ctxt = nullptr;
    bool refused = false;
    ParseWatcher* watcher = nullptr;
    // The numbers taken off the entries' names (null: the bytes went as they
    // are). By depth: the number of an element libxml2 reads as "Scale"
    // (kNotEntry for any other name) and the line it began on.
    EntryNameFold* fold = nullptr;
    static constexpr int64_t kNotEntry = INT64_MIN;
    std::vector<int64_t> numbers;
    std::vector<int> lines;

    // Deepest nesting allowed (a slice sits one level higher than in its file).
    size_t maxDepth = kMaxDepth;
    // A slice of a list read on its own under a wrapper element: its top level
    // must hold only elements with nodes of their own and blank text between
    // them, or its tree could differ from the file's (unsure).
    bool slice = false;
    // The reading thread's part of a file read in slices: at the cut mark
    // (two levels down), splice adds the slices' elements to the parent in
    // order and tells the watcher; false when they cannot be vouched for.
    std::function<bool(Node& parent)> splice;
    bool cutSeen = false;
    Node* cutParent = nullptr;
    // Something that reading the file whole might give differently: the
    // slices' outcome is not used.
    bool unsure = false;

    void Doubt() {
        unsure = true;
        xmlStopParser(ctxt);
    }

    void Refuse(std::string message) {
        refused = true;
        error = std::move(message);
        xmlStopParser(ctxt);
    }

    // Tells the watcher that the element at that depth ends (node null: plain).
    void Ended(size_t depth, const Node* node) {
        if (!watcher) return;
        if (depth == 1)
            watcher->TopEnds(names[depth], node);
        else if (depth == 2)
            watcher->SecondEnds(names[depth], node);
    }

    size_t Depth() const { return stack.size() - 1; }
    // The element at that depth has children, packed or not.
    bool HasChildren(size_t depth) const {
        return stack[depth].node->HasChildren() || !packed[depth].empty();
    }
    // Hands the element at that depth the plain children gathered so far,
    // before a child that is not plain follows them.
    void FlushPacked(size_t depth) {
        if (packed[depth].empty()) return;
        stack[depth].node->SetPacked(packed[depth]);
        packed[depth].clear();
    }
};

void AssignQualifiedName(std::string& name, const xmlChar* prefix, const xmlChar* local) {
    name.clear();
    if (prefix) {
        name.append(reinterpret_cast<const char*>(prefix));
        name += ':';
    }
    name.append(reinterpret_cast<const char*>(local));
}

// An element libxml2 read as "Scale": the number the fold took off its name.
bool IsFoldedName(const xmlChar* prefix, const xmlChar* local) {
    return !prefix && std::strcmp(reinterpret_cast<const char*>(local), "Scale") == 0;
}

// The name as the file has it: the fold's number put back.
void PutNumberBack(std::string& name, int64_t number) {
    if (number >= 0) name += std::to_string(number);
}

std::string QualifiedName(const xmlChar* prefix, const xmlChar* local) {
    std::string name;
    AssignQualifiedName(name, prefix, local);
    return name;
}

bool IsBlank(std::string_view s) {
    for (char c : s)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
    return true;
}

// Gives the innermost element a node of its own (its parent always has one).
Node* Materialize(Builder& b) {
    const size_t depth = b.Depth();
    Frame& frame = b.stack[depth];
    if (!frame.node) {
        b.FlushPacked(depth - 1);
        Node& node = b.stack[depth - 1].node->AppendChild(b.names[depth]);
        node.SetText(b.texts[depth]);
        frame.node = &node;
    }
    return frame.node;
}

void OnStartElement(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar*,
                    int namespaceCount, const xmlChar** namespaces, int attributeCount, int,
                    const xmlChar** attributes) {
    auto* b = static_cast<Builder*>(ctx);
    if (b->refused) return;
    if (b->stack.size() >= b->maxDepth) {
        b->Refuse("elements nested deeper than " + std::to_string(kMaxDepth) + " levels");
        return;
    }
    const int64_t number =
        b->fold && IsFoldedName(prefix, localname) ? b->fold->PopStart() : Builder::kNotEntry;
    if (b->stack.empty()) {
        std::string name = QualifiedName(prefix, localname);
        PutNumberBack(name, number);
        b->root = std::make_unique<Node>(std::move(name));
        b->stack.push_back({b->root.get()});
    } else {
        Materialize(*b);
        b->stack.push_back({nullptr});
    }
    const size_t depth = b->Depth();
    if (b->names.size() <= depth) {
        b->names.resize(depth + 1);
        b->texts.resize(depth + 1);
        b->packed.resize(depth + 1);
        b->numbers.resize(depth + 1);
        b->lines.resize(depth + 1);
    }
    AssignQualifiedName(b->names[depth], prefix, localname);
    b->numbers[depth] = number;
    if (number != Builder::kNotEntry) {
        PutNumberBack(b->names[depth], number);
        b->lines[depth] = xmlSAX2GetLineNumber(b->ctxt);
    }
    b->texts[depth].clear();
    b->packed[depth].clear();
    Node* node = nullptr;
    if (attributeCount > 0 || namespaceCount > 0) {
        node = Materialize(*b);
        // The declarations stay with their element as attributes: the names
        // keep their prefixes, and a file written without the declarations
        // would be refused by every namespace-aware reader.
        for (int i = 0; i < namespaceCount; ++i) {
            const xmlChar* declared = namespaces[2 * i];
            const xmlChar* uri = namespaces[2 * i + 1];
            node->SetAttribute(declared ? "xmlns:" + std::string(reinterpret_cast<const char*>(declared))
                                        : std::string("xmlns"),
                               uri ? reinterpret_cast<const char*>(uri) : "");
        }
        for (int i = 0; i < attributeCount; ++i) {
            const xmlChar** a = attributes + 5 * i;
            node->SetAttribute(QualifiedName(a[1], a[0]),
                               std::string(reinterpret_cast<const char*>(a[3]), a[4] - a[3]));
        }
    }
    if (depth == 1 && b->watcher) b->watcher->TopBegins(b->names[depth], node);
    if (b->splice && b->names[depth] == kCutName) {
        // Only the one mark the reader put in, in a list's place, two levels down.
        if (b->cutSeen || depth != 2 || node) {
            b->Doubt();
            return;
        }
        b->cutSeen = true;
        b->stack[depth].cut = true;
        b->FlushPacked(depth - 1);
        b->cutParent = b->stack[depth - 1].node;
        if (!b->splice(*b->cutParent)) b->Doubt();
    }
}

void OnEndElement(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    auto* b = static_cast<Builder*>(ctx);
    if (b->refused || b->stack.empty()) return;
    const size_t depth = b->Depth();
    if (b->stack[depth].cut) {
        b->stack.pop_back();
        return;
    }
    if (b->numbers[depth] != Builder::kNotEntry) {
        // libxml2 saw "Scale" end "Scale": the numbers must agree as the names would.
        const int64_t number = b->fold->PopEnd();
        if (number != b->numbers[depth]) {
            std::string name = "Scale";
            PutNumberBack(name, number);
            b->Refuse("line " + std::to_string(xmlSAX2GetLineNumber(b->ctxt)) +
                      ": Opening and ending tag mismatch: " + b->names[depth] + " line " +
                      std::to_string(b->lines[depth]) + " and " + name);
            return;
        }
    }
    Node* node = b->stack[depth].node;
    // A slice's elements must each have a node (as a list's entries do), or
    // the slice's tree could pack what the file's does not.
    if (b->slice && depth == 1 && !node) {
        b->Doubt();
        return;
    }
    if (!node) {
        const size_t parent = depth - 1;
        if (b->stack[parent].node->HasChildren()) {  // after an element that is not plain
            b->stack[parent].node->AppendChild(b->names[depth]).SetText(b->texts[depth]);
        } else {
            std::string& packed = b->packed[parent];
            packed.append(b->names[depth]);
            packed += '\0';
            packed.append(b->texts[depth]);
            packed += '\0';
        }
        b->Ended(depth, nullptr);
        b->stack.pop_back();
        return;
    }
    b->FlushPacked(depth);
    // Text around the slices would gather differently than in the file.
    if (node == b->cutParent && !IsBlank(node->Text())) {
        b->Doubt();
        return;
    }
    // The indentation between elements means nothing; an element with
    // children keeps no text of its own.
    if (node->HasChildren()) {
        if (IsBlank(node->Text())) node->SetText({});
        node->PackIfPlain();
    }
    b->Ended(depth, node);
    b->stack.pop_back();
}

void OnCharacters(void* ctx, const xmlChar* ch, int len) {
    auto* b = static_cast<Builder*>(ctx);
    if (b->refused || b->stack.empty()) return;
    const size_t depth = b->Depth();
    std::string_view piece(reinterpret_cast<const char*>(ch), static_cast<size_t>(len));
    if (b->slice && depth == 0 && !IsBlank(piece)) {
        b->Doubt();
        return;
    }
    Node* node = b->stack[depth].node;
    if (!node) {
        b->texts[depth].append(piece);
        return;
    }
    // The indentation between child elements is dropped as it comes, or a
    // list of many entries would gather it all in its parent's text.
    if (b->HasChildren(depth) && IsBlank(piece)) return;
    node->AppendText(piece);
}

// Only the five predefined entities exist: a document type cannot declare more.
xmlEntityPtr OnGetEntity(void*, const xmlChar* name) {
    return xmlGetPredefinedEntity(name);
}

// libxml2 keeps the declarations of a document type in a document of its
// own even when the handlers build none; it is freed with the context.
void FreeContext(xmlParserCtxtPtr ctxt) {
    if (ctxt->myDoc) {
        xmlFreeDoc(ctxt->myDoc);
        ctxt->myDoc = nullptr;
    }
    xmlFreeParserCtxt(ctxt);
}

void OnStartDocument(void*) {}  // also the end of the document

void OnStructuredError(void* ctx, xmlErrorPtr error) {
    auto* b = static_cast<Builder*>(ctx);
    if (!error || error->level < XML_ERR_ERROR || !b->error.empty()) return;
    std::string message = error->message ? error->message : "XML error";
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    // An element left open names the innermost one, which libxml2 knows by
    // its folded name only: the message names it as the file does.
    const bool openElement =
        error->code == XML_ERR_TAG_NOT_FINISHED || error->code == XML_ERR_TAG_NAME_MISMATCH;
    if (openElement && error->str1 && std::strcmp(error->str1, "Scale") == 0 && !b->stack.empty() &&
        b->numbers[b->Depth()] >= 0) {
        if (const size_t at = message.find("Scale line "); at != std::string::npos)
            message.replace(at, 5, b->names[b->Depth()]);
    }
    b->error = "line " + std::to_string(error->line) + ": " + message;
}

// ---- Writing -------------------------------------------------------------------

const std::unordered_map<char32_t, char>& Cp1251Reverse() {
    static const std::unordered_map<char32_t, char> table = [] {
        std::unordered_map<char32_t, char> t;
        for (int b = 0x80; b < 256; ++b) {
            std::u16string u = text::Cp1251ToUtf16(std::string(1, static_cast<char>(b)));
            if (u.size() == 1) t.emplace(u[0], static_cast<char>(b));
        }
        return t;
    }();
    return table;
}

// Next code point of UTF-8 text; a broken sequence gives U+FFFD for one byte.
char32_t NextCodePoint(std::string_view s, size_t& i) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
    int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    if (extra == 0) {
        ++i;
        return c;
    }
    if (extra < 0 || i + static_cast<size_t>(extra) >= s.size()) {
        ++i;
        return 0xFFFD;
    }
    char32_t cp = c & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    i += extra + 1;
    return cp;
}

// A name holds no character reference: one whose characters Windows-1251 cannot
// hold cannot stand in the file at all.
bool NameFitsFile(std::string_view utf8) {
    const auto& reverse = Cp1251Reverse();
    for (size_t i = 0; i < utf8.size();) {
        char32_t cp = NextCodePoint(utf8, i);
        if (cp >= 0x80 && reverse.find(cp) == reverse.end()) return false;
    }
    return true;
}

void WriteIndent(std::string& out, int depth) {
    out.append(static_cast<size_t>(depth) * 2, ' ');
}

// Appends the element to out; flush, when given, takes what has gathered
// from time to time, so a large document is never built whole in memory.
void WriteNode(std::string& out, Node& node, int depth, const std::function<void(std::string&)>* flush) {
    if (flush && out.size() >= (1 << 20)) (*flush)(out);
    // An element or attribute some other program named in characters outside the
    // code page is left out: written, it would make the whole file unreadable, and
    // the next start would set the shop's list aside with it.
    if (!NameFitsFile(node.Name())) return;
    WriteIndent(out, depth);
    out += '<';
    out += EscapeForFile(node.Name(), true);
    for (const auto& [name, value] : node.Attributes()) {
        if (!NameFitsFile(name)) continue;
        out += ' ';
        out += EscapeForFile(name, true);
        out += "=\"";
        out += EscapeForFile(value, true);
        out += '"';
    }
    if (!node.HasChildren()) {
        if (node.Text().empty()) {
            out += "/>\n";
        } else {
            out += '>';
            out += EscapeForFile(node.Text(), false);
            out += "</" + EscapeForFile(node.Name(), true) + ">\n";
        }
        return;
    }
    out += '>';
    out += EscapeForFile(node.Text(), false);
    out += '\n';
    // Packed children are written as they lie, so a save never unpacks a list.
    const bool packed = node.VisitPacked([&](std::string_view name, std::string_view text) {
        if (!NameFitsFile(name)) return;
        WriteIndent(out, depth + 1);
        const std::string tag = EscapeForFile(name, true);
        if (text.empty()) {
            out += "<" + tag + "/>\n";
        } else {
            out += "<" + tag + ">" + EscapeForFile(text, false) + "</" + tag + ">\n";
        }
    });
    if (!packed)
        for (const auto& child : node.Children()) WriteNode(out, *child, depth + 1, flush);
    WriteIndent(out, depth);
    out += "</" + EscapeForFile(node.Name(), true) + ">\n";
}

}  // namespace

std::string EscapeForFile(std::string_view utf8, bool attribute) {
    const auto& reverse = Cp1251Reverse();
    std::string out;
    out.reserve(utf8.size());
    size_t i = 0;
    while (i < utf8.size()) {
        char32_t cp = NextCodePoint(utf8, i);
        switch (cp) {
            case '&':
                out += "&amp;";
                continue;
            case '<':
                out += "&lt;";
                continue;
            case '>':
                out += "&gt;";
                continue;
            case '"':
                if (attribute) {
                    out += "&quot;";
                    continue;
                }
                break;
            case '\r':
                out += "&#13;";
                continue;
            case '\n':
            case '\t':
                if (attribute) {
                    out += "&#" + std::to_string(static_cast<int>(cp)) + ";";
                    continue;
                }
                break;
            default:
                break;
        }
        if (cp < 0x80) {
            // Control characters other than tab and line ends cannot stand in XML 1.0.
            if (cp < 0x20 && cp != '\t' && cp != '\n') continue;
            out += static_cast<char>(cp);
        } else if (auto it = reverse.find(cp); it != reverse.end()) {
            out += it->second;
        } else {
            out += "&#" + std::to_string(static_cast<unsigned long>(cp)) + ";";
        }
    }
    return out;
}

// ---- Node ----------------------------------------------------------------------

bool Node::HasAttribute(std::string_view name) const {
    for (const auto& a : attributes_)
        if (a.first == name) return true;
    return false;
}

std::string Node::Attribute(std::string_view name) const {
    for (const auto& a : attributes_)
        if (a.first == name) return a.second;
    return {};
}

void Node::SetAttribute(std::string_view name, std::string value) {
    for (auto& a : attributes_)
        if (a.first == name) {
            a.second = std::move(value);
            return;
        }
    attributes_.emplace_back(std::string(name), std::move(value));
}

void Node::IndexChild(Node* child) {
    if (index_) index_->emplace(child->Name(), child);  // the first of a name stays
}

Node* Node::FirstChild(std::string_view name) {
    Unpack();
    if (!index_ && children_.size() >= kIndexFrom) {
        index_ = std::make_unique<std::unordered_map<std::string, Node*>>();
        index_->reserve(children_.size());
        for (const auto& child : children_) IndexChild(child.get());
    }
    if (index_) {
        auto it = index_->find(std::string(name));
        return it == index_->end() ? nullptr : it->second;
    }
    for (const auto& child : children_)
        if (child->Name() == name) return child.get();
    return nullptr;
}

Node& Node::AppendChild(std::string name) {
    Unpack();
    children_.push_back(std::make_unique<Node>(std::move(name)));
    IndexChild(children_.back().get());
    return *children_.back();
}

const std::vector<std::unique_ptr<Node>>& Node::Children() {
    Unpack();
    return children_;
}

void Node::SetPacked(std::string_view packed) {
    Unpack();
    if (!children_.empty()) {
        // Already holding elements: the new ones follow them as nodes.
        size_t pos = 0;
        while (pos < packed.size()) {
            size_t nameEnd = packed.find('\0', pos);
            size_t textEnd = packed.find('\0', nameEnd + 1);
            AppendChild(std::string(packed.substr(pos, nameEnd - pos)))
                .SetText(std::string(packed.substr(nameEnd + 1, textEnd - nameEnd - 1)));
            pos = textEnd + 1;
        }
        return;
    }
    packed_.assign(packed.data(), packed.size());
}

std::vector<std::unique_ptr<Node>> Node::TakeChildren() {
    Unpack();
    index_.reset();
    std::vector<std::unique_ptr<Node>> taken;
    taken.swap(children_);
    return taken;
}

Node& Node::AdoptChild(std::unique_ptr<Node> child) {
    Unpack();
    children_.push_back(std::move(child));
    IndexChild(children_.back().get());
    return *children_.back();
}

std::unique_ptr<Node> Node::Clone() const {
    auto copy = std::make_unique<Node>(name_);
    copy->text_ = text_;
    copy->attributes_ = attributes_;
    copy->packed_ = packed_;
    copy->children_.reserve(children_.size());
    for (const auto& child : children_) copy->children_.push_back(child->Clone());
    return copy;
}

void Node::PackIfPlain() {
    if (children_.empty() || !packed_.empty()) return;
    size_t size = 0;
    for (const auto& child : children_) {
        if (child->HasChildren() || !child->attributes_.empty()) return;
        size += child->name_.size() + child->text_.size() + 2;
    }
    packed_.reserve(size);
    for (const auto& child : children_) {
        packed_ += child->name_;
        packed_ += '\0';
        packed_ += child->text_;
        packed_ += '\0';
    }
    children_.clear();
    children_.shrink_to_fit();
    index_.reset();
}

void Node::Unpack() {
    if (packed_.empty()) return;
    std::string packed = std::move(packed_);
    packed_.clear();
    size_t pos = 0;
    while (pos < packed.size()) {
        size_t nameEnd = packed.find('\0', pos);
        size_t textEnd = packed.find('\0', nameEnd + 1);
        auto child = std::make_unique<Node>(packed.substr(pos, nameEnd - pos));
        child->text_ = packed.substr(nameEnd + 1, textEnd - nameEnd - 1);
        children_.push_back(std::move(child));
        pos = textEnd + 1;
    }
}

bool Node::PeekChildText(std::string_view name, std::string& text) const {
    if (packed_.empty()) {
        for (const auto& child : children_)
            if (child->Name() == name) {
                if (child->HasChildren()) return false;
                text = child->Text();
                return true;
            }
        return false;
    }
    size_t pos = 0;
    while (pos < packed_.size()) {
        size_t nameEnd = packed_.find('\0', pos);
        size_t textEnd = packed_.find('\0', nameEnd + 1);
        if (std::string_view(packed_).substr(pos, nameEnd - pos) == name) {
            text = packed_.substr(nameEnd + 1, textEnd - nameEnd - 1);
            return true;
        }
        pos = textEnd + 1;
    }
    return false;
}

// ---- Document ------------------------------------------------------------------

ParseResult Document::LoadWhole(const std::string& path, std::string* error, ParseWatcher* watcher) {
    root_.reset();
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        int e = errno;
        if (error) *error = std::strerror(e);
        return e == ENOENT ? ParseResult::Missing : ParseResult::Unreadable;
    }
    // Fed to the parser piece by piece: a large list never sits in memory twice.
    std::string chunk(1 << 20, '\0');
    ParseResult result = ParseStream(
        [&](std::string& buffer) {
            if (watcher && !watcher->KeepReading()) return -1;
            size_t n = std::fread(chunk.data(), 1, chunk.size(), file);
            buffer.assign(chunk.data(), n);
            return n > 0 ? 1 : (std::ferror(file) ? -1 : 0);
        },
        error, watcher);
    std::fclose(file);
    return result;
}

ParseResult Document::Parse(std::string_view bytes, std::string* error) {
    return ParsePieces({bytes}, error);
}

ParseResult Document::ParsePieces(const std::vector<std::string_view>& pieces, std::string* error,
                                  bool foldEntryNames) {
    size_t given = 0;
    return ParseStream(
        [&](std::string& buffer) {
            if (given == pieces.size()) return 0;
            buffer.assign(pieces[given++]);
            return 1;
        },
        error, nullptr, foldEntryNames);
}

namespace {

// The buffers a reading fills, kept by a thread that reads one piece after
// another: on this kind of machine fresh memory costs more than the reading.
struct StreamBuffers {
    std::string read, buffer;
};

// Runs libxml2 over the bytes next gives, into builder (its root stays
// there); the verdict as a read of those bytes gives it.

ParseResult RunBuilder(const std::function<int(std::string&)>& next, Builder& builder, std::string* error,
                       bool foldEntryNames, StreamBuffers* buffers = nullptr) {
    RegisterCp1251();
    xmlSAXHandler handler;
    std::memset(&handler, 0, sizeof handler);
    xmlSAXVersion(&handler, 2);
    handler.startElementNs = OnStartElement;
    handler.endElementNs = OnEndElement;
    handler.characters = OnCharacters;
    handler.cdataBlock = OnCharacters;
    handler.ignorableWhitespace = OnCharacters;
    // Our builder keeps no libxml2 document: nothing of SAX2's own tree runs.
    handler.startDocument = OnStartDocument;
    handler.endDocument = OnStartDocument;
    handler.attributeDecl = nullptr;
    handler.elementDecl = nullptr;
    handler.notationDecl = nullptr;
    handler.unparsedEntityDecl = nullptr;
    handler.resolveEntity = nullptr;
    handler.hasInternalSubset = nullptr;
    handler.hasExternalSubset = nullptr;
    handler.isStandalone = nullptr;
    handler.getEntity = OnGetEntity;
    handler.entityDecl = nullptr;
    handler.internalSubset = nullptr;
    handler.externalSubset = nullptr;
    handler.reference = nullptr;
    handler.comment = nullptr;
    handler.processingInstruction = nullptr;
    handler.warning = nullptr;
    handler.error = nullptr;
    handler.fatalError = nullptr;
    handler.serror = OnStructuredError;

    // libxml2 pulls the bytes as it needs them (its pull parser does less
    // work per element than its push parser).
    struct Source {
        const std::function<int(std::string&)>* next = nullptr;
        EntryNameFold* fold = nullptr;
        StreamBuffers own;
        std::string& read;
        std::string& buffer;
        explicit Source(StreamBuffers* reuse)
            : read(reuse ? reuse->read : own.read), buffer(reuse ? reuse->buffer : own.buffer) {
            buffer.clear();  // read is filled by each call of next
        }
        size_t pos = 0;
        bool ended = false, failed = false;
        // Fills the whole of what libxml2 asks for while there are bytes:
        // libxml2 reads a short read at the start of a file (its encoding,
        // its declaration) differently, so where our reads end must not
        // show through.
        static int Read(void* ctx, char* out, int len) {
            auto* src = static_cast<Source*>(ctx);
            size_t given = 0;
            while (given < static_cast<size_t>(len)) {
                if (src->pos >= src->buffer.size()) {
                    if (src->ended) break;
                    src->Refill();
                    continue;
                }
                const size_t n = std::min(src->buffer.size() - src->pos, static_cast<size_t>(len) - given);
                std::memcpy(out + given, src->buffer.data() + src->pos, n);
                src->pos += n;
                given += n;
            }
            if (given == 0 && src->failed) return -1;
            return static_cast<int>(given);
        }
        void Refill() {
            pos = 0;
            const int more = (*next)(fold ? read : buffer);
            if (more < 0) failed = true;
            if (more <= 0) {
                ended = true;
                read.clear();
                buffer.clear();
            }
            if (fold && !failed) {
                buffer.clear();
                fold->Feed(read, buffer, ended);
            }
        }
        static int Close(void*) { return 0; }
    } source(buffers);
    source.next = &next;
    EntryNameFold fold;
    if (foldEntryNames) source.fold = &fold;

    xmlParserCtxtPtr ctxt = xmlCreateIOParserCtxt(&handler, &builder, Source::Read, Source::Close, &source,
                                                  XML_CHAR_ENCODING_NONE);
    if (!ctxt) {
        if (error) *error = "out of memory";
        return ParseResult::Unreadable;
    }
    builder.ctxt = ctxt;
    builder.fold = source.fold;
    // Entities are replaced so attribute values arrive decoded; only the
    // predefined ones exist (OnGetEntity), nothing is fetched from anywhere.
    // libxml2's own limits stay: 256 levels deep, 10 MB in one text.
    xmlCtxtUseOptions(ctxt, XML_PARSE_NONET | XML_PARSE_NOENT);
    int rc = xmlParseDocument(ctxt);
    if (source.failed) {
        FreeContext(ctxt);
        if (error) *error = "read error";
        return ParseResult::Unreadable;
    }
    bool wellFormed = ctxt->wellFormed && rc == 0 && !builder.refused;
    FreeContext(ctxt);
    builder.ctxt = nullptr;
    if (!wellFormed || !builder.root) {
        if (error) *error = builder.error.empty() ? "no element in the file" : builder.error;
        builder.root.reset();
        return ParseResult::Malformed;
    }
    return ParseResult::Ok;
}

}  // namespace

ParseResult Document::ParseStream(const std::function<int(std::string&)>& next, std::string* error,
                                  ParseWatcher* watcher, bool foldEntryNames) {
    root_.reset();
    Builder builder;
    builder.watcher = watcher;
    const ParseResult result = RunBuilder(next, builder, error, foldEntryNames);
    if (result == ParseResult::Ok) root_ = std::move(builder.root);
    return result;
}

// ---- A large list read in slices ---------------------------------------------
// Most of a large configuration is its equipment list, and libxml2 reads on
// one processor. So the list's bytes are cut into slices, each just before an
// entry's start tag, and each slice is read by libxml2 on a thread of its own
// as the content of a wrapper element (with the file's own declaration, so in
// the file's encoding). The reading thread reads the rest of the file with a
// mark in the list's place and, at the mark, adds the slices' entries in file
// order and tells the watcher of them, as reading the file whole would.
//
// Nothing has to be proven about a cut beforehand: libxml2 reads a slice
// without an error only if the slice is whole content (every element, comment,
// CDATA section and instruction in it closed), and whole content put one after
// another in an element's place reads as the same elements. What the slices
// cannot vouch for makes the file be read whole again, and that reading's
// outcome stands, error message and all: any error in any slice or around
// them, a document type, comment or instruction outside the list, text or a
// plain element beside the entries, a namespace error. Whatever the watcher was
// told before is what the whole reading tells it first, so it is not told twice.

namespace {

constexpr size_t kReadPiece = 1 << 20;
constexpr size_t kFirstSlice = 128 << 10;
constexpr std::string_view kSliceName = "zemta.list.slice";

// Reads [from, to) of the file in pieces of at most kReadPiece; false on a
// read error or a short file.
bool ReadRange(int fd, uint64_t from, uint64_t to, std::string& out) {
    out.resize(static_cast<size_t>(to - from));
    size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(from + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The first entry start tag ("<Scale" and a digit, after the end of another
// tag and blanks) in bytes at or after from. It is only a likely cut: one
// that lies in a comment or a CDATA section after all fails its slices.
size_t FindEntryStart(std::string_view bytes, size_t from) {
    for (size_t at = bytes.find("<Scale", from); at != std::string_view::npos;
         at = bytes.find("<Scale", at + 1)) {
        if (at == 0 || at + 6 >= bytes.size() || bytes[at + 6] < '0' || bytes[at + 6] > '9') continue;
        const size_t before = bytes.find_last_not_of(" \t\r\n", at - 1);
        if (before != std::string_view::npos && bytes[before] == '>') return at;
    }
    return std::string_view::npos;
}

// Markup other than elements ("<!", "<?") anywhere in bytes.
bool HoldsOtherMarkup(std::string_view bytes) {
    for (size_t at = bytes.find('<'); at != std::string_view::npos; at = bytes.find('<', at + 1))
        if (at + 1 < bytes.size() && (bytes[at + 1] == '!' || bytes[at + 1] == '?')) return true;
    return false;
}

// Where a file is cut, and what the slices' readers share.
struct SlicedRead {
    int fd = -1;
    // The file's own start up to the end of its declaration: each slice is read after it.
    std::string prologue;
    // The bytes before the first slice and after the last, read by the reading thread.
    std::string head, tail;
    std::vector<std::pair<uint64_t, uint64_t>> slices;

    struct Outcome {
        bool done = false, ok = false;
        std::vector<std::unique_ptr<Node>> elements;
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Outcome> outcomes;
    std::atomic<size_t> next{0};
    std::atomic<bool> abandon{false};
};

// The file's start, checked: the bytes must read as ASCII (a declaration, if
// any, of UTF-8 or Windows-1251) and hold a list of entries past the
// sizes that make slices worth it. Fills in the cuts, or returns false.
bool PlanSlices(int fd, uint64_t size, size_t sliceBytes, SlicedRead& read) {
    // What is read of each end to find the list (a configuration's settings
    // and column widths take a few kilobytes), and around each cut.
    constexpr uint64_t kEnds = 256 << 10, kCutWindow = 16 << 10;
    std::string start;
    if (!ReadRange(fd, 0, std::min(size, kEnds), start)) return false;
    if (!EntryNameFold::FoldsFile(start)) return false;
    size_t prologueEnd = StartsWith(start, "\xEF\xBB\xBF") ? 3 : 0;
    if (std::string_view(start).substr(prologueEnd, 5) == "<?xml") {
        const size_t close = start.find("?>", prologueEnd);
        if (close == std::string::npos) return false;
        prologueEnd = close + 2;
    }
    const size_t list = start.find("<ScaleList", prologueEnd);
    if (list == std::string::npos) return false;
    const size_t first = FindEntryStart(start, list);
    if (first == std::string_view::npos) return false;

    const uint64_t endFrom = size - std::min(size, kEnds);
    std::string end;
    if (!ReadRange(fd, endFrom, size, end)) return false;
    const size_t close = end.rfind("</ScaleList");
    if (close == std::string::npos) return false;
    const uint64_t last = endFrom + close;
    if (last <= first + 2 * static_cast<uint64_t>(sliceBytes)) return false;

    // The first slice is small, so the list's first rows are in at once.
    std::vector<uint64_t> cuts{first};
    std::string window;
    const uint64_t firstSlice = std::min<uint64_t>(sliceBytes, kFirstSlice);
    for (uint64_t target = first + firstSlice; target + sliceBytes / 2 < last; target += sliceBytes) {
        if (target <= cuts.back()) continue;
        if (!ReadRange(fd, target, std::min<uint64_t>(last, target + kCutWindow), window)) return false;
        const size_t at = FindEntryStart(window, 0);
        if (at != std::string_view::npos) cuts.push_back(target + at);
    }
    cuts.push_back(last);
    for (size_t i = 0; i + 1 < cuts.size(); ++i) read.slices.emplace_back(cuts[i], cuts[i + 1]);

    read.prologue = start.substr(0, prologueEnd);
    read.head = start.substr(0, first);
    read.tail = end.substr(close);
    // The reading thread's bytes hold elements only (after the declaration),
    // and never the mark's name.
    if (HoldsOtherMarkup(std::string_view(read.head).substr(prologueEnd)) || HoldsOtherMarkup(read.tail))
        return false;
    for (const std::string* part : {&read.head, &read.tail})
        if (part->find(kCutName) != std::string::npos) return false;
    read.outcomes.resize(read.slices.size());
    read.fd = fd;
    return true;
}

// Reads slice i under its wrapper element; its elements, or false when the
// slice cannot vouch for them.
bool ReadSlice(SlicedRead& read, size_t i, std::vector<std::unique_ptr<Node>>& elements,
               StreamBuffers& buffers) {
    // Plain copies: clang cannot capture a structured binding in the lambda below.
    const uint64_t from = read.slices[i].first, to = read.slices[i].second;
    uint64_t at = from;
    int stage = 0;
    auto next = [&](std::string& buffer) {
        if (read.abandon) return -1;
        switch (stage) {
            case 0:
                buffer = read.prologue + "<" + std::string(kSliceName) + ">";
                stage = 1;
                return 1;
            case 1:
                if (at < to) {
                    const uint64_t until = std::min<uint64_t>(to, at + kReadPiece);
                    if (!ReadRange(read.fd, at, until, buffer)) return -1;
                    at = until;
                    return 1;
                }
                buffer = "</" + std::string(kSliceName) + ">";
                stage = 2;
                return 1;
            default:
                return 0;
        }
    };
    Builder builder;
    builder.slice = true;
    builder.maxDepth = kMaxDepth - 1;
    if (RunBuilder(next, builder, nullptr, true, &buffers) != ParseResult::Ok || builder.unsure ||
        !builder.error.empty())
        return false;
    elements = builder.root->TakeChildren();
    return !elements.empty();
}

void ReadSlices(SlicedRead& read) {
    StreamBuffers buffers;
    for (;;) {
        const size_t i = read.next++;
        if (i >= read.slices.size() || read.abandon) return;
        std::vector<std::unique_ptr<Node>> elements;
        bool ok = false;
        try {
            ok = ReadSlice(read, i, elements, buffers);
        } catch (const std::exception&) {
            // Out of memory here: the whole reading meets it again and says so.
            elements.clear();
        }
        std::lock_guard lock(read.mutex);
        read.outcomes[i].elements = std::move(elements);
        read.outcomes[i].ok = ok;
        read.outcomes[i].done = true;
        read.changed.notify_all();
    }
}

// Passes the watcher's calls on, after leaving out the first skip of them;
// counts the calls made.
class CountingWatcher : public ParseWatcher {
  public:
    explicit CountingWatcher(ParseWatcher& inner) : inner_(inner) {}
    void TopBegins(std::string_view name, const Node* node) override {
        if (Pass()) inner_.TopBegins(name, node);
    }
    void TopEnds(std::string_view name, const Node* node) override {
        if (Pass()) inner_.TopEnds(name, node);
    }
    void SecondEnds(std::string_view name, const Node* node) override {
        if (Pass()) inner_.SecondEnds(name, node);
    }
    bool KeepReading() override { return inner_.KeepReading(); }
    // From now on, leave out as many calls as were passed on so far.
    void SkipWhatWasSeen() {
        skip_ = seen_;
        seen_ = 0;
    }

  private:
    bool Pass() { return seen_++ >= skip_; }
    ParseWatcher& inner_;
    size_t skip_ = 0, seen_ = 0;
};

}  // namespace

ParseResult Document::Load(const std::string& path, std::string* error, ParseWatcher* watcher,
                           const ReadPlan& plan) {
    root_.reset();
    if (plan.inSlices) *plan.inSlices = false;
    unsigned threads = plan.threads;
    if (threads == 0) threads = std::min(8u, std::max(1u, std::thread::hardware_concurrency()));
    if (threads < 2) return LoadWhole(path, error, watcher);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return LoadWhole(path, error, watcher);
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return LoadWhole(path, error, watcher);
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    // Small files are read whole: a slice per processor and a few more, so
    // one slow thread does not hold the rest up, none under 1 MB.
    size_t sliceBytes = plan.sliceBytes;
    if (sliceBytes == 0) sliceBytes = std::max<size_t>(kReadPiece, static_cast<size_t>(size / (threads * 4)));
    SlicedRead read;
    if (!PlanSlices(fd, size, sliceBytes, read)) return LoadWhole(path, error, watcher);

    std::vector<std::thread> readers;
    struct Joiner {
        SlicedRead& read;
        std::vector<std::thread>& readers;
        ~Joiner() {
            read.abandon = true;
            for (std::thread& reader : readers) reader.join();
        }
    } joiner{read, readers};
    try {
        for (unsigned t = 0; t < std::min<size_t>(threads, read.slices.size()); ++t)
            readers.emplace_back([&read] { ReadSlices(read); });
    } catch (const std::system_error&) {
        // No more threads to be had: those there are do the work.
    }
    if (readers.empty()) return LoadWhole(path, error, watcher);

    std::optional<CountingWatcher> counting;
    if (watcher) counting.emplace(*watcher);
    bool stopped = false;
    Builder builder;
    builder.watcher = watcher ? &*counting : nullptr;
    builder.splice = [&](Node& parent) {
        for (size_t i = 0; i < read.slices.size(); ++i) {
            // A stop is heard between slices as between a file's reads.
            auto stop = [&] { return watcher && !watcher->KeepReading(); };
            if (stop()) {
                stopped = true;
                return false;
            }
            SlicedRead::Outcome outcome;
            {
                std::unique_lock lock(read.mutex);
                while (!read.outcomes[i].done) {
                    read.changed.wait_for(lock, std::chrono::milliseconds(20));
                    if (!read.outcomes[i].done && stop()) {
                        stopped = true;
                        return false;
                    }
                }
                outcome = std::move(read.outcomes[i]);
            }
            if (!outcome.ok) return false;
            for (std::unique_ptr<Node>& element : outcome.elements) {
                const Node& added = parent.AdoptChild(std::move(element));
                if (builder.watcher) builder.watcher->SecondEnds(added.Name(), &added);
            }
        }
        return true;
    };
    const std::string mark = "<" + std::string(kCutName) + "/>";
    const std::string_view parts[] = {read.head, mark, read.tail};
    size_t part = 0, at = 0;
    auto next = [&](std::string& buffer) {
        if (watcher && !watcher->KeepReading()) {
            stopped = true;
            return -1;
        }
        while (part < std::size(parts) && at >= parts[part].size()) {
            ++part;
            at = 0;
        }
        if (part == std::size(parts)) return 0;
        const size_t n = std::min(kReadPiece, parts[part].size() - at);
        buffer.assign(parts[part].substr(at, n));
        at += n;
        return 1;
    };
    const ParseResult result = RunBuilder(next, builder, nullptr, true);
    if (stopped) {
        if (error) *error = "read error";
        return ParseResult::Unreadable;
    }
    if (result == ParseResult::Ok && !builder.unsure && builder.cutSeen && builder.error.empty()) {
        root_ = std::move(builder.root);
        if (plan.inSlices) *plan.inSlices = true;
        return ParseResult::Ok;
    }
    // The slices could not vouch for the file: it is read whole, and the
    // watcher hears only what it has not heard yet.
    read.abandon = true;
    builder.root.reset();
    if (!counting) return LoadWhole(path, error, nullptr);
    counting->SkipWhatWasSeen();
    return LoadWhole(path, error, &*counting);
}

Node& Document::ResetRoot(std::string name) {
    root_ = std::make_unique<Node>(std::move(name));
    return *root_;
}

constexpr const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"Windows-1251\" standalone=\"yes\"?>\n";

std::string SerializeNode(Node& node) {
    std::string out;
    WriteNode(out, node, 0, nullptr);
    return out;
}

std::string Document::Serialize() {
    std::string out = kDeclaration;
    if (root_) WriteNode(out, *root_, 0, nullptr);
    return out;
}

void Document::Save(const std::string& path) {
    try {
        // A file the user gave other bits keeps them; a new one is readable by all,
        // inside the owner-only configuration folder.
        io::WholeFileWriter file(path, io::WholeFileMode{.newFileMode = 0644});
        // A long list goes out in slices, never whole in memory twice.
        const std::function<void(std::string&)> flush = [&](std::string& bytes) {
            file.Write(bytes);
            bytes.clear();
        };
        std::string out = kDeclaration;
        if (root_) WriteNode(out, *root_, 0, &flush);
        flush(out);
        file.Commit();
    } catch (const std::system_error& e) {
        throw std::runtime_error("Cannot write the configuration file " + path + ": " + e.code().message());
    }
}

}  // namespace cfg
