/*
 * Simulates a shared serial line on which bytes take real wire time, using time values the tests
 * pass in, so nothing waits on a clock. Transmit queues the bytes of one end from a given moment,
 * and Arrived hands out those whose last bit has left by a later moment. Bytes of different ends
 * that overlap in time count as collided and arrive garbled, in a way fixed by the seed.
 */
#include "paced_bus.h"

#include <gtest/gtest.h>

#include <string>

using namespace kivo::tools;

namespace {

// Nanoseconds in a millisecond; the times here are in nanoseconds.
constexpr int64_t Ms = 1000000;

// Arrived takes the bytes it returns off the bus, so each one is seen once and later calls must
// not expect it again.
std::vector<PacedBus::Arrival> ArrivedBy(PacedBus& bus, int64_t now) {
    std::vector<PacedBus::Arrival> out;
    bus.Arrived(now, out);
    return out;
}

TEST(PacedBus, ABytesTakesTenBitTimesAndArrivesWhenItsStopBitHasLeft) {
    PacedBus bus(2, 9600, 1);
    // The exact value is 1041666.67 ns; the fraction is cut off, so multiples of a byte time are
    // whole numbers.
    EXPECT_EQ(bus.ByteNs(), 1041666); // 10 bits at 9600 baud
    const uint8_t packet[] = {0x54, 0x51, 0x41, 0x04, 0x01, 0x00, 0x48, 0xBA};
    const int64_t t0 = 5 * Ms;
    bus.Transmit(0, packet, sizeof packet, t0);
    EXPECT_EQ(bus.Queued(0), 8u);
    for (size_t k = 0; k < sizeof packet; ++k) {
        // Byte k is complete after k + 1 byte times: the first one, started at 5000000, arrives at
        // 6041666.
        const int64_t due = t0 + static_cast<int64_t>(k + 1) * bus.ByteNs();
        EXPECT_EQ(bus.NextArrival(), due);
        // One nanosecond before it is due nothing may come out, and asking too early must not lose
        // the byte.
        EXPECT_TRUE(ArrivedBy(bus, due - 1).empty()) << "byte " << k << " arrived early";
        const auto got = ArrivedBy(bus, due);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].Byte, packet[k]);
        EXPECT_EQ(got[0].From, 0u);
        EXPECT_FALSE(got[0].Collided);
    }
    // The whole 8-byte packet took at least 8.3 ms on the wire.
    EXPECT_GE(8 * bus.ByteNs(), 8300000);
    // With nothing left on the wire there is no next arrival, shown as -1.
    EXPECT_EQ(bus.NextArrival(), -1);
    EXPECT_EQ(bus.Counts(0).Sent, 8u);
    EXPECT_EQ(bus.Counts(0).Collided, 0u);
}

TEST(PacedBus, AnEndsBytesQueueBehindEachOtherAndAnIdleEndStartsAtOnce) {
    PacedBus bus(2, 115200, 1);
    const int64_t T = bus.ByteNs();
    const uint8_t a[] = {1, 2, 3};
    bus.Transmit(0, a, 3, 0);
    // The three bytes queued before occupy the line until 3T, so this one starts there and arrives
    // at 4T, not at 1.5T.
    bus.Transmit(0, a, 1, T / 2); // written while the first byte is still on the wire
    EXPECT_EQ(ArrivedBy(bus, 4 * T - 1).size(), 3u);
    EXPECT_EQ(ArrivedBy(bus, 4 * T).size(), 1u);
    // An end that has been idle starts at the time of the call, so the byte arrives one byte time
    // later, at 101T.
    bus.Transmit(0, a, 1, 100 * T); // after a pause: no credit for the idle time
    EXPECT_EQ(bus.NextArrival(), 101 * T);
}

