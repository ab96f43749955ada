#include "platform/registry/registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <system_error>

#include "platform/io/whole_file.h"
#include "platform/text/text.h"

namespace registry {
namespace {

constexpr const char* kDefaultHive = "/var/lib/zemta/registry.reg";
constexpr const char* kMachineRoot = "HKEY_LOCAL_MACHINE";
constexpr const char* kClassesRoot = "HKEY_CLASSES_ROOT";
constexpr const char* kFileHeader = "Windows Registry Editor Version 5.00";
// The hive is outside input like any file: a key nested deeper than this, or a line
// longer than this, makes the hive unreadable with the reason, instead of a parse
// (and a destruction) whose cost grows without bound.
constexpr size_t kMaxDepth = 512;
constexpr size_t kMaxLineLength = 1 << 20;
// A writer of an earlier version named its temporary copy with this mark after the
// hive's name; one still there when a writer holds the lock was left by a writer
// that died.
constexpr const char* kTempMark = ".tmp-";

enum class ValueType { String, Dword, Other };

struct Value {
    std::string name;       // "" is the key's default value
    std::u16string folded;  // the name as it compares
    ValueType type = ValueType::String;
    std::string text;  // String: the text; Other: the data as it stood in the file
    uint32_t dword = 0;
};

struct Key {
    std::string name;
    std::u16string folded;  // the name as it compares
    std::vector<Value> values;
    std::vector<std::unique_ptr<Key>> subkeys;  // kept sorted by folded name
};

// Names compare without regard to case, for Latin and Cyrillic letters alike.
std::u16string Fold(const std::string& name) {
    std::u16string folded = text::Utf8ToUtf16(name);
    for (char16_t& c : folded) {
        if (c >= u'A' && c <= u'Z')
            c = c - u'A' + u'a';
        else if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
            c += 0x20;
        else if (c >= 0x0410 && c <= 0x042F)
            c += 0x20;
        else if (c >= 0x0400 && c <= 0x040F)
            c += 0x50;
    }
    return folded;
}

// Subkeys stay sorted by their folded names, so finding one is a binary search: ten
// thousand sibling keys must not make every reading of the hive quadratic.
std::vector<std::unique_ptr<Key>>::iterator LowerBound(Key& key, const std::u16string& folded) {
    return std::lower_bound(
        key.subkeys.begin(), key.subkeys.end(), folded,
        [](const std::unique_ptr<Key>& k, const std::u16string& f) { return k->folded < f; });
}

Key* FindSubkey(Key& key, const std::string& name) {
    const std::u16string folded = Fold(name);
    auto at = LowerBound(key, folded);
    return at != key.subkeys.end() && (*at)->folded == folded ? at->get() : nullptr;
}

Key& AddSubkey(Key& key, const std::string& name) {
    std::u16string folded = Fold(name);
    auto at = LowerBound(key, folded);
    if (at != key.subkeys.end() && (*at)->folded == folded) return **at;
    auto sub = std::make_unique<Key>();
    sub->name = name;
    sub->folded = std::move(folded);
    return **key.subkeys.insert(at, std::move(sub));
}

Key* FindPath(Key& root, const std::vector<std::string>& path) {
    Key* key = &root;
    for (const auto& name : path) {
        key = FindSubkey(*key, name);
        if (!key) return nullptr;
    }
    return key;
}

Key& CreatePath(Key& root, const std::vector<std::string>& path) {
    if (path.size() > kMaxDepth)
        throw RegistryError("A registry key cannot be nested deeper than " + std::to_string(kMaxDepth) +
                            " levels");
    Key* key = &root;
    for (const auto& name : path) key = &AddSubkey(*key, name);
    return *key;
}

Value* FindValue(Key& key, const std::string& name) {
    const std::u16string folded = Fold(name);
    for (auto& value : key.values)
        if (value.folded == folded) return &value;
    return nullptr;
}

void SetValue(Key& key, Value value) {
    value.folded = Fold(value.name);
    if (Value* existing = FindValue(key, value.name)) {
        value.name = existing->name;  // the first spelling stays
        *existing = std::move(value);
    } else {
        key.values.push_back(std::move(value));
    }
}

std::vector<std::string> SplitPath(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

std::string JoinPath(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) out += '\\';
        out += part;
    }
    return out;
}

// ---- The file --------------------------------------------------------------

class Parser {
  public:
    Parser(const std::string& path, const std::string& content) : path_(path), content_(content) {}

