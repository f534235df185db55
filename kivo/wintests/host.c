/*
 * A 32-bit Windows host that uses kivo.dll the way the established hosts do: LoadLibrary by file
 * name, every export bound by its plain name with GetProcAddress, and every call made through a
 * __stdcall function pointer. Only the record types come from kivo.h.
 *
 * It checks that each export removes its own argument from the stack, that boolean results have
 * their declared width, that start-up runs at load, the packet a node's Send button makes, a
 * loop-back through RXByteIn, the statistics, and the trace file written through the Windows C
 * runtime. Run from an empty working directory (it creates and deletes Debug.log there). Exits
 * with the number of failed checks.
 */
#include <kivo/kivo.h>

#include <stdio.h>
#include <string.h>
#include <windows.h>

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

typedef void(__stdcall* SetDebugModeFn)(int32_t);
typedef uint16_t(__stdcall* DLLVersionFn)(void);
typedef void(__stdcall* SetMyAddressFn)(int32_t);
typedef int32_t(__stdcall* MyAddressFn)(void);
typedef void(__stdcall* GetStatisticsFn)(StatisticsRecord*);
typedef void(__stdcall* ClearStatisticsFn)(void);
typedef int32_t(__stdcall* SendDataFn)(TXDataRecord*);
typedef int32_t(__stdcall* GetTXPacketFn)(PacketRecord*);
typedef int16_t(__stdcall* RXByteInFn)(int32_t);
typedef void(__stdcall* RXLineQuietFn)(void);
typedef int32_t(__stdcall* GetRXDataFn)(RXDataRecord*);
typedef int32_t(__stdcall* GetSPYDataFn)(RXDataRecord*);

static struct {
    SetDebugModeFn SetDebugMode;
    DLLVersionFn DLLVersion;
    SetMyAddressFn SetMyAddress;
    MyAddressFn MyAddress;
    GetStatisticsFn GetStatistics;
    ClearStatisticsFn ClearStatistics;
    SendDataFn SendData;
    GetTXPacketFn GetTXPacket;
    RXByteInFn RXByteIn;
    RXLineQuietFn RXLineQuiet;
    GetRXDataFn GetRXData;
    GetSPYDataFn GetSPYData;
} kivo;

/* Every export by name, with the bytes of arguments it must pop and a slot in `kivo`. */
static const struct {
    const char* Name;
    unsigned ArgumentBytes;
    FARPROC* Slot;
} exports[] = {
    {"SetDebugMode", 4, (FARPROC*)&kivo.SetDebugMode},
    {"DLLVersion", 0, (FARPROC*)&kivo.DLLVersion},
    {"SetMyAddress", 4, (FARPROC*)&kivo.SetMyAddress},
    {"MyAddress", 0, (FARPROC*)&kivo.MyAddress},
    {"GetStatistics", 4, (FARPROC*)&kivo.GetStatistics},
    {"ClearStatistics", 0, (FARPROC*)&kivo.ClearStatistics},
    {"SendData", 4, (FARPROC*)&kivo.SendData},
    {"GetTXPacket", 4, (FARPROC*)&kivo.GetTXPacket},
    {"RXByteIn", 4, (FARPROC*)&kivo.RXByteIn},
    {"RXLineQuiet", 0, (FARPROC*)&kivo.RXLineQuiet},
    {"GetRXData", 4, (FARPROC*)&kivo.GetRXData},
    {"GetSPYData", 4, (FARPROC*)&kivo.GetSPYData},
};
#define EXPORT_COUNT (sizeof exports / sizeof exports[0])

/* The Send button packet: to node 4 from node 1, one data byte 0, EDM 4 (CRC-16), ACK 1, CMD 0. */
static const uint8_t SendButtonPacket[] = {0x54, 0x51, 0x41, 0x04, 0x01, 0x00, 0x48, 0xBA};

