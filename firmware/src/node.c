#include "node.h"

#include <string.h>

static Node theNode;

void NodeOpen(Node* node, KivoInstance* kivo, int32_t address) {
    node->Kivo = kivo;
    node->Value = 0;
#if NODE_TRIPLES
    node->Copies = 0;
#endif
    KivoSetMyAddress(kivo, address);
}

void NodeStart(int32_t address) {
    NodeOpen(&theNode, KivoDefaultInstance(), address);
}

void NodeReceive(uint8_t byte, NodeWriteFn write) {
    NodeFeed(&theNode, byte, write);
}

void NodeLineQuiet(NodeWriteFn write) {
    NodeQuiet(&theNode, write);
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

#if NODE_TRIPLES
/* What a copy of an EDM 1 request says: its source, CMD, ACK and data. Copies that differ on
 * the line differ here but for one in 65,536. */
static uint16_t Digest(const RXDataRecord* r) {
    uint16_t h = (uint16_t)(r->SourceAddress * 31 + r->CMD * 7 + r->ACK + r->NumOfDataBytes);
    for (int16_t i = 0; i < r->NumOfDataBytes; ++i)
        h = (uint16_t)(h * 31 + r->DataBytes[i]);
    return h;
}

/* Forgets the answer held for the triple's first copy, and what it did to the value. */
static void DropHeld(Node* node) {
    PacketRecord packet;
    while (KivoGetTXPacket(node->Kivo, &packet) != 0) {
    }
    node->Value = node->ValueBefore;
}

/* Ends the triple in progress: two copies that differ outvote nothing. */
static void EndTriple(Node* node) {
    if (node->Copies == 2 && node->Digest[0] != node->Digest[1]) DropHeld(node);
    node->Copies = 0;
}

/* Takes one copy of an EDM 1 request; true when it is to be answered. The first is answered at
 * once into the TX queue; a third that sides with the second against the first replaces that
 * answer. */
static int TakeCopy(Node* node, const RXDataRecord* copy) {
    const uint16_t digest = Digest(copy);
    const uint8_t n = node->Copies++;
    if (n == 0) {
        node->Digest[0] = digest;
        node->ValueBefore = node->Value;
        return 1;
    }
    if (n == 1) {
        node->Digest[1] = digest;
        return 0;
    }
    node->Copies = 0;
    if (node->Digest[0] == node->Digest[1] || digest == node->Digest[0]) return 0;
    DropHeld(node);
    return digest == node->Digest[1];
}

#endif

/* Writes the answers waiting in the TX queue, unless a triple is still coming in. */
static void WriteAnswers(Node* node, NodeWriteFn write) {
#if NODE_TRIPLES
    if (node->Copies != 0) return;
#endif
    PacketRecord packet;
    while (KivoGetTXPacket(node->Kivo, &packet) != 0) {
        const uint8_t preamble = NODE_PREAMBLE;
        write(&preamble, 1);
        write(packet.PacketBytes, packet.NumOfBytes);
    }
}

void NodeFeed(Node* node, uint8_t byte, NodeWriteFn write) {
    KivoRXByteIn(node->Kivo, byte);
    RXDataRecord request;
    while (KivoGetRXData(node->Kivo, &request) != 0) {
        int answer = 1;
#if NODE_TRIPLES
        if (request.EDM == 1)
            answer = TakeCopy(node, &request);
        else
            EndTriple(node);
#endif
        if (answer) Answer(node, &request);
    }
    WriteAnswers(node, write);
}

void NodeQuiet(Node* node, NodeWriteFn write) {
    KivoRXLineQuiet(node->Kivo);
#if NODE_TRIPLES
    EndTriple(node);
#endif
    WriteAnswers(node, write);
}
