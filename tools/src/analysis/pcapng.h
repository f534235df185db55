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

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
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
    // One block, written whole or not at all (WriteWhole); returns false when the descriptor
    // no longer takes data (the reader went away, the disk is full, the file-size limit is
    // reached), and errno says why.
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

// The largest block a capture may hold, far above any block of a serial line's capture; a
// block that announces more is refused, so a reader never holds more than this.
constexpr size_t MaxPcapngBlock = size_t{16} << 20;

// A capture that cannot be read: what is wrong and at which byte of the file.
struct CaptureError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads a capture of either byte order, with any number of sections, one block at a time:
// memory stays bounded by MaxPcapngBlock whatever the input. Packets on interfaces of another
// link type are refused, as are damaged blocks.
class PcapngReader {
  public:
    // Puts up to n bytes of the input into `into` and returns how many; fewer than n only at
    // the input's end. Throws CaptureError when the input cannot be read.
    using Source = std::function<size_t(uint8_t* into, size_t n)>;
    explicit PcapngReader(Source source);

    // The next record; false at the end of the capture (which is at a block boundary). Throws
    // CaptureError "WHAT at byte N" for a damaged or foreign block, N where the block starts.
    bool Next(CaptureRecord* record);

    // The first interface's name and description, once its block has been read.
    const std::string& Device() const { return device_; }
    const std::string& Description() const { return description_; }
    // How many bytes the blocks read so far hold: where the next block starts.
    uint64_t Offset() const { return at_; }

  private:
    struct Interface {
        uint16_t LinkType = 0;
        uint8_t TsResol = 6; // 10^-6 s
        int64_t TsOffsetS = 0;
    };
    [[noreturn]] void Fail(const std::string& what, uint64_t at) const;
    size_t Pull(size_t n); // appends up to n bytes of the input to block_

    Source source_;
    std::vector<uint8_t> block_; // the block being read
    std::vector<Interface> interfaces_;
    std::string device_, description_;
    uint64_t at_ = 0;
    bool started_ = false;
    bool swap_ = false;
};

// Reads a whole capture held in memory (throws nothing): false with *error saying what and
// where for a file the reader refuses.
bool ReadPcapng(const std::vector<uint8_t>& file, Capture* capture, std::string* error);

// A capture read from a file, record by record, or from standard input for "-". A directory
// is refused. A regular file is read through once when it is opened, so a damaged one is
// refused before any record is used and Count says how many it holds; a stream (standard
// input, a FIFO, a device) cannot be read twice, so a damaged block there ends the reading
// after the records before it. Either way one block at a time is held.
class CaptureFile {
  public:
    // Throws Failure "NAME: reason", NAME the path or "standard input".
    explicit CaptureFile(const std::string& path);
    CaptureFile(const CaptureFile&) = delete;
    CaptureFile& operator=(const CaptureFile&) = delete;

    // The next record; false at the end. Throws Failure "NAME: WHAT at byte N".
    bool Next(CaptureRecord* record);
    // How many records a regular file holds; none for a stream.
    std::optional<size_t> Count() const { return count_; }
    const std::string& Name() const { return name_; }

  private:
    struct Descriptor {
        int Fd = -1;
        bool Owned = false; // closed on destruction (standard input is not)
        Descriptor() = default;
        Descriptor(const Descriptor&) = delete;
        Descriptor& operator=(const Descriptor&) = delete;
        ~Descriptor();
    };
    void Rewind(); // a reader from the descriptor's current place, up to limit_

    std::string name_;
    Descriptor fd_;
    std::unique_ptr<PcapngReader> reader_;
    std::optional<size_t> count_;
    uint64_t limit_ = UINT64_MAX;
};

} // namespace kivo::tools

#endif
