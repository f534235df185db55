// Standard output of every subcommand. Each write goes out at once, so a reader of a pipe sees a
// packet as soon as it is printed, and a write that fails ends the command: a closed pipe
// quietly, as `cat` ends, anything else with one message.
#ifndef KIVO_TOOLS_OUTPUT_H
#define KIVO_TOOLS_OUTPUT_H

#include <stdexcept>
#include <string>

namespace kivo::tools {

// Standard output cannot be written. Quiet is true when its reader has gone (EPIPE): nobody
// wants the rest, which is no error to report.
struct OutputClosed : std::runtime_error {
    OutputClosed(const std::string& message, bool quiet)
        : std::runtime_error(message), Quiet(quiet) {}
    bool Quiet;
};

// Writes the text whole to standard output, retrying short writes; throws OutputClosed. On a
// file the text is written whole or not at all (WriteWhole).
void Emit(const std::string& text);

// The descriptor to watch for standard output's reader going away while a command waits for
// something else (poll it with no events: a pipe reports POLLERR once its reader has closed it),
// or -1 when standard output is not a pipe or socket.
int OutputWatchFd();

// Throws OutputClosed when a poll of OutputWatchFd() reported the reader gone.
void CheckOutputWatch(short revents);

} // namespace kivo::tools

#endif
