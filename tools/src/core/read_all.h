// Files the tool reads: an open file read whole within a bound, the kinds of file a reader may
// meet named for its messages, and small regular files (scripts) opened and read in one call.
#ifndef KIVO_TOOLS_READ_ALL_H
#define KIVO_TOOLS_READ_ALL_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace kivo::tools {

// Reads fd to its end into *out, retrying reads that a signal interrupts; fd stays open.
// Returns 0, the errno of a read that failed, or EFBIG as soon as more than `most` bytes have
// come. The caller closes fd and words the message, so each keeps its own.
int ReadAll(int fd, std::vector<uint8_t>* out, size_t most = std::numeric_limits<size_t>::max());

// What a file of this mode is, for messages: "a directory", "a FIFO", "a character device",
// "a block device", "a socket", "a regular file" or "a file of unknown type".
const char* FileKind(mode_t mode);

// Opens path for reading and returns the descriptor when it names a regular file. Anything else
// is refused with what it is: a directory would read as nothing, a FIFO or a device as whatever
// arrives, without end. The open does not wait for the writer of a FIFO (it never waits at all:
// the descriptor is non-blocking only while it is examined). Throws Failure
// "PATH: cannot read: REASON".
int OpenRegularFile(const std::string& path);

// The whole of a regular file of at most `most` bytes, for files read before a command starts
// (a node's script). Throws Failure as OpenRegularFile does, and "PATH: larger than MOST bytes,
// too large for WHAT" past the bound, so that memory stays bounded whatever the file.
std::string ReadRegularFile(const std::string& path, size_t most, const std::string& what);

} // namespace kivo::tools

#endif
