// Any record SendData accepts comes back unchanged through the line and the receiver.
#include "support.h"

#include <random>

namespace kivo::test {
namespace {

class RoundTripTest : public LibraryTest {};

TEST_F(RoundTripTest, RecordsSurviveTheWireForEveryMethodSizeAndCount) {
    // The fixed seed makes each run draw the same records, and the trace message gives the round
    // in which one failed.
    const uint32_t seed = 20261222;
    std::mt19937 rng(seed);
    const int32_t addresses[] = {-1, 0, 1, 255, 256, 65535, 65536, 0xFFFFFF};
    for (int round = 0; round < 3000; ++round) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round));
        const uint8_t edm = static_cast<uint8_t>(round % 8);
        int32_t source = addresses[rng() % 8];
        // The method changes each round and the listed destination every eighth, so 64 rounds pair
        // each method with each address, before the next line replaces about half of them with
        // random ones.
        int32_t destination = addresses[(round / 8) % 8];
        if (rng() % 2) destination = static_cast<int32_t>(rng() % 0x1000000);
        // The first 513 rounds take each count from 0 to 512 once; later rounds draw at random.
        const int16_t count = static_cast<int16_t>(round < 513 ? round : rng() % 513);

        TXDataRecord tx;
        for (auto& b : tx.DataBytes)
            b = static_cast<uint8_t>(rng());
        tx.DestinationAddress = destination;
        tx.NumOfDataBytes = count;
        // Noise in the upper bits checks that only the low three bits of EDM, two of ACK and one
        // of CMD reach the receiver.
        tx.EDM = static_cast<uint8_t>(edm | (rng() & 0xF8));
        tx.ACK = static_cast<uint8_t>(rng());
        tx.CMD = static_cast<uint8_t>(rng());

        SetMyAddress(source);
        ASSERT_EQ(SendData(&tx), -1);
        // Destination 0 is a broadcast, so any node should take it, here 77. For -1 the receiver
        // must have no address itself.
        SetMyAddress(destination == 0 ? 77 : destination);
        PacketRecord p;
        int packets = 0;
        while (GetTXPacket(&p)) {
            ++packets;
            ASSERT_EQ(Feed(BytesOf(p)), -1);
        }
        ASSERT_EQ(packets, edm == 1 ? 3 : 1);

        // The first half of the passes reads two monitor records each and compares the second; the
        // other half reads the Rx queue. Three packets thus give six passes.
        for (int copy = 0; copy < 2 * packets; ++copy) {
            RXDataRecord r;
            const bool fromRx = copy >= packets;
            if (copy < packets) {
                ASSERT_EQ(GetSPYData(&r), -1); // the sent copy, then the received one, ...
                ASSERT_EQ(GetSPYData(&r), -1);
            } else {
                ASSERT_EQ(GetRXData(&r), -1);
            }
            EXPECT_EQ(r.DestinationAddress, destination) << fromRx;
            EXPECT_EQ(r.SourceAddress, source);
            // SendData rounds the count in tx itself, so the comparison uses tx and not the local
            // count.
            ASSERT_EQ(r.NumOfDataBytes, tx.NumOfDataBytes); // the rounded count
            ASSERT_EQ(0, std::memcmp(r.DataBytes, tx.DataBytes, tx.NumOfDataBytes));
            EXPECT_EQ(r.EDM, tx.EDM & 7);
            EXPECT_EQ(r.ACK, tx.ACK & 3);
            EXPECT_EQ(r.CMD, tx.CMD & 1);
        }
        RXDataRecord r;
        // The single | makes both calls run, so a leftover in either queue is found here and not
        // in the next round. The counters below are not cleared between rounds and cover all
        // rounds so far.
        ASSERT_EQ(GetSPYData(&r) | GetRXData(&r), 0);
        const StatisticsRecord s = Stats();
        ASSERT_EQ(s.RejectedPackets, 0);
        ASSERT_EQ(s.RejectedBytes, 0);
    }
}

} // namespace
} // namespace kivo::test