/* Loads kivo.dll and binds every export. Returns the module, or NULL after reporting. */
static HMODULE Load(void) {
    HMODULE dll = LoadLibraryA("kivo.dll");
    size_t i;
    CHECK(dll != NULL, "LoadLibrary(kivo.dll) failed, error %lu", (unsigned long)GetLastError());
    if (dll == NULL) return NULL;
    for (i = 0; i < EXPORT_COUNT; ++i) {
        char decorated[64];
        *exports[i].Slot = GetProcAddress(dll, exports[i].Name);
        CHECK(*exports[i].Slot != NULL, "no export named %s", exports[i].Name);
        snprintf(decorated, sizeof decorated, "%s@%u", exports[i].Name, exports[i].ArgumentBytes);
        CHECK(GetProcAddress(dll, decorated) == NULL, "decorated export %s exists", decorated);
    }
    for (i = 0; i < EXPORT_COUNT; ++i)
        if (*exports[i].Slot == NULL) return NULL;
    return dll;
}

/* The bound address of an export, as GetProcAddress returned it. */
static FARPROC Bound(const char* name) {
    size_t i;
    for (i = 0; i < EXPORT_COUNT; ++i)
        if (strcmp(exports[i].Name, name) == 0) return *exports[i].Slot;
    return NULL;
}

/* Calls fn with two 32-bit arguments, first pushed last, and returns the raw EAX; *leftOnStack as
 * for RawCall below. */
static uint32_t RawCall2(FARPROC fn, uint32_t first, uint32_t second, uint32_t* leftOnStack) {
    uint32_t eax, before, after;
    /* fn and first sit in the registers the callee may clobber, so they are outputs too. */
    __asm__ volatile("movl %%esp, %1\n\t"
                     "pushl %5\n\t"
                     "pushl %4\n\t"
                     "call *%3\n\t"
                     "movl %%esp, %2\n\t"
                     "movl %1, %%esp"
                     : "=a"(eax), "=&S"(before), "=&D"(after), "+c"(fn), "+d"(first)
                     : "r"(second)
                     : "memory", "cc");
    *leftOnStack = before - after;
    return eax;
}

/* Calls fn with one 32-bit argument (none when argumentBytes is 0, two with RawCall2 for 8) and
 * returns the raw EAX. *leftOnStack receives how many bytes the call left on the stack: 0 when
 * the callee removed its arguments as stdcall requires, their size when it returned like a cdecl
 * function. The stack pointer is restored either way, so a wrong convention is reported instead
 * of corrupting this frame. */
static uint32_t RawCall(FARPROC fn, unsigned argumentBytes, uint32_t argument,
                        uint32_t* leftOnStack) {
    uint32_t eax, before, after;
    if (argumentBytes == 0) {
        __asm__ volatile("movl %%esp, %1\n\t"
                         "call *%3\n\t"
                         "movl %%esp, %2\n\t"
                         "movl %1, %%esp"
                         : "=a"(eax), "=&S"(before), "=&D"(after)
                         : "r"(fn)
                         : "ecx", "edx", "memory", "cc");
    } else {
        __asm__ volatile("movl %%esp, %1\n\t"
                         "pushl %4\n\t"
                         "call *%3\n\t"
                         "movl %%esp, %2\n\t"
                         "movl %1, %%esp"
                         : "=a"(eax), "=&S"(before), "=&D"(after)
                         : "r"(fn), "r"(argument)
                         : "ecx", "edx", "memory", "cc");
    }
    *leftOnStack = before - after;
    return eax;
}

/* Days from 1899-12-30 to the given civil date (proleptic Gregorian). */
static long DaysSince18991230(int y, int m, int d) {
    long era, yoe, doy, doe;
    y -= m <= 2;
    era = (y >= 0 ? y : y - 399) / 400;
    yoe = y - era * 400;
    doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468 + 25569; /* 719468: 0000-03-01 to 1970-01-01 */
}

/* The local time as a DateTime, computed independently of the library (from SYSTEMTIME). */
static double HostNow(void) {
    SYSTEMTIME t;
    GetLocalTime(&t);
    return (double)DaysSince18991230(t.wYear, t.wMonth, t.wDay) +
           (t.wHour * 3600.0 + t.wMinute * 60.0 + t.wSecond + t.wMilliseconds / 1000.0) / 86400.0;
}

static const double OneSecond = 1.0 / 86400.0;

/* Checks the state start-up leaves: own address 0, counters 0, StatisticsSince the time of
 * loading, every queue empty. */
