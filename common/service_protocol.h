#pragma once
// What the loading daemon, the control centre and the tools must agree on,
// written once: the four ports, the command port's list and block framing,
// the global settings keys with their defaults and ranges, the job kinds'
// command numbers, extensions and names, the load states a scale goes through, and the user
// bar-code parts list's item/type mapping. The daemon's job-kind table adds
// each kind's load and send steps to the facts defined here.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// ---- Ports ----
inline constexpr uint16_t kCommandPort = 6524;  // commands, one table of them
inline constexpr uint16_t kLogPort = 6525;      // the log, to clients that ask
inline constexpr uint16_t kStatPort = 6526;     // the service's counters
inline constexpr uint16_t kCmdStatPort = 6527;  // the scales' load states

// The longest line, its end not counted, either side of a port takes: the
// daemon answers a longer one 500 (or drops it), and a client must not hold
// one that never ends.
inline constexpr size_t kMaxLineLength = 16384;

// ---- Lists and blocks of the command port ----
// A list sent to the command port (scale list, field layout, file data) ends
// with this line.
inline constexpr const char* kListEndLine = "End.";
// The end line of a list: "end." in any case, blanks around it allowed, so a
// value such as "Weekend." ends nothing.
bool IsListEndLine(std::string_view line);
// A whole decimal number of a protocol line, blanks around it allowed: the
// daemon writes its numbers so, and a hexadecimal form is no answer of its.
bool ReadProtocolInt(std::string_view line, int& value);

// The blocks the command port answers GetAllSettings, GetScaleList and
// GetFieldsConfig with: a line of 69 stars, the title indented by 21 blanks, an
// empty line, the block's lines, a closing line of stars.
inline constexpr size_t kBlockStarsCount = 69;
inline constexpr size_t kBlockTitleIndent = 21;
std::string BlockStarsLine();
// The whole block, line by line, without line ends.
std::vector<std::string> BlockFrameLines(std::string_view title, const std::vector<std::string>& lines);
// A line of the block's frame (blanks around the stars allowed).
bool IsBlockStarsLine(std::string_view line);

// ---- Global settings ----
// A whole-number setting of section GlobalSettings. A value outside Min..Max
// is taken as Default, by the daemon when it loads the file and by the centre
// when it shows the daemon's value: a count the daemon would not run with is
// never shown or saved back as another, nearer one.
struct TIntSetting {
    const char* Key;
    int Default;
    int Min;
    int Max;
    constexpr bool InRange(int value) const { return value >= Min && value <= Max; }
    constexpr int Used(int value) const { return InRange(value) ? value : Default; }
};
struct TFlagSetting {
    const char* Key;
    bool Default;
};
struct TTextSetting {
    const char* Key;
    const char* Default;  // the folders' defaults depend on the daemon's home: empty here
};

namespace ServiceSetting {
inline constexpr TTextSetting JournalsPath{"JournalsPath", ""};
inline constexpr TTextSetting LogFileName{"LogFileName", ""};  // the program's name + ".log"
inline constexpr TFlagSetting EnableLogFile{"EnableLogFile", true};
inline constexpr TIntSetting MaxLogLevelEvent{"MaxLogLevelEvent", 5, 0, 6};
inline constexpr TFlagSetting EnableQueryArchive{"EnableQueryArchive", false};
inline constexpr TFlagSetting ReWriteLog{"ReWriteLog", false};
inline constexpr TTextSetting QueryPath{"QueryPath", ""};
inline constexpr TTextSetting ImportPath{"ImportPath", ""};
inline constexpr TIntSetting SendThreadsCount{"SendThreadsCount", 5, 1, 255};
// The daemon takes any interval (0 or less: no import ticks, as a stored file
// may rely on); the range is what the centre's control offers.
inline constexpr TIntSetting ImportInterval{"ImportInterval", 20, 1, 60000};
inline constexpr TFlagSetting EnableJournals{"EnableJournals", true};
// The layouts the daemon knows; it reads any other number as its own layout (0).
inline constexpr TIntSetting ImportExtraFormat{"ImportExtraFormat", 0, 0, 2};
inline constexpr TFlagSetting ImportEncodingWindows{"ImportEncodingWindows", true};
inline constexpr TFlagSetting ImportSimpleText{"ImportSimpleText", true};
inline constexpr TTextSetting ImportSimpleSeparator{"ImportSimpleSeparator", ","};
inline constexpr TFlagSetting ImportFileFixField{"ImportFileFixField", false};
inline constexpr TFlagSetting ClearDataBeforeDownload{"ClearDataBeforeDownload", false};
inline constexpr TFlagSetting DigiCSVShelfLifeInDays{"DigiCSVShelfLifeInDays", true};
inline constexpr TTextSetting FileMask_DividerIP{"FileMask_DividerIP", "#"};
}  // namespace ServiceSetting

// ---- Job kinds and load states ----
// The command number of a job: which kind of file it carries.
enum TCommandNo : int32_t {
    cmdSetSettings = 0,
    cmdSetPLU = 1,
    cmdUpdatePLU = 2,
    cmdSetLabel = 3,
    cmdSetKeys = 4,
    cmdSetFont = 5,
    cmdSetLogo = 6,
};

// A job kind as the daemon's peers see it: the import extensions that make a
// job of it and its names in job files and journals. The daemon's job-kind
// table adds the steps a worker runs for it.
struct TJobKindFacts {
    TCommandNo CommandNo;
    std::vector<std::string> Extensions;  // lower-case import extensions, dot included
    const char* CommandName;              // the job file's "Command"
    const char* JournalName;              // the operation a journal line names
};
// Every kind, in the order of their command numbers.
const std::vector<TJobKindFacts>& JobKindFactsTable();
// The kind of a command number; nullptr for a number no kind has.
const TJobKindFacts* JobKindFactsOf(int commandNo);
// The kind an import extension (lower case, dot included) makes; nullptr for
// any other text, the empty one included.
const TJobKindFacts* JobKindFactsOfExtension(std::string_view extension);
// The operation a journal line names for a command number; "Error" for a
// number no kind has.
std::string JournalOperationName(int commandNo);
// Every import extension the scan takes, in table order.
std::vector<std::string> ImportExtensions();

// The load state of a scale as the worker records it and port 6527 reports it.
enum TLoadState : int32_t {
    lsWorkBegun = -1,   // a worker took a job for the scale
    lsStepDone = 0,     // the last step succeeded
    lsDriverError = 2,  // the driver reported an error after a transfer
    lsReadError = 3,    // the data file could not be read
    lsDataRefused = 4,  // the data file is not acceptable
    lsSendError = 5,    // error while sending
    lsFileRead = 6,     // goods file read, transfer next
};
// What a load state says, in the words of whoever watches; "state N" for a
// code the daemon does not set.
std::string LoadStateText(int32_t state);

// ---- User bar-code parts list ----
// The field-type code of item 1..10 of the list (1, 4, 5 .. 12); 0 for any
// other item.
int32_t UserBarCodeFieldTypeFromItem(uint32_t item);
// The item (1..10) that shows a field type: types 1 to 3 are all item 1; 0 for
// a type no item shows.
int32_t UserBarCodeFieldItemFromType(int32_t type);
