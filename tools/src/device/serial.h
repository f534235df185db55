// A serial device through POSIX termios: raw 8N1 at a chosen baud rate, no flow control, DTR and
// RTS off while idle. Sending keys RTS around the packet the way a half-duplex RS-485 driver
// needs it: wait while carrier detect is high, RTS on, the preamble "M", the packet, 5 ms after
// the last byte has left, RTS off. Pseudo-terminals have no modem lines; on them the modem calls
// fail with ENOTTY, which is otherwise ignored (and noted once on stderr when asked for).
#ifndef KIVO_TOOLS_SERIAL_H
#define KIVO_TOOLS_SERIAL_H

#include "cli.h"
#include "rs485.h"

#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kivo::tools {

constexpr uint8_t PreambleByte = 0x4D; // "M", sent once before every packet

// A pseudo-terminal carries bytes without a baud rate: a read returns at once whatever was
// written, so its bytes are not spread out over character times (ByteTimes with baud 0).
bool IsPseudoTerminal(int fd);

// Whether `path` itself (not a link to it) is a pseudo-terminal's device node, /dev/pts/N: its
// number goes to the next pseudo-terminal made once it is closed, another program's.
bool NamesPseudoTerminal(const std::string& path);

// The device went away while in use (a read or write hang-up, EIO, the adapter pulled): the one
// failure after which the same path may be opened again.
struct DeviceGone : Failure {
    using Failure::Failure;
};

// With rs485.Enabled, sending keys the transceiver by DirectionControl (the kernel's RS-485 mode,
// or RTS from user space with the given polarity and delays) instead of the fixed framing above;
// the carrier wait and the preamble stay.
class SerialPort : private PortControl {
  public:
    // Opens and configures the device; throws Failure with one clear message when it does not
    // exist, may not be opened (naming the group that may, and how to join it), is not a
    // terminal, is busy (a kivo tool or the demo window holds it) or cannot be set up, and when
    // --rs485 was asked for on a device that cannot key a transceiver. Any baud rate from MinBaud
    // to MaxBaud. `program` prefixes the note, given once when `verbose`, that the device has no
    // modem lines ("kivo node: ...").
    SerialPort(const std::string& path, long baud, const std::string& program, bool verbose = false,
               const Rs485Settings& rs485 = {});
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    int Fd() const { return fd_; } // -1 while closed after a loss (poll skips it)
    const std::string& Path() const { return path_; }
    bool IsOpen() const { return fd_ >= 0; }

    // After DeviceGone: closes the descriptor without touching the modem lines of a device that
    // has gone. Reopen opens the same path again with the same settings, throwing Failure as the
    // constructor does while the device is not back.
    void CloseLost();
    void Reopen();

    // Reads what is waiting, without blocking. Throws Failure when the device has gone (the far
    // end of a pseudo-terminal closed, an adapter pulled).
    std::vector<uint8_t> ReadAvailable();

    // Sends one packet with the framing above. Throws Failure when the device has gone or a
    // write stalls for seconds; returns false when a stop signal ended the carrier wait.
    bool SendFramed(const std::vector<uint8_t>& packet);

    // Waits until every byte written has left the device (tcdrain). Throws Failure when the
    // device has gone.
    void WaitSent();

    // Writes bytes as they are, without a preamble (a replayed capture holds it), through the
    // RS-485 direction control when the port has one. Throws Failure as SendFramed does.
    void WriteRaw(const std::vector<uint8_t>& bytes);

  private:
    void Open(); // opens and configures path_ with the settings kept below
    void CloseFd();
    bool ModemSet(int bits, bool on); // false when the device has no modem lines
    bool CarrierDetect();
    void WriteAll(const uint8_t* data, size_t n);
    void ModemWarning(int error);

    // What direction control does on this device.
    int Ioctl(unsigned long request, void* arg) override;
    void Write(const uint8_t* data, size_t n) override { WriteAll(data, n); }
    int Drain() override;
    void PauseMs(int ms) override;

    std::string path_;
    std::string program_;
    long baud_ = 0;
    Rs485Settings rs485_;
    int fd_ = -1;
    bool verbose_ = false;
    bool modemLines_ = true;                      // cleared at the first ENOTTY
    std::unique_ptr<DirectionControl> direction_; // only with --rs485
};

} // namespace kivo::tools

#endif
