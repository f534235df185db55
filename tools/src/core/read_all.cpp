#include "read_all.h"

#include <unistd.h>

#include <cerrno>

namespace kivo::tools {

int ReadAll(int fd, std::vector<uint8_t>* out, size_t most) {
    uint8_t buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) return 0;
        out->insert(out->end(), buffer, buffer + got);
        if (out->size() > most) return EFBIG;
    }
}

} // namespace kivo::tools