    std::unique_ptr<Key> Parse() {
        auto root = std::make_unique<Key>();
        root->name = kMachineRoot;
        Key* current = nullptr;
        bool first = true;
        std::string line;
        while (NextLine(line)) {
            std::string trimmed = text::Trim(line);
            if (trimmed.empty() || trimmed[0] == ';') continue;
            if (first && (trimmed == kFileHeader || trimmed == "REGEDIT4")) {
                first = false;
                continue;
            }
            first = false;
            if (trimmed[0] == '[') {
                current = &ParseKeyLine(*root, trimmed);
            } else if (trimmed[0] == '"' || trimmed[0] == '@') {
                if (!current) Fail("a value stands before the first key");
                ParseValueLine(*current, trimmed);
            } else {
                Fail("the line is neither a key nor a value");
            }
        }
        return root;
    }

  private:
    bool NextLine(std::string& line) {
        if (pos_ >= content_.size()) return false;
        size_t end = content_.find('\n', pos_);
        if (end == std::string::npos) end = content_.size();
        ++lineNo_;
        if (end - pos_ > kMaxLineLength)
            Fail("the line is longer than " + std::to_string(kMaxLineLength) + " bytes");
        line = content_.substr(pos_, end - pos_);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        pos_ = end + 1;
        return true;
    }

    [[noreturn]] void Fail(const std::string& why) const {
        throw RegistryError("The registry hive " + path_ + " cannot be read: line " +
                            std::to_string(lineNo_) + ": " + why);
    }

    Key& ParseKeyLine(Key& root, const std::string& line) {
        if (line.back() != ']') Fail("the key has no closing ']'");
        std::vector<std::string> parts = SplitPath(line.substr(1, line.size() - 2));
        if (parts.empty()) Fail("the key has no name");
        if (parts.size() > kMaxDepth + 1)
            Fail("the key is nested deeper than " + std::to_string(kMaxDepth) + " levels");
        std::string hive = text::UpperCase(parts[0]);
        parts.erase(parts.begin());
        if (hive == kClassesRoot) {
            parts.insert(parts.begin(), {"Software", "Classes"});
        } else if (hive != kMachineRoot) {
            Fail("the key is outside " + std::string(kMachineRoot) + " and " + kClassesRoot);
        }
        return CreatePath(root, parts);
    }

    // Reads a quoted string starting at line[pos] == '"'; pos ends after the closing quote.
    std::string ParseQuoted(const std::string& line, size_t& pos) {
        std::string out;
        for (++pos; pos < line.size(); ++pos) {
            char c = line[pos];
            if (c == '"') {
                ++pos;
                return out;
            }
            if (c == '\\') {
                if (++pos >= line.size()) break;
                switch (line[pos]) {
                    case '\\':
                        out += '\\';
                        break;
                    case '"':
                        out += '"';
                        break;
                    case 'n':
                        out += '\n';
                        break;
                    case 'r':
                        out += '\r';
                        break;
                    default:
                        Fail(std::string("unknown escape \\") + line[pos]);
                }
            } else {
                out += c;
            }
        }
        Fail("a quoted text has no closing '\"'");
    }

