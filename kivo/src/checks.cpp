#include "checks.h"

#include "trace.h"

#include <array>
#include <cstddef>
#include <cstring>

// Carry-less multiplication for CRC-16 in the host library where the compiler can target it on
// x86-64; the processor is asked at load whether it has it.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(KIVO_CONFIG)
#define KIVO_CRC16_CLMUL 1
#include <immintrin.h>
#else
#define KIVO_CRC16_CLMUL 0
#endif

namespace kivo::detail {

namespace {

// step(b) for each of the n bytes at data, none when n <= 0: the loop of the 256-entry table
// forms, tested at its end only (one compare and branch a byte where a build for size would
// otherwise test at the top and jump back as well).
template <typename Step> inline void ForEachByte(const uint8_t* data, int32_t n, Step step) {
    if (n <= 0) return;
    const uint8_t* const end = data + n;
    do
        step(*data);
    while (++data != end);
}

// Register after eight steps of each bitwise algorithm, for every value of the indexing byte.
constexpr std::array<uint8_t, 256> MakeCRC8Table() {
    std::array<uint8_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        uint8_t r = static_cast<uint8_t>(i);
        for (int k = 0; k < 8; ++k)
            r = (r & 1) ? static_cast<uint8_t>((r >> 1) ^ CRC8Poly) : r >> 1;
        t[i] = r;
    }
    return t;
}
constexpr std::array<uint16_t, 256> MakeCRC16Table() {
    std::array<uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t r = static_cast<uint16_t>(i << 8);
        for (int k = 0; k < 8; ++k)
            r = (r & 0x8000) ? static_cast<uint16_t>((r << 1) ^ CRC16Poly)
                             : static_cast<uint16_t>(r << 1);
        t[i] = r;
    }
    return t;
}
constexpr std::array<uint32_t, 256> MakeCRC32Table() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i << 24;
        for (int k = 0; k < 8; ++k)
            r = (r & 0x80000000u) ? (r << 1) ^ CRC32Poly : r << 1;
        t[i] = r;
    }
    return t;
}

// Slice tables: Slices[k][x] is the register after byte x followed by k zero bytes, starting from
// a zero register. The registers are linear in their input, so four bytes fold into one step as
// the exclusive or of four lookups (slice-by-4), with the running register folded into the first
// bytes of the four. CRC-16, on the receive path of every packet, folds eight bytes at a time.
template <typename Reg, std::size_t N> using SliceTables = std::array<std::array<Reg, 256>, N>;

constexpr SliceTables<uint8_t, 4> MakeCRC8Slices() {
    SliceTables<uint8_t, 4> t{};
    t[0] = MakeCRC8Table();
    for (std::size_t k = 1; k < 4; ++k)
        for (unsigned i = 0; i < 256; ++i)
            t[k][i] = t[0][t[k - 1][i]]; // one zero byte more: reg = T[reg ^ 0]
    return t;
}
constexpr SliceTables<uint16_t, 8> MakeCRC16Slices() {
    SliceTables<uint16_t, 8> t{};
    t[0] = MakeCRC16Table();
    for (std::size_t k = 1; k < 8; ++k)
        for (unsigned i = 0; i < 256; ++i) {
            const uint16_t r = t[k - 1][i];
            t[k][i] = static_cast<uint16_t>((r << 8) ^ t[0][r >> 8]);
        }
    return t;
}
constexpr SliceTables<uint32_t, 4> MakeCRC32Slices() {
    SliceTables<uint32_t, 4> t{};
    t[0] = MakeCRC32Table();
    for (std::size_t k = 1; k < 4; ++k)
        for (unsigned i = 0; i < 256; ++i) {
            const uint32_t r = t[k - 1][i];
            t[k][i] = (r << 8) ^ t[0][r >> 24];
        }
    return t;
}

// One 256-entry table per method, for a build that takes the byte-table form (firmware: flash
// against speed); the host's sliced tables below are built from the same registers.
constexpr std::array<uint8_t, 256> CRC8Table = MakeCRC8Table();
constexpr std::array<uint16_t, 256> CRC16Table = MakeCRC16Table();
constexpr std::array<uint32_t, 256> CRC32Table = MakeCRC32Table();

constexpr SliceTables<uint8_t, 4> CRC8Slices = MakeCRC8Slices();
constexpr SliceTables<uint16_t, 8> CRC16Slices = MakeCRC16Slices();
constexpr SliceTables<uint32_t, 4> CRC32Slices = MakeCRC32Slices();

