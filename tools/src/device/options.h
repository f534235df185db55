// Options shared by several subcommands: the packet a command sends (send, encode), the device
// it opens (node, monitor, send) and how it prints.
#ifndef KIVO_TOOLS_OPTIONS_H
#define KIVO_TOOLS_OPTIONS_H

#include "cli.h"
#include "edm_filter.h"
#include "engine.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kivo::tools {

// --to, --from, --edm, --ack, --cmd, with their help.
AcceptedOptions PacketOptions();

// --baud and -v/--verbose: how any command opens its device.
AcceptedOptions PortOptions();

// --reconnect: the device that goes away is waited for and opened again.
AcceptedOptions ReconnectOption();

// --json, PortOptions and --require-check, which every command that prints the packets on a
// device takes; what --json prints and which packets --require-check keeps differ by command.
AcceptedOptions DeviceOptions(const std::string& jsonHelp, const std::string& requireCheckHelp);

// --gap MS, for the commands that talk on the line (send, session, gateway, node).
AcceptedOptions GapOption();

// Throws UsageError when a packet is given more data bytes than it can carry.
void CheckDataByteCount(size_t count);

// --to (required), --from, --edm, --ack, --cmd and the data bytes, all checked before anything
// is sent.
SendRequest ParseSendRequest(const ParsedArgs& parsed, const std::vector<std::string>& data);

// --baud, 9600 when not given.
long ParseBaud(const ParsedArgs& parsed);

// The DEVICE word, checked: a path, not empty.
std::string DeviceArgument(const std::string& word);

// The one DEVICE word of a command that takes nothing else (node, monitor).
std::string OnlyDevice(const ParsedArgs& parsed);

// --gap MS: the line's gap in milliseconds, a decimal number from 0.1 to 10000; without it the
// gap follows the baud rate (GapNs). In nanoseconds.
int64_t ParseGap(const ParsedArgs& parsed, long baud);

// How a command on a device opens and reports it.
struct DeviceSettings {
    std::string Path;
    long Baud = 9600;
    int64_t GapNs = 0;    // the line's gap: what ends a packet cut short, and a quiet line
    bool Verbose = false; // also notes on stderr what a device lacks (modem lines)
    EdmFilter Accept;     // the packets taken: all good ones, or with --require-check only
                          // those whose method has a check
};
DeviceSettings ParseDeviceSettings(const ParsedArgs& parsed, const std::string& device);

} // namespace kivo::tools

#endif
