#include "centre/shell/store/config_store.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>
#include <unordered_map>

#include "common/system_utils.h"
#include "platform/io/whole_file.h"
#include "platform/text/text.h"

namespace centre {

namespace {

constexpr const char* kRootName = "KalmetorConfig";

bool FileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string LowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::filesystem::path ProgramFile(const MProgrammSettings& settings) {
    return settings.ProgramPath.empty() ? HostProgramPath() : settings.ProgramPath;
}

// The folder of the configuration, ending in "/".
std::string HomeFolderOf(const MProgrammSettings& settings) {
    if (!settings.HomeFolder.empty()) {
        std::string folder = settings.HomeFolder;
        if (folder.back() != '/') folder += '/';
        return folder;
    }
    return ProgramFile(settings).parent_path().string() + "/";
}

// "<program>.xml" beside the program.
std::string ProgramSideConfig(const MProgrammSettings& settings) {
    std::filesystem::path path = ProgramFile(settings);
    path.replace_extension(".xml");
    return path.string();
}

std::string ConfigFileIn(const MProgrammSettings& settings) {
    return ProgramFileWithExtension(settings, ".xml");
}

// The thirty stored columns of a list entry, in the order they are written.
struct StoredColumn {
    const char* name;
    int column;
};
const std::vector<StoredColumn>& StoredColumns() {
    static const std::vector<StoredColumn> columns = [] {
        std::vector<StoredColumn> c{{"Name", kColName},
                                    {"IPAddress", kColIPAddress},
                                    {"Comment", kColComment},
                                    {"Type", kColType},
                                    {"IPPort", kColIPPort},
                                    {"BaseFile", kColBaseFile},
                                    {"SettingsFile", kColSettingsFile},
                                    {"HotKeysFile", kColHotKeysFile},
                                    {"LogoFile", kColLogoFile}};
        // The fifth font pair (columns 38 and 39) is not kept.
        for (int column = kColFirstLabel; column < kColFirstFont + 2 * (kFonts - 1); ++column)
            c.push_back({ColumnCaption(column).c_str(), column});
        return c;
    }();
    return columns;
}

// The whole-number value of an attribute (created empty when missing); 0 when
// it is empty or not a whole number, and then stored is false.
int AttributeInt(cfg::Node& node, const char* name, bool* stored = nullptr) {
    if (!node.HasAttribute(name)) node.SetAttribute(name, "");
    int value = 0;
    bool ok = text::TryStrToInt(node.Attribute(name), value);
    if (stored) *stored = ok;
    return ok ? value : 0;
}

// The document as last read or written, while the file is still the one it
// came from (same inode, size and change time: every save renames a new file
// into place, and any other writer changes at least the time). A long
// equipment list is then parsed once at start instead of once per
// operation; an operation that changes the document without saving it
// never gives it back.
struct CachedDocument {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    timespec changed{};
    std::unique_ptr<cfg::Document> doc;
};
CachedDocument& Cache() {
    static CachedDocument cache;
    return cache;
}

bool SameStamp(const struct stat& st, dev_t device, ino_t inode, off_t size, const timespec& changed) {
    return st.st_dev == device && st.st_ino == inode && st.st_size == size &&
           st.st_ctim.tv_sec == changed.tv_sec && st.st_ctim.tv_nsec == changed.tv_nsec;
}

bool SameFile(const CachedDocument& cache, const std::string& path) {
    struct stat st;
    return cache.doc && cache.path == path && stat(path.c_str(), &st) == 0 &&
           SameStamp(st, cache.device, cache.inode, cache.size, cache.changed);
}

// Hands the document back for the next operation, as the file now holds it.
void KeepDocument(const std::string& path, cfg::Document doc) {
    CachedDocument& cache = Cache();
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        cache.doc.reset();
        return;
    }
    cache.path = path;
    cache.device = st.st_dev;
    cache.inode = st.st_ino;
    cache.size = st.st_size;
    cache.changed = st.st_ctim;
    cache.doc = std::make_unique<cfg::Document>(std::move(doc));
}

void SaveAndKeep(const std::string& path, cfg::Document doc) {
    Cache().doc.reset();
    doc.Save(path);
    KeepDocument(path, std::move(doc));
}

}  // namespace

