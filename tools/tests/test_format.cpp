/*
 * Compares the text made from times, packets and statistics with exact expected strings, down to
 * padding, separators and trailing blanks. Times are fractional day counts built from one base
 * day, and a helper fills packet records with fixed EDM, ACK and CMD values, so each case spells
 * out only what it varies.
 */
#include "format.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace kivo::tools;

namespace {

// 2023-03-15 is day 45000 after 1899-12-30.
constexpr double Day = 45000.0;
// The clock time becomes a fraction of a day: 14:05:09 is 50709 seconds, so the result is 45000 +
// 50709 / 86400, about 45000.5869.
DateTime At(int h, int m, double s) {
    return Day + (h * 3600 + m * 60 + s) / 86400.0;
}

RXDataRecord Record(int32_t src, int32_t dst, std::vector<uint8_t> data, DateTime t) {
    RXDataRecord r;
    // The loop below sets only the bytes that are given; clearing the whole record first keeps the
    // rest of the array at a known value.
    std::memset(&r, 0, sizeof r);
    r.SourceAddress = src;
    r.DestinationAddress = dst;
    r.NumOfDataBytes = static_cast<int16_t>(data.size());
    for (size_t i = 0; i < data.size(); ++i)
        r.DataBytes[i] = data[i];
    r.EDM = 4;
    r.ACK = 1;
    r.CMD = 0;
    r.Time = t;
    return r;
}

TEST(Format, FiveDigits) {
    // Five digits are a minimum, not a limit: 123456 keeps all six. The sign comes on top of the
    // padded digits, so -1 gives -00001.
    const std::pair<int32_t, const char*> cases[] = {
        {0, "00000"},       {1, "00001"},   {4, "00004"},           {99999, "99999"},
        {123456, "123456"}, {-1, "-00001"}, {16777215, "16777215"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(FiveDigits(value), text) << value;
}

TEST(Format, TimesCutSecondsAndKeepWholeOnes) {
    EXPECT_EQ(TimeOfDayText(At(14, 5, 9)), "14:05:09");
    EXPECT_EQ(TimeOfDayText(At(14, 5, 9.999)), "14:05:09");     // cut off, not rounded
    // Taking off 1e-11 days, just under a microsecond, lands below the whole second. Plain
    // truncation would print 14:05:08, so the formatter must absorb such noise while still cutting
    // 9.999 down to 9.
    EXPECT_EQ(TimeOfDayText(At(14, 5, 9) - 1e-11), "14:05:09"); // float noise below a second
    EXPECT_EQ(TimeOfDayText(At(23, 59, 59.5)), "23:59:59");
    EXPECT_EQ(TimeOfDayText(Day), "00:00:00");
    EXPECT_EQ(IsoDateTimeText(At(14, 5, 9.123)), "2023-03-15T14:05:09.123");
    // Day 0 is 1899-12-30, and half a day makes it noon.
    EXPECT_EQ(IsoDateTimeText(0.5), "1899-12-30T12:00:00.000");
    // 1900 was not a leap year, so day 60 is 28 February and day 61 is 1 March, with no 29
    // February between them.
    EXPECT_EQ(IsoDateTimeText(60.0), "1900-02-28T00:00:00.000");
    EXPECT_EQ(IsoDateTimeText(61.0), "1900-03-01T00:00:00.000");
}

TEST(Format, MonitorLines) {
    // Data bytes are padded to three digits and each is followed by a blank, so a packet without
    // data ends right after the last bar and its blank.
    EXPECT_EQ(MonitorLine(Record(1, 4, {128}, At(14, 5, 9))),
              "14:05:09 | 00001 | 00004 | 4 | 1 | 0 | 128 \n");
    EXPECT_EQ(MonitorLine(Record(-1, 123456, {}, At(1, 2, 3))),
              "01:02:03 | -00001 | 123456 | 4 | 1 | 0 | \n");
    EXPECT_EQ(MonitorLine(Record(4, 1, {7, 0, 255}, At(0, 0, 0))),
              "00:00:00 | 00004 | 00001 | 4 | 1 | 0 | 007 000 255 \n");
}

TEST(Format, StatisticsText) {
    StatisticsRecord s{};
    s.RejectedPackets = 1;
    s.TransmittedPackets = 2;
    s.ReceivedPackets = 3;
    s.TotalPackets = 6;
    // A negative count keeps its sign in the text instead of turning into a large unsigned number.
    s.RejectedBytes = -5;
    s.TransmittedBytes = 99; // not shown
    s.ReceivedBytes = 24;
    s.TotalBytes = 70;
    s.StatisticsSince = At(9, 8, 7);
    EXPECT_EQ(StatisticsText(s), "Rejected Packets.: 1\n"
                                 "Transmitted......: 2\n"
                                 "Received.........: 3\n"
                                 "Total Packets....: 6\n"
                                 "Rejected Bytes...: -5\n"
                                 "Received Bytes...: 24\n"
                                 "Total Bytes......: 70\n"
                                 "Statistics since.: 09:08:07\n");
}

TEST(Format, DecodeLine) {
    // Here addresses and data are plain decimals without padding. The bytes after the bar come
    // from the second argument, not from the record, which is why the next case can pair an empty
    // record with three raw bytes.
    EXPECT_EQ(DecodeLine(Record(1, 4, {0}, 0), {0x54, 0x51, 0x41, 0x04, 0x01, 0x00, 0x48, 0xBA}),
              "packet source=1 destination=4 EDM=4 ACK=1 CMD=0 data=[0] | 54 51 41 04 01 00 48 BA");
    EXPECT_EQ(DecodeLine(Record(-1, -1, {}, 0), {0x54, 0x00, 0x00}),
              "packet source=-1 destination=-1 EDM=4 ACK=1 CMD=0 data=[] | 54 00 00");
}

} // namespace
