// Whole writes: a file the tool writes (a capture, its output) ends with its last whole block or
// line, whatever stops the writing.
#ifndef KIVO_TOOLS_WRITE_WHOLE_H
#define KIVO_TOOLS_WRITE_WHOLE_H

#include <cstddef>

namespace kivo::tools {

// Writes all `size` bytes to fd, retrying interrupted and short writes and waiting while a
// non-blocking descriptor is full. On a regular file the write is whole or nothing: one that
// would pass the process's file-size limit (RLIMIT_FSIZE) is refused with EFBIG before a byte is
// written, and one that fails part way (ENOSPC, a full disk) is cut off again, so the file ends
// with the last whole write. Returns 0 or the errno of the failure (EIO for a write that took
// nothing). SIGXFSZ must be ignored for a limit another writer reached first to show as EFBIG.
int WriteWhole(int fd, const void* data, size_t size);

} // namespace kivo::tools

#endif
