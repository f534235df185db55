// SIGINT and SIGTERM end the long-running subcommands cleanly. The signals stay blocked except
// inside WaitReadable's ppoll, so a signal can never slip in between a check and a wait.
#ifndef KIVO_TOOLS_SIGNALS_H
#define KIVO_TOOLS_SIGNALS_H

#include <poll.h>

#include <cstdint>

namespace kivo::tools {

// Installs the handlers and blocks the two signals. Call once, before any wait.
void InstallStopSignals();

// True once SIGINT or SIGTERM has arrived.
bool StopRequested();

// The number of the stop signal that arrived first (SIGINT, SIGTERM), 0 before one has.
int StopSignal();

// ppoll with the stop signals unblocked. timeoutMs < 0 waits without limit. Returns what ppoll
// returns; -1 with errno EINTR when a stop signal arrived.
int WaitFor(pollfd* fds, nfds_t n, int timeoutMs);

// The same with a timeout in nanoseconds, for waits shorter than a millisecond.
int WaitForNs(pollfd* fds, nfds_t n, int64_t timeoutNs);

// SIGUSR1 asks a long-running subcommand for its statistics. Installs the handler and blocks the
// signal like the stop signals, so it arrives only inside WaitFor (which then returns -1 with
// errno EINTR). Call after InstallStopSignals.
void InstallReportSignal();

// True once per SIGUSR1 that arrived since the last call.
bool TakeReportRequest();

// True while a SIGUSR1 waits to be taken.
bool ReportRequested();

} // namespace kivo::tools

#endif
