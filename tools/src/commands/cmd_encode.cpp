// kivo encode: the bytes of a packet, without a device.
#include "commands.h"
#include "hex.h"
#include "options.h"
#include "output.h"

namespace kivo::tools {

namespace {

// Prints the hex bytes of the packets that a send request would queue; no device is opened.
// ParseSendRequest turns options and DATA words into the request, and BuildPackets makes the
// packets from it.
const char* const EncodeHelp =
    "usage: kivo encode --to N [--from N] [--edm N] [--ack N] [--cmd N] [DATA...]\n"
    "\n"
    "Prints the bytes of the packet as hex, one line per packet queued (EDM 1 queues three).\n"
    "The options are those of 'kivo send'; the defaults are the demo's Send button (from 1,\n"
    "EDM 4, ACK 1, CMD 0), so 'kivo encode --to 4 0' prints 54 51 41 04 01 00 48 BA.\n";

} // namespace

int RunEncode(const Args& args) {
    const ParsedArgs parsed = ParseArgs(args, PacketOptions());
    if (parsed.Help) return ShowHelp(EncodeHelp);
    const SendRequest request = ParseSendRequest(parsed, parsed.Positionals);
    std::string out;
    for (const BuiltPacket& p : BuildPackets(request))
        out += ToHex(p.Bytes) + "\n";
    // One call for all lines, after every packet has been built: with EDM 1 that is three lines.
    Emit(out);
    return ExitOk;
}

} // namespace kivo::tools
