// kivo node: simulated nodes on a serial device.
#include "address_list.h"
#include "commands.h"
#include "listen.h"
#include "node_logic.h"
#include "options.h"
#include "output.h"
#include "printer.h"
#include "serial.h"
#include "signals.h"

#include <cstdio>

namespace kivo::tools {

namespace {

const char* const NodeHelp =
    "usage: kivo node DEVICE --address N [--address N...] [--value V] [--master LIST]\n"
    "                 [--json] [--baud B] [-v] [--require-check]\n"
    "\n"
    "Simulates one node per --address on DEVICE. A node answers every good packet addressed\n"
    "to exactly its address (not broadcast 0, not packets without a destination or without a\n"
    "source, and never one from an address this process simulates) with one packet back to\n"
    "the source, from its own address, with the same EDM, ACK and CMD:\n"
    "  CMD 0: the node's value becomes DB1, and the answer echoes the data bytes;\n"
    "  CMD 1: the answer carries the node's value as its one data byte.\n"
    "It prints one monitor-log line per packet seen and sent (as 'kivo monitor' does) and the\n"
    "statistics when it is stopped with Ctrl-C (SIGINT or SIGTERM).\n"
    "\n"
    "  --address N   a node address 1..16777215; repeat it for several nodes on one line\n"
    "  --value V     every node's value at start, 0..255 (default 0)\n"
    "  --json        JSON objects instead of lines, with \"direction\" \"in\" or \"out\"\n"
    "  --baud B      line speed, any rate 1..4294967295 (default 9600), 8N1\n"
    "  --master LIST answer only packets from these sources: addresses and ranges, '1,100-199'\n"
    "  -v, --verbose also say when the device has no modem lines (a pseudo-terminal)\n"
    "  --require-check  take only packets whose EDM has a check (2..5)\n";

} // namespace

int RunNode(const Args& args) {
    const ParsedArgs parsed =
        ParseArgs(args, Join({{{"address", true, true}, {"value"}, {"master"}}, DeviceOptions()}));
    if (parsed.Help) {
        Emit(NodeHelp);
        return ExitOk;
    }
    const DeviceSettings device = ParseDeviceSettings(parsed, OnlyDevice(parsed));
    if (!parsed.Has("address")) throw UsageError("--address is required");
    const uint8_t value =
        parsed.Has("value")
            ? static_cast<uint8_t>(ParseInteger(parsed.Value("value"), 0, 255, "--value"))
            : 0;
    NodeSet nodes;
    if (parsed.Has("master"))
        nodes.Masters = ParseAddressRanges(parsed.Value("master"), 0, HighestAddress, "--master");
    std::vector<int32_t> order;
    for (const std::string& text : parsed.Options.at("address")) {
        const auto a = static_cast<int32_t>(ParseInteger(text, 1, HighestAddress, "--address"));
        if (nodes.Values.count(a) != 0)
            throw UsageError("--address " + std::to_string(a) + " given twice");
        nodes.Values[a] = value;
        order.push_back(a);
    }
    const Printer print(parsed.Has("json"));

    InstallStopSignals();
    SerialPort port(device.Path, device.Baud, "kivo node", device.Verbose);
    // The library filters received packets by one own address; the node takes every good
    // packet from the monitor queue instead and filters by its whole address set. The own
    // address is switched only while an answer is built, to make it the answer's source.
    const int32_t home = order.front();
    SetMyAddress(home);
    std::string list;
    for (int32_t a : order)
        list += (list.empty() ? "" : ", ") + std::to_string(a);
    std::fprintf(stderr, "kivo node: listening on %s as node %s\n", port.Path().c_str(),
                 list.c_str());

    Listen(port, -1, [&](const StreamDecoder::Packet& p) {
        if (!p.Good || !device.Accept.Accepts(p.Record.EDM)) return true;
        print.Packet(p.Record, p.Raw, "in");
        const auto answer = AnswerFor(p.Record, nodes);
        if (!answer) return true;
        const std::vector<BuiltPacket> built = BuildPackets(*answer);
        SetMyAddress(home);
        for (const BuiltPacket& b : built) {
            if (!port.SendFramed(b.Bytes)) return false;
            print.Packet(b.Record, b.Bytes, "out");
        }
        return true;
    });
    StatisticsRecord s;
    GetStatistics(&s);
    print.Statistics(s);
    return ExitOk;
}

} // namespace kivo::tools
