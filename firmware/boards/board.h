/* What a board gives the node: a line with interrupt-driven receive, and idling. */
#ifndef KIVO_FIRMWARE_BOARD_H
#define KIVO_FIRMWARE_BOARD_H

#include <stdint.h>

/* Starts the UART at 9600 8N1 with its receive interrupt. */
void BoardInit(void);

/* What BoardRead gives besides a byte: nothing waiting, or the line has been quiet for a gap
 * here, in order with the bytes (the bytes before the gap come first). */
#define BOARD_NOTHING (-1)
#define BOARD_QUIET (-2)

/* The next received byte, BOARD_QUIET, or BOARD_NOTHING. */
int BoardRead(void);

/* Writes bytes to the line, waiting until each is accepted. */
void BoardWrite(const uint8_t* bytes, int count);

/* Sleeps (wfi) until an interrupt, unless a received byte is already waiting. */
void BoardIdle(void);

/* A board built with BOARD_LINES 2 (mps2-an385 only) has a second line on its next UART, for a
 * node on two buses: line 0 is the one the functions above use. */
#ifndef BOARD_LINES
#define BOARD_LINES 1
#endif
#if BOARD_LINES > 1
int BoardReadLine(int line);
void BoardWriteLine1(const uint8_t* bytes, int count); /* BoardWrite of line 1 */
#endif

void SemihostWrite(const char* text);
void SemihostExit(int status);

/* Received bytes from the UART interrupt to the main loop. When the ring is full the interrupt
 * leaves the byte in the UART, which holds the line back, and the board takes it up again once
 * the main loop has made room (RxStalled): no byte is lost. */
#define RX_RING_BYTES 128u
/* The counters run modulo 256, a multiple of the ring's size, so Head - Tail (as a byte) is the
 * number of bytes held, 0..RX_RING_BYTES. */
typedef struct RxRing {
    volatile uint8_t Head; /* written only by the interrupt */
    volatile uint8_t Tail; /* written only by the main loop */
    volatile uint8_t Stalled;
    /* The gap timer: ticks since the last byte while Watched; once they reach QUIET_TICKS the
     * line is quiet at ring position QuietAt (QuietPending until the main loop has taken it).
     * A second gap before the main loop took the first is not marked: the first one comes
     * before every byte after it, which is what recovery needs. */
    volatile uint8_t Ticks;
    volatile uint8_t Watched;
    volatile uint8_t QuietPending;
    volatile uint8_t QuietAt;
    volatile uint8_t Bytes[RX_RING_BYTES]; /* last: the counters sit at small offsets */
} RxRing;

_Static_assert(256 % RX_RING_BYTES == 0, "the ring's size divides the counters' range");

static inline int RxRingFull(const RxRing* r) {
    return (uint8_t)(r->Head - r->Tail) == RX_RING_BYTES;
}
static inline int RxRingEmpty(const RxRing* r) {
    return r->Head == r->Tail;
}
/* Each side reads its own counter once: only it writes it. */
static inline void RxRingPush(RxRing* r, uint8_t b) {
    const uint8_t head = r->Head;
    r->Bytes[head % RX_RING_BYTES] = b;
    r->Head = (uint8_t)(head + 1);
}
static inline uint8_t RxRingPop(RxRing* r) {
    const uint8_t tail = r->Tail;
    const uint8_t b = r->Bytes[tail % RX_RING_BYTES];
    r->Tail = (uint8_t)(tail + 1);
    return b;
}

/* The gap timer is SysTick at 1 kHz, which both cores have, running only while a line is
 * watched. The gap at the boards' 9600 baud is 3.5 character times, 3.65 ms; the first tick
 * after a byte may come at once, so the line is quiet after 5 ticks, 4 to 5 ms. */
#define SYST_CSR (*(volatile uint32_t*)0xE000E010u)
#define SYST_RVR (*(volatile uint32_t*)0xE000E014u)
#define SYST_CVR (*(volatile uint32_t*)0xE000E018u)
#define SYST_RUN 7u /* enabled, interrupt on, the processor's clock */
#define QUIET_TICK_HZ 1000u
#define QUIET_TICKS 5u

static inline void QuietTimerInit(uint32_t cpuHz) {
    SYST_RVR = cpuHz / QUIET_TICK_HZ - 1u;
}

/* In the receive interrupt, for every byte the UART has, taken or left waiting: the gap starts
 * again. */
static inline void QuietRestart(RxRing* r) {
    r->Ticks = 0;
    r->Watched = 1;
    if ((SYST_CSR & 1u) == 0) {
        SYST_CVR = 0;
        SYST_CSR = SYST_RUN;
    }
}

/* In the SysTick interrupt, for each line; false once the line needs no more ticks. A line held
 * back by a full ring is not quiet: its bytes wait in the UART. */
static inline int QuietTick(RxRing* r) {
    if (!r->Watched) return 0;
    if (r->Stalled || ++r->Ticks < QUIET_TICKS) return 1;
    r->Watched = 0;
    if (!r->QuietPending) {
        r->QuietAt = r->Head;
        r->QuietPending = 1;
    }
    return 0;
}

/* In BoardRead, with interrupts off: the quiet comes when every byte before it has been read. */
static inline int QuietNext(RxRing* r) {
    if (!r->QuietPending || r->Tail != r->QuietAt) return 0;
    r->QuietPending = 0;
    return 1;
}

static inline void DisableInterrupts(void) {
    __asm__ volatile("cpsid i" ::: "memory");
}
static inline void EnableInterrupts(void) {
    __asm__ volatile("cpsie i" ::: "memory");
}
static inline void WaitForInterrupt(void) {
    __asm__ volatile("wfi" ::: "memory");
}

#define NVIC_ISER0 (*(volatile uint32_t*)0xE000E100u)

#endif
