// Fuzz target: an arbitrary byte stream into RXByteIn, interleaved with read-outs and address
// changes chosen by the input.
//
// The harness keeps its own model of the receiver (hunt for 0x54, length from the two header
// bytes, collect that many bytes) and of the Rx and monitor queues, and after every call checks
// the library against it:
//   - TotalBytes grows by exactly 1 per byte; RejectedBytes by 1 per byte tossed while hunting;
//   - each completed packet adds 1 to TotalPackets and to exactly one of: RejectedPackets, the
//     monitor queue and ReceivedPackets (for this node or broadcast), or the monitor queue alone
//     (not for this node); ReceivedBytes grows by the packet's length;
//   - packets without error-detection bytes are never rejected;
//   - a queue never holds more than 49 packets: the 50th good packet for this node makes
//     RXByteIn return 0, and the read-outs yield exactly the modelled packets, oldest first;
//   - every packet read out decodes to the fields and data bytes of the bytes that were framed,
//     and the read-outs write nothing past the packet's data bytes;
//   - nothing in the transmit half of the statistics moves.
//
// Input format: every byte goes to RXByteIn, except the escape byte 0xF8, whose next byte k picks
// an action by k % 6: 0 GetRXData, 1 GetSPYData, 2 SetMyAddress (value from k / 6), 3 the byte
// 0xF8 itself into RXByteIn, 4 drain both queues, 5 ClearStatistics, except that k = 0xFB
// switches tracing on or off (to a trace file that is /dev/null); it goes off by itself 600
// input bytes later.
#include "fuzz_common.h"

#include <kivo/wire.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace {

using namespace kivo::fuzz;
using Frame = std::vector<uint8_t>;

constexpr uint8_t Escape = 0xF8;
// The action byte that switches tracing (one of the k % 6 == 5 values): a single value, because
// a traced byte costs several file opens.
constexpr uint8_t TraceToggle = 0xFB;
constexpr std::size_t TracedBytes = 600; // of input after the switch, enough for any packet
constexpr std::size_t QueueCapacity = 49;
constexpr int AddressSize[4] = {0, 1, 2, 3};
// The wire table's sizes (kivo/wire.h), which a test holds to docs/vectors.txt.
constexpr const uint16_t (&NDBSize)[16] = kivo::wire::DataBytes;
constexpr int EDMSize(unsigned edm) {
    return kivo::wire::MethodOf(edm).CheckBytes;
}

int FrameLength(uint8_t hdb2, uint8_t hdb1) {
    return kivo::wire::PacketLength(hdb2, hdb1);
}

int32_t ReadAddress(const Frame& f, int at, int size) {
    if (size == 0) return -1;
    int32_t v = 0;
    for (int i = 0; i < size; ++i)
        v = v * 256 + f[static_cast<std::size_t>(at + i)];
    return v;
}

int32_t Clamp(int32_t a) {
    return a < -1 ? -1 : a > 0xFFFFFF ? 0xFFFFFF : a;
}

struct Model {
    bool collecting = false;
    Frame pending;
    int length = 0;
    int32_t myAddress = 0;
    std::deque<Frame> rx, spy;
};

// The counters as unsigned values, so that differences wrap like the library's counters.
struct Counts {
    uint32_t v[8];
};
Counts Snapshot() {
    const StatisticsRecord s = Stats();
    Counts c;
    std::memcpy(c.v, &s, sizeof c.v);
    return c;
}
enum { RejP, TxP, RecP, TotP, RejB, TxB, RecB, TotB };
const char* const CounterName[8] = {"RejectedPackets", "TransmittedPackets", "ReceivedPackets",
                                    "TotalPackets",    "RejectedBytes",      "TransmittedBytes",
                                    "ReceivedBytes",   "TotalBytes"};

void ExpectGrowth(const Counts& before, const Counts& after, const uint32_t (&growth)[8]) {
    for (int i = 0; i < 8; ++i)
        KIVO_FUZZ_EQ(CounterName[i], after.v[i] - before.v[i], growth[i]);
}

void CheckDecoded(const RXDataRecord& r, const Frame& f) {
    const uint8_t hdb2 = f[1], hdb1 = f[2];
    const int dab = AddressSize[hdb2 >> 6], sab = AddressSize[(hdb2 >> 4) & 3];
    const int n = NDBSize[hdb1 & 15];
    KIVO_FUZZ_EQ("frame length matches its header", f.size(), FrameLength(hdb2, hdb1));
    KIVO_FUZZ_EQ("DestinationAddress", r.DestinationAddress, ReadAddress(f, 3, dab));
    KIVO_FUZZ_EQ("SourceAddress", r.SourceAddress, ReadAddress(f, 3 + dab, sab));
    KIVO_FUZZ_EQ("NumOfDataBytes", r.NumOfDataBytes, n);
    // Data bytes follow the source address, DBn first; the decoder never reads past the frame.
    int p = 3 + dab + sab;
    for (int i = n; i >= 1; --i, ++p)
        KIVO_FUZZ_EQ("data byte", r.DataBytes[i - 1], f[static_cast<std::size_t>(p)]);
    for (int i = n; i < 512; ++i)
        KIVO_FUZZ_EQ("data byte past the count left alone", r.DataBytes[i], 0xA5);
    KIVO_FUZZ_EQ("EDM", r.EDM, (hdb1 >> 4) & 7);
    KIVO_FUZZ_EQ("ACK", r.ACK, hdb2 & 3);
    KIVO_FUZZ_EQ("CMD", r.CMD, hdb1 >> 7);
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(&r);
    for (std::size_t i = offsetof(RXDataRecord, CMD) + 1; i < offsetof(RXDataRecord, Time); ++i)
        KIVO_FUZZ_EQ("alignment bytes left alone", raw[i], 0xA5);
}

