// What the subcommands print about packets: one printer that writes each packet, statistics and
// decode result either as text (the monitor-log line, the statistics panel, the decode line) or
// as one JSON object per line, and writes it out at once.
#ifndef KIVO_TOOLS_PRINTER_H
#define KIVO_TOOLS_PRINTER_H

#include <kivo/kivo.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kivo::tools {

class Printer {
  public:
    explicit Printer(bool json) : json_(json) {}

    // A packet seen or sent on a device: its monitor-log line, or its JSON object with the time
    // and, when direction is not empty ("in", "out"), the direction.
    void Packet(const RXDataRecord& r, const std::vector<uint8_t>& raw,
                const char* direction = "") const;

    // The statistics panel's eight lines, or one "statistics" object.
    void Statistics(const StatisticsRecord& s) const;

    // Results of decoding a byte stream (no time: the bytes carry none): a good packet, one that
    // failed its check, bytes skipped between packets, and the start of a packet the input
    // ended in.
    void Decoded(const RXDataRecord& r, const std::vector<uint8_t>& raw) const;
    void Rejected(const std::vector<uint8_t>& raw) const;
    void Junk(const std::vector<uint8_t>& bytes) const;
    void Incomplete(const std::vector<uint8_t>& bytes) const;

  private:
    bool json_;
};

// "packet source=1 destination=4 EDM=4 ACK=1 CMD=0 data=[0] | 54 51 41 04 01 00 48 BA".
std::string DecodeLine(const RXDataRecord& r, const std::vector<uint8_t>& raw);

} // namespace kivo::tools

#endif
