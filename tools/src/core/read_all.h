// An open file read whole, for the commands that load a file before they use it (captures,
// the gateway's configuration).
#ifndef KIVO_TOOLS_READ_ALL_H
#define KIVO_TOOLS_READ_ALL_H

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace kivo::tools {

// Reads fd to its end into *out, retrying reads that a signal interrupts; fd stays open.
// Returns 0, the errno of a read that failed, or EFBIG as soon as more than `most` bytes have
// come. The caller closes fd and words the message, so each keeps its own.
int ReadAll(int fd, std::vector<uint8_t>* out, size_t most = std::numeric_limits<size_t>::max());

} // namespace kivo::tools

#endif