std::string DateTimeToConfigText(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.15g", value);
    return buffer;
}

bool ConfigTextToDouble(const std::string& textValue, double& value) {
    std::string s = text::Trim(textValue);
    std::replace(s.begin(), s.end(), ',', '.');
    if (s.empty()) return false;
    const char* begin = s.data();
    if (*begin == '+') ++begin;
    auto [end, ec] = std::from_chars(begin, s.data() + s.size(), value);
    return ec == std::errc() && end == s.data() + s.size();
}

// ---- Where the file lives ----------------------------------------------------------

std::string UserConfigFolder() {
    if (const char* home = std::getenv("ZEMTA_CENTRE_HOME"); home && *home) return home;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
        return std::string(xdg) + "/zemta";
    std::string home;
    if (const char* env = std::getenv("HOME"); env && *env) {
        home = env;
    } else if (const passwd* user = getpwuid(getuid()); user && user->pw_dir) {
        home = user->pw_dir;
    }
    return home + "/.config/zemta";
}

void PrepareConfigHome(MProgrammSettings& s) {
    s.ConfigFileName = ConfigFileIn(s);
    if (s.HomeFolder.empty()) return;
    std::error_code error;
    std::filesystem::create_directories(s.HomeFolder, error);
    if (error || !std::filesystem::is_directory(s.HomeFolder))
        throw std::runtime_error("Cannot create the configuration folder " + s.HomeFolder + " (" +
                                 (error ? error.message() : std::string("not a folder")) + ")");
    chmod(s.HomeFolder.c_str(), 0700);
    const std::string beside = ProgramSideConfig(s);
    if (FileExists(s.ConfigFileName) || beside == s.ConfigFileName || !FileExists(beside)) return;
    // Taken over once: from now on the copy in the user's folder is the one
    // read and written.
    try {
        const int source = open(beside.c_str(), O_RDONLY | O_CLOEXEC);
        if (source < 0) throw std::system_error(errno, std::system_category(), "cannot open " + beside);
        try {
            // The user's own copy: owner-only, as the folder it lives in.
            io::WholeFileWriter copy(s.ConfigFileName, io::WholeFileMode{.mode = 0600});
            copy.CopyFrom(source);
            copy.Commit();
        } catch (...) {
            close(source);
            throw;
        }
        close(source);
    } catch (const std::system_error& e) {
        throw std::runtime_error("Cannot copy the configuration file " + beside + " to " + s.ConfigFileName +
                                 " (" + e.code().message() + ")");
    }
    std::fprintf(stderr, "Kalmetor: took over %s as %s\n", beside.c_str(), s.ConfigFileName.c_str());
}

std::string KeepDamagedFile(const std::string& path) {
    // A hard link never replaces an existing name, so two programs (or two
    // bad starts) can never overwrite each other's copy.
    for (int n = 0; n < 10000; ++n) {
        const std::string copy = path + ".bad" + (n == 0 ? std::string() : "." + std::to_string(n));
        if (link(path.c_str(), copy.c_str()) == 0) {
            unlink(path.c_str());
            return copy;
        }
        if (errno == EEXIST) continue;
        // A file system without hard links: a free name, then a rename.
        if (!FileExists(copy) && std::rename(path.c_str(), copy.c_str()) == 0) return copy;
        if (!FileExists(path)) return {};
    }
    return {};
}

// ---- The XML layer ----------------------------------------------------------

