// Start-up state, the version, the own address and the statistics exports.
#include "support.h"

#include "clock.h"
#include "queue.h"

#include <climits>

namespace kivo::test {
namespace {

class StateTest : public LibraryTest {};

TEST_F(StateTest, StartsWithAddressZeroEmptyQueuesAndClearedStatistics) {
    const DateTime before = detail::Now();
    ResetLibrary();
    const DateTime after = detail::Now();

    EXPECT_EQ(MyAddress(), 0);
    const StatisticsRecord s = Stats();
    const int32_t counters[] = {s.RejectedPackets, s.TransmittedPackets, s.ReceivedPackets,
                                s.TotalPackets,    s.RejectedBytes,      s.TransmittedBytes,
                                s.ReceivedBytes,   s.TotalBytes};
    for (int32_t c : counters)
        EXPECT_EQ(c, 0);
    EXPECT_GE(s.StatisticsSince, before);
    EXPECT_LE(s.StatisticsSince, after);
    for (int32_t q : {detail::RxQueue, detail::TxQueue, detail::SpyQueue}) {
        EXPECT_EQ(CheckInPointer(q), 1);
        EXPECT_EQ(CheckOutPointer(q), 1);
    }
    EXPECT_EQ(RXCounter(), 1);
    EXPECT_FALSE(detail::g.RX.SyncFound);
    EXPECT_FALSE(FileExists("Debug.log"));
}

TEST_F(StateTest, VersionIsOnePointZeroLowByteMajor) {
    const uint16_t v = DLLVersion();
    EXPECT_EQ(v, 0x0001);
    uint8_t bytes[2];
    // The copy shows the order in memory, which on a little-endian machine puts the low byte, the
    // major number, first.
    std::memcpy(bytes, &v, 2); // read as the record {Major, Minor}
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[1], 0);
}

// Values below -1 become -1, the setting for no address, and those above 0xFFFFFF, the largest
// three-byte address, become 0xFFFFFF: 16777216 is stored as 16777215.
TEST_F(StateTest, SetMyAddressClampsIntoMinusOneToFFFFFF) {
    const struct {
        int32_t given, stored;
    } cases[] = {{-5, -1},
                 {-1, -1},
                 {0, 0},
                 {1, 1},
                 {16777215, 16777215},
                 {16777216, 16777215},
                 {INT32_MIN, -1},
                 {INT32_MAX, 16777215}};
    for (const auto& c : cases) {
        SetMyAddress(c.given);
        EXPECT_EQ(MyAddress(), c.stored) << "SetMyAddress(" << c.given << ")";
    }
}

TEST_F(StateTest, ClearStatisticsLeavesQueuesAndHalfReceivedPacketAlone) {
    TXDataRecord tx = MakeTX(4, {1}, 4, 1, 0);
    ASSERT_EQ(SendData(&tx), -1);
    Feed(Hex("77 54 51 41")); // junk, then the start of a packet
    ClearStatistics();
    const StatisticsRecord s = Stats();
    EXPECT_EQ(s.TotalBytes, 0);
    EXPECT_EQ(s.RejectedBytes, 0);
    EXPECT_EQ(PacketsInQueue(detail::TxQueue), 1);
    EXPECT_EQ(RXCounter(), 4);
    EXPECT_TRUE(detail::g.RX.SyncFound);
    // The rest of the packet completes it as if nothing had happened.
    SetMyAddress(4);
    Feed(Hex("04 01 00 48 BA"));
    EXPECT_EQ(Stats().ReceivedPackets, 1);
}

TEST_F(StateTest, CountersWrapAroundWithoutTrapping) {
    // One junk byte raises both counters. They are unsigned inside, where wrapping is defined:
    // 0x7FFFFFFF becomes 0x80000000, which the signed export shows as INT32_MIN, and 0xFFFFFFFF
    // becomes 0.
    detail::g.Statistics.TotalBytes = static_cast<uint32_t>(INT32_MAX);
    detail::g.Statistics.RejectedBytes = 0xFFFFFFFFu;
    RXByteIn(0x00);
    const StatisticsRecord s = Stats();
    EXPECT_EQ(s.TotalBytes, INT32_MIN);
    EXPECT_EQ(s.RejectedBytes, 0);
}

// Eight four-byte counters and an eight-byte stamp make 40. The last eight bytes of the buffer are
// guards that would show a longer write.
TEST_F(StateTest, GetStatisticsWritesExactlyFortyBytes) {
    unsigned char buffer[48];
    std::memset(buffer, 0xAB, sizeof buffer);
    GetStatistics(reinterpret_cast<StatisticsRecord*>(buffer));
    for (std::size_t i = 40; i < sizeof buffer; ++i)
        EXPECT_EQ(buffer[i], 0xAB) << i;
}

} // namespace
} // namespace kivo::test
