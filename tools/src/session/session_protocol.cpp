/*
 * Turns one JSON request line into a SessionRequest, and a bus master's result into one JSON line.
 * Parsing starts from the session's defaults and lets the members given overwrite them; what it
 * refuses leaves as a SessionRequestError, with the id where it could be read. Result lines are
 * built as text: the id and the packet are already JSON and go in unchanged, and optional members
 * are added by reopening a finished line before its closing brace.
 */
#include "session_protocol.h"

#include "cli.h"
#include "json.h"
#include "json_read.h"
#include "options.h"

#include <cstdio>
#include <set>

namespace kivo::tools {

// An option that is not given keeps the value SessionDefaults starts with: address 1, 1000 ms, no
// retries. The limits are those a request's own members have to meet.
SessionDefaults ParseSessionDefaults(const ParsedArgs& parsed) {
    SessionDefaults d;
    if (parsed.Has("from"))
        d.From = static_cast<int32_t>(
            ParseInteger(parsed.Value("from"), NoAddress, HighestAddress, "--from"));
    if (parsed.Has("wait"))
        d.WaitMs =
            static_cast<int>(ParseInteger(parsed.Value("wait"), 0, SessionMaxWaitMs, "--wait"));
    if (parsed.Has("retries"))
        d.Retries =
            static_cast<int>(ParseInteger(parsed.Value("retries"), 0, MaxRetries, "--retries"));
    return d;
}

namespace {

// Parses the number's text, so the range is checked before a caller narrows the value to a smaller
// type. A quoted number such as "4" is refused by its type. The UsageError names the member, and
// ParseSessionRequest adds the id to it.
int64_t IntegerMember(const JsonValue& v, const std::string& name, int64_t min, int64_t max) {
    if (v.Type != JsonValue::Kind::Number) throw UsageError("\"" + name + "\" must be a number");
    return ParseInteger(v.Text, min, max, "\"" + name + "\"");
}

// The id is JSON text already and must not be quoted again: 7 gives {"id":7, and no id gives a
// bare brace, so a member can follow directly in both cases.
std::string IdPrefix(const std::string& id) {
    return id.empty() ? "{" : "{\"id\":" + id + ",";
}

} // namespace

// The id is read before the other members are checked, so that an error in one of them can still
// be matched to its request.
SessionRequest ParseSessionRequest(const std::string& line, const SessionDefaults& defaults) {
    JsonValue doc;
    try {
        doc = ParseJson(line);
    } catch (const JsonError& e) {
        throw SessionRequestError("", std::string("not JSON: ") + e.what());
    }
    if (doc.Type != JsonValue::Kind::Object)
        throw SessionRequestError("", "a request must be a JSON object");
    // A member given twice is refused by name: which of the two counts would be a guess (JSON
    // readers differ on it), and a request must not send what its writer did not mean. The id
    // comes back with the error when it was given once.
    std::set<std::string> names;
    // Points into doc.Members, so doc must stay unchanged while it is used.
    const std::string* twice = nullptr;
    // Keeps the first repeat met: with "to", "to", "edm", "edm" the error names "to".
    for (const auto& member : doc.Members)
        if (!names.insert(member.first).second && !twice) twice = &member.first;
    SessionRequest r;
    // When the id itself is the repeat, neither value is echoed and the error goes out without an
    // id.
    if (!twice || *twice != "id")
        if (const JsonValue* id = doc.Find("id")) r.Id = WriteJson(*id);
    if (twice) throw SessionRequestError(r.Id, "duplicate member \"" + *twice + "\"");
    try {
        r.Packet.From = defaults.From;
        r.WaitMs = defaults.WaitMs;
        r.Retries = defaults.Retries;
        // A flag, not a test of the address: NoAddress is itself accepted as a value of "to".
        bool haveTo = false;
        for (const auto& [name, v] : doc.Members) {
            if (name == "id") {
                continue;
            } else if (name == "to") {
                r.Packet.To =
                    static_cast<int32_t>(IntegerMember(v, name, NoAddress, HighestAddress));
                haveTo = true;
            } else if (name == "from") {
                r.Packet.From =
                    static_cast<int32_t>(IntegerMember(v, name, NoAddress, HighestAddress));
            } else if (name == "edm") {
                r.Packet.Edm = static_cast<uint8_t>(IntegerMember(v, name, 0, 7));
            } else if (name == "ack") {
                r.Packet.Ack = static_cast<uint8_t>(IntegerMember(v, name, 0, 3));
            } else if (name == "cmd") {
                r.Packet.Cmd = static_cast<uint8_t>(IntegerMember(v, name, 0, 1));
            } else if (name == "wait") {
                r.WaitMs = static_cast<int>(IntegerMember(v, name, 0, SessionMaxWaitMs));
            } else if (name == "retries") {
                r.Retries = static_cast<int>(IntegerMember(v, name, 0, MaxRetries));
            } else if (name == "data") {
                if (v.Type != JsonValue::Kind::Array)
                    throw UsageError("\"data\" must be an array of bytes");
                // The count is checked before any byte is converted.
                CheckDataByteCount(v.Items.size());
                r.Packet.Data.clear();
                // Bytes are numbered from 1 in errors: in [128,"x"] the fault is reported for
                // "data byte 2".
                for (size_t i = 0; i < v.Items.size(); ++i)
                    r.Packet.Data.push_back(static_cast<uint8_t>(
                        IntegerMember(v.Items[i], "data byte " + std::to_string(i + 1), 0, 255)));
            } else {
                throw UsageError("unknown member \"" + name + "\"");
            }
        }
        if (!haveTo) throw UsageError("\"to\" is required");
    } catch (const UsageError& e) {
        // The session catches only SessionRequestError around parsing; a UsageError let through
        // here would end the loop instead of giving one error line.
        throw SessionRequestError(r.Id, e.what());
    }
    return r;
}

std::string SessionAnswerLine(const std::string& id, double rttMs, const std::string& packetJson) {
    char rtt[32];
    std::snprintf(rtt, sizeof rtt, "%.3f", rttMs);
    return IdPrefix(id) + "\"result\":\"answer\",\"rtt_ms\":" + rtt + ",\"packet\":" + packetJson +
           "}";
}

std::string SessionTimeoutLine(const std::string& id, int waitMs) {
    return IdPrefix(id) + "\"result\":\"timeout\",\"wait_ms\":" + std::to_string(waitMs) + "}";
}

std::string SessionSentLine(const std::string& id) {
    return IdPrefix(id) + "\"result\":\"sent\"}";
}

// The message has to be escaped, as many carry quotes themselves, such as "to" is required.
std::string SessionErrorLine(const std::string& id, const std::string& message) {
    return IdPrefix(id) + "\"result\":\"error\",\"error\":" + JsonString(message) + "}";
}

// Has no id, because the packet belongs to no request.
std::string SessionUnsolicitedLine(const std::string& packetJson) {
    return "{\"result\":\"unsolicited\",\"packet\":" + packetJson + "}";
}

namespace {

std::string Rtt(double ms) {
    char rtt[32];
    std::snprintf(rtt, sizeof rtt, "%.3f", ms);
    return rtt;
}

// A fragment without braces or outer commas; the callers supply both.
std::string CopiesJson(int copies, int agreed) {
    return "\"copies\":" + std::to_string(copies) + ",\"agreed\":" + std::to_string(agreed);
}

std::string AttemptJson(const AttemptOutcome& a) {
    switch (a.Result) {
    case AttemptOutcome::Kind::Answer:
        // Copies is 0 unless the request was EDM 1, and then both members are left out.
        return "{\"result\":\"answer\",\"rtt_ms\":" + Rtt(a.RttMs) +
               (a.Copies > 0 ? "," + CopiesJson(a.Copies, a.Agreed) : "") + "}";
    case AttemptOutcome::Kind::Timeout:
        return "{\"result\":\"timeout\",\"wait_ms\":" + std::to_string(a.WaitMs) + "}";
    case AttemptOutcome::Kind::Disagree:
        return "{\"result\":\"disagree\"," + CopiesJson(a.Copies, a.Agreed) + "}";
    }
    return "{}";
}

// The members an answer or the end of a request adds: the copies of EDM 1, then the attempts.
std::string Extras(const MasterResult& r) {
    // Each part begins with its own comma, so the result can follow a last member directly, and an
    // empty result leaves the line valid.
    std::string extra;
    // Answers only: SessionResultLine writes a disagreement's copies itself, ahead of the packet,
    // and they must not appear twice.
    if (r.Copies > 0 && r.Result == MasterResult::Kind::Answer)
        extra += "," + CopiesJson(r.Copies, r.Agreed);
    // Depends on retries being allowed, not used: a request answered at its first attempt still
    // lists that one attempt.
    if (r.Retrying) {
        extra += ",\"attempts\":[";
        for (size_t i = 0; i < r.Attempts.size(); ++i)
            extra += (i == 0 ? "" : ",") + AttemptJson(r.Attempts[i]);
        extra += "]";
    }
    return extra;
}

// A line without its closing brace, to add members to.
std::string Open(const std::string& line) {
    // The line must not be empty and must end in its closing brace, which is cut unchecked.
    // {"result":"timeout","wait_ms":500} loses the brace, takes ,"attempts":[...] from Extras, and
    // the caller closes it again.
    return line.substr(0, line.size() - 1);
}

} // namespace

std::string SessionResultLine(const MasterResult& r) {
    // A lambda, so that the packet is formatted only for results that carry one; a timeout, for
    // example, has none.
    const auto packet = [&] { return PacketJson(r.Packet.Record, r.Packet.Raw, "in"); };
    switch (r.Result) {
    case MasterResult::Kind::Answer:
        return Open(SessionAnswerLine(r.Id, r.RttMs, packet())) + Extras(r) + "}";
    case MasterResult::Kind::Timeout:
        return Open(SessionTimeoutLine(r.Id, r.WaitMs)) + Extras(r) + "}";
    case MasterResult::Kind::Disagree:
        return IdPrefix(r.Id) + "\"result\":\"disagree\"," + CopiesJson(r.Copies, r.Agreed) +
               ",\"packet\":" + packet() + Extras(r) + "}";
    case MasterResult::Kind::Sent: return SessionSentLine(r.Id);
    // Closes without Extras, so a late answer never lists attempts, even when its request allowed
    // retries.
    case MasterResult::Kind::Late:
        return IdPrefix(r.Id) + "\"result\":\"late\",\"rtt_ms\":" + Rtt(r.RttMs) +
               ",\"packet\":" + packet() + "}";
    case MasterResult::Kind::Unsolicited: return SessionUnsolicitedLine(packet());
    // With retries allowed, the attempts that ended before the error are listed too.
    case MasterResult::Kind::Error: return Open(SessionErrorLine(r.Id, r.Error)) + Extras(r) + "}";
    }
    // Every kind returns above; this only keeps the result a JSON object for a value outside the
    // enum.
    return "{}";
}

} // namespace kivo::tools
