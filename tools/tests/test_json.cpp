#include "json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>

using namespace kivo::tools;

namespace {

// Times carry the local zone's offset from UTC; these tests run in a fixed zone.
struct FixedZone : ::testing::Environment {
    void SetUp() override {
        // In this notation the sign is reversed: CET-1 lies one hour east of UTC. Summer time
        // starts on the last Sunday in March, so the 15 March used below still has +01:00.
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        // Makes the C library take over the changed TZ value.
        tzset();
    }
};
// The initializer runs before main, early enough for googletest to call SetUp ahead of the first
// test. Googletest takes ownership of the object, so nothing here deletes it.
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

// Bytes that are not UTF-8 become U+FFFD, one for each maximal ill-formed part; well-formed
// characters of every length stay as they are.
TEST(Json, StringsAreAlwaysUtf8) {
    const std::string r = "\xEF\xBF\xBD"; // U+FFFD
    const struct {
        std::string In, Out;
    } cases[] = {
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\xEE\x80\x80",
         "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\xEE\x80\x80"},
        {"\xFF", r},
        {"a\xFE\xFF"
         "b",
         "a" + r + r + "b"},
        {"\x80", r},                         // a continuation byte alone
        {"\xC3", r},                         // cut at the end
        {"\xE2\x82", r},                     // cut after two of three
        {"\xE2\x82z", r + "z"},              // cut by another character
        {"\xF0\x9F\x98", r},                 // cut after three of four
        {"\xC0\xAF", r + r},                 // an overlong '/'
        {"\xE0\x80\xAF", r + r + r},         // the same in three bytes
        {"\xED\xA0\x80", r + r + r},         // a surrogate
        {"\xF4\x90\x80\x80", r + r + r + r}, // above U+10FFFF
        {"\xF8\x88\x80\x80\x80", r + r + r + r + r},
        {std::string("\xC3\x00", 2), r + "\\u0000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JsonString(c.In), "\"" + c.Out + "\"") << ::testing::PrintToString(c.In);
}

// Checked against an independent reader: whatever bytes a string holds, the literal parses as
// JSON, strict about UTF-8, and gives back the same text when the text was UTF-8.
TEST(Json, StringsParseWithAnotherReader) {
    const unsigned seed = 20240611;
    std::mt19937 rng(seed);
    // Bytes that make up UTF-8 and break it: ASCII, escapes, leads, continuations, invalid.
    const uint8_t pieces[] = {'a',  '"',  '\\', '\n', 0x01, 0x1F, 0x7F, 0x80, 0x9F, 0xA0, 0xBF,
                              0xC2, 0xC3, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF, 0x00};
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        for (size_t n = rng() % 12; n > 0; --n)
            text.push_back(static_cast<char>(pieces[rng() % sizeof pieces]));
        const std::string literal = JsonString(text);
        nlohmann::json parsed;
        try {
            parsed = nlohmann::json::parse(literal);
        } catch (const nlohmann::json::exception& e) {
            FAIL() << "seed " << seed << " round " << round << ": "
                   << ::testing::PrintToString(literal) << ": " << e.what();
        }
        ASSERT_TRUE(parsed.is_string());
        bool utf8 = true;
        try {
            (void)nlohmann::json(text).dump();
        } catch (const nlohmann::json::type_error&) {
            utf8 = false;
        }
        if (utf8) {
            ASSERT_EQ(parsed.get<std::string>(), text) << "seed " << seed;
        }
    }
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
