/*
 * A 32-bit Windows host linked implicitly against kivo.dll through kivo.h and the import library:
 * the compiler references the decorated stdcall names (_SendData@4), the import library maps
 * them to the DLL's plain exports, and the loader binds them before main runs. Sends the packet a
 * node's Send button makes, loops it back through the receiver and checks the decoded record and
 * the statistics. Exits with the number of failed checks.
 */
#include <kivo/kivo.h>

#include <stdio.h>
#include <string.h>

static int failures = 0;

#define CHECK(cond, ...)                                                                           \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            ++failures;                                                                            \
            printf("FAIL %s:%d: %s: ", __FILE__, __LINE__, #cond);                                 \
            printf(__VA_ARGS__);                                                                   \
            printf("\n");                                                                          \
        }                                                                                          \
    } while (0)

int main(void) {
    static const uint8_t expected[] = {0x54, 0x51, 0x41, 0x04, 0x01, 0x00, 0x48, 0xBA};
    TXDataRecord tx;
    PacketRecord p;
    RXDataRecord r;
    StatisticsRecord s;
    int i, k;

    CHECK(DLLVersion() == 0x0001, "version 0x%04X", DLLVersion());
    CHECK(MyAddress() == 0, "own address %ld before SetMyAddress", (long)MyAddress());
    GetStatistics(&s);
    CHECK(s.TotalBytes == 0 && s.StatisticsSince > 0.0, "start-up did not clear the statistics");
    SetDebugMode(0);

    for (i = 0; i < 1000; ++i) {
        SetMyAddress(1);
        memset(&tx, 0, sizeof tx);
        tx.DestinationAddress = 4;
        tx.NumOfDataBytes = 1;
        tx.EDM = 4;
        tx.ACK = 1;
        CHECK(SendData(&tx) == -1, "SendData refused");
        CHECK(GetTXPacket(&p) == -1 && p.NumOfBytes == 8 && memcmp(p.PacketBytes, expected, 8) == 0,
              "round %d: the packet is not 54 51 41 04 01 00 48 BA", i);

        SetMyAddress(4);
        for (k = 0; k < p.NumOfBytes; ++k)
            CHECK(RXByteIn(p.PacketBytes[k]) == -1, "round %d: RXByteIn byte %d", i, k);
        CHECK(GetRXData(&r) == -1 && r.SourceAddress == 1 && r.DestinationAddress == 4 &&
                  r.NumOfDataBytes == 1 && r.DataBytes[0] == 0 && r.EDM == 4 && r.ACK == 1,
              "round %d: the looped-back packet did not decode", i);
        while (GetSPYData(&r)) {
        }
        if (failures > 20) break;
    }

    GetStatistics(&s);
    CHECK(s.TransmittedPackets == i && s.ReceivedPackets == i && s.TotalBytes == 16 * i,
          "statistics: transmitted %ld received %ld total bytes %ld", (long)s.TransmittedPackets,
          (long)s.ReceivedPackets, (long)s.TotalBytes);
    ClearStatistics();
    GetStatistics(&s);
    CHECK(s.TransmittedPackets == 0 && s.TotalBytes == 0, "ClearStatistics left counts");

    /* Node 1 on an instance of its own sends to node 4 on the default instance, every call
     * through the import library's decorated names (_KivoSendData@8): the instance's queues
     * and counters stay apart from the default's. */
    {
        static KivoInstanceStorage storage;
        KivoInstance* node1 = KivoInit(&storage, sizeof storage);
        CHECK(node1 != NULL && KivoInstanceSize() <= sizeof storage, "KivoInit refused");
        if (node1 != NULL) {
            KivoSetMyAddress(node1, 1);
            SetMyAddress(4);
            memset(&tx, 0, sizeof tx);
            tx.DestinationAddress = 4;
            tx.NumOfDataBytes = 1;
            tx.EDM = 4;
            tx.ACK = 1;
            CHECK(KivoSendData(node1, &tx) == -1 && KivoGetTXPacket(node1, &p) == -1 &&
                      memcmp(p.PacketBytes, expected, 8) == 0,
                  "the instance did not send 54 51 41 04 01 00 48 BA");
            CHECK(GetTXPacket(&p) == 0, "the instance's packet reached the default TX queue");
            for (k = 0; k < 8; ++k)
                RXByteIn(expected[k]);
            CHECK(GetRXData(&r) == -1 && r.SourceAddress == 1, "node 4 did not receive it");
            while (GetSPYData(&r)) {
            }
            CHECK(KivoGetSPYData(node1, &r) == -1 && KivoGetSPYData(node1, &r) == 0,
                  "the instance's monitor copy is missing");
            KivoRXByteIn(node1, 0x54);
            KivoRXLineQuiet(node1);
            KivoGetStatistics(node1, &s);
            CHECK(s.TransmittedPackets == 1 && s.TotalBytes == 9 && s.ReceivedPackets == 0,
                  "instance statistics: transmitted %ld total bytes %ld",
                  (long)s.TransmittedPackets, (long)s.TotalBytes);
            KivoClearStatistics(node1);
            KivoGetStatistics(node1, &s);
            CHECK(s.TotalBytes == 0 && KivoMyAddress(node1) == 1 && KivoGetRXData(node1, &r) == 0 &&
                      KivoDefaultInstance() != node1,
                  "instance after ClearStatistics");
            GetStatistics(&s);
            CHECK(s.TransmittedPackets == 0 && s.ReceivedPackets == 1 && s.TotalBytes == 8,
                  "default statistics: transmitted %ld received %ld", (long)s.TransmittedPackets,
                  (long)s.ReceivedPackets);
        }
    }

    printf("%s: %d failed checks\n", failures == 0 ? "PASS" : "FAIL", failures);
    return failures == 0 ? 0 : 1;
}
