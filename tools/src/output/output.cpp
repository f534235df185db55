#include "output.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kivo::tools {

namespace {

[[noreturn]] void Closed(int error) {
    throw OutputClosed(std::string("cannot write standard output: ") + std::strerror(error),
                       error == EPIPE);
}

} // namespace

void Emit(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t put = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (put > 0) {
            done += static_cast<size_t>(put);
            continue;
        }
        if (put < 0 && errno == EINTR) continue;
        if (put < 0 && errno == EAGAIN) {
            // Standard output left non-blocking by whoever handed it over: wait until it drains.
            pollfd p{STDOUT_FILENO, POLLOUT, 0};
            if (::poll(&p, 1, -1) >= 0) continue;
        }
        Closed(put < 0 ? errno : EIO);
    }
}

int OutputWatchFd() {
    struct stat st;
    if (fstat(STDOUT_FILENO, &st) != 0) return -1;
    return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) ? STDOUT_FILENO : -1;
}

void CheckOutputWatch(short revents) {
    if ((revents & (POLLERR | POLLHUP)) != 0) Closed(EPIPE);
}

} // namespace kivo::tools
