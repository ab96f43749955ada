#include "driver/engine/scale_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>

#include "platform/io/whole_file.h"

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
    // Made afresh each time, as before: 0644 less the umask whatever the old file's
    // bits, and a link planted under the name is replaced, never followed.
    try {
        io::ReplaceFileWhole(path,
                             std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                             io::WholeFileMode{.newFileModeBeforeUmask = 0644, .keepBits = false});
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}