cfg::Document OpenConfigDocument(MProgrammSettings& settings) {
    cfg::Document doc;
    CachedDocument& cache = Cache();
    // The file is read whenever it is there, first start or not: a file that
    // says (or, written by hand, leaves out) FirstRun still holds the user's
    // list, and the operations after the start must not begin from nothing.
    if (SameFile(cache, settings.ConfigFileName)) {
        doc = std::move(*cache.doc);
        cache.doc.reset();
    } else {
        cache.doc.reset();
        std::string error;
        cfg::ParseResult result = doc.Load(settings.ConfigFileName, &error);
        if (result != cfg::ParseResult::Ok) {
            // The user's list may still be in there: keep the file before a
            // new one is written over it, and say where it went.
            if (result != cfg::ParseResult::Missing) {
                settings.KeptBadCopy = KeepDamagedFile(settings.ConfigFileName);
                settings.KeptBadReason = error;
                std::fprintf(stderr, "Kalmetor: %s cannot be read (%s); kept as %s\n",
                             settings.ConfigFileName.c_str(), error.c_str(),
                             settings.KeptBadCopy.empty() ? "nothing" : settings.KeptBadCopy.c_str());
            }
            settings.FirstRun = true;
        }
    }
    if (!doc.Root() || doc.Root()->Name() != kRootName) doc.ResetRoot(kRootName);
    return doc;
}

cfg::Node& GetOrCreateChildNode(cfg::Node& node, std::string_view name) {
    if (cfg::Node* child = node.FirstChild(name)) return *child;
    return node.AppendChild(std::string(name));
}

std::string ReadConfigValue(cfg::Node& node, std::string_view name, const std::string& def) {
    cfg::Node* child = node.FirstChild(name);
    if (!child) {
        node.AppendChild(std::string(name)).SetText(def);
        return def;
    }
    return child->HasChildren() ? def : child->Text();
}

std::string ReadConfigValue(cfg::Node& node, std::string_view name, const char* def) {
    return ReadConfigValue(node, name, std::string(def));
}

bool ReadConfigValue(cfg::Node& node, std::string_view name, bool def) {
    cfg::Node* child = node.FirstChild(name);
    if (!child) {
        node.AppendChild(std::string(name)).SetText(def ? "true" : "false");
        return def;
    }
    if (child->HasChildren()) return def;
    std::string value = LowerAscii(text::Trim(child->Text()));
    if (value.empty()) return false;
    if (value == "true") return true;
    if (value == "false") return false;
    int number = 0;
    if (text::TryStrToInt(value, number)) return number != 0;
    return def;
}

int ReadConfigValue(cfg::Node& node, std::string_view name, int def) {
    cfg::Node* child = node.FirstChild(name);
    if (!child) {
        node.AppendChild(std::string(name)).SetText(std::to_string(def));
        return def;
    }
    if (child->HasChildren()) return def;
    if (text::Trim(child->Text()).empty()) return 0;
    int value = 0;
    return text::TryStrToInt(child->Text(), value) ? value : def;
}

double ReadConfigValue(cfg::Node& node, std::string_view name, double def) {
    cfg::Node* child = node.FirstChild(name);
    if (!child) {
        node.AppendChild(std::string(name)).SetText(DateTimeToConfigText(def));
        return def;
    }
    if (child->HasChildren()) return def;
    double value = 0;
    return ConfigTextToDouble(child->Text(), value) ? value : 0;
}

void WriteConfigValue(cfg::Node& node, std::string_view name, const std::string& value) {
    GetOrCreateChildNode(node, name).SetText(value);
}
void WriteConfigValue(cfg::Node& node, std::string_view name, const char* value) {
    WriteConfigValue(node, name, std::string(value));
}
void WriteConfigValue(cfg::Node& node, std::string_view name, bool value) {
    WriteConfigValue(node, name, std::string(value ? "true" : "false"));
}
void WriteConfigValue(cfg::Node& node, std::string_view name, int value) {
    WriteConfigValue(node, name, std::to_string(value));
}
void WriteConfigValue(cfg::Node& node, std::string_view name, double value) {
    WriteConfigValue(node, name, DateTimeToConfigText(value));
}

// ---- Settings -------------------------------------------------------------------