    void ParseValueLine(Key& key, const std::string& line) {
        Value value;
        size_t pos = 0;
        if (line[0] == '@') {
            pos = 1;
        } else {
            value.name = ParseQuoted(line, pos);
        }
        while (pos < line.size() && line[pos] == ' ') ++pos;
        if (pos >= line.size() || line[pos] != '=') Fail("'=' is missing after the value name");
        ++pos;
        while (pos < line.size() && line[pos] == ' ') ++pos;
        std::string data = line.substr(pos);
        if (!data.empty() && data[0] == '"') {
            size_t at = 0;
            value.type = ValueType::String;
            value.text = ParseQuoted(data, at);
            if (!text::Trim(data.substr(at)).empty()) Fail("text follows the closing '\"'");
        } else if (text::LowerCase(data.substr(0, 6)) == "dword:") {
            std::string digits = text::Trim(data.substr(6));
            if (digits.empty() || digits.size() > 8 ||
                digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                Fail("a dword needs one to eight hexadecimal digits");
            value.type = ValueType::Dword;
            value.dword = static_cast<uint32_t>(std::strtoul(digits.c_str(), nullptr, 16));
        } else if (!data.empty()) {
            // Kinds this system does not use (binary, multi-string...) are kept
            // as they stand, continuation lines included, so a write never loses them.
            value.type = ValueType::Other;
            value.text = data;
            std::string next;
            while (!value.text.empty() && value.text.back() == '\\' && NextLine(next)) {
                value.text += "\n" + next;
                if (value.text.size() > kMaxLineLength)
                    Fail("a value is longer than " + std::to_string(kMaxLineLength) + " bytes");
            }
        } else {
            Fail("the value has no data");
        }
        SetValue(key, std::move(value));
    }

    const std::string& path_;
    const std::string& content_;
    size_t pos_ = 0;
    int lineNo_ = 0;
};

std::string Quote(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out + "\"";
}

// A key without values is written only when it has no subkeys either: its subkeys'
// lines bring it back. Writing every level of a deep key would repeat its path once
// per level and grow the file with the square of the depth.
void WriteKey(const Key& key, const std::string& path, std::string& out) {
    if (!key.values.empty() || (key.subkeys.empty() && path != kMachineRoot)) {
        out += "[" + path + "]\n";
        for (const auto& value : key.values) {
            out += value.name.empty() ? "@" : Quote(value.name);
            out += '=';
            switch (value.type) {
                case ValueType::String:
                    out += Quote(value.text);
                    break;
                case ValueType::Dword: {
                    char digits[16];
                    snprintf(digits, sizeof digits, "dword:%08x", value.dword);
                    out += digits;
                    break;
                }
                case ValueType::Other:
                    out += value.text;
                    // Data that ends in a continuation mark (the file's last line was
                    // cut after it) gets its empty continuation line, so the line
                    // written next stays a line of its own.
                    if (value.text.back() == '\\') out += "\n";
                    break;
            }
            out += "\n";
        }
        out += "\n";
    }
    for (const auto& sub : key.subkeys) WriteKey(*sub, path + "\\" + sub->name, out);
}

std::string Serialize(const Key& root) {
    std::string out = std::string(kFileHeader) + "\n\n";
    WriteKey(root, kMachineRoot, out);
    return out;
}

std::string SysError(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_;
};

std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

void MakeFolders(const std::string& folder) {
    for (size_t at = 1; at <= folder.size(); ++at) {
        if (at == folder.size() || folder[at] == '/') mkdir(folder.substr(0, at).c_str(), 0755);
    }
}

// The hive as it is on disk; a missing file is an empty hive.
std::unique_ptr<Key> LoadHive(const std::string& path) {
    Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) {
            auto root = std::make_unique<Key>();
            root->name = kMachineRoot;
            return root;
        }
        throw RegistryError(SysError("Cannot open the registry hive", path));
    }
    std::string content;
    char buffer[65536];
    for (;;) {
        ssize_t n = read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw RegistryError(SysError("Cannot read the registry hive", path));
        if (n == 0) break;
        content.append(buffer, static_cast<size_t>(n));
    }
    if (content.compare(0, 3, "\xEF\xBB\xBF") == 0) content.erase(0, 3);
    return Parser(path, content).Parse();
}

