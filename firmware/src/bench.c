/* The receive benchmark: instructions per wire byte that the library spends receiving a packet
 * fed byte by byte and decoding it, for each check method this build holds, at 64 data bytes
 * and, where the records hold them, at 256. Run under qemu with `-icount shift=0`, where every
 * instruction advances the emulated clock by one nanosecond, so the board's SysTick, which runs
 * at the processor clock, counts instructions: one tick is 10^9 / that clock of them (40 on the
 * mps2-an385's 25 MHz, 62.5 on the microbit's 16 MHz). A loop of known length measured first
 * shows whether it does (a run without icount counts host time instead).
 *
 * Each result is one line on the semihosting console, for scripts/firmware-bench.sh:
 *   loop <instructions> <ticks>
 *   receive <EDM> <data bytes> <wire bytes> <packets> <ticks>
 * then "bench done". Everything is measured in the library's state at load, with no tracing. */
#include "board.h"

#include <kivo/kivo.h>

#include <stdint.h>
#include <string.h>

#define SYST_CSR (*(volatile uint32_t*)0xE000E010u)
#define SYST_RVR (*(volatile uint32_t*)0xE000E014u)
#define SYST_CVR (*(volatile uint32_t*)0xE000E018u)
enum { SysTickEnable = 1u << 0, SysTickProcessorClock = 1u << 2, SysTickMask = 0xFFFFFFu };

/* Packets received per measurement: enough that the tick (tens of instructions) is a small part
 * of the total, few enough that the 24-bit counter does not wrap twice. */
enum { Repeats = 32 };

static void CounterStart(void) {
    SYST_RVR = SysTickMask;
    SYST_CVR = 0;
    SYST_CSR = SysTickEnable | SysTickProcessorClock;
}

/* SysTick counts down; a difference modulo 2^24 is the ticks between two reads. */
static uint32_t Now(void) {
    return SYST_CVR;
}
static uint32_t Since(uint32_t start) {
    return (start - SYST_CVR) & SysTickMask;
}

/* Two instructions per pass, the flag-setting subtract and the branch back. (The compiler writes
 * Thumb-1 code in the divided syntax, where the 16-bit `sub` sets the flags.) */
static __attribute__((noinline)) void KnownLoop(uint32_t passes) {
#if defined(__thumb2__)
    __asm__ volatile("1: subs %0, #1\n\tbne 1b" : "+l"(passes) : : "cc");
#else
    __asm__ volatile("1: sub %0, #1\n\tbne 1b" : "+l"(passes) : : "cc");
#endif
}

static void Put(const char* text) {
    SemihostWrite(text);
}

static void PutNumber(uint32_t value) {
    char digits[12];
    int n = (int)sizeof digits - 1;
    digits[n] = '\0';
    do {
        digits[--n] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    Put(" ");
    Put(&digits[n]);
}

static void CountLoop(void) {
    const uint32_t passes = 50000;
    const uint32_t start = Now();
    KnownLoop(passes);
    const uint32_t ticks = Since(start);
    Put("loop");
    PutNumber(2 * passes);
    PutNumber(ticks);
    Put("\n");
}

/* One packet from node 1 to node 2 with `count` data bytes, as SendData builds it. */
static int BuildPacket(uint8_t edm, int count, PacketRecord* packet) {
    TXDataRecord tx;
    memset(&tx, 0, sizeof tx);
    SetMyAddress(1);
    tx.DestinationAddress = 2;
    tx.EDM = edm;
    tx.NumOfDataBytes = (int16_t)count;
    for (int i = 0; i < count; ++i)
        tx.DataBytes[i] = (uint8_t)(37 * i + 11);
    if (SendData(&tx) == 0) return 0;
    return GetTXPacket(packet) != 0;
}

static void Receive(uint8_t edm, int count) {
    static PacketRecord packet;
    if (!BuildPacket(edm, count, &packet)) return; /* a method this build leaves out */
    SetMyAddress(2);
    /* The feeding loop is a load, a compare and a branch per byte: the bytes and their count are
     * locals, which the library's stores cannot change. */
    const uint8_t* const bytes = packet.PacketBytes;
    const uint8_t* const end = bytes + packet.NumOfBytes;
    RXDataRecord data;
    int received = 0;
    const uint32_t start = Now();
    for (int r = 0; r < Repeats; ++r) {
        for (const uint8_t* b = bytes; b != end; ++b)
            RXByteIn(*b);
        received += GetRXData(&data) != 0;
    }
    const uint32_t ticks = Since(start);
    if (received != Repeats || data.NumOfDataBytes != count) {
        Put("FAIL receive");
        PutNumber(edm);
        PutNumber((uint32_t)count);
        Put("\n");
        SemihostExit(1);
    }
    Put("receive");
    PutNumber(edm);
    PutNumber((uint32_t)count);
    PutNumber((uint32_t)packet.NumOfBytes);
    PutNumber(Repeats);
    PutNumber(ticks);
    Put("\n");
}

int main(void) {
    static const uint8_t edms[] = {0, 2, 3, 4, 5};
    static const int counts[] = {64, 256};
    CounterStart();
    CountLoop();
    for (unsigned c = 0; c < sizeof counts / sizeof counts[0]; ++c) {
        if (counts[c] > KIVO_MAX_DATA_BYTES) continue;
        for (unsigned e = 0; e < sizeof edms; ++e)
            Receive(edms[e], counts[c]);
    }
    Put("bench done\n");
    SemihostExit(0);
    return 0;
}