static void CheckFreshlyLoaded(double loadedAfter, double loadedBefore) {
    StatisticsRecord s;
    PacketRecord p;
    RXDataRecord r;
    memset(&s, 0xAA, sizeof s);
    kivo.GetStatistics(&s);
    CHECK(s.RejectedPackets == 0 && s.TransmittedPackets == 0 && s.ReceivedPackets == 0 &&
              s.TotalPackets == 0 && s.RejectedBytes == 0 && s.TransmittedBytes == 0 &&
              s.ReceivedBytes == 0 && s.TotalBytes == 0,
          "counters not zero after load");
    /* The host clock has millisecond steps; allow one second either side. */
    CHECK(s.StatisticsSince >= loadedAfter - OneSecond &&
              s.StatisticsSince <= loadedBefore + OneSecond,
          "StatisticsSince %.8f is not the load time (%.8f..%.8f)", s.StatisticsSince, loadedAfter,
          loadedBefore);
    CHECK(kivo.MyAddress() == 0, "own address %ld after load", (long)kivo.MyAddress());
    CHECK(kivo.GetTXPacket(&p) == 0, "TX queue not empty after load");
    CHECK(kivo.GetRXData(&r) == 0, "Rx queue not empty after load");
    CHECK(kivo.GetSPYData(&r) == 0, "SPY queue not empty after load");
}

/* Each export removes exactly its own argument bytes, and the 32-bit and 16-bit booleans have
 * their full width. Arguments are chosen so that every call is harmless. */
static void CheckCallingConvention(void) {
    StatisticsRecord s;
    TXDataRecord tx;
    PacketRecord p;
    RXDataRecord r;
    uint32_t arguments[EXPORT_COUNT];
    uint32_t results[EXPORT_COUNT];
    size_t i;
    memset(&tx, 0, sizeof tx);
    tx.DestinationAddress = 4;
    tx.NumOfDataBytes = 1;
    tx.EDM = 4;
    for (i = 0; i < EXPORT_COUNT; ++i) {
        const char* n = exports[i].Name;
        arguments[i] = 0;
        if (strcmp(n, "SetMyAddress") == 0) arguments[i] = 1;
        if (strcmp(n, "GetStatistics") == 0) arguments[i] = (uint32_t)(uintptr_t)&s;
        if (strcmp(n, "SendData") == 0) arguments[i] = (uint32_t)(uintptr_t)&tx;
        if (strcmp(n, "GetTXPacket") == 0) arguments[i] = (uint32_t)(uintptr_t)&p;
        if (strcmp(n, "RXByteIn") == 0) arguments[i] = 0x00; /* a junk byte, tossed */
        if (strcmp(n, "GetRXData") == 0 || strcmp(n, "GetSPYData") == 0)
            arguments[i] = (uint32_t)(uintptr_t)&r;
    }
    for (i = 0; i < EXPORT_COUNT; ++i) {
        int round;
        for (round = 0; round < 1000; ++round) {
            uint32_t left = 0;
            const uint32_t result =
                RawCall(*exports[i].Slot, exports[i].ArgumentBytes, arguments[i], &left);
            if (round == 0) results[i] = result; /* later SendData calls find the queue full */
            if (left != 0) {
                CHECK(left == 0, "%s left %lu bytes on the stack (not stdcall)", exports[i].Name,
                      (unsigned long)left);
                break;
            }
        }
    }
    for (i = 0; i < EXPORT_COUNT; ++i) {
        const char* n = exports[i].Name;
        /* SendData ran before GetTXPacket, which ran before GetSPYData: each found a packet. */
        if (strcmp(n, "SendData") == 0 || strcmp(n, "GetTXPacket") == 0)
            CHECK(results[i] == 0xFFFFFFFFu, "%s returned 0x%08lX, not the 32-bit true", n,
                  (unsigned long)results[i]);
        if (strcmp(n, "RXByteIn") == 0)
            CHECK((results[i] & 0xFFFFu) == 0xFFFFu, "RXByteIn returned 0x%08lX, not 16-bit -1",
                  (unsigned long)results[i]);
        if (strcmp(n, "DLLVersion") == 0)
            CHECK((results[i] & 0xFFFFu) == 0x0001u, "DLLVersion returned 0x%08lX",
                  (unsigned long)results[i]);
    }
    /* Leave nothing queued behind. */
    while (kivo.GetTXPacket(&p)) {
    }
    while (kivo.GetSPYData(&r)) {
    }
}

