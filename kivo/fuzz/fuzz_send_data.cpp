// Fuzz target: arbitrary TXDataRecords (any address, count - also negative or huge - and option
// bytes) into SendData, handed out with GetTXPacket and looped back through RXByteIn.
//
// Checked for every record:
//   - SendData writes back exactly the clamped address and the capped, rounded count (a negative
//     count becomes 0) and leaves every other byte of the record, and the three bytes of
//     alignment after it, as they were;
//   - the packet handed out has the length its fields give, starts with the sync byte, and comes
//     out once (three times for EDM 1); the transmit counters grow by exactly that;
//   - looped back into a receiver whose address is the destination, every copy passes its check
//     and decodes to the record that was sent: addresses, rounded count, data bytes, and the
//     option fields masked to their widths;
//   - the monitor queue holds the sent and the received copies, all decoding alike.
// Records and packets live in heap blocks of their exact size, so AddressSanitizer reports any
// write outside them.
//
// Input format: 4 bytes (little-endian) of this node's address, then records of 521 bytes each
// (the used part of a TXDataRecord; the last one is padded with zeros). When the input's length
// is 7 modulo 16, tracing is on (to a trace file that is /dev/null), so that the traced code
// paths are held to the same checks; only then, because a traced round trip costs thousands of
// file opens.
#include "fuzz_common.h"

#include <kivo/wire.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

using namespace kivo::fuzz;

constexpr std::size_t UsedRecordBytes = 521;

int32_t Clamp(int32_t a) {
    return a < -1 ? -1 : a > 0xFFFFFF ? 0xFFFFFF : a;
}

int AddressSize(int32_t a) {
    return a < 0 ? 0 : a <= 0xFF ? 1 : a <= 0xFFFF ? 2 : 3;
}

int RoundedCount(int16_t n) {
    if (n <= 0) return 0;
    if (n <= 8) return n;
    int c = 16;
    while (c < n && c < 512)
        c *= 2;
    return c;
}

void CheckDecoded(const RXDataRecord& r, const TXDataRecord& sent, int32_t source) {
    KIVO_FUZZ_EQ("DestinationAddress round trip", r.DestinationAddress, sent.DestinationAddress);
    KIVO_FUZZ_EQ("SourceAddress round trip", r.SourceAddress, source);
    KIVO_FUZZ_EQ("NumOfDataBytes round trip", r.NumOfDataBytes, sent.NumOfDataBytes);
    if (std::memcmp(r.DataBytes, sent.DataBytes, static_cast<std::size_t>(sent.NumOfDataBytes)))
        Fail("data bytes round trip", sent.NumOfDataBytes, 0);
    KIVO_FUZZ_EQ("EDM round trip", r.EDM, sent.EDM & 7);
    KIVO_FUZZ_EQ("ACK round trip", r.ACK, sent.ACK & 3);
    KIVO_FUZZ_EQ("CMD round trip", r.CMD, sent.CMD & 1);
}

