// Error detection: the four check calculators, their per-byte steps, and the two entry points
// that place check bytes on a packet being sent and test them on a packet received.
//
// Every method covers the packet from HDB2 (offset 1) up to the byte before its own check bytes,
// with the packet length taken from the header. Multi-byte results go on the wire most
// significant byte first, so ErrB1, the packet's last byte, is the lowest.
//
// Which method an EDM uses and how many check bytes it has come from the wire table's row for it
// (kivo/wire.h). The Traced forms run the bitwise registers and report every step; the Silent
// forms run the faster registers of this build (config.h: CheckForm) over the covered bytes. All
// give the same bytes and results.
#pragma once

#include "config.h"
#include "header.h"
#include "kivo/kivo.h"
#include "trace.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace kivo::detail {

constexpr uint8_t CRC8Poly = 0x31;         // applied in right-shifting form, not reflected to 0x8C
constexpr uint16_t CRC16Poly = 0x1021;     // MSB first, no reflection (CRC-16/XMODEM)
constexpr uint32_t CRC32Poly = 0x04C11DB7; // MSB first, no reflection, start 0, no final XOR

// Per-byte steps, bitwise, each writing the register after the byte as a trace line.
void CRC8(uint8_t& reg, uint8_t b);
void CRC16(uint16_t& reg, uint8_t b);
void CRC32(uint32_t& reg, uint8_t b);

// Table-driven forms of the same registers. `data` is the covered bytes.
uint8_t Sum8Of(const uint8_t* data, int32_t n);
uint8_t CRC8Of(const uint8_t* data, int32_t n);
uint16_t CRC16Of(const uint8_t* data, int32_t n); // by carry-less multiplication where it pays
uint16_t CRC16OfTables(const uint8_t* data, int32_t n);
uint32_t CRC32Of(const uint8_t* data, int32_t n);

// Number of bytes a method with `width` check bytes covers, from offset 1, in a packet whose
// header gives its length: never negative, since that length counts 3 + width bytes at least.
// The packets checked here hold exactly that length (the receiver collects it, SendData builds
// it), so the Silent form takes NumOfBytes; the Traced form reports the header's fields and
// length as it works them out.
template <typename Mode> inline int32_t CoveredBytes(const PacketRecord& p, int32_t width) {
    const int32_t length =
        Mode::Lines ? PacketSize<Mode>(p.PacketBytes[1], p.PacketBytes[2]) : p.NumOfBytes;
    return length - width - 1;
}

// The calculators over a packet record.
template <typename Mode> inline uint8_t CalcSum8(const PacketRecord& p) {
    const uint8_t sum = Sum8Of(&p.PacketBytes[1], CoveredBytes<Mode>(p, 1));
    Log<Mode>("CalcSum8", "SumByte=", sum);
    return sum;
}

template <typename Mode> inline uint8_t CalcCRC8(const PacketRecord& p) {
    const int32_t n = CoveredBytes<Mode>(p, 1);
    if constexpr (!Mode::Lines) {
        return CRC8Of(&p.PacketBytes[1], n);
    } else {
        uint8_t reg = 0;
        for (int32_t i = 1; i <= n; ++i)
            CRC8(reg, p.PacketBytes[i]);
        WriteDebugLog("CalcCRC8", "CRC=", reg);
        return reg;
    }
}

template <typename Mode> inline void CalcCRC16(const PacketRecord& p, uint8_t& low, uint8_t& high) {
    const int32_t n = CoveredBytes<Mode>(p, 2);
    uint16_t reg = 0;
    if constexpr (!Mode::Lines) {
        reg = CRC16Of(&p.PacketBytes[1], n);
    } else {
        for (int32_t i = 1; i <= n; ++i)
            CRC16(reg, p.PacketBytes[i]);
    }
    low = static_cast<uint8_t>(reg);
    high = static_cast<uint8_t>(reg >> 8);
    Log<Mode>("CalcCRC16", "CRC Value=", reg);
    Log<Mode>("CalcCRC16", "CRC Byte1=", low);
    Log<Mode>("CalcCRC16", "CRC Byte2=", high);
}

