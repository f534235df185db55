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
    Done,     // onPacket asked to stop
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
// and the bytes already read after the packet that ended the last spell.
struct ListenState {
    StreamDecoder Decoder;
    std::vector<uint8_t> Unread;
};

// The same for such a listener: the next spell goes on exactly where the last one stopped, so
// no byte is lost or decoded twice.
ListenEnd Listen(SerialPort& port, ListenState& state, int timeoutMs,
                 const std::function<bool(const StreamDecoder::Packet&)>& onPacket);

} // namespace kivo::tools

#endif