void RoundTrip(int32_t myAddress, const uint8_t* used) {
    SetMyAddress(myAddress);
    const int32_t source = Clamp(myAddress);

    // The caller's record: 521 used bytes from the input, then 3 bytes of alignment that the
    // library must not touch.
    auto tx = std::make_unique<TXDataRecord>();
    uint8_t* raw = reinterpret_cast<uint8_t*>(tx.get());
    std::memcpy(raw, used, UsedRecordBytes);
    std::memset(raw + UsedRecordBytes, 0xC3, sizeof(TXDataRecord) - UsedRecordBytes);
    TXDataRecord original;
    std::memcpy(&original, raw, sizeof original);

    const int32_t dest = Clamp(original.DestinationAddress);
    const int count = RoundedCount(original.NumOfDataBytes);
    const int edm = original.EDM & 7;
    const int copies = edm == 1 ? 3 : 1;
    const int length =
        3 + AddressSize(dest) + AddressSize(source) + count + kivo::wire::MethodOf(edm).CheckBytes;

    const StatisticsRecord s0 = Stats();
    KIVO_FUZZ_EQ("SendData into an empty TX queue", SendData(tx.get()), -1);
    KIVO_FUZZ_EQ("written-back DestinationAddress", tx->DestinationAddress, dest);
    KIVO_FUZZ_EQ("written-back NumOfDataBytes", tx->NumOfDataBytes, count);
    TXDataRecord expectedRecord = original;
    expectedRecord.DestinationAddress = dest;
    expectedRecord.NumOfDataBytes = static_cast<int16_t>(count);
    if (std::memcmp(raw, &expectedRecord, sizeof expectedRecord) != 0)
        Fail("SendData wrote record bytes other than the address and the count", 0, 0);
    const StatisticsRecord s1 = Stats();
    if (std::memcmp(&s0, &s1, offsetof(StatisticsRecord, StatisticsSince)) != 0)
        Fail("SendData changed a counter", 0, 0);

    std::vector<std::vector<uint8_t>> wire;
    for (int c = 0; c < copies; ++c) {
        auto p = std::make_unique<PacketRecord>();
        KIVO_FUZZ_EQ("GetTXPacket of a queued copy", GetTXPacket(p.get()), -1);
        KIVO_FUZZ_EQ("NumOfBytes of the packet handed out", p->NumOfBytes, length);
        KIVO_FUZZ_EQ("sync byte", p->PacketBytes[0], 0x54);
        wire.emplace_back(p->PacketBytes, p->PacketBytes + p->NumOfBytes);
        if (c > 0 && wire[static_cast<std::size_t>(c)] != wire[0])
            Fail("EDM 1 copies differ", c, 0);
    }
    {
        auto p = std::make_unique<PacketRecord>();
        std::memset(p.get(), 0x3C, sizeof *p);
        KIVO_FUZZ_EQ("GetTXPacket after the last copy", GetTXPacket(p.get()), 0);
        for (std::size_t i = 0; i < sizeof *p; ++i)
            KIVO_FUZZ_EQ("record untouched by an empty GetTXPacket",
                         reinterpret_cast<const uint8_t*>(p.get())[i], 0x3C);
    }
    const StatisticsRecord s2 = Stats();
    KIVO_FUZZ_EQ("TransmittedPackets", s2.TransmittedPackets - s1.TransmittedPackets, copies);
    KIVO_FUZZ_EQ("TransmittedBytes", s2.TransmittedBytes - s1.TransmittedBytes, copies * length);

    // Loop back: a receiver whose own address is the destination (-1 accepts packets without
    // one, 0 reaches everyone).
    SetMyAddress(dest);
    for (const auto& packet : wire) {
        for (std::size_t k = 0; k < packet.size(); ++k)
            KIVO_FUZZ_EQ("RXByteIn during loop-back", RXByteIn(packet[k]), -1);
        auto r = std::make_unique<RXDataRecord>();
        KIVO_FUZZ_EQ("looped-back packet delivered", GetRXData(r.get()), -1);
        CheckDecoded(*r, expectedRecord, source);
    }
    const StatisticsRecord s3 = Stats();
    KIVO_FUZZ_EQ("ReceivedPackets", s3.ReceivedPackets - s2.ReceivedPackets, copies);
    KIVO_FUZZ_EQ("ReceivedBytes", s3.ReceivedBytes - s2.ReceivedBytes, copies * length);
    KIVO_FUZZ_EQ("RejectedPackets", s3.RejectedPackets - s2.RejectedPackets, 0);
    KIVO_FUZZ_EQ("RejectedBytes", s3.RejectedBytes - s2.RejectedBytes, 0);

    // Monitor queue: the sent copies, then the received ones.
    for (int c = 0; c < 2 * copies; ++c) {
        auto r = std::make_unique<RXDataRecord>();
        KIVO_FUZZ_EQ("monitor copy present", GetSPYData(r.get()), -1);
        CheckDecoded(*r, expectedRecord, source);
    }
    auto r = std::make_unique<RXDataRecord>();
    KIVO_FUZZ_EQ("monitor queue drained", GetSPYData(r.get()), 0);
    KIVO_FUZZ_EQ("Rx queue drained", GetRXData(r.get()), 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const TraceDirectory inTraceDirectory;
    FreshLibrary();
    if (size < 4) return 0;
    int32_t myAddress;
    std::memcpy(&myAddress, data, 4);
    data += 4;
    size -= 4;
    SetDebugMode(size % 16 == 7 ? 1 : 0);
    do {
        uint8_t used[UsedRecordBytes] = {};
        const std::size_t n = size < UsedRecordBytes ? size : UsedRecordBytes;
        if (n) std::memcpy(used, data, n);
        RoundTrip(myAddress, used);
        data += n;
        size -= n;
    } while (size > 0);
    return 0;
}