// The forms without a 256-entry table, each the one that measured best on Cortex-M0 for its size
// (docs/performance.md): CRC-8 and CRC-32 a nibble at a time from a 16-entry table (16 and 64 B;
// 2.4 and 2.1 times as fast as the bit loop), CRC-16 by shifts and exclusive ors a byte at a time
// (no table at all, 2.5 times as fast as the bit loop and smaller than it; its nibble table
// measured slower).

// The register after four steps of the bitwise algorithm, for each value of the indexing nibble.
constexpr std::array<uint8_t, 16> MakeCRC8Nibbles() {
    std::array<uint8_t, 16> t{};
    for (unsigned i = 0; i < 16; ++i) {
        unsigned r = i;
        for (int k = 0; k < 4; ++k)
            r = (r & 1) ? (r >> 1) ^ CRC8Poly : r >> 1;
        t[i] = static_cast<uint8_t>(r);
    }
    return t;
}
constexpr std::array<uint32_t, 16> MakeCRC32Nibbles() {
    std::array<uint32_t, 16> t{};
    for (uint32_t i = 0; i < 16; ++i) {
        uint32_t r = i << 28;
        for (int k = 0; k < 4; ++k)
            r = (r & 0x80000000u) ? (r << 1) ^ CRC32Poly : r << 1;
        t[i] = r;
    }
    return t;
}
constexpr std::array<uint8_t, 16> CRC8Nibbles = MakeCRC8Nibbles();
constexpr std::array<uint32_t, 16> CRC32Nibbles = MakeCRC32Nibbles();

// The register shifts right: the low nibble goes first.
[[maybe_unused]] uint8_t CRC8TableFree(const uint8_t* data, int32_t n) {
    unsigned reg = 0;
    for (int32_t i = 0; i < n; ++i) {
        reg ^= data[i];
        reg = (reg >> 4) ^ CRC8Nibbles[reg & 15];
        reg = (reg >> 4) ^ CRC8Nibbles[reg & 15];
    }
    return static_cast<uint8_t>(reg);
}

// A byte of CRC-16/XMODEM at once: with x the register's high byte XOR the data byte, folded
// once (x ^= x >> 4), the register becomes (reg << 8) ^ (x << 12) ^ (x << 5) ^ x. The polynomial
// x^16 + x^12 + x^5 + 1 is what makes three shifts enough. The register is kept in the top half of
// a 32-bit word, so that the shifts themselves drop what leaves it and nothing needs a mask.
[[maybe_unused]] uint16_t CRC16TableFree(const uint8_t* data, int32_t n) {
    if (n <= 0) return 0;
    uint32_t reg = 0; // the register in bits 31..16
    const uint8_t* const end = data + n;
    do {
        uint32_t x = (reg >> 24) ^ *data;
        x ^= x >> 4;
        reg = (reg << 8) ^ (x << 28) ^ (x << 21) ^ (x << 16);
    } while (++data != end); // tested at the end only: one compare and branch a byte
    return static_cast<uint16_t>(reg >> 16);
}

[[maybe_unused]] uint32_t CRC32TableFree(const uint8_t* data, int32_t n) {
    uint32_t reg = 0;
    for (int32_t i = 0; i < n; ++i) {
        reg ^= static_cast<uint32_t>(data[i]) << 24;
        reg = (reg << 4) ^ CRC32Nibbles[reg >> 28];
        reg = (reg << 4) ^ CRC32Nibbles[reg >> 28];
    }
    return reg;
}

} // namespace

void CRC8(uint8_t& reg, uint8_t b) {
    reg ^= b;
    for (int k = 0; k < 8; ++k)
        reg = (reg & 1) ? static_cast<uint8_t>((reg >> 1) ^ CRC8Poly)
                        : static_cast<uint8_t>(reg >> 1);
    WriteDebugLog("CRC8", "CRC8=", reg);
}

void CRC16(uint16_t& reg, uint8_t b) {
    reg ^= static_cast<uint16_t>(b << 8);
    for (int k = 0; k < 8; ++k)
        reg = (reg & 0x8000) ? static_cast<uint16_t>((reg << 1) ^ CRC16Poly)
                             : static_cast<uint16_t>(reg << 1);
    WriteDebugLog("CRC16", "CRC16=", reg);
}

void CRC32(uint32_t& reg, uint8_t b) {
    reg ^= static_cast<uint32_t>(b) << 24;
    for (int k = 0; k < 8; ++k)
        reg = (reg & 0x80000000u) ? (reg << 1) ^ CRC32Poly : reg << 1;
    WriteDebugLog("CRC32", "CRC32=", static_cast<int32_t>(reg));
}

