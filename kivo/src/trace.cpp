#include "trace.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>

#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#else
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
int OpenLog() {
    return _open(TraceFileName, _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY, _S_IREAD | _S_IWRITE);
}
void WriteAll(int fd, const char* data, std::size_t size) {
    _write(fd, data, static_cast<unsigned>(size));
}
void CloseLog(int fd) {
    _close(fd);
}
#else
int OpenLog() {
    int fd;
    do {
        fd = open(TraceFileName, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}
void WriteAll(int fd, const char* data, std::size_t size) {
    // O_APPEND writes of a few hundred bytes to a regular file complete in one call; the loop only
    // covers interruptions and odd targets such as pipes.
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}
void CloseLog(int fd) {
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
    const int fd = OpenLog();
    if (fd < 0) return;
    WriteAll(fd, line, static_cast<std::size_t>(p - line));
    CloseLog(fd);
}

} // namespace kivo::detail

using namespace kivo::detail;

extern "C" KIVO_API void KIVO_CALL SetDebugMode(int32_t mode) {
    // Only the low 16 bits of the argument slot carry the boolean.
    if ((static_cast<uint32_t>(mode) & 0xFFFFu) != 0) {
        g.DebugMode = true;
        g.RX.MiddleBytes = 0; // the receiver's untraced shortcut would skip its trace lines
        WriteDebugLog("SetDebugMode", "ON", 0);
    } else {
        WriteDebugLog("SetDebugMode", "OFF", 0);
        g.DebugMode = false;
    }
}
