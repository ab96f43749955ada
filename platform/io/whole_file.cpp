#include "platform/io/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <random>
#include <system_error>

namespace io {

namespace {

[[noreturn]] void Fail(int error, const std::string& what) {
    throw std::system_error(error, std::system_category(), what);
}

}  // namespace

void ReplaceFileWhole(const std::string& path, std::string_view bytes, std::optional<mode_t> mode) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);

    // Without a mode of its own the file keeps the one it has.
    struct stat old {};
    std::optional<mode_t> bits = mode;
    if (!bits && stat(path.c_str(), &old) == 0) bits = old.st_mode & 07777;

    static std::atomic<unsigned> counter{0};
    std::random_device random;
    std::string temp;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temp = folder + "/." + base + "." + std::to_string(getpid()) + "." + std::to_string(counter++) + "." +
               std::to_string(random());
        // Created with no bits for others at all, so nobody can open it before
        // its own bits are set.
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, bits ? 0600 : 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) Fail(errno, "cannot create a temporary file beside " + path);
    int error = 0;
    if (bits && fchmod(fd, *bits) != 0) error = errno;
    for (size_t done = 0; !error && done < bytes.size();) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            error = errno;
        else
            done += static_cast<size_t>(n);
    }
    if (!error && fsync(fd) != 0) error = errno;
    if (close(fd) != 0 && !error) error = errno;
    if (!error && rename(temp.c_str(), path.c_str()) != 0) error = errno;
    if (error) {
        unlink(temp.c_str());
        Fail(error, "cannot write " + path);
    }
    // The rename is kept only once the folder's entry is on disk. A folder that
    // cannot be opened for it (no read right) still has the new file.
    int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        const int synced = fsync(dir) == 0 ? 0 : errno;
        close(dir);
        if (synced != 0 && synced != EINVAL) Fail(synced, "cannot flush the folder of " + path);
    }
}

}  // namespace io
