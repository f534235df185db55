/*
 * Runs a fixed pseudo-random byte stream through the fault injector and checks what comes out: the
 * input unchanged at rate zero, a certain fault at rate one, and counts near the expected value in
 * between. The helpers build the input and push it through one injector in chunks, so a case can
 * vary the chunk size while the seed stays the same. Since input and faults both come from fixed
 * seeds, a failing case repeats exactly.
 */
#include "faults.h"

#include <gtest/gtest.h>

#include <bitset>

using namespace kivo::tools;

namespace {

constexpr uint64_t Seed = 20261222;

// The input has its own seed, 7, so changing the injector's seed leaves the bytes fed to it the
// same.
std::vector<uint8_t> Stream(size_t n) {
    std::vector<uint8_t> bytes(n);
    Prng p(7);
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(p.Next());
    return bytes;
}

// One injector lives across all chunks, so its random sequence runs on over the chunk borders. The
// last chunk is cut to what remains: 10000 bytes in chunks of 333 end with one of 10. A chunk of 0
// would never advance the loop.
std::vector<uint8_t> Inject(const FaultRates& rates, uint64_t seed, const std::vector<uint8_t>& in,
                            size_t chunk, FaultCounts* counts = nullptr) {
    FaultInjector f(rates, seed);
    std::vector<uint8_t> out;
    for (size_t i = 0; i < in.size(); i += chunk)
        f.Apply(in.data() + i, std::min(chunk, in.size() - i), out);
    if (counts) *counts = f.Counts();
    return out;
}

TEST(Prng, IsTheSameSequenceForTheSameSeed) {
    Prng a(Seed), b(Seed), c(Seed + 1);
    bool differs = false;
    for (int i = 0; i < 100; ++i) {
        const uint64_t x = a.Next();
        EXPECT_EQ(x, b.Next());
        differs |= x != c.Next();
    }
    EXPECT_TRUE(differs);
    // SplitMix64's published first output for seed 0.
    EXPECT_EQ(Prng(0).Next(), 0xE220A8397B1DCDAFULL);
}

TEST(FaultInjector, WithoutFaultsPassesEveryByte) {
    const auto in = Stream(10000);
    FaultCounts c;
    EXPECT_EQ(Inject({}, Seed, in, 333, &c), in);
    EXPECT_EQ(c.Bytes, 10000u);
}

TEST(FaultInjector, IsDeterministicWhateverTheChunks) {
    // The three rates are for dropping, flipping and inserting, in that order.
    const FaultRates rates{0.01, 0.02, 0.005};
    const auto in = Stream(50000);
    const auto whole = Inject(rates, Seed, in, in.size());
    EXPECT_EQ(Inject(rates, Seed, in, 1), whole);
    EXPECT_EQ(Inject(rates, Seed, in, 4096), whole);
    EXPECT_NE(Inject(rates, Seed + 1, in, in.size()), whole) << "seed " << Seed + 1;
}

TEST(FaultInjector, CertainFaultsDoWhatTheySay) {
    const auto in = Stream(1000);
    EXPECT_TRUE(Inject({1.0, 0, 0}, Seed, in, 100).empty());
    EXPECT_EQ(Inject({0, 0, 1.0}, Seed, in, 100).size(), 2000u);
    const auto flipped = Inject({0, 1.0, 0}, Seed, in, 100);
    // The loop below indexes both vectors by the same position, so a length mismatch has to stop
    // the test here.
    ASSERT_EQ(flipped.size(), in.size());
    for (size_t i = 0; i < in.size(); ++i)
        EXPECT_EQ(std::bitset<8>(in[i] ^ flipped[i]).count(), 1u) << "byte " << i;
}

TEST(FaultInjector, RatesComeOutAsAsked) {
    const FaultRates rates{0.1, 0.05, 0.02};
    FaultCounts c;
    const auto in = Stream(200000);
    const auto out = Inject(rates, Seed, in, 512, &c);
    // Binomial bounds of about six standard deviations; the seed is fixed, so this is exact.
    EXPECT_NEAR(static_cast<double>(c.Dropped), 20000, 800) << "seed " << Seed;
    // Only bytes that were not dropped can be flipped, hence 200000 * 0.9 * 0.05 = 9000.
    // Insertions are not reduced that way: 200000 * 0.02 = 4000.
    EXPECT_NEAR(static_cast<double>(c.Flipped), 0.9 * 10000, 600) << "seed " << Seed;
    EXPECT_NEAR(static_cast<double>(c.Inserted), 4000, 400) << "seed " << Seed;
    EXPECT_EQ(out.size(), in.size() - c.Dropped + c.Inserted);
}

TEST(FaultInjector, DirectionsHaveTheirOwnStreams) {
    // Swapping the last two arguments has to change the seed, which a plain sum of them would not
    // do.
    EXPECT_NE(StreamSeed(Seed, 0, 1), StreamSeed(Seed, 1, 0));
    EXPECT_NE(StreamSeed(Seed, 0, 1), StreamSeed(Seed, 0, 2));
    EXPECT_EQ(StreamSeed(Seed, 0, 1), StreamSeed(Seed, 0, 1));
}

} // namespace
