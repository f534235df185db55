#include "header.h"

#include "trace.h"

namespace kivo::detail {

void TraceHeaderFields(const HeaderFields& h) {
    WriteDebugLog("DecodeHeader", "DAB=", h.DAB);
    WriteDebugLog("DecodeHeader", "SAB=", h.SAB);
    WriteDebugLog("DecodeHeader", "PFB=", h.PFB);
    WriteDebugLog("DecodeHeader", "ACK=", h.ACK);
    WriteDebugLog("DecodeHeader", "CMD=", h.CMD);
    WriteDebugLog("DecodeHeader", "EDM=", h.EDM);
    WriteDebugLog("DecodeHeader", "NDB=", h.NDB);
}

void TracePacketSize(uint16_t n) {
    WriteDebugLog("PacketSize", "Size=", n);
}

void TraceDestinationDAB(uint8_t dab) {
    WriteDebugLog("DestinationAddress", "Header.DAB=", dab);
}

void EncodeHeader(const HeaderFields& h, uint8_t& hdb2, uint8_t& hdb1) {
    // Fields are not masked: callers pass each within its width. The sums wrap modulo 256.
    hdb2 = static_cast<uint8_t>(h.DAB * 64 + h.SAB * 16 + h.PFB * 4 + h.ACK);
    hdb1 = static_cast<uint8_t>(h.CMD * 128 + h.EDM * 16 + h.NDB);
    Trace("EncodeHeader", "HDB2=", hdb2);
    Trace("EncodeHeader", "HDB1=", hdb1);
}

} // namespace kivo::detail