uint8_t Sum8Of(const uint8_t* data, int32_t n) {
    // Four independent sums, so the loop is not one long chain of dependent adds.
    unsigned s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        s0 += data[i];
        s1 += data[i + 1];
        s2 += data[i + 2];
        s3 += data[i + 3];
    }
    for (; i < n; ++i)
        s0 += data[i];
    return static_cast<uint8_t>(s0 + s1 + s2 + s3);
}

uint8_t CRC8Of(const uint8_t* data, int32_t n) {
    if constexpr (CheckTables == CheckForm::TableFree) {
        return CRC8TableFree(data, n);
    } else if constexpr (CheckTables == CheckForm::ByteTable) {
        unsigned reg = 0;
        ForEachByte(data, n, [&](uint8_t b) { reg = CRC8Table[reg ^ b]; });
        return static_cast<uint8_t>(reg);
    }
    const auto& t = CRC8Slices;
    unsigned reg = 0;
    int32_t i = 0;
    for (; i + 4 <= n; i += 4)
        reg = t[3][reg ^ data[i]] ^ t[2][data[i + 1]] ^ t[1][data[i + 2]] ^ t[0][data[i + 3]];
    for (; i < n; ++i)
        reg = t[0][reg ^ data[i]];
    return static_cast<uint8_t>(reg);
}

namespace {

// The sliced-table register over n bytes, continuing from reg.
inline uint16_t CRC16Continue(unsigned reg, const uint8_t* data, int32_t n) {
    const auto& t = CRC16Slices; // reg: 16 bits used
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const uint8_t* d = data + i;
        reg = t[7][(reg >> 8) ^ d[0]] ^ t[6][(reg & 0xFF) ^ d[1]] ^ t[5][d[2]] ^ t[4][d[3]] ^
              t[3][d[4]] ^ t[2][d[5]] ^ t[1][d[6]] ^ t[0][d[7]];
    }
    if (i + 4 <= n) {
        const uint8_t* d = data + i;
        reg = t[3][(reg >> 8) ^ d[0]] ^ t[2][(reg & 0xFF) ^ d[1]] ^ t[1][d[2]] ^ t[0][d[3]];
        i += 4;
    }
    for (; i < n; ++i)
        reg = ((reg << 8) & 0xFFFF) ^ t[0][(reg >> 8) ^ data[i]];
    return static_cast<uint16_t>(reg);
}

} // namespace

uint16_t CRC16OfTables(const uint8_t* data, int32_t n) {
    if constexpr (CheckTables == CheckForm::TableFree) {
        return CRC16TableFree(data, n);
    } else if constexpr (CheckTables == CheckForm::ByteTable) {
        unsigned reg = 0;
        ForEachByte(data, n,
                    [&](uint8_t b) { reg = ((reg << 8) & 0xFFFF) ^ CRC16Table[(reg >> 8) ^ b]; });
        return static_cast<uint16_t>(reg);
    }
    return CRC16Continue(0, data, n);
}

#if KIVO_CRC16_CLMUL

namespace {

// x^k mod the CRC-16 polynomial, for the folding constants.
constexpr uint64_t XPowerModCRC16(int k) {
    uint32_t r = 1;
    for (int i = 0; i < k; ++i) {
        r <<= 1;
        if (r & 0x10000) r ^= 0x10000u | CRC16Poly;
    }
    return r;
}

// Sixteen bytes with the first at the top, as the polynomial of the steps below: the shuffle
// reverses them, so that the first byte becomes the top of the high half.
[[gnu::target("pclmul,ssse3")]] inline __m128i Block(const uint8_t* p) {
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), reverse);
}

// The constants of a fold over m bits: (x^(m + 64) mod P, x^m mod P).
template <int M> [[gnu::target("pclmul,ssse3")]] inline __m128i FoldConstants() {
    constexpr uint64_t high = XPowerModCRC16(M + 64), low = XPowerModCRC16(M);
    return _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
}

// X folded onto D by the constants k of a fold over m bits: X·x^m + D, modulo P.
[[gnu::target("pclmul,ssse3")]] inline __m128i Fold(__m128i x, __m128i k, __m128i d) {
    return _mm_xor_si128(
        _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x11), _mm_clmulepi64_si128(x, k, 0x00)), d);
}

