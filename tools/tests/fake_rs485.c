/* Preloaded into `kivo` by the end-to-end tests: makes a pseudo-terminal look like a serial port
 * with modem lines and, with KIVO_FAKE_RS485=kernel, with the kernel's RS-485 mode, and writes
 * every direction-control call the program makes on a terminal to the file KIVO_FAKE_RS485_LOG,
 * one line each, so a test sees the exact sequence the real program issues. Everything else
 * goes to the C library unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <linux/serial.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

static void Log(const char* format, ...) {
    const char* path = getenv("KIVO_FAKE_RS485_LOG");
    if (path == NULL) return;
    FILE* f = fopen(path, "a");
    if (f == NULL) return;
    va_list ap;
    va_start(ap, format);
    vfprintf(f, format, ap);
    va_end(ap);
    fputc('\n', f);
    fclose(f);
}

static int Kernel(void) {
    const char* mode = getenv("KIVO_FAKE_RS485");
    return mode != NULL && strcmp(mode, "kernel") == 0;
}

static const char* Lines(int bits) {
    if (bits == TIOCM_RTS) return "RTS";
    if (bits == (TIOCM_RTS | TIOCM_DTR)) return "RTS|DTR";
    return "?";
}

int ioctl(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    static int (*next)(int, unsigned long, ...);
    if (next == NULL) next = (int (*)(int, unsigned long, ...))dlsym(RTLD_NEXT, "ioctl");
    if (!isatty(fd)) return next(fd, request, arg);
    switch (request) {
    case TIOCGRS485:
        Log("TIOCGRS485");
        if (!Kernel()) {
            errno = ENOTTY;
            return -1;
        }
        memset(arg, 0, sizeof(struct serial_rs485));
        return 0;
    case TIOCSRS485: {
        const struct serial_rs485* c = arg;
        Log("TIOCSRS485 flags=%u before=%u after=%u", c->flags, c->delay_rts_before_send,
            c->delay_rts_after_send);
        return 0;
    }
    case TIOCMBIS:
    case TIOCMBIC:
        Log("%s %s", request == TIOCMBIS ? "TIOCMBIS" : "TIOCMBIC", Lines(*(int*)arg));
        return 0;
    case TIOCMGET:
        Log("TIOCMGET");
        *(int*)arg = 0; /* carrier detect low: the line is free */
        return 0;
    default: return next(fd, request, arg);
    }
}

ssize_t write(int fd, const void* data, size_t n) {
    static ssize_t (*next)(int, const void*, size_t);
    if (next == NULL) next = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    if (isatty(fd)) Log("write %zu", n);
    return next(fd, data, n);
}

int tcdrain(int fd) {
    static int (*next)(int);
    if (next == NULL) next = (int (*)(int))dlsym(RTLD_NEXT, "tcdrain");
    if (isatty(fd)) Log("tcdrain");
    return next(fd);
}
