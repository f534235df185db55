#include "output.h"

#include "write_whole.h"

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
    // Standard output redirected to a file keeps whole lines: a line that meets the file-size
    // limit or a full disk is not written in part.
    if (const int error = WriteWhole(STDOUT_FILENO, text.data(), text.size()); error != 0)
        Closed(error);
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
