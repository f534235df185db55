/*
 * Turns signals into flags that the program polls. The handlers only store to a sig_atomic_t, and
 * the signals stay blocked outside ppoll, which swaps in waitMask for the length of the wait. The
 * Install functions build that mask, so they must run before the waits.
 */
#include "signals.h"

#include <cerrno>
#include <csignal>
#include <ctime>

namespace kivo::tools {

namespace {

volatile sig_atomic_t stopFlag = 0;
volatile sig_atomic_t reportFlag = 0;
sigset_t waitMask; // the mask in force before the stop signals were blocked

void OnStop(int signal) {
    // Keeps the first signal: SIGINT followed by SIGTERM still reports SIGINT.
    if (stopFlag == 0) stopFlag = signal;
}

void OnReport(int) {
    reportFlag = 1;
}

} // namespace

void InstallStopSignals() {
    struct sigaction sa {};
    sa.sa_handler = OnStop;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; // no SA_RESTART: a wait must return when a stop signal comes
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigprocmask(SIG_BLOCK, &stop, &waitMask);
    // Removed even if the process inherited them blocked, or no wait would let them in.
    sigdelset(&waitMask, SIGINT);
    sigdelset(&waitMask, SIGTERM);
}

bool StopRequested() {
    return stopFlag != 0;
}

int StopSignal() {
    return stopFlag;
}

int WaitFor(pollfd* fds, nfds_t n, int timeoutMs) {
    return WaitForNs(fds, n, timeoutMs < 0 ? -1 : static_cast<int64_t>(timeoutMs) * 1000000);
}

int WaitForNs(pollfd* fds, nfds_t n, int64_t timeoutNs) {
    // A flag not yet dealt with ends the wait at once, so a report request must be taken before
    // waiting again.
    if (stopFlag || reportFlag) {
        errno = EINTR;
        return -1;
    }
    timespec ts{};
    timespec* tsp = nullptr;
    if (timeoutNs >= 0) {
        ts.tv_sec = static_cast<time_t>(timeoutNs / 1000000000);
        ts.tv_nsec = static_cast<long>(timeoutNs % 1000000000);
        tsp = &ts;
    }
    return ppoll(fds, n, tsp, &waitMask);
}

void InstallReportSignal() {
    struct sigaction sa {};
    sa.sa_handler = OnReport;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(SIGUSR1, &sa, nullptr);
    sigset_t report;
    sigemptyset(&report);
    sigaddset(&report, SIGUSR1);
    sigprocmask(SIG_BLOCK, &report, nullptr);
    // InstallStopSignals overwrites waitMask; run after this, it would save SIGUSR1 as blocked and
    // no wait would deliver it.
    sigdelset(&waitMask, SIGUSR1);
}

bool ReportRequested() {
    return reportFlag != 0;
}

bool TakeReportRequest() {
    if (!reportFlag) return false;
    reportFlag = 0;
    return true;
}

} // namespace kivo::tools
