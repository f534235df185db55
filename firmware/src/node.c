#include "node.h"

#include <stddef.h>
#include <string.h>

static Node theNode;

void NodeOpen(Node* node, KivoInstance* kivo, int32_t address) {
    node->Kivo = kivo;
    node->Value = 0;
    node->Copies = 0;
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

/* FNV-1a over the fields a node acts on: the addresses and the data bytes taken (offsets 0 to
 * 8 + count), then the count, EDM, ACK and CMD (five bytes from NumOfDataBytes on). Copies are
 * told apart by it; a copy of EDM 1 carries no check, so a digest that two different copies
 * share by chance (one in 2^32) is no weakness beside that. */
static uint32_t Digest(const RXDataRecord* r) {
    const uint8_t* p = (const uint8_t*)r;
    const int head = (int)offsetof(RXDataRecord, DataBytes) + r->NumOfDataBytes;
    const int tail = (int)offsetof(RXDataRecord, NumOfDataBytes);
    uint32_t h = 2166136261u;
    for (int i = 0; i < head + 5; ++i)
        h = (h ^ p[i < head ? i : tail + i - head]) * 16777619u;
    return h;
}

/* The copies taken so far end: the one two of them agree on is answered, or the only one. */
static void EndCopies(Node* node) {
    if (node->Copies == 1 || (node->Copies == 2 && node->Digests[1] == node->Digests[0]))
        Answer(node, &node->First);
    node->Copies = 0;
}

/* One more good packet for this node. */
static void Take(Node* node, const RXDataRecord* request) {
    if (request->EDM != 1) {
        EndCopies(node);
        Answer(node, request);
        return;
    }
    const uint32_t d = Digest(request);
    if (node->Copies < 2) {
        if (node->Copies == 0) node->First = *request;
        node->Digests[node->Copies++] = d;
        return;
    }
    /* The third copy: the first wins with either of the others, else the second and the third
     * agree, or nothing does. */
    if (node->Digests[1] == node->Digests[0] || d == node->Digests[0])
        Answer(node, &node->First);
    else if (d == node->Digests[1])
        Answer(node, request);
    node->Copies = 0;
}

static void SendAnswers(Node* node, NodeWriteFn write) {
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
    while (KivoGetRXData(node->Kivo, &request) != 0)
        Take(node, &request);
    SendAnswers(node, write);
}

void NodeQuiet(Node* node, NodeWriteFn write) {
    KivoRXLineQuiet(node->Kivo);
    EndCopies(node);
    SendAnswers(node, write);
}
