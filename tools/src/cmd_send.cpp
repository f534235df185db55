// kivo send, and the packet options it shares with kivo encode.
#include "commands.h"
#include "format.h"
#include "json.h"
#include "serial.h"
#include "signals.h"

#include <poll.h>

#include <cstdio>
#include <ctime>

namespace kivo::tools {

namespace {

const char* const SendHelp =
    "usage: kivo send DEVICE --to N [--from N] [--edm N] [--ack N] [--cmd N]\n"
    "                 [--wait MS] [--json] [--baud B] [DATA...]\n"
    "\n"
    "Sends one packet on DEVICE the way the demo does: waits while carrier detect is high,\n"
    "raises RTS, sends the preamble \"M\" (4D) and the packet, drops RTS 5 ms later. Prints\n"
    "each packet sent (EDM 1 sends it three times) as a monitor-log line.\n"
    "\n"
    "  --to N      destination address, -1 (none) or 0..16777215 (0 is broadcast); required\n"
    "  --from N    source address, -1 (none) or 0..16777215 (default 1)\n"
    "  --edm N     error-detection method 0..7 (default 4, 16-bit CRC)\n"
    "  --ack N     ACK field 0..3 (default 1)\n"
    "  --cmd N     command bit 0..1 (default 0; 1 asks a node for its value)\n"
    "  --wait MS   then wait up to MS ms (1..600000) for a packet addressed to --from and\n"
    "              print it; exit 1 when none comes\n"
    "  --json      one JSON object per packet instead of monitor-log lines\n"
    "  --baud B    line speed (default 9600), 8N1\n"
    "  DATA        data bytes DB1 first, each 0..255 (decimal or 0x hex), at most 512; a\n"
    "              count the header cannot express is padded with zeros (10 -> 16)\n";

int64_t NowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

} // namespace

void Emit(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

std::vector<OptionSpec> PacketOptionSpecs() {
    return {{"to"}, {"from"}, {"edm"}, {"ack"}, {"cmd"}};
}

SendRequest ParseSendRequest(const ParsedArgs& parsed, const std::vector<std::string>& data) {
    SendRequest r;
    if (!parsed.Has("to")) throw UsageError("--to is required");
    r.To =
        static_cast<int32_t>(ParseInteger(parsed.Value("to"), NoAddress, HighestAddress, "--to"));
    if (parsed.Has("from"))
        r.From = static_cast<int32_t>(
            ParseInteger(parsed.Value("from"), NoAddress, HighestAddress, "--from"));
    if (parsed.Has("edm"))
        r.Edm = static_cast<uint8_t>(ParseInteger(parsed.Value("edm"), 0, 7, "--edm"));
    if (parsed.Has("ack"))
        r.Ack = static_cast<uint8_t>(ParseInteger(parsed.Value("ack"), 0, 3, "--ack"));
    if (parsed.Has("cmd"))
        r.Cmd = static_cast<uint8_t>(ParseInteger(parsed.Value("cmd"), 0, 1, "--cmd"));
    if (data.size() > static_cast<size_t>(MaxDataBytes))
        throw UsageError(std::to_string(data.size()) + " data bytes are too many (at most 512)");
    for (size_t i = 0; i < data.size(); ++i)
        r.Data.push_back(static_cast<uint8_t>(
            ParseInteger(data[i], 0, 255, "data byte " + std::to_string(i + 1))));
    return r;
}

long ParseBaud(const ParsedArgs& parsed) {
    if (!parsed.Has("baud")) return 9600;
    const long baud = static_cast<long>(ParseInteger(parsed.Value("baud"), 1, 4000000, "--baud"));
    if (BaudConstant(baud) == B0)
        throw UsageError("--baud: " + std::to_string(baud) + " is not a standard baud rate");
    return baud;
}

int RunSend(const Args& args) {
    auto specs = PacketOptionSpecs();
    specs.push_back({"wait"});
    specs.push_back({"json", false});
    specs.push_back({"baud"});
    const ParsedArgs parsed = ParseArgs(args, specs);
    if (parsed.Help) {
        std::fputs(SendHelp, stdout);
        return ExitOk;
    }
    if (parsed.Positionals.empty()) throw UsageError("missing DEVICE");
    const std::string device = parsed.Positionals[0];
    const SendRequest request = ParseSendRequest(
        parsed, std::vector<std::string>(parsed.Positionals.begin() + 1, parsed.Positionals.end()));
    const int waitMs =
        parsed.Has("wait")
            ? static_cast<int>(ParseInteger(parsed.Value("wait"), 1, 600000, "--wait"))
            : 0;
    const bool json = parsed.Has("json");
    const long baud = ParseBaud(parsed);

    InstallStopSignals();
    SerialPort port(device, baud, "kivo send");
    for (const BuiltPacket& p : BuildPackets(request)) {
        if (!port.SendFramed(p.Bytes)) throw Failure("interrupted while the line was busy");
        Emit(json ? PacketJson(p.Record, p.Bytes, "out") + "\n" : MonitorLine(p.Record));
    }
    if (waitMs == 0) return ExitOk;

    StreamDecoder decoder;
    const int64_t deadline = NowMs() + waitMs;
    for (;;) {
        const int64_t left = deadline - NowMs();
        if (left <= 0) break;
        pollfd p{port.Fd(), POLLIN, 0};
        const int r = WaitFor(&p, 1, static_cast<int>(left));
        if (r < 0 && StopRequested()) throw Failure("interrupted while waiting for the answer");
        if (r <= 0) continue;
        for (uint8_t b : port.ReadAvailable()) {
            const StreamDecoder::Result res = decoder.Feed(b);
            if (!res.Completed || !res.Completed->Good) continue;
            const StreamDecoder::Packet& got = *res.Completed;
            if (got.Record.DestinationAddress != request.From) continue;
            Emit(json ? PacketJson(got.Record, got.Raw, "in") + "\n" : MonitorLine(got.Record));
            return ExitOk;
        }
    }
    throw Failure("no answer addressed to " + std::to_string(request.From) + " within " +
                  std::to_string(waitMs) + " ms");
}

} // namespace kivo::tools
