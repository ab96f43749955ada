// A large equipment list is read in slices on several threads: whatever a
// file holds, that reading must give exactly what reading it whole on one
// thread gives (the tree, what the watcher is told and in which order, the
// verdict and its message), and a damaged file must fail both ways alike.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "centre/shell/store/config_tree.h"
#include "platform/text/text.h"
#include "tests/support/scratch_folder.h"

namespace fs = std::filesystem;

namespace {

// Everything the watcher is told, in order, with the elements as the file
// would hold them.
class RecordingWatcher : public cfg::ParseWatcher {
  public:
    // Each of the three overrides only records a note, so calls holds the watcher's notifications
    // in the order the reader made them; two readings agree only if every call and its order
    // match.
    void TopBegins(std::string_view name, const cfg::Node* node) override { Note("begins", name, node); }
    void TopEnds(std::string_view name, const cfg::Node* node) override { Note("ends", name, node); }
    void SecondEnds(std::string_view name, const cfg::Node* node) override { Note("entry", name, node); }
    std::vector<std::string> calls;

  private:
    // Turns a call into a single string: the kind, the name and, when a node is given, its
    // serialized copy on the following line. Plain strings let two readings be compared with == by
    // content, whatever node objects each reading built.
    void Note(const char* what, std::string_view name, const cfg::Node* node) {
        std::string call = std::string(what) + " " + std::string(name);
        if (node) call += "\n" + cfg::SerializeNode(*node->Clone());
        calls.push_back(std::move(call));
    }
};

// What one load yields. The tree stays empty when the document has no root, and inSlices is filled
// in through the plan's report pointer.
struct Reading {
    cfg::ParseResult result;
    std::string error, tree;
    std::vector<std::string> calls;
    bool inSlices = false;
};

// Loads the file with the given plan and a fresh RecordingWatcher. Callers pass plans without a
// report pointer because Read adds its own.
Reading Read(const fs::path& file, const cfg::ReadPlan& plan) {
    Reading r;
    cfg::Document doc;
    RecordingWatcher watcher;
    // A copy, so the caller's plan is left untouched while the report pointer is set to this
    // reading's field.
    cfg::ReadPlan withReport = plan;
    withReport.inSlices = &r.inSlices;
    r.result = doc.Load(file.string(), &r.error, &watcher, withReport);
    // A failed load may leave no root, and then tree stays empty for both readings being compared.
    if (doc.Root()) r.tree = doc.Serialize();
    r.calls = std::move(watcher.calls);
    return r;
}

// A file as the program writes it, with n entries; before[i] goes just before
// entry i's start tag, inside[i] into it after its first value.
struct Layout {
    // With no other setting, Compose writes 40 entries under a Windows-1251 declaration, indented
    // across several lines.
    int entries = 40;
    std::string declaration = "<?xml version=\"1.0\" encoding=\"Windows-1251\" standalone=\"yes\"?>\n";
    // When false, the Cyrillic names are converted to Windows-1251 bytes, so the declaration must
    // say so for the file to read well.
    bool utf8 = false;  // names in UTF-8 instead of Windows-1251
    std::string rootAttributes, settingsExtra, afterList;
    // Keyed by entry index. An index with no key adds nothing, and several keys place the same
    // text at several entries.
    std::map<int, std::string> before, inside;
    std::string entryAttributes;
    // Drops both the newlines and the indentation, giving the whole document on one line.
    bool oneLine = false;
};

std::string Compose(const Layout& l) {
    const std::string nl = l.oneLine ? "" : "\n";
    auto indent = [&](int depth) { return l.oneLine ? std::string() : std::string(depth * 2, ' '); };
    std::string out = l.declaration + "<KalmetorConfig" + l.rootAttributes + ">" + nl;
    out += indent(1) + "<Settings>" + nl + indent(2) + "<Common>" + nl + indent(3) +
           "<FirstRun>false</FirstRun>" + nl + indent(2) + "</Common>" + l.settingsExtra + nl + indent(1) +
           "</Settings>" + nl;
    out += indent(1) + "<ScaleList count=\"" + std::to_string(l.entries) + "\">" + nl;
    for (int i = 0; i < l.entries; ++i) {
        const std::string name = "Scale" + std::to_string(i);
        const std::string cyrillic = "Весы №" + std::to_string(i) + " ёЁ";
        out += indent(2);
        // The before text sits after the indentation and directly ahead of the start tag, so it
        // lies between entries and not inside one.
        if (auto it = l.before.find(i); it != l.before.end()) out += it->second;
        out += "<" + name + l.entryAttributes + ">" + nl;
        out += indent(3) + "<Name>" + (l.utf8 ? cyrillic : text::Utf8ToCp1251(cyrillic)) + "</Name>" + nl;
        // Placed after Name, the first value, so the injected text sits inside the entry.
        if (auto it = l.inside.find(i); it != l.inside.end()) out += indent(3) + it->second + nl;
        out += indent(3) + "<IPAddress>10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256) +
               "</IPAddress>" + nl;
        out += indent(3) + "<Comment>shop " + std::to_string(i / 7) + "</Comment>" + nl;
        out += indent(3) + "<Type/>" + nl;
        out += indent(2) + "</" + name + ">" + nl;
    }
    // afterList follows the list's end tag without indentation, ahead of GridSettings.
    out += indent(1) + "</ScaleList>" + nl + l.afterList;
    out += indent(1) + "<GridSettings>" + nl + indent(2) + "<ListScale>" + nl + indent(3) +
           "<Col0>120</Col0>" + nl + indent(2) + "</ListScale>" + nl + indent(1) + "</GridSettings>" + nl +
           "</KalmetorConfig>" + nl;
    return out;
}

// Whether the slices are expected to vouch for a file that reads well.
enum class Slices { Yes, No, Either };

// Each case is read whole on one thread, then in slices with three slice sizes and two thread
// counts. Every sliced reading must match the whole one in verdict, message, tree and watcher
// calls.
TEST(ConfigSlices, EveryFileReadsInSlicesAsItReadsWhole) {
    const fs::path dir = testutil::MakeScratchFolder("zemta-centre-slices");
    auto with = [](auto change) {
        Layout l;
        change(l);
        return Compose(l);
    };
    // Something at and near every cut: with one-byte slices every entry
    // starts a slice, and the injections sit at entries 0, 1, 19, 20, 38, 39.
    auto everywhere = [](std::map<int, std::string>& at, const std::string& what) {
        // The first two, middle two and last two of the 40 default entries.
        for (int i : {0, 1, 19, 20, 38, 39}) at[i] = what;
    };
    const std::string plain = Compose(Layout{});
    std::string nested;
    // tooDeep wraps nested in one more <d>, so the two differ by exactly one level; the cases
    // expect the first to read and the second to fail.
    for (int k = 0; k < 253; ++k) nested += "<d>";
    for (int k = 0; k < 253; ++k) nested += "</d>";
    const std::string tooDeep = "<d>" + nested + "</d>";

    struct Case {
        const char* what;
        std::string bytes;
        bool ok;
        // Either sets no expectation on whether the reading used slices.
        Slices slices = Slices::Either;
    } cases[] = {
        // Files that read well.
        {"as the program writes it, Windows-1251 names", plain, true, Slices::Yes},
        {"UTF-8 names declared UTF-8", with([](Layout& l) {
             l.declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
             l.utf8 = true;
         }),
         true, Slices::Yes},
        {"a byte-order mark and no declaration", with([](Layout& l) {
             // Only the UTF-8 byte-order mark is written, with no declaration, and the names are
             // UTF-8.
             l.declaration = "\xEF\xBB\xBF";
             l.utf8 = true;
         }),
         true, Slices::Yes},
        {"all on one line", with([](Layout& l) { l.oneLine = true; }), true, Slices::Yes},
        {"comments holding entry tags inside entries",
         with([&](Layout& l) { everywhere(l.inside, "<!-- <Scale7> </ScaleList> </Scale3> -->"); }), true,
         Slices::Yes},
        {"CDATA holding entry tags inside entries",
         with([&](Layout& l) { everywhere(l.inside, "<Note><![CDATA[<Scale9> </Scale9> ]]]></Note>"); }),
         true, Slices::Yes},
        {"entities and character references inside entries", with([&](Layout& l) {
             everywhere(l.inside, "<Note a=\"&lt;Scale1&gt;\">&lt;Scale2&gt; &amp; &#1046;</Note>");
         }),
         true, Slices::Yes},
        {"attributes with > and /> on every entry",
         with([](Layout& l) { l.entryAttributes = " note=\"a>b/>\" other='\"'"; }), true, Slices::Yes},
        {"instructions inside entries", with([&](Layout& l) { everywhere(l.inside, "<?note <Scale2> ?>"); }),
         true, Slices::Yes},
        {"nesting to the deepest allowed inside an entry", with([&](Layout& l) { l.inside[20] = nested; }),
         true, Slices::Yes},
        {"the cut mark's name inside an entry",
         with([](Layout& l) { l.inside[5] = "<zemta.list.cut/><zemta.list.slice/>"; }), true, Slices::Yes},
        {"comments between entries, holding entry tags",
         with([&](Layout& l) { everywhere(l.before, "<!-- gap <Scale4> --> "); }), true},
        {"CDATA between entries", with([&](Layout& l) { everywhere(l.before, "<![CDATA[<Scale4>]]>"); }),
         true, Slices::No},
        {"text between entries", with([&](Layout& l) { l.before[20] = "stray "; }), true, Slices::No},
        {"text before the first entry", with([&](Layout& l) { l.before[0] = "stray "; }), true, Slices::No},
        {"an entity between entries", with([&](Layout& l) { l.before[20] = "&amp;"; }), true, Slices::No},
        {"a plain entry", with([](Layout& l) { l.before[20] = "<Scale99>only text</Scale99>"; }), true,
         Slices::No},
        {"an empty entry", with([](Layout& l) { l.before[1] = "<Scale98/>"; }), true, Slices::No},
        {"a prefix declared on the root used in entries", with([&](Layout& l) {
             // Declared on the root and used in entries, this case expects the reading not to use
             // slices. The next case declares the prefix inside the entry and expects slices.
             l.rootAttributes = " xmlns:p=\"urn:p\"";
             everywhere(l.inside, "<p:Extra p:a=\"1\">x</p:Extra>");
         }),
         true, Slices::No},
        {"a prefix declared on an entry",
         with([](Layout& l) { l.inside[20] = "<p:Extra xmlns:p=\"urn:p\">x</p:Extra>"; }), true, Slices::Yes},
        {"a comment before the list", with([](Layout& l) { l.settingsExtra = "<!-- kept -->"; }), true,
         Slices::No},
        {"the cut mark's name before the list",
         with([](Layout& l) { l.settingsExtra = "<zemta.list.cut/>"; }), true, Slices::No},
        {"a document type",
         plain.substr(0, plain.find('\n') + 1) + "<!DOCTYPE KalmetorConfig>\n" +
             plain.substr(plain.find('\n') + 1),
         true, Slices::No},
        {"a second list after the first",
         with([](Layout& l) { l.afterList = "<ScaleList><Scale0><Name>x</Name></Scale0></ScaleList>"; }),
         true},
        {"an inflated count",
         with([](Layout& l) { l.entries = 40; }).replace(plain.find("count=\"40\""), 10, "count=\"1000000\""),
         true, Slices::Yes},
        // Damaged files: each must fail both ways with the same message.
        {"an entry's end tag naming another entry",
         plain.substr(0, plain.find("</Scale20>")) + "</Scale21>" +
             plain.substr(plain.find("</Scale20>") + 10),
         false},
        {"an entry's end tag left out",
         plain.substr(0, plain.find("</Scale20>")) + plain.substr(plain.find("</Scale20>") + 10), false},
        {"cut short inside an entry", plain.substr(0, plain.size() * 3 / 5), false},
        {"cut short between entries", plain.substr(0, plain.find("<Scale30>")), false},
        {"cut short after the list", plain.substr(0, plain.find("<Col0>")), false},
        {"a comment left open inside an entry", with([](Layout& l) { l.inside[20] = "<!-- open"; }), false},
        {"a CDATA section left open inside an entry",
         with([](Layout& l) { l.inside[20] = "<X><![CDATA[ x"; }), false},
        {"an undefined entity", with([](Layout& l) { l.inside[20] = "<X>&nbsp;</X>"; }), false},
        {"< in an attribute value", with([](Layout& l) { l.before[20] = "<X a=\"<Scale5>\"/>"; }), false},
        {"nesting one level too deep inside an entry", with([&](Layout& l) { l.inside[20] = tooDeep; }),
         false},
        {"declared UTF-8, Windows-1251 bytes",
         with([](Layout& l) { l.declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"; }), false},
        {"an end tag mismatched after the list",
         plain.substr(0, plain.find("</GridSettings>")) + "</Grid>" +
             plain.substr(plain.find("</GridSettings>") + 15),
         false},
        {"a second root after the document", plain + "<KalmetorConfig/>", false},
        {"not XML", "Meat;10.0.0.1\nFish;10.0.0.2\n", false},
        {"empty", "", false},
    };
    // Counts readings that reported slices. The final check fails if slicing never engaged, which
    // would make every comparison trivially equal.
    int sliced = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = dir / "Kalmetor.xml";
        // The one file name is overwritten for each case, so no earlier case's bytes remain.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes;
        // Slice size 0 and one thread: this reading is expected never to report slices.
        const Reading whole = Read(file, {0, 1});
        // ASSERT, because comparing slices against a whole reading with the wrong verdict would
        // say nothing.
        ASSERT_EQ(whole.result == cfg::ParseResult::Ok, c.ok) << whole.error;
        EXPECT_FALSE(whole.inSlices);
        if (!c.ok) {
            EXPECT_FALSE(whole.error.empty());
        }
        // A slice per entry, a few entries per slice, a few slices.
        for (size_t sliceBytes : {size_t{1}, size_t{700}, c.bytes.size() / 5 + 1}) {
            for (unsigned threads : {2u, 5u}) {
                SCOPED_TRACE("slices of " + std::to_string(sliceBytes) + " bytes on " +
                             std::to_string(threads) + " threads");
                const Reading pieces = Read(file, {sliceBytes, threads});
                EXPECT_EQ(pieces.result, whole.result);
                EXPECT_EQ(pieces.error, whole.error);
                EXPECT_EQ(pieces.tree, whole.tree);
                EXPECT_EQ(pieces.calls, whole.calls);
                if (!c.ok) {
                    // A damaged file must never be reported as read in slices.
                    EXPECT_FALSE(pieces.inSlices);
                }
                if (c.ok && c.slices != Slices::Either) {
                    EXPECT_EQ(pieces.inSlices, c.slices == Slices::Yes);
                }
                // The bool adds 0 or 1.
                sliced += pieces.inSlices;
            }
        }
    }
    EXPECT_GT(sliced, 0);
    fs::remove_all(dir);
}

// A list of the size the slices are for, read with the sizes chosen from the
// file: the same tree and the same calls as the whole reading, and the
// rewritten file byte for byte the file read.
TEST(ConfigSlices, ALargeListReadsInSlicesAsWholeAndSavesTheSameBytes) {
    const fs::path dir = testutil::MakeScratchFolder("zemta-centre-slices");
    Layout l;
    l.entries = 16000;
    // A comment naming the next entry's start tag sits in every 37th entry.
    for (int i = 0; i < l.entries; i += 37) l.inside[i] = "<!-- <Scale" + std::to_string(i + 1) + "> -->";
    // Every 101st entry from 5 gets CDATA holding the list's end tag. Where an index is also a
    // multiple of 37, this assignment replaces the comment.
    for (int i = 5; i < l.entries; i += 101) l.inside[i] = "<Note><![CDATA[</ScaleList>]]>&amp;</Note>";
    const std::string bytes = Compose(l);
    // 2u << 20 is 2 MiB, so the file is at least that large.
    ASSERT_GT(bytes.size(), 2u << 20);
    const fs::path file = dir / "Kalmetor.xml";
    std::ofstream(file, std::ios::binary) << bytes;
    const Reading whole = Read(file, {0, 1});
    ASSERT_EQ(whole.result, cfg::ParseResult::Ok) << whole.error;
    // The entries; Settings, the list and the grids begin and end; Common and ListScale end.
    ASSERT_EQ(whole.calls.size(), 16000u + 6u + 2u);
    // An empty plan leaves the sizes to the reader, which is expected to choose slices for a file
    // this large.
    const Reading pieces = Read(file, {});
    EXPECT_TRUE(pieces.inSlices);
    EXPECT_EQ(pieces.result, cfg::ParseResult::Ok) << pieces.error;
    // EXPECT_TRUE with == so a mismatch does not print strings of several megabytes.
    EXPECT_TRUE(pieces.tree == whole.tree);
    EXPECT_TRUE(pieces.calls == whole.calls);

    cfg::Document doc;
    bool inSlices = false;
    // Zero sizes as in the empty plan, with no error text and no watcher; only the report pointer
    // is given.
    ASSERT_EQ(doc.Load(file.string(), nullptr, nullptr, {0, 0, &inSlices}), cfg::ParseResult::Ok);
    EXPECT_TRUE(inSlices);
    const fs::path saved = dir / "saved.xml";
    doc.Save(saved.string());
    // The saved bytes must equal the serialization from the one-thread whole reading.
    EXPECT_TRUE(testutil::ReadFile(saved) == whole.tree);
    fs::remove_all(dir);
}

}  // namespace