// Puts the whole new content in place at once (platform/io/whole_file.h). A hive
// whose mode or owner the administrator chose keeps them.
void SaveHive(const std::string& path, const Key& root) {
    // Access codes and passwords live here: a new hive is written by its owner and
    // read by its group (given by a set-group folder, as the daemon's install step
    // makes it), no one else.
    const io::WholeFileMode mode{.newFileMode = 0640, .keepOwner = true};
    try {
        io::ReplaceFileWhole(path, Serialize(root), mode);
    } catch (const std::system_error& e) {
        throw RegistryError("Cannot write the registry hive " + path + ": " + e.code().message());
    }
}

// A hive that is a symbolic link is written through to the file it names: the rename
// of a write must replace the target, not the link.
std::string ResolveLinks(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info;
        if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
        std::string target(static_cast<size_t>(info.st_size > 0 ? info.st_size : 4096) + 1, '\0');
        ssize_t n = readlink(path.c_str(), target.data(), target.size());
        if (n < 0 || static_cast<size_t>(n) >= target.size())
            throw RegistryError(SysError("Cannot follow the link", path));
        target.resize(static_cast<size_t>(n));
        path = target[0] == '/' ? target : FolderOf(path) + "/" + target;
    }
    throw RegistryError("Cannot follow the link " + path + ": too many levels of links");
}

// Removes the temporary copies that writers killed during a write left beside the
// hive, as the writers of this version name them and as earlier ones did. Called
// with the lock held: no living writer has a copy then.
void RemoveStaleCopies(const std::string& path) {
    io::RemoveLeftTemporaries(path);
    const std::string folder = FolderOf(path);
    const std::string prefix = path.substr(path.rfind('/') + 1) + kTempMark;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // mkstemp's six characters after the mark, nothing else.
        if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0)
            unlinkat(dirfd(dir), name.c_str(), 0);
    }
    closedir(dir);
}

// Runs one change under the hive's lock against a fresh reading of the file;
// the file is rewritten only when change reports that it changed something.
// Returns what change returned.
bool Mutate(const std::function<bool(Key&)>& change) {
    const std::string path = ResolveLinks(HivePath());
    MakeFolders(FolderOf(path));
    const std::string lockPath = path + ".lock";
    // flock needs no write access, so a lock file made by another user serves too.
    int lockFd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lockFd < 0) lockFd = open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
    Fd lock(lockFd);
    if (lock.get() < 0) throw RegistryError(SysError("Cannot open the lock file", lockPath));
    while (flock(lock.get(), LOCK_EX) != 0) {
        if (errno != EINTR) throw RegistryError(SysError("Cannot lock", lockPath));
    }
    RemoveStaleCopies(path);
    std::unique_ptr<Key> root = LoadHive(path);
    if (!change(*root)) return false;
    SaveHive(path, *root);
    return true;
}

}  // namespace

std::string HivePath() {
    const char* env = std::getenv("ZEMTA_REGISTRY");
    return env && *env ? env : kDefaultHive;
}

TRegistry::TRegistry(Root root) : root_(root) {}

namespace {

std::vector<std::string> RootPrefix(Root root) {
    if (root == Root::ClassesRoot) return {"Software", "Classes"};
    return {};
}

std::string DescribeKey(Root root, const std::string& current) {
    std::string name = root == Root::ClassesRoot ? kClassesRoot : kMachineRoot;
    return current.empty() ? name : name + "\\" + current;
}

}  // namespace

// The path below the machine root of the key that is open now.
static std::vector<std::string> CurrentKeyPath(Root root, const std::string& current) {
    std::vector<std::string> path = RootPrefix(root);
    for (auto& part : SplitPath(current)) path.push_back(part);
    return path;
}

// The key path below the machine root for a key name given to OpenKey and friends.
static std::vector<std::string> Resolve(Root root, const std::string& current, const std::string& key) {
    std::vector<std::string> path =
        key.empty() || key[0] != '\\' ? CurrentKeyPath(root, current) : RootPrefix(root);
    for (auto& part : SplitPath(key)) {
        if (part.find_first_of("\n") != std::string::npos)
            throw RegistryError("A key name cannot hold a line break");
        path.push_back(part);
    }
    return path;
}