/* The instance API by name: each export removes its own argument bytes, with an instance in
 * storage of this host's own as the first argument. */
static void CheckInstanceConvention(HMODULE dll) {
    static KivoInstanceStorage storage;
    static const struct {
        const char* Name;
        unsigned ArgumentBytes;
    } calls[] = {{"KivoInstanceSize", 0},    {"KivoDefaultInstance", 0}, {"KivoInit", 8},
                 {"KivoSetMyAddress", 8},    {"KivoMyAddress", 4},       {"KivoGetStatistics", 8},
                 {"KivoClearStatistics", 4}, {"KivoSendData", 8},        {"KivoGetTXPacket", 8},
                 {"KivoRXByteIn", 8},        {"KivoRXLineQuiet", 4},     {"KivoGetRXData", 8},
                 {"KivoGetSPYData", 8}};
    StatisticsRecord s;
    TXDataRecord tx;
    PacketRecord p;
    RXDataRecord r;
    uint32_t instance = 0;
    size_t i;
    memset(&tx, 0, sizeof tx);
    tx.DestinationAddress = 4;
    tx.NumOfDataBytes = 1;
    tx.EDM = 4;
    for (i = 0; i < sizeof calls / sizeof calls[0]; ++i) {
        const char* n = calls[i].Name;
        FARPROC fn = GetProcAddress(dll, n);
        uint32_t left = 0, result, argument = 0;
        char decorated[64];
        CHECK(fn != NULL, "no export named %s", n);
        snprintf(decorated, sizeof decorated, "%s@%u", n, calls[i].ArgumentBytes);
        CHECK(GetProcAddress(dll, decorated) == NULL, "decorated export %s exists", decorated);
        if (fn == NULL) continue;
        if (strcmp(n, "KivoGetStatistics") == 0) argument = (uint32_t)(uintptr_t)&s;
        if (strcmp(n, "KivoSendData") == 0) argument = (uint32_t)(uintptr_t)&tx;
        if (strcmp(n, "KivoGetTXPacket") == 0) argument = (uint32_t)(uintptr_t)&p;
        if (strcmp(n, "KivoGetRXData") == 0 || strcmp(n, "KivoGetSPYData") == 0)
            argument = (uint32_t)(uintptr_t)&r;
        if (strcmp(n, "KivoInit") == 0)
            result = RawCall2(fn, (uint32_t)(uintptr_t)&storage, sizeof storage, &left);
        else if (calls[i].ArgumentBytes == 8)
            result = RawCall2(fn, instance, argument, &left);
        else
            result = RawCall(fn, calls[i].ArgumentBytes, instance, &left);
        CHECK(left == 0, "%s left %lu bytes on the stack (not stdcall)", n, (unsigned long)left);
        if (strcmp(n, "KivoInstanceSize") == 0)
            CHECK(result > 0 && result <= sizeof storage, "KivoInstanceSize %lu",
                  (unsigned long)result);
        if (strcmp(n, "KivoInit") == 0) {
            CHECK(result == (uint32_t)(uintptr_t)&storage, "KivoInit refused the storage");
            instance = result;
            if (instance == 0) return;
        }
        if (strcmp(n, "KivoSendData") == 0 || strcmp(n, "KivoGetTXPacket") == 0 ||
            strcmp(n, "KivoGetSPYData") == 0)
            CHECK(result == 0xFFFFFFFFu, "%s returned 0x%08lX, not the 32-bit true", n,
                  (unsigned long)result);
        if (strcmp(n, "KivoRXByteIn") == 0)
            CHECK((result & 0xFFFFu) == 0xFFFFu, "KivoRXByteIn returned 0x%08lX",
                  (unsigned long)result);
    }
}

/* One Send button round trip per iteration through the typed function pointers: node 1 sends a
 * data byte to node 4, node 4 receives it byte by byte. */
