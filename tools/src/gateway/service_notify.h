// Telling systemd how a service stands (sd_notify): ready, a status line, the watchdog's
// keep-alive, stopping. Outside systemd (no $NOTIFY_SOCKET), or in a build without libsystemd,
// every call does nothing.
#ifndef KIVO_TOOLS_SERVICE_NOTIFY_H
#define KIVO_TOOLS_SERVICE_NOTIFY_H

#include <cstdint>
#include <string>

namespace kivo::tools {

class ServiceNotifier {
  public:
    ServiceNotifier();

    // READY=1 with a status line, once.
    void Ready(const std::string& status);
    // STATUS=, when it differs from the last one sent.
    void Status(const std::string& status);
    // WATCHDOG=1 when half the watchdog's interval has passed since the last one; cheap to call
    // from every turn of a loop.
    void Alive();
    // Milliseconds until Alive has something to do, or -1 without a watchdog: a bound for the
    // loop's poll timeout.
    int64_t AliveDueMs() const;
    void Stopping();

  private:
    bool active_ = false;
    bool ready_ = false;
    int64_t intervalMs_ = 0; // half the watchdog's interval, 0 without one
    int64_t nextAliveMs_ = 0;
    std::string status_;
};

} // namespace kivo::tools

#endif