static std::string RelativeToRoot(Root root, std::vector<std::string> path) {
    path.erase(path.begin(), path.begin() + RootPrefix(root).size());
    return JoinPath(path);
}

bool TRegistry::OpenKey(const std::string& key, bool canCreate) {
    std::vector<std::string> path = Resolve(root_, current_, key);
    std::unique_ptr<Key> hive = LoadHive(HivePath());
    if (!FindPath(*hive, path)) {
        if (!canCreate) return false;
        try {
            Mutate([&](Key& fresh) {
                if (FindPath(fresh, path)) return false;
                CreatePath(fresh, path);
                return true;
            });
        } catch (const RegistryError&) {
            return false;
        }
    }
    current_ = RelativeToRoot(root_, path);
    readOnly_ = false;
    return true;
}

bool TRegistry::OpenKeyReadOnly(const std::string& key) {
    if (!OpenKey(key, false)) return false;
    readOnly_ = true;
    return true;
}

void TRegistry::CloseKey() {
    current_.clear();
    readOnly_ = false;
}

std::string TRegistry::CurrentPath() const {
    return current_;
}

bool TRegistry::KeyExists(const std::string& key) {
    std::unique_ptr<Key> hive = LoadHive(HivePath());
    return FindPath(*hive, Resolve(root_, current_, key)) != nullptr;
}

namespace {

// The current key in a fresh reading of the hive; raises when it is gone.
struct CurrentKey {
    std::unique_ptr<Key> hive;
    Key* key;
};

CurrentKey LoadCurrent(Root root, const std::string& current, bool mustExist) {
    CurrentKey result{LoadHive(HivePath()), nullptr};
    result.key = FindPath(*result.hive, CurrentKeyPath(root, current));
    if (!result.key && mustExist)
        throw RegistryError("The registry key " + DescribeKey(root, current) + " does not exist");
    return result;
}

const Value& ReadTyped(Root root, const std::string& current, CurrentKey& loaded, const std::string& name,
                       ValueType type) {
    Value* value = FindValue(*loaded.key, name);
    if (!value)
        throw RegistryError("The registry value '" + name + "' does not exist in " +
                            DescribeKey(root, current));
    if (value->type != type)
        throw RegistryError("Invalid data type for '" + name + "' in " + DescribeKey(root, current));
    return *value;
}

}  // namespace

bool TRegistry::ValueExists(const std::string& name) {
    CurrentKey loaded = LoadCurrent(root_, current_, false);
    return loaded.key && FindValue(*loaded.key, name);
}

int TRegistry::ReadInteger(const std::string& name) {
    CurrentKey loaded = LoadCurrent(root_, current_, true);
    return static_cast<int32_t>(ReadTyped(root_, current_, loaded, name, ValueType::Dword).dword);
}

bool TRegistry::ReadBool(const std::string& name) {
    return ReadInteger(name) != 0;
}

std::string TRegistry::ReadString(const std::string& name) {
    CurrentKey loaded = LoadCurrent(root_, current_, true);
    return ReadTyped(root_, current_, loaded, name, ValueType::String).text;
}

namespace {

void WriteValue(Root root, const std::string& current, bool readOnly, Value value) {
    if (readOnly)
        throw RegistryError("The registry key " + DescribeKey(root, current) + " is open for reading only");
    const std::vector<std::string> path = CurrentKeyPath(root, current);
    const size_t prefix = RootPrefix(root).size();
    Mutate([&](Key& hive) {
        Key* key = FindPath(hive, path);
        // The root of a view always exists; a key opened earlier may have been
        // deleted by another program since, and is not brought back silently.
        if (!key && path.size() == prefix) key = &CreatePath(hive, path);
        if (!key) throw RegistryError("The registry key " + DescribeKey(root, current) + " does not exist");
        SetValue(*key, value);
        return true;
    });
}

}  // namespace

void TRegistry::WriteInteger(const std::string& name, int value) {
    Value v;
    v.name = name;
    v.type = ValueType::Dword;
    v.dword = static_cast<uint32_t>(value);
    WriteValue(root_, current_, readOnly_, std::move(v));
}