static void CheckRoundTrips(int iterations) {
    TXDataRecord tx;
    PacketRecord p;
    RXDataRecord r;
    StatisticsRecord s;
    int i, k;
    kivo.ClearStatistics();
    for (i = 0; i < iterations; ++i) {
        const uint8_t db1 = (uint8_t)i;
        kivo.SetMyAddress(1);
        CHECK(kivo.MyAddress() == 1, "iteration %d: own address %ld", i, (long)kivo.MyAddress());
        CHECK(kivo.DLLVersion() == 0x0001, "iteration %d: version 0x%04X", i, kivo.DLLVersion());

        memset(&tx, 0xAA, sizeof tx);
        tx.DestinationAddress = 4;
        tx.DataBytes[0] = db1;
        tx.NumOfDataBytes = 1;
        tx.EDM = 4;
        tx.ACK = 1;
        tx.CMD = 0;
        CHECK(kivo.SendData(&tx) == -1, "iteration %d: SendData refused", i);
        CHECK(((const uint8_t*)&tx)[521] == 0xAA && ((const uint8_t*)&tx)[523] == 0xAA,
              "iteration %d: SendData wrote the alignment bytes", i);

        memset(&p, 0xAA, sizeof p);
        CHECK(kivo.GetTXPacket(&p) == -1, "iteration %d: no packet to send", i);
        CHECK(p.NumOfBytes == 8, "iteration %d: %d bytes", i, p.NumOfBytes);
        if (p.NumOfBytes != 8) return;
        if (db1 == 0)
            CHECK(memcmp(p.PacketBytes, SendButtonPacket, 8) == 0,
                  "iteration %d: %02X %02X %02X %02X %02X %02X %02X %02X", i, p.PacketBytes[0],
                  p.PacketBytes[1], p.PacketBytes[2], p.PacketBytes[3], p.PacketBytes[4],
                  p.PacketBytes[5], p.PacketBytes[6], p.PacketBytes[7]);
        else
            CHECK(memcmp(p.PacketBytes, SendButtonPacket, 5) == 0 && p.PacketBytes[5] == db1,
                  "iteration %d: header or data byte wrong", i);

        kivo.SetMyAddress(4);
        for (k = 0; k < p.NumOfBytes; ++k) {
            const int16_t accepted = kivo.RXByteIn(p.PacketBytes[k]);
            CHECK(accepted == -1, "iteration %d: RXByteIn byte %d returned %d", i, k, accepted);
        }

        memset(&r, 0xAA, sizeof r);
        CHECK(kivo.GetRXData(&r) == -1, "iteration %d: the looped-back packet is missing", i);
        CHECK(r.DestinationAddress == 4 && r.SourceAddress == 1 && r.NumOfDataBytes == 1 &&
                  r.DataBytes[0] == db1 && r.EDM == 4 && r.ACK == 1 && r.CMD == 0,
              "iteration %d: decoded dest %ld src %ld n %d db1 %u EDM %u ACK %u CMD %u", i,
              (long)r.DestinationAddress, (long)r.SourceAddress, r.NumOfDataBytes, r.DataBytes[0],
              r.EDM, r.ACK, r.CMD);
        CHECK(r.DataBytes[1] == 0xAA && ((const uint8_t*)&r)[525] == 0xAA &&
                  ((const uint8_t*)&r)[527] == 0xAA,
              "iteration %d: GetRXData wrote past the data or into the alignment bytes", i);
        CHECK(kivo.GetRXData(&r) == 0, "iteration %d: a second packet in the Rx queue", i);

        /* The monitor saw the packet go out and come back in. */
        CHECK(kivo.GetSPYData(&r) == -1 && r.SourceAddress == 1 && r.DataBytes[0] == db1,
              "iteration %d: sent packet not on the monitor", i);
        CHECK(kivo.GetSPYData(&r) == -1 && r.SourceAddress == 1 && r.DataBytes[0] == db1,
              "iteration %d: received packet not on the monitor", i);
        CHECK(kivo.GetSPYData(&r) == 0, "iteration %d: extra packet on the monitor", i);
        if (failures > 20) return;
    }
    kivo.GetStatistics(&s);
    CHECK(s.TransmittedPackets == iterations && s.ReceivedPackets == iterations &&
              s.TotalPackets == 2 * iterations && s.TransmittedBytes == 8 * iterations &&
              s.ReceivedBytes == 8 * iterations && s.TotalBytes == 16 * iterations &&
              s.RejectedPackets == 0 && s.RejectedBytes == 0,
          "after %d round trips: tx %ld rx %ld total %ld txB %ld rxB %ld totalB %ld rej %ld/%ld",
          iterations, (long)s.TransmittedPackets, (long)s.ReceivedPackets, (long)s.TotalPackets,
          (long)s.TransmittedBytes, (long)s.ReceivedBytes, (long)s.TotalBytes,
          (long)s.RejectedPackets, (long)s.RejectedBytes);
}

