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

void TraceEncodedHeader(uint8_t hdb2, uint8_t hdb1) {
    WriteDebugLog("EncodeHeader", "HDB2=", hdb2);
    WriteDebugLog("EncodeHeader", "HDB1=", hdb1);
}

} // namespace kivo::detail
