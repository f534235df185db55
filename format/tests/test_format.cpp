#include "kivo/format/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

using namespace kivo::format;

namespace {

// 2023-03-15 is day 45000 after 1899-12-30.
constexpr double Day = 45000.0;
DateTime At(double day, int h, int m, double s) {
    return day + (h * 3600 + m * 60 + s) / 86400.0;
}

RXDataRecord Record(int32_t src, int32_t dst, std::vector<uint8_t> data, DateTime t) {
    RXDataRecord r;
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

// Every display shows the second a stamp falls in, after rounding to whole milliseconds; the
// ISO text shows the same second with its milliseconds.
TEST(Format, Times) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        DateTime t;
        int32_t offset;
        const char* clock;
        const char* iso;
    } cases[] = {
        {At(Day, 14, 5, 9), 3600, "14:05:09", "2023-03-15T14:05:09.000+01:00"},
        {At(Day, 14, 5, 9.999), 3600, "14:05:09", "2023-03-15T14:05:09.999+01:00"},
        {At(Day, 14, 5, 9.5), 0, "14:05:09", "2023-03-15T14:05:09.500+00:00"},
        {At(Day, 14, 5, 9) - 1e-11, 0, "14:05:09", "2023-03-15T14:05:09.000+00:00"},
        {At(Day, 23, 59, 59.9996), -18000, "00:00:00", "2023-03-16T00:00:00.000-05:00"},
        {At(Day, 23, 59, 59.5), 19800, "23:59:59", "2023-03-15T23:59:59.500+05:30"},
        {Day, -12600, "00:00:00", "2023-03-15T00:00:00.000-03:30"},
        {0.5, 0, "12:00:00", "1899-12-30T12:00:00.000+00:00"},
        {60.0, 0, "00:00:00", "1900-02-28T00:00:00.000+00:00"},
        {61.0, 0, "00:00:00", "1900-03-01T00:00:00.000+00:00"},
        // Before 1899-12-30 the time of day is the fraction's magnitude: -1.25 is 1899-12-29 06:00.
        {-1.25, 0, "06:00:00", "1899-12-29T06:00:00.000+00:00"},
        {std::nan(""), 0, "00:00:00", "1899-12-30T00:00:00.000+00:00"},
        {inf, 0, "00:00:00", "1899-12-30T00:00:00.000+00:00"},
        {1e300, 0, "00:00:00", "1899-12-30T00:00:00.000+00:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TimeOfDay(c.t), c.clock) << c.iso;
        EXPECT_EQ(IsoDateTime(c.t, c.offset), c.iso);
    }
}

// The JSON's form of a DateTime: rounded to whole microseconds, as the millisecond texts round
// to milliseconds.
TEST(Format, MicrosecondIsoOfADateTime) {
    const struct {
        DateTime t;
        int32_t offset;
        const char* iso;
    } cases[] = {
        {At(Day, 14, 5, 9.123456), 3600, "2023-03-15T14:05:09.123456+01:00"},
        {At(Day, 14, 5, 9.0000004), 0, "2023-03-15T14:05:09.000000+00:00"},
        {At(Day, 14, 5, 9) - 1e-11, 0, "2023-03-15T14:05:09.000000+00:00"},
        {1.0 - 1e-12, -18000, "1899-12-31T00:00:00.000000-05:00"}, // rounds into the next day
        {At(Day, 23, 59, 59.999), 19800, "2023-03-15T23:59:59.999000+05:30"},
        {-1.25, 0, "1899-12-29T06:00:00.000000+00:00"},
        {std::nan(""), 0, "1899-12-30T00:00:00.000000+00:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsoDateTimeMicros(c.t, c.offset), c.iso);
}

// The system's time zone set for one test and put back after it.
class Zone {
  public:
    explicit Zone(const char* tz) : saved_(std::getenv("TZ") != nullptr) {
        if (saved_) before_ = std::getenv("TZ");
        Set(tz);
    }
    ~Zone() {
        if (saved_)
            setenv("TZ", before_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    void Set(const char* tz) {
        setenv("TZ", tz, 1);
        tzset();
    }

  private:
    bool saved_;
    std::string before_;
};

constexpr const char* Cet = "CET-1CEST,M3.5.0,M10.5.0/3";

TEST(Format, LocalOffsetFollowsTheZonesRules) {
    Zone zone(Cet);
    const DateTime winter = At(Day, 12, 0, 0);       // 2023-03-15
    const DateTime summer = At(Day + 100, 12, 0, 0); // 2023-06-23
    EXPECT_EQ(LocalUtcOffset(winter), 3600);
    EXPECT_EQ(LocalUtcOffset(summer), 7200);
    EXPECT_EQ(IsoLocalDateTime(summer), "2023-06-23T12:00:00.000+02:00");
    zone.Set("UTC0");
    EXPECT_EQ(IsoLocalDateTime(winter), "2023-03-15T12:00:00.000+00:00");
}

// Microsecond time stamps (since 1970 UTC) in the local zone: the same clock and ISO layouts
// as a DateTime's, six places, the offset the zone had at that instant; every int64 value,
// before 1970 included, is a time.
TEST(Format, MicrosecondTimes) {
    const struct {
        const char* zone;
        int64_t us;
        const char* clock;
        const char* iso;
    } cases[] = {
        {Cet, 1767362709123456, "15:05:09.123456", "2026-01-02T15:05:09.123456+01:00"},
        {Cet, 1751457909000001, "14:05:09.000001", "2025-07-02T14:05:09.000001+02:00"},
        {Cet, 0, "01:00:00.000000", "1970-01-01T01:00:00.000000+01:00"},
        {Cet, -1, "00:59:59.999999", "1970-01-01T00:59:59.999999+01:00"},
        {"<-0330>3:30", 1767362709123456, "10:35:09.123456", "2026-01-02T10:35:09.123456-03:30"},
        {"<+0530>-5:30", 1767362709123456, "19:35:09.123456", "2026-01-02T19:35:09.123456+05:30"},
        {"UTC0", -2208988800000001, "23:59:59.999999", "1899-12-31T23:59:59.999999+00:00"},
        {"UTC0", INT64_MAX, "04:00:54.775807", "294247-01-10T04:00:54.775807+00:00"},
        {"UTC0", INT64_MIN, "19:59:05.224192", "-290308-12-21T19:59:05.224192+00:00"},
    };
    Zone zone("UTC0");
    for (const auto& c : cases) {
        zone.Set(c.zone);
        EXPECT_EQ(TimeOfDayMicros(c.us), c.clock) << c.zone << " " << c.us;
        EXPECT_EQ(IsoLocalDateTimeMicros(c.us), c.iso) << c.zone << " " << c.us;
    }
}

// Seconds between two time stamps, exact over the whole range (time stamps read from a file
// may hold any value).
TEST(Format, MicrosecondDeltas) {
    const struct {
        int64_t us, since;
        const char* text;
    } cases[] = {
        {1250, 0, "+0.001250"},
        {5, 5, "+0.000000"},
        {0, 2000000, "-2.000000"},
        {-1, 0, "-0.000001"},
        {3000000123, 1000000000, "+2000.000123"},
        {INT64_MAX, INT64_MIN, "+18446744073709.551615"},
        {INT64_MIN, INT64_MAX, "-18446744073709.551615"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DeltaMicros(c.us, c.since), c.text) << c.us << " " << c.since;
}

TEST(Format, Digits) {
    const struct {
        int32_t value;
        const char* five;
        const char* three;
    } cases[] = {
        {0, "00000", "000"},
        {7, "00007", "007"},
        {255, "00255", "255"},
        {99999, "99999", "99999"},
        {123456, "123456", "123456"},
        {-1, "-00001", "-001"},
        {16777215, "16777215", "16777215"},
        {INT32_MIN, "-2147483648", "-2147483648"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FiveDigits(c.value), c.five) << c.value;
        EXPECT_EQ(ThreeDigits(c.value), c.three) << c.value;
    }
}

TEST(Format, MonitorLines) {
    RXDataRecord wild = Record(4, 1, {9}, At(Day, 0, 0, 0));
    wild.NumOfDataBytes = -3; // a record filled by anything else: no data shown, nothing read
    const struct {
        RXDataRecord r;
        const char* lineEnd;
        const char* text;
    } cases[] = {
        {Record(1, 4, {128}, At(Day, 14, 5, 9)), WindowLineEnd,
         "14:05:09 | 00001 | 00004 | 4 | 1 | 0 | 128 \r\n"},
        {Record(1, 4, {128}, At(Day, 14, 5, 9)), TerminalLineEnd,
         "14:05:09 | 00001 | 00004 | 4 | 1 | 0 | 128 \n"},
        {Record(-1, 123456, {}, At(Day, 1, 2, 3)), TerminalLineEnd,
         "01:02:03 | -00001 | 123456 | 4 | 1 | 0 | \n"},
        {Record(4, 1, {7, 0, 255}, At(Day, 0, 0, 0)), TerminalLineEnd,
         "00:00:00 | 00004 | 00001 | 4 | 1 | 0 | 007 000 255 \n"},
        {wild, TerminalLineEnd, "00:00:00 | 00004 | 00001 | 4 | 1 | 0 | \n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MonitorLine(c.r, c.lineEnd), c.text);

    RXDataRecord full = Record(1, 4, {}, Day);
    full.NumOfDataBytes = 30000; // clamped to the record's 512 bytes
    EXPECT_EQ(MonitorLine(full, "").size(),
              std::string("00:00:00 | 00001 | 00004 | 4 | 1 | 0 | ").size() + 512 * 4);
}

TEST(Format, StatisticsText) {
    StatisticsRecord s{};
    s.RejectedPackets = 1;
    s.TransmittedPackets = 2;
    s.ReceivedPackets = 3;
    s.TotalPackets = 6;
    s.RejectedBytes = -5;
    s.TransmittedBytes = 99; // not shown
    s.ReceivedBytes = 24;
    s.TotalBytes = 70;
    s.StatisticsSince = At(Day, 9, 8, 7.9);
    EXPECT_EQ(StatisticsText(s, WindowLineEnd), "Rejected Packets.: 1\r\n"
                                                "Transmitted......: 2\r\n"
                                                "Received.........: 3\r\n"
                                                "Total Packets....: 6\r\n"
                                                "Rejected Bytes...: -5\r\n"
                                                "Received Bytes...: 24\r\n"
                                                "Total Bytes......: 70\r\n"
                                                "Statistics since.: 09:08:07\r\n");
    EXPECT_EQ(StatisticsText(s, TerminalLineEnd).substr(0, 21), "Rejected Packets.: 1\n");
}

} // namespace
