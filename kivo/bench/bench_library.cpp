// Benchmarks of the exported paths, through the shared library as a host loads it.
//
// Counters: bytes_per_second (wire bytes), packets/s and time/byte (the time of one pass divided by
// its wire bytes). Receive feeds one byte per RXByteIn call and drains the Rx and SPY queues after
// each packet, as the demo's timers do; transmit is SendData, GetTXPacket until false and the SPY
// queue drained.
#include "workloads.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

using namespace kivo::bench;

namespace {

// Sets the counters for `bytesPerPass` wire bytes per pass. time/byte is the byte rate inverted.
void SetCounters(benchmark::State& state, std::size_t bytesPerPass) {
    const double passes = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytesPerPass));
    state.counters["packets/s"] = benchmark::Counter(passes, benchmark::Counter::kIsRate);
    state.counters["time/byte"] =
        benchmark::Counter(passes * static_cast<double>(bytesPerPass),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The cases of the receive and transmit benchmarks: 1, 64 and 512 data bytes with EDM 4, and
// 64 data bytes with every other EDM.
void SizesAndMethods(benchmark::internal::Benchmark* b) {
    b->ArgNames({"data", "edm"});
    for (int data : {1, 64, 512})
        b->Args({data, 4});
    for (int edm : {0, 1, 2, 3, 5, 6, 7})
        b->Args({64, edm});
}

// Receive: args are the data byte count and the EDM.
void BM_Receive(benchmark::State& state) {
    const std::vector<uint8_t> packet =
        MakePacketBytes(static_cast<int32_t>(state.range(0)), static_cast<uint8_t>(state.range(1)));
    for (auto _ : state)
        ReceiveOne(packet);
    SetCounters(state, packet.size());
}
BENCHMARK(BM_Receive)->Apply(SizesAndMethods);

// The floors of the receive cases, over the same packet bytes (ratios.sh divides by them): an
// empty exported function called through the PLT per byte, and a table CRC-16 loop.
void BM_FloorEmptyCall(benchmark::State& state) {
    const std::vector<uint8_t> packet = MakePacketBytes(static_cast<int32_t>(state.range(0)), 4);
    for (auto _ : state)
        EmptyCallPerByte(packet);
    SetCounters(state, packet.size());
}
BENCHMARK(BM_FloorEmptyCall)->ArgName("data")->Arg(64)->Arg(512);

void BM_FloorStoreCall(benchmark::State& state) {
    const std::vector<uint8_t> packet = MakePacketBytes(static_cast<int32_t>(state.range(0)), 4);
    for (auto _ : state)
        StoreCallPerByte(packet);
    SetCounters(state, packet.size());
}
BENCHMARK(BM_FloorStoreCall)->ArgName("data")->Arg(64)->Arg(512);

void BM_FloorTableCRC16(benchmark::State& state) {
    const std::vector<uint8_t> packet = MakePacketBytes(static_cast<int32_t>(state.range(0)), 4);
    for (auto _ : state)
        benchmark::DoNotOptimize(TableCRC16(packet));
    SetCounters(state, packet.size());
}
BENCHMARK(BM_FloorTableCRC16)->ArgName("data")->Arg(64)->Arg(512);

// Transmit: args are the data byte count and the EDM. EDM 1 queues and hands out three copies.
void BM_Transmit(benchmark::State& state) {
    const int32_t count = static_cast<int32_t>(state.range(0));
    const uint8_t edm = static_cast<uint8_t>(state.range(1));
    const std::size_t copies = edm == 1 ? 3 : 1;
    const std::size_t packetBytes = MakePacketBytes(count, edm).size();
    TXDataRecord tx = MakeTX(count, edm);
    for (auto _ : state)
        TransmitOne(tx);
    SetCounters(state, packetBytes * copies);
    state.counters["packets/s"] = benchmark::Counter(
        static_cast<double>(state.iterations() * copies), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Transmit)->Apply(SizesAndMethods);

// Tracing on: SendData of the Send button packet (destination 4 from node 1, one data byte 0, EDM
// 4, ACK 1), writing its lines to Debug.log in a scratch directory. Every 48 calls the TX queue is
// emptied with the clock stopped and tracing off. Counter: trace lines per second.
void BM_TracedSendData(benchmark::State& state) {
    char home[4096];
    char dir[] = "/tmp/kivo-bench-XXXXXX";
    if (getcwd(home, sizeof home) == nullptr || mkdtemp(dir) == nullptr || chdir(dir) != 0) {
        state.SkipWithError("no scratch directory");
        return;
    }
    SetMyAddress(1);
    TXDataRecord tx = MakeTX(1, 4);
    tx.DestinationAddress = 4;
    tx.DataBytes[0] = 0;
    PacketRecord p;
    auto drain = [&p] {
        while (GetTXPacket(&p) != 0) {
        }
        DrainReadOut();
    };

    // Lines of one SendData: counted from the file, so the counter follows the library.
    auto countLines = [] {
        long lines = 0;
        if (FILE* f = std::fopen("Debug.log", "rb")) {
            for (int c; (c = std::fgetc(f)) != EOF;)
                lines += c == '\n';
            std::fclose(f);
        }
        return lines;
    };
    const long lines0 = countLines();
    SetDebugMode(1);
    SendData(&tx);
    SetDebugMode(0);
    const long linesPerSend = countLines() - lines0 - 2; // less the ON and OFF lines
    drain();

    SetDebugMode(1);
    int queued = 0;
    for (auto _ : state) {
        SendData(&tx);
        if (++queued == 48) {
            state.PauseTiming();
            SetDebugMode(0);
            drain();
            SetDebugMode(1);
            queued = 0;
            state.ResumeTiming();
        }
    }
    SetDebugMode(0);
    drain();
    std::remove("Debug.log");
    if (chdir(home) == 0) rmdir(dir);
    state.counters["lines/s"] = benchmark::Counter(
        static_cast<double>(state.iterations() * linesPerSend), benchmark::Counter::kIsRate);
    state.counters["lines/call"] = static_cast<double>(linesPerSend);
}
BENCHMARK(BM_TracedSendData);

} // namespace

BENCHMARK_MAIN();
