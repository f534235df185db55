// Fixed workloads of the exported receive and transmit paths, for counting instructions under
// callgrind (instructions.sh). Not a benchmark: it does a given number of packets and no timing.
//
//   kivo_instr [i]rx64|[i]rx512|[i]rx1|[i]tx64|[i]tx512|[i]tx1|empty64|empty512|crc64|crc512 COUNT
//
// A leading "i" makes the same receive or transmit calls through the instance API, on an
// instance of the program's own, instead of the eleven exports on the default instance.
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

namespace {

// The receive or transmit workload in one form of the calls; exits with the program's status.
template <typename Api> int Run(bool receive, int32_t dataBytes, long count) {
    const std::vector<uint8_t> packet = MakePacketBytes<Api>(dataBytes, 4);
    TXDataRecord tx = MakeTX(dataBytes, 4);
    ReceiveOne<Api>(packet); // warm-up, also in the baseline
    TransmitOne<Api>(tx);

    if (receive) {
        for (long i = 0; i < count; ++i)
            ReceiveOne<Api>(packet);
        std::printf("units=%zu\n", packet.size());
    } else {
        for (long i = 0; i < count; ++i)
            TransmitOne<Api>(tx);
        std::printf("units=1\n");
    }

    // A workload that went wrong must not yield a figure.
    StatisticsRecord s;
    Api::GetStatistics(&s);
    const long expected = count + 1;
    if ((receive && s.ReceivedPackets != expected) ||
        (!receive && s.TransmittedPackets != expected + 1)) {
        std::fprintf(stderr, "kivo_instr: packets were lost (received %d, transmitted %d)\n",
                     s.ReceivedPackets, s.TransmittedPackets);
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr,
                     "usage: %s [i]rx64|[i]rx512|[i]rx1|[i]tx64|[i]tx512|[i]tx1|empty64|"
                     "crc64|... COUNT\n",
                     argv[0]);
        return 2;
    }
    const bool instance = argv[1][0] == 'i';
    const char* which = argv[1] + (instance ? 1 : 0);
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

    if (receive || transmit)
        return instance ? Run<Instance>(receive, dataBytes, count)
                        : Run<Exports>(receive, dataBytes, count);

    const std::vector<uint8_t> packet = MakePacketBytes(dataBytes, 4);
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
}
