#include "analyzer.h"
#include "engine.h"
#include "event_format.h"
#include "hex.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace kivo::tools;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Packet(int32_t to, int32_t from, uint8_t edm, Bytes data) {
    SendRequest r;
    r.To = to;
    r.From = from;
    r.Edm = edm;
    r.Data = std::move(data);
    return BuildPackets(r).at(0).Bytes;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

std::vector<Event> Analyze(const Bytes& stream, bool resync, bool flush = true) {
    Analyzer a(resync);
    std::vector<Event> out;
    for (size_t i = 0; i < stream.size(); ++i)
        a.Feed(stream[i], 1000 + static_cast<int64_t>(i), out);
    if (flush) a.Flush(out);
    return out;
}

// "good rejected cut junk ..." for a compact comparison.
std::string Kinds(const std::vector<Event>& events) {
    std::string s;
    for (const Event& e : events)
        s += std::string(s.empty() ? "" : " ") + StatusName(e.Kind);
    return s;
}

Bytes Joined(const std::vector<Event>& events) {
    Bytes all;
    for (const Event& e : events)
        all.insert(all.end(), e.Raw.begin(), e.Raw.end());
    return all;
}

Bytes Without(Bytes b, size_t at) {
    b.erase(b.begin() + static_cast<std::ptrdiff_t>(at));
    return b;
}

} // namespace

TEST(Analyzer, HeaderLengths) {
    EXPECT_EQ(PacketLength(0x00, 0x00), 3);
    EXPECT_EQ(PacketLength(0xFF, 0xFF), 12);
    EXPECT_EQ(PacketLength(0xFC, 0x5E), 528);
    EXPECT_EQ(PacketLength(0x51, 0x41), 8);
}

