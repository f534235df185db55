#include "json.h"

#include "engine.h"
#include "hex.h"

#include <kivo/format/format.h>

#include <cstdio>

namespace kivo::tools {

std::string IsoTime(DateTime t) {
    return format::IsoDateTimeMicros(t, format::LocalUtcOffset(t));
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\u%04x", c);
                out += esc;
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
    }
    out += '"';
    return out;
}

std::string PacketFieldsJson(const RXDataRecord& r) {
    std::string out = "\"source\":" + std::to_string(r.SourceAddress) +
                      ",\"destination\":" + std::to_string(r.DestinationAddress) +
                      ",\"edm\":" + std::to_string(r.EDM) + ",\"ack\":" + std::to_string(r.ACK) +
                      ",\"cmd\":" + std::to_string(r.CMD) + ",\"data\":[";
    bool first = true;
    for (uint8_t b : DataOf(r)) {
        if (!first) out += ',';
        out += std::to_string(b);
        first = false;
    }
    return out + "]";
}

std::string PacketJson(const RXDataRecord& r, const std::vector<uint8_t>& raw,
                       const std::string& direction, bool withTime) {
    std::string out = "{";
    if (withTime) out += "\"time\":" + JsonString(IsoTime(r.Time)) + ",";
    out += "\"status\":\"good\",";
    if (!direction.empty()) out += "\"direction\":" + JsonString(direction) + ",";
    out += PacketFieldsJson(r) + ",\"length\":" + std::to_string(raw.size()) +
           ",\"raw\":" + JsonString(ToHex(raw)) + "}";
    return out;
}

std::string StatisticsJson(const StatisticsRecord& s) {
    return "{\"statistics\":{\"rejected_packets\":" + std::to_string(s.RejectedPackets) +
           ",\"transmitted_packets\":" + std::to_string(s.TransmittedPackets) +
           ",\"received_packets\":" + std::to_string(s.ReceivedPackets) +
           ",\"total_packets\":" + std::to_string(s.TotalPackets) +
           ",\"rejected_bytes\":" + std::to_string(s.RejectedBytes) +
           ",\"transmitted_bytes\":" + std::to_string(s.TransmittedBytes) +
           ",\"received_bytes\":" + std::to_string(s.ReceivedBytes) +
           ",\"total_bytes\":" + std::to_string(s.TotalBytes) +
           ",\"since\":" + JsonString(IsoTime(s.StatisticsSince)) + "}}";
}

} // namespace kivo::tools
