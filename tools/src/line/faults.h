// Line faults for the virtual line: a seeded deterministic PRNG and a per-byte injector that
// drops, flips or inserts bytes with given probabilities.
#ifndef KIVO_TOOLS_FAULTS_H
#define KIVO_TOOLS_FAULTS_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kivo::tools {

// SplitMix64: small, fast, and the same sequence for the same seed on every platform.
class Prng {
  public:
    explicit Prng(uint64_t seed) : state_(seed) {}
    uint64_t Next();
    double Uniform() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; } // [0, 1)

  private:
    uint64_t state_;
};

struct FaultRates {
    double Drop = 0;   // a byte is lost
    double Flip = 0;   // one bit of a byte, chosen at random, is inverted
    double Insert = 0; // a random byte appears before a byte
    bool Any() const { return Drop > 0 || Flip > 0 || Insert > 0; }
};

struct FaultCounts {
    uint64_t Bytes = 0; // bytes given to the injector
    uint64_t Dropped = 0;
    uint64_t Flipped = 0;
    uint64_t Inserted = 0;

    FaultCounts& operator+=(const FaultCounts& o) {
        Bytes += o.Bytes;
        Dropped += o.Dropped;
        Flipped += o.Flipped;
        Inserted += o.Inserted;
        return *this;
    }
};

// One direction of the line. Per byte it draws, in this order: insert (and, when it fires, the
// inserted byte), drop, flip (and, when it fires, the bit). The output therefore depends only on
// the seed, the rates and the bytes given, never on how they were split into calls.
class FaultInjector {
  public:
    FaultInjector(const FaultRates& rates, uint64_t seed) : rates_(rates), prng_(seed) {}
    void Apply(const uint8_t* in, size_t n, std::vector<uint8_t>& out);
    const FaultCounts& Counts() const { return counts_; }

  private:
    FaultRates rates_;
    Prng prng_;
    FaultCounts counts_;
};

// The seed of the stream from end `from` to end `to` of a line seeded with `seed`.
uint64_t StreamSeed(uint64_t seed, int from, int to);

} // namespace kivo::tools

#endif
