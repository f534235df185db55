/*
 * Carries a command through the loss of its serial device. Lost closes the port and starts an
 * outage, TryReopen makes at most one attempt per RetryMs, and WaitForDevice loops over the two
 * steps of pausing and trying. Whether the port is open is the only online state, so the methods
 * agree without a flag of their own. Pauses use the monotonic clock, while the times shown to the
 * user come from the wall clock.
 */
#include "reconnect.h"

#include "monotonic.h"
#include "serial.h"
#include "signals.h"

#include <kivo/format/format.h>
#include <kivo/kivo.h>

#include <cstdio>
#include <ctime>
#include <utility>

namespace kivo::tools {

namespace {

int64_t WallMicros() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

} // namespace

Reconnector::Reconnector(SerialPort& port, std::string program)
    : port_(port), program_(std::move(program)), reopenable_(!NamesPseudoTerminal(port.Path())) {}

bool Reconnector::Online() const {
    return port_.IsOpen();
}

void Reconnector::Lost(const std::string& why) {
    // Repeated reports of the same loss change nothing, so an outage is counted once and keeps its
    // first time.
    if (!port_.IsOpen()) return; // already waiting
    port_.CloseLost();
    if (!reopenable_)
        throw DeviceGone(why + "; a pseudo-terminal named by its number is not opened again (the "
                               "number goes to the next one made): name the end with 'kivo line "
                               "--link NAME'");
    ++outages_;
    lostAtUs_ = WallMicros();
    nextTryMs_ = NowMs() + RetryMs;
    // Forgotten for each new outage, so its first failure is printed even if the last outage ended
    // on the same text.
    lastError_.clear();
    std::fprintf(stderr, "%s: %s; waiting for it to come back\n", program_.c_str(), why.c_str());
}

// Gives -1 when the port is open and there is nothing to wait for, and 0 when an attempt is due.
int64_t Reconnector::WaitMs() const {
    if (port_.IsOpen()) return -1;
    const int64_t left = nextTryMs_ - NowMs();
    return left > 0 ? left : 0;
}

bool Reconnector::TryReopen() {
    if (port_.IsOpen()) return true;
    if (NowMs() < nextTryMs_) return false;
    // The next attempt counts from this one's start: a slow open does not shorten the pause.
    nextTryMs_ = NowMs() + RetryMs;
    try {
        port_.Reopen();
    } catch (const std::exception& e) {
        // An unchanged reason is printed once, not at every attempt; a different one is printed
        // again.
        if (lastError_ != e.what()) {
            lastError_ = e.what();
            std::fprintf(stderr, "%s: %s (trying again once a second)\n", program_.c_str(),
                         e.what());
        }
        return false;
    }
    backAtUs_ = WallMicros();
    RXLineQuiet();
    std::fprintf(stderr, "%s: %s is back: %s\n", program_.c_str(), port_.Path().c_str(),
                 OutageText(lostAtUs_, backAtUs_).c_str());
    return true;
}

bool Reconnector::WaitForDevice(const std::function<void()>& onReport) {
    for (;;) {
        if (StopRequested()) return false;
        const int64_t wait = WaitMs();
        // With no descriptors this is a plain sleep that signals can cut short.
        if (wait > 0 && WaitFor(nullptr, 0, static_cast<int>(wait)) < 0) {
            if (StopRequested()) return false;
            // Taking the request clears its flag even when onReport is empty; left set, it would
            // make every later WaitFor return at once.
            if (ReportRequested() && TakeReportRequest() && onReport) onReport();
            continue; // the rest of the pause
        }
        if (TryReopen()) return true;
    }
}

std::string OutageText(int64_t lostAtUs, int64_t backAtUs) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", static_cast<double>(backAtUs - lostAtUs) / 1e6);
    return "the device was away from " + format::TimeOfDayMicros(lostAtUs) + " for " + seconds +
           " s";
}

} // namespace kivo::tools
