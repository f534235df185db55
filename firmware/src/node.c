#include "node.h"

#include <string.h>

static Node theNode;

void NodeOpen(Node* node, KivoInstance* kivo, int32_t address) {
    node->Kivo = kivo;
    node->Value = 0;
    KivoSetMyAddress(kivo, address);
}

void NodeStart(int32_t address) {
    NodeOpen(&theNode, KivoDefaultInstance(), address);
}

void NodeReceive(uint8_t byte, NodeWriteFn write) {
    NodeFeed(&theNode, byte, write);
}

uint8_t NodeValue(void) {
    return theNode.Value;
}

/* Queues the answer to one received packet, if it gets one. The Rx queue holds only packets for
 * this address or broadcast 0; broadcast and packets without a source get no answer. */
static void Answer(Node* node, const RXDataRecord* request) {
    if (request->DestinationAddress <= 0 ||
        request->DestinationAddress != KivoMyAddress(node->Kivo))
        return;
    if (request->SourceAddress < 0) return;

    /* SendData reads the fields set here and the data bytes counted. The count is a received
     * one, which the header gives as one of its sizes, so SendData rounds nothing up and reads
     * no byte past those copied. */
    TXDataRecord answer;
    answer.DestinationAddress = request->SourceAddress;
    answer.EDM = request->EDM;
    answer.ACK = request->ACK;
    answer.CMD = request->CMD;
    if (request->CMD == 0) {
        /* A received packet carries at most KIVO_MAX_DATA_BYTES data bytes: the library rejects
         * longer ones. */
        answer.NumOfDataBytes = request->NumOfDataBytes;
        memcpy(answer.DataBytes, request->DataBytes, (size_t)request->NumOfDataBytes);
        if (request->NumOfDataBytes > 0) node->Value = request->DataBytes[0];
    } else {
        answer.NumOfDataBytes = 1;
        answer.DataBytes[0] = node->Value;
    }
    KivoSendData(node->Kivo, &answer); /* a full TX queue loses the answer, as a busy node would */
}

void NodeFeed(Node* node, uint8_t byte, NodeWriteFn write) {
    KivoRXByteIn(node->Kivo, byte);
    RXDataRecord request;
    while (KivoGetRXData(node->Kivo, &request) != 0)
        Answer(node, &request);
    PacketRecord packet;
    while (KivoGetTXPacket(node->Kivo, &packet) != 0) {
        const uint8_t preamble = NODE_PREAMBLE;
        write(&preamble, 1);
        write(packet.PacketBytes, packet.NumOfBytes);
    }
}
