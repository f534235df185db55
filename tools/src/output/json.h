// One JSON object per packet, on one line, for `--json` output.
#ifndef KIVO_TOOLS_JSON_H
#define KIVO_TOOLS_JSON_H

#include <kivo/kivo.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kivo::tools {

// The packet object of docs/json.md for a packet the library took (status "good"):
// {"time":"2026-01-02T14:05:09.123456+01:00","status":"good","source":1,"destination":4,"edm":4,
//  "ack":1,"cmd":0,"data":[128],"length":8,"raw":"54 51 41 04 01 80 .."}; data in DB1..DBn
// order. `direction` ("in" or "out") follows the status when not empty; `withTime` false leaves
// the time out (decoding bytes, which carry none). The analyzer's events (EventJson) are the
// same object with their own status.
std::string PacketJson(const RXDataRecord& r, const std::vector<uint8_t>& raw,
                       const std::string& direction = "", bool withTime = true);

// "source":1,"destination":4,"edm":4,"ack":1,"cmd":0,"data":[128]: a packet's decoded fields
// as members of a JSON object, data in DB1..DBn order; every object that shows a packet uses it.
std::string PacketFieldsJson(const RXDataRecord& r);

// {"statistics":{"rejected_packets":0,...,"since":"..."}} with all eight counters.
std::string StatisticsJson(const StatisticsRecord& s);

// A DateTime as every time in the JSON reads: local ISO 8601 with microseconds and the offset
// from UTC, "2026-01-02T14:05:09.123456+01:00".
std::string IsoTime(DateTime t);

// A JSON string literal with the needed escapes. Bytes that are not UTF-8 are replaced by
// U+FFFD, one for each maximal ill-formed part (as Unicode recommends), so the literal is
// always valid UTF-8 JSON.
std::string JsonString(const std::string& text);

// The length of the well-formed UTF-8 character at text[at] (1 to 4), or 0 when the bytes
// there are none, with *bad set to the length of the ill-formed part that starts there (at
// least 1). Past the end of text counts as ill-formed.
size_t Utf8Length(const std::string& text, size_t at, size_t* bad);

} // namespace kivo::tools

#endif
