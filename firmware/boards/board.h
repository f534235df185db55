/* What a board gives the node: a line with interrupt-driven receive, and idling. */
#ifndef KIVO_FIRMWARE_BOARD_H
#define KIVO_FIRMWARE_BOARD_H

#include <stdint.h>

/* Starts the UART at 9600 8N1 with its receive interrupt. */
void BoardInit(void);

/* The next received byte, or -1 when none is waiting. */
int BoardRead(void);

/* Writes bytes to the line, waiting until each is accepted. */
void BoardWrite(const uint8_t* bytes, int count);

/* Sleeps (wfi) until an interrupt, unless a received byte or a quiet line is already waiting. */
void BoardIdle(void);

/* True once after the line has been quiet for a gap following a received byte: no byte for
 * between 1.75 and 3.5 character times at 9600 baud. A packet's bytes come back to back, so a
 * gap ends whatever packet the receiver was in the middle of. `line` is 0 on a board with one
 * line. */
#ifndef BOARD_QUIET
#define BOARD_QUIET 1 /* 0: no quiet timer, for the smallest image; BoardQuiet is always false */
#endif
#if BOARD_QUIET
int BoardQuiet(int line);
#else
static inline int BoardQuiet(int line) {
    (void)line;
    return 0;
}
#endif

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
#if BOARD_QUIET
    volatile uint8_t Line; /* the line's quiet state, a LineState */
#endif
    volatile uint8_t Bytes[RX_RING_BYTES]; /* last: the counters sit at small offsets */
} RxRing;

/* Where a line stands towards a gap. A received byte makes it Heard; each tick of the quiet
 * timer (SysTick, every half gap) moves Heard to Armed and Armed to Quiet, so Quiet means no
 * byte for at least one whole tick after the last one. */
enum LineState { LineIdle, LineHeard, LineArmed, LineQuiet };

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
#if BOARD_QUIET
    r->Line = LineHeard;
#endif
}
#if BOARD_QUIET
/* Called by the quiet timer's interrupt, which the receive interrupts do not preempt. */
static inline void RxRingTick(RxRing* r) {
    const uint8_t line = r->Line;
    if (line == LineHeard || line == LineArmed) r->Line = (uint8_t)(line + 1);
}
#define RxRingQuietPending(r) ((r)->Line == LineQuiet)
#else
#define RxRingQuietPending(r) 0
#endif
static inline uint8_t RxRingPop(RxRing* r) {
    const uint8_t tail = r->Tail;
    const uint8_t b = r->Bytes[tail % RX_RING_BYTES];
    r->Tail = (uint8_t)(tail + 1);
    return b;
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

/* SysTick from the processor clock, interrupting every `cycles`: the quiet timer. */
#define SYST_CSR (*(volatile uint32_t*)0xE000E010u)
#define SYST_RVR (*(volatile uint32_t*)0xE000E014u)
#define SYST_CVR (*(volatile uint32_t*)0xE000E018u)
static inline void QuietTimerStart(uint32_t cycles) {
    if (!BOARD_QUIET) return;
    SYST_RVR = cycles - 1;
    SYST_CVR = 0;
    SYST_CSR = 7; /* enabled, interrupting, processor clock */
}
/* The quiet timer's period at 9600 baud: half of 3.5 characters of 10 bits. */
#define QUIET_TICK_CYCLES(clockHz) ((uint32_t)((clockHz) / 9600u * 35u / 2u))

#if BOARD_QUIET
/* Takes a quiet line once: true when the line was Quiet, which it leaves Idle. */
static inline int RxRingTakeQuiet(RxRing* r) {
    DisableInterrupts();
    const int quiet = r->Line == LineQuiet;
    if (quiet) r->Line = LineIdle;
    EnableInterrupts();
    return quiet;
}
#endif

#endif
