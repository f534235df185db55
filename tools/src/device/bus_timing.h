// The timing of a bus master and its nodes: how long a byte takes on the line, and the gap that
// separates packets. The gap is what every reader of the line takes as "the line is quiet": a
// sender leaves none inside a packet, so a receiver that sees one drops a partial packet and
// hunts for a sync byte again, a master waits for one before it sends, and the copies of an EDM 1
// packet end with one.
#ifndef KIVO_TOOLS_BUS_TIMING_H
#define KIVO_TOOLS_BUS_TIMING_H

#include <cstdint>

namespace kivo::tools {

// The RS-485 convention: 3.5 character times of 10 bits (8N1), and never less than 1 ms, which a
// host's scheduler and a serial adapter's latency need on fast lines.
constexpr int64_t GapBits = 35; // 3.5 characters of 10 bits
constexpr int64_t MinGapNs = 1000000;

// One character (10 bits) at `baud` (> 0), in nanoseconds.
constexpr int64_t CharacterNs(long baud) {
    return 10 * 1000000000LL / baud;
}

// The gap at `baud` (> 0): 3.5 character times, at least 1 ms.
constexpr int64_t GapNs(long baud) {
    const int64_t gap = GapBits * 1000000000LL / baud;
    return gap < MinGapNs ? MinGapNs : gap;
}

// A host sees received bytes late and in bursts: its scheduler, the kernel's buffers and a USB
// adapter's latency timer (16 ms by default on the common ones) can hold bytes of one packet
// back for milliseconds. So a host takes a line on which a packet has begun as quiet, and drops
// that packet, only after this long without a byte; a line between packets is quiet after the
// gap itself.
constexpr int64_t MinDropNs = 20000000;

// How long a host waits without a byte before it drops a packet in progress.
constexpr int64_t DropNs(int64_t gapNs) {
    return gapNs < MinDropNs ? MinDropNs : gapNs;
}

} // namespace kivo::tools

#endif
