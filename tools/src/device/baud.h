// Line speeds: the rates termios names with a constant, and any other through the kernel's
// termios2 interface (BOTHER), which takes the rate as a number.
#ifndef KIVO_TOOLS_BAUD_H
#define KIVO_TOOLS_BAUD_H

#include <cstdint>

namespace kivo::tools {

// The rates --baud accepts: every rate Linux can be asked for. A driver that cannot make one
// refuses it when the port is set up, or picks the nearest it can make.
constexpr int64_t MinBaud = 1;
constexpr int64_t MaxBaud = UINT32_MAX;

// Sets both directions of an open terminal to baud, leaving every other setting as it is.
// Returns 0, or the errno of the call that failed.
int SetLineSpeed(int fd, uint32_t baud);

} // namespace kivo::tools

#endif