namespace {

// Fills the record from the Settings element, adding every missing value
// with its default.
void ReadSettingsElement(MProgrammSettings& s, cfg::Node& settings) {
    const std::string defaultSettingsPath = HomeFolderOf(s) + "Settings";
    settings.SetAttribute("version", "1.0");

    s.FirstRun = ReadConfigValue(GetOrCreateChildNode(settings, "Common"), "FirstRun", true) || s.FirstRun;

    cfg::Node& main = GetOrCreateChildNode(settings, "MainSettings");
    s.SaveGridSettings = ReadConfigValue(main, "SaveGridSettings", true);
    s.SettingsPath = ReadConfigValue(main, "SettingsPath", defaultSettingsPath);
    s.AutoUpdateScaleGridInfo = ReadConfigValue(main, "AutoUpdateScaleGridInfo", false);
    s.AutoUpdateServerState = ReadConfigValue(main, "AutoUpdateServerState", false);
    s.EnAutoUpdate = ReadConfigValue(main, "EnAutoUpdate", false);
    s.LastUpdateDate = ReadConfigValue(main, "LastUpdateDate", text::Now());

    s.EnableShowProgress =
        ReadConfigValue(GetOrCreateChildNode(settings, "DriverSettings"), "EnableShowProgress", true);
    s.ClearPLUBeforeDownload =
        ReadConfigValue(GetOrCreateChildNode(settings, "ScaleSettings"), "ClearPLUBeforeDownload", true);

    cfg::Node& designer = GetOrCreateChildNode(settings, "LabelDesigner");
    s.LabelDesignerPath = ReadConfigValue(designer, "LabelDesignerPath", s.SettingsPath);
    s.LabelDesignerFileName = ReadConfigValue(designer, "LabelDesignerFileName", "lab.exe");

    cfg::Node& server = GetOrCreateChildNode(settings, "ServerSettings");
    s.ServerComputer = ReadConfigValue(server, "ServerComputer", "127.0.0.1");
    s.SendScaleList = ReadConfigValue(server, "SendScaleList", true);
    s.SendScaleSettings = ReadConfigValue(server, "SendScaleSettings", false);
    s.SendScaleHotKeys = ReadConfigValue(server, "SendScaleHotKeys", false);
    s.SendScaleLogo = ReadConfigValue(server, "SendScaleLogo", false);
    s.SendScaleLabels = ReadConfigValue(server, "SendScaleLabels", false);
    s.SendScaleFonts = ReadConfigValue(server, "SendScaleFonts", false);
    s.EnOnLineServerLog = ReadConfigValue(server, "EnOnLineServerLog", false);
    s.EnOnLineServerStat = ReadConfigValue(server, "EnOnLineServerStat", false);

    cfg::Node& fields = GetOrCreateChildNode(settings, "FieldsConfig");
    bool layoutStored = true;
    for (int i = 0; i < kGoodsFieldCount; ++i) {
        cfg::Node& field = GetOrCreateChildNode(fields, GoodsFieldKey(i));
        if (!field.HasAttribute("DefVal")) field.SetAttribute("DefVal", "");
        s.FieldsConfig[i].DefVal = text::Utf8ToUtf16(field.Attribute("DefVal"));
        bool stored = false;
        s.FieldsConfig[i].Pos = AttributeInt(field, "Pos", &stored);
        layoutStored = layoutStored && stored;
        s.FieldsConfig[i].PosHome = AttributeInt(field, "PosHome");
        s.FieldsConfig[i].PosEnd = AttributeInt(field, "PosEnd");
    }
    // A position beyond the 32 fields, or one that was never stored (a new
    // file), resets the whole layout to 1..32. A stored 0 marks a field that
    // is not in the line (delimited layouts use it) and is kept.
    for (const MFieldConfig& field : s.FieldsConfig) {
        if (field.Pos > kGoodsFieldCount || !layoutStored) {
            for (int i = 0; i < kGoodsFieldCount; ++i) s.FieldsConfig[i].Pos = i + 1;
            break;
        }
    }
}

}  // namespace

