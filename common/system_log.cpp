#include "common/system_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/system_utils.h"
#include "platform/text/text.h"

namespace {

const std::string kStars(100, '*');
constexpr const char* kCrLf = "\r\n";

// The header's labels are Windows-1251 text in the file; converted once.
struct HeaderLabels {
    std::string started = text::Utf8ToCp1251("Время запуска:  ");
    std::string program = text::Utf8ToCp1251("Приложение:     ");
    std::string version = text::Utf8ToCp1251("Версия:         ");
    std::string path = text::Utf8ToCp1251("Путь/Имя файла: ");
    std::string computer = text::Utf8ToCp1251("Компьютер:      ");
    std::string user = text::Utf8ToCp1251("Пользователь:   ");
    std::string events = text::Utf8ToCp1251("События:");
};

const HeaderLabels& Labels() {
    static const HeaderLabels labels;
    return labels;
}

// The folder of the module (driver library or program) that holds this code.
std::string WriterFolder() {
    return GetModuleFolder(reinterpret_cast<const void*>(&WriterFolder));
}

std::string WriterVersion() {
    return GetModuleVersion(reinterpret_cast<const void*>(&WriterFolder));
}

// Folders made here take folderMode; exactly, whatever the umask, when exact.
void MakeFolders(const std::string& file, mode_t folderMode, bool exact) {
    size_t last = file.rfind('/');
    if (last == std::string::npos || last == 0) return;
    for (size_t at = 1; at <= last; ++at)
        if (at == last || file[at] == '/') {
            const std::string folder = file.substr(0, at);
            if (mkdir(folder.c_str(), folderMode) == 0 && exact) chmod(folder.c_str(), folderMode);
        }
}

// The file opened for appending, made with fileMode when it is not there. exact: the file is
// in a folder other accounts write (the driver's state folder), so a file made here takes
// fileMode whatever the umask, and a symbolic link planted under its name is not followed.
int OpenForAppend(const std::string& file, mode_t fileMode, bool exact) {
    if (!exact) return open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, fileMode);
    constexpr int kFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW;
    int fd = open(file.c_str(), kFlags | O_CREAT | O_EXCL, fileMode);
    if (fd >= 0) {
        fchmod(fd, fileMode);
        return fd;
    }
    return errno == EEXIST ? open(file.c_str(), kFlags) : -1;
}

// Appends the bytes with one write() on an O_APPEND descriptor, so lines of
// two writers sharing the file land whole, one after the other.
bool AppendBytes(const std::string& file, const std::string& bytes, mode_t fileMode, mode_t folderMode,
                 bool exact) {
    int fd = OpenForAppend(file, fileMode, exact);
    if (fd < 0 && errno == ENOENT) {
        MakeFolders(file, folderMode, exact);
        fd = OpenForAppend(file, fileMode, exact);
    }
    if (fd < 0) return false;
    size_t done = 0;
    bool ok = true;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    close(fd);
    return ok;
}

}  // namespace

TSystemLog::TSystemLog(uint8_t options) {
    SetOptions(options);
}

TSystemLog::~TSystemLog() {
    if (GetOptions() & loOff) return;
    WriteEvent("SystemLog: Log object destroed.", 3);
    WriteEvent("#Line", 0);
    WriteEvent("#CR", 0);
}

void TSystemLog::SetOptions(uint8_t options) {
    std::lock_guard<std::mutex> lock(mutex_);
    options_ = options;
}

uint8_t TSystemLog::GetOptions() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return options_;
}

std::string TSystemLog::GetFileName() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return fileName_;
}

void TSystemLog::SetFileModes(mode_t fileMode, mode_t folderMode, bool exact) {
    std::lock_guard<std::mutex> lock(mutex_);
    fileMode_ = fileMode;
    folderMode_ = folderMode;
    exactModes_ = exact;
}

void TSystemLog::SetLevel(int level) {
    std::lock_guard<std::mutex> lock(mutex_);
    level_ = level;
}

int TSystemLog::GetLevel() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return level_;
}

void TSystemLog::SetFileName(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (name.empty() || name == fileName_) return;

    std::string file = name;
    size_t slash = file.rfind('/');
    if (file.find('.', slash == std::string::npos ? 0 : slash + 1) == std::string::npos) file += ".log";
    if (slash == std::string::npos) file = WriterFolder() + file;
    MakeFolders(file, folderMode_, exactModes_);

    if (fileName_.empty() && !held_.empty()) {
        // The lines held so far open the file; if it cannot take them the
        // writer keeps holding and keeps no name.
        if (options_ & loRewrite) unlink(file.c_str());
        if (!AppendBytes(file, FileForm(held_), fileMode_, folderMode_, exactModes_)) return;
        held_.clear();
    }
    // A later name only redirects the following events. The new name may be a
    // log another object is writing (the same driver pointed at another scale),
    // so nothing is deleted and the old file is not moved over it.
    fileName_ = file;
}

void TSystemLog::SetUtf8File(bool utf8) {
    std::lock_guard<std::mutex> lock(mutex_);
    utf8File_ = utf8;
}

