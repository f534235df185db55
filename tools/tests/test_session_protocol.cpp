#include "session_protocol.h"

#include <gtest/gtest.h>

using namespace kivo::tools;

namespace {

TEST(SessionProtocol, ReadsRequestsWithTheSessionsDefaults) {
    const SessionDefaults d{2, 750};
    SessionRequest r = ParseSessionRequest(R"({"to":4,"cmd":1,"data":[128],"wait":500})", d);
    EXPECT_EQ(r.Id, "");
    EXPECT_EQ(r.Packet.To, 4);
    EXPECT_EQ(r.Packet.From, 2);
    EXPECT_EQ(r.Packet.Cmd, 1);
    EXPECT_EQ(r.Packet.Edm, 4);
    EXPECT_EQ(r.Packet.Ack, 1);
    EXPECT_EQ(r.Packet.Data, (std::vector<uint8_t>{128}));
    EXPECT_EQ(r.WaitMs, 500);

    // Members may come in any order. Without "wait" the session's 750 applies, while the given
    // "from" of 300 overrides the default 2.
    r = ParseSessionRequest(
        R"({"id":"q-17","from":300,"edm":2,"ack":3,"to":70000,"data":[0,255,1]})", d);
    EXPECT_EQ(r.Id, "\"q-17\"");
    EXPECT_EQ(r.Packet.From, 300);
    EXPECT_EQ(r.Packet.To, 70000);
    EXPECT_EQ(r.WaitMs, 750);
    EXPECT_EQ(r.Packet.Data, (std::vector<uint8_t>{0, 255, 1}));
}

TEST(SessionProtocol, IdsComeBackExactly) {
    const char* ids[] = {"7",          "-0",   "1.50",          "12345678901234567890",
                         "\"a\\\"b\"", "null", "{\"k\":[1,2]}", "1e400"};
    for (const char* id : ids) {
        const SessionRequest r =
            ParseSessionRequest(std::string("{\"id\":") + id + ",\"to\":4}", SessionDefaults{});
        EXPECT_EQ(r.Id, id);
    }
}

TEST(SessionProtocol, ABadRequestIsAnErrorThatKeepsItsId) {
    struct Case {
        const char* Line;
        const char* Id;
        const char* Message;
    } cases[] = {
        {"", "", "not JSON: a value is missing at character 1"},
        {"[4]", "", "a request must be a JSON object"},
        {R"({"id":3})", "3", "\"to\" is required"},
        {R"({"id":3,"to":4,"dat":[1]})", "3", "unknown member \"dat\""},
        {R"({"id":3,"to":"4"})", "3", "\"to\" must be a number"},
        {R"({"id":3,"to":4.5})", "3", "\"to\": '4.5' is not a number"},
        {R"({"id":3,"to":16777216})", "3", "\"to\": 16777216 is out of range (-1..16777215)"},
        {R"({"id":3,"to":4,"cmd":2})", "3", "\"cmd\": 2 is out of range (0..1)"},
        {R"({"id":3,"to":4,"wait":600001})", "3", "\"wait\": 600001 is out of range (0..600000)"},
        {R"({"id":3,"to":4,"data":7})", "3", "\"data\" must be an array of bytes"},
        {R"({"id":3,"to":4,"data":[1,256]})", "3", "\"data byte 2\": 256 is out of range (0..255)"},
    };
    for (const Case& c : cases) {
        try {
            ParseSessionRequest(c.Line, SessionDefaults{});
            ADD_FAILURE() << c.Line << " was accepted";
        } catch (const SessionRequestError& e) {
            EXPECT_EQ(e.Id, c.Id) << c.Line;
            EXPECT_STREQ(e.what(), c.Message) << c.Line;
        }
    }
    // A member given twice names the member; the id comes back unless it is the one twice.
    const Case twice[] = {
        {R"({"id":3,"to":4,"to":9})", "3", "duplicate member \"to\""},
        {R"({"to":4,"data":[1],"id":"x","data":[2]})", "\"x\"", "duplicate member \"data\""},
        {R"({"id":1,"to":4,"id":2})", "", "duplicate member \"id\""},
    };
    for (const Case& c : twice) {
        try {
            ParseSessionRequest(c.Line, SessionDefaults{});
            ADD_FAILURE() << c.Line << " was accepted";
        } catch (const SessionRequestError& e) {
            EXPECT_EQ(e.Id, c.Id) << c.Line;
            EXPECT_STREQ(e.what(), c.Message) << c.Line;
        }
    }
    std::string many = R"({"to":4,"data":[)";
    for (int i = 0; i < 513; ++i)
        many += i ? ",1" : "1";
    EXPECT_THROW(ParseSessionRequest(many + "]}", SessionDefaults{}), SessionRequestError);
}

// An empty id drops the member, whereas the text null is a real id and is printed. The round trip
// is rounded to three decimals, 19.2626 to 19.263, and quotes in an error message are escaped.
TEST(SessionProtocol, ResultLines) {
    EXPECT_EQ(SessionAnswerLine("7", 19.2626, "{\"source\":4}"),
              R"({"id":7,"result":"answer","rtt_ms":19.263,"packet":{"source":4}})");
    EXPECT_EQ(SessionAnswerLine("", 1, "{}"), R"({"result":"answer","rtt_ms":1.000,"packet":{}})");
    EXPECT_EQ(SessionTimeoutLine("\"x\"", 500), R"({"id":"x","result":"timeout","wait_ms":500})");
    EXPECT_EQ(SessionSentLine("null"), R"({"id":null,"result":"sent"})");
    EXPECT_EQ(SessionErrorLine("", "bad \"to\""), R"({"result":"error","error":"bad \"to\""})");
    EXPECT_EQ(SessionUnsolicitedLine("{}"), R"({"result":"unsolicited","packet":{}})");
}

} // namespace
