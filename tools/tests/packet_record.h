#ifndef KIVO_TOOLS_TESTS_PACKET_RECORD_H
#define KIVO_TOOLS_TESTS_PACKET_RECORD_H

#include <kivo/kivo.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace kivo::tools::tests {

// A received packet's record as the library fills it, zero past the data bytes.
inline RXDataRecord Packet(int32_t src, int32_t dst, uint8_t cmd = 0,
                           const std::vector<uint8_t>& data = {}, uint8_t edm = 4,
                           uint8_t ack = 1) {
    RXDataRecord r;
    std::memset(&r, 0, sizeof r);
    r.SourceAddress = src;
    r.DestinationAddress = dst;
    r.CMD = cmd;
    r.EDM = edm;
    r.ACK = ack;
    r.NumOfDataBytes = static_cast<int16_t>(data.size());
    for (size_t i = 0; i < data.size(); ++i)
        r.DataBytes[i] = data[i];
    return r;
}

} // namespace kivo::tools::tests

#endif
