// Fixed workloads of the check calculators alone (tracing off), for counting instructions under
// callgrind (instructions.sh). Links the static copy of the library, where the calculators are
// visible.
//
//   kivo_instr_checks sum8|crc8|crc16|crc32 DATABYTES COUNT
//
// Each pass runs the calculator over one packet of DATABYTES data bytes, built by SendData with
// the calculator's method. COUNT 0 is the baseline. Prints "units=N": the bytes the calculator
// covers in one pass.
#include "checks.h"
#include "workloads.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace kivo::detail;

namespace {

volatile uint32_t sink; // keeps every result alive

struct Method {
    const char* Name;
    uint8_t EDM;
    int32_t CheckBytes;
};
constexpr Method Methods[] = {{"sum8", 2, 1}, {"crc8", 3, 1}, {"crc16", 4, 2}, {"crc32", 5, 4}};

} // namespace

int main(int argc, char** argv) {
    const Method* m = nullptr;
    if (argc == 4) {
        for (const Method& candidate : Methods)
            if (std::strcmp(argv[1], candidate.Name) == 0) m = &candidate;
    }
    const int32_t dataBytes = argc == 4 ? std::atoi(argv[2]) : 0;
    const long count = argc == 4 ? std::atol(argv[3]) : -1;
    if (m == nullptr || dataBytes < 1 || dataBytes > 512 || count < 0) {
        std::fprintf(stderr, "usage: %s sum8|crc8|crc16|crc32 DATABYTES COUNT\n", argv[0]);
        return 2;
    }

    SetMyAddress(kivo::bench::OwnAddress);
    TXDataRecord tx = kivo::bench::MakeTX(dataBytes, m->EDM);
    SendData(&tx);
    static PacketRecord p;
    if (GetTXPacket(&p) == 0) return 1;

    for (long i = 0; i < count; ++i) {
        switch (m->EDM) {
        case 2: sink = CalcSum8<Silent>(p); break;
        case 3: sink = CalcCRC8<Silent>(p); break;
        case 4: {
            uint8_t low, high;
            CalcCRC16<Silent>(p, low, high);
            sink = low | high << 8;
            break;
        }
        default: sink = CalcCRC32<Silent>(p); break;
        }
    }
    // Covered bytes: from HDB2 up to the byte before the check bytes.
    std::printf("units=%d\n", p.NumOfBytes - 1 - m->CheckBytes);
    return 0;
}