std::string TSystemLog::FileForm(const std::string& bytes) const {
    if (!utf8File_) return bytes;
    std::string lines;
    lines.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i)
        if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')) lines += bytes[i];
    return text::Cp1251ToUtf8(lines);
}

void TSystemLog::SetRotation(uint64_t maxBytes, int kept) {
    std::lock_guard<std::mutex> lock(mutex_);
    maxBytes_ = maxBytes;
    kept_ = kept < 1 ? 1 : kept;
}

// Under the lock. A writer that shares the file may rotate it too; renames are
// atomic, so at worst one of them starts a file a little early.
void TSystemLog::RotateBefore(size_t adding) {
    struct stat status {};
    if (maxBytes_ == 0 || stat(fileName_.c_str(), &status) != 0 || status.st_size == 0) return;
    if (static_cast<uint64_t>(status.st_size) + adding <= maxBytes_) return;
    for (int i = kept_ - 1; i >= 1; --i)
        rename((fileName_ + "." + std::to_string(i)).c_str(),
               (fileName_ + "." + std::to_string(i + 1)).c_str());
    rename(fileName_.c_str(), (fileName_ + ".1").c_str());
}

std::string TSystemLog::HeaderBlock(double now) const {
    const HeaderLabels& l = Labels();
    const std::string host = HostProgramPath();
    const std::string program = host.substr(host.rfind('/') + 1);
    std::string out;
    out += kCrLf + kStars + kCrLf;
    out += l.started + text::FormatDateTimeDMYHNS(now) + kCrLf;
    out += l.program + text::Utf8ToCp1251(program) + kCrLf;
    out += l.version + WriterVersion() + " (R)" + kCrLf;
    out += l.path + text::Utf8ToCp1251(host) + kCrLf;
    out += l.computer + text::Utf8ToCp1251(GetComputerNameStr()) + kCrLf;
    out += l.user + text::Utf8ToCp1251(GetUserNameStr()) + kCrLf;
    out += kStars + kCrLf + kCrLf + l.events + kCrLf;
    return out;
}

void TSystemLog::WriteEvent(const std::string& text, int level) {
    std::lock_guard<std::mutex> lock(mutex_);
    if ((options_ & loOff) || level < level_) return;

    const double now = text::Now();
    const bool first = !written_;
    std::string out;
    if (first && (options_ & loHeader)) out += HeaderBlock(now);

    int counter = counter_;
    const std::string lower = text::LowerCase(text);
    if (lower == "#cr") {
        out += kCrLf;
    } else if (lower == "#header") {
        out += HeaderBlock(now);
    } else if (lower == "#line") {
        out += kStars + kCrLf;
    } else {
        ++counter;
        for (char element : template_) {
            switch (element) {
                case '#':
                    if (options_ & loCounter) out += text::IntToStrZ(counter, 5) + ": ";
                    break;
                case 'e':
                    out += "{" + std::to_string(level) + "} ";
                    break;
                case 't':
                    if (options_ & loTime) out += "[" + text::FormatTimeHNSZ(now) + "] ";
                    break;
                case 'd':
                    if (options_ & loDate) out += "[" + text::FormatDateDMY(now) + "] ";
                    break;
                case 'l':
                    out += text;
                    break;
                default:
                    break;
            }
        }
        out += kCrLf;
    }

    if (fileName_.empty()) {
        held_ += out;
    } else {
        if (first && (options_ & loRewrite)) unlink(fileName_.c_str());
        const std::string bytes = FileForm(out);
        RotateBefore(bytes.size());
        if (!AppendBytes(fileName_, bytes, fileMode_, folderMode_, exactModes_))
            return;  // the event is lost, as if never sent
    }
    counter_ = counter;
    written_ = true;
}

std::string TRepeatedLines::Pass(const std::string& givenCause, const std::string& text, int level,
                                 double now) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string cause = givenCause;
    if (causes_.size() >= kMaxCauses && !causes_.contains(cause)) {
        // Forget the causes whose minute is over with nothing counted before sharing one.
        for (auto c = causes_.begin(); c != causes_.end();)
            c = now - c->second.since >= window_ && c->second.count == 0 ? causes_.erase(c) : std::next(c);
        if (causes_.size() >= kMaxCauses) cause = "<many causes>";
    }
    auto it = causes_.find(cause);
    if (it == causes_.end()) {
        causes_[cause] = Cause{now, 0, {}, level};
        return text;
    }
    Cause& c = it->second;
    if (now - c.since < window_) {
        ++c.count;
        c.last = text;
        c.level = level;
        return {};
    }
    std::string line = text;
    if (c.count > 0) line += " (and " + std::to_string(c.count) + " more like it in the minute before)";
    c = Cause{now, 0, {}, level};
    return line;
}

std::vector<std::pair<std::string, int>> TRepeatedLines::Due(double now) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::pair<std::string, int>> lines;
    for (auto it = causes_.begin(); it != causes_.end();) {
        if (now - it->second.since < window_) {
            ++it;
            continue;
        }
        if (it->second.count > 0)
            lines.emplace_back(
                it->second.last + " (" + std::to_string(it->second.count) + " times in the last minute)",
                it->second.level);
        it = causes_.erase(it);
    }
    return lines;
}