/* A stray sync byte swallows the packet after it unless the line's quiet gap is reported. */
static void CheckLineQuiet(void) {
    RXDataRecord r;
    size_t k;
    int quiet;
    kivo.SetMyAddress(4);
    for (quiet = 0; quiet <= 1; ++quiet) {
        kivo.RXByteIn(0x54);
        if (quiet) kivo.RXLineQuiet();
        for (k = 0; k < sizeof SendButtonPacket; ++k)
            kivo.RXByteIn(SendButtonPacket[k]);
        kivo.RXLineQuiet(); /* whatever is left of the swallowed packet */
        CHECK(kivo.GetRXData(&r) == (quiet ? -1 : 0), "quiet %d: packet received %s", quiet,
              quiet ? "not" : "anyway");
    }
    while (kivo.GetSPYData(&r)) {
    }
}

/* Junk before the sync byte, a corrupted packet, a packet for another node, and the 16-bit false
 * of RXByteIn when a good packet for this node finds the Rx queue full. */
static void CheckReceiveStatistics(void) {
    static const uint8_t junk[] = {0x00, 0x11, 0xD4};
    uint8_t corrupt[sizeof SendButtonPacket];
    uint8_t otherNode[sizeof SendButtonPacket];
    StatisticsRecord s;
    RXDataRecord r;
    PacketRecord p;
    TXDataRecord tx;
    uint32_t left = 0, raw = 0;
    size_t k;
    int packet;

    /* Node 1 to node 5: good, so on the monitor, but not for this node. */
    kivo.SetMyAddress(1);
    memset(&tx, 0, sizeof tx);
    tx.DestinationAddress = 5;
    tx.NumOfDataBytes = 1;
    tx.EDM = 4;
    kivo.SendData(&tx);
    kivo.GetTXPacket(&p);
    memcpy(otherNode, p.PacketBytes, sizeof otherNode);
    while (kivo.GetSPYData(&r)) {
    }
    memcpy(corrupt, SendButtonPacket, sizeof corrupt);
    corrupt[7] ^= 0x01;

    kivo.SetMyAddress(4);
    kivo.ClearStatistics();
    for (k = 0; k < sizeof junk; ++k)
        kivo.RXByteIn(junk[k]);
    for (k = 0; k < sizeof corrupt; ++k)
        kivo.RXByteIn(corrupt[k]);
    for (k = 0; k < sizeof otherNode; ++k)
        kivo.RXByteIn(otherNode[k]);
    CHECK(kivo.GetRXData(&r) == 0, "a corrupted packet or one for node 5 reached node 4");
    CHECK(kivo.GetSPYData(&r) == -1 && r.DestinationAddress == 5, "node 5's packet not monitored");
    CHECK(kivo.GetSPYData(&r) == 0, "a corrupted packet reached the monitor");
    kivo.GetStatistics(&s);
    CHECK(s.RejectedBytes == 3 && s.RejectedPackets == 1 && s.ReceivedPackets == 0 &&
              s.TotalPackets == 2 && s.ReceivedBytes == 0 && s.TotalBytes == 19,
          "rejectedB %ld rejected %ld received %ld total %ld receivedB %ld totalB %ld",
          (long)s.RejectedBytes, (long)s.RejectedPackets, (long)s.ReceivedPackets,
          (long)s.TotalPackets, (long)s.ReceivedBytes, (long)s.TotalBytes);

    /* 49 packets fill the Rx queue; the last byte of the 50th returns the 16-bit false. */
    for (packet = 1; packet <= 50; ++packet) {
        for (k = 0; k < sizeof SendButtonPacket; ++k) {
            raw = RawCall(Bound("RXByteIn"), 4, SendButtonPacket[k], &left);
            CHECK(left == 0, "RXByteIn left %lu bytes on the stack", (unsigned long)left);
            if (packet < 50 || k + 1 < sizeof SendButtonPacket)
                CHECK((raw & 0xFFFFu) == 0xFFFFu, "packet %d byte %u: RXByteIn 0x%08lX", packet,
                      (unsigned)k, (unsigned long)raw);
        }
    }
    CHECK((raw & 0xFFFFu) == 0x0000u, "RXByteIn into a full Rx queue returned 0x%08lX",
          (unsigned long)raw);
    for (packet = 0; kivo.GetRXData(&r); ++packet) {
    }
    CHECK(packet == 49, "%d packets in the full Rx queue", packet);
    while (kivo.GetSPYData(&r)) {
    }
}

