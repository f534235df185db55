// kivo send: one packet on a device, and optionally the wait for its answer.
#include "answer.h"
#include "commands.h"
#include "copy_vote.h"
#include "master_device.h"
#include "options.h"
#include "output.h"
#include "printer.h"
#include "serial.h"
#include "session_protocol.h"
#include "signals.h"

#include <cstdio>
#include <optional>

namespace kivo::tools {

namespace {

// Builds one packet from the command line, sends it through a DeviceMaster and turns the result
// into output and an exit code. The master reports through two callbacks: one prints each packet
// sent, the other stores the result that ends the request. RunSend looks at that stored result
// only after Run and Flush have returned. Results without an answer leave as exceptions, the
// others as exit 0.
const char* const SendUsage =
    "usage: kivo send DEVICE --to N [--from N] [--edm N] [--ack N] [--cmd N]\n"
    "                 [--wait MS] [--retries N] [--gap MS] [--json] [--baud B] [-v]\n"
    "                 [--require-check] [--rs485 ...] [DATA...]\n"
    "\n"
    "Sends one packet on DEVICE the way the demo does: waits for a quiet line (no byte for\n"
    "the gap) and while carrier detect is high, raises RTS, sends the preamble \"M\" (4D)\n"
    "and the packet, drops RTS 5 ms later. Prints each packet sent (EDM 1 sends it three\n"
    "times) as a monitor-log line. Exit 0 once every byte has left the device.\n"
    "\n";

// DATA is positional and has no entry in the option table, so its help is kept here and placed
// after the option lines.
const char* const SendData =
    "  DATA        data bytes DB1 first, each 0..255 (decimal or 0x hex), at most 512; a\n"
    "              count the header cannot express is padded with zeros (10 -> 16)\n";

AcceptedOptions SendOptions() {
    return Join({PacketOptions(),
                 {{"wait", true, false, 0, "--wait MS",
                   "then wait up to MS ms (1..600000) for the answer, a packet from --to\n"
                   "addressed to --from with the same EDM, ACK and CMD, and print it (for\n"
                   "EDM 1 the copy at least two of its three copies agree on); exit 1 when\n"
                   "none comes, 130 on Ctrl-C (143 after SIGTERM). A broadcast (--to 0)\n"
                   "gets no answer: nothing to wait for"},
                  {"retries", true, false, 0, "--retries N",
                   "with --wait, send again up to N times (0..100) while no answer comes;\n"
                   "only for a request that may be repeated (docs/tools.md)"}},
                 GapOption(),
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
    // The words after DEVICE are the data bytes. The check for an empty list above is what makes
    // begin() + 1 valid; with DEVICE alone the data list is empty.
    const SendRequest request = ParseSendRequest(
        parsed, std::vector<std::string>(parsed.Positionals.begin() + 1, parsed.Positionals.end()));
    // 0 stands for not waiting. It cannot be confused with a given value, since --wait starts at
    // 1.
    int waitMs = parsed.Has("wait")
                     ? static_cast<int>(ParseInteger(parsed.Value("wait"), 1, MaxWaitMs, "--wait"))
                     : 0;
    const Printer print(parsed.Has("json"));
    const DeviceSettings device = ParseDeviceSettings(parsed, path);
    const Rs485Settings rs485 = ParseRs485Settings(parsed);
    // A request that can get no answer, such as a broadcast, is still sent. Setting waitMs to 0
    // turns it into a plain send, where a wait would only run into its timeout and exit 1.
    if (waitMs > 0) {
        const std::string why = WhyNoAnswer(request);
        if (!why.empty()) {
            std::fprintf(stderr, "kivo send: %s; not waiting\n", why.c_str());
            waitMs = 0;
        }
    }

    // This comes after the block above because it depends on the final waitMs: without a wait no
    // answer can be missed, so --retries is not read and the count stays 0.
    const int retries =
        waitMs > 0 && parsed.Has("retries")
            ? static_cast<int>(ParseInteger(parsed.Value("retries"), 0, MaxRetries, "--retries"))
            : 0;

    InstallStopSignals();
    SerialPort port(device.Path, device.Baud, "kivo send", device.Verbose, rs485);
    // Filled by the callback below, which holds a reference to it, so it has to be declared before
    // the master.
    std::optional<MasterResult> end;
    DeviceMaster master(
        port, {device.Baud, device.GapNs, device.Accept},
        [&](const MasterResult& r) {
            // Late and unsolicited packets do not end the request, and storing one would overwrite
            // or stand in for its real result.
            if (r.Result != MasterResult::Kind::Late && r.Result != MasterResult::Kind::Unsolicited)
                end = r;
        },
        [&](const BuiltPacket& p) { print.Packet(p.Record, p.Bytes, "out"); });
    master.Run({"", request, waitMs, retries});
    master.Flush();
    // Still empty when no result was reported for the request. This check must stay ahead of every
    // use of end-> below.
    if (!end) throw Interrupted("interrupted while the line was busy");
    // Exit 0 says the bytes have left, not only that the system took them.
    port.WaitSent();
    // Three attempts give " (3 attempts)"; a single one adds nothing to the message.
    const std::string tries =
        end->Attempts.size() > 1 ? " (" + std::to_string(end->Attempts.size()) + " attempts)" : "";
    switch (end->Result) {
    case MasterResult::Kind::Answer:
        print.Packet(end->Packet.Record, end->Packet.Raw, "in");
        // The note appears only when copies were counted and not all agreed. With 2 copies in and
        // 2 agreed, 2 is below 3 and it is printed; with 3 agreed it is not. It goes to standard
        // error and does not change the exit code.
        if (end->Copies > 0 && end->Agreed < EdmOneCopies)
            std::fprintf(stderr, "kivo send: %d of the answer's %d copies arrived, %d agreed\n",
                         end->Copies, EdmOneCopies, end->Agreed);
        if (end->Attempts.size() > 1)
            std::fprintf(stderr, "kivo send: answered at attempt %zu\n", end->Attempts.size());
        return ExitOk;
    // The time in the message is the wait as given, not multiplied by the attempts: 500 ms with
    // two retries reads "within 500 ms (3 attempts)".
    case MasterResult::Kind::Timeout:
        throw Failure("no answer from " + std::to_string(request.To) + " to " +
                      std::to_string(request.From) + " within " + std::to_string(waitMs) + " ms" +
                      tries);
    case MasterResult::Kind::Disagree:
        throw Failure("the " + std::to_string(end->Copies) + " copies of the answer from " +
                      std::to_string(request.To) + " all differ" + tries);
    // Late and Unsolicited never get here, because the callback does not store them. The remaining
    // results, such as that of a send without a wait, end with exit 0.
    default: return ExitOk;
    }
}

} // namespace kivo::tools
