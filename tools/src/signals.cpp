#include "signals.h"

#include <cerrno>
#include <csignal>
#include <ctime>

namespace kivo::tools {

namespace {

volatile sig_atomic_t stopFlag = 0;
sigset_t waitMask; // the mask in force before the stop signals were blocked

void OnStop(int) {
    stopFlag = 1;
}

} // namespace

void InstallStopSignals() {
    struct sigaction sa {};
    sa.sa_handler = OnStop;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; // no SA_RESTART: a wait must return when a stop signal comes
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN); // a closed output shows up as a write error instead

    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigprocmask(SIG_BLOCK, &stop, &waitMask);
    sigdelset(&waitMask, SIGINT);
    sigdelset(&waitMask, SIGTERM);
}

bool StopRequested() {
    return stopFlag != 0;
}

int WaitFor(pollfd* fds, nfds_t n, int timeoutMs) {
    if (stopFlag) {
        errno = EINTR;
        return -1;
    }
    timespec ts{};
    timespec* tsp = nullptr;
    if (timeoutMs >= 0) {
        ts.tv_sec = timeoutMs / 1000;
        ts.tv_nsec = static_cast<long>(timeoutMs % 1000) * 1000000L;
        tsp = &ts;
    }
    return ppoll(fds, n, tsp, &waitMask);
}

} // namespace kivo::tools
