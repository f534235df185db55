// The subcommands of `kivo`. Each takes the words after its name and returns the exit code;
// it throws UsageError or Failure for the one message main prints.
#ifndef KIVO_TOOLS_COMMANDS_H
#define KIVO_TOOLS_COMMANDS_H

#include "cli.h"
#include "engine.h"

#include <functional>
#include <string>
#include <vector>

namespace kivo::tools {

using Args = std::vector<std::string>;

int RunLine(const Args& args);
int RunNode(const Args& args);
int RunMonitor(const Args& args);
int RunSend(const Args& args);
int RunEncode(const Args& args);
int RunDecode(const Args& args);

// The options that describe one packet, shared by send and encode.
std::vector<OptionSpec> PacketOptionSpecs();
// --to (required), --from, --edm, --ack, --cmd and the data bytes, all checked before anything
// is sent.
SendRequest ParseSendRequest(const ParsedArgs& parsed, const std::vector<std::string>& data);

// --baud, 9600 when not given.
long ParseBaud(const ParsedArgs& parsed);

class SerialPort;

// Reads the device until a stop signal and hands every completed packet to onPacket, good or
// not. Throws Failure when the device goes away. Shared by monitor and node.
void Listen(SerialPort& port, const std::function<void(const StreamDecoder::Packet&)>& onPacket);

// Writes a line (or several) to standard output at once, so a reader of a pipe sees it promptly.
void Emit(const std::string& text);

} // namespace kivo::tools

#endif
