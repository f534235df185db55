// The library as the tool uses it: packets built by SendData/GetTXPacket, and a byte stream
// decoded by RXByteIn and the monitor queue. The library's state is global to the process, so
// these helpers keep one rule: the monitor (SPY) and Rx queues are emptied after every call that
// fills them, which is what lets each packet taken out be told apart as sent or received.
#ifndef KIVO_TOOLS_ENGINE_H
#define KIVO_TOOLS_ENGINE_H

#include <kivo/kivo.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace kivo::tools {

// The library's address and size limits under the tool's names.
constexpr int32_t NoAddress = KIVO_NO_ADDRESS;
constexpr int32_t HighestAddress = KIVO_MAX_ADDRESS;
constexpr int MaxDataBytes = KIVO_MAX_DATA_BYTES;

// One packet to send, with the demo's Send button as the default: EDM 4 (16-bit CRC), ACK 1,
// CMD 0, from address 1.
struct SendRequest {
    int32_t To = 0;
    int32_t From = 1;
    uint8_t Edm = 4;
    uint8_t Ack = 1;
    uint8_t Cmd = 0;
    std::vector<uint8_t> Data; // DB1 first, at most 512
};

// A packet on its way out: its wire bytes and the record the monitor queue gives for it.
struct BuiltPacket {
    std::vector<uint8_t> Bytes;
    RXDataRecord Record;
};

// Sets the library's own address to request.From (it stays set), queues the request and takes
// every packet it produced out of the TX queue: one, or three identical ones for EDM 1. A count
// the header cannot express is padded with zero bytes to the next one it can (10 -> 16).
std::vector<BuiltPacket> BuildPackets(const SendRequest& request);

// Feeds received bytes to the library one at a time and reports what each byte completed. It
// follows the receiver without knowing the packet format: between packets the receiver hunts for
// the sync byte 0x54 and discards everything else; a packet is complete when the library counts
// one more packet in TotalPackets.
class StreamDecoder {
  public:
    struct Packet {
        bool Good = false; // passed the error check (only good packets carry a Record)
        RXDataRecord Record{};
        std::vector<uint8_t> Raw; // the packet's bytes, sync byte first
    };
    struct Result {
        bool Junk = false; // the byte was discarded while hunting for a sync byte
        std::optional<Packet> Completed;
    };

    Result Feed(uint8_t byte);
    // The bytes of a packet that has begun and not completed yet (empty while hunting).
    const std::vector<uint8_t>& Pending() const { return pending_; }

  private:
    std::vector<uint8_t> pending_;
};

// Data bytes DB1..DBn of a record; NumOfDataBytes is kept within 0..512.
std::vector<uint8_t> DataOf(const RXDataRecord& r);

// Empties the Rx queue, which the tool never reads (it takes every packet from the monitor queue
// and filters by address itself), so that it never fills.
void DiscardRxQueue();

} // namespace kivo::tools

#endif
