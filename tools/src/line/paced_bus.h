// The timing of a shared half-duplex line: every end's transmitter sends one byte after another,
// each taking 10 bit times at 8N1 (start, 8 data, stop), and a byte reaches the other ends when
// its stop bit has left. Two ends whose bytes are on the wire at the same time collide: every
// byte that overlaps a byte of another end is garbled for all its receivers. Pure: the caller
// gives the time of each event in nanoseconds of one monotonic clock, so tests drive it with a
// clock of their own.
#ifndef KIVO_TOOLS_PACED_BUS_H
#define KIVO_TOOLS_PACED_BUS_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace kivo::tools {

constexpr int BitsPerByte8N1 = 10; // start bit, 8 data bits, stop bit

class PacedBus {
  public:
    struct Arrival {
        size_t From = 0;       // the end that sent it; it reaches every end but this one
        uint8_t Byte = 0;      // as the receivers see it: garbled when it collided
        bool Collided = false; // it overlapped a byte of another end
    };
    struct EndCounts {
        uint64_t Sent = 0;     // bytes this end put on the wire
        uint64_t Collided = 0; // of them, bytes that overlapped another end's byte
    };

    // `baud` > 0. The seed fixes how collided bytes are garbled.
    PacedBus(size_t ends, long baud, uint64_t seed);

    int64_t ByteNs() const { return byteNs_; }

    // Bytes that end `from` handed to its transmitter at time `now`: each starts when the end's
    // previous byte has left, and never before `now`. `now` never decreases between calls.
    void Transmit(size_t from, const uint8_t* data, size_t n, int64_t now);

    // Appends, in the order they complete, every byte whose stop bit has left by `now`.
    void Arrived(int64_t now, std::vector<Arrival>& out);

    // When the next byte completes, or -1 while nothing is on the wire or waiting for it.
    int64_t NextArrival() const;

    // Bytes of end `end` handed over and not yet completed.
    size_t Queued(size_t end) const { return queues_[end].size(); }

    const EndCounts& Counts(size_t end) const { return counts_[end]; }

    // The byte the receivers see when byte number `seq` (counted from 0) of end `from`
    // collided: never the byte itself, and the same for the same seed, end and number.
    uint8_t Garble(uint8_t byte, size_t from, uint64_t seq) const;

  private:
    struct OnWire {
        int64_t Start;
        int64_t End;
        uint64_t Seq;
        uint8_t Byte;
        bool Collided;
    };
    void MarkCollided(size_t end, OnWire& b);
    // The end whose first byte on the wire completes soonest (the lowest such end on a tie), or
    // queues_.size() while nothing is on the wire.
    size_t Earliest() const;

    int64_t byteNs_;
    uint64_t seed_;
    std::vector<std::deque<OnWire>> queues_; // per end, in wire order: Start and End both rise
    std::vector<uint64_t> nextSeq_;
    std::vector<EndCounts> counts_;
};

} // namespace kivo::tools

#endif