void TRegistry::WriteBool(const std::string& name, bool value) {
    WriteInteger(name, value ? 1 : 0);
}

void TRegistry::WriteString(const std::string& name, const std::string& value) {
    Value v;
    v.name = name;
    v.type = ValueType::String;
    v.text = value;
    WriteValue(root_, current_, readOnly_, std::move(v));
}

bool TRegistry::DeleteKey(const std::string& key) {
    std::vector<std::string> path = Resolve(root_, current_, key);
    if (path.size() <= RootPrefix(root_).size() || readOnly_) return false;
    std::unique_ptr<Key> hive = LoadHive(HivePath());
    if (!FindPath(*hive, path)) return false;
    return Mutate([&](Key& fresh) {
        std::vector<std::string> parentPath(path.begin(), path.end() - 1);
        Key* parent = FindPath(fresh, parentPath);
        if (!parent) return false;
        auto& subs = parent->subkeys;
        auto it = std::find_if(
            subs.begin(), subs.end(),
            [folded = Fold(path.back())](const std::unique_ptr<Key>& k) { return k->folded == folded; });
        if (it == subs.end()) return false;
        subs.erase(it);
        return true;
    });
}

bool TRegistry::DeleteValue(const std::string& name) {
    if (readOnly_ || !ValueExists(name)) return false;
    const std::vector<std::string> path = CurrentKeyPath(root_, current_);
    return Mutate([&](Key& hive) {
        Key* key = FindPath(hive, path);
        if (!key) return false;
        auto it = std::find_if(key->values.begin(), key->values.end(),
                               [folded = Fold(name)](const Value& v) { return v.folded == folded; });
        if (it == key->values.end()) return false;
        key->values.erase(it);
        return true;
    });
}

std::vector<std::string> TRegistry::GetKeyNames() {
    CurrentKey loaded = LoadCurrent(root_, current_, false);
    std::vector<std::string> names;
    if (loaded.key)
        for (const auto& sub : loaded.key->subkeys) names.push_back(sub->name);
    return names;
}

std::vector<std::string> TRegistry::GetValueNames() {
    CurrentKey loaded = LoadCurrent(root_, current_, false);
    std::vector<std::string> names;
    if (loaded.key)
        for (const auto& value : loaded.key->values) names.push_back(value.name);
    return names;
}

TRegistryBatch::TRegistryBatch(Root root) : root_(root) {}

void TRegistryBatch::WriteString(const std::string& key, const std::string& name, const std::string& value) {
    changes_.push_back({Kind::Write, Resolve(root_, "", "\\" + key), name, value});
}

void TRegistryBatch::DeleteKey(const std::string& key) {
    changes_.push_back({Kind::Delete, Resolve(root_, "", "\\" + key), "", ""});
}

void TRegistryBatch::DeleteKeyWithoutSubkeys(const std::string& key) {
    changes_.push_back({Kind::DeleteWithoutSubkeys, Resolve(root_, "", "\\" + key), "", ""});
}

void TRegistryBatch::Commit() {
    const size_t prefix = RootPrefix(root_).size();
    Mutate([&](Key& hive) {
        bool changed = false;
        for (const Change& change : changes_) {
            if (change.kind == Kind::Write) {
                Value value;
                value.name = change.name;
                value.type = ValueType::String;
                value.text = change.value;
                SetValue(CreatePath(hive, change.path), std::move(value));
                changed = true;
                continue;
            }
            if (change.path.size() <= prefix) continue;  // the root of a view stays
            Key* parent =
                FindPath(hive, std::vector<std::string>(change.path.begin(), change.path.end() - 1));
            if (!parent) continue;
            Key* key = FindSubkey(*parent, change.path.back());
            if (!key || (change.kind == Kind::DeleteWithoutSubkeys && !key->subkeys.empty())) continue;
            parent->subkeys.erase(LowerBound(*parent, key->folded));
            changed = true;
        }
        return changed;
    });
}

}  // namespace registry
