// `kivo gateway`: one bus carried over MQTT. Every packet the analyzer sees on the device goes to
// kivo/NAME/packets as its JSON object, the counts to kivo/NAME/statistics (retained, every few
// seconds), the gateway's own state to kivo/NAME/status (retained; "online", and "offline" as the
// last will and on a clean exit); requests in the session's JSON on kivo/NAME/send are run one
// after another, each result going to kivo/NAME/results with the request's id.
//
// Everything runs in one thread: a poll over the device and the broker's socket drives the
// analyzer, the MQTT client and the request in progress, so the library (whose state is global)
// is only ever touched from here. All messages go with QoS 1 on a persistent session (a stable
// client id, clean session off): what the broker has not acknowledged is sent again after a
// reconnect, and requests published while the gateway was away are delivered when it is back.
#ifndef KIVO_TOOLS_GATEWAY_H
#define KIVO_TOOLS_GATEWAY_H

#include "analyzer.h"
#include "edm_filter.h"
#include "gateway_config.h"
#include "session_protocol.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace kivo::tools {

class SerialPort;

struct GatewayOptions {
    BrokerAddress Broker;
    std::string Bus;
    std::string ClientId; // kivo-gateway-NAME unless given
    GatewayCredentials Credentials;
    SessionDefaults Defaults;
    EdmFilter Accept; // the packets taken as answers (--require-check)
    Framing Frame;
    long Baud = 9600;
    int64_t GapNs = 1000000; // the line's gap: a quiet line, the end of a packet cut short
    // Packets published and not yet acknowledged by the broker, at most; past it (the broker is
    // away or too slow) packets are dropped and counted.
    size_t QueueLimit = 10000;
    int StatsSeconds = 5;
    int KeepaliveSeconds = 10;
    // A device that goes away is waited for and opened again (status "device-lost" meanwhile,
    // outages counted); without, the gateway ends with exit 1.
    bool Reconnect = true;
    std::string MetricsAt; // the Prometheus endpoint's address, or empty for none
};

// Requests waiting to run are at most this many; more are answered with an error at once.
constexpr size_t MaxWaitingRequests = 10000;

// Runs until a stop signal (returns 0). Throws Failure when the device goes away without
// Reconnect (after the request in progress and those waiting got their error results), the
// broker refuses the gateway (credentials, authorisation) or TLS with the broker fails before
// the first connection.
int RunGatewayLoop(SerialPort& port, const GatewayOptions& options);

} // namespace kivo::tools

#endif
