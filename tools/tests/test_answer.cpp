/*
 * Checks answer matching and the bus master against tables in one JSON file, plus a small table of
 * requests held in the code. Helpers turn JSON objects into requests and received packets, filling
 * in fields a case leaves out. The sequence test drives a master with a simulated clock: its
 * callbacks append what it sends and reports to two lists, which are emptied before a step and
 * compared with that step's expected events afterwards.
 */
#include "answer.h"
#include "bus_master.h"
#include "json_read.h"
#include "packet_record.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace kivo::tools;
using kivo::tools::tests::Packet;

namespace {

// The cases the Python package's tests read too (tests/vectors/answer_matching.json).
const JsonValue& Cases() {
    // The static local is filled on the first call, so the file is parsed once and the returned
    // reference stays valid for the tests that share it.
    static const JsonValue cases = [] {
        std::ifstream in(KIVO_ANSWER_CASES);
        std::ostringstream text;
        text << in.rdbuf();
        return ParseJson(text.str());
    }();
    return cases;
}

int64_t Int(const JsonValue& object, const char* name, int64_t fallback) {
    // The number is converted from its JSON text; an absent field gives the fallback, while text
    // that does not start with a number makes stoll throw.
    const JsonValue* v = object.Find(name);
    return v ? std::stoll(v->Text) : fallback;
}

std::vector<uint8_t> Bytes(const JsonValue& object) {
    std::vector<uint8_t> bytes;
    if (const JsonValue* data = object.Find("data"))
        for (const JsonValue& b : data->Items)
            bytes.push_back(static_cast<uint8_t>(std::stoi(b.Text)));
    return bytes;
}

// The defaults pair up with those of PacketOf: a request from 1 with EDM 4 and a packet to 1 with
// EDM 4. The destination defaults to 0 though, and the packet's source to 4, so a case that wants
// an answer has to name "to".
SendRequest Request(const JsonValue& r) {
    SendRequest q;
    q.To = static_cast<int32_t>(Int(r, "to", 0));
    q.From = static_cast<int32_t>(Int(r, "from", 1));
    q.Edm = static_cast<uint8_t>(Int(r, "edm", 4));
    q.Ack = static_cast<uint8_t>(Int(r, "ack", 1));
    q.Cmd = static_cast<uint8_t>(Int(r, "cmd", 0));
    q.Data = Bytes(r);
    return q;
}

// A packet as the cases give it; its raw bytes stand for its contents, which is all the copies
// of an EDM 1 answer are compared by.
StreamDecoder::Packet PacketOf(const JsonValue& p, int64_t timeNs) {
    StreamDecoder::Packet packet;
    packet.Good = true;
    packet.Record = Packet(
        static_cast<int32_t>(Int(p, "source", 4)), static_cast<int32_t>(Int(p, "destination", 1)),
        static_cast<uint8_t>(Int(p, "cmd", 0)), Bytes(p), static_cast<uint8_t>(Int(p, "edm", 4)),
        static_cast<uint8_t>(Int(p, "ack", 1)));
    const RXDataRecord& r = packet.Record;
    // Built by hand, not by the library, so it carries no check bytes. With the default fields and
    // no data it is 54 04 01 42, the last byte being 4 << 4 | 1 << 1 | 0.
    packet.Raw = {0x54, static_cast<uint8_t>(r.SourceAddress),
                  static_cast<uint8_t>(r.DestinationAddress),
                  static_cast<uint8_t>(r.EDM << 4 | r.ACK << 1 | r.CMD)};
    packet.Raw.insert(packet.Raw.end(), r.DataBytes, r.DataBytes + r.NumOfDataBytes);
    packet.TimeNs = timeNs;
    return packet;
}

TEST(Answer, FitsAsTheTableSays) {
    for (const JsonValue& c : Cases().Find("fits")->Items) {
        const SendRequest request = Request(*c.Find("request"));
        const StreamDecoder::Packet p = PacketOf(*c.Find("packet"), 0);
        EXPECT_EQ(IsAnswer(request, Int(c, "sent", 0), p.Record, Int(c, "completed", 0)),
                  c.Find("answer")->Bool)
            << c.Find("case")->Text;
    }
}

// An empty reason means an answer can be expected. Address 0 is fine as the sender but not as the
// destination, and -1 rules an answer out on either side.
TEST(Answer, RequestsNoNodeAnswers) {
    const struct {
        int32_t to, from;
        bool answered;
    } cases[] = {
        {4, 1, true}, {16777215, 0, true}, {0, 1, false}, {-1, 1, false}, {4, -1, false},
    };
    for (const auto& c : cases) {
        SendRequest request;
        request.To = c.to;
        request.From = c.from;
        EXPECT_EQ(WhyNoAnswer(request).empty(), c.answered) << c.to << " from " << c.from;
    }
}

// These words have to match the ones in the table, because results are compared as text. A value
// outside the enumeration comes out as "?".
const char* KindName(MasterResult::Kind k) {
    switch (k) {
    case MasterResult::Kind::Answer: return "answer";
    case MasterResult::Kind::Timeout: return "timeout";
    case MasterResult::Kind::Disagree: return "disagree";
    case MasterResult::Kind::Sent: return "sent";
    case MasterResult::Kind::Late: return "late";
    case MasterResult::Kind::Unsolicited: return "unsolicited";
    case MasterResult::Kind::Error: return "error";
    }
    return "?";
}

const char* AttemptName(AttemptOutcome::Kind k) {
    switch (k) {
    case AttemptOutcome::Kind::Answer: return "answer";
    case AttemptOutcome::Kind::Timeout: return "timeout";
    case AttemptOutcome::Kind::Disagree: return "disagree";
    }
    return "?";
}

// One thing the master did, written as the cases write it.
std::string Did(const std::string& what, const std::string& id) {
    return what + " " + (id.empty() ? "null" : id);
}

TEST(BusMaster, RunsTheSequencesAsTheTableSays) {
    constexpr int64_t Ms = 1000000;
    for (const JsonValue& sequence : Cases().Find("sequences")->Items) {
        const std::string name = sequence.Find("case")->Text;
        std::vector<std::string> did;
        std::vector<MasterResult> results;
        int64_t now = 0;
        std::string current;
        // A fresh master per sequence keeps one case from affecting the next. The lambdas capture
        // by reference, so the lists, the clock and the current id are declared before it and
        // outlive it.
        BusMaster master(9600, 4 * Ms,
                         {[&](const SendRequest&) {
                              // SendRequest is not asked for an id, so a send is recorded under
                              // the one submitted last; a retry therefore shows the same id again.
                              // Returning now means that sending takes no simulated time.
                              did.push_back(Did("send", current));
                              return now;
                          },
                          [&](const MasterResult& r) {
                              did.push_back(Did(KindName(r.Result), r.Id));
                              results.push_back(r);
                          }});
        for (const JsonValue& step : sequence.Find("steps")->Items) {
            now = Int(step, "at", 0) * Ms;
            did.clear();
            results.clear();
            if (const JsonValue* s = step.Find("submit")) {
                const JsonValue* id = s->Find("id");
                // Set before Submit, so that a send made from inside that call is already recorded
                // under the new id.
                current = WriteJson(*id);
                master.Submit({current, Request(*s), static_cast<int>(Int(*s, "wait", 1000)),
                               static_cast<int>(Int(*s, "retries", 0))});
            } else if (const JsonValue* p = step.Find("packet")) {
                // A completed packet is announced as bytes first, then as a packet; a "bytes" step
                // gives the master the first half alone.
                master.OnBytes();
                master.OnPacket(PacketOf(*p, now));
            } else if (step.Find("bytes")) {
                master.OnBytes();
            } else if (step.Find("quiet")) {
                master.OnQuiet();
            }
            // Runs after the step's event at the same time, and what it causes counts towards the
            // same step. A step with nothing but "at" just lets time pass.
            master.Tick(now);
            const std::string where = name + " at " + std::to_string(now / Ms) + " ms";
            std::vector<std::string> want;
            size_t r = 0;
            for (const JsonValue& e : step.Find("expect")->Items) {
                want.push_back(Did(e.Items[0].Text, e.Items[1].Type == JsonValue::Kind::Null
                                                        ? ""
                                                        : WriteJson(e.Items[1])));
                // A send has no MasterResult, so it must not advance r: with a send and then an
                // answer expected, the answer is checked against results[0].
                if (e.Items[0].Text == "send") continue;
                ASSERT_LT(r, results.size()) << where;
                const MasterResult& got = results[r++];
                if (e.Items.size() < 3) continue;
                const JsonValue& details = e.Items[2];
                if (details.Find("data")) {
                    EXPECT_EQ(DataOf(got.Packet.Record), Bytes(details)) << where;
                }
                // A count the table leaves out falls back to the actual value, so the comparison
                // then holds trivially.
                EXPECT_EQ(got.Copies, Int(details, "copies", got.Copies)) << where;
                EXPECT_EQ(got.Agreed, Int(details, "agreed", got.Agreed)) << where;
                if (const JsonValue* attempts = details.Find("attempts")) {
                    std::vector<std::string> names, wanted;
                    for (const AttemptOutcome& a : got.Attempts)
                        names.push_back(AttemptName(a.Result));
                    for (const JsonValue& a : attempts->Items)
                        wanted.push_back(a.Text);
                    EXPECT_EQ(names, wanted) << where;
                }
            }
            // Compares kinds, ids and order, and catches surplus events, which the loop above does
            // not see.
            EXPECT_EQ(did, want) << where;
        }
    }
}

} // namespace
