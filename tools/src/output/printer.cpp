#include "printer.h"

#include "engine.h"
#include "hex.h"
#include "json.h"
#include "output.h"

#include <kivo/format/format.h>

namespace kivo::tools {

void Printer::Packet(const RXDataRecord& r, const std::vector<uint8_t>& raw,
                     const char* direction) const {
    Emit(json_ ? PacketJson(r, raw, direction) + "\n"
               : format::MonitorLine(r, format::TerminalLineEnd));
}

void Printer::Statistics(const StatisticsRecord& s) const {
    Emit(json_ ? StatisticsJson(s) + "\n" : format::StatisticsText(s, format::TerminalLineEnd));
}

void Printer::Decoded(const RXDataRecord& r, const std::vector<uint8_t>& raw) const {
    Emit((json_ ? PacketJson(r, raw, "", false) : DecodeLine(r, raw)) + "\n");
}

void Printer::Rejected(const std::vector<uint8_t>& raw) const {
    Emit(json_ ? "{\"rejected\":" + JsonString(ToHex(raw)) + "}\n"
               : "rejected (error check failed) | " + ToHex(raw) + "\n");
}

void Printer::Junk(const std::vector<uint8_t>& bytes) const {
    Emit(json_ ? "{\"junk\":" + JsonString(ToHex(bytes)) + "}\n" : "junk | " + ToHex(bytes) + "\n");
}

void Printer::Incomplete(const std::vector<uint8_t>& bytes) const {
    Emit(json_ ? "{\"incomplete\":" + JsonString(ToHex(bytes)) + "}\n"
               : "incomplete (" + std::to_string(bytes.size()) + " bytes, input ended) | " +
                     ToHex(bytes) + "\n");
}

std::string DecodeLine(const RXDataRecord& r, const std::vector<uint8_t>& raw) {
    std::string line = "packet source=" + std::to_string(r.SourceAddress) +
                       " destination=" + std::to_string(r.DestinationAddress) +
                       " EDM=" + std::to_string(r.EDM) + " ACK=" + std::to_string(r.ACK) +
                       " CMD=" + std::to_string(r.CMD) + " data=[";
    bool first = true;
    for (uint8_t b : DataOf(r)) {
        if (!first) line += ' ';
        line += std::to_string(b);
        first = false;
    }
    line += "] | " + ToHex(raw);
    return line;
}

} // namespace kivo::tools
