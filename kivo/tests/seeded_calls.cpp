// Seeded random calls of all eleven exports of one libkivo.so, with a digest of everything a host
// can observe: every result, every byte of every record the library fills or writes back, the
// statistics counters and the trace file. Two builds of the library behave the same exactly when
// their digests agree for the same seed (compare_builds.sh runs it on two builds).
//
//   kivo_seeded_calls LIBRARY SEED CALLS [instance]
//
// With "instance", the same calls go to an instance made by KivoInit through the instance API
// (SetDebugMode and DLLVersion still to the default instance): the digest then agrees with the
// default instance's for the same seed, and the trace file holds only the lines of those two,
// which stay with the default instance; the last line counts any other ("other trace lines=N").
//
// Prints "calls=N digest=X trace=Y" every 1000 calls and once at the end, so that the first
// difference shows within a thousand calls. Runs in a private scratch directory, where the trace
// file is written; tracing is switched on and off at random, also in the middle of packets.
//
// Times are not digested: record Time fields and StatisticsSince carry the clock, and the
// time of day in the trace's check-out lines is masked to "hh:mm:ss" (00:00:00, the stamp of a
// packet not yet handed out, is kept as it is).
#include "kivo/kivo.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <unistd.h>

namespace {

struct Exports {
    void (*SetDebugMode)(int32_t);
    uint16_t (*DLLVersion)();
    void (*SetMyAddress)(int32_t);
    int32_t (*MyAddress)();
    void (*GetStatistics)(StatisticsRecord*);
    void (*ClearStatistics)();
    int32_t (*SendData)(TXDataRecord*);
    int32_t (*GetTXPacket)(PacketRecord*);
    int16_t (*RXByteIn)(int32_t);
    int32_t (*GetRXData)(RXDataRecord*);
    int32_t (*GetSPYData)(RXDataRecord*);
};

// The instance API, and the instance the "instance" mode routes the calls to.
struct InstanceExports {
    std::size_t (*Size)();
    KivoInstance* (*Init)(void*, std::size_t);
    void (*SetMyAddress)(KivoInstance*, int32_t);
    int32_t (*MyAddress)(KivoInstance*);
    void (*GetStatistics)(KivoInstance*, StatisticsRecord*);
    void (*ClearStatistics)(KivoInstance*);
    int32_t (*SendData)(KivoInstance*, TXDataRecord*);
    int32_t (*GetTXPacket)(KivoInstance*, PacketRecord*);
    int16_t (*RXByteIn)(KivoInstance*, int32_t);
    int32_t (*GetRXData)(KivoInstance*, RXDataRecord*);
    int32_t (*GetSPYData)(KivoInstance*, RXDataRecord*);
};
InstanceExports ki;
KivoInstance* instance;

void InstanceSetMyAddress(int32_t a) {
    ki.SetMyAddress(instance, a);
}
int32_t InstanceMyAddress() {
    return ki.MyAddress(instance);
}
void InstanceGetStatistics(StatisticsRecord* s) {
    ki.GetStatistics(instance, s);
}
void InstanceClearStatistics() {
    ki.ClearStatistics(instance);
}
int32_t InstanceSendData(TXDataRecord* tx) {
    return ki.SendData(instance, tx);
}
int32_t InstanceGetTXPacket(PacketRecord* p) {
    return ki.GetTXPacket(instance, p);
}
int16_t InstanceRXByteIn(int32_t b) {
    return ki.RXByteIn(instance, b);
}
int32_t InstanceGetRXData(RXDataRecord* r) {
    return ki.GetRXData(instance, r);
}
int32_t InstanceGetSPYData(RXDataRecord* r) {
    return ki.GetSPYData(instance, r);
}

template <typename F> void Bind(void* lib, const char* name, F& f) {
    void* p = dlsym(lib, name);
    if (p == nullptr) {
        std::fprintf(stderr, "kivo_seeded_calls: %s not exported\n", name);
        std::exit(1);
    }
    std::memcpy(&f, &p, sizeof p);
}

// splitmix64: the same sequence on every build and platform.
struct Random {
    uint64_t state;
    uint64_t Next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Next() % n); }
    bool OneIn(uint32_t n) { return Below(n) == 0; }
};

// FNV-1a, 64 bits.
struct Digest {
    uint64_t h = 0xCBF29CE484222325ull;
    void Add(const void* data, std::size_t n) {
        const auto* p = static_cast<const uint8_t*>(data);
        for (std::size_t i = 0; i < n; ++i)
            h = (h ^ p[i]) * 0x100000001B3ull;
    }
    template <typename T> void AddValue(const T& v) { Add(&v, sizeof v); }
};