template <typename Mode> inline uint32_t CalcCRC32(const PacketRecord& p) {
    const int32_t n = CoveredBytes<Mode>(p, 4);
    if constexpr (!Mode::Lines) {
        return CRC32Of(&p.PacketBytes[1], n);
    } else {
        uint32_t reg = 0;
        for (int32_t i = 1; i <= n; ++i)
            CRC32(reg, p.PacketBytes[i]);
        return reg;
    }
}

// The kind of each EDM's method, from the wire table's rows, one byte an EDM for the look-ups at
// run time (the rows' names stay out of a firmware image); EDMSize gives its check bytes.
constexpr std::array<wire::Check, 8> MakeEDMKind() {
    std::array<wire::Check, 8> t{};
    for (std::size_t edm = 0; edm < t.size(); ++edm)
        t[edm] = wire::Methods[edm].Kind;
    return t;
}
inline constexpr std::array<wire::Check, 8> EDMKind = MakeEDMKind();

// Whether some EDM of this build computes checks of this kind: a kind that none does leaves its
// calculator out of the build (firmware).
constexpr bool HasKind(wire::Check kind) {
    for (int edm = 0; edm < 8; ++edm)
        if (EDMKind[edm] == kind && EDMSize[edm] != 0 && HasCheck(edm)) return true;
    return false;
}

// Check bytes of a kind's value, from the wire table (each EDM of a kind has the same).
constexpr int WidthOf(wire::Check kind) {
    for (const wire::Method& m : wire::Methods)
        if (m.Kind == kind) return m.CheckBytes;
    return 0;
}

// The check value of kind Kind over the packet's covered bytes: a number whose low WidthOf(Kind)
// bytes go on the wire, most significant first.
template <typename Mode, wire::Check Kind> inline uint32_t CheckValue(const PacketRecord& p) {
    if constexpr (Kind == wire::Check::Sum8) {
        return CalcSum8<Mode>(p);
    } else if constexpr (Kind == wire::Check::CRC8) {
        return CalcCRC8<Mode>(p);
    } else if constexpr (Kind == wire::Check::CRC16) {
        uint8_t low, high;
        CalcCRC16<Mode>(p, low, high);
        return static_cast<uint32_t>(high) << 8 | low;
    } else if constexpr (Kind == wire::Check::CRC32) {
        return CalcCRC32<Mode>(p);
    } else {
        return 0;
    }
}

// Runs op.template For<Kind>() for the kind of an EDM's method, among the kinds this build
// computes (HasKind), and returns what it returns; op.None() for any other. The one switch on the
// method: inside each case the kind, and with it the check's width, is a constant.
template <typename Op> inline auto ByKind(wire::Check kind, Op op) {
    using wire::Check;
    switch (kind) {
    case Check::Sum8:
        if constexpr (HasKind(Check::Sum8)) return op.template For<Check::Sum8>();
        break;
    case Check::CRC8:
        if constexpr (HasKind(Check::CRC8)) return op.template For<Check::CRC8>();
        break;
    case Check::CRC16:
        if constexpr (HasKind(Check::CRC16)) return op.template For<Check::CRC16>();
        break;
    case Check::CRC32:
        if constexpr (HasKind(Check::CRC32)) return op.template For<Check::CRC32>();
        break;
    case Check::None: break;
    }
    return op.None();
}

