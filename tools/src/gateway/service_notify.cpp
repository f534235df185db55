#include "service_notify.h"

#include "monotonic.h"

#include <cstdlib>

#ifdef KIVO_HAVE_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

namespace kivo::tools {

namespace {

void Notify(const std::string& state) {
#ifdef KIVO_HAVE_SYSTEMD
    sd_notify(0, state.c_str());
#else
    (void)state;
#endif
}

} // namespace

ServiceNotifier::ServiceNotifier() {
    const char* socket = std::getenv("NOTIFY_SOCKET");
    active_ = socket && *socket;
#ifdef KIVO_HAVE_SYSTEMD
    uint64_t usec = 0;
    if (active_ && sd_watchdog_enabled(0, &usec) > 0 && usec > 0)
        intervalMs_ = static_cast<int64_t>(usec / 2000);
    if (intervalMs_ == 0 && usec > 0) intervalMs_ = 1;
#endif
}

void ServiceNotifier::Ready(const std::string& status) {
    if (!active_ || ready_) return;
    ready_ = true;
    status_ = status;
    Notify("READY=1\nSTATUS=" + status);
    nextAliveMs_ = NowMs() + intervalMs_;
}

void ServiceNotifier::Status(const std::string& status) {
    if (!active_ || status == status_) return;
    status_ = status;
    Notify("STATUS=" + status);
}

void ServiceNotifier::Alive() {
    if (!active_ || intervalMs_ == 0) return;
    const int64_t now = NowMs();
    if (now < nextAliveMs_) return;
    Notify("WATCHDOG=1");
    nextAliveMs_ = now + intervalMs_;
}

int64_t ServiceNotifier::AliveDueMs() const {
    if (!active_ || intervalMs_ == 0) return -1;
    const int64_t left = nextAliveMs_ - NowMs();
    return left > 0 ? left : 0;
}

void ServiceNotifier::Stopping() {
    if (active_) Notify("STOPPING=1");
}

} // namespace kivo::tools
