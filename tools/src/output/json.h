// One JSON object per packet, on one line, for `--json` output.
#ifndef KIVO_TOOLS_JSON_H
#define KIVO_TOOLS_JSON_H

#include <kivo/kivo.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kivo::tools {

// {"time":"2026-01-02T14:05:09.123+01:00","source":1,"destination":4,"edm":4,"ack":1,"cmd":0,
//  "data":[128],"raw":"54 51 41 04 01 80 .."}; data in DB1..DBn order, the time local with its
// offset from UTC. `direction` ("in" or "out") is added when not empty; `withTime` false leaves
// the time out (decoding a capture).
std::string PacketJson(const RXDataRecord& r, const std::vector<uint8_t>& raw,
                       const std::string& direction = "", bool withTime = true);

// "source":1,"destination":4,"edm":4,"ack":1,"cmd":0,"data":[128]: a packet's decoded fields
// as members of a JSON object, data in DB1..DBn order; every object that shows a packet uses it.
std::string PacketFieldsJson(const RXDataRecord& r);

// {"statistics":{"rejected_packets":0,...,"since":"..."}} with all eight counters.
std::string StatisticsJson(const StatisticsRecord& s);

// A JSON string literal with the needed escapes.
std::string JsonString(const std::string& text);

} // namespace kivo::tools

#endif
