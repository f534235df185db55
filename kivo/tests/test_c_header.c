/* The public header compiles as C11 and the exports link from C. */
#include <kivo/kivo.h>

#include <stdio.h>
#include <string.h>

int main(void) {
    TXDataRecord tx;
    PacketRecord p;
    RXDataRecord r;
    int16_t in = 0;
    int i;
    memset(&tx, 0, sizeof tx);
    tx.DestinationAddress = 4;
    tx.NumOfDataBytes = 1;
    tx.EDM = 4;
    tx.ACK = 1;
    SetMyAddress(1);
    if (DLLVersion() != 1 || SendData(&tx) != -1 || GetTXPacket(&p) != -1 || p.NumOfBytes != 8) {
        fprintf(stderr, "transmit from C failed\n");
        return 1;
    }
    SetMyAddress(4);
    for (i = 0; i < p.NumOfBytes; ++i)
        in = RXByteIn(p.PacketBytes[i]);
    if (in != -1 || GetRXData(&r) != -1 || r.SourceAddress != 1 || r.DataBytes[0] != 0) {
        fprintf(stderr, "receive from C failed\n");
        return 1;
    }
    /* The same from node 1 on an instance of its own in a KivoInstanceStorage: node 4's Rx
     * queue on the default instance gets it, and the instance's counters are its own. */
    {
        static KivoInstanceStorage storage;
        KivoInstance* node1 = KivoInit(&storage, sizeof storage);
        StatisticsRecord s;
        if (node1 == NULL || KivoInstanceSize() > sizeof storage) {
            fprintf(stderr, "KivoInit from C failed\n");
            return 1;
        }
        KivoSetMyAddress(node1, 1);
        if (KivoSendData(node1, &tx) != -1 || KivoGetTXPacket(node1, &p) != -1 ||
            GetTXPacket(&p) != 0) {
            fprintf(stderr, "transmit on an instance from C failed\n");
            return 1;
        }
        KivoGetStatistics(node1, &s);
        if (s.TransmittedPackets != 1 || s.ReceivedPackets != 0) {
            fprintf(stderr, "instance statistics from C are wrong\n");
            return 1;
        }
    }
    return 0;
}