// The trace file's digest with check-out times masked; the file is read from where the last
// read ended, so each line is digested once.
struct TraceDigest {
    Digest d;
    long offset = 0;
    std::string pending; // a line not yet ended by LF (none while the library keeps lines whole)
    long others = 0;     // lines other than those of SetDebugMode and DLLVersion
    void Update() {
        FILE* f = std::fopen("Debug.log", "rb");
        if (f == nullptr) return;
        std::fseek(f, offset, SEEK_SET);
        char buf[65536];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
            offset += static_cast<long>(n);
            for (std::size_t i = 0; i < n; ++i) {
                pending.push_back(buf[i]);
                if (buf[i] == '\n') Line();
            }
        }
        std::fclose(f);
    }
    void Line() {
        static const std::string timed = "Section:CheckOutPacket,Packet.Time= ";
        static const std::string switched = "Section:SetDebugMode ";
        static const std::string version = "Section:DLLVersion ";
        if (pending.compare(0, switched.size(), switched) != 0 &&
            pending.compare(0, version.size(), version) != 0)
            ++others;
        if (pending.compare(0, timed.size(), timed) == 0 && pending.size() >= timed.size() + 8 &&
            pending.compare(timed.size(), 8, "00:00:00") != 0)
            pending.replace(timed.size(), 8, "hh:mm:ss");
        d.Add(pending.data(), pending.size());
        pending.clear();
    }
};

int32_t RandomAddress(Random& r) {
    switch (r.Below(8)) {
    case 0: return -1;
    case 1: return 0;
    case 2: return static_cast<int32_t>(r.Next()); // anything, clamped by the library
    case 3: return 0xFFFFFF;
    case 4: return static_cast<int32_t>(r.Below(0x10000));
    case 5: return static_cast<int32_t>(r.Below(0x1000000));
    default: return static_cast<int32_t>(1 + r.Below(6)); // the few nodes of the bench
    }
}

void AddTotals(long* totals, const StatisticsRecord& s) {
    totals[0] += s.RejectedPackets;
    totals[1] += s.TransmittedPackets;
    totals[2] += s.ReceivedPackets;
    totals[3] += s.TotalPackets;
}

} // namespace

