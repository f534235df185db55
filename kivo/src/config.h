// What this build of the library holds. The host library: tracing, the system clock, 50-slot
// queues, 512 data bytes and every check method, with sliced tables. A firmware build sets the
// values in its generated kivo_config.h (through kivo.h); everything not set there is as on the
// host.
#pragma once

#include "kivo/kivo.h"
#include "kivo/wire.h"

#include <cstdint>

#ifndef KIVO_CHECKS
#define KIVO_CHECKS 0xFF // bit n set: the check method of EDM n is compiled in (all of them)
#endif
#ifndef KIVO_CHECK_TABLES
#define KIVO_CHECK_TABLES 2 // 0 no 256-entry table, 1 one 256-entry table per method, 2 sliced
#endif

namespace kivo::detail {

// A firmware build has no trace file and no system clock: time stamps come from the
// application's KivoClock, or are 0.
#if defined(KIVO_CONFIG)
constexpr bool TraceFile = false;
constexpr bool SystemClock = false;
#else
constexpr bool TraceFile = true;
constexpr bool SystemClock = true;
#endif

constexpr int32_t MaxDataBytes = KIVO_MAX_DATA_BYTES;
constexpr int32_t PacketCapacity = KIVO_PACKET_BYTES;
constexpr int32_t LongestPacket = 528; // what any header can announce

// Slots of queue 1 (Rx), 2 (TX) and 3 (SPY); a queue holds one packet less than its slots.
constexpr int32_t RxSlots = KIVO_RX_SLOTS;
constexpr int32_t TxSlots = KIVO_TX_SLOTS;
constexpr int32_t SpySlots = KIVO_SPY_SLOTS;

// How the untraced checks run: without any 256-entry table (the forms that firmware measured
// fastest for their size: CRC-16 by shifts and exclusive ors a byte at a time, CRC-8 and CRC-32 a
// nibble at a time from 16-entry tables), with one 256-entry table per method, or sliced.
enum class CheckForm { TableFree, ByteTable, Sliced };
constexpr CheckForm CheckTables = static_cast<CheckForm>(KIVO_CHECK_TABLES);

// Bit n set when EDM n's packets are handled: its method carries no check bytes, or its check
// method is compiled in.
constexpr unsigned HandledEDMs = (~unsigned{wire::CheckedMethods()} | KIVO_CHECKS) & 0xFF;

constexpr bool HasCheck(int edm) {
    return ((HandledEDMs >> (edm & 7)) & 1) != 0;
}

static_assert(MaxDataBytes >= 1 && MaxDataBytes <= 512 &&
                  (MaxDataBytes <= 8 || (MaxDataBytes & (MaxDataBytes - 1)) == 0),
              "KIVO_MAX_DATA_BYTES must be a count the header can express: 1..8, 16, .., 512");
static_assert(RxSlots >= 2 && TxSlots >= 2, "the Rx and TX queues need two slots at least");
static_assert(SpySlots == 0 || SpySlots >= 2, "the monitor queue needs 0 or at least 2 slots");
static_assert(KIVO_CHECK_TABLES >= 0 && KIVO_CHECK_TABLES <= 2, "KIVO_CHECK_TABLES is 0, 1 or 2");

} // namespace kivo::detail
