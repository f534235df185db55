// Benchmarks of the check calculators alone, tracing off, through the static copy of the library
// (the calculators are not exported). Each pass runs one calculator over a packet record of 64 or
// 512 data bytes built by SendData with that calculator's method. Counters: packets/s (passes), and
// bytes_per_second and time/byte per covered byte: the header, address and data bytes, from HDB2
// up to the check bytes.
#include "checks.h"
#include "workloads.h"

#include <benchmark/benchmark.h>

using namespace kivo::detail;

namespace {

PacketRecord PacketFor(int32_t dataBytes, uint8_t edm) {
    SetMyAddress(kivo::bench::OwnAddress);
    TXDataRecord tx = kivo::bench::MakeTX(dataBytes, edm);
    SendData(&tx);
    PacketRecord p{};
    GetTXPacket(&p);
    kivo::bench::DrainReadOut();
    return p;
}

void SetCounters(benchmark::State& state, int32_t covered) {
    const double passes = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * covered);
    state.counters["packets/s"] = benchmark::Counter(passes, benchmark::Counter::kIsRate);
    state.counters["time/byte"] = benchmark::Counter(
        passes * covered, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

template <uint8_t EDM, int32_t CheckBytes, typename Calc>
void RunCalculator(benchmark::State& state, Calc calc) {
    const PacketRecord p = PacketFor(static_cast<int32_t>(state.range(0)), EDM);
    for (auto _ : state) {
        benchmark::DoNotOptimize(&p);
        benchmark::DoNotOptimize(calc(p));
    }
    SetCounters(state, p.NumOfBytes - 1 - CheckBytes);
}

void BM_CalcSum8(benchmark::State& state) {
    RunCalculator<2, 1>(state, [](const PacketRecord& p) { return CalcSum8<Silent>(p); });
}
void BM_CalcCRC8(benchmark::State& state) {
    RunCalculator<3, 1>(state, [](const PacketRecord& p) { return CalcCRC8<Silent>(p); });
}
void BM_CalcCRC16(benchmark::State& state) {
    RunCalculator<4, 2>(state, [](const PacketRecord& p) {
        uint8_t low, high;
        CalcCRC16<Silent>(p, low, high);
        return low | high << 8;
    });
}
void BM_CalcCRC32(benchmark::State& state) {
    RunCalculator<5, 4>(state, [](const PacketRecord& p) { return CalcCRC32<Silent>(p); });
}
BENCHMARK(BM_CalcSum8)->ArgName("data")->Arg(64)->Arg(512);
BENCHMARK(BM_CalcCRC8)->ArgName("data")->Arg(64)->Arg(512);
BENCHMARK(BM_CalcCRC16)->ArgName("data")->Arg(64)->Arg(512);
BENCHMARK(BM_CalcCRC32)->ArgName("data")->Arg(64)->Arg(512);

} // namespace

BENCHMARK_MAIN();