// The lanes' part of the folding below: returns X over the first 64·(n / 64) bytes, n ≥ 128.
[[gnu::target("pclmul,ssse3"), gnu::noinline]] __m128i FoldLanes(const uint8_t* data, int32_t n) {
    const __m128i k128 = FoldConstants<128>(), k512 = FoldConstants<512>();
    __m128i x0 = Block(data), x1 = Block(data + 16), x2 = Block(data + 32), x3 = Block(data + 48);
    for (int32_t i = 64; i + 64 <= n; i += 64) {
        x0 = Fold(x0, k512, Block(data + i));
        x1 = Fold(x1, k512, Block(data + i + 16));
        x2 = Fold(x2, k512, Block(data + i + 32));
        x3 = Fold(x3, k512, Block(data + i + 48));
    }
    return Fold(Fold(Fold(x0, k128, x1), k128, x2), k128, x3);
}

// The register over 32 or more bytes by carry-less multiplication. Sixteen bytes at a time are
// taken as a polynomial of degree < 128 (first bit highest, so each half is the big-endian
// 64-bit word of its eight bytes), and a running value X is folded onto a block D that lies
// 16·j bytes later as X·x^(128·j) + D = X_high·(x^(128·j + 64) mod P) + X_low·(x^(128·j) mod P)
// + D, which stays below degree 128 and is congruent modulo P. From 128 bytes on, four lanes
// 64 bytes apart are folded side by side, so that their multiplications overlap, and then into
// one. The last value, shrunk to eight big-endian bytes, followed by the bytes left over, then
// has the register of the whole input, which the tables finish.
[[gnu::target("pclmul,ssse3")]] uint16_t CRC16OfCLMul(const uint8_t* data, int32_t n) {
    const __m128i k128 = FoldConstants<128>();
    __m128i x = n >= 128 ? FoldLanes(data, n) : Block(data);
    const uint8_t* p = data + (n >= 128 ? n & ~63 : 16); // the first byte not in x
    for (const uint8_t* const last = data + n - 16; p <= last; p += 16)
        x = Fold(x, k128, Block(p));

    // X shrinks below degree 64 by the same rule, X_high·x^64 = X_high·(x^64 mod P), twice: the
    // first leaves at most 79 bits, the second at most 64.
    const __m128i k64 = _mm_set_epi64x(0, static_cast<long long>(XPowerModCRC16(64)));
    const __m128i y = _mm_xor_si128(_mm_clmulepi64_si128(x, k64, 0x01), _mm_move_epi64(x));
    const __m128i z = _mm_xor_si128(_mm_clmulepi64_si128(y, k64, 0x01), y);
    const uint64_t folded = __builtin_bswap64(static_cast<uint64_t>(_mm_cvtsi128_si64(z)));
    uint8_t bytes[8];
    std::memcpy(bytes, &folded, 8);
    const auto left = static_cast<int32_t>(data + n - p); // 0..15
    return CRC16Continue(CRC16Continue(0, bytes, 8), p, left);
}

// Whether this processor has carry-less multiplication, asked once at load.
const bool HaveCLMul = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
}();

} // namespace

#endif

uint16_t CRC16Of(const uint8_t* data, int32_t n) {
#if KIVO_CRC16_CLMUL
    if (CheckTables == CheckForm::Sliced && n >= 32 && HaveCLMul) return CRC16OfCLMul(data, n);
#endif
    return CRC16OfTables(data, n);
}

uint32_t CRC32Of(const uint8_t* data, int32_t n) {
    if constexpr (CheckTables == CheckForm::TableFree) {
        return CRC32TableFree(data, n);
    } else if constexpr (CheckTables == CheckForm::ByteTable) {
        uint32_t reg = 0;
        ForEachByte(data, n, [&](uint8_t b) { reg = (reg << 8) ^ CRC32Table[(reg >> 24) ^ b]; });
        return reg;
    }
    const auto& t = CRC32Slices;
    uint32_t reg = 0;
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const uint32_t w =
            reg ^ (static_cast<uint32_t>(data[i]) << 24 | static_cast<uint32_t>(data[i + 1]) << 16 |
                   static_cast<uint32_t>(data[i + 2]) << 8 | data[i + 3]);
        reg = t[3][w >> 24] ^ t[2][(w >> 16) & 0xFF] ^ t[1][(w >> 8) & 0xFF] ^ t[0][w & 0xFF];
    }
    for (; i < n; ++i)
        reg = (reg << 8) ^ t[0][(reg >> 24) ^ data[i]];
    return reg;
}

} // namespace kivo::detail
