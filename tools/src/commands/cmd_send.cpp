// kivo send: one packet on a device, and optionally the wait for its answer.
#include "answer.h"
#include "commands.h"
#include "options.h"
#include "output.h"
#include "printer.h"
#include "serial.h"
#include "signals.h"

#include <cstdio>

namespace kivo::tools {

namespace {

const char* const SendUsage =
    "usage: kivo send DEVICE --to N [--from N] [--edm N] [--ack N] [--cmd N]\n"
    "                 [--wait MS] [--json] [--baud B] [-v] [--require-check]\n"
    "                 [--rs485 ...] [DATA...]\n"
    "\n"
    "Sends one packet on DEVICE the way the demo does: waits while carrier detect is high,\n"
    "raises RTS, sends the preamble \"M\" (4D) and the packet, drops RTS 5 ms later. Prints\n"
    "each packet sent (EDM 1 sends it three times) as a monitor-log line.\n"
    "\n";

const char* const SendData =
    "  DATA        data bytes DB1 first, each 0..255 (decimal or 0x hex), at most 512; a\n"
    "              count the header cannot express is padded with zeros (10 -> 16)\n";

AcceptedOptions SendOptions() {
    return Join({PacketOptions(),
                 {{"wait", true, false, 0, "--wait MS",
                   "then wait up to MS ms (1..600000) for the answer, a packet from --to\n"
                   "addressed to --from, and print it; exit 1 when none comes, 130 on\n"
                   "Ctrl-C (143 after SIGTERM). A broadcast (--to 0) gets no answer, so\n"
                   "there is nothing to wait for"}},
                 DeviceOptions("one JSON object per packet instead of monitor-log lines",
                               "take as the answer only a packet whose EDM has a check (2..5)")});
}

} // namespace

int RunSend(const Args& args) {
    const ParsedArgs parsed = ParseArgs(args, Join({SendOptions(), Rs485Options()}));
    if (parsed.Help)
        return ShowHelp(SendUsage + OptionLines(SendOptions(), 14) + SendData + Rs485Help());
    if (parsed.Positionals.empty()) throw UsageError("missing DEVICE");
    const std::string path = DeviceArgument(parsed.Positionals[0]);
    const SendRequest request = ParseSendRequest(
        parsed, std::vector<std::string>(parsed.Positionals.begin() + 1, parsed.Positionals.end()));
    int waitMs = parsed.Has("wait")
                     ? static_cast<int>(ParseInteger(parsed.Value("wait"), 1, MaxWaitMs, "--wait"))
                     : 0;
    const Printer print(parsed.Has("json"));
    const DeviceSettings device = ParseDeviceSettings(parsed, path);
    const Rs485Settings rs485 = ParseRs485Settings(parsed);
    if (waitMs > 0) {
        const std::string why = WhyNoAnswer(request);
        if (!why.empty()) {
            std::fprintf(stderr, "kivo send: %s; not waiting\n", why.c_str());
            waitMs = 0;
        }
    }

    InstallStopSignals();
    SerialPort port(device.Path, device.Baud, "kivo send", device.Verbose, rs485);
    for (const BuiltPacket& p : BuildPackets(request)) {
        if (!port.SendFramed(p.Bytes)) throw Interrupted("interrupted while the line was busy");
        print.Packet(p.Record, p.Bytes, "out");
    }
    if (waitMs == 0) return ExitOk;

    const auto answer = WaitForAnswer(port, request, waitMs, device.Accept);
    if (!answer)
        throw Failure("no answer from " + std::to_string(request.To) + " to " +
                      std::to_string(request.From) + " within " + std::to_string(waitMs) + " ms");
    print.Packet(answer->Record, answer->Raw, "in");
    return ExitOk;
}

} // namespace kivo::tools
