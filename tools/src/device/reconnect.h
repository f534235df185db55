// Waiting for a device that went away and opening it again, for the programs that keep running
// across an outage (an adapter pulled and put back, a virtual line started again under the same
// name): the gateway, the monitor, the node and the capture.
#ifndef KIVO_TOOLS_RECONNECT_H
#define KIVO_TOOLS_RECONNECT_H

#include <cstdint>
#include <functional>
#include <string>

namespace kivo::tools {

class SerialPort;

class Reconnector {
  public:
    // Attempts to open the device again come at most this often.
    static constexpr int64_t RetryMs = 1000;

    // `program` prefixes what is said on standard error ("kivo monitor: ...").
    Reconnector(SerialPort& port, std::string program);

    // The device went away (`why`: the DeviceGone text): closes it without touching its lines,
    // counts the outage and says so once; the first attempt comes RetryMs later. A device named
    // as /dev/pts/N is not waited for: its number goes to the next pseudo-terminal made,
    // another program's. Then it throws DeviceGone saying so (a line started with
    // `kivo line --link NAME` is found under NAME again).
    void Lost(const std::string& why);

    bool Online() const;

    // Milliseconds until the next attempt is due (0 when due now), -1 while the device is open:
    // a loop that waits on other things too takes it as a bound of its poll timeout.
    int64_t WaitMs() const;

    // Tries to open the device when an attempt is due (otherwise does nothing); true when it is
    // open again. A reopened device starts afresh: the library's receiver drops a packet it had
    // begun, so bytes from before and after the outage never make one packet. A reason for
    // failing is said once while it stays the same.
    bool TryReopen();

    // Waits (poll timeouts, ended at once by SIGINT or SIGTERM) until the device is open again;
    // false when a stop signal came first. A SIGUSR1 meanwhile (after InstallReportSignal) is
    // answered by onReport at once, when given.
    bool WaitForDevice(const std::function<void()>& onReport = {});

    uint64_t Outages() const { return outages_; }
    // Wall-clock microseconds when the last outage began and ended (0 before the first).
    int64_t LostAtUs() const { return lostAtUs_; }
    int64_t BackAtUs() const { return backAtUs_; }

  private:
    SerialPort& port_;
    std::string program_;
    bool reopenable_ = true; // not a pseudo-terminal named by its number
    uint64_t outages_ = 0;
    int64_t nextTryMs_ = 0; // monotonic
    int64_t lostAtUs_ = 0, backAtUs_ = 0;
    std::string lastError_;
};

// "the device was away from 14:05:09.123456 for 2.345 s": the text that marks an outage.
std::string OutageText(int64_t lostAtUs, int64_t backAtUs);

} // namespace kivo::tools

#endif
