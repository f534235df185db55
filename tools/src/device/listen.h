// The one loop that reads a device: monitor, node and the wait for an answer all run it.
#ifndef KIVO_TOOLS_LISTEN_H
#define KIVO_TOOLS_LISTEN_H

#include "engine.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace kivo::tools {

class SerialPort;

enum class ListenEnd {
    Stopped,  // SIGINT or SIGTERM arrived
    Done,     // onPacket or onQuiet asked to stop
    TimedOut, // the time limit passed
    Report,   // SIGUSR1 asked for statistics (TakeReportRequest says so once)
};

// Reads the device and hands every completed packet, good or not, to onPacket until onPacket
// returns false, a stop signal arrives or, with timeoutMs >= 0, that many milliseconds have
// passed. Throws Failure when the device has gone, and OutputClosed as soon as the reader of
// standard output goes away (also while nothing arrives, so a finished `| head` frees the device).
ListenEnd Listen(SerialPort& port, int timeoutMs,
                 const std::function<bool(const StreamDecoder::Packet&)>& onPacket);

// Where a listener that listens in several spells stands between them: the packet in progress,
// the bytes already read after the packet that ended the last spell, and the line's quiet.
struct ListenState {
    StreamDecoder Decoder;
    std::vector<uint8_t> Unread;
    int64_t UnreadNs = 0; // when the unread bytes were read
    // With GapNs > 0, a gap without a byte makes the line quiet and onQuiet is told, once per
    // quiet spell. While a packet is in progress the line is quiet only after DropNs(GapNs),
    // and the packet is dropped then (the receiver hunts again).
    int64_t GapNs = 0;
    int64_t LastByteNs = 0; // when the last byte was read
    bool Quiet = true;      // no byte has been read since the line was last found quiet
};

// Called when the line has gone quiet; returning false ends the spell (ListenEnd::Done).
using QuietHandler = std::function<bool()>;
// Called for every read that brought bytes, before they are decoded.
using ReadHandler = std::function<void()>;

// The same for such a listener: the next spell goes on exactly where the last one stopped, so
// no byte is lost or decoded twice. Each packet carries the time its last byte was read.
ListenEnd Listen(SerialPort& port, ListenState& state, int timeoutMs,
                 const std::function<bool(const StreamDecoder::Packet&)>& onPacket,
                 const QuietHandler& onQuiet = {}, const ReadHandler& onRead = {});

// When the line turns quiet, or -1 while it is (or no gap is kept).
int64_t QuietDueNs(const ListenState& state);

} // namespace kivo::tools

#endif
