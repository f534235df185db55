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
    /* Success is -1. The 8 bytes are sync, two header bytes, destination, source, one data byte
       and two check bytes. */
    if (DLLVersion() != 1 || SendData(&tx) != -1 || GetTXPacket(&p) != -1 || p.NumOfBytes != 8) {
        fprintf(stderr, "transmit from C failed\n");
        return 1;
    }
    /* The same process now plays the receiving node, since the packet is addressed to 4. Only the
       last byte's result is kept. */
    SetMyAddress(4);
    for (i = 0; i < p.NumOfBytes; ++i)
        in = RXByteIn(p.PacketBytes[i]);
    if (in != -1 || GetRXData(&r) != -1 || r.SourceAddress != 1 || r.DataBytes[0] != 0) {
        fprintf(stderr, "receive from C failed\n");
        return 1;
    }
    return 0;
}
