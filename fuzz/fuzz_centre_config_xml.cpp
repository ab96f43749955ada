// The control centre's configuration file as anybody may have edited it: libxml2
// through our own tree builder, the writer, and the equipment list read from the file
// and written back. What the centre writes it must read again, with the same tree:
// a saved file that does not read back is moved aside on the next start, and the
// shop's list of scales with it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "centre/shell/store/config_store.h"
#include "centre/shell/store/config_tree.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_scratch.h"
#include "platform/text/text.h"

namespace {

// An element that holds text beside elements: the writer indents its children, so
// its text gains that indentation when read again (the configuration never holds such
// elements; only the tree shape is compared where there are none).
bool HasMixedContent(cfg::Node& node) {
    if (!node.HasChildren()) return false;
    if (!node.Text().empty()) return true;
    for (const auto& child : node.Children())
        if (HasMixedContent(*child)) return true;
    return false;
}

// Every element and attribute name can be written in Windows-1251, the file's code
// page (names hold no character references); the writer leaves out any other.
bool NameFits(const std::string& name) {
    return text::Cp1251ToUtf8(text::Utf8ToCp1251(name)) == name;
}
bool AllNamesFit(cfg::Node& node) {
    if (!NameFits(node.Name())) return false;
    for (const auto& [name, value] : node.Attributes())
        if (!NameFits(name)) return false;
    for (const auto& child : node.Children())
        if (!AllNamesFit(*child)) return false;
    return true;
}

bool SameTree(cfg::Node& a, cfg::Node& b) {
    if (a.Name() != b.Name() || a.Text() != b.Text() || a.Attributes() != b.Attributes()) return false;
    const auto& ca = a.Children();
    const auto& cb = b.Children();
    if (ca.size() != cb.size()) return false;
    for (size_t i = 0; i < ca.size(); ++i)
        if (!SameTree(*ca[i], *cb[i])) return false;
    return true;
}

// A large count is a list of up to a million rows, each a second of work: the limit
// itself is tested in the suite.
constexpr int kMaxFuzzedRows = 2000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes = fuzz::Bytes(data, size);

    cfg::Document doc;
    std::string error;
    if (doc.Parse(bytes, &error) == cfg::ParseResult::Ok) {
        FUZZ_CHECK(doc.Root() != nullptr);
        // What was written reads back; once written, it is written the same again.
        const std::string written = doc.Serialize();
        cfg::Document again;
        if (NameFits(doc.Root()->Name())) {
            FUZZ_CHECK(again.Parse(written, &error) == cfg::ParseResult::Ok);
            if (!HasMixedContent(*doc.Root())) {
                if (AllNamesFit(*doc.Root())) FUZZ_CHECK(SameTree(*doc.Root(), *again.Root()));
                const std::string rewritten = again.Serialize();
                cfg::Document third;
                FUZZ_CHECK(third.Parse(rewritten, &error) == cfg::ParseResult::Ok);
                FUZZ_CHECK(SameTree(*again.Root(), *third.Root()));
                FUZZ_CHECK(third.Serialize() == rewritten);
            }
        }
    } else {
        FUZZ_CHECK(doc.Root() == nullptr);
        FUZZ_CHECK(!error.empty());
    }

    // The file as the centre finds it beside the program. Only a file the centre keeps
    // goes this way: a malformed one is moved aside whatever it holds (the suite tests
    // that), and every save costs a file written and synced.
    if (!doc.Root() || doc.Root()->Name() != "KalmetorConfig") return 0;
    if (cfg::Node* list = doc.Root()->FirstChild("ScaleList"))
        if (std::atoi(list->Attribute("count").c_str()) > kMaxFuzzedRows) return 0;
    fuzz::ClearScratch();
    centre::MProgrammSettings settings;
    settings.ProgramPath = fuzz::ScratchFolder() + "/Kalmetor";
    fuzz::WriteScratchFile("Kalmetor.xml", bytes);
    try {
        FUZZ_CHECK(centre::LoadProgramSettings(settings));
        std::vector<centre::ScaleRow> rows;
        if (!centre::LoadScaleList(settings, rows)) return 0;
        centre::SaveScaleList(settings, rows);
        // Read back from another file, so nothing kept in memory answers.
        std::string saved;
        {
            cfg::Document check;
            FUZZ_CHECK(check.Load(settings.ConfigFileName, &error) == cfg::ParseResult::Ok);
            saved = check.Serialize();
        }
        centre::MProgrammSettings copy = settings;
        copy.ConfigFileName = fuzz::WriteScratchFile("Copy.xml", saved);
        std::vector<centre::ScaleRow> back;
        FUZZ_CHECK(centre::LoadScaleList(copy, back));
        FUZZ_CHECK(back.size() == rows.size());
        for (size_t r = 0; r < rows.size(); ++r)
            for (int column = 0; column < centre::kColumnCount; ++column)
                FUZZ_CHECK(back[r].Cell(column) == rows[r].Cell(column));
    } catch (const std::runtime_error&) {
        // Only a file that cannot be written raises, and the scratch folder can be.
        FUZZ_CHECK(false);
    }
    return 0;
}
