// `kivo session`: one open device, requests as JSON lines on an input stream, one result line
// per request on standard output (see session_protocol.h). Requests run one after another: each
// is sent, and when it asks for an answer, waited for before the next line is read.
#ifndef KIVO_TOOLS_SESSION_H
#define KIVO_TOOLS_SESSION_H

#include "edm_filter.h"
#include "session_protocol.h"

namespace kivo::tools {

class SerialPort;

struct SessionOptions {
    SessionDefaults Defaults;
    bool Unsolicited = false; // also print packets that are no awaited answer
    EdmFilter Accept;         // the packets taken at all (--require-check)
};

// Runs until the input ends or a stop signal arrives between requests (then returns 0). Throws
// Failure when the device goes away or a stop signal interrupts the wait for an answer.
int RunSessionLoop(SerialPort& port, int input, const SessionOptions& options);

} // namespace kivo::tools

#endif
