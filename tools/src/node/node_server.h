// The serving loop of `kivo node`: reads packets from the device, lets NodeBehaviour decide on
// each, and sends the answers when their turnaround has passed, while it goes on listening.
#ifndef KIVO_TOOLS_NODE_SERVER_H
#define KIVO_TOOLS_NODE_SERVER_H

#include "edm_filter.h"
#include "node_behaviour.h"

#include <kivo/kivo.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kivo::tools {

class SerialPort;

// How a packet seen ("in") or sent ("out") is shown.
using PacketPrinter = std::function<void(const RXDataRecord&, const std::vector<uint8_t>& raw,
                                         const char* direction)>;

// Serves until a stop signal. `home` is the library's own address between answers; only good
// packets that `accept` takes are seen at all. Calls onReport on SIGUSR1 (after
// InstallReportSignal). Throws Failure when the device goes away.
//
// `gapNs` is the line's gap: after it, a packet cut short is dropped and the receiver hunts for
// the next sync byte. The three back-to-back copies of an EDM 1 request are one request: the
// node answers once (its answer goes out as three copies, as EDM 1 sends every packet), from the
// copy at least two copies agree on, as soon as the third copy is in or, when a copy was lost,
// once no copy has begun for a host's wait for a packet in progress (DropNs: a gap alone may be
// a pause of the relay between the copies).
void ServeNodes(SerialPort& port, NodeBehaviour& behaviour, int32_t home, const EdmFilter& accept,
                const PacketPrinter& print, const std::function<void()>& onReport, int64_t gapNs);

} // namespace kivo::tools

#endif
