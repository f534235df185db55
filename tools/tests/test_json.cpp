#include "json.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

using namespace kivo::tools;

namespace {

// Times carry the local zone's offset from UTC; these tests run in a fixed zone.
struct FixedZone : ::testing::Environment {
    void SetUp() override {
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        tzset();
    }
};
const auto* const zone = ::testing::AddGlobalTestEnvironment(new FixedZone);

TEST(Json, PacketObject) {
    RXDataRecord r;
    std::memset(&r, 0xEE, sizeof r); // bytes past the count must not show
    r.SourceAddress = 1;
    r.DestinationAddress = 4;
    r.NumOfDataBytes = 2;
    r.DataBytes[0] = 7;
    r.DataBytes[1] = 200;
    r.EDM = 4;
    r.ACK = 1;
    r.CMD = 0;
    r.Time = 45000.0 + 0.5;
    const std::vector<uint8_t> raw = {0x54, 0x51, 0x42};
    r.Time = 45000.0 + (12 * 3600 + 0.123456) / 86400.0;
    EXPECT_EQ(PacketJson(r, raw),
              "{\"time\":\"2023-03-15T12:00:00.123456+01:00\",\"status\":\"good\",\"source\":1,"
              "\"destination\":4,\"edm\":4,\"ack\":1,\"cmd\":0,"
              "\"data\":[7,200],\"length\":3,\"raw\":\"54 51 42\"}");
    EXPECT_EQ(PacketJson(r, raw, "out", false),
              "{\"status\":\"good\",\"direction\":\"out\",\"source\":1,\"destination\":4,"
              "\"edm\":4,\"ack\":1,\"cmd\":0,\"data\":[7,200],\"length\":3,"
              "\"raw\":\"54 51 42\"}");
}

TEST(Json, StringsAreEscaped) {
    EXPECT_EQ(JsonString("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u0001\"");
}

TEST(Json, StatisticsObjectHasEveryCounter) {
    StatisticsRecord s{};
    s.TransmittedBytes = 9;
    s.StatisticsSince = 45000.0;
    EXPECT_EQ(StatisticsJson(s),
              "{\"statistics\":{\"rejected_packets\":0,\"transmitted_packets\":0,"
              "\"received_packets\":0,\"total_packets\":0,\"rejected_bytes\":0,"
              "\"transmitted_bytes\":9,\"received_bytes\":0,\"total_bytes\":0,"
              "\"since\":\"2023-03-15T00:00:00.000000+01:00\"}}");
}

} // namespace
