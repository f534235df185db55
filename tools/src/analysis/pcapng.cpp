/*
 * Writes and reads pcapng captures of a serial line. On the way out, block bodies are built in
 * memory, framed with their lengths and handed to the descriptor in one call each. On the way in,
 * PcapngReader pulls one block at a time from a callback, checks its framing and returns the next
 * packet as a record. Byte order and the interface list are state carried from block to block, so
 * blocks must be read in file order. ReadPcapng feeds the reader from memory and CaptureFile from
 * a descriptor, which turns CaptureError into a Failure naming the input.
 */
#include "pcapng.h"

#include "cli.h"
#include "write_whole.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kivo::tools {

namespace {

// These four bytes read the same in both directions, so a section header is recognized before the
// byte order is known.
constexpr uint32_t SectionHeaderType = 0x0A0D0D0A;
constexpr uint32_t InterfaceType = 1;
constexpr uint32_t SimplePacketType = 3;
constexpr uint32_t EnhancedPacketType = 6;
constexpr uint32_t ByteOrderMagic = 0x1A2B3C4D;
// End and comment are common to the block types; the other codes belong to one type, and the same
// number can mean something else in another block.
constexpr uint16_t OptEnd = 0, OptComment = 1;
constexpr uint16_t OptIfName = 2, OptIfDescription = 3, OptIfTsResol = 9, OptIfTsOffset = 14;
constexpr uint16_t OptShbUserAppl = 4;

// Little-endian output; readers accept either byte order, writers choose one.
void Put16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
// The low half goes first: 0x12345678 becomes 78 56 34 12.
void Put32(std::vector<uint8_t>& b, uint32_t v) {
    Put16(b, static_cast<uint16_t>(v));
    Put16(b, static_cast<uint16_t>(v >> 16));
}
// Padding counts from the start of the vector. That also aligns the finished block, because Block
// puts exactly 8 bytes before the body.
void Pad4(std::vector<uint8_t>& b) {
    while (b.size() % 4)
        b.push_back(0);
}
void PutOption(std::vector<uint8_t>& b, uint16_t code, const void* value, size_t n) {
    Put16(b, code);
    // The length is that of the value without its padding, and n must fit in 16 bits. The one-byte
    // time resolution 6 becomes 09 00 01 00 06 00 00 00.
    Put16(b, static_cast<uint16_t>(n));
    const uint8_t* p = static_cast<const uint8_t*>(value);
    b.insert(b.end(), p, p + n);
    Pad4(b);
}
void PutText(std::vector<uint8_t>& b, uint16_t code, const std::string& text) {
    // An option's length field holds at most 65535 bytes; longer texts are cut.
    PutOption(b, code, text.data(), std::min<size_t>(text.size(), 0xFFFC));
}

// Wraps a block body in its type and the total length before and after it.
std::vector<uint8_t> Block(uint32_t type, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> b;
    // The 12 bytes are the type and the two lengths. The body must already be padded to four
    // bytes: 8 packet bytes without options make a body of 28 and a total of 40.
    const uint32_t total = static_cast<uint32_t>(body.size() + 12);
    Put32(b, type);
    Put32(b, total);
    b.insert(b.end(), body.begin(), body.end());
    Put32(b, total);
    return b;
}

// A view of bytes it does not own, valid only while the block buffer is unchanged. The number
// readers do not check the range; callers compare offsets with the block's end first. Values are
// put together as little-endian whatever the host, and swap reverses them for a big-endian file.
class Reader {
  public:
    Reader(const uint8_t* p, size_t n, bool swap) : p_(p), n_(n), swap_(swap) {}
    bool Has(size_t at, size_t n) const { return at <= n_ && n <= n_ - at; }
    uint16_t U16(size_t at) const {
        const uint16_t v = static_cast<uint16_t>(p_[at] | p_[at + 1] << 8);
        return swap_ ? static_cast<uint16_t>(v >> 8 | v << 8) : v;
    }
    uint32_t U32(size_t at) const {
        uint32_t v = static_cast<uint32_t>(p_[at]) | static_cast<uint32_t>(p_[at + 1]) << 8 |
                     static_cast<uint32_t>(p_[at + 2]) << 16 |
                     static_cast<uint32_t>(p_[at + 3]) << 24;
        if (swap_) v = (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
        return v;
    }
    uint64_t U64(size_t at) const {
        // A 64-bit value is two 32-bit words, the high one first in the file's byte order.
        const uint64_t first = U32(at), second = U32(at + 4);
        // In a little-endian file the second word is the high half, in a big-endian one the first.
        return swap_ ? first << 32 | second : second << 32 | first;
    }
    const uint8_t* Ptr(size_t at) const { return p_ + at; }

  private:
    const uint8_t* p_;
    size_t n_;
    bool swap_;
};

// A time stamp in the interface's units as microseconds.
int64_t ToMicros(uint64_t ts, uint8_t tsResol, int64_t tsOffsetS) {
    // The top bit of the resolution chooses the base, 2 or 10, and the low seven bits are the
    // negative exponent. The 128-bit arithmetic keeps the scaling by a million from overflowing.
    const unsigned v = tsResol & 0x7F;
    unsigned __int128 us;
    if (tsResol & 0x80) {
        // For 0x8A the unit is 1/1024 s: 2048 units give 2048 * 1000000 >> 10 = 2000000 us.
        us = (static_cast<unsigned __int128>(ts) * 1000000u) >> std::min(v, 127u);
    } else if (v >= 6) {
        // Units of a microsecond or finer are divided down: nanoseconds (v = 9) by 1000. From v =
        // 26 on the divisor exceeds any 64-bit stamp and the result is 0.
        unsigned __int128 d = 1;
        for (unsigned k = 6; k < v && k < 45; ++k)
            d *= 10;
        us = ts / d;
    } else {
        // Coarser units are multiplied up: 1500 ms (v = 3) gives 1500000 us.
        us = ts;
        for (unsigned k = v; k < 6; ++k)
            us *= 10;
    }
    // A file may hold any values: the sum wraps instead of overflowing.
    return static_cast<int64_t>(static_cast<uint64_t>(us) +
                                static_cast<uint64_t>(tsOffsetS) * 1000000u);
}

// Walks the options of a block, from `at` up to `end`; `take` gets each code and value.
template <typename F> bool Options(const Reader& r, size_t at, size_t end, F take) {
    // The end marker is optional: a list that simply runs out is accepted as well. False means
    // only that a value would reach past the block's end.
    while (at + 4 <= end) {
        const uint16_t code = r.U16(at), len = r.U16(at + 2);
        at += 4;
        if (code == OptEnd) return true;
        if (len > end - at) return false;
        take(code, at, len);
        // Values are padded to four bytes, so a length of 5 moves on by 8. This may step past
        // `end`, which ends the loop.
        at += (len + 3u) & ~3u;
    }
    return true;
}

} // namespace

std::vector<uint8_t> PcapngHeader(const std::string& device, long baud) {
    std::vector<uint8_t> shb;
    Put32(shb, ByteOrderMagic);
    Put16(shb, 1); // version 1.0
    Put16(shb, 0);
    Put32(shb, 0xFFFFFFFF); // section length unknown
    Put32(shb, 0xFFFFFFFF);
    PutText(shb, OptShbUserAppl, "kivo");
    // One 32-bit zero is the end marker's code and its length together.
    Put32(shb, OptEnd);

    std::vector<uint8_t> idb;
    Put16(idb, KivoLinkType);
    Put16(idb, 0);
    Put32(idb, 0); // no snapshot limit
    PutText(idb, OptIfName, device);
    PutText(idb, OptIfDescription,
            "KIVO serial line " + device + " at " + std::to_string(baud) + " baud 8N1");
    // Ten to the power of -6: time stamps count microseconds, as PcapngPacketBlock writes them.
    const uint8_t micro = 6;
    PutOption(idb, OptIfTsResol, &micro, 1);
    Put32(idb, OptEnd);

    std::vector<uint8_t> out = Block(SectionHeaderType, shb);
    const std::vector<uint8_t> second = Block(InterfaceType, idb);
    out.insert(out.end(), second.begin(), second.end());
    return out;
}

std::vector<uint8_t> PcapngPacketBlock(int64_t timeUs, const std::vector<uint8_t>& bytes,
                                       const std::string& comment, const std::string& gap) {
    std::vector<uint8_t> epb;
    const uint64_t ts = static_cast<uint64_t>(timeUs);
    Put32(epb, 0); // interface 0
    // The stamp is written as two words, high one first, even though each word is little-endian.
    Put32(epb, static_cast<uint32_t>(ts >> 32));
    Put32(epb, static_cast<uint32_t>(ts));
    // Captured and original length are equal, since packets are stored whole.
    Put32(epb, static_cast<uint32_t>(bytes.size()));
    Put32(epb, static_cast<uint32_t>(bytes.size()));
    epb.insert(epb.end(), bytes.begin(), bytes.end());
    Pad4(epb);
    // Both texts use the same option code. The reader tells them apart by GapPrefix, not by order,
    // so `gap` must start with it.
    if (!comment.empty()) PutText(epb, OptComment, comment);
    if (!gap.empty()) PutText(epb, OptComment, gap);
    if (!comment.empty() || !gap.empty()) Put32(epb, OptEnd);
    return Block(EnhancedPacketType, epb);
}

PcapngWriter::PcapngWriter(int fd, const std::string& device, long baud) : fd_(fd) {
    if (!WriteBlock(PcapngHeader(device, baud)))
        throw Failure(std::string("cannot write the capture: ") + std::strerror(errno));
}

bool PcapngWriter::Write(int64_t timeUs, const std::vector<uint8_t>& bytes,
                         const std::string& comment, const std::string& gap) {
    return WriteBlock(PcapngPacketBlock(timeUs, bytes, comment, gap));
}

bool PcapngWriter::WriteBlock(const std::vector<uint8_t>& block) {
    // Whole blocks only: a capture file that meets its size limit or a full disk ends with the
    // last block that fitted, and stays readable.
    const int error = WriteWhole(fd_, block.data(), block.size());
    // WriteWhole returns its error; copying it to errno lets the constructor and the callers of
    // Write report the reason.
    if (error != 0) errno = error;
    return error == 0;
}

bool LooksLikePcapng(const std::vector<uint8_t>& bytes) {
    return bytes.size() >= 12 && bytes[0] == 0x0A && bytes[1] == 0x0D && bytes[2] == 0x0D &&
           bytes[3] == 0x0A;
}

PcapngReader::PcapngReader(Source source) : source_(std::move(source)) {}

void PcapngReader::Fail(const std::string& what, uint64_t at) const {
    throw CaptureError(what + " at byte " + std::to_string(at));
}

size_t PcapngReader::Pull(size_t n) {
    const size_t have = block_.size();
    // The buffer grows first so that the source can write straight into it, then shrinks to what
    // arrived. Growing may move the data, so pointers into block_ do not survive a call.
    block_.resize(have + n);
    const size_t got = source_(block_.data() + have, n);
    block_.resize(have + got);
    return got;
}

bool PcapngReader::Next(CaptureRecord* record) {
    for (;;) {
        // Errors name the block's start, and at_ moves on only after the whole block has arrived.
        const uint64_t at = at_;
        block_.clear();
        // Every block begins with its type and total length, and no block is shorter than 12
        // bytes: the type, the length before and after. A section header's byte-order magic
        // follows its length within those 12 bytes and decides how to read both.
        const size_t head = Pull(12);
        if (!started_) {
            if (head < 12 || !LooksLikePcapng(block_))
                Fail("not a pcapng file (no section header)", 0);
            started_ = true;
        }
        // Input that ends exactly between two blocks is a normal end; 1 to 11 stray bytes are
        // damage.
        if (head == 0) return false;
        if (head < 12) Fail("truncated block", at);
        const bool section = Reader(block_.data(), 12, false).U32(0) == SectionHeaderType;
        if (section) {
            // Read as little-endian, the magic comes out either as itself or reversed, which marks
            // a big-endian section. This must be settled before the length is read, and each
            // section may differ.
            const uint32_t magic = Reader(block_.data(), 12, false).U32(8);
            if (magic == ByteOrderMagic)
                swap_ = false;
            else if (magic == 0x4D3C2B1A)
                swap_ = true;
            else
                Fail("bad byte-order magic", at);
            // Interface ids start again at 0 in each section.
            interfaces_.clear();
        }
        const uint32_t type = Reader(block_.data(), 12, swap_).U32(0);
        const uint32_t total = Reader(block_.data(), 12, swap_).U32(4);
        // Checked before the rest is pulled, so that a damaged length cannot size the buffer.
        if (total > MaxPcapngBlock)
            Fail("block of " + std::to_string(total) + " bytes, more than the " +
                     std::to_string(MaxPcapngBlock) + " a block may have,",
                 at);
        if (total < 12 || total % 4 != 0) Fail("bad block length", at);
        // 12 bytes of framing and 16 of fixed fields (magic, version, section length) make 28.
        if (section && total < 28) Fail("truncated section header", at);
        // The rest of the block, at most MaxPcapngBlock bytes: the one block held at a time.
        if (Pull(total - 12) < total - 12) Fail("truncated block", at);
        at_ += total;
        const Reader r(block_.data(), block_.size(), swap_);
        // The length is repeated at the block's end; a mismatch shows that the framing is lost.
        if (r.U32(total - 4) != total) Fail("block lengths disagree", at);
        const size_t body = 8, end = total - 4;
        // Section headers and block types not handled here match no branch, and the loop goes on
        // to the next block.
        if (type == InterfaceType) {
            if (end - body < 8) Fail("short interface description", at);
            Interface i;
            i.LinkType = r.U16(body);
            // Decided before the options are walked; otherwise storing the name would keep the
            // description that follows from being taken.
            const bool first = interfaces_.empty() && device_.empty();
            const bool ok = Options(r, body + 8, end, [&](uint16_t code, size_t v, uint16_t len) {
                const std::string text(reinterpret_cast<const char*>(r.Ptr(v)), len);
                if (code == OptIfTsResol && len >= 1) i.TsResol = *r.Ptr(v);
                if (code == OptIfTsOffset && len >= 8) i.TsOffsetS = static_cast<int64_t>(r.U64(v));
                if (first && code == OptIfName) device_ = text;
                if (first && code == OptIfDescription) description_ = text;
            });
            if (!ok) Fail("bad interface option", at);
            interfaces_.push_back(i);
        } else if (type == EnhancedPacketType || type == SimplePacketType) {
            CaptureRecord rec;
            size_t data, captured;
            const Interface* i = nullptr;
            if (type == EnhancedPacketType) {
                if (end - body < 20) Fail("short packet block", at);
                const uint32_t id = r.U32(body);
                if (id >= interfaces_.size()) Fail("packet on an undescribed interface", at);
                i = &interfaces_[id];
                // The fixed fields are id, time high, time low, captured length and original
                // length, 20 bytes in all, with the packet after them.
                const uint64_t ts = static_cast<uint64_t>(r.U32(body + 4)) << 32 | r.U32(body + 8);
                rec.TimeUs = ToMicros(ts, i->TsResol, i->TsOffsetS);
                captured = r.U32(body + 12);
                data = body + 20;
            } else {
                if (end - body < 4) Fail("short packet block", at);
                if (interfaces_.empty()) Fail("packet on an undescribed interface", at);
                i = &interfaces_[0];
                // A simple packet has no time, so TimeUs stays 0, and it belongs to interface 0.
                // It gives only the original length, which can exceed what was stored, so the
                // block's room limits it.
                captured = std::min<size_t>(r.U32(body), end - body - 4);
                data = body + 4;
            }
            // Checked for each packet, not for each interface, so a capture may describe foreign
            // interfaces as long as no packet uses them.
            if (i->LinkType != KivoLinkType)
                Fail("packet of link type " + std::to_string(i->LinkType) + ", not a KIVO line (" +
                         std::to_string(KivoLinkType) + ")",
                     at);
            // Must precede the copy below, since the captured length comes from the file.
            if (captured > end - data) Fail("packet longer than its block", at);
            rec.Bytes.assign(r.Ptr(data), r.Ptr(data) + captured);
            if (type == EnhancedPacketType) {
                // Options start after the padded packet: 5 captured bytes take up 8. Without
                // options this equals `end` and the walk finds nothing.
                const size_t options = data + ((captured + 3) & ~size_t{3});
                const bool ok =
                    options > end ||
                    Options(r, options, end, [&](uint16_t code, size_t v, uint16_t len) {
                        if (code != OptComment) return;
                        const std::string text(reinterpret_cast<const char*>(r.Ptr(v)), len);
                        // Of several ordinary comments the first non-empty one is kept; of several
                        // gap comments the last.
                        if (text.rfind(GapPrefix, 0) == 0)
                            rec.Gap = text;
                        else if (rec.Comment.empty())
                            rec.Comment = text;
                    });
                if (!ok) Fail("bad packet option", at);
            }
            *record = std::move(rec);
            return true;
        }
    }
}

bool ReadPcapng(const std::vector<uint8_t>& file, Capture* capture, std::string* error) {
    size_t at = 0;
    PcapngReader reader([&](uint8_t* into, size_t n) {
        // Clamping to what is left makes a short count, and finally 0, signal the end as Source
        // requires.
        n = std::min(n, file.size() - at);
        std::copy_n(file.data() + at, n, into);
        at += n;
        return n;
    });
    *capture = Capture{};
    try {
        CaptureRecord rec;
        while (reader.Next(&rec))
            capture->Records.push_back(std::move(rec));
    } catch (const CaptureError& e) {
        *error = e.what();
        // The records before the damaged block remain in *capture, while Device and Description
        // stay empty.
        return false;
    }
    capture->Device = reader.Device();
    capture->Description = reader.Description();
    return true;
}

CaptureFile::CaptureFile(const std::string& path) : name_(path == "-" ? "standard input" : path) {
    auto fail = [&](const std::string& why) { return Failure(name_ + ": " + why); };
    if (path == "-") {
        fd_.Fd = STDIN_FILENO;
    } else {
        // A FIFO is a stream like standard input: the open waits for its writer.
        int fd;
        // A signal can interrupt an open that is waiting for a FIFO's writer, so it is tried
        // again.
        do {
            fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) throw fail(std::strerror(errno));
        fd_.Fd = fd;
        // From here on the member's destructor closes the descriptor, also when a later step of
        // this constructor throws.
        fd_.Owned = true;
    }
    struct stat st {};
    if (fstat(fd_.Fd, &st) != 0) throw fail(std::strerror(errno));
    if (S_ISDIR(st.st_mode)) throw fail("is a directory, not a capture");
    // Standard input may be a regular file already read in part, so the current place is
    // remembered instead of assuming 0. A negative start stands for a stream.
    const off_t start = S_ISREG(st.st_mode) ? lseek(fd_.Fd, 0, SEEK_CUR) : -1;
    // A stream needs its reader too, so this comes before the return; nothing has been read from
    // it yet.
    Rewind();
    if (start < 0) return;
    // A regular file is read through once first, so that a damaged one is refused before any
    // of its records is used, and its records are counted; the second reading stops where the
    // first one ended, at a block boundary, even when the file grows meanwhile.
    size_t count = 0;
    CaptureRecord rec;
    while (Next(&rec))
        ++count;
    count_ = count;
    // Offset counts from where reading began, just as `read` does in Rewind, so the limit holds
    // for a start other than 0 as well.
    limit_ = reader_->Offset();
    if (lseek(fd_.Fd, start, SEEK_SET) < 0) throw fail(std::strerror(errno));
    // A new reader is needed, because the used one still holds the offset, byte order and
    // interfaces of the first pass.
    Rewind();
}

CaptureFile::Descriptor::~Descriptor() {
    if (Owned) ::close(Fd);
}

void CaptureFile::Rewind() {
    // The count is captured by value and lives in the callback, so each new reader starts from 0.
    // limit_ is read through `this` at each call; during the first pass it is still the maximum
    // and sets no bound.
    uint64_t read = 0;
    reader_ = std::make_unique<PcapngReader>([this, read](uint8_t* into, size_t n) mutable {
        // At the limit n becomes 0, and the reader sees a normal end at a block boundary.
        n = static_cast<size_t>(std::min<uint64_t>(n, limit_ - read));
        size_t got = 0;
        // A pipe may deliver less than asked for. The reader takes a short count as the end of
        // input, so the loop goes on until n bytes or the real end.
        while (got < n) {
            const ssize_t r = ::read(fd_.Fd, into + got, n - got);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) throw CaptureError(std::string("cannot read: ") + std::strerror(errno));
            if (r == 0) break;
            got += static_cast<size_t>(r);
        }
        read += got;
        return got;
    });
}

bool CaptureFile::Next(CaptureRecord* record) {
    try {
        return reader_->Next(record);
    } catch (const CaptureError& e) {
        // Adds the input's name to the reader's message. The constructor's counting pass goes
        // through here too, so damage found on opening is reported in the same form.
        throw Failure(name_ + ": " + e.what());
    }
}

} // namespace kivo::tools