/* Reads the whole trace file into buf (NUL-terminated). Returns its length, or -1 when absent. */
static long ReadTrace(char* buf, size_t size) {
    FILE* f = fopen("Debug.log", "rb");
    size_t n;
    if (f == NULL) return -1;
    n = fread(buf, 1, size - 1, f);
    buf[n] = '\0';
    fclose(f);
    return (long)n;
}

static int TraceExists(void) {
    return GetFileAttributesA("Debug.log") != INVALID_FILE_ATTRIBUTES;
}

/* Node 1 sends the Send button packet; `when` says in a failure what was different. */
static void SendTheButtonPacket(const char* when) {
    TXDataRecord tx;
    PacketRecord p;
    kivo.SetMyAddress(1);
    memset(&tx, 0, sizeof tx);
    tx.DestinationAddress = 4;
    tx.NumOfDataBytes = 1;
    tx.EDM = 4;
    tx.ACK = 1;
    CHECK(kivo.SendData(&tx) == -1, "SendData refused %s", when);
    CHECK(kivo.GetTXPacket(&p) == -1 && memcmp(p.PacketBytes, SendButtonPacket, 8) == 0,
          "SendData built another packet %s", when);
}

/* The trace file: switched by the low 16 bits only, written in binary (CR LF, not CR CR LF),
 * appended to, and closed after every line so that it can be deleted while tracing is on. */
static void CheckTraceFile(void) {
    static char buf[1 << 16];
    static const char expected[] = "Section:SetDebugMode ON 0\r\n"
                                   "Section:SetMyAdress MyAdress= -1\r\n"
                                   "Section:MyAdress MyAdress= -1\r\n"
                                   "Section:SetDebugMode OFF 0\r\n";
    static const char offLine[] = "\r\nSection:SetDebugMode OFF 0\r\n";
    RXDataRecord r;
    long n, i, lines = 0;

    DeleteFileA("Debug.log");
    CHECK(!TraceExists(), "cannot remove an old Debug.log from the working directory");

    kivo.SetDebugMode(0x10000); /* only the low 16 bits count: off */
    kivo.DLLVersion();
    kivo.SetMyAddress(1);
    CHECK(!TraceExists(), "SetDebugMode(0x10000) switched tracing on");

    kivo.SetDebugMode(1);
    n = ReadTrace(buf, sizeof buf);
    CHECK(n >= 0 && strcmp(buf, "Section:SetDebugMode ON 0\r\n") == 0,
          "after SetDebugMode(1) the file holds [%s]", n < 0 ? "(no file)" : buf);

    /* No handle stays open between lines: the file can be deleted, and the next line recreates
     * it. */
    CHECK(DeleteFileA("Debug.log") != 0, "Debug.log cannot be deleted while tracing (error %lu)",
          (unsigned long)GetLastError());
    kivo.SetDebugMode(1);
    kivo.SetMyAddress(-5);
    kivo.MyAddress();
    {
        StatisticsRecord s;
        kivo.GetStatistics(&s); /* writes no line */
    }
    kivo.SetDebugMode(0x10000);
    kivo.SetDebugMode(0); /* already off: writes nothing */
    kivo.DLLVersion();
    n = ReadTrace(buf, sizeof buf);
    CHECK(n >= 0 && strcmp(buf, expected) == 0, "the trace holds [%s]", n < 0 ? "(no file)" : buf);

    /* A traced Send: every line is "Section:..." and ends in CR LF, and the file only grows. */
    kivo.SetDebugMode(1);
    SendTheButtonPacket("traced");
    kivo.SetDebugMode(0);
    n = ReadTrace(buf, sizeof buf);
    CHECK(n > (long)(sizeof expected - 1) && strncmp(buf, expected, sizeof expected - 1) == 0,
          "the traced Send did not extend the file");
    for (i = 0; i < n; ++i) {
        if (buf[i] == '\n') {
            CHECK(i > 0 && buf[i - 1] == '\r', "LF without CR at byte %ld", i);
            CHECK(i < 2 || buf[i - 2] != '\r', "CR CR LF at byte %ld (text mode)", i);
            ++lines;
            if (i + 1 < n)
                CHECK(strncmp(buf + i + 1, "Section:", 8) == 0, "line %ld: [%.40s]", lines + 1,
                      buf + i + 1);
        }
    }
    CHECK(n > 0 && buf[n - 1] == '\n', "the trace does not end in a complete line");
    CHECK(strstr(buf, "Section:SendData PacketBytes= 186\r\n") != NULL,
          "no trace line for the last packet byte 0xBA");
    CHECK(n >= (long)strlen(offLine) && strcmp(buf + n - strlen(offLine), offLine) == 0,
          "the trace does not end with the OFF line");
    printf("trace: %ld lines, %ld bytes\n", lines, n);
    while (kivo.GetSPYData(&r)) {
    }
    DeleteFileA("Debug.log");
}

