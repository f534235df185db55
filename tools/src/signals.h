// SIGINT and SIGTERM end the long-running subcommands cleanly. The signals stay blocked except
// inside WaitReadable's ppoll, so a signal can never slip in between a check and a wait.
#ifndef KIVO_TOOLS_SIGNALS_H
#define KIVO_TOOLS_SIGNALS_H

#include <poll.h>

namespace kivo::tools {

// Installs the handlers and blocks the two signals. Call once, before any wait.
void InstallStopSignals();

// True once SIGINT or SIGTERM has arrived.
bool StopRequested();

// ppoll with the stop signals unblocked. timeoutMs < 0 waits without limit. Returns what ppoll
// returns; -1 with errno EINTR when a stop signal arrived.
int WaitFor(pollfd* fds, nfds_t n, int timeoutMs);

} // namespace kivo::tools

#endif
