// The subcommands of `kivo`. Each takes the words after its name and returns the exit code;
// it throws UsageError or Failure for the one message main prints.
#ifndef KIVO_TOOLS_COMMANDS_H
#define KIVO_TOOLS_COMMANDS_H

#include "cli.h"
#include "output.h"

#include <string>
#include <vector>

namespace kivo::tools {

using Args = std::vector<std::string>;

// What a command does on -h/--help: prints its help text to standard output and exits 0.
inline int ShowHelp(const std::string& text) {
    Emit(text);
    return ExitOk;
}

int RunLine(const Args& args);
int RunNode(const Args& args);
int RunMonitor(const Args& args);
int RunSend(const Args& args);
int RunSession(const Args& args);
int RunEncode(const Args& args);
int RunDecode(const Args& args);
int RunCapture(const Args& args);
int RunReplay(const Args& args);
int RunGateway(const Args& args); // built with libmosquitto only

} // namespace kivo::tools

#endif
