// A serial device through POSIX termios: raw 8N1 at a chosen baud rate, no flow control, DTR and
// RTS off while idle. Sending keys RTS around the packet the way a half-duplex RS-485 driver
// needs it: wait while carrier detect is high, RTS on, the preamble "M", the packet, 5 ms after
// the last byte has left, RTS off. Pseudo-terminals have no modem lines; on them the modem calls
// fail with ENOTTY, which is otherwise ignored (and noted once on stderr when asked for).
#ifndef KIVO_TOOLS_SERIAL_H
#define KIVO_TOOLS_SERIAL_H

#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kivo::tools {

constexpr uint8_t PreambleByte = 0x4D; // "M", sent once before every packet

class SerialPort {
  public:
    // Opens and configures the device; throws Failure with one clear message when it does not
    // exist, is not a terminal, is busy (another kivo tool holds it) or cannot be set up.
    // Any baud rate from MinBaud to MaxBaud. `program` prefixes the note, given once when
    // `verbose`, that the device has no modem lines ("kivo node: ...").
    SerialPort(const std::string& path, long baud, const std::string& program,
               bool verbose = false);
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    int Fd() const { return fd_; }
    const std::string& Path() const { return path_; }

    // Reads what is waiting, without blocking. Throws Failure when the device has gone (the far
    // end of a pseudo-terminal closed, an adapter pulled).
    std::vector<uint8_t> ReadAvailable();

    // Sends one packet with the framing above. Throws Failure when the device has gone or a
    // write stalls for seconds; returns false when a stop signal ended the carrier wait.
    bool SendFramed(const std::vector<uint8_t>& packet);

    // Writes bytes as they are, without keying or preamble (a replayed capture holds both).
    // Throws Failure as SendFramed does.
    void WriteRaw(const std::vector<uint8_t>& bytes) { WriteAll(bytes.data(), bytes.size()); }

  private:
    bool ModemSet(int bits, bool on); // false when the device has no modem lines
    bool CarrierDetect();
    void WriteAll(const uint8_t* data, size_t n);
    void ModemWarning(int error);

    std::string path_;
    std::string program_;
    int fd_ = -1;
    bool verbose_ = false;
    bool modemLines_ = true; // cleared at the first ENOTTY
};

} // namespace kivo::tools

#endif
