/*
 * Builds the JSON output as plain text, joining members in a fixed order without a document tree.
 * Text goes through JsonString, which relies on Utf8Length to step over whole characters and to
 * find the parts to replace. Numbers are written with std::to_string and need no escaping. The
 * functions share no state.
 */
#include "json.h"

#include "engine.h"
#include "hex.h"

#include <kivo/format/format.h>

#include <cstdio>

namespace kivo::tools {

std::string IsoTime(DateTime t) {
    // The offset is looked up for t itself, so a time is shown with the offset that belongs to it,
    // not with the one in force when it is printed.
    return format::IsoDateTimeMicros(t, format::LocalUtcOffset(t));
}

size_t Utf8Length(const std::string& text, size_t at, size_t* bad) {
    // Bytes past the end read as 0, which is no continuation byte, so a character cut off by the
    // end of the text fails in the loop below.
    const auto byte = [&](size_t i) {
        return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0u;
    };
    const unsigned lead = byte(0);
    *bad = 1;
    if (lead < 0x80) return 1;
    // The well-formed sequences: the range of the second byte depends on the lead byte (no
    // overlong forms, no surrogates, nothing above U+10FFFF); later bytes are 80..BF.
    size_t length;
    unsigned low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        // 80..C1 and F5..FF cannot begin a character; *bad is still 1, so the caller steps over
        // this one byte.
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        const unsigned b = byte(i);
        // Only the second byte has the narrowed range. E2 82 41 fails at i = 2, so two bytes are
        // ill-formed and 41 is read afresh; ED A0 80 fails at i = 1, and its three bytes are then
        // refused one at a time.
        if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xBF)) {
            *bad = i; // the lead byte and the continuation bytes that were right so far
            return 0;
        }
    }
    return length;
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            // Text from outside (a request, a file name) may be anything; what is not UTF-8
            // becomes U+FFFD, one for each ill-formed part, so every line stays valid JSON.
            size_t bad;
            if (const size_t n = Utf8Length(text, i, &bad); n != 0) {
                out.append(text, i, n);
                i += n;
            } else {
                // U+FFFD in UTF-8. Since bad is at least 1, the loop moves on whatever the input
                // holds.
                out += "\xEF\xBF\xBD";
                i += bad;
            }
            continue;
        }
        ++i;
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

// Returns bare members without braces, so that the caller can put its own members before and after
// them.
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
    // The length is that of the whole raw packet, not the number of data bytes.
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
