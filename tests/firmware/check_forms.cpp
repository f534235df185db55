// The untraced check calculators of a firmware build (without 256-entry tables, or with one per
// method) against the published check values and, over seeded random data of every length up to
// a long packet's and from every alignment, against the bitwise registers that the traced checks
// step through.
#include "checks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#if defined(KIVO_CLOCK_HOOK)
extern "C" DateTime KivoClock(void) {
    return 0; // this build's clock; no test here reads it
}
#endif

namespace {

using namespace kivo::detail;

TEST(FirmwareCheckForms, PublishedCheckValues) {
    const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'}, abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(CRC16Of(digits, 9), 0x31C3);
    EXPECT_EQ(CRC16Of(abc, 3), 0x9DD6);
    EXPECT_EQ(CRC8Of(digits, 9), 0x07);
    EXPECT_EQ(CRC8Of(abc, 3), 0x35);
    EXPECT_EQ(CRC32Of(digits, 9), 0x89A1897Fu);
    EXPECT_EQ(Sum8Of(digits, 9), 0xDD);
    EXPECT_EQ(Sum8Of(abc, 3), 0x26);
}

TEST(FirmwareCheckForms, EveryLengthAndAlignmentGivesTheBitwiseRegister) {
    const unsigned seed = 2718;
    std::mt19937 rng(seed);
    std::vector<uint8_t> data(540);
    for (auto& b : data)
        b = static_cast<uint8_t>(rng());
    for (int start = 0; start < 4; ++start) {
        uint8_t r8 = 0, sum = 0;
        uint16_t r16 = 0;
        uint32_t r32 = 0;
        for (int n = 0; start + n <= static_cast<int>(data.size()); ++n) {
            const uint8_t* p = data.data() + start;
            ASSERT_EQ(CRC8Of(p, n), r8) << "seed " << seed << " start " << start << " n " << n;
            ASSERT_EQ(CRC16Of(p, n), r16) << "seed " << seed << " start " << start << " n " << n;
            ASSERT_EQ(CRC32Of(p, n), r32) << "seed " << seed << " start " << start << " n " << n;
            ASSERT_EQ(Sum8Of(p, n), sum) << "seed " << seed << " start " << start << " n " << n;
            if (start + n == static_cast<int>(data.size())) break;
            CRC8(r8, p[n]);
            CRC16(r16, p[n]);
            CRC32(r32, p[n]);
            sum = static_cast<uint8_t>(sum + p[n]);
        }
    }
}

} // namespace
