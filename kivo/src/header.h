// The KIVO packet header: size tables, the header codec and the address-size rule.
//
// Wire layout, offsets from 0 at the sync byte:
//   0      sync byte 0x54
//   1      HDB2 = DAB(7-6) SAB(5-4) PFB(3-2) ACK(1-0)
//   2      HDB1 = CMD(7) EDM(6-4) NDB(3-0)
//   3..    destination address, source address (each MSB first), flag bytes, data bytes DBn..DB1,
//          error-detection bytes (ErrB1 last)
#pragma once

#include "kivo/kivo.h"
#include "kivo/wire.h"
#include "trace.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kivo::detail {

using wire::HeaderFields;
using wire::SplitHeader;
constexpr uint8_t SyncByte = wire::SyncByte;

// Check bytes per EDM, from the wire table's rows, and data bytes per NDB code.
constexpr std::array<uint8_t, 8> MakeEDMSize() {
    std::array<uint8_t, 8> t{};
    for (std::size_t edm = 0; edm < t.size(); ++edm)
        t[edm] = wire::Methods[edm].CheckBytes;
    return t;
}
inline constexpr std::array<uint8_t, 8> EDMSize = MakeEDMSize();
inline constexpr const uint16_t (&NDBSize)[16] = wire::DataBytes;
static_assert(NDBSize[14] >= KIVO_MAX_DATA_BYTES,
              "the largest data size code holds a whole record");

inline bool IsSyncByte(uint8_t b) {
    return b == SyncByte;
}

// Packet length from the fields: 3 (sync + header) .. 528. The size codes of the addresses and
// the flag bytes are their byte counts.
inline uint16_t SizeOf(const HeaderFields& h) {
    return static_cast<uint16_t>(3 + h.DAB + h.SAB + h.PFB + EDMSize[h.EDM] + NDBSize[h.NDB]);
}

// Size code of an address already within KIVO_NO_ADDRESS..KIVO_MAX_ADDRESS: 0 for no address,
// else the fewest bytes that hold it.
inline uint8_t AddressCode(int32_t address) {
    if (address < 0) return 0;
    if (address <= 0xFF) return 1;
    if (address <= 0xFFFF) return 2;
    return 3;
}

// Reads an address of `code` bytes, most significant first; code 0 is no address. The host
// library reads the four bytes at p as one big-endian word and keeps its first `code` bytes,
// without a branch; p[0..3] lie within the record for any header (p is at most position 7), and
// only the first `code` of them count. A build for size keeps the plain form.
inline int32_t ReadAddress(const uint8_t* p, uint8_t code) {
#if defined(__OPTIMIZE_SIZE__)
    if (code == 0) return KIVO_NO_ADDRESS;
    int32_t value = 0;
    for (uint8_t i = 0; i < code; ++i)
        value = value << 8 | p[i];
    return value;
#else
    uint32_t word;
    std::memcpy(&word, p, 4);
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    word = __builtin_bswap32(word);
#elif !defined(__GNUC__)
    word = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
#endif
    const auto value = static_cast<int32_t>((word >> 8) >> (8 * (3 - code))); // code 0: unused
    return code == 0 ? KIVO_NO_ADDRESS : value;
#endif
}

// The eight bytes at p in reverse order, as a word to store back with memcpy.
inline uint64_t ByteSwap64(const uint8_t* p) {
    uint64_t word;
    std::memcpy(&word, p, 8);
#if defined(__GNUC__)
    return __builtin_bswap64(word);
#else
    word = ((word & 0x00000000FFFFFFFFull) << 32) | (word >> 32);
    word = ((word & 0x0000FFFF0000FFFFull) << 16) | ((word >> 16) & 0x0000FFFF0000FFFFull);
    return ((word & 0x00FF00FF00FF00FFull) << 8) | ((word >> 8) & 0x00FF00FF00FF00FFull);
#endif
}

// Sixteen bytes a step by a byte shuffle (thirty-two with AVX2), in the host library where the
// compiler can target it on x86-64 and the processor has it (asked at load).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(KIVO_CONFIG)
#define KIVO_SHUFFLE_REVERSE 1
extern const bool HaveByteShuffle;
extern const bool HaveWideShuffle; // and 32 at a time with AVX2
void ReverseCopyByShuffle(uint8_t* to, const uint8_t* from, int32_t n);
void ReverseCopyByWideShuffle(uint8_t* to, const uint8_t* from, int32_t n);
#else
#define KIVO_SHUFFLE_REVERSE 0
#endif