TEST(Analyzer, EventsOfSmallStreams) {
    const Bytes a = Packet(4, 1, 4, {7}); // 54 51 41 04 01 07 ..
    const Bytes b = Packet(1, 4, 4, {8, 9});
    Bytes badCheck = a;
    badCheck.back() ^= 0x01;
    struct Case {
        const char* name;
        Bytes stream;
        const char* plain;  // without resynchronisation
        const char* resync; // with it
    } cases[] = {
        {"one packet", a, "good", "good"},
        {"preamble, packet", Cat({{0x4D}, a}), "preamble good", "preamble good"},
        {"junk, preamble, packet", Cat({{0x01, 0x4D}, a}), "junk preamble good",
         "junk preamble good"},
        // Only the "M" directly before the sync byte is a preamble.
        {"two M, packet", Cat({{0x4D, 0x4D}, a}), "junk preamble good", "junk preamble good"},
        {"M not before a packet", {0x4D, 0x01}, "junk", "junk"},
        {"M at the end", Cat({a, {0x4D}}), "good junk", "good junk"},
        {"preamble, cut packet", {0x4D, 0x54, 0x51}, "preamble cut", "preamble cut"},
        {"two back to back", Cat({a, b}), "good good", "good good"},
        {"junk only", {0x01, 0x02, 0x03}, "junk", "junk"},
        {"check byte flipped", Cat({badCheck, b}), "rejected good", "rejected good"},
        // A lost byte makes the first packet reach into the second, which is swallowed
        // without resynchronisation and found with it.
        {"byte lost, then a packet", Cat({Without(a, 4), b}), "rejected junk", "cut good"},
        {"ends inside a packet", Bytes(a.begin(), a.end() - 2), "cut", "cut"},
        {"sync byte alone at the end", Cat({a, {0x54}}), "good cut", "good cut"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto plain = Analyze(c.stream, false);
        EXPECT_EQ(Kinds(plain), c.plain);
        EXPECT_EQ(Joined(plain), c.stream) << "every byte in exactly one event";
        const auto resync = Analyze(c.stream, true);
        EXPECT_EQ(Kinds(resync), c.resync);
        EXPECT_EQ(Joined(resync), c.stream);
    }
}

TEST(Analyzer, RejectedPacketShowsFieldsAndBothChecks) {
    const Bytes good = Packet(4, 1, 4, {0});
    ASSERT_EQ(ToHex(good), "54 51 41 04 01 00 48 BA");
    Bytes bad = good;
    bad[5] = 0x07; // data byte changed, check left as it was
    const auto events = Analyze(bad, true);
    ASSERT_EQ(Kinds(events), "rejected");
    const Event& e = events[0];
    EXPECT_EQ(e.Record.SourceAddress, 1);
    EXPECT_EQ(e.Record.DestinationAddress, 4);
    EXPECT_EQ(e.Record.EDM, 4);
    EXPECT_EQ(e.Record.NumOfDataBytes, 1);
    EXPECT_EQ(e.Record.DataBytes[0], 7);
    EXPECT_EQ(ToHex(e.CheckReceived), "48 BA");
    const Bytes right = Packet(4, 1, 4, {7});
    EXPECT_EQ(ToHex(e.CheckExpected), ToHex(Bytes(right.end() - 2, right.end())));
    EXPECT_EQ(EventLine(e, {TimeMode::Delta, false}, e.TimeUs),
              "+0.000000 | 00001 | 00004 | 4 | 1 | 0 | 007  | rejected: check 48 BA, expected " +
                  ToHex(e.CheckExpected) + "\n");

    // The destination in two bytes where one would do: the library never builds that, so no
    // expected check can be had from it.
    const Bytes wide = {0x54, 0x91, 0x41, 0x00, 0x04, 0x01, 0x00, 0x00, 0x00};
    const auto w = Analyze(wide, true);
    ASSERT_EQ(Kinds(w), "rejected");
    EXPECT_EQ(w[0].Record.DestinationAddress, 4);
    EXPECT_TRUE(w[0].CheckExpected.empty());
    EXPECT_NE(EventJson(w[0]).find("\"expected\":null"), std::string::npos);
}

// Damage packet A at every position (a byte lost, a byte flipped in each bit, a byte
// inserted) and put an intact packet B behind it: with resynchronisation B is always found,
// once, and no byte is lost or counted twice.
TEST(Analyzer, IntactPacketBehindADamagedOneIsNeverLost) {
    for (uint8_t edm : {2, 3, 4, 5}) {
        const Bytes a = Packet(4, 1, edm, {1, 2, 3, 4, 5, 6, 7, 8});
        const Bytes b = Packet(1, 4, edm, {9, 10, 11});
        std::vector<std::pair<std::string, Bytes>> damaged;
        for (size_t at = 0; at < a.size(); ++at) {
            damaged.push_back({"drop " + std::to_string(at), Without(a, at)});
            for (int bit = 0; bit < 8; ++bit) {
                Bytes f = a;
                f[at] ^= static_cast<uint8_t>(1 << bit);
                damaged.push_back({"flip " + std::to_string(at) + "." + std::to_string(bit), f});
            }
            Bytes ins = a;
            ins.insert(ins.begin() + static_cast<std::ptrdiff_t>(at) + 1, 0x54);
            damaged.push_back({"insert 54 after " + std::to_string(at), ins});
        }
        for (const auto& [name, broken] : damaged) {
            SCOPED_TRACE("EDM " + std::to_string(edm) + ", " + name);
            const Bytes stream = Cat({broken, {0x4D}, b});
            const auto events = Analyze(stream, true);
            EXPECT_EQ(Joined(events), stream);
            int bSeen = 0;
            for (const Event& e : events)
                if (e.Kind == EventKind::Good && e.Raw == b) ++bSeen;
            EXPECT_EQ(bSeen, 1) << Kinds(events);
        }
    }
}

// Without resynchronisation the analyzer frames exactly as the library's receiver: the same
// packets, good and rejected, over a faulty random stream.
TEST(Analyzer, PlainFramingIsTheLibraryReceiver) {
    const uint64_t seed = 20261223;
    std::mt19937_64 rng(seed);
    Bytes stream;
    for (int i = 0; i < 300; ++i) {
        Bytes data(rng() % 20);
        for (auto& d : data)
            d = static_cast<uint8_t>(rng());
        Bytes p =
            Packet(static_cast<int32_t>(rng() % 300), 1, static_cast<uint8_t>(rng() % 8), data);
        for (auto& byte : p)
            if (rng() % 200 == 0) byte ^= static_cast<uint8_t>(1 << (rng() % 8));
        if (rng() % 10 == 0) p.erase(p.begin() + static_cast<std::ptrdiff_t>(rng() % p.size()));
        stream.insert(stream.end(), p.begin(), p.end());
    }
    const auto events = Analyze(stream, false, false);

    StreamDecoder library;
    std::vector<std::pair<bool, Bytes>> expected;
    for (uint8_t b : stream) {
        auto r = library.Feed(b);
        if (r.Completed) expected.push_back({r.Completed->Good, r.Completed->Raw});
    }
    while (!library.Pending().empty()) // back to hunting for the tests that follow
        library.Feed(0);

    std::vector<std::pair<bool, Bytes>> got;
    for (const Event& e : events)
        if (e.Kind == EventKind::Good || e.Kind == EventKind::Rejected)
            got.push_back({e.Kind == EventKind::Good, e.Raw});
    EXPECT_EQ(got, expected) << "seed " << seed;
}

TEST(Analyzer, TimeIsTheFirstByteOfEachEvent) {
    const Bytes a = Packet(4, 1, 4, {7});
    const Bytes stream = Cat({{0x4D, 0x4D}, a, a});
    const auto events = Analyze(stream, true);
    ASSERT_EQ(Kinds(events), "junk preamble good good");
    EXPECT_EQ(events[0].TimeUs, 1000);
    EXPECT_EQ(events[1].TimeUs, 1001);
    EXPECT_EQ(events[2].TimeUs, 1002);
    EXPECT_EQ(events[3].TimeUs, 1002 + static_cast<int64_t>(a.size()));
}

TEST(Analyzer, FlushEndsACutPacketAndFindsTheIntactOneInside) {
    // A header damaged to announce 512 data bytes, then an intact packet: at the end of the
    // input the long one is cut and the intact one is found among its bytes.
    const Bytes b = Packet(1, 4, 4, {5});
    const Bytes stream = Cat({{0x54, 0x51, 0x4E, 0x04, 0x01}, b});
    Analyzer an(true);
    std::vector<Event> out;
    for (uint8_t x : stream)
        an.Feed(x, 0, out);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(an.Pending());
    an.Flush(out);
    EXPECT_FALSE(an.Pending());
    ASSERT_EQ(Kinds(out), "cut good");
    EXPECT_EQ(out[0].Announced, 3 + 1 + 1 + 2 + 512);
    EXPECT_EQ(out[1].Raw, b);
    EXPECT_EQ(an.Counts().Cut, 1u);
    EXPECT_EQ(an.Counts().Good, 1u);
    EXPECT_EQ(an.Counts().Bytes, stream.size());
}

// A stray sync byte whose header names a method without a check takes the start of the next
// packet as its own and passes; the packet with a check among its bytes is still found. Requiring
// a check refuses the false start outright.
TEST(Analyzer, PacketBehindAnUncheckedFalseStart) {
    auto run = [](const Bytes& stream, bool resync, bool requireCheck) {
        Analyzer a(resync, requireCheck);
        std::vector<Event> out;
        for (uint8_t x : stream)
            a.Feed(x, 0, out);
        a.Flush(out);
        EXPECT_EQ(Joined(out), stream);
        return out;
    };
    const Bytes falseStart = {0x54, 0x00, 0x04}; // no addresses, EDM 0, 4 data bytes: 7 long
    const Bytes crc16 = Packet(1, 4, 4, {9, 10});
    const Bytes sum8 = Packet(1, 4, 2, {9, 10});
    EXPECT_EQ(Kinds(run(Cat({falseStart, crc16}), true, false)), "cut good");
    EXPECT_EQ(Kinds(run(Cat({falseStart, sum8}), true, false)), "cut good");
    EXPECT_EQ(Kinds(run(Cat({falseStart, sum8}), false, false)), "good junk");
    const auto refused = run(Cat({falseStart, sum8}), true, true);
    ASSERT_EQ(Kinds(refused), "cut good");
    EXPECT_EQ(refused[1].Raw, sum8);
    const auto plain = run(Cat({falseStart, sum8}), false, true);
    ASSERT_EQ(Kinds(plain), "rejected junk");
    EXPECT_TRUE(plain[0].CheckReceived.empty());
    EXPECT_NE(EventLine(plain[0], {}, 0).find("rejected: EDM 0 has no check"), std::string::npos);
    EXPECT_NE(EventJson(plain[0]).find("\"check\":null,\"expected\":null"), std::string::npos);
}

TEST(Analyzer, PreamblesAreShownAndCountedApartFromJunk) {
    const Bytes a = Packet(4, 1, 4, {7});
    const auto events = Analyze(Cat({{0x4D}, a, {0x01, 0x02, 0x4D}, a}), true);
    ASSERT_EQ(Kinds(events), "preamble good junk preamble good");
    EXPECT_EQ(events[0].TimeUs, 1000);
    EXPECT_EQ(events[3].TimeUs, 1000 + 1 + 8 + 2);
    EXPECT_EQ(EventLine(events[0], {TimeMode::Delta, true}, events[0].TimeUs),
              "+0.000000 | preamble | 4D\n");
    EXPECT_NE(EventJson(events[0]).find("\"status\":\"preamble\",\"length\":1,\"raw\":\"4D\""),
              std::string::npos);
    Analyzer an(true);
    std::vector<Event> out;
    const Bytes stream = Cat({{0x4D}, a, {0x01, 0x02, 0x4D}, a});
    for (uint8_t b : stream)
        an.Feed(b, 1, out);
    an.Flush(out);
    const AnalyzerCounts& c = an.Counts();
    EXPECT_EQ(c.Preambles, 2u);
    EXPECT_EQ(c.JunkRuns, 1u);
    EXPECT_EQ(c.JunkBytes, 2u);
    EXPECT_EQ(c.Bytes, stream.size());
    EXPECT_NE(CountsText(c).find("Junk Bytes.......: 2\nPreambles........: 2\n"),
              std::string::npos);
    EXPECT_NE(CountsJson(c).find("\"junk_bytes\":2,\"preambles\":2,"), std::string::npos);
}

TEST(Analyzer, LongJunkRunsComeInBoundedPieces) {
    const Bytes noise(3 * MaxJunkRun + 5, 0x00);
    const auto events = Analyze(Cat({noise, Packet(4, 1, 4, {1})}), true, false);
    ASSERT_EQ(Kinds(events), "junk junk junk junk good");
    for (const Event& e : events)
        EXPECT_LE(e.Raw.size(), MaxJunkRun);
    EXPECT_EQ(events[3].Raw.size(), 5u);

    // A run cut at its bound just after an "M" keeps that "M" for what follows: here the
    // packet, whose preamble it is.
    Bytes ms(MaxJunkRun, 0x00);
    ms.back() = 0x4D;
    const auto cut = Analyze(Cat({ms, Packet(4, 1, 4, {1})}), true, false);
    ASSERT_EQ(Kinds(cut), "junk preamble good");
    EXPECT_EQ(cut[0].Raw.size(), MaxJunkRun - 1);
}