bool LoadProgramSettings(MProgrammSettings& s) {
    PrepareConfigHome(s);
    s.FirstRun = !FileExists(s.ConfigFileName);

    cfg::Document doc = OpenConfigDocument(s);
    const bool rootExisted = doc.Root()->HasChildren();
    cfg::Node* stored = doc.Root()->FirstChild("Settings");
    const std::string before = stored ? cfg::SerializeNode(*stored) : std::string();
    cfg::Node& settings = GetOrCreateChildNode(*doc.Root(), "Settings");
    ReadSettingsElement(s, settings);

    // Every missing value is now in the file with its default. A file that
    // already held them all is not written again: with a long equipment list
    // that would cost as much as the whole start.
    if (!rootExisted || !stored || cfg::SerializeNode(settings) != before || !FileExists(s.ConfigFileName))
        SaveAndKeep(s.ConfigFileName, std::move(doc));
    else
        KeepDocument(s.ConfigFileName, std::move(doc));
    return true;
}

std::string ProgramFileWithExtension(const MProgrammSettings& settings, std::string_view extension) {
    std::filesystem::path name = ProgramFile(settings).filename();
    name.replace_extension(std::string(extension));
    return HomeFolderOf(settings) + name.string();
}

std::string ConfigFileNameOf(const MProgrammSettings& s) {
    return ConfigFileIn(s);
}

bool LoadProgramSettingsFrom(MProgrammSettings& s, const cfg::Node& stored) {
    MProgrammSettings read = s;
    read.ConfigFileName = ConfigFileIn(s);
    read.FirstRun = false;
    std::unique_ptr<cfg::Node> settings = stored.Clone();
    const std::string before = cfg::SerializeNode(*settings);
    ReadSettingsElement(read, *settings);
    if (cfg::SerializeNode(*settings) != before) return false;
    s = std::move(read);
    return true;
}

bool SaveProgramSettings(MProgrammSettings& s) {
    cfg::Document doc = OpenConfigDocument(s);
    cfg::Node& settings = GetOrCreateChildNode(*doc.Root(), "Settings");
    settings.SetAttribute("version", "1.0");
    settings.SetAttribute("last_saved", text::FormatDateTimeDMYHNS(text::Now()));
    settings.SetAttribute("correct_closed", "true");

    WriteConfigValue(GetOrCreateChildNode(settings, "Common"), "FirstRun", false);

    cfg::Node& main = GetOrCreateChildNode(settings, "MainSettings");
    WriteConfigValue(main, "SaveGridSettings", s.SaveGridSettings);
    WriteConfigValue(main, "SettingsPath", s.SettingsPath);
    WriteConfigValue(main, "AutoUpdateScaleGridInfo", s.AutoUpdateScaleGridInfo);
    WriteConfigValue(main, "AutoUpdateServerState", s.AutoUpdateServerState);
    WriteConfigValue(main, "EnAutoUpdate", s.EnAutoUpdate);
    WriteConfigValue(main, "LastUpdateDate", s.LastUpdateDate);

    WriteConfigValue(GetOrCreateChildNode(settings, "DriverSettings"), "EnableShowProgress",
                     s.EnableShowProgress);
    WriteConfigValue(GetOrCreateChildNode(settings, "ScaleSettings"), "ClearPLUBeforeDownload",
                     s.ClearPLUBeforeDownload);

    cfg::Node& designer = GetOrCreateChildNode(settings, "LabelDesigner");
    WriteConfigValue(designer, "LabelDesignerPath", s.LabelDesignerPath);
    WriteConfigValue(designer, "LabelDesignerFileName", s.LabelDesignerFileName);

    cfg::Node& server = GetOrCreateChildNode(settings, "ServerSettings");
    WriteConfigValue(server, "ServerComputer", s.ServerComputer);
    WriteConfigValue(server, "SendScaleList", s.SendScaleList);
    WriteConfigValue(server, "SendScaleSettings", s.SendScaleSettings);
    WriteConfigValue(server, "SendScaleHotKeys", s.SendScaleHotKeys);
    WriteConfigValue(server, "SendScaleLogo", s.SendScaleLogo);
    WriteConfigValue(server, "SendScaleLabels", s.SendScaleLabels);
    WriteConfigValue(server, "SendScaleFonts", s.SendScaleFonts);
    WriteConfigValue(server, "EnOnLineServerLog", s.EnOnLineServerLog);
    WriteConfigValue(server, "EnOnLineServerStat", s.EnOnLineServerStat);

    cfg::Node& fields = GetOrCreateChildNode(settings, "FieldsConfig");
    for (int i = 0; i < kGoodsFieldCount; ++i) {
        cfg::Node& field = GetOrCreateChildNode(fields, GoodsFieldKey(i));
        field.SetAttribute("DefVal", text::Utf16ToUtf8(s.FieldsConfig[i].DefVal));
        field.SetAttribute("Pos", std::to_string(s.FieldsConfig[i].Pos));
        field.SetAttribute("PosHome", std::to_string(s.FieldsConfig[i].PosHome));
        field.SetAttribute("PosEnd", std::to_string(s.FieldsConfig[i].PosEnd));
    }
    SaveAndKeep(s.ConfigFileName, std::move(doc));
    return true;
}

