// Global state, start-up and the small exports that belong to no other concern.
#include "state.h"

#include "clock.h"
#include "header.h"
#include "trace.h"

#include <cstring>

namespace kivo::detail {

// The values at load, as a constant initialiser: tracing off, own address 0, counters 0, every
// queue empty (both pointers 1), the receiver hunting into slot 1 of the Rx queue. Startup() sets
// the same values.
ReceiveArea RxArea; // zero: hunting at the first slot's first byte, all in zero storage
LibraryState g = {false, 0, {}, {{1, 1}, {1, 1}, {1, 1}}, {&RxArea.Ring[0], 0, 1, 0, false}};
std::array<PacketRecord, TxSlots> TxRing;
std::array<PacketRecord, SpySlots> SpyRing;

namespace {

constexpr uint8_t VersionMajor = 1;
constexpr uint8_t VersionMinor = 0;

// A namespace-scope object's constructor runs when the shared library is loaded (dlopen, or
// LoadLibrary through the CRT's DLL entry point), before any export can be called. Only the host
// library has one: the rest of the state is constant-initialised, and a firmware's
// StatisticsSince stays 0 until its first ClearStatistics.
struct StartupBlock {
    StartupBlock() { Startup(); }
};
#if !defined(KIVO_CONFIG)
StartupBlock startupBlock;
#endif

} // namespace

// Tracing is off here, so start-up writes no line. MyAddress is deliberately left at 0.
void Startup() {
    g.DebugMode = false;
    for (PacketQueue& q : g.Queues) {
        q.CheckInPointer = 1;
        q.CheckOutPointer = 1;
    }
    ReceiverStartup();
    ClearStatistics();
}

} // namespace kivo::detail

using namespace kivo::detail;

extern "C" {

KIVO_API uint16_t KIVO_CALL DLLVersion(void) {
    Trace("DLLVersion", "Major=", VersionMajor);
    Trace("DLLVersion", "Minor=", VersionMinor);
    return static_cast<uint16_t>(VersionMajor | (VersionMinor << 8));
}

KIVO_API void KIVO_CALL SetMyAddress(int32_t address) {
    if (address < KIVO_NO_ADDRESS) address = KIVO_NO_ADDRESS;
    if (address > KIVO_MAX_ADDRESS) address = KIVO_MAX_ADDRESS;
    g.MyAddress = address;
    Trace("SetMyAdress", "MyAdress=", address);
}

KIVO_API int32_t KIVO_CALL MyAddress(void) {
    if (Tracing()) return ReadMyAddress<Traced>();
    return ReadMyAddress<Silent>();
}

KIVO_API void KIVO_CALL GetStatistics(StatisticsRecord* statistics) {
    CountAllBytes();
    std::memcpy(statistics, &g.Statistics, sizeof(StatisticsRecord));
}

KIVO_API void KIVO_CALL ClearStatistics(void) {
    std::memset(&g.Statistics, 0, sizeof g.Statistics);
    ForgetUncountedBytes();
    g.Statistics.StatisticsSince = Now();
}

} // extern "C"
