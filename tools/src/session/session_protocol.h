// The lines `kivo session` reads and writes (and `kivo gateway` on its topics). A request is one
// JSON object on one line:
//     {"id":7,"to":4,"from":1,"edm":4,"ack":1,"cmd":1,"data":[128],"wait":500,"retries":2}
// Only "to" is required; "id" (any JSON value) is echoed back exactly as written. Each request
// gives one result line with the same "id":
//     {"id":7,"result":"answer","rtt_ms":19.262,"packet":{...}}
//     {"id":7,"result":"timeout","wait_ms":500}
//     {"id":7,"result":"disagree","copies":3,"agreed":1,"packet":{...}}   EDM 1 copies all differ
//     {"id":7,"result":"sent"}                  no answer awaited: "wait" 0, or not to one node
//     {"id":7,"result":"error","error":"..."}   the request was not sent, or did not end: the
//                                               device went away or a stop signal came
// An answer to an EDM 1 request adds "copies" and "agreed" (how many copies arrived, how many
// were equal to the one taken). A request with "retries" adds "attempts", one object per
// attempt in order: {"result":"timeout","wait_ms":500}, {"result":"answer","rtt_ms":3.1} or
// {"result":"disagree","copies":3,"agreed":1}. An answer that comes after its request's wait
// ended, while a later request runs or none, gives a line of its own with the earlier id:
//     {"id":6,"result":"late","rtt_ms":1204.5,"packet":{...}}
// and a packet that is no answer to any request, when asked for, gives
//     {"result":"unsolicited","packet":{...}}
#ifndef KIVO_TOOLS_SESSION_PROTOCOL_H
#define KIVO_TOOLS_SESSION_PROTOCOL_H

#include "bus_master.h"
#include "cli.h"
#include "engine.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace kivo::tools {

// The longest "wait" a request, or the session's --wait, may ask for.
constexpr int SessionMaxWaitMs = MaxWaitMs;
// The most "retries" (or --retries) a request may ask for.
constexpr int MaxRetries = 100;

// What a request leaves out.
struct SessionDefaults {
    int32_t From = 1;
    int WaitMs = 1000;
    int Retries = 0;
};

// --from, --wait and --retries, where a command that serves session requests is given them.
SessionDefaults ParseSessionDefaults(const ParsedArgs& parsed);

struct SessionRequest {
    std::string Id; // the "id" as JSON text, empty when the request has none
    SendRequest Packet;
    int WaitMs = 0; // 0: send without waiting
    int Retries = 0;

    MasterRequest ForMaster() const { return {Id, Packet, WaitMs, Retries}; }
};

// A line that is no valid request; `Id` is the request's id when that much could be read.
struct SessionRequestError : std::runtime_error {
    SessionRequestError(std::string id, const std::string& what)
        : std::runtime_error(what), Id(std::move(id)) {}
    std::string Id;
};

// Reads one request line. Unknown members are refused (a misspelt "dat" must not send a
// packet without data), and so are members given twice. Throws SessionRequestError.
SessionRequest ParseSessionRequest(const std::string& line, const SessionDefaults& defaults);

// Result lines, without the line end. `packetJson` is a PacketJson object.
std::string SessionAnswerLine(const std::string& id, double rttMs, const std::string& packetJson);
std::string SessionTimeoutLine(const std::string& id, int waitMs);
std::string SessionSentLine(const std::string& id);
std::string SessionErrorLine(const std::string& id, const std::string& message);
std::string SessionUnsolicitedLine(const std::string& packetJson);

// The line of any result of the bus master.
std::string SessionResultLine(const MasterResult& result);

} // namespace kivo::tools

#endif