// ---- The equipment list ----------------------------------------------------------

int ScaleEntryIndex(std::string_view name) {
    constexpr std::string_view kPrefix = "Scale";
    if (name.size() <= kPrefix.size() || name.substr(0, kPrefix.size()) != kPrefix) return -1;
    std::string_view digits = name.substr(kPrefix.size());
    if (digits.size() > 9 || (digits.size() > 1 && digits[0] == '0')) return -1;
    int index = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return -1;
        index = index * 10 + (c - '0');
    }
    return index;
}

namespace {

// The stored names in the order they are written, and where each stands.
struct StoredNames {
    std::vector<std::string_view> names;
    std::unordered_map<std::string_view, size_t> at;
    StoredNames() {
        const std::vector<StoredColumn>& stored = StoredColumns();
        for (size_t k = 0; k < stored.size(); ++k) {
            names.emplace_back(stored[k].name);
            at.emplace(stored[k].name, k);
        }
    }
};
const StoredNames& StoredNameTable() {
    static const StoredNames table;
    return table;
}

}  // namespace

ScaleRow StoredEntryRow(const cfg::Node* entry, int i) {
    ScaleRow row;
    if (!entry) {
        row.SetCell(kColNumber, std::to_string(i + 1));
    } else {
        const std::vector<StoredColumn>& stored = StoredColumns();
        const StoredNames& table = StoredNameTable();
        // One pass over a packed entry; the first element of a name
        // counts. The entries lie in the order they are saved in, so
        // the next stored name is tried before the table.
        std::array<std::pair<int, std::string_view>, kColumnCount> found;
        size_t filled = 0;
        uint64_t seen = 0;
        size_t next = 0;
        bool packed = entry->VisitPacked([&](std::string_view name, std::string_view text) {
            size_t k = next;
            if (k >= stored.size() || name != table.names[k]) {
                auto it = table.at.find(name);
                if (it == table.at.end()) return;
                k = it->second;
            }
            next = k + 1;
            const int column = stored[k].column;
            if (seen >> column & 1) return;
            seen |= uint64_t{1} << column;
            if (!text.empty()) found[filled++] = {column, text};
        });
        row.Reserve(filled + 1);
        row.SetCell(kColNumber, std::to_string(i + 1));
        for (size_t f = 0; f < filled; ++f) row.SetCell(found[f].first, std::string(found[f].second));
        std::string value;
        if (!packed)
            for (const StoredColumn& column : stored)
                if (entry->PeekChildText(column.name, value)) row.SetCell(column.column, value);
    }
    int type = 0;
    if (!text::TryStrToInt(row.Cell(kColType), type) || type == 0) row.SetCell(kColType, "0");
    int port = 0;
    if (type != 0 && (!text::TryStrToInt(row.Cell(kColIPPort), port) || port == 0))
        row.SetCell(kColIPPort, "15000");
    return row;
}

