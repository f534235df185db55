#include "selftest.h"

#include "node.h"
#include "vectors.h"

#include <kivo/kivo.h>

#include <stdint.h>
#include <string.h>

/* Set by SelfTest before the first check; Fail calls it without testing it for null. */
static SelfTestLogFn logLine;
static int failures;

/* "FAIL <what> <name>: <value>" with the value in decimal; no printf, so the image stays small. */
static void Fail(const char* what, const char* name, long value) {
    /* The text stops at index 104, which keeps 16 bytes for the number. With the 32-bit long of
       these boards a sign, ten digits and the terminator need 12. A long name is cut, the value is
       not. */
    char line[120];
    size_t n = 0;
    const char* parts[] = {"FAIL ", what, " ", name, ": "};
    for (size_t p = 0; p < sizeof parts / sizeof parts[0]; ++p)
        for (const char* c = parts[p]; *c != '\0' && n < sizeof line - 16; ++c)
            line[n++] = *c;
    unsigned long magnitude = (unsigned long)value;
    if (value < 0) {
        line[n++] = '-';
        /* Negated as unsigned, since negating the lowest long would overflow as a signed value.
           For -5 this gives 5. */
        magnitude = 0ul - magnitude;
    }
    char digits[12];
    int d = 0;
    /* Tests at the end so that 0 still yields one digit. Digits come out lowest first, 407 as 7,
       0, 4, and the next loop copies them back in reverse. */
    do {
        digits[d++] = (char)('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    while (d > 0)
        line[n++] = digits[--d];
    line[n] = '\0';
    logLine(line);
    ++failures;
}

/* The value argument is evaluated only on failure, so it must not carry a side effect the test
   needs. The do/while makes the macro a single statement, usable in an unbraced loop or if. */
#define EXPECT(cond, what, name, value)                                                            \
    do {                                                                                           \
        if (!(cond)) Fail(what, name, (long)(value));                                              \
    } while (0)

/* Whether this build handles the EDM's packets: its method has no check, or the check is
 * compiled in. */
static int HasCheck(uint8_t edm) {
    return CheckBytesOfEdm[edm & 7] == 0 || ((KIVO_CHECKS >> (edm & 7)) & 1) != 0;
}

/* Returns a copy, so a check can hold a snapshot from before and one from after and compare them. */
static StatisticsRecord Stats(void) {
    StatisticsRecord s;
    GetStatistics(&s);
    return s;
}

static void Feed(const uint8_t* bytes, int n) {
    for (int i = 0; i < n; ++i)
        RXByteIn(bytes[i]);
}

/* Empties the transmit, receive and monitor queues, so that packets left by one check are not
   taken for results of the next. The node address stays as it was. */
static void Drain(void) {
    PacketRecord p;
    RXDataRecord d;
    while (GetTXPacket(&p) != 0) {
    }
    while (GetRXData(&d) != 0) {
    }
    while (GetSPYData(&d) != 0) {
    }
}

/* Nothing has run before this: the state must already hold its values at load, although the
 * image runs no constructors. */
static void StateAtLoad(void) {
    const StatisticsRecord s = Stats();
    /* Walks eight consecutive int32_t counters from RejectedPackets on, so it depends on the field
       order of StatisticsRecord. */
    const int32_t* counters = &s.RejectedPackets;
    for (int i = 0; i < 8; ++i)
        EXPECT(counters[i] == 0, "counter at load", "index", i);
    EXPECT(MyAddress() == 0, "address at load", "MyAddress", MyAddress());
    PacketRecord p;
    RXDataRecord d;
    EXPECT(GetTXPacket(&p) == 0, "empty TX queue at load", "GetTXPacket", 1);
    EXPECT(GetRXData(&d) == 0, "empty Rx queue at load", "GetRXData", 1);
    EXPECT(GetSPYData(&d) == 0, "empty monitor queue at load", "GetSPYData", 1);
    /* The receiver hunts: a packet fed now is received whole. */
    SetMyAddress(4);
    /* The first vector must be one that address 4 receives and whose check method the build has;
       LongerThanTheRecords relies on the same. */
    Feed(PacketVectors[0].Wire, PacketVectors[0].WireBytes);
    EXPECT(GetRXData(&d) == -1, "receiver hunting at load", PacketVectors[0].Name, 0);
    Drain();
}

/* Builds the vector's packet from its fields and expects exactly its wire bytes. The vector's
   source becomes the node address, as that is where the sender's address comes from. */
static void Sending(const PacketVector* v) {
    Drain();
    SetMyAddress(v->Source);
    TXDataRecord tx;
    memset(&tx, 0, sizeof tx);
    tx.DestinationAddress = v->Destination;
    /* Fits because SelfTest skips vectors with more than KIVO_MAX_DATA_BYTES data bytes. */
    memcpy(tx.DataBytes, v->Data, v->DataBytes);
    tx.NumOfDataBytes = (int16_t)v->DataBytes;
    tx.EDM = v->Edm;
    tx.ACK = v->Ack;
    tx.CMD = v->Cmd;
    const int32_t queued = SendData(&tx);
    PacketRecord p;
    if (!HasCheck(v->Edm)) {
        /* A check method this build lacks: refused, nothing queued. */
        EXPECT(queued == 0, "SendData refuses a method left out", v->Name, queued);
        EXPECT(GetTXPacket(&p) == 0, "nothing queued for a method left out", v->Name, 1);
        return;
    }
    /* EDM 1 queues three copies, as many as the TX queue takes; SendData reports the second or
     * third. */
    const int room = KIVO_TX_SLOTS - 1;
    /* With 3 slots there is room for 2, so EDM 1 gives 2 copies and SendData returns -1. With 2
       slots only 1 copy fits and SendData returns 0, although that copy is queued and is still
       fetched below. */
    const int copies = v->Edm != 1 ? 1 : room < 3 ? room : 3;
    EXPECT(queued == (v->Edm != 1 || copies >= 2 ? -1 : 0), "SendData", v->Name, queued);
    for (int c = 0; c < copies; ++c) {
        if (GetTXPacket(&p) == 0) {
            Fail("GetTXPacket copy", v->Name, c);
            /* Stops here because p holds no new packet to compare. */
            return;
        }
        EXPECT(p.NumOfBytes == v->WireBytes, "packet length", v->Name, p.NumOfBytes);
        /* Stamped by the application's clock hook, or 0 without one (compared as bytes: no
         * floating-point code in the image). */
#if defined(KIVO_CLOCK_HOOK)
        const DateTime stamp = KivoClock();
#else
        const DateTime stamp = 0;
#endif
        EXPECT(memcmp(&p.Time, &stamp, sizeof stamp) == 0, "time stamp", v->Name, c);
        EXPECT(memcmp(p.PacketBytes, v->Wire, v->WireBytes) == 0, "packet bytes", v->Name, c);
    }
    EXPECT(GetTXPacket(&p) == 0, "no further copy", v->Name, 0);
}

/* The reverse of Sending: feeds the wire bytes as the destination node and compares the decoded
   record. The counters run on across vectors, so only their change is tested. */
static void Receiving(const PacketVector* v) {
    Drain();
    SetMyAddress(v->Destination);
    const StatisticsRecord before = Stats();
    Feed(v->Wire, v->WireBytes);
    const StatisticsRecord after = Stats();
    RXDataRecord d;
    memset(&d, 0, sizeof d);
    if (!HasCheck(v->Edm)) {
        EXPECT(after.RejectedPackets - before.RejectedPackets == 1,
               "a method left out is rejected and counted", v->Name,
               after.RejectedPackets - before.RejectedPackets);
        EXPECT(GetRXData(&d) == 0, "nothing received for a method left out", v->Name, 1);
        return;
    }
    EXPECT(after.ReceivedPackets - before.ReceivedPackets == 1, "received", v->Name,
           after.ReceivedPackets - before.ReceivedPackets);
    if (GetRXData(&d) == 0) {
        Fail("GetRXData", v->Name, 0);
        return;
    }
    EXPECT(d.DestinationAddress == v->Destination, "destination", v->Name, d.DestinationAddress);
    EXPECT(d.SourceAddress == v->Source, "source", v->Name, d.SourceAddress);
    /* Packs the three fields into one decimal number for the log: EDM 4, ACK 1, CMD 0 shows as
       410. */
    EXPECT(d.EDM == v->Edm && d.ACK == v->Ack && d.CMD == v->Cmd, "EDM, ACK, CMD", v->Name,
           d.EDM * 100 + d.ACK * 10 + d.CMD);
    EXPECT(d.NumOfDataBytes == v->DataBytes, "data count", v->Name, d.NumOfDataBytes);
    EXPECT(memcmp(d.DataBytes, v->Data, v->DataBytes) == 0, "data bytes", v->Name, 0);
}

/* Each vector must raise the rejected count by exactly one, so a bad packet that is ignored or
   counted twice fails too. The receiver is not reset between vectors. */
static void BadPackets(void) {
    SetMyAddress(4);
    for (size_t i = 0; i < sizeof BadVectors / sizeof BadVectors[0]; ++i) {
        const BadVector* v = &BadVectors[i];
        Drain();
        const StatisticsRecord before = Stats();
        Feed(v->Wire, v->WireBytes);
        const StatisticsRecord after = Stats();
        RXDataRecord d;
        EXPECT(after.RejectedPackets - before.RejectedPackets == 1, "rejected", v->Name,
               after.RejectedPackets - before.RejectedPackets);
        EXPECT(GetRXData(&d) == 0, "bad packet not received", v->Name, 1);
    }
}

/* A packet announcing more data bytes than the records hold is collected by its length, never
 * stored past the buffer, rejected and counted; the next packet is received normally. */
static void LongerThanTheRecords(void) {
    /* Records this large would hold the 512 data bytes, so the packet would not be too long. */
    if (KIVO_MAX_DATA_BYTES >= 512) return;
    Drain();
    SetMyAddress(4);
    /* To 4 from 1, no check (EDM 0), NDB 14: 512 data bytes, 517 bytes in all. */
    const uint8_t header[] = {0x54, 0x50, 0x0E, 0x04, 0x01};
    const StatisticsRecord before = Stats();
    Feed(header, sizeof header);
    for (int i = 0; i < 512; ++i)
        RXByteIn(0xA5);
    const StatisticsRecord after = Stats();
    EXPECT(after.RejectedPackets - before.RejectedPackets == 1, "too long: rejected", "NDB 14",
           after.RejectedPackets - before.RejectedPackets);
    /* An unchanged RejectedBytes shows that the data was consumed as part of the packet and not
       thrown away as stray bytes. */
    EXPECT(after.RejectedBytes == before.RejectedBytes, "too long: collected by its length",
           "NDB 14", after.RejectedBytes - before.RejectedBytes);
    RXDataRecord d;
    EXPECT(GetRXData(&d) == 0, "too long: not received", "NDB 14", 1);
    const PacketVector* v = &PacketVectors[0];
    /* Follows the long packet directly, so it is received only if the receiver stopped at the
       right byte. */
    Feed(v->Wire, v->WireBytes);
    EXPECT(GetRXData(&d) == -1, "packet after one too long", v->Name, 0);
}

/* Each queue takes one packet less than its slots; without a monitor queue nothing is ever
 * monitored. */
static void QueueDepths(void) {
    Drain();
    SetMyAddress(1);
    TXDataRecord tx;
    memset(&tx, 0, sizeof tx);
    tx.DestinationAddress = 4;
    tx.NumOfDataBytes = 1;
    int queued = 0;
    /* The zeroed EDM queues one packet per call, unlike EDM 1. Two calls more than there are slots
       make sure the queue fills: with 4 slots, 6 calls queue 3. */
    for (int i = 0; i < KIVO_TX_SLOTS + 2; ++i)
        if (SendData(&tx) == -1) ++queued;
    EXPECT(queued == KIVO_TX_SLOTS - 1, "TX queue depth", "packets", queued);
    PacketRecord p;
    while (GetTXPacket(&p) != 0) {
    }
    RXDataRecord d;
    int monitored = 0;
    while (GetSPYData(&d) != 0)
        ++monitored;
    /* The smaller of the packets sent and the monitor queue's capacity: 3 sent with 3 monitor
       slots gives 2. Zero slots needs its own case, as one less than zero is no count. */
    const int expected = KIVO_SPY_SLOTS == 0           ? 0
                         : queued < KIVO_SPY_SLOTS - 1 ? queued
                                                       : KIVO_SPY_SLOTS - 1;
    EXPECT(monitored == expected, "monitor copies", "packets", monitored);
    Drain();
}

/* Room for two of the largest packets with their preambles, so a surplus answer shows up as a
   wrong length. */
static uint8_t written[2 * (KIVO_PACKET_BYTES + 1)];
static int writtenBytes;

static void Capture(const uint8_t* bytes, int count) {
    for (int i = 0; i < count && writtenBytes < (int)sizeof written; ++i)
        written[writtenBytes++] = bytes[i];
}

/* Never returns null: an unknown name is counted as a failure and the first vector stands in, so
   callers can go on. */
static const PacketVector* Named(const char* name) {
    for (size_t i = 0; i < sizeof PacketVectors / sizeof PacketVectors[0]; ++i)
        if (strcmp(PacketVectors[i].Name, name) == 0) return &PacketVectors[i];
    Fail("vector missing", name, 0);
    return &PacketVectors[0];
}

/* The node's answers, byte for byte: a write is echoed, a read answers the value, a broadcast
 * gets no answer. */
static void NodeExchanges(void) {
    if (!HasCheck(4)) return; /* the exchanges use CRC-16 */
    Drain();
    /* Sets both the address 4 and the value 0. The order of the exchanges matters after this,
       because the read answers the value stored by the write. */
    NodeStart(4);
    const struct {
        const char* Request;
        const char* Answer; /* 0: none */
    } exchanges[] = {
        {"node-write-request", "node-write-answer"},
        {"node-read-request", "node-read-answer"},
        {"broadcast", 0},
    };
    for (size_t i = 0; i < sizeof exchanges / sizeof exchanges[0]; ++i) {
        const PacketVector* request = Named(exchanges[i].Request);
        writtenBytes = 0;
        /* NodeReceive writes its answer before it returns, so the capture is complete after the
           last byte. */
        for (int b = 0; b < request->WireBytes; ++b)
            NodeReceive(request->Wire[b], Capture);
        if (exchanges[i].Answer == 0) {
            EXPECT(writtenBytes == 0, "no answer", request->Name, writtenBytes);
            continue;
        }
        const PacketVector* answer = Named(exchanges[i].Answer);
        EXPECT(writtenBytes == answer->WireBytes + 1, "answer length", request->Name, writtenBytes);
        EXPECT(written[0] == NODE_PREAMBLE, "preamble", request->Name, written[0]);
        EXPECT(memcmp(written + 1, answer->Wire, answer->WireBytes) == 0, "answer bytes",
               request->Name, 0);
    }
    /* Checked after all the exchanges, so it also shows that the read and the broadcast left the
       written value alone. */
    EXPECT(NodeValue() == 7, "node value", "after the write", NodeValue());
    Drain();
}

/* A second instance's storage: the encoder of the EDM 1 requests below, then the second line
 * of TwoLines. */
static KivoInstanceStorage secondLine;

/* Feeds a packet built on the encoder instance (its preamble first) to the node. */

static void FeedEncoded(KivoInstance* encoder, int32_t cmd, uint8_t data, int copiesToFeed) {
    TXDataRecord tx;
    memset(&tx, 0, sizeof tx);
    tx.DestinationAddress = 4;
    tx.EDM = 1;
    tx.ACK = 1;
    tx.CMD = cmd;
    tx.NumOfDataBytes = 1;
    tx.DataBytes[0] = data;
    KivoSetMyAddress(encoder, 1);
    KivoSendData(encoder, &tx);
    PacketRecord packet;
    for (int copy = 0; KivoGetTXPacket(encoder, &packet) != 0; ++copy) {
        if (copy >= copiesToFeed) continue;
        NodeReceive(NODE_PREAMBLE, Capture);
        for (int b = 0; b < packet.NumOfBytes; ++b)
            NodeReceive(packet.PacketBytes[b], Capture);
    }
}

/* The EDM 1 rule and the quiet line: a triple is answered once (three packets) after its third
 * copy, a third copy that sides with the second outvotes the first, a lone copy is answered
 * at the gap; a stray sync byte is dropped at the gap, so the request behind it is answered. */
static void TriplesAndQuiet(void) {
    /* An EDM 1 packet takes three places in a TX queue, which holds one less than its slots. */
    if (!NODE_TRIPLES || !HasCheck(4) || KIVO_TX_SLOTS - 1 < 3) return;
    Drain();
    NodeStart(4);
    KivoInstance* encoder = KivoInit(&secondLine, sizeof secondLine);
    const int readAnswer = 1 + 6; /* preamble, sync, two header bytes, two addresses, DB1 */

    writtenBytes = 0;
    FeedEncoded(encoder, 0, 7, 3);
    EXPECT(writtenBytes == 3 * readAnswer, "triple answered once", "write 7", writtenBytes);
    EXPECT(NodeValue() == 7, "node value", "after the triple", NodeValue());

    /* Copies 9, 5, 5: the two that agree win. */
    writtenBytes = 0;
    FeedEncoded(encoder, 0, 9, 1);
    EXPECT(writtenBytes == 0, "answer held", "first copy", writtenBytes);
    FeedEncoded(encoder, 0, 5, 2);
    EXPECT(writtenBytes == 3 * readAnswer, "majority answered", "9 5 5", writtenBytes);
    EXPECT(NodeValue() == 5, "node value", "after 9 5 5", NodeValue());
    EXPECT(writtenBytes > 6 && written[6] == 5, "majority's data", "9 5 5", written[6]);

    /* One copy alone: answered when the line goes quiet. */
    writtenBytes = 0;
    FeedEncoded(encoder, 1, 0x80, 1);
    EXPECT(writtenBytes == 0, "answer held", "lone copy", writtenBytes);
    NodeLineQuiet(Capture);
    EXPECT(writtenBytes == 3 * readAnswer, "lone copy answered", "at the gap", writtenBytes);

    /* A stray sync byte, a gap, then a request: answered. */
    const PacketVector* request = Named("node-read-request");
    writtenBytes = 0;
    NodeReceive(0x54, Capture);
    NodeLineQuiet(Capture);
    for (int b = 0; b < request->WireBytes; ++b)
        NodeReceive(request->Wire[b], Capture);
    EXPECT(writtenBytes == Named("node-read-answer")->WireBytes + 1, "answered after a stray sync",
           request->Name, writtenBytes);
    Drain();
}

/* A node with two lines, each on an instance of its own: node 4 on the default instance and
 * node 4 of a second segment on an instance in storage of the firmware's own, fed their requests
 * interleaved byte by byte. Each answers on its own line, from its own value. */
static uint8_t writtenB[2 * (KIVO_PACKET_BYTES + 1)];
static int writtenBytesB;

static void CaptureB(const uint8_t* bytes, int count) {
    for (int i = 0; i < count && writtenBytesB < (int)sizeof writtenB; ++i)
        writtenB[writtenBytesB++] = bytes[i];
}

static void TwoLines(void) {
    if (!HasCheck(4)) return; /* the exchanges use CRC-16 */
    Drain();
    KivoInstance* b = KivoInit(&secondLine, sizeof secondLine);
    EXPECT(b != 0 && b != KivoDefaultInstance(), "second instance", "KivoInit", 0);
    if (b == 0) return;
    Node lineA, lineB;
    NodeOpen(&lineA, KivoDefaultInstance(), 4);
    NodeOpen(&lineB, b, 4);
    /* Line A: the write of 7, then a read; line B: a broadcast, then the same read. */
    const PacketVector* const a[2] = {Named("node-write-request"), Named("node-read-request")};
    const PacketVector* const bb[2] = {Named("broadcast"), Named("node-read-request")};
    for (int round = 0; round < 2; ++round) {
        writtenBytes = 0;
        writtenBytesB = 0;
        const int na = a[round]->WireBytes, nb = bb[round]->WireBytes;
        for (int i = 0; i < na || i < nb; ++i) {
            if (i < na) NodeFeed(&lineA, a[round]->Wire[i], Capture);
            if (i < nb) NodeFeed(&lineB, bb[round]->Wire[i], CaptureB);
        }
        const PacketVector* answer = Named(round == 0 ? "node-write-answer" : "node-read-answer");
        EXPECT(writtenBytes == answer->WireBytes + 1 &&
                   memcmp(written + 1, answer->Wire, answer->WireBytes) == 0,
               "line A answer", answer->Name, writtenBytes);
        if (round == 0) {
            EXPECT(writtenBytesB == 0, "line B answer", "broadcast", writtenBytesB);
        } else {
            /* The same read on line B answers node B's own value, 0: the header and
             * addresses of the read answer, DB1 0, other check bytes. */
            EXPECT(writtenBytesB == answer->WireBytes + 1 && writtenB[0] == NODE_PREAMBLE &&
                       memcmp(writtenB + 1, answer->Wire, 5) == 0 && writtenB[6] == 0 &&
                       memcmp(writtenB + 1, answer->Wire, answer->WireBytes) != 0,
                   "line B answer", "node-read-request", writtenBytesB);
        }
    }
    EXPECT(lineA.Value == 7 && lineB.Value == 0, "node values", "two lines",
           lineA.Value * 256 + lineB.Value);
    StatisticsRecord sb;
    KivoGetStatistics(b, &sb);
    EXPECT(sb.TransmittedPackets == 1 && sb.TotalPackets == 3, "line B statistics", "packets",
           sb.TotalPackets);
    Drain();
}

int SelfTest(SelfTestLogFn log) {
    logLine = log;
    failures = 0;
    StateAtLoad();
    const size_t n = sizeof PacketVectors / sizeof PacketVectors[0];
    for (size_t i = 0; i < n; ++i) {
        if (PacketVectors[i].DataBytes > KIVO_MAX_DATA_BYTES) continue;
        Sending(&PacketVectors[i]);
        Receiving(&PacketVectors[i]);
    }
    BadPackets();
    LongerThanTheRecords();
    QueueDepths();
    NodeExchanges();
    TriplesAndQuiet();
    TwoLines();
    log(failures == 0 ? "self-test passed" : "self-test FAILED");
    return failures;
}