// What the traced checks write for each kind besides the calculator's own lines. NoErrors writes
// the recomputed ErrB1 and ErrB2 (as far as there are check bytes) under TestSection, which the
// 32-bit check shares with CRC-16; WriteErrorBytes writes lines around the calculation only for
// CRC-16.
struct CheckTrace {
    const char* TestSection;
    const char* WriteBefore;  // before the calculation; nullptr: no lines
    const char* WriteErrB[2]; // after it, for ErrB1 and ErrB2
};
inline constexpr CheckTrace CheckTraces[] = {
    {nullptr, nullptr, {nullptr, nullptr}},                                  // None
    {"NoErrors,Sum8Test", nullptr, {nullptr, nullptr}},                      // Sum8
    {"NoErrors,CRC8Test", nullptr, {nullptr, nullptr}},                      // CRC8
    {"NoErrors,CRC16Test", "BeforeCRC16", {"CRC16 ErrB1=", "CRC16 ErrB2="}}, // CRC16
    {"NoErrors,CRC16Test", nullptr, {nullptr, nullptr}},                     // CRC32
};
constexpr const CheckTrace& TraceOf(wire::Check kind) {
    return CheckTraces[static_cast<int>(kind)];
}

// The two operations over a packet's check bytes, for ByKind. `end` is one past the packet's last
// byte: the packet's length is the header's own, 3 + the check bytes at least, so end[-width] and
// the bytes after it lie inside the packet.
template <typename Mode> struct StoreCheck {
    PacketRecord& p;
    template <wire::Check Kind> bool For() const {
        constexpr int width = WidthOf(Kind);
        constexpr CheckTrace trace = TraceOf(Kind);
        if constexpr (Mode::Lines && trace.WriteBefore != nullptr)
            WriteDebugLog("WriteErrorBytes", trace.WriteBefore, 0);
        uint32_t value = CheckValue<Mode, Kind>(p);
        uint8_t* end = &p.PacketBytes[p.NumOfBytes];
        for (int i = 1; i <= width; ++i, value >>= 8) {
            end[-i] = static_cast<uint8_t>(value);
            if constexpr (Mode::Lines && trace.WriteErrB[0] != nullptr)
                if (i <= 2) WriteDebugLog("WriteErrorBytes", trace.WriteErrB[i - 1], end[-i]);
        }
        return true;
    }
    bool None() const { return false; }
};

template <typename Mode> struct TestCheck {
    const PacketRecord& p;
    template <wire::Check Kind> bool For() const {
        constexpr int width = WidthOf(Kind);
        const uint32_t value = CheckValue<Mode, Kind>(p);
        if constexpr (Mode::Lines) {
            WriteDebugLog(TraceOf(Kind).TestSection, "ErrB1=", static_cast<uint8_t>(value));
            if (width >= 2)
                WriteDebugLog(TraceOf(Kind).TestSection,
                              "ErrB2=", static_cast<uint8_t>(value >> 8));
        }
        const uint8_t* end = &p.PacketBytes[p.NumOfBytes];
        for (int i = 1; i <= width; ++i)
            if (end[-i] != static_cast<uint8_t>(value >> (8 * (i - 1)))) return false;
        return true;
    }
    bool None() const { return false; }
};

// Stores the check bytes for the packet's EDM at its end, as the EDM's row of the wire table
// says. A method left out of the build (firmware) is never reached, since SendData refuses its
// packets.
template <typename Mode> inline void WriteErrorBytes(PacketRecord& p) {
    const HeaderFields h = DecodeHeader<Mode>(p.PacketBytes[1], p.PacketBytes[2]);
    const wire::Check kind = EDMKind[h.EDM];
    if (kind == wire::Check::None || !HasCheck(h.EDM)) return;
    ByKind(kind, StoreCheck<Mode>{p});
}

// True when the received packet's check bytes match its contents (always for a method without
// check bytes). A received packet holds exactly the header's length, so its check bytes end at
// NumOfBytes. A method left out of the build is never reached: the receiver rejects its packets
// first.
template <typename Mode> inline bool NoErrors(const PacketRecord& p) {
    const HeaderFields h = DecodeHeader<Mode>(p.PacketBytes[1], p.PacketBytes[2]);
    const wire::Check kind = EDMKind[h.EDM];
    if (kind == wire::Check::None) return true; // the methods without check bytes
    if (!HasCheck(h.EDM)) return false;
    return ByKind(kind, TestCheck<Mode>{p});
}

} // namespace kivo::detail
