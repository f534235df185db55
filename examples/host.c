/* Sends the packet a node's Send button makes (to node 4 from node 1, data byte 0, 16-bit CRC),
 * prints its bytes, loops it back through the receiver as node 4 would see it, and prints the
 * decoded record and the statistics. */
#include <kivo/kivo.h>

#include <stdio.h>
#include <string.h>

/* NumOfDataBytes bounds the loop, so bytes past the record's count are not printed. The casts
   match the fixed-width fields to the printf conversions. */
static void print_record(const char* title, const RXDataRecord* r) {
    int i;
    printf("%s\n", title);
    printf("  Source Address      : %ld\n", (long)r->SourceAddress);
    printf("  Destination Address : %ld\n", (long)r->DestinationAddress);
    printf("  Data bytes (DB1..)  :");
    for (i = 0; i < r->NumOfDataBytes; ++i)
        printf(" %u", (unsigned)r->DataBytes[i]);
    printf("\n  EDM %u  ACK %u  CMD %u\n", (unsigned)r->EDM, (unsigned)r->ACK, (unsigned)r->CMD);
}

int main(void) {
    TXDataRecord tx;
    PacketRecord packet;
    RXDataRecord rx;
    StatisticsRecord stats;
    uint16_t version = DLLVersion();
    int i;

    /* The low byte is printed before the point and the high byte after it: 0x0201 prints as 1.2. */
    printf("kivo library version %u.%u\n", (unsigned)(version & 0xFF), (unsigned)(version >> 8));

    memset(&tx, 0, sizeof tx);
    /* Must come before SendData: no source is filled into the record here, and the packet carries
       this address as its source. */
    SetMyAddress(1);
    tx.DestinationAddress = 4;
    tx.DataBytes[0] = 0;
    tx.NumOfDataBytes = 1;
    tx.EDM = 4;
    tx.ACK = 1;
    tx.CMD = 0;
    if (!SendData(&tx)) {
        fprintf(stderr, "SendData: the transmit queue is full\n");
        return 1;
    }
    /* Takes the packet off the transmit queue into a local copy, which the loop below replays once
       the address has changed. */
    if (!GetTXPacket(&packet)) {
        fprintf(stderr, "GetTXPacket: no packet was queued\n");
        return 1;
    }
    printf("packet (%d bytes):", packet.NumOfBytes);
    for (i = 0; i < packet.NumOfBytes; ++i)
        printf(" %02X", (unsigned)packet.PacketBytes[i]);
    printf("\n");

    /* Node 4 receives it. */
    SetMyAddress(4);
    for (i = 0; i < packet.NumOfBytes; ++i)
        RXByteIn(packet.PacketBytes[i]);
    /* Feeding bytes reports nothing here; whether they made a good packet for node 4 shows in
       whether GetRXData finds a record. */
    memset(&rx, 0, sizeof rx);
    if (!GetRXData(&rx)) {
        fprintf(stderr, "GetRXData: the looped-back packet was not received\n");
        return 1;
    }
    print_record("received by node 4:", &rx);
    /* Reuses rx, already printed above, until the monitor queue is empty. */
    while (GetSPYData(&rx))
        print_record("monitor:", &rx);

    GetStatistics(&stats);
    printf("statistics: transmitted %ld, received %ld, rejected %ld, total packets %ld, "
           "total bytes %ld\n",
           (long)stats.TransmittedPackets, (long)stats.ReceivedPackets, (long)stats.RejectedPackets,
           (long)stats.TotalPackets, (long)stats.TotalBytes);
    return 0;
}
