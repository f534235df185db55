// The shared library as a host loads it: start-up has run before main, and the exports work.
#include "kivo/kivo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

// Local time now as a DateTime, computed independently of the library.
double LocalNow() {
    const std::time_t t = std::time(nullptr);
    std::tm local;
    localtime_r(&t, &local);
    // 25569 is the day number of 1 January 1970 counted from 30 December 1899, and tm_gmtoff is
    // the offset from UTC in seconds. At UTC, a Unix time of 43200 gives 25569.5, noon of that
    // day.
    return 25569.0 + (static_cast<double>(t) + local.tm_gmtoff) / 86400.0;
}

// Runs first (gtest_discover_tests runs each test in its own process).
TEST(SharedLibrary, StartUpStateBeforeAnyCall) {
    StatisticsRecord s;
    // Starting from 0xFF bytes, a zero read below must have been written by GetStatistics.
    std::memset(&s, 0xFF, sizeof s);
    GetStatistics(&s);
    EXPECT_EQ(s.TotalBytes, 0);
    EXPECT_EQ(s.TotalPackets, 0);
    EXPECT_EQ(s.RejectedBytes, 0);
    EXPECT_NEAR(s.StatisticsSince, LocalNow(), 5.0 / 86400);
    EXPECT_EQ(MyAddress(), 0);
    EXPECT_EQ(DLLVersion(), 0x0001);
    RXDataRecord r;
    EXPECT_EQ(GetRXData(&r), 0);
    PacketRecord p;
    EXPECT_EQ(GetTXPacket(&p), 0);
}

TEST(SharedLibrary, SendButtonPacketLoopsBackThroughTheExports) {
    // mkdtemp replaces the X's in place, so this has to be a writable array. Changing into the new
    // directory before tracing starts makes Debug.log land there.
    char dir[] = "/tmp/kivo-shared-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    ASSERT_EQ(chdir(dir), 0);

    SetMyAddress(1);
    SetDebugMode(1);
    TXDataRecord tx;
    std::memset(&tx, 0, sizeof tx);
    tx.DestinationAddress = 4;
    tx.NumOfDataBytes = 1;
    tx.EDM = 4;
    tx.ACK = 1;
    ASSERT_EQ(SendData(&tx), -1);
    PacketRecord p;
    ASSERT_EQ(GetTXPacket(&p), -1);
    // Sync byte, two header bytes, destination 4, source 1, the data byte and two check bytes. The
    // upper half of 0x41 holds EDM 4 and the lower the count of one data byte.
    const unsigned char expected[] = {0x54, 0x51, 0x41, 0x04, 0x01, 0x00, 0x48, 0xBA};
    ASSERT_EQ(p.NumOfBytes, 8);
    EXPECT_EQ(0, std::memcmp(p.PacketBytes, expected, 8));
    EXPECT_NEAR(p.Time, LocalNow(), 5.0 / 86400);

    // The same process now plays the receiver: with address 1 still set, the filter would keep the
    // packet out of the Rx queue.
    SetMyAddress(4);
    for (int i = 0; i < p.NumOfBytes; ++i)
        ASSERT_EQ(RXByteIn(p.PacketBytes[i]), -1);
    RXDataRecord r;
    ASSERT_EQ(GetRXData(&r), -1);
    EXPECT_EQ(r.SourceAddress, 1);
    EXPECT_EQ(r.DestinationAddress, 4);
    SetDebugMode(0);

    std::ifstream log("Debug.log", std::ios::binary);
    std::stringstream text;
    text << log.rdbuf();
    // Searching backwards from position 0 can match only at the start, so this tests how the log
    // begins and leaves the rest open.
    EXPECT_EQ(text.str().rfind("Section:SetDebugMode ON 0\r\nSection:SendData Start 0\r\n", 0), 0u);
    StatisticsRecord s;
    GetStatistics(&s);
    // Sent and received traffic share the totals: 8 bytes out and 8 back in, as two packets.
    EXPECT_EQ(s.TotalBytes, 16);
    EXPECT_EQ(s.TotalPackets, 2);
    std::system((std::string("rm -rf ") + dir).c_str());
}

} // namespace
