#include "trace.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kivo::detail {

namespace {

constexpr const char* TraceFileName = "Debug.log";
constexpr std::size_t MaxTextLength = 255; // section and text are each cut to this length

// "Section:" + 255 + " " + 255 + " " + "-2147483648" + CR LF
constexpr std::size_t MaxLineLength = 8 + MaxTextLength + 1 + MaxTextLength + 1 + 11 + 2;

char* Append(char* out, const char* text) {
    std::size_t n = strnlen(text, MaxTextLength);
    std::memcpy(out, text, n);
    return out + n;
}

char* AppendDecimal(char* out, int32_t value) {
    // Work on the magnitude as unsigned so that INT32_MIN needs no special case.
    uint32_t magnitude = static_cast<uint32_t>(value);
    if (value < 0) {
        *out++ = '-';
        magnitude = 0u - magnitude;
    }
    char digits[10];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    while (n > 0)
        *out++ = digits[--n];
    return out;
}

#ifdef _WIN32

// Appends one line to "Debug.log" or to nothing. A reparse point (symbolic link, junction) named
// Debug.log is opened as itself and then refused, and so is anything that is not a disk file; a
// line that cannot be written whole is cut off again, so the file only ever holds whole lines.
void AppendLine(const char* line, std::size_t size) {
    const HANDLE file = CreateFileA(
        TraceFileName, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    BY_HANDLE_FILE_INFORMATION info;
    LARGE_INTEGER end;
    const LARGE_INTEGER zero{};
    if (GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0 &&
        SetFilePointerEx(file, zero, &end, FILE_END)) {
        DWORD written = 0;
        const BOOL ok = WriteFile(file, line, static_cast<DWORD>(size), &written, nullptr);
        if (!ok || written != size) {
            SetFilePointerEx(file, end, nullptr, FILE_BEGIN);
            SetEndOfFile(file);
        }
    }
    CloseHandle(file);
}

#else

// True when a line of `size` bytes appended to a file of `length` bytes would pass the
// process's file-size limit: the write would raise SIGXFSZ, whose default action ends the host.
bool PassesFileSizeLimit(off_t length, std::size_t size) {
    struct rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return false;
    const rlim_t at = static_cast<rlim_t>(length);
    return at > limit.rlim_cur || size > limit.rlim_cur - at;
}

// Appends one line to "Debug.log" or to nothing. The open neither follows a symbolic link nor
// waits for the reader of a FIFO, and only a regular file is written: a FIFO, socket or device
// could block the host or raise SIGPIPE in it. A line that would pass the file-size limit is not
// written, so that the host is not ended by SIGXFSZ (its signal handling is left as the host set
// it). A line that cannot be written whole (a full disk) is cut off again, so the file only ever
// holds whole lines.
void AppendLine(const char* line, std::size_t size) {
    int fd;
    do {
        fd = open(TraceFileName,
                  O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK,
                  0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && !PassesFileSizeLimit(st.st_size, size)) {
        // Appends of a few hundred bytes to a regular file complete in one call; the loop covers
        // interruptions and a disk that fills part way through the line.
        const char* data = line;
        std::size_t left = size;
        while (left > 0) {
            const ssize_t n = write(fd, data, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            data += n;
            left -= static_cast<std::size_t>(n);
        }
        if (left != 0 && left != size) {
            int r;
            do {
                r = ftruncate(fd, st.st_size);
            } while (r != 0 && errno == EINTR);
        }
    }
    close(fd);
}

#endif

} // namespace

void WriteDebugLog(const char* section, const char* text, int32_t value) {
    if (!g.DebugMode) return;

    char line[MaxLineLength];
    char* p = line;
    p = Append(p, "Section:");
    p = Append(p, section);
    *p++ = ' ';
    p = Append(p, text);
    *p++ = ' ';
    p = AppendDecimal(p, value);
    *p++ = '\r';
    *p++ = '\n';

    // Opened with append-or-create in one step, so an existing log is never emptied.
    AppendLine(line, static_cast<std::size_t>(p - line));
}

} // namespace kivo::detail

using namespace kivo::detail;

extern "C" KIVO_API void KIVO_CALL SetDebugMode(int32_t mode) {
    // Only the low 16 bits of the argument slot carry the boolean.
    if ((static_cast<uint32_t>(mode) & 0xFFFFu) != 0) {
        g.DebugMode = true;
        ReceiverTracingOn(g);
        WriteDebugLog("SetDebugMode", "ON", 0);
    } else {
        WriteDebugLog("SetDebugMode", "OFF", 0);
        g.DebugMode = false;
    }
}