int main(int argc, char** argv) {
    const bool instanceMode = argc == 5 && std::strcmp(argv[4], "instance") == 0;
    if (argc != 4 && !instanceMode) {
        std::fprintf(stderr, "usage: %s LIBRARY SEED CALLS [instance]\n", argv[0]);
        return 2;
    }
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        std::fprintf(stderr, "kivo_seeded_calls: %s\n", dlerror());
        return 1;
    }
    Exports k;
    Bind(lib, "SetDebugMode", k.SetDebugMode);
    Bind(lib, "DLLVersion", k.DLLVersion);
    Bind(lib, "SetMyAddress", k.SetMyAddress);
    Bind(lib, "MyAddress", k.MyAddress);
    Bind(lib, "GetStatistics", k.GetStatistics);
    Bind(lib, "ClearStatistics", k.ClearStatistics);
    Bind(lib, "SendData", k.SendData);
    Bind(lib, "GetTXPacket", k.GetTXPacket);
    Bind(lib, "RXByteIn", k.RXByteIn);
    Bind(lib, "GetRXData", k.GetRXData);
    Bind(lib, "GetSPYData", k.GetSPYData);
    if (instanceMode) {
        Bind(lib, "KivoInstanceSize", ki.Size);
        Bind(lib, "KivoInit", ki.Init);
        Bind(lib, "KivoSetMyAddress", ki.SetMyAddress);
        Bind(lib, "KivoMyAddress", ki.MyAddress);
        Bind(lib, "KivoGetStatistics", ki.GetStatistics);
        Bind(lib, "KivoClearStatistics", ki.ClearStatistics);
        Bind(lib, "KivoSendData", ki.SendData);
        Bind(lib, "KivoGetTXPacket", ki.GetTXPacket);
        Bind(lib, "KivoRXByteIn", ki.RXByteIn);
        Bind(lib, "KivoGetRXData", ki.GetRXData);
        Bind(lib, "KivoGetSPYData", ki.GetSPYData);
        const std::size_t size = ki.Size();
        void* storage = std::aligned_alloc(16, (size + 15) / 16 * 16);
        instance = storage == nullptr ? nullptr : ki.Init(storage, size);
        if (instance == nullptr) {
            std::fprintf(stderr, "kivo_seeded_calls: KivoInit refused %zu bytes\n", size);
            return 1;
        }
        k.SetMyAddress = InstanceSetMyAddress;
        k.MyAddress = InstanceMyAddress;
        k.GetStatistics = InstanceGetStatistics;
        k.ClearStatistics = InstanceClearStatistics;
        k.SendData = InstanceSendData;
        k.GetTXPacket = InstanceGetTXPacket;
        k.RXByteIn = InstanceRXByteIn;
        k.GetRXData = InstanceGetRXData;
        k.GetSPYData = InstanceGetSPYData;
    }

    Random r{std::strtoull(argv[2], nullptr, 0)};
    const long calls = std::atol(argv[3]);

    char dir[] = "/tmp/kivo-seeded-XXXXXX";
    if (mkdtemp(dir) == nullptr || chdir(dir) != 0) {
        std::perror("kivo_seeded_calls: scratch directory");
        return 1;
    }

    Digest d;
    TraceDigest trace;
    std::deque<uint8_t> stream; // bytes queued for RXByteIn: sent packets, garbage, corruptions
    bool tracing = false;
    long monitorUnread = 0; // calls left in which the monitor queue is not read (see the burst)
    long totals[4] = {};    // rejected, transmitted, received, total packets over the whole run

    auto report = [&](long n) {
        trace.Update();
        std::printf("calls=%ld digest=%016llx trace=%016llx\n", n,
                    static_cast<unsigned long long>(d.h),
                    static_cast<unsigned long long>(trace.d.h));
    };

    for (long i = 1; i <= calls; ++i) {
        // Bytes waiting for the receiver make RXByteIn the common call, and the only one while
        // the backlog is long, so that the packets sent come back soon after.
        const uint32_t pick =
            stream.size() > 2048 || (!stream.empty() && r.Below(4) != 0) ? 100 : r.Below(100);
        if (pick < 2) {
            // While on: mostly off (also by a value with only high bits set), else on again.
            // While off: sometimes on (also by a value with garbage in its high bits), else a
            // redundant off. Tracing is on for about a quarter of the calls.
            int32_t mode;
            if (tracing)
                mode = r.Below(4) != 0 ? (r.OneIn(2) ? 0 : 0x10000) : 1;
            else if (r.OneIn(4))
                mode = r.OneIn(2) ? 1 : static_cast<int32_t>(r.Next() | 1);
            else
                mode = 0;
            k.SetDebugMode(mode);
            tracing = (static_cast<uint32_t>(mode) & 0xFFFFu) != 0;
        } else if (pick < 4) {
            d.AddValue(k.DLLVersion());
        } else if (pick < 8) {
            if (r.OneIn(4)) k.SetMyAddress(RandomAddress(r));
            d.AddValue(k.MyAddress());
        } else if (pick < 10) {
            d.AddValue(k.MyAddress());
        } else if (pick < 13) {
            StatisticsRecord s;
            std::memset(&s, 0xA5, sizeof s);
            k.GetStatistics(&s);
            d.Add(&s, offsetof(StatisticsRecord, StatisticsSince));
        } else if (pick < 14) {
            if (r.OneIn(10)) { // rare, so the counters grow large
                StatisticsRecord s;
                k.GetStatistics(&s);
                AddTotals(totals, s);
                k.ClearStatistics();
            }
            d.AddValue(k.DLLVersion());
        } else if (pick < 40) {
            TXDataRecord tx;
            for (std::size_t b = 0; b < sizeof tx; ++b)
                reinterpret_cast<uint8_t*>(&tx)[b] = static_cast<uint8_t>(r.Next());
            // Half of them to this node, so that the Rx queue fills and empties too.
            tx.DestinationAddress = r.OneIn(2) ? k.MyAddress() : RandomAddress(r);
            const uint32_t size = r.Below(8);
            tx.NumOfDataBytes = static_cast<int16_t>(size == 0   ? static_cast<int16_t>(r.Next())
                                                     : size < 4  ? r.Below(9)
                                                     : size == 7 ? 512 + r.Below(3)
                                                                 : r.Below(513));
            if (r.Below(4) != 0) tx.EDM = static_cast<uint8_t>(r.OneIn(2) ? 4 : r.Below(256));
            d.AddValue(k.SendData(&tx));
            d.Add(&tx, sizeof tx);
        } else if (pick < 60) {
            PacketRecord p;
            std::memset(&p, 0x5A, sizeof p);
            const int32_t got = k.GetTXPacket(&p);
            d.AddValue(got);
            d.Add(&p, offsetof(PacketRecord, Time));
            if (got != 0 && r.Below(8) != 0 && p.NumOfBytes > 0 && p.NumOfBytes <= 1042) {
                // Most sent packets come back, some corrupted or cut, some with junk before them.
                if (r.OneIn(6)) stream.push_back(static_cast<uint8_t>(r.Next()));
                const std::size_t at = stream.size();
                stream.insert(stream.end(), p.PacketBytes, p.PacketBytes + p.NumOfBytes);
                if (r.OneIn(8))
                    stream[at + r.Below(static_cast<uint32_t>(p.NumOfBytes))] ^=
                        static_cast<uint8_t>(1u << r.Below(8));
                if (r.OneIn(16)) stream.resize(at + r.Below(static_cast<uint32_t>(p.NumOfBytes)));
            }
        } else if (pick < 62) {
            // Now and then a sync byte and a random header: packets of every shape and length
            // (a long one swallows the sent packets after it).
            if (r.OneIn(8)) {
                stream.push_back(0x54);
                const uint32_t n = r.Below(24);
                for (uint32_t b = 0; b < n; ++b)
                    stream.push_back(static_cast<uint8_t>(r.Next()));
            } else if (r.OneIn(16)) {
                // A burst of short packets for this node, and the monitor queue emptied and then
                // left unread for a while: the Rx queue is read as they come in, so the receiver
                // comes round to Rx slots whose packets the monitor queue still holds.
                for (int n = 0; n < 60; ++n) {
                    TXDataRecord tx;
                    std::memset(&tx, 0, sizeof tx);
                    tx.DestinationAddress = k.MyAddress();
                    tx.NumOfDataBytes = static_cast<int16_t>(1 + r.Below(8));
                    for (int b = 0; b < tx.NumOfDataBytes; ++b)
                        tx.DataBytes[b] = static_cast<uint8_t>(r.Next());
                    tx.EDM = static_cast<uint8_t>(r.Below(8));
                    d.AddValue(k.SendData(&tx));
                    PacketRecord p;
                    while (k.GetTXPacket(&p) != 0) {
                        d.Add(&p, offsetof(PacketRecord, Time));
                        stream.insert(stream.end(), p.PacketBytes, p.PacketBytes + p.NumOfBytes);
                    }
                }
                RXDataRecord data;
                std::memset(&data, 0x3C, sizeof data); // bytes the library leaves alone
                while (k.GetSPYData(&data) != 0)
                    d.Add(&data, offsetof(RXDataRecord, Time));
                monitorUnread = 3000;
            }
        } else if (pick < 80) {
            RXDataRecord data;
            std::memset(&data, 0xC3, sizeof data);
            d.AddValue(k.GetRXData(&data));
            d.Add(&data, offsetof(RXDataRecord, Time));
        } else if (pick < 95) {
            RXDataRecord data;
            std::memset(&data, 0x3C, sizeof data);
            d.AddValue(monitorUnread > 0 ? k.GetRXData(&data) : k.GetSPYData(&data));
            d.Add(&data, offsetof(RXDataRecord, Time));
        } else if (pick < 100) {
            // A stray byte, rarely a sync byte.
            const int32_t garbage = static_cast<int32_t>(r.Next() | (r.OneIn(4) ? 0 : 1));
            d.AddValue(k.RXByteIn(garbage));
        } else {
            // The next queued byte, sometimes with garbage in the upper bits of the argument.
            const uint8_t b = stream.front();
            stream.pop_front();
            const int32_t arg = r.OneIn(16) ? static_cast<int32_t>((r.Next() & ~0xFFull) | b) : b;
            d.AddValue(k.RXByteIn(arg));
        }
        if (monitorUnread > 0) --monitorUnread;
        if (i % 1000 == 0) report(i);
    }
    k.SetDebugMode(0);
    report(calls);
    // What the session exercised, as a sanity check of the mix.
    StatisticsRecord s;
    k.GetStatistics(&s);
    AddTotals(totals, s);
    std::printf(
        "packets: %ld rejected, %ld transmitted, %ld received, %ld in all; trace %ld bytes\n",
        totals[0], totals[1], totals[2], totals[3], trace.offset);
    if (instanceMode) std::printf("other trace lines=%ld\n", trace.others);
    std::remove("Debug.log");
    if (chdir("/") == 0) rmdir(dir);
    return 0;
}
