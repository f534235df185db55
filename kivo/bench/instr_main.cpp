// Fixed workloads of the exported receive and transmit paths, for counting instructions under
// callgrind (instructions.sh). Not a benchmark: it does a given number of packets and no timing.
//
//   kivo_instr rx64|rx512|rx1|tx64|tx512|tx1|empty64|empty512|crc64|crc512 COUNT
//
// emptyN and crcN are the floors of rxN over the same packet bytes: an empty exported function
// called through the PLT per byte, and a table CRC-16 loop.
//
// The set-up (building the packet, one packet of warm-up so that first-call costs such as loading
// the time zone fall outside the loop) is the same for every COUNT, so a run with COUNT 0 is the
// baseline that instructions.sh subtracts. Prints "units=N": the bytes (receive) or packets
// (transmit) of one loop pass, by which the script divides.
#include "workloads.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace kivo::bench;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s rx64|rx512|rx1|tx64|tx512|tx1|empty64|crc64|... COUNT\n",
                     argv[0]);
        return 2;
    }
    const char* which = argv[1];
    const long count = std::atol(argv[2]);
    const bool receive = std::strncmp(which, "rx", 2) == 0;
    const bool transmit = std::strncmp(which, "tx", 2) == 0;
    const bool emptyCall = std::strncmp(which, "empty", 5) == 0;
    const bool tableCRC = std::strncmp(which, "crc", 3) == 0;
    const int32_t dataBytes = std::atoi(which + (emptyCall ? 5 : tableCRC ? 3 : 2));
    if ((!receive && !transmit && !emptyCall && !tableCRC) || dataBytes < 1 || dataBytes > 512 ||
        count < 0) {
        std::fprintf(stderr, "%s: unknown case %s\n", argv[0], which);
        return 2;
    }

    const std::vector<uint8_t> packet = MakePacketBytes(dataBytes, 4);
    TXDataRecord tx = MakeTX(dataBytes, 4);
    ReceiveOne(packet); // warm-up, also in the baseline
    TransmitOne(tx);

    if (receive) {
        for (long i = 0; i < count; ++i)
            ReceiveOne(packet);
        std::printf("units=%zu\n", packet.size());
    } else if (emptyCall || tableCRC) {
        volatile uint16_t sink = 0;
        for (long i = 0; i < count; ++i) {
            if (emptyCall)
                EmptyCallPerByte(packet);
            else
                sink = TableCRC16(packet);
        }
        (void)sink;
        std::printf("units=%zu\n", packet.size());
        return 0;
    } else {
        for (long i = 0; i < count; ++i)
            TransmitOne(tx);
        std::printf("units=1\n");
    }

    // A workload that went wrong must not yield a figure.
    StatisticsRecord s;
    GetStatistics(&s);
    const long expected = count + 1;
    if ((receive && s.ReceivedPackets != expected) ||
        (transmit && s.TransmittedPackets != expected + 1)) {
        std::fprintf(stderr, "%s: packets were lost (received %d, transmitted %d)\n", argv[0],
                     s.ReceivedPackets, s.TransmittedPackets);
        return 1;
    }
    return 0;
}
