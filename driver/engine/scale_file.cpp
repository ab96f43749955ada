#include "driver/engine/scale_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

ScaleFileLoad LoadScaleFile(const std::string& path, size_t maxSize, std::vector<uint8_t>& bytes) {
    bytes.clear();
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return errno == ENOENT ? ScaleFileLoad::Missing : ScaleFileLoad::CannotOpen;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return ScaleFileLoad::CannotOpen;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return ScaleFileLoad::CannotOpen;
    if (static_cast<unsigned long long>(info.st_size) > maxSize) return ScaleFileLoad::TooLarge;

    // The size may change while we read; only what fits the limit is taken.
    bytes.resize(maxSize + 1);
    size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            bytes.clear();
            return ScaleFileLoad::ReadError;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    if (got > maxSize) {
        bytes.clear();
        return ScaleFileLoad::TooLarge;
    }
    bytes.resize(got);
    return ScaleFileLoad::Ok;
}

bool WriteScaleFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    // The old file goes first and the new one is created afresh, so a link planted under
    // the name is replaced, never followed.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return false;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    size_t done = 0;
    bool ok = true;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) ok = false;
    if (!ok) ::unlink(path.c_str());
    return ok;
}