// ReverseCopy eight bytes at a time through a byte swap (sixteen per pass), the rest one by one.
inline void ReverseCopyBySwap(uint8_t* to, const uint8_t* from, int32_t n) {
    const uint8_t* src = from + n;
#if defined(__OPTIMIZE_SIZE__)
    // Built for size (firmware): bytes, four a pass. (Cortex-M0 has no unaligned word loads, and
    // the bytes sit at any offset.)
    for (; n >= 4; n -= 4, to += 4, src -= 4) {
        to[0] = src[-1];
        to[1] = src[-2];
        to[2] = src[-3];
        to[3] = src[-4];
    }
    for (; n > 0; --n)
        *to++ = *--src;
    return;
#endif
    for (; n >= 16; n -= 16, to += 16) {
        src -= 16;
        const uint64_t high = ByteSwap64(src + 8), low = ByteSwap64(src);
        std::memcpy(to, &high, 8);
        std::memcpy(to + 8, &low, 8);
    }
    if (n >= 8) {
        src -= 8;
        const uint64_t word = ByteSwap64(src);
        std::memcpy(to, &word, 8);
        to += 8;
        n -= 8;
    }
    for (; n > 0; --n)
        *to++ = *--src;
}

// Copies n bytes in reverse order: to[i] = from[n - 1 - i]. Data bytes travel DBn first and DB1
// last, so both the transmit path and the decoder turn them around. Sixteen bytes at a time by a
// byte shuffle where the processor has one. The two ranges must not overlap.
inline void ReverseCopy(uint8_t* to, const uint8_t* from, int32_t n) {
#if KIVO_SHUFFLE_REVERSE
    if (n >= 32 && HaveWideShuffle) return ReverseCopyByWideShuffle(to, from, n);
    if (n >= 16 && HaveByteShuffle) return ReverseCopyByShuffle(to, from, n);
#endif
    ReverseCopyBySwap(to, from, n);
}

// Trace lines of the header operations, kept out of line so that the Silent forms below inline to
// a few instructions.
void TraceHeaderFields(const HeaderFields& h);
void TracePacketSize(uint16_t n);
void TraceDestinationDAB(uint8_t dab);
void TraceEncodedHeader(uint8_t hdb2, uint8_t hdb1);

// The header operations. Each does its work and, in its Traced form, writes its lines.
template <typename Mode>
[[gnu::always_inline]] inline HeaderFields DecodeHeader(uint8_t hdb2, uint8_t hdb1) {
    const HeaderFields h = SplitHeader(hdb2, hdb1);
    if constexpr (Mode::Lines) TraceHeaderFields(h);
    return h;
}

// Fields are not masked: callers pass each within its width. The sums wrap modulo 256.
template <typename Mode>
inline void EncodeHeader(const HeaderFields& h, uint8_t& hdb2, uint8_t& hdb1) {
    hdb2 = static_cast<uint8_t>(h.DAB * 64 + h.SAB * 16 + h.PFB * 4 + h.ACK);
    hdb1 = static_cast<uint8_t>(h.CMD * 128 + h.EDM * 16 + h.NDB);
    if constexpr (Mode::Lines) TraceEncodedHeader(hdb2, hdb1);
}

// The bytes each header byte adds to a packet's length: HDB2 the addresses and flag bytes, HDB1
// the check and data bytes.
struct HeaderSizes {
    uint8_t ByHDB2[256];
    uint16_t ByHDB1[256];
};
constexpr HeaderSizes MakeHeaderSizes() {
    HeaderSizes t{};
    for (unsigned b = 0; b < 256; ++b) {
        const HeaderFields h2 = SplitHeader(static_cast<uint8_t>(b), 0);
        t.ByHDB2[b] = static_cast<uint8_t>(h2.DAB + h2.SAB + h2.PFB);
        const HeaderFields h1 = SplitHeader(0, static_cast<uint8_t>(b));
        t.ByHDB1[b] = static_cast<uint16_t>(EDMSize[h1.EDM] + NDBSize[h1.NDB]);
    }
    return t;
}
inline constexpr HeaderSizes HeaderSizeTable = MakeHeaderSizes();

// The length the header announces. The host library's Silent form looks it up by header byte;
// a build for size and the Traced form (which reports the fields) add up the fields.
template <typename Mode> inline uint16_t PacketSize(uint8_t hdb2, uint8_t hdb1) {
#if !defined(__OPTIMIZE_SIZE__)
    if constexpr (!Mode::Lines)
        return static_cast<uint16_t>(3 + HeaderSizeTable.ByHDB2[hdb2] +
                                     HeaderSizeTable.ByHDB1[hdb1]);
#endif
    const uint16_t n = SizeOf(DecodeHeader<Mode>(hdb2, hdb1));
    if constexpr (Mode::Lines) TracePacketSize(n);
    return n;
}

template <typename Mode> inline int32_t DestinationAddress(const PacketRecord& packet) {
    const HeaderFields h = DecodeHeader<Mode>(packet.PacketBytes[1], packet.PacketBytes[2]);
    if constexpr (Mode::Lines) TraceDestinationDAB(h.DAB);
    return ReadAddress(&packet.PacketBytes[3], h.DAB);
}

} // namespace kivo::detail
