#include "write_whole.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace kivo::tools {

namespace {

// Where a write to the regular file fd begins, or -1 when fd is no regular file (a pipe, a
// terminal: nothing to keep whole there) or the place is unknown.
off_t WriteStart(int fd, bool* append) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    const int flags = fcntl(fd, F_GETFL);
    *append = flags >= 0 && (flags & O_APPEND) != 0;
    return *append ? st.st_size : lseek(fd, 0, SEEK_CUR);
}

bool PassesSizeLimit(off_t start, size_t size) {
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return false;
    const rlim_t at = static_cast<rlim_t>(start);
    return at > limit.rlim_cur || size > limit.rlim_cur - at;
}

} // namespace

int WriteWhole(int fd, const void* data, size_t size) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    bool append = false;
    const off_t start = size > 0 ? WriteStart(fd, &append) : -1;
    if (start >= 0 && PassesSizeLimit(start, size)) return EFBIG;
    size_t done = 0;
    while (done < size) {
        const ssize_t put = ::write(fd, bytes + done, size - done);
        if (put > 0) {
            done += static_cast<size_t>(put);
            continue;
        }
        if (put < 0 && errno == EINTR) continue;
        int error = put < 0 ? errno : EIO;
        if (error == EAGAIN) {
            // A descriptor left non-blocking by whoever handed it over: wait until it drains.
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, -1) >= 0 || errno == EINTR) continue;
            error = errno;
        }
        if (done > 0 && start >= 0) {
            int r;
            do {
                r = ftruncate(fd, start);
            } while (r != 0 && errno == EINTR);
            if (!append) lseek(fd, start, SEEK_SET);
        }
        return error;
    }
    return 0;
}

} // namespace kivo::tools
