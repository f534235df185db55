/*
 * Parses the RS-485 options into settings and keys a transceiver with them through the calls of a
 * PortControl. Setup has to run before the first Send, because it settles the mode: in kernel mode
 * Send is a plain write, in user space it brackets the write with RTS changes. Kernel mode also
 * has Setup keep the settings it found, which Restore later writes back. Bad options end in
 * UsageError, device errors in Failure.
 */
#include "rs485.h"

#include "cli.h"

#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

namespace kivo::tools {

namespace {

// The driver has no such call: ENOTTY from the tty layer, EINVAL or EOPNOTSUPP from drivers
// that know the call but not the mode.
bool Unsupported(int error) {
    return error == ENOTTY || error == EINVAL || error == EOPNOTSUPP;
}

} // namespace

// The entry for rts-delay-after has no help text because the one before it describes both delays.
AcceptedOptions Rs485Options() {
    return {
        {"rs485", false, false, 0, "--rs485",
         "key an RS-485 transceiver's driver enable on RTS: by the kernel's\n"
         "RS-485 mode where the driver has it, else from here, with RTS at its\n"
         "sending level only until the last byte has left (tcdrain)"},
        {"rts-on-send", true, false, 0, "--rts-on-send LEVEL",
         "\nRTS level while sending: high (default) or low (inverted adapters)"},
        {"rts-delay-before", true, false, 0, "--rts-delay-before MS, --rts-delay-after MS",
         "\n0..1000 ms between RTS and the first byte, and between the last byte\n"
         "and RTS back (default 0)"},
        {"rts-delay-after"},
    };
}

std::string Rs485Help() {
    return OptionLines(Rs485Options(), 18);
}

Rs485Settings ParseRs485Settings(const ParsedArgs& parsed) {
    Rs485Settings o;
    o.Enabled = parsed.Has("rs485");
    // A dependent option without --rs485 is refused, not ignored: "--rts-on-send low" alone would
    // otherwise leave the user believing RTS is inverted.
    for (const char* name : {"rts-on-send", "rts-delay-before", "rts-delay-after"})
        if (parsed.Has(name) && !o.Enabled)
            throw UsageError(std::string("--") + name + " needs --rs485");
    if (parsed.Has("rts-on-send")) {
        const std::string level = parsed.Value("rts-on-send");
        // The comparison is exact, so "High" or an empty level is refused too.
        if (level != "high" && level != "low")
            throw UsageError("--rts-on-send: '" + level + "' is neither high nor low");
        o.RtsHighOnSend = level == "high";
    }
    if (parsed.Has("rts-delay-before"))
        o.DelayBeforeMs = static_cast<int>(ParseInteger(parsed.Value("rts-delay-before"), 0,
                                                        Rs485MaxDelayMs, "--rts-delay-before"));
    if (parsed.Has("rts-delay-after"))
        o.DelayAfterMs = static_cast<int>(
            ParseInteger(parsed.Value("rts-delay-after"), 0, Rs485MaxDelayMs, "--rts-delay-after"));
    return o;
}

DirectionControl::DirectionControl(PortControl& port, const Rs485Settings& options,
                                   std::string device)
    : port_(port), options_(options), device_(std::move(device)) {}

Rs485Mode DirectionControl::Setup() {
    serial_rs485 conf{};
    if (port_.Ioctl(TIOCGRS485, &conf) == 0) {
        // Copied before the flags are edited, so Restore gets back what the device had.
        before_ = conf;
        // Keep what the system configured beyond direction control (bus termination, say).
        conf.flags &= ~static_cast<uint32_t>(SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND |
                                             SER_RS485_RTS_AFTER_SEND | SER_RS485_RX_DURING_TX);
        // Exactly one of the two level flags is set, after both were cleared above: RTS_ON_SEND
        // means high while sending and low when idle, RTS_AFTER_SEND the reverse.
        conf.flags |= SER_RS485_ENABLED |
                      (options_.RtsHighOnSend ? SER_RS485_RTS_ON_SEND : SER_RS485_RTS_AFTER_SEND);
        conf.delay_rts_before_send = static_cast<uint32_t>(options_.DelayBeforeMs);
        conf.delay_rts_after_send = static_cast<uint32_t>(options_.DelayAfterMs);
        if (port_.Ioctl(TIOCSRS485, &conf) == 0) {
            // Set only after the driver took the new settings, so Restore leaves a device alone
            // that Setup did not change.
            saved_ = true;
            mode_ = Rs485Mode::Kernel;
            return mode_;
        }
        // A driver may answer the read and still not support the write. That case falls through to
        // user-space keying, as an unsupported read does; other errors are real failures.
        if (!Unsupported(errno))
            throw Failure(device_ + ": cannot switch on RS-485 mode: " + std::strerror(errno));
    } else if (!Unsupported(errno)) {
        throw Failure(device_ + ": cannot read the RS-485 settings: " + std::strerror(errno));
    }
    mode_ = Rs485Mode::UserSpace;
    int rts = TIOCM_RTS;
    // Idle is the opposite of the sending level: with RtsHighOnSend the bit is cleared here,
    // otherwise set.
    if (port_.Ioctl(options_.RtsHighOnSend ? TIOCMBIC : TIOCMBIS, &rts) != 0) {
        // Kept at once, since building the message could change errno.
        const int e = errno;
        if (Unsupported(e))
            throw Failure(device_ + " has neither the kernel's RS-485 mode nor an RTS line (" +
                          std::strerror(e) + "): --rs485 cannot key the transceiver");
        throw Failure(device_ + ": cannot switch RTS: " + std::strerror(e));
    }
    return mode_;
}

void DirectionControl::SetRts(bool high) {
    int rts = TIOCM_RTS;
    if (port_.Ioctl(high ? TIOCMBIS : TIOCMBIC, &rts) != 0)
        throw Failure(device_ + ": cannot switch RTS: " + std::strerror(errno));
}

void DirectionControl::Send(const uint8_t* data, size_t n) {
    if (mode_ == Rs485Mode::Kernel) {
        port_.Write(data, n);
        return;
    }
    SetRts(options_.RtsHighOnSend);
    if (options_.DelayBeforeMs > 0) port_.PauseMs(options_.DelayBeforeMs);
    try {
        port_.Write(data, n);
        // RTS must not drop while the UART still shifts bytes out.
        if (port_.Drain() != 0)
            throw Failure(device_ +
                          ": cannot wait for the bytes to leave: " + std::strerror(errno));
    } catch (...) {
        // Never leave the transceiver driving the bus: it would block every other node.
        int rts = TIOCM_RTS;
        // Calls Ioctl directly and ignores its result: SetRts could throw here and replace the
        // failure being passed on.
        port_.Ioctl(options_.RtsHighOnSend ? TIOCMBIC : TIOCMBIS, &rts);
        throw;
    }
    // Counted from the end of the drain, not of the write. With high, 2 ms before and 3 ms after:
    // RTS high, 2 ms, bytes, drain, 3 ms, RTS low.
    if (options_.DelayAfterMs > 0) port_.PauseMs(options_.DelayAfterMs);
    SetRts(!options_.RtsHighOnSend);
}

// Does nothing in user-space mode or on a second call. A refused ioctl is not reported.
void DirectionControl::Restore() {
    if (!saved_) return;
    port_.Ioctl(TIOCSRS485, &before_);
    saved_ = false;
}

} // namespace kivo::tools
