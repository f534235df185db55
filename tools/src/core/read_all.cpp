/*
 * Reads descriptors to their end under a size bound and opens paths that must name regular files.
 * ReadRegularFile chains the two: OpenRegularFile checks the type on the open descriptor, ReadAll
 * collects the bytes, and the descriptor is closed before any error is thrown.
 */
#include "read_all.h"

#include "cli.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kivo::tools {

int ReadAll(int fd, std::vector<uint8_t>* out, size_t most) {
    uint8_t buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) return 0;
        out->insert(out->end(), buffer, buffer + got);
        // The bound is tested after the append, so *out can exceed it by up to one buffer, and
        // exactly `most` bytes still pass: with most 10, a file of 10 bytes returns 0 and one of
        // 11 EFBIG.
        if (out->size() > most) return EFBIG;
    }
}

const char* FileKind(mode_t mode) {
    if (S_ISREG(mode)) return "a regular file";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "a file of unknown type";
}

int OpenRegularFile(const std::string& path) {
    auto refuse = [&](const std::string& reason) {
        return Failure(path + ": cannot read: " + reason);
    };
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw refuse(std::strerror(errno));
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        // Saved first, because close may overwrite errno before the message is built.
        const int error = errno;
        ::close(fd);
        throw refuse(std::strerror(error));
    }
    // Checking the descriptor rather than the path means the file examined is the one read, even
    // if the path is renamed meanwhile.
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        throw refuse(std::string("not a regular file but ") + FileKind(st.st_mode));
    }
    // Reads of a regular file never wait; the flag only kept the open from waiting on a FIFO.
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

std::string ReadRegularFile(const std::string& path, size_t most, const std::string& what) {
    const int fd = OpenRegularFile(path);
    std::vector<uint8_t> bytes;
    const int error = ReadAll(fd, &bytes, most);
    ::close(fd);
    if (error == EFBIG)
        throw Failure(path + ": larger than " + std::to_string(most) + " bytes, too large for " +
                      what);
    if (error != 0) throw Failure(path + ": cannot read: " + std::strerror(error));
    return std::string(bytes.begin(), bytes.end());
}

} // namespace kivo::tools
