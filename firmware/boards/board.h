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
