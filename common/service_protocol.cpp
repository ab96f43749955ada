/*
 * Implements the shared protocol helpers: tests on command-port lines for list ends, whole numbers
 * and block frames; the text of a load state; the user bar-code item/type mapping; and the
 * job-kind table with its lookups. The item ranges and the job-kind table are fixed, and each
 * lookup walks them in order, returning the first match.
 */
#include "common/service_protocol.h"

#include <iterator>

#include "platform/ini/ini_file.h"
#include "platform/text/text.h"

bool IsListEndLine(std::string_view line) {
    // Trimming first lets " End. " end a list, and SameText lets "END." do so too. "End.x" differs
    // in length and ends nothing.
    return ini::SameText(text::Trim(line), "end.");
}

bool ReadProtocolInt(std::string_view line, int& value) {
    const std::string t = text::Trim(line);
    // The filter rejects anything but signs and digits before TryStrToInt sees the text, so
    // "0x1F", "1 2" and "12abc" fail whatever that parser accepts. Signs alone such as "+-", or
    // the empty text, pass the filter and are left to TryStrToInt to refuse.
    return t.find_first_not_of("+-0123456789") == std::string::npos && text::TryStrToInt(t, value);
}

std::string BlockStarsLine() {
    return std::string(kBlockStarsCount, '*');
}

std::vector<std::string> BlockFrameLines(std::string_view title, const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    // Four frame lines surround the block's own: opening stars, title, empty line, closing stars.
    // A title "Scale list" comes out as 21 blanks followed by the title.
    out.reserve(lines.size() + 4);
    out.push_back(BlockStarsLine());
    out.push_back(std::string(kBlockTitleIndent, ' ') + std::string(title));
    out.emplace_back();
    out.insert(out.end(), lines.begin(), lines.end());
    out.push_back(BlockStarsLine());
    return out;
}

bool IsBlockStarsLine(std::string_view line) {
    // The match is exact after trimming: 68 or 70 stars, or stars with a blank between them, are
    // not a frame line.
    return text::Trim(line) == BlockStarsLine();
}

std::string LoadStateText(int32_t state) {
    switch (state) {
        case lsWorkBegun:
            return "work begun";
        case lsStepDone:
            return "step done";
        case lsDriverError:
            return "the driver reported an error after the transfer";
        case lsReadError:
            return "the data file could not be read";
        case lsDataRefused:
            return "the data file was refused";
        case lsSendError:
            return "error while sending";
        case lsFileRead:
            return "file read, sending";
        default:
            // Code 1, which no state names, comes out as "state 1".
            return "state " + std::to_string(state);
    }
}

namespace {

// Item n of the parts list shows the field types First..Last.
struct TUserBarCodeItem {
    int32_t First, Last;
};
// Item n is entry n-1. Only item 1 spans several types, so item 1 gives type 1, and types 1, 2 and
// 3 all give item 1 back.
constexpr TUserBarCodeItem kUserBarCodeItems[] = {{1, 3}, {4, 4}, {5, 5},   {6, 6},   {7, 7},
                                                  {8, 8}, {9, 9}, {10, 10}, {11, 11}, {12, 12}};

}  // namespace

int32_t UserBarCodeFieldTypeFromItem(uint32_t item) {
    // The item is unsigned, so a negative value from a caller arrives wrapped and large, falls
    // outside 1..10 and gives 0.
    return item >= 1 && item <= std::size(kUserBarCodeItems) ? kUserBarCodeItems[item - 1].First : 0;
}

int32_t UserBarCodeFieldItemFromType(int32_t type) {
    for (size_t i = 0; i < std::size(kUserBarCodeItems); ++i)
        if (type >= kUserBarCodeItems[i].First && type <= kUserBarCodeItems[i].Last)
            return static_cast<int32_t>(i + 1);
    return 0;
}

const std::vector<TJobKindFacts>& JobKindFactsTable() {
    // A function-local static, built once and never changed, so the pointers returned by the two
    // lookups stay valid for the whole run.
    static const std::vector<TJobKindFacts> kinds{
        {cmdSetSettings, {".ini"}, "SetSettings", "SetSettings"},
        {cmdSetPLU, {".plu", ".txt"}, "SetPLU", "SetPLUs"},
        {cmdUpdatePLU, {".txu"}, "UpdatePLU", "UpdatePLUs"},
        {cmdSetLabel, {".scr"}, "SetLabel", "SetLabels"},
        {cmdSetKeys, {".key"}, "SetKeys", "SetKeys"},
        {cmdSetFont, {".fnt"}, "SetFont", "SetFonts"},
        {cmdSetLogo, {".bmp"}, "SetLogo", "SetLogo"},
    };
    return kinds;
}

const TJobKindFacts* JobKindFactsOf(int commandNo) {
    for (const TJobKindFacts& kind : JobKindFactsTable())
        if (kind.CommandNo == commandNo) return &kind;
    return nullptr;
}

const TJobKindFacts* JobKindFactsOfExtension(std::string_view extension) {
    if (extension.empty()) return nullptr;
    for (const TJobKindFacts& kind : JobKindFactsTable())
        for (const std::string& e : kind.Extensions)
            if (e == extension) return &kind;
    return nullptr;
}

std::string JournalOperationName(int commandNo) {
    const TJobKindFacts* kind = JobKindFactsOf(commandNo);
    return kind ? kind->JournalName : "Error";
}

std::vector<std::string> ImportExtensions() {
    std::vector<std::string> all;
    for (const TJobKindFacts& kind : JobKindFactsTable())
        all.insert(all.end(), kind.Extensions.begin(), kind.Extensions.end());
    return all;
}
