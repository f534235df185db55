// Direction control for a half-duplex RS-485 transceiver whose driver-enable pin hangs on RTS.
// Where the serial driver offers the kernel's RS-485 mode (TIOCGRS485/TIOCSRS485), the kernel
// raises RTS for each transmission and drops it after the last stop bit, with the delays given.
// Elsewhere RTS is keyed from user space: RTS to its sending level, the delay before, the bytes,
// tcdrain (the bytes have left the UART), the delay after, RTS back to its idle level.
#ifndef KIVO_TOOLS_RS485_H
#define KIVO_TOOLS_RS485_H

#include "cli.h"

#include <linux/serial.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kivo::tools {

struct Rs485Settings {
    bool Enabled = false;
    bool RtsHighOnSend = true; // RTS asserted while sending and released while idle, or the reverse
    int DelayBeforeMs = 0;     // between RTS reaching its sending level and the first byte
    int DelayAfterMs = 0;      // between the last byte having left and RTS returning to idle
};

constexpr int Rs485MaxDelayMs = 1000;

// --rs485, --rts-on-send high|low, --rts-delay-before MS, --rts-delay-after MS, with their help.
AcceptedOptions Rs485Options();

// The options above; the last three only together with --rs485.
Rs485Settings ParseRs485Settings(const ParsedArgs& parsed);

// Their lines for a command's --help, the same in every command that takes them.
std::string Rs485Help();

// The calls direction control makes on an open serial device. The program's serial port
// implements it over its file descriptor; tests implement it to see the exact sequence.
class PortControl {
  public:
    virtual ~PortControl() = default;
    // ioctl(fd, request, arg): 0, or -1 with errno set.
    virtual int Ioctl(unsigned long request, void* arg) = 0;
    // Writes every byte or throws Failure.
    virtual void Write(const uint8_t* data, size_t n) = 0;
    // tcdrain: 0, or -1 with errno set.
    virtual int Drain() = 0;
    virtual void PauseMs(int ms) = 0;
};

enum class Rs485Mode { Kernel, UserSpace };

class DirectionControl {
  public:
    DirectionControl(PortControl& port, const Rs485Settings& options, std::string device);

    // Switches the kernel's RS-485 mode on where the driver has it, else puts RTS at its idle
    // level. Throws Failure when the device has neither (a pseudo-terminal, say).
    Rs485Mode Setup();

    // Sends the bytes with the transceiver enabled for exactly as long as they take.
    void Send(const uint8_t* data, size_t n);

    // Puts back the RS-485 settings the device had before Setup (kernel mode only).
    void Restore();

    Rs485Mode Mode() const { return mode_; }

  private:
    void SetRts(bool high);

    PortControl& port_;
    Rs485Settings options_;
    std::string device_;
    Rs485Mode mode_ = Rs485Mode::UserSpace;
    bool saved_ = false;
    serial_rs485 before_{}; // the settings found at Setup
};

} // namespace kivo::tools

#endif
