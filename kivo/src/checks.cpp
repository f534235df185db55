#include "checks.h"

#include "header.h"
#include "trace.h"

#include <array>
#include <cstddef>

namespace kivo::detail {

namespace {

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

constexpr SliceTables<uint8_t, 4> CRC8Slices = MakeCRC8Slices();
constexpr SliceTables<uint16_t, 8> CRC16Slices = MakeCRC16Slices();
constexpr SliceTables<uint32_t, 4> CRC32Slices = MakeCRC32Slices();

// Number of bytes a method with `width` check bytes covers, from offset 1. With tracing on the
// length comes from PacketSize, which traces the header; otherwise from the same table silently.
int32_t CoveredBytes(const PacketRecord& p, int32_t width) {
    const uint8_t hdb2 = p.PacketBytes[1], hdb1 = p.PacketBytes[2];
    const int32_t n = Tracing() ? PacketSize(hdb2, hdb1) : SizeOf(SplitHeader(hdb2, hdb1));
    const int32_t covered = n - width - 1;
    return covered < 0 ? 0 : covered;
}

// Bytes covered by a method with `width` check bytes in a packet of `size` bytes, from offset 1.
inline int32_t Covered(int32_t size, int32_t width) {
    const int32_t covered = size - width - 1;
    return covered < 0 ? 0 : covered;
}

// The untraced forms of WriteErrorBytes and NoErrors: the header is split once and the table
// registers run straight over the covered bytes. Same bytes, same results as the traced forms.
void WriteErrorBytesUntraced(PacketRecord& p) {
    const uint8_t* covered = &p.PacketBytes[1];
    const HeaderFields h = SplitHeader(p.PacketBytes[1], p.PacketBytes[2]);
    const int32_t size = SizeOf(h);
    uint8_t* end = &p.PacketBytes[p.NumOfBytes];
    switch (h.EDM) {
    case 2: end[-1] = Sum8Of(covered, Covered(size, 1)); break;
    case 3: end[-1] = CRC8Of(covered, Covered(size, 1)); break;
    case 4: {
        const uint16_t crc = CRC16Of(covered, Covered(size, 2));
        end[-1] = static_cast<uint8_t>(crc);
        end[-2] = static_cast<uint8_t>(crc >> 8);
        break;
    }
    case 5: {
        const uint32_t crc = CRC32Of(covered, Covered(size, 4));
        end[-4] = static_cast<uint8_t>(crc >> 24);
        end[-3] = static_cast<uint8_t>(crc >> 16);
        end[-2] = static_cast<uint8_t>(crc >> 8);
        end[-1] = static_cast<uint8_t>(crc);
        break;
    }
    default: break;
    }
}

bool NoErrorsUntraced(const PacketRecord& p) {
    const uint8_t* covered = &p.PacketBytes[1];
    const HeaderFields h = SplitHeader(p.PacketBytes[1], p.PacketBytes[2]);
    const int32_t size = SizeOf(h);
    const uint8_t* end = &p.PacketBytes[p.NumOfBytes];
    switch (h.EDM) {
    case 2: return end[-1] == Sum8Of(covered, Covered(size, 1));
    case 3: return end[-1] == CRC8Of(covered, Covered(size, 1));
    case 4: {
        const uint16_t crc = CRC16Of(covered, Covered(size, 2));
        return end[-1] == static_cast<uint8_t>(crc) && end[-2] == static_cast<uint8_t>(crc >> 8);
    }
    case 5: {
        const uint32_t crc = CRC32Of(covered, Covered(size, 4));
        return end[-4] == static_cast<uint8_t>(crc >> 24) &&
               end[-3] == static_cast<uint8_t>(crc >> 16) &&
               end[-2] == static_cast<uint8_t>(crc >> 8) && end[-1] == static_cast<uint8_t>(crc);
    }
    default: return true;
    }
}

} // namespace

void CRC8(uint8_t& reg, uint8_t b) {
    reg ^= b;
    for (int k = 0; k < 8; ++k)
        reg = (reg & 1) ? static_cast<uint8_t>((reg >> 1) ^ CRC8Poly)
                        : static_cast<uint8_t>(reg >> 1);
    Trace("CRC8", "CRC8=", reg);
}

void CRC16(uint16_t& reg, uint8_t b) {
    reg ^= static_cast<uint16_t>(b << 8);
    for (int k = 0; k < 8; ++k)
        reg = (reg & 0x8000) ? static_cast<uint16_t>((reg << 1) ^ CRC16Poly)
                             : static_cast<uint16_t>(reg << 1);
    Trace("CRC16", "CRC16=", reg);
}

void CRC32(uint32_t& reg, uint8_t b) {
    reg ^= static_cast<uint32_t>(b) << 24;
    for (int k = 0; k < 8; ++k)
        reg = (reg & 0x80000000u) ? (reg << 1) ^ CRC32Poly : reg << 1;
    Trace("CRC32", "CRC32=", static_cast<int32_t>(reg));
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
    const auto& t = CRC8Slices;
    unsigned reg = 0;
    int32_t i = 0;
    for (; i + 4 <= n; i += 4)
        reg = t[3][reg ^ data[i]] ^ t[2][data[i + 1]] ^ t[1][data[i + 2]] ^ t[0][data[i + 3]];
    for (; i < n; ++i)
        reg = t[0][reg ^ data[i]];
    return static_cast<uint8_t>(reg);
}

uint16_t CRC16Of(const uint8_t* data, int32_t n) {
    const auto& t = CRC16Slices;
    unsigned reg = 0; // 16 bits used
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

uint32_t CRC32Of(const uint8_t* data, int32_t n) {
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

uint8_t CalcSum8(const PacketRecord& p) {
    const int32_t n = CoveredBytes(p, 1);
    const uint8_t sum = Sum8Of(&p.PacketBytes[1], n);
    Trace("CalcSum8", "SumByte=", sum);
    return sum;
}

uint8_t CalcCRC8(const PacketRecord& p) {
    const int32_t n = CoveredBytes(p, 1);
    if (!Tracing()) return CRC8Of(&p.PacketBytes[1], n);
    uint8_t reg = 0;
    for (int32_t i = 1; i <= n; ++i)
        CRC8(reg, p.PacketBytes[i]);
    WriteDebugLog("CalcCRC8", "CRC=", reg);
    return reg;
}

void CalcCRC16(const PacketRecord& p, uint8_t& low, uint8_t& high) {
    const int32_t n = CoveredBytes(p, 2);
    uint16_t reg = 0;
    if (!Tracing()) {
        reg = CRC16Of(&p.PacketBytes[1], n);
    } else {
        for (int32_t i = 1; i <= n; ++i)
            CRC16(reg, p.PacketBytes[i]);
    }
    low = static_cast<uint8_t>(reg);
    high = static_cast<uint8_t>(reg >> 8);
    Trace("CalcCRC16", "CRC Value=", reg);
    Trace("CalcCRC16", "CRC Byte1=", low);
    Trace("CalcCRC16", "CRC Byte2=", high);
}

uint32_t CalcCRC32(const PacketRecord& p) {
    const int32_t n = CoveredBytes(p, 4);
    if (!Tracing()) return CRC32Of(&p.PacketBytes[1], n);
    uint32_t reg = 0;
    for (int32_t i = 1; i <= n; ++i)
        CRC32(reg, p.PacketBytes[i]);
    return reg;
}

void WriteErrorBytes(PacketRecord& p) {
    if (!Tracing()) {
        WriteErrorBytesUntraced(p);
        return;
    }
    HeaderFields h;
    DecodeHeader(p.PacketBytes[1], p.PacketBytes[2], h);
    // NumOfBytes is the header's own length here (3 + check bytes at least), so every index
    // below lies inside the packet.
    uint8_t* end = &p.PacketBytes[p.NumOfBytes];
    switch (h.EDM) {
    case 2: end[-1] = CalcSum8(p); break;
    case 3: end[-1] = CalcCRC8(p); break;
    case 4: {
        Trace("WriteErrorBytes", "BeforeCRC16", 0);
        uint8_t low, high;
        CalcCRC16(p, low, high);
        end[-1] = low;
        end[-2] = high;
        Trace("WriteErrorBytes", "CRC16 ErrB1=", low);
        Trace("WriteErrorBytes", "CRC16 ErrB2=", high);
        break;
    }
    case 5: {
        const uint32_t crc = CalcCRC32(p);
        end[-4] = static_cast<uint8_t>(crc >> 24);
        end[-3] = static_cast<uint8_t>(crc >> 16);
        end[-2] = static_cast<uint8_t>(crc >> 8);
        end[-1] = static_cast<uint8_t>(crc);
        break;
    }
    default: break; // EDM 0, 1, 6 and 7 carry no check bytes
    }
}

bool NoErrors(const PacketRecord& p) {
    if (!Tracing()) return NoErrorsUntraced(p);
    HeaderFields h;
    DecodeHeader(p.PacketBytes[1], p.PacketBytes[2], h);
    // A received packet holds exactly the header's length, so its check bytes end at NumOfBytes.
    const uint8_t* end = &p.PacketBytes[p.NumOfBytes];
    switch (h.EDM) {
    case 2: {
        const uint8_t sum = CalcSum8(p);
        Trace("NoErrors,Sum8Test", "ErrB1=", sum);
        return end[-1] == sum;
    }
    case 3: {
        const uint8_t crc = CalcCRC8(p);
        Trace("NoErrors,CRC8Test", "ErrB1=", crc);
        return end[-1] == crc;
    }
    case 4: {
        uint8_t low, high;
        CalcCRC16(p, low, high);
        Trace("NoErrors,CRC16Test", "ErrB1=", low);
        Trace("NoErrors,CRC16Test", "ErrB2=", high);
        return end[-1] == low && end[-2] == high;
    }
    case 5: {
        const uint32_t crc = CalcCRC32(p);
        Trace("NoErrors,CRC16Test", "ErrB1=", static_cast<uint8_t>(crc));
        Trace("NoErrors,CRC16Test", "ErrB2=", static_cast<uint8_t>(crc >> 8));
        return end[-4] == static_cast<uint8_t>(crc >> 24) &&
               end[-3] == static_cast<uint8_t>(crc >> 16) &&
               end[-2] == static_cast<uint8_t>(crc >> 8) && end[-1] == static_cast<uint8_t>(crc);
    }
    default: return true; // EDM 0, 1, 6 and 7 carry no check bytes
    }
}

} // namespace kivo::detail
