#pragma once
// The control centre's settings record and its XML configuration file
// "<program>.xml" with the root KalmetorConfig, kept in the user's
// configuration folder (UserConfigFolder) so that an installed program, whose
// folder belongs to root, works for every user.
//
// Every operation opens the file anew, changes what it owns and, when it
// writes, saves the whole document back (a temporary file renamed over the
// old one). A file that exists but cannot be read is kept as "<name>.xml.bad"
// (then ".bad.1", ".bad.2" and so on: a kept copy is never replaced) before a
// new one replaces it.

#include <sys/stat.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "centre/shell/store/config_tree.h"
#include "centre/shell/store/scale_list.h"
#include "common/service_records.h"

namespace centre {

class GoodsDatabase;

// The import field layout is the loading service's own record: the centre
// keeps a copy in its file and sends it to the service.
using ::kGoodsFieldCount;
using ::MFieldConfig;

// One record per process. Texts are UTF-8.
struct MProgrammSettings {
    bool EnAutoUpdate = false;
    double LastUpdateDate = 0;
    std::string ConfigFileName;
    bool DatabaseMode = false;
    bool FirstRun = false;
    bool ServiceMode = false;
    std::string LabelDesignerPath;
    std::string LabelDesignerFileName;
    bool SaveGridSettings = false;
    std::string SettingsPath;
    bool AutoUpdateScaleGridInfo = false;
    bool AutoUpdateServerState = false;
    bool EnableShowProgress = false;
    bool ClearPLUBeforeDownload = false;
    std::string ServerComputer;
    bool SendScaleList = false;
    bool SendScaleSettings = false;
    bool SendScaleHotKeys = false;
    bool SendScaleLogo = false;
    bool SendScaleLabels = false;
    bool SendScaleFonts = false;
    bool EnOnLineServerLog = false;
    bool EnOnLineServerStat = false;
    std::array<MFieldConfig, kGoodsFieldCount> FieldsConfig{};
    // The goods database in database mode (owned by the main window), else null.
    GoodsDatabase* MainDataModule = nullptr;

