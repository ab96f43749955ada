/*
 * Raises the soft RLIMIT_NOFILE toward a requested count within the hard limit. Returns an empty
 * string on success, or a reason the test can report.
 */
#include "tests/support/open_file_limit.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>

namespace testutil {

std::string RaiseOpenFileLimit(unsigned long count) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::string("getrlimit: ") + std::strerror(errno);
    // Nothing changes when the soft limit is unlimited or already at count. Otherwise only the
    // soft value moves: soft 1024, hard 4096 and count 2000 set soft to 2000.
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < count) {
        if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < count) {
            return "needs " + std::to_string(count) + " open files, and this user may open no more than " +
                   std::to_string(limit.rlim_max) + " (hard limit; ulimit -Hn)";
        }
        const rlim_t soft = limit.rlim_cur;
        limit.rlim_cur = count;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            return "needs " + std::to_string(count) + " open files, and the limit of " +
                   std::to_string(soft) + " cannot be raised: " + std::strerror(errno);
    }
    return "";
}

}  // namespace testutil