bool LoadScaleList(MProgrammSettings& s, std::vector<ScaleRow>& rows) {
    cfg::Document doc = OpenConfigDocument(s);
    cfg::Node* list = doc.Root()->FirstChild("ScaleList");
    if (!list) {
        KeepDocument(s.ConfigFileName, std::move(doc));
        return true;
    }

    // The entries are the list, whatever the count says: a count that is
    // missing, unreadable, huge or simply wrong (a file edited by hand, or
    // damaged) must neither hide entries, whose rows the next save would then
    // write over, nor make blank rows. Entry i is the first child named
    // "Scale<i>"; the entries become rows in the order of their numbers, and
    // nothing is created for a number that is missing.
    std::vector<std::pair<int, cfg::Node*>> entries;
    bool inOrder = true;
    for (const auto& child : list->Children()) {
        const int index = ScaleEntryIndex(child->Name());
        if (index < 0) continue;
        if (!entries.empty() && index <= entries.back().first) inOrder = false;
        entries.emplace_back(index, child.get());
    }
    if (!inOrder) {
        std::stable_sort(entries.begin(), entries.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        entries.erase(std::unique(entries.begin(), entries.end(),
                                  [](const auto& a, const auto& b) { return a.first == b.first; }),
                      entries.end());
    }
    s.ListCountProblem = ListCountProblemOf(s.ConfigFileName, list, entries.size());
    rows.reserve(rows.size() + entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
        rows.push_back(StoredEntryRow(entries[i].second, static_cast<int>(i)));
    KeepDocument(s.ConfigFileName, std::move(doc));  // read, not changed
    return true;
}

int StoredListCount(const cfg::Node* list) {
    int count = 0;
    if (list && !text::TryStrToInt(list->Attribute("count"), count)) count = 0;
    return count;
}

std::string ListCountProblemOf(const std::string& file, const cfg::Node* list, size_t entries) {
    if (!list) return {};
    const bool stored = list->HasAttribute("count");
    const std::string countText = list->Attribute("count");
    int count = 0;
    const bool readable =
        text::TryStrToInt(countText, count) && count >= 0 && text::Trim(countText) == countText;
    if (readable && static_cast<size_t>(count) == entries) return {};
    // An empty list written without a count says nothing wrong.
    if (entries == 0 && text::Trim(countText).empty()) return {};
    std::string says = !stored     ? "gives no count"
                       : !readable ? "gives the count \"" + countText + "\""
                                   : "says " + countText + " entries";
    return "The equipment list in " + file + " " + says + " but holds " + std::to_string(entries) +
           " entries; all " + std::to_string(entries) +
           " are loaded, and the next save writes the right count.";
}

void AdoptConfigDocument(const MProgrammSettings& s, cfg::Document doc, const struct stat& read) {
    struct stat now;
    if (stat(s.ConfigFileName.c_str(), &now) != 0 ||
        !SameStamp(now, read.st_dev, read.st_ino, read.st_size, read.st_ctim))
        return;  // written since: the next operation reads it again
    if (!doc.Root() || doc.Root()->Name() != kRootName) return;
    KeepDocument(s.ConfigFileName, std::move(doc));
}

void SaveScaleList(MProgrammSettings& s, const std::vector<ScaleRow>& rows) {
    cfg::Document doc = OpenConfigDocument(s);
    cfg::Node& list = GetOrCreateChildNode(*doc.Root(), "ScaleList");
    list.SetAttribute("count", std::to_string(rows.size()));
    // Entries numbered past the rows are ones the user deleted (every entry
    // the file held was read as a row): left there, the next start would
    // read them back.
    bool stale = false;
    for (const auto& child : list.Children())
        if (ScaleEntryIndex(child->Name()) >= static_cast<int64_t>(rows.size())) stale = true;
    if (stale)
        for (std::unique_ptr<cfg::Node>& child : list.TakeChildren())
            if (ScaleEntryIndex(child->Name()) < static_cast<int64_t>(rows.size()))
                list.AdoptChild(std::move(child));
    for (size_t r = 0; r < rows.size(); ++r) {
        cfg::Node& entry = GetOrCreateChildNode(list, "Scale" + std::to_string(r));
        for (const StoredColumn& stored : StoredColumns())
            WriteConfigValue(entry, stored.name, rows[r].Cell(stored.column));
        entry.PackIfPlain();
    }
    SaveAndKeep(s.ConfigFileName, std::move(doc));
}

// ---- Grid columns ------------------------------------------------------------------

namespace {

// The stored widths of gridName under root, over widths; nothing is created.
void ReadGridWidths(cfg::Node& root, const std::string& gridName, std::vector<int>& widths) {
    cfg::Node* settings = root.FirstChild("GridSettings");
    cfg::Node* grid = settings ? settings->FirstChild(gridName) : nullptr;
    for (size_t i = 0; grid && i < widths.size(); ++i) {
        cfg::Node* column = grid->FirstChild("Column" + std::to_string(i));
        if (!column || column->HasChildren()) continue;
        int w = 0;
        if (!text::Trim(column->Text()).empty() && !text::TryStrToInt(column->Text(), w)) continue;
        if (w != widths[i]) widths[i] = w;
    }
}

}  // namespace

bool LoadGridColumns(MProgrammSettings& s, const std::string& gridName, std::vector<int>& widths) {
    cfg::Document doc = OpenConfigDocument(s);
    // Nodes a missing width would create are never saved: the reading is
    // done without them, and the document goes back unchanged.
    ReadGridWidths(*doc.Root(), gridName, widths);
    KeepDocument(s.ConfigFileName, std::move(doc));
    return true;
}

bool PeekGridColumnsAtEnd(const MProgrammSettings& s, const std::string& gridName, std::vector<int>& widths) {
    constexpr size_t kTail = 64 * 1024;
    std::FILE* file = std::fopen(s.ConfigFileName.c_str(), "rb");
    if (!file) return false;
    std::string tail(kTail, '\0');
    size_t got = 0;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        const long size = std::ftell(file);
        const long from = size > static_cast<long>(kTail) ? size - static_cast<long>(kTail) : 0;
        if (size >= 0 && std::fseek(file, from, SEEK_SET) == 0)
            got = std::fread(tail.data(), 1, tail.size(), file);
    }
    std::fclose(file);
    tail.resize(got);
    constexpr std::string_view kOpen = "<GridSettings", kClose = "</GridSettings>";
    const size_t begin = tail.rfind(kOpen);
    const size_t end = begin == std::string::npos ? std::string::npos : tail.find(kClose, begin);
    if (end == std::string::npos) return false;
    cfg::Document doc;
    const std::string fragment = "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\n<KalmetorConfig>" +
                                 tail.substr(begin, end + kClose.size() - begin) + "</KalmetorConfig>";
    if (doc.Parse(fragment) != cfg::ParseResult::Ok) return false;
    std::vector<int> read = widths;
    ReadGridWidths(*doc.Root(), gridName, read);
    widths = std::move(read);
    return true;
}

bool SaveGridColumns(MProgrammSettings& s, const std::string& gridName, const std::vector<int>& widths) {
    cfg::Document doc = OpenConfigDocument(s);
    cfg::Node& grid = GetOrCreateChildNode(GetOrCreateChildNode(*doc.Root(), "GridSettings"), gridName);
    for (size_t i = 0; i < widths.size(); ++i)
        WriteConfigValue(grid, "Column" + std::to_string(i), widths[i]);
    SaveAndKeep(s.ConfigFileName, std::move(doc));
    return true;
}

// ---- String lists ------------------------------------------------------------------

void SetStringListValue(std::vector<std::string>& list, std::string_view name, const std::string& value) {
    auto it = std::find_if(list.begin(), list.end(), [&](const std::string& line) {
        size_t eq = line.find('=');
        return eq != std::string::npos && LowerAscii(line.substr(0, eq)) == LowerAscii(std::string(name));
    });
    if (value.empty()) {
        if (it != list.end()) list.erase(it);
        return;
    }
    std::string line = std::string(name) + "=" + value;
    if (it != list.end())
        *it = std::move(line);
    else
        list.push_back(std::move(line));
}

void SetStringListValue(std::vector<std::string>& list, std::string_view name, bool value) {
    SetStringListValue(list, name, std::string(value ? "True" : "False"));
}

void SetStringListValue(std::vector<std::string>& list, std::string_view name, int value) {
    SetStringListValue(list, name, std::to_string(value));
}

}  // namespace centre
