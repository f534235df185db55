// kivo node: simulated nodes on a serial device.
#include "address_list.h"
#include "cli.h"
#include "commands.h"
#include "listen.h"
#include "node_behaviour.h"
#include "node_server.h"
#include "options.h"
#include "output.h"
#include "printer.h"
#include "reconnect.h"
#include "serial.h"
#include "signals.h"

#include <cstdio>

namespace kivo::tools {

namespace {

// Turns the command line into a set of simulated nodes and serves them on one serial device until
// a stop signal or the loss of the device. RunNode reads and checks its options first and opens
// the port after that. ServeNodes then does the work and calls back into lambdas here to print
// packets and to report counts. A loop around it catches DeviceGone and, with --reconnect, serves
// again with the same NodeBehaviour object, so the state of the nodes outlives the device. A
// normal stop and a Failure both end in finish.
const char* const NodeHelp =
    "usage: kivo node DEVICE --address LIST [--address LIST...] [--value V] [--delay MS]\n"
    "                 [--jitter MS] [--no-answer P] [--seed S] [--script FILE]\n"
    "                 [--master LIST] [--gap MS] [--json] [--baud B] [-v]\n"
    "                 [--require-check] [--reconnect] [--rs485 ...]\n"
    "\n"
    "Simulates one node per address on DEVICE, up to 250. A node answers every good packet\n"
    "addressed to exactly its address (not broadcast 0, not packets without a destination or\n"
    "without a source, and never one from an address this process simulates) with one packet\n"
    "back to the source, from its own address, with the same EDM, ACK and CMD:\n"
    "  CMD 0: the node's value becomes DB1, and the answer echoes the data bytes;\n"
    "  CMD 1: the answer carries the node's value as its one data byte.\n"
    "The three back-to-back copies of an EDM 1 request are one request: it is answered once\n"
    "(three copies of the answer), from the copy at least two copies agree on, when the third\n"
    "copy is in or when none has followed for 20 ms (or the gap, if longer).\n"
    "It prints one monitor-log line per packet seen and sent (as 'kivo monitor' does), and\n"
    "the statistics when it is stopped with Ctrl-C (SIGINT or SIGTERM, exit 0) or the device\n"
    "goes away (exit 1; with --reconnect it waits for the device and serves on, its values\n"
    "kept, and answers still waiting for their turnaround are dropped); per node counts of "
    "requests, answers, silences and bad checks go to\n"
    "standard error on exit and on SIGUSR1.\n"
    "\n";

// One table feeds both the parser and the option lines of the help text, so an option added here
// is accepted and documented together. The usage text above is written by hand and has to be
// changed with it.
AcceptedOptions NodeOptions() {
    return Join({
        {{"address", true, true, 0, "--address LIST",
          "node addresses 1..16777215 and ranges, e.g. 4-8,12; repeatable"},
         {"value", true, false, 0, "--value V", "every node's value at start, 0..255 (default 0)"},
         {"delay", true, false, 0, "--delay MS",
          "turnaround: wait MS ms (0..600000) after a request before answering"},
         {"jitter", true, false, 0, "--jitter MS",
          "add 0..MS ms, uniformly drawn, to each turnaround"},
         {"no-answer", true, false, 0, "--no-answer P",
          "probability 0..1 that a node leaves a request unanswered"},
         {"seed", true, false, 0, "--seed S",
          "seed of the jitter and the silences (default 1): the same seed and the\n"
          "same requests give the same behaviour"},
         {"script", true, false, 0, "--script FILE",
          "rules per address and CMD, first match wins, one per line:\n"
          "  ADDRESSES CMD ACTION...   e.g.  4-8 1 delay 200\n"
          "ADDRESSES a list or *, CMD 0, 1 or *; ACTION 'data B...' (answer with\n"
          "these data bytes), 'delay MS', 'silent' (never answer), 'bad-check'\n"
          "(answer with the last byte inverted); '#' starts a comment"},
         {"master", true, false, 0, "--master LIST",
          "answer only packets from these sources: addresses and ranges, '1,100-199'"}},
        GapOption(),
        DeviceOptions("JSON objects instead of lines, with \"direction\" \"in\" or \"out\"",
                      "take only packets whose EDM has a check (2..5)"),
        ReconnectOption(),
    });
}

// Passed to ExpandAddresses as the limit on the expanded list. The help text names the same
// number, so the two change together.
constexpr size_t MaxNodes = 250;

} // namespace

int RunNode(const Args& args) {
    const ParsedArgs parsed = ParseArgs(args, Join({NodeOptions(), Rs485Options()}));
    // Help is answered before the checks for DEVICE and --address, so it can be asked for without
    // either.
    if (parsed.Help) return ShowHelp(NodeHelp + OptionLines(NodeOptions(), 18) + Rs485Help());
    const DeviceSettings device = ParseDeviceSettings(parsed, OnlyDevice(parsed));
    // This check has to come before Options.at("address") below, which needs the key to be there.
    if (!parsed.Has("address")) throw UsageError("--address is required");
    const uint8_t value =
        parsed.Has("value")
            ? static_cast<uint8_t>(ParseInteger(parsed.Value("value"), 0, 255, "--value"))
            : 0;
    // The lists of all --address options are gathered first and expanded once, so the limit
    // applies to their sum: 1-200 and 201-300 together name 300 addresses and exceed 250, though
    // neither does alone. The lower bound is 1 because 0 is broadcast.
    std::vector<AddressRange> ranges;
    for (const std::string& text : parsed.Options.at("address")) {
        const auto more = ParseAddressRanges(text, 1, HighestAddress, "--address");
        ranges.insert(ranges.end(), more.begin(), more.end());
    }
    // The sequence is kept beside the node set because its first entry becomes the home address
    // and the start message lists the nodes in this order.
    const std::vector<int32_t> order = ExpandAddresses(ranges, MaxNodes, "--address");
    NodeSet nodes;
    // Values is filled by address, so an address that came up twice would only set the same entry
    // again.
    for (int32_t a : order)
        nodes.Values[a] = value;
    // The lower bound is 0 here, not 1 as for --address.
    if (parsed.Has("master"))
        nodes.Masters = ParseAddressRanges(parsed.Value("master"), 0, HighestAddress, "--master");

    // Each field is overwritten only when its option was given, so the defaults are those of
    // NodeBehaviourOptions. The defaults in the help text, such as seed 1, have to agree with
    // them.
    NodeBehaviourOptions behaviour;
    if (parsed.Has("delay"))
        behaviour.DelayMs =
            static_cast<int>(ParseInteger(parsed.Value("delay"), 0, MaxWaitMs, "--delay"));
    if (parsed.Has("jitter"))
        behaviour.JitterMs =
            static_cast<int>(ParseInteger(parsed.Value("jitter"), 0, MaxWaitMs, "--jitter"));
    if (parsed.Has("no-answer"))
        behaviour.NoAnswer = ParseProbability(parsed.Value("no-answer"), "--no-answer");
    if (parsed.Has("seed")) behaviour.Seed = ParseSeed(parsed.Value("seed"), "--seed");
    if (parsed.Has("script")) behaviour.Script = NodeScript::Load(parsed.Value("script"));
    const Printer print(parsed.Has("json"));
    const Rs485Settings rs485 = ParseRs485Settings(parsed);

    // The handlers are in place before the device is opened, so a stop signal from here on does
    // not take the default action, which would end the process without the final counts.
    InstallStopSignals();
    InstallReportSignal();
    SerialPort port(device.Path, device.Baud, "kivo node", device.Verbose, rs485);
    // The library filters received packets by one own address; the node takes every good
    // packet from the monitor queue instead and filters by its whole address set. The own
    // address is switched only while an answer is built, to make it the answer's source.
    const int32_t home = order.front();
    SetMyAddress(home);
    // The separator goes in front of every entry but the first: 4-5,12 gives "4, 5, 12".
    std::string list;
    for (int32_t a : order)
        list += (list.empty() ? "" : ", ") + std::to_string(a);
    std::fprintf(stderr, "kivo node: listening on %s as node %s\n", port.Path().c_str(),
                 list.c_str());

    // Both arguments are moved from and must not be used after this line; order and home are
    // separate copies. The object lives outside the loop below, which is what keeps values and
    // counts across a reconnect.
    NodeBehaviour served(std::move(nodes), std::move(behaviour));
    // Runs from three places: ServeNodes and WaitForDevice get it as a callback, and finish calls
    // it at the end. It refers to served, which therefore has to be declared before it.
    const auto report = [&] {
        std::fputs(NodeCountsText(served.Counts(), "kivo node: ").c_str(), stderr);
    };
    const auto finish = [&] {
        report();
        StatisticsRecord s;
        GetStatistics(&s);
        print.Statistics(s);
    };
    Reconnector reconnect(port, "kivo node");
    // The inner try handles a lost device. What its handler throws again leaves both the inner try
    // and the loop and reaches the outer Failure handler, which prints the results.
    try {
        for (;;) {
            try {
                ServeNodes(
                    port, served, home, device.Accept,
                    [&](const RXDataRecord& r, const std::vector<uint8_t>& raw,
                        const char* direction) { print.Packet(r, raw, direction); },
                    report, device.GapNs);
                // ServeNodes returning without an exception is a normal stop, so the loop ends and
                // the command exits 0.
                break;
            } catch (const DeviceGone& e) {
                if (!parsed.Has("reconnect")) throw;
                reconnect.Lost(e.what());
                // The report callback is handed on so that counts can still be asked for while the
                // device is away. A false result means the wait ended without a device to serve,
                // which is treated as a normal stop; true goes round the loop again.
                if (!reconnect.WaitForDevice(report)) break;
            }
        }
    } catch (const Failure&) {
        // The device went away: the counts until then are still the run's result.
        finish();
        throw;
    }
    // Called outside the try, so a Failure thrown in here could not reach the handler above and
    // run finish a second time.
    finish();
    return ExitOk;
}

} // namespace kivo::tools