/* A Debug.log that is a directory or a symbolic link is never written through: each traced call
 * returns its normal result, and a link's target stays as it was. */
static void CheckTraceFileRefused(void) {
    static char buf[256];
    static const char keep[] = "keep\r\n";
    FILE* f;
    RXDataRecord r;

    CHECK(CreateDirectoryA("Debug.log", NULL) != 0, "cannot create a directory named Debug.log");
    kivo.SetDebugMode(1);
    SendTheButtonPacket("with Debug.log a directory");
    kivo.SetDebugMode(0);
    CHECK(RemoveDirectoryA("Debug.log") != 0, "the directory Debug.log cannot be removed");
    while (kivo.GetSPYData(&r)) {
    }

    f = fopen("target.txt", "wb");
    CHECK(f != NULL, "cannot create target.txt");
    if (f == NULL) return;
    fputs(keep, f);
    fclose(f);
    /* 2 = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE. Wine reports success without making a
     * link, so the case runs only where a reparse point named Debug.log really exists. */
    if (!CreateSymbolicLinkA("Debug.log", "target.txt", 2) ||
        GetFileAttributesA("Debug.log") == INVALID_FILE_ATTRIBUTES ||
        (GetFileAttributesA("Debug.log") & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        printf("trace: no symbolic link could be made here, link case skipped\n");
    } else {
        kivo.SetDebugMode(1);
        kivo.SetMyAddress(2);
        CHECK(kivo.MyAddress() == 2, "MyAddress changed with Debug.log a link");
        kivo.SetDebugMode(0);
        f = fopen("target.txt", "rb");
        CHECK(f != NULL, "target.txt vanished");
        if (f != NULL) {
            size_t n = fread(buf, 1, sizeof buf - 1, f);
            buf[n] = '\0';
            fclose(f);
            CHECK(strcmp(buf, keep) == 0, "the trace followed the link into target.txt: [%s]", buf);
        }
        DeleteFileA("Debug.log");
    }
    DeleteFileA("target.txt");
}

int main(void) {
    HMODULE dll;
    TXDataRecord tx;
    double before, after;

    /* First the convention alone: calls through mistyped pointers would corrupt this stack. */
    dll = Load();
    if (dll == NULL) return 1;
    CheckCallingConvention();
    CheckInstanceConvention(dll);
    if (failures != 0) {
        printf("FAIL: %d failed checks; the exports are not stdcall\n", failures);
        return 1;
    }

    /* Leave state behind, unload, load again: start-up runs at every load. */
    kivo.SetMyAddress(7);
    memset(&tx, 0, sizeof tx);
    tx.NumOfDataBytes = 1;
    kivo.SendData(&tx);
    CHECK(FreeLibrary(dll) != 0, "FreeLibrary failed");
    before = HostNow();
    dll = Load();
    after = HostNow();
    if (dll == NULL) return 1;
    CheckFreshlyLoaded(before, after);

    CheckRoundTrips(10000);
    CheckReceiveStatistics();
    CheckLineQuiet();
    CheckTraceFile();
    CheckTraceFileRefused();
    CHECK(FreeLibrary(dll) != 0, "FreeLibrary failed");

    printf("%s: %d failed checks\n", failures == 0 ? "PASS" : "FAIL", failures);
    return failures == 0 ? 0 : 1;
}
