#include "platform/io/whole_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <random>
#include <system_error>
#include <vector>

namespace io {

namespace {

struct PathParts {
    std::string folder;
    std::string base;
};

PathParts Split(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    return {path.substr(0, slash == 0 ? 1 : slash), path.substr(slash + 1)};
}

// A temporary file's name: "." + the file's name + "." + three numbers (the
// process, a counter, a random number), so that no two writers ever share one
// and a left one is known by its form. A file's name too long to take the
// numbers as well keeps as much of its start as fits: such a temporary name is
// exactly as long as a name may be.
std::string TemporaryName(const std::string& base, const std::string& numbers) {
    const size_t room = NAME_MAX - 2 - numbers.size();
    return "." + base.substr(0, room) + "." + numbers;
}

// Whether name is the temporary file of a writer of base.
bool IsTemporaryOf(const std::string& name, const std::string& base) {
    const std::string target = TargetOfTemporary(name);
    return !target.empty() && (target == base || (name.size() == NAME_MAX && base.starts_with(target)));
}

}  // namespace

WholeFileWriter::WholeFileWriter(std::string path, const WholeFileMode& mode) : path_(std::move(path)) {
    const PathParts parts = Split(path_);
    struct stat old {};
    const bool exists = stat(path_.c_str(), &old) == 0;
    std::optional<mode_t> bits = mode.mode;
    if (!bits) bits = exists && mode.keepBits ? std::optional<mode_t>(old.st_mode & 07777) : mode.newFileMode;

    static std::atomic<unsigned> counter{0};
    std::random_device random;
    for (int attempt = 0; fd_ < 0 && attempt < 100; ++attempt) {
        temp_ = (mode.temporaryFolder.empty() ? parts.folder : mode.temporaryFolder) + "/" +
                TemporaryName(parts.base, std::to_string(getpid()) + "." + std::to_string(counter++) + "." +
                                              std::to_string(random()));
        // Created with no bits for others at all, so nobody can open it before
        // its own bits are set.
        fd_ = open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                   bits ? 0600 : mode.newFileModeBeforeUmask);
        if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) {
        const int error = errno;
        temp_.clear();
        throw std::system_error(error, std::system_category(),
                                "cannot create a temporary file beside " + path_);
    }
    if (exists && mode.keepOwner && fchown(fd_, old.st_uid, old.st_gid) != 0) {
        // Only root may give the file away; anyone else already owns it.
    }
    if (bits && fchmod(fd_, *bits) != 0) FailWithErrno("cannot write");
}

WholeFileWriter::~WholeFileWriter() {
    if (fd_ >= 0) close(fd_);
    if (!temp_.empty()) unlink(temp_.c_str());
}

void WholeFileWriter::FailWithErrno(const char* what) {
    const int error = errno;
    Fail(error, what + (" " + path_));
}

void WholeFileWriter::Fail(int error, const std::string& what) {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!temp_.empty()) unlink(temp_.c_str());
    temp_.clear();
    throw std::system_error(error, std::system_category(), what);
}

void WholeFileWriter::Write(std::string_view bytes) {
    if (fd_ < 0) Fail(EBADF, "cannot write " + path_);
    for (size_t done = 0; done < bytes.size();) {
        ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) FailWithErrno("cannot write");
        done += static_cast<size_t>(n);
    }
}

void WholeFileWriter::CopyFrom(int sourceFd) {
    std::vector<char> buffer(1u << 20);
    for (off_t offset = 0;;) {
        ssize_t n = pread(sourceFd, buffer.data(), buffer.size(), offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) FailWithErrno("cannot copy into");
        if (n == 0) return;
        Write(std::string_view(buffer.data(), static_cast<size_t>(n)));
        offset += n;
    }
}

void WholeFileWriter::Commit() {
    if (fd_ < 0) Fail(EBADF, "cannot write " + path_);
    if (fsync(fd_) != 0) FailWithErrno("cannot write");
    const int closed = close(fd_);
    fd_ = -1;
    if (closed != 0) FailWithErrno("cannot write");
    if (rename(temp_.c_str(), path_.c_str()) != 0) FailWithErrno("cannot write");
    temp_.clear();
    // The rename is kept only once the folder's entry is on disk. A folder that
    // cannot be opened for it (no read right) still has the new file.
    int dir = open(Split(path_).folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        const int synced = fsync(dir) == 0 ? 0 : errno;
        close(dir);
        if (synced != 0 && synced != EINVAL)
            throw std::system_error(synced, std::system_category(), "cannot flush the folder of " + path_);
    }
}

void ReplaceFileWhole(const std::string& path, std::string_view bytes, const WholeFileMode& mode) {
    WholeFileWriter writer(path, mode);
    writer.Write(bytes);
    writer.Commit();
}

void ReplaceFileWhole(const std::string& path, std::string_view bytes, std::optional<mode_t> mode) {
    ReplaceFileWhole(path, bytes, WholeFileMode{.mode = mode});
}

std::string TargetOfTemporary(std::string_view name) {
    // "." + the target's name, then three groups of digits, each after a ".".
    size_t end = name.size();
    for (int group = 0; group < 3; ++group) {
        size_t digits = end;
        while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') --digits;
        if (digits == end || digits == 0 || name[digits - 1] != '.') return {};
        end = digits - 1;
    }
    if (end < 2 || name[0] != '.') return {};
    return std::string(name.substr(1, end - 1));
}

void RemoveLeftTemporaries(const std::string& path) {
    const PathParts parts = Split(path);
    DIR* dir = opendir(parts.folder.c_str());
    if (!dir) return;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (IsTemporaryOf(name, parts.base)) unlinkat(dirfd(dir), name.c_str(), 0);
    }
    closedir(dir);
}

}  // namespace io
