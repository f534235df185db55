// Captures of a serial line in pcapng, the format Wireshark and tshark read. One section, one
// interface of link type LINKTYPE_USER0 (147, the first of the link types reserved for private
// use; a KIVO line has no registered one), whose name is the device and whose description names
// device and baud rate, time stamps in microseconds. Each event of the analyzer (a packet, a cut
// packet, a run of junk bytes) is one Enhanced Packet Block stamped with its first byte's time,
// its status ("good", "rejected", "cut", "junk") as the block's comment. The first record after
// an outage of the device carries a second comment that starts with GapPrefix and says when
// and for how long the device was away.
#ifndef KIVO_TOOLS_PCAPNG_H
#define KIVO_TOOLS_PCAPNG_H

#include <cstdint>
#include <string>
#include <vector>

namespace kivo::tools {

constexpr uint16_t KivoLinkType = 147; // LINKTYPE_USER0
constexpr const char* GapPrefix = "gap: ";

// Writes a capture to a file descriptor, one whole block per write, so a reader of a pipe (the
// extcap FIFO) sees each block as soon as it is written.
class PcapngWriter {
  public:
    // Writes the section header and the interface description. Throws Failure when the
    // descriptor does not take them.
    PcapngWriter(int fd, const std::string& device, long baud);
    // One block; returns false when the descriptor no longer takes data (the reader went away,
    // the disk is full), and errno says why.
    bool Write(int64_t timeUs, const std::vector<uint8_t>& bytes, const std::string& comment,
               const std::string& gap = {});

  private:
    bool WriteBlock(const std::vector<uint8_t>& block);
    int fd_;
};

// The section header and interface description the writer starts a capture with.
std::vector<uint8_t> PcapngHeader(const std::string& device, long baud);
// One Enhanced Packet Block on interface 0; `gap`, when not empty, a second comment.
std::vector<uint8_t> PcapngPacketBlock(int64_t timeUs, const std::vector<uint8_t>& bytes,
                                       const std::string& comment, const std::string& gap = {});

struct CaptureRecord {
    int64_t TimeUs = 0; // microseconds since 1970-01-01 UTC
    std::vector<uint8_t> Bytes;
    std::string Comment; // the first comment: the status, in the tools' captures
    std::string Gap{};   // a comment that starts with GapPrefix: the outage before this record
};

struct Capture {
    std::string Device;      // the first interface's name, when it has one
    std::string Description; // and its description
    std::vector<CaptureRecord> Records;
};

// True when the bytes begin like a pcapng file (a section header block).
bool LooksLikePcapng(const std::vector<uint8_t>& bytes);

// Reads a whole capture of either byte order, with any number of sections. Packets on
// interfaces of another link type are refused, as are damaged blocks: returns false with
// *error saying what and where.
bool ReadPcapng(const std::vector<uint8_t>& file, Capture* capture, std::string* error);

// Reads the file at path (throws Failure when it cannot be read or is not a KIVO capture).
Capture LoadCapture(const std::string& path);

} // namespace kivo::tools

#endif