TEST(PacedBus, OverlappingBytesOfTwoEndsCollideAndAreGarbledForEveryReceiver) {
    // Worked example for a start at 1.5: B's single byte lasts from 1.5T to 2.5T and touches A's
    // bytes from 1T to 2T and from 2T to 3T, so two of A's collide but only one of B's. Bytes that
    // merely meet, as with a start at 3.0, do not collide.
    struct Case {
        const char* Name;
        size_t BytesA;
        double StartB; // in byte times after A began
        size_t BytesB;
        uint64_t CollidedA, CollidedB;
    } cases[] = {
        {"B starts when A's last stop bit has left", 3, 3.0, 3, 0, 0},
        {"B starts in A's last byte", 3, 2.5, 3, 1, 1},
        {"both at once", 8, 0.0, 8, 8, 8},
        {"half a byte apart", 8, 0.5, 8, 8, 8},
        {"B's one byte spans two of A's", 4, 1.5, 1, 2, 1},
        {"B's long packet outlasts A's short one", 2, 1.0, 6, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        PacedBus bus(3, 9600, 42);
        const int64_t T = bus.ByteNs();
        // The two values differ in every bit, so it is clear which end a byte that arrives intact
        // was sent by.
        const std::vector<uint8_t> a(c.BytesA, 0xA5), b(c.BytesB, 0x5A);
        bus.Transmit(0, a.data(), a.size(), 0);
        const int64_t startB = static_cast<int64_t>(c.StartB * static_cast<double>(T));
        // Takes out A's finished bytes first, so the counts are checked with only the unfinished
        // ones still on the bus.
        ArrivedBy(bus, startB); // what has left by then
        bus.Transmit(1, b.data(), b.size(), startB);
        // The counts are complete as soon as both ends have transmitted, before the overlapping
        // bytes arrive.
        EXPECT_EQ(bus.Counts(0).Collided, c.CollidedA);
        EXPECT_EQ(bus.Counts(1).Collided, c.CollidedB);
        // Garbled means: never the byte that was sent.
        PacedBus again(3, 9600, 42);
        // The second bus gets both packets without a call to Arrived in between and then hands
        // over everything at once, so the collision totals must not depend on when arrivals are
        // collected.
        again.Transmit(0, a.data(), a.size(), 0);
        again.Transmit(1, b.data(), b.size(), startB);
        std::vector<PacedBus::Arrival> all;
        again.Arrived(1000 * T, all);
        uint64_t garbled = 0;
        for (const PacedBus::Arrival& x : all) {
            const uint8_t sent = x.From == 0 ? 0xA5 : 0x5A;
            // This holds in both directions: a collided byte is always changed, and a byte without
            // a collision is never changed.
            EXPECT_EQ(x.Collided, x.Byte != sent);
            garbled += x.Collided;
        }
        EXPECT_EQ(garbled, c.CollidedA + c.CollidedB);
    }
}

TEST(PacedBus, GarblingDependsOnTheSeedAlone) {
    PacedBus a(2, 9600, 7), b(2, 9600, 7), c(2, 9600, 8);
    bool differs = false;
    for (uint64_t seq = 0; seq < 256; ++seq)
        for (size_t from = 0; from < 2; ++from) {
            // The product wraps at 256, and since 31 is odd, the 256 steps go through every byte
            // value once.
            const uint8_t byte = static_cast<uint8_t>(seq * 31);
            EXPECT_NE(a.Garble(byte, from, seq), byte);
            // The same arguments give the same result however often Garble was called before: a is
            // asked more often than b, yet they agree.
            EXPECT_EQ(a.Garble(byte, from, seq), b.Garble(byte, from, seq));
            differs |= a.Garble(byte, from, seq) != c.Garble(byte, from, seq);
        }
    EXPECT_TRUE(differs);
}

TEST(PacedBus, BytesOfSeveralEndsArriveInWireOrder) {
    PacedBus bus(3, 9600, 1);
    const int64_t T = bus.ByteNs();
    const uint8_t one = 1, two = 2;
    // Queued first but starting later: this byte arrives at 4T and the next one at T, so the
    // result has to be ordered by time and not by the order of the calls.
    bus.Transmit(1, &two, 1, 3 * T);
    bus.Transmit(0, &one, 1, 0);
    const auto got = ArrivedBy(bus, 10 * T);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].From, 0u);
    EXPECT_EQ(got[1].From, 1u);
}

} // namespace