    // The program file whose name gives the file's name; the running program
    // unless a test names another.
    std::string ProgramPath;
    // The folder of ConfigFileName and of the default SettingsPath. The
    // program sets UserConfigFolder() here; left empty, both lie beside
    // ProgramPath (tests of one scratch folder, the bench).
    std::string HomeFolder;
    // Set when a file that could not be read was moved aside at this start:
    // where the copy is and why it could not be read. The window tells the
    // user once and clears it.
    std::string KeptBadCopy;
    std::string KeptBadReason;
    // Set when the list read at this start gave no count, or one that is not
    // the number of its entries (all of them are loaded): what to tell the
    // user. The window tells it once and clears it.
    std::string ListCountProblem;
};

// The user's configuration folder of the centre: ZEMTA_CENTRE_HOME when set,
// else $XDG_CONFIG_HOME/zemta (an absolute XDG_CONFIG_HOME only), else
// ~/.config/zemta.
std::string UserConfigFolder();

// The program's file name with its extension replaced by extension (".mdb"),
// in the folder of the configuration file: HomeFolder, or beside the program
// when that is empty.
std::string ProgramFileWithExtension(const MProgrammSettings& settings, std::string_view extension);

// Makes HomeFolder exist (owner-only) and, when it holds no configuration
// yet while a file lies beside the program, copies that one there (a
// portable set-up keeps its list; the original is left as it is). Sets
// ConfigFileName. Throws std::runtime_error naming the folder or file when
// they cannot be made. Nothing happens beside the program when HomeFolder is
// empty.
void PrepareConfigHome(MProgrammSettings& settings);

// Moves a file that cannot be read aside without replacing an earlier copy:
// "<path>.bad", else "<path>.bad.1", ".bad.2" and so on. The copy's name, or
// empty when the file could not be moved.
std::string KeepDamagedFile(const std::string& path);

// ---- The XML layer ----------------------------------------------------------

// The configuration document with its root KalmetorConfig, read from the
// file when there is one. A file that cannot be loaded is moved aside
// (KeepDamagedFile, noted in KeptBadCopy) and FirstRun becomes true; a file
// without the root element starts again from an empty root.
cfg::Document OpenConfigDocument(MProgrammSettings& settings);

cfg::Node& GetOrCreateChildNode(cfg::Node& node, std::string_view name);

// The value of the child element name. A missing element is created with the
// default and yields the default; an element that exists but is empty yields
// the empty value of the type (empty text, false, 0). A boolean reads "true"
// or "false" in any letter case or a number (non-zero true); a text that is
// neither, a whole number that is not one, and an element holding elements
// instead of text yield the default. Doubles accept "." and "," and give 0
// for a text that is not a number.
std::string ReadConfigValue(cfg::Node& node, std::string_view name, const std::string& def);
std::string ReadConfigValue(cfg::Node& node, std::string_view name, const char* def);
bool ReadConfigValue(cfg::Node& node, std::string_view name, bool def);
int ReadConfigValue(cfg::Node& node, std::string_view name, int def);
double ReadConfigValue(cfg::Node& node, std::string_view name, double def);

// Sets the text of the child element name (created when missing): "true" or
// "false", decimal numbers, doubles with "." as separator, texts as they are.
void WriteConfigValue(cfg::Node& node, std::string_view name, const std::string& value);
void WriteConfigValue(cfg::Node& node, std::string_view name, const char* value);
void WriteConfigValue(cfg::Node& node, std::string_view name, bool value);
void WriteConfigValue(cfg::Node& node, std::string_view name, int value);
void WriteConfigValue(cfg::Node& node, std::string_view name, double value);

// ---- Loaders and savers --------------------------------------------------------
// Writers throw std::runtime_error when the file cannot be written.

// Fills the record from the file (ConfigFileName and SettingsPath derived from
// ProgramPath), writes every missing value with its default and returns true.
// The goods database is opened by the main window before this runs.
bool LoadProgramSettings(MProgrammSettings& settings);
bool SaveProgramSettings(MProgrammSettings& settings);

// Appends the stored entries to rows (always true). The rows are the
// entries Scale<i> the file's list holds, numbered 1 to n in the order of i
// (the first element of a number counts). The stored count only checks
// them: one that is missing, unreadable or disagrees is noted in
// ListCountProblem and the entries are read all the same. Reading creates
// nothing in the file.
bool LoadScaleList(MProgrammSettings& settings, std::vector<ScaleRow>& rows);
// Writes the rows as entries Scale0 to Scale<n - 1> with count n and drops
// the entries numbered beyond them (rows the user deleted).
void SaveScaleList(MProgrammSettings& settings, const std::vector<ScaleRow>& rows);

// ---- Reading a long file while the window runs ------------------------------------
// The pieces the background load (store_load.h) uses; each gives the same
// result as the loaders above.

std::string ConfigFileNameOf(const MProgrammSettings& settings);
// Fills the record from a copy of the file's Settings element, as
// LoadProgramSettings would, when that element already holds every value
// (nothing would be written); false, with the record untouched, otherwise.
bool LoadProgramSettingsFrom(MProgrammSettings& settings, const cfg::Node& stored);
// The stored count of the ScaleList element (0 when missing or not a number).
int StoredListCount(const cfg::Node* list);
// What to tell the user when the list's count is missing, unreadable or not
// the number of entries it holds; empty when it is right.
std::string ListCountProblemOf(const std::string& file, const cfg::Node* list, size_t entries);
// i for the entry name "Scale<i>" as the list writes it (no sign, no
// leading zero); -1 for any other name.
int ScaleEntryIndex(std::string_view name);
// Row i of the list from its stored entry (null: missing, or held no elements).
ScaleRow StoredEntryRow(const cfg::Node* entry, int i);
// Hands the store a whole document read from ConfigFileName while the file
// had the stamp read, so the next operations need not read it again;
// ignored when the file has been written since.
void AdoptConfigDocument(const MProgrammSettings& settings, cfg::Document doc, const struct stat& read);

// Column widths of the grid gridName ("Owner.Grid").
bool LoadGridColumns(MProgrammSettings& settings, const std::string& gridName, std::vector<int>& widths);
bool SaveGridColumns(MProgrammSettings& settings, const std::string& gridName,
                     const std::vector<int>& widths);
// The widths as the last GridSettings element in the file's last 64 KB holds
// them (the savers put it after the list), without reading the rest: what the
// window shows while a long list is still being read, until the whole file
// confirms or mends it. False, widths untouched, when the tail holds none.
bool PeekGridColumnsAtEnd(const MProgrammSettings& settings, const std::string& gridName,
                          std::vector<int>& widths);

// A "name=value" line list as the per-scale INI writers keep it: an empty
// value removes the line of that name, any other replaces it or is appended.
void SetStringListValue(std::vector<std::string>& list, std::string_view name, const std::string& value);
void SetStringListValue(std::vector<std::string>& list, std::string_view name, bool value);
void SetStringListValue(std::vector<std::string>& list, std::string_view name, int value);

// The text of a date-time number as the file keeps it, and back ("." or ",").
std::string DateTimeToConfigText(double value);
bool ConfigTextToDouble(const std::string& textValue, double& value);

}  // namespace centre
