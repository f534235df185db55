// The one loop that reads a device: monitor, node and the wait for an answer all run it.
#ifndef KIVO_TOOLS_LISTEN_H
#define KIVO_TOOLS_LISTEN_H

#include "engine.h"

#include <functional>

namespace kivo::tools {

class SerialPort;

enum class ListenEnd {
    Stopped,  // SIGINT or SIGTERM arrived
    Done,     // onPacket asked to stop
    TimedOut, // the time limit passed
};

// Reads the device and hands every completed packet, good or not, to onPacket until onPacket
// returns false, a stop signal arrives or, with timeoutMs >= 0, that many milliseconds have
// passed. Throws Failure when the device has gone, and OutputClosed as soon as the reader of
// standard output goes away (also while nothing arrives, so a finished `| head` frees the device).
ListenEnd Listen(SerialPort& port, int timeoutMs,
                 const std::function<bool(const StreamDecoder::Packet&)>& onPacket);

} // namespace kivo::tools

#endif
