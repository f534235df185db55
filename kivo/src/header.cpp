#include "header.h"

#include "trace.h"

namespace kivo::detail {

void DecodeHeader(uint8_t hdb2, uint8_t hdb1, HeaderFields& h) {
    h = SplitHeader(hdb2, hdb1);
    if (Tracing()) {
        WriteDebugLog("DecodeHeader", "DAB=", h.DAB);
        WriteDebugLog("DecodeHeader", "SAB=", h.SAB);
        WriteDebugLog("DecodeHeader", "PFB=", h.PFB);
        WriteDebugLog("DecodeHeader", "ACK=", h.ACK);
        WriteDebugLog("DecodeHeader", "CMD=", h.CMD);
        WriteDebugLog("DecodeHeader", "EDM=", h.EDM);
        WriteDebugLog("DecodeHeader", "NDB=", h.NDB);
    }
}

void EncodeHeader(const HeaderFields& h, uint8_t& hdb2, uint8_t& hdb1) {
    // Fields are not masked: callers pass each within its width. The sums wrap modulo 256.
    hdb2 = static_cast<uint8_t>(h.DAB * 64 + h.SAB * 16 + h.PFB * 4 + h.ACK);
    hdb1 = static_cast<uint8_t>(h.CMD * 128 + h.EDM * 16 + h.NDB);
    Trace("EncodeHeader", "HDB2=", hdb2);
    Trace("EncodeHeader", "HDB1=", hdb1);
}

uint16_t PacketSize(uint8_t hdb2, uint8_t hdb1) {
    HeaderFields h;
    DecodeHeader(hdb2, hdb1, h);
    const uint16_t n = SizeOf(h);
    Trace("PacketSize", "Size=", n);
    return n;
}

int32_t DestinationAddress(const PacketRecord& packet) {
    HeaderFields h;
    DecodeHeader(packet.PacketBytes[1], packet.PacketBytes[2], h);
    Trace("DestinationAddress", "Header.DAB=", h.DAB);
    return ReadAddress(&packet.PacketBytes[3], h.DAB);
}

} // namespace kivo::detail