// One read-out from the Rx (rx = true) or monitor queue, checked against the model.
void ReadOut(Model& m, bool rx) {
    std::deque<Frame>& q = rx ? m.rx : m.spy;
    RXDataRecord r;
    std::memset(&r, 0xA5, sizeof r);
    const Counts before = Snapshot();
    const int32_t got = rx ? GetRXData(&r) : GetSPYData(&r);
    ExpectGrowth(before, Snapshot(), {0, 0, 0, 0, 0, 0, 0, 0});
    if (q.empty()) {
        KIVO_FUZZ_EQ("read-out from an empty queue", got, 0);
        for (std::size_t i = 0; i < sizeof r; ++i)
            KIVO_FUZZ_EQ("record untouched by a failed read-out",
                         reinterpret_cast<const uint8_t*>(&r)[i], 0xA5);
        return;
    }
    KIVO_FUZZ_EQ(rx ? "GetRXData with packets queued" : "GetSPYData with packets queued", got, -1);
    CheckDecoded(r, q.front());
    q.pop_front();
}

void ByteIn(Model& m, uint8_t b) {
    const Counts before = Snapshot();
    // Only the low 8 bits of the argument count: the rest carries changing garbage.
    static uint32_t garbage = 0;
    garbage = garbage * 1664525u + 1013904223u;
    const int16_t result = RXByteIn(static_cast<int32_t>((garbage & 0xFFFFFF00u) | b));
    const Counts after = Snapshot();
    uint32_t growth[8] = {0, 0, 0, 0, 0, 0, 0, 1};
    int16_t expected = -1;

    if (!m.collecting) {
        if (b == 0x54) {
            m.collecting = true;
            m.pending.assign(1, b);
        } else {
            growth[RejB] = 1;
        }
    } else {
        m.pending.push_back(b);
        if (m.pending.size() == 3) m.length = FrameLength(m.pending[1], m.pending[2]);
        if (m.pending.size() >= 3 && m.pending.size() == static_cast<std::size_t>(m.length)) {
            m.collecting = false;
            const Frame f = m.pending;
            growth[TotP] = 1;
            const int edm = (f[2] >> 4) & 7;
            const bool rejected = after.v[RejP] != before.v[RejP];
            if (rejected) {
                if (EDMSize(edm) == 0) Fail("packet without check bytes rejected", edm, 0);
                growth[RejP] = 1;
            } else {
                if (m.spy.size() < QueueCapacity) m.spy.push_back(f);
                const int32_t dest = ReadAddress(f, 3, AddressSize[f[1] >> 6]);
                if (dest == m.myAddress || dest == 0) {
                    growth[RecP] = 1;
                    growth[RecB] = static_cast<uint32_t>(f.size());
                    if (m.rx.size() < QueueCapacity)
                        m.rx.push_back(f);
                    else
                        expected = 0; // Rx queue full: the packet is lost
                }
            }
        }
    }
    ExpectGrowth(before, after, growth);
    KIVO_FUZZ_EQ("RXByteIn result", result, expected);
}

void SetAddress(Model& m, int32_t a) {
    SetMyAddress(a);
    m.myAddress = Clamp(a);
    KIVO_FUZZ_EQ("MyAddress after SetMyAddress", MyAddress(), m.myAddress);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const TraceDirectory inTraceDirectory;
    FreshLibrary();
    Model m;
    bool tracing = false;
    // Addresses that the stream's destination bytes can match, plus the clamping edges.
    const int32_t addresses[] = {-1,       0,         1,         4,        5,        0x54,
                                 255,      256,       0x1234,    0x123456, 0xFFFFFF, -5,
                                 16777216, INT32_MIN, INT32_MAX, 0x010203};
    std::size_t i = 0;
    std::size_t tracedUntil = 0; // tracing ends by itself at this input offset
    while (i < size) {
        if (tracing && i >= tracedUntil) {
            tracing = false;
            SetDebugMode(0);
        }
        const uint8_t b = data[i++];
        if (b != Escape || i == size) {
            ByteIn(m, b);
            continue;
        }
        const uint8_t k = data[i++];
        switch (k % 6) {
        case 0: ReadOut(m, true); break;
        case 1: ReadOut(m, false); break;
        case 2: SetAddress(m, addresses[(k / 6) % 16]); break;
        case 3: ByteIn(m, Escape); break;
        case 4:
            while (!m.rx.empty())
                ReadOut(m, true);
            while (!m.spy.empty())
                ReadOut(m, false);
            break;
        case 5: {
            if (k == TraceToggle) {
                tracing = !tracing;
                SetDebugMode(tracing ? 1 : 0);
                tracedUntil = i + TracedBytes;
                break;
            }
            ClearStatistics();
            const Counts c = Snapshot();
            for (int j = 0; j < 8; ++j)
                KIVO_FUZZ_EQ(CounterName[j], c.v[j], 0);
            break;
        }
        }
    }
    // Drain both queues, then one more read-out each must find them empty.
    while (!m.rx.empty())
        ReadOut(m, true);
    while (!m.spy.empty())
        ReadOut(m, false);
    ReadOut(m, true);
    ReadOut(m, false);
    return 0;
}
