// The default instance, start-up, the instance API's life cycle and the small exports that
// belong to no other concern.
#include "state.h"

#include "clock.h"
#include "header.h"
#include "trace.h"

#include <cstring>

namespace kivo::detail {

// Zero storage: tracing off, own address 0, counters 0, every queue empty, the receiver hunting
// at the first Rx slot. The host's start-up sets StatisticsSince; a firmware's stays 0 until its
// first ClearStatistics.
Instance g;

namespace {

constexpr uint8_t VersionMajor = 1;
constexpr uint8_t VersionMinor = 0;

// A namespace-scope object's constructor runs when the shared library is loaded (dlopen, or
// LoadLibrary through the CRT's DLL entry point), before any export can be called. Only the host
// library has one: a firmware runs no constructors, and its default instance is correct as zero
// storage.
struct StartupBlock {
    StartupBlock() { Startup(g); }
};
#if !defined(KIVO_CONFIG)
StartupBlock startupBlock;
#endif

template <typename Mode> void StoreMyAddress(Instance& k, int32_t address) {
    if (address < KIVO_NO_ADDRESS) address = KIVO_NO_ADDRESS;
    if (address > KIVO_MAX_ADDRESS) address = KIVO_MAX_ADDRESS;
    k.MyAddress = address;
    Log<Mode>("SetMyAdress", "MyAdress=", address);
}

void CopyStatistics(Instance& k, StatisticsRecord& statistics) {
    CountAllBytes(k);
    std::memcpy(&statistics, &k.Statistics, sizeof(StatisticsRecord));
}

} // namespace

// Tracing is off here, so start-up writes no line. MyAddress is deliberately left alone.
void Startup(Instance& k) {
    k.DebugMode = false;
    for (PacketQueue& q : k.Queues) {
        q.CheckIn = 0;
        q.CheckOut = 0;
    }
    ReceiverStartup(k);
    ClearCounters(k);
}

void ClearCounters(Instance& k) {
    std::memset(&k.Statistics, 0, sizeof k.Statistics);
    ForgetUncountedBytes(k);
    k.Statistics.StatisticsSince = Now();
}

} // namespace kivo::detail

using namespace kivo::detail;

extern "C" {

KIVO_API uint16_t KIVO_CALL DLLVersion(void) {
    Trace(g, "DLLVersion", "Major=", VersionMajor);
    Trace(g, "DLLVersion", "Minor=", VersionMinor);
    return static_cast<uint16_t>(VersionMajor | (VersionMinor << 8));
}

KIVO_API void KIVO_CALL SetMyAddress(int32_t address) {
    if (Tracing(g)) return StoreMyAddress<Traced>(g, address);
    StoreMyAddress<Silent>(g, address);
}

KIVO_API int32_t KIVO_CALL MyAddress(void) {
    if (Tracing(g)) return ReadMyAddress<Traced>(g);
    return ReadMyAddress<Silent>(g);
}

KIVO_API void KIVO_CALL GetStatistics(StatisticsRecord* statistics) {
    CopyStatistics(g, *statistics);
}

KIVO_API void KIVO_CALL ClearStatistics(void) {
    ClearCounters(g);
}

// The instance API.

KIVO_API size_t KIVO_CALL KivoInstanceSize(void) {
    return sizeof(Instance);
}

KIVO_API KivoInstance* KIVO_CALL KivoInit(void* storage, size_t size) {
    if (storage == nullptr || size < sizeof(Instance) ||
        reinterpret_cast<std::uintptr_t>(storage) % alignof(Instance) != 0)
        return nullptr;
    // Zero bytes are a started instance but for StatisticsSince; the slots are zeroed too, so
    // that nothing of what the storage held before is ever read.
    std::memset(storage, 0, sizeof(Instance));
    Instance* k = static_cast<Instance*>(storage);
    k->Statistics.StatisticsSince = Now();
    return k;
}

KIVO_API KivoInstance* KIVO_CALL KivoDefaultInstance(void) {
    return &g;
}

KIVO_API void KIVO_CALL KivoSetMyAddress(KivoInstance* instance, int32_t address) {
    if (Tracing(*instance)) return StoreMyAddress<Traced>(*instance, address);
    StoreMyAddress<Silent>(*instance, address);
}

KIVO_API int32_t KIVO_CALL KivoMyAddress(KivoInstance* instance) {
    if (Tracing(*instance)) return ReadMyAddress<Traced>(*instance);
    return ReadMyAddress<Silent>(*instance);
}

KIVO_API void KIVO_CALL KivoGetStatistics(KivoInstance* instance, StatisticsRecord* statistics) {
    CopyStatistics(*instance, *statistics);
}

KIVO_API void KIVO_CALL KivoClearStatistics(KivoInstance* instance) {
    ClearCounters(*instance);
}

} // extern "C"
