// The bus master on a serial device: the line's bytes go into a BusMaster, through a receiver that
// drops a partial packet at every gap, and the master's attempts go out on the device.
#ifndef KIVO_TOOLS_MASTER_DEVICE_H
#define KIVO_TOOLS_MASTER_DEVICE_H

#include "bus_master.h"
#include "edm_filter.h"
#include "listen.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace kivo::tools {

class SerialPort;

struct MasterSettings {
    long Baud = 9600;
    int64_t GapNs = 0; // > 0
    EdmFilter Accept;  // the packets taken at all (--require-check)
};

class DeviceMaster {
  public:
    using Emit = std::function<void(const MasterResult&)>;
    using Sent = std::function<void(const BuiltPacket&)>;

    // `onSent` sees each packet as it has gone out.
    DeviceMaster(SerialPort& port, const MasterSettings& settings, Emit emit, Sent onSent = {});

    // Runs one request to its result; late answers and unsolicited packets that arrive meanwhile
    // are emitted too. When the device goes away or a stop signal ends the wait, the request
    // gets an error result saying so and the Failure (DeviceGone, Interrupted) is thrown on.
    //
    // Results are held back while the master has something to do and emitted before it waits:
    // the result of one request goes out while the next one is on the line, not before it.
    // Flush emits what is held; a caller calls it before it waits itself and at its end.
    void Run(const MasterRequest& request);
    void Flush();

    // Takes what the device has received while no request runs, without waiting.
    void Idle();
    // When Idle has to run although nothing arrives (the line is about to turn quiet), or -1.
    int64_t IdleWakeNs() const { return QuietDueNs(state_); }

  private:
    SerialPort& port_;
    MasterSettings settings_;
    ListenState state_;
    BusMaster master_;
    Emit emit_;
    Sent onSent_;
    std::vector<MasterResult> held_;
};

} // namespace kivo::tools

#endif
