#include "engine.h"

#include <kivo/format/format.h>

#include <algorithm>
#include <cstring>

namespace kivo::tools {

std::vector<BuiltPacket> BuildPackets(const SendRequest& request) {
    SetMyAddress(request.From);
    TXDataRecord tx;
    std::memset(&tx, 0, sizeof tx); // padding bytes of a rounded-up count go out as zeros
    tx.DestinationAddress = request.To;
    const size_t n = std::min<size_t>(request.Data.size(), MaxDataBytes);
    std::copy(request.Data.begin(), request.Data.begin() + static_cast<std::ptrdiff_t>(n),
              tx.DataBytes);
    tx.NumOfDataBytes = static_cast<int16_t>(n);
    tx.EDM = request.Edm;
    tx.ACK = request.Ack;
    tx.CMD = request.Cmd;
    SendData(&tx); // the TX queue is always empty here, so the packet is queued

    std::vector<BuiltPacket> built;
    PacketRecord packet;
    while (GetTXPacket(&packet)) {
        BuiltPacket b;
        const int len =
            std::clamp<int>(packet.NumOfBytes, 0, static_cast<int>(sizeof packet.PacketBytes));
        b.Bytes.assign(packet.PacketBytes, packet.PacketBytes + len);
        std::memset(&b.Record, 0, sizeof b.Record);
        GetSPYData(&b.Record); // the copy GetTXPacket just put into the monitor queue
        built.push_back(std::move(b));
    }
    return built;
}

std::vector<uint8_t> DataOf(const RXDataRecord& r) {
    return std::vector<uint8_t>(r.DataBytes, r.DataBytes + format::DataCount(r));
}

void DiscardRxQueue() {
    RXDataRecord r;
    while (GetRXData(&r)) {
    }
}

StreamDecoder::Result StreamDecoder::Feed(uint8_t byte) {
    Result result;
    StatisticsRecord before, after;
    GetStatistics(&before);
    RXByteIn(byte);
    GetStatistics(&after);

    if (after.TotalPackets == before.TotalPackets) {
        // Not the end of a packet: the byte starts one, continues one, or is junk.
        if (!pending_.empty() || byte == 0x54)
            pending_.push_back(byte);
        else
            result.Junk = true;
        return result;
    }
    pending_.push_back(byte);
    Packet p;
    p.Raw = std::move(pending_);
    pending_.clear();
    std::memset(&p.Record, 0, sizeof p.Record);
    p.Good = GetSPYData(&p.Record) != 0; // only a packet that passed its check reaches it
    DiscardRxQueue();
    result.Completed = std::move(p);
    return result;
}

} // namespace kivo::tools
