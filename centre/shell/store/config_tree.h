#pragma once
// The XML configuration file as a small tree of elements.
//
// libxml2 reads the file (its declared encoding, Windows-1251 through our own
// code page, no network, no DTD, no entities); the tree keeps what this
// program uses of XML: elements, attributes and text. Texts are UTF-8 inside
// the tree; the writer puts Windows-1251 bytes into the file and a character
// reference for anything that code page cannot hold.
//
// An element whose children are all plain text elements keeps them packed in
// one string until somebody asks for them: the equipment list holds thirty
// such children per device, and a list of a hundred thousand devices would
// otherwise cost hundreds of megabytes of nodes.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace cfg {

class Node {
  public:
    explicit Node(std::string name) : name_(std::move(name)) {}

    const std::string& Name() const { return name_; }
    const std::string& Text() const { return text_; }
    void SetText(std::string text) { text_ = std::move(text); }
    void AppendText(std::string_view more) { text_.append(more); }

    // Attributes keep their order; a missing one reads as empty text.
    bool HasAttribute(std::string_view name) const;
    std::string Attribute(std::string_view name) const;
    void SetAttribute(std::string_view name, std::string value);
    const std::vector<std::pair<std::string, std::string>>& Attributes() const { return attributes_; }

    bool HasChildren() const { return !children_.empty() || !packed_.empty(); }
    // The first child element of that name, or nullptr.
    Node* FirstChild(std::string_view name);
    // A new child after the existing ones.
    Node& AppendChild(std::string name);
    const std::vector<std::unique_ptr<Node>>& Children();

    // For readers of many packed entries: the text of the first child of that
    // name without unpacking; false when there is none (or it is not a plain
    // text element).
    bool PeekChildText(std::string_view name, std::string& text) const;

    // Calls visit(name, text) for each packed child, in order, without
    // unpacking; false (and no call) when the children are not packed.
    template <class Visit>
    bool VisitPacked(Visit&& visit) const {
        if (packed_.empty()) return false;
        const std::string_view packed(packed_);
        size_t pos = 0;
        while (pos < packed.size()) {
            const size_t nameEnd = packed.find('\0', pos);
            const size_t textEnd = packed.find('\0', nameEnd + 1);
            visit(packed.substr(pos, nameEnd - pos), packed.substr(nameEnd + 1, textEnd - nameEnd - 1));
            pos = textEnd + 1;
        }
        return true;
    }

    // A deep copy (for handing a finished element to another thread).
    std::unique_ptr<Node> Clone() const;

    // Moving elements between trees (the reader stitches a list read in
    // pieces): the child elements, taken out in order, and one given child
    // added after the existing ones.
    std::vector<std::unique_ptr<Node>> TakeChildren();
    Node& AdoptChild(std::unique_ptr<Node> child);

    // Adds children that hold only text, given packed (name '\0' text '\0'
    // each), in one piece; they stay packed while every child is such.
    void SetPacked(std::string_view packed);

    // Packs the children when they are all plain text elements (the parser calls
    // this at each closing tag).
    void PackIfPlain();

  private:
    void Unpack();
    void IndexChild(Node* child);

    std::string name_;
    std::string text_;
    std::vector<std::pair<std::string, std::string>> attributes_;
    std::vector<std::unique_ptr<Node>> children_;
    // name '\0' text '\0' for each packed child, in order.
    std::string packed_;
    // Built once a node has many children, so looking up "Scale12345" among a
    // million siblings is not a walk through them all.
    std::unique_ptr<std::unordered_map<std::string, Node*>> index_;
};

// Outcome of reading a file.
enum class ParseResult { Ok, Missing, Unreadable, Malformed };

// Sees a document while it is being read, on the reading thread, so a long
// file can be used before its end. An element is handed over once it is
// complete and never touched by the reader again; node is null for an
// element that held nothing but text (its name is given all the same).
class ParseWatcher {
  public:
    virtual ~ParseWatcher() = default;
    // An element directly under the root begins; node is null when it has no attributes.
    virtual void TopBegins(std::string_view /*name*/, const Node* /*node*/) {}
    // An element directly under the root ends.
    virtual void TopEnds(std::string_view /*name*/, const Node* /*node*/) {}
    // An element two levels down ends.
    virtual void SecondEnds(std::string_view /*name*/, const Node* /*node*/) {}
    // False stops the reading; the file then counts as unreadable.
    virtual bool KeepReading() { return true; }
};

// How a file is read. A large file's equipment list is read in slices on
// several threads and stitched in file order; whatever the file holds, the
// outcome (the tree, the watcher's calls, the error) is the one reading it
// whole on one thread gives. Tests choose small slices to put the cuts
// everywhere.
struct ReadPlan {
    // Bytes of the list per slice; 0: chosen from the file's size (and a
    // small file is read whole).
    size_t sliceBytes = 0;
    // Threads reading slices; 0: the machine's processors (at most 8); 1: the
    // file is read whole on the caller's thread.
    unsigned threads = 0;
    // When set: whether the outcome came from the slices (false: the file was
    // read whole, at once or after the slices could not vouch for it).
    bool* inSlices = nullptr;
};

class Document {
  public:
    Document() = default;
    // Parses the file; on any failure the document stays empty.
    ParseResult Load(const std::string& path, std::string* error = nullptr, ParseWatcher* watcher = nullptr,
                     const ReadPlan& plan = {});
    // Parses bytes as a file would hold them (tests and the loader share this).
    ParseResult Parse(std::string_view bytes, std::string* error = nullptr);
    // Parses bytes given in pieces, as the reads of a file give them (the
    // reader must not care where a read ends); foldEntryNames false reads
    // them without keeping the list's entry names out of libxml2's
    // dictionary (for comparing the two).
    ParseResult ParsePieces(const std::vector<std::string_view>& pieces, std::string* error = nullptr,
                            bool foldEntryNames = true);

    Node* Root() { return root_.get(); }
    // Drops everything and makes a new root element.
    Node& ResetRoot(std::string name);

    // The whole document as file bytes: declaration version "1.0", encoding
    // "Windows-1251", standalone "yes"; each element on a line of its own,
    // two spaces deeper than its parent.
    std::string Serialize();
    // Writes a temporary file beside path and renames it over path, so a crash
    // never leaves half a file. Throws std::runtime_error naming the file.
    void Save(const std::string& path);

  private:
    // The whole file on this thread.
    ParseResult LoadWhole(const std::string& path, std::string* error, ParseWatcher* watcher);
    // next fills its buffer with the following bytes and returns 1, or
    // returns 0 at the end and -1 on a read error.
    ParseResult ParseStream(const std::function<int(std::string&)>& next, std::string* error,
                            ParseWatcher* watcher = nullptr, bool foldEntryNames = true);
    std::unique_ptr<Node> root_;
};

// One element and everything in it as the file would hold it.
std::string SerializeNode(Node& node);

// UTF-8 text as Windows-1251 bytes for an XML file: markup characters escaped,
// characters outside the code page as character references.
std::string EscapeForFile(std::string_view utf8, bool attribute);

}  // namespace cfg
