/*
 * kivo.h - the complete public interface of the KIVO packet protocol engine.
 *
 * The library turns application data records into KIVO packets and back, checks them, keeps
 * three fixed packet queues (Rx, TX, monitor), assembles packets from a received byte stream,
 * counts statistics and can trace its work to the text file "Debug.log".
 *
 * Every record below is little-endian with each field at a fixed byte offset; hosts compiled
 * separately (also 32-bit Windows hosts) lay their records out the same way. The caller owns every
 * record: the library reads or fills it only during the call and keeps no reference to it.
 *
 * Boolean results are -1 (true) and 0 (false): 32 bits wide except for RXByteIn, which returns a
 * 16-bit boolean. The library is not thread-safe for one instance (see "Instances" at the end):
 * the eleven exports, all on the default instance, are called from one thread at a time.
 *
 * Record pointers are not checked: every pointer argument must point to a valid, writable record
 * of its type.
 */
#ifndef KIVO_KIVO_H
#define KIVO_KIVO_H

#include <stddef.h>
#include <stdint.h>

/* Calling convention of every export: stdcall on 32-bit Windows (the callee pops its arguments),
 * the platform's default everywhere else. */
#if defined(_WIN32) && !defined(_WIN64)
#define KIVO_CALL __stdcall
#else
#define KIVO_CALL
#endif

/* Export marker. KIVO_BUILDING is defined only while the library itself is compiled. */
#if defined(_WIN32)
#if defined(KIVO_BUILDING)
#define KIVO_API __declspec(dllexport)
#else
#define KIVO_API __declspec(dllimport)
#endif
#elif defined(KIVO_BUILDING)
#define KIVO_API __attribute__((visibility("default")))
#else
#define KIVO_API
#endif

#ifdef __cplusplus
#define KIVO_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
extern "C" {
#else
#define KIVO_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* Addresses: -1 is no address (the packet carries none), 0 the broadcast address that every node
 * accepts, 1..KIVO_MAX_ADDRESS node addresses. Larger or smaller values are clamped into range. */
#define KIVO_NO_ADDRESS (-1)
#define KIVO_BROADCAST_ADDRESS 0
#define KIVO_MAX_ADDRESS 0xFFFFFF

/* Build configuration. A firmware build of the library generates kivo_config.h (see
 * cmake/KivoFirmware.cmake) and compiles the library and every file of the application that
 * includes this header with KIVO_CONFIG defined; that header then sets the record capacities
 * (KIVO_MAX_DATA_BYTES, KIVO_PACKET_BYTES), the depth of each queue and the check methods compiled
 * in. Without it, the host library's values below hold. */
#if defined(KIVO_CONFIG)
#include <kivo_config.h>
#else
/* Each of the three queues is a ring of KIVO_QUEUE_SLOTS slots, one of which always stays free:
 * it holds at most KIVO_QUEUE_CAPACITY packets. */
#define KIVO_QUEUE_SLOTS 50
#define KIVO_QUEUE_CAPACITY (KIVO_QUEUE_SLOTS - 1)
#endif

/* Slots of the Rx, TX and monitor (SPY) queue of each instance; a firmware configuration sets
 * them one by one (a monitor queue of 0 slots is none). */
#ifndef KIVO_RX_SLOTS
#define KIVO_RX_SLOTS KIVO_QUEUE_SLOTS
#endif
#ifndef KIVO_TX_SLOTS
#define KIVO_TX_SLOTS KIVO_QUEUE_SLOTS
#endif
#ifndef KIVO_SPY_SLOTS
#define KIVO_SPY_SLOTS KIVO_QUEUE_SLOTS
#endif

/* The most data bytes one packet carries; a larger count is capped to it. */
#ifndef KIVO_MAX_DATA_BYTES
#define KIVO_MAX_DATA_BYTES 512
#endif

/* Bytes a PacketRecord holds: more than the longest packet (528 bytes on the host). */
#ifndef KIVO_PACKET_BYTES
#define KIVO_PACKET_BYTES 1042
#endif

/* A firmware build links its exports under names that carry its configuration, so that an
 * application compiled with another configuration, or without one, fails to link instead of
 * passing records of the wrong size. */
#if defined(KIVO_CONFIG_NAME)
#define KIVO_PASTE_(a, b) a##b
#define KIVO_PASTE(a, b) KIVO_PASTE_(a, b)
#define SetDebugMode KIVO_PASTE(SetDebugMode, KIVO_CONFIG_NAME)
#define DLLVersion KIVO_PASTE(DLLVersion, KIVO_CONFIG_NAME)
#define SetMyAddress KIVO_PASTE(SetMyAddress, KIVO_CONFIG_NAME)
#define MyAddress KIVO_PASTE(MyAddress, KIVO_CONFIG_NAME)
#define GetStatistics KIVO_PASTE(GetStatistics, KIVO_CONFIG_NAME)
#define ClearStatistics KIVO_PASTE(ClearStatistics, KIVO_CONFIG_NAME)
#define SendData KIVO_PASTE(SendData, KIVO_CONFIG_NAME)
#define GetTXPacket KIVO_PASTE(GetTXPacket, KIVO_CONFIG_NAME)
#define RXByteIn KIVO_PASTE(RXByteIn, KIVO_CONFIG_NAME)
#define RXLineQuiet KIVO_PASTE(RXLineQuiet, KIVO_CONFIG_NAME)
#define GetRXData KIVO_PASTE(GetRXData, KIVO_CONFIG_NAME)
#define GetSPYData KIVO_PASTE(GetSPYData, KIVO_CONFIG_NAME)
#define KivoInstanceSize KIVO_PASTE(KivoInstanceSize, KIVO_CONFIG_NAME)
#define KivoInit KIVO_PASTE(KivoInit, KIVO_CONFIG_NAME)
#define KivoDefaultInstance KIVO_PASTE(KivoDefaultInstance, KIVO_CONFIG_NAME)
#define KivoSetMyAddress KIVO_PASTE(KivoSetMyAddress, KIVO_CONFIG_NAME)
#define KivoMyAddress KIVO_PASTE(KivoMyAddress, KIVO_CONFIG_NAME)
#define KivoGetStatistics KIVO_PASTE(KivoGetStatistics, KIVO_CONFIG_NAME)
#define KivoClearStatistics KIVO_PASTE(KivoClearStatistics, KIVO_CONFIG_NAME)
#define KivoSendData KIVO_PASTE(KivoSendData, KIVO_CONFIG_NAME)
#define KivoGetTXPacket KIVO_PASTE(KivoGetTXPacket, KIVO_CONFIG_NAME)
#define KivoRXByteIn KIVO_PASTE(KivoRXByteIn, KIVO_CONFIG_NAME)
#define KivoRXLineQuiet KIVO_PASTE(KivoRXLineQuiet, KIVO_CONFIG_NAME)
#define KivoGetRXData KIVO_PASTE(KivoGetRXData, KIVO_CONFIG_NAME)
#define KivoGetSPYData KIVO_PASTE(KivoGetSPYData, KIVO_CONFIG_NAME)
#endif

/* A time stamp from the local clock: days since 1899-12-30 as the whole part, the time of day as
 * the fraction (0.5 is noon). */
typedef double DateTime;

/* Records use 4-byte packing so that an 8-byte DateTime may sit on a 4-byte boundary, as it does
 * in PacketRecord. */
#pragma pack(push, 4)

/* What a host fills for SendData. 521 bytes are used; with alignment the record is 524 bytes, and
 * the library never touches the last three. */
typedef struct TXDataRecord {
    int32_t DestinationAddress; /* -1 = none, else 0..0xFFFFFF; clamped and written back */
    uint8_t DataBytes[KIVO_MAX_DATA_BYTES]; /* DataBytes[0] is DB1 */
    int16_t NumOfDataBytes;                 /* 0..512; capped, rounded up and written back */
    uint8_t EDM;                            /* error-detection method, low 3 bits used */
    uint8_t ACK;                            /* acknowledge field, low 2 bits used */
    uint8_t CMD;                            /* command bit, low bit used */
} TXDataRecord;

/* What GetRXData and GetSPYData fill: one decoded packet. */
typedef struct RXDataRecord {
    int32_t DestinationAddress;             /* -1 when the packet carries none */
    int32_t SourceAddress;                  /* -1 when the packet carries none */
    uint8_t DataBytes[KIVO_MAX_DATA_BYTES]; /* DataBytes[0] is DB1; elements past the count are
                                               left alone */
    int16_t NumOfDataBytes;
    uint8_t EDM;
    uint8_t ACK;
    uint8_t CMD;
    /* three bytes of alignment, never written */
    DateTime Time; /* when the packet was received, or handed out for sending */
} RXDataRecord;

/* One packet as bytes on the wire, sync byte first. */
typedef struct PacketRecord {
    int16_t NumOfBytes;        /* packet length, 3..528 */
    uint8_t PacketBytes[KIVO_PACKET_BYTES]; /* wire order; bytes past NumOfBytes carry no meaning */
    DateTime Time;             /* stamped on reception or when handed out for sending */
} PacketRecord;

/* The library's counters. Each wraps around on overflow; only ClearStatistics resets them. */
typedef struct StatisticsRecord {
    int32_t RejectedPackets;    /* received packets that failed the error check */
    int32_t TransmittedPackets; /* packets handed out by GetTXPacket */
    int32_t ReceivedPackets;    /* good packets for this node (also when the Rx queue was full) */
    int32_t TotalPackets;       /* every packet handed out or completed on reception */
    int32_t RejectedBytes;      /* bytes discarded while hunting for a sync byte */
    int32_t TransmittedBytes;   /* bytes of the packets handed out */
    int32_t ReceivedBytes;      /* bytes of the packets counted in ReceivedPackets */
    int32_t TotalBytes;         /* every byte received plus every byte handed out */
    DateTime StatisticsSince;   /* load time, or the last ClearStatistics */
} StatisticsRecord;

#pragma pack(pop)

/* An instance: the whole state of the protocol engine for one bus (own address, the Rx, TX and
 * monitor queues, the receiver, the statistics, the trace switch), in storage the caller
 * provides; see "Instances" below. Opaque: only the library reads or writes it. */
typedef struct KivoInstance KivoInstance;

/* Bytes of the state besides the queue slots, at most, on any platform. */
#define KIVO_INSTANCE_STATE_BYTES 128

/* Bytes an instance needs at most in this configuration: its queue slots and its other state.
 * KivoInstanceSize() gives the exact figure of the library in use, which is never more. */
#define KIVO_INSTANCE_BYTES                                                                        \
    ((KIVO_RX_SLOTS + KIVO_TX_SLOTS + KIVO_SPY_SLOTS) * sizeof(PacketRecord) +                     \
     KIVO_INSTANCE_STATE_BYTES)

/* Storage for one instance, sized and aligned for it: declare one per bus (static, on the heap,
 * in a caller's own record) and pass its address to KivoInit. Any other storage of at least
 * KivoInstanceSize() bytes aligned for a double and a pointer (what malloc returns) does too. */
typedef union KivoInstanceStorage {
    uint8_t Bytes[KIVO_INSTANCE_BYTES];
    DateTime AlignDouble;
    int64_t AlignInt64;
    void* AlignPointer;
} KivoInstanceStorage;

KIVO_STATIC_ASSERT(sizeof(DateTime) == 8, "DateTime must be a 64-bit float");

/* The host library's record layouts, which hosts compiled separately rely on. */
#if !defined(KIVO_CONFIG)
KIVO_STATIC_ASSERT(offsetof(TXDataRecord, DestinationAddress) == 0,
                   "TXDataRecord.DestinationAddress must sit at offset 0");
KIVO_STATIC_ASSERT(offsetof(TXDataRecord, DataBytes) == 4,
                   "TXDataRecord.DataBytes must sit at offset 4");
KIVO_STATIC_ASSERT(offsetof(TXDataRecord, NumOfDataBytes) == 516,
                   "TXDataRecord.NumOfDataBytes must sit at offset 516");
KIVO_STATIC_ASSERT(offsetof(TXDataRecord, EDM) == 518, "TXDataRecord.EDM must sit at offset 518");
KIVO_STATIC_ASSERT(offsetof(TXDataRecord, ACK) == 519, "TXDataRecord.ACK must sit at offset 519");
KIVO_STATIC_ASSERT(offsetof(TXDataRecord, CMD) == 520, "TXDataRecord.CMD must sit at offset 520");
KIVO_STATIC_ASSERT(sizeof(TXDataRecord) == 524,
                   "TXDataRecord must be 524 bytes: 521 used plus 3 of alignment");

KIVO_STATIC_ASSERT(offsetof(RXDataRecord, DestinationAddress) == 0,
                   "RXDataRecord.DestinationAddress must sit at offset 0");
KIVO_STATIC_ASSERT(offsetof(RXDataRecord, SourceAddress) == 4,
                   "RXDataRecord.SourceAddress must sit at offset 4");
KIVO_STATIC_ASSERT(offsetof(RXDataRecord, DataBytes) == 8,
                   "RXDataRecord.DataBytes must sit at offset 8");
KIVO_STATIC_ASSERT(offsetof(RXDataRecord, NumOfDataBytes) == 520,
                   "RXDataRecord.NumOfDataBytes must sit at offset 520");
KIVO_STATIC_ASSERT(offsetof(RXDataRecord, EDM) == 522, "RXDataRecord.EDM must sit at offset 522");
KIVO_STATIC_ASSERT(offsetof(RXDataRecord, ACK) == 523, "RXDataRecord.ACK must sit at offset 523");
KIVO_STATIC_ASSERT(offsetof(RXDataRecord, CMD) == 524, "RXDataRecord.CMD must sit at offset 524");
KIVO_STATIC_ASSERT(offsetof(RXDataRecord, Time) == 528, "RXDataRecord.Time must sit at offset 528");
KIVO_STATIC_ASSERT(sizeof(RXDataRecord) == 536, "RXDataRecord must be 536 bytes");

KIVO_STATIC_ASSERT(offsetof(PacketRecord, NumOfBytes) == 0,
                   "PacketRecord.NumOfBytes must sit at offset 0");
KIVO_STATIC_ASSERT(offsetof(PacketRecord, PacketBytes) == 2,
                   "PacketRecord.PacketBytes must sit at offset 2");
KIVO_STATIC_ASSERT(offsetof(PacketRecord, Time) == 1044,
                   "PacketRecord.Time must sit at offset 1044");
KIVO_STATIC_ASSERT(sizeof(PacketRecord) == 1052, "PacketRecord must be 1052 bytes");

KIVO_STATIC_ASSERT(offsetof(StatisticsRecord, RejectedPackets) == 0,
                   "StatisticsRecord.RejectedPackets must sit at offset 0");
KIVO_STATIC_ASSERT(offsetof(StatisticsRecord, TransmittedPackets) == 4,
                   "StatisticsRecord.TransmittedPackets must sit at offset 4");
KIVO_STATIC_ASSERT(offsetof(StatisticsRecord, ReceivedPackets) == 8,
                   "StatisticsRecord.ReceivedPackets must sit at offset 8");
KIVO_STATIC_ASSERT(offsetof(StatisticsRecord, TotalPackets) == 12,
                   "StatisticsRecord.TotalPackets must sit at offset 12");
KIVO_STATIC_ASSERT(offsetof(StatisticsRecord, RejectedBytes) == 16,
                   "StatisticsRecord.RejectedBytes must sit at offset 16");
KIVO_STATIC_ASSERT(offsetof(StatisticsRecord, TransmittedBytes) == 20,
                   "StatisticsRecord.TransmittedBytes must sit at offset 20");
KIVO_STATIC_ASSERT(offsetof(StatisticsRecord, ReceivedBytes) == 24,
                   "StatisticsRecord.ReceivedBytes must sit at offset 24");
KIVO_STATIC_ASSERT(offsetof(StatisticsRecord, TotalBytes) == 28,
                   "StatisticsRecord.TotalBytes must sit at offset 28");
KIVO_STATIC_ASSERT(offsetof(StatisticsRecord, StatisticsSince) == 32,
                   "StatisticsRecord.StatisticsSince must sit at offset 32");
KIVO_STATIC_ASSERT(sizeof(StatisticsRecord) == 40, "StatisticsRecord must be 40 bytes");
#endif
KIVO_STATIC_ASSERT(KIVO_PACKET_BYTES >= KIVO_MAX_DATA_BYTES + 16,
                   "PacketBytes must hold the longest packet with KIVO_MAX_DATA_BYTES data bytes: "
                   "3 header, 6 address, 3 flag and 4 check bytes besides the data");

#if defined(KIVO_CLOCK_HOOK)
/* Supplied by a firmware built with a clock: the current time as a DateTime, for the packets'
 * Time stamps and StatisticsSince. Without it every time stamp is 0. */
DateTime KivoClock(void);
#endif

/* Tracing. Only the low 16 bits of mode count: nonzero switches tracing on and writes
 * "Section:SetDebugMode ON 0"; zero writes "Section:SetDebugMode OFF 0" (only while tracing was
 * on) and switches it off. Lines go to "Debug.log" in the current directory, CR LF terminated,
 * each written whole or not at all. Only a regular file of that name is written: a symbolic link
 * is not followed, and a FIFO, socket or device is never opened for waiting or written to (the
 * line is lost). No failure of that file ever reaches the caller. */
KIVO_API void KIVO_CALL SetDebugMode(int32_t mode);

/* The library version: the low byte is the major, the high byte the minor version (0x0001 is
 * version 1.0). */
KIVO_API uint16_t KIVO_CALL DLLVersion(void);

/* Sets this node's own address, clamped into -1..0xFFFFFF. It is the source address of every
 * packet sent and the address the receive filter accepts (besides broadcast 0). -1 = none. */
KIVO_API void KIVO_CALL SetMyAddress(int32_t address);

/* This node's address; 0 until SetMyAddress is called. */
KIVO_API int32_t KIVO_CALL MyAddress(void);

/* Copies the 40-byte statistics record into *statistics. */
KIVO_API void KIVO_CALL GetStatistics(StatisticsRecord* statistics);

/* Sets every counter to 0 and StatisticsSince to now. Queues and the receiver are untouched. */
KIVO_API void KIVO_CALL ClearStatistics(void);

/* Builds a packet from *TXData and queues it for sending. Writes back the clamped
 * DestinationAddress and the capped and rounded-up NumOfDataBytes (a negative count becomes 0);
 * never touches the other fields. EDM 1 queues the packet three times. Returns -1 when the packet
 * was queued, 0 when the TX queue (49 packets) was full. Changes no counter. */
KIVO_API int32_t KIVO_CALL SendData(TXDataRecord* TXData);

/* Hands out the oldest queued packet into *Packet, stamped with the current time, copies it to
 * the monitor queue and counts it as transmitted. Returns -1, or 0 with *Packet untouched when
 * nothing is queued. */
KIVO_API int32_t KIVO_CALL GetTXPacket(PacketRecord* Packet);

/* Feeds one received byte (low 8 bits of InByte) to the receiver. Returns the 16-bit boolean -1,
 * or 0 only when this byte completed a good packet for this node that found the Rx queue full. */
KIVO_API int16_t KIVO_CALL RXByteIn(int32_t InByte);

/* Tells the receiver that the line has been quiet: a gap longer than any a sender leaves inside a
 * packet (a master uses 3.5 character times). When the receiver is collecting a packet, that
 * packet is dropped and the receiver hunts for a sync byte again; when it is hunting already,
 * nothing happens. Call it from the host's gap timer so that a stray sync byte or a cut packet
 * cannot swallow the next packet's bytes.
 *
 * Reads and writes only the receiver. A dropped packet's bytes stay counted in TotalBytes alone,
 * as the bytes of a packet that fails its check are: they are not RejectedBytes (bytes tossed
 * while hunting), and the packet is not counted in RejectedPackets or TotalPackets (completed
 * packets). No counter changes, and neither the queues, StatisticsSince nor the own address are
 * touched. While tracing is on, a drop writes "Section:RXLineQuiet Dropped= n" with the number of
 * bytes dropped; hunting already, it writes nothing. Returns nothing. */
KIVO_API void KIVO_CALL RXLineQuiet(void);

/* Takes the oldest received packet for this node and decodes it into *Data. Returns -1, or 0 with
 * *Data untouched when the Rx queue is empty. Data bytes past the packet's count are left alone. */
KIVO_API int32_t KIVO_CALL GetRXData(RXDataRecord* Data);

/* The same for the monitor queue: every packet handed out for sending and every good packet
 * received, whatever its address, in the order they arrived. */
KIVO_API int32_t KIVO_CALL GetSPYData(RXDataRecord* Data);

/* ---- Instances
 *
 * The eleven exports above (and RXLineQuiet) work on the default instance: the library's own,
 * alive from load to unload, started up at load. A program with several buses (a repeater, a
 * gateway with two segments, a firmware with two UARTs) gives each further bus an instance of
 * its own in storage it provides, and calls the functions below with it. Each function behaves
 * exactly as the export of the same name without the prefix, with the same records, results,
 * statistics and queue depths, but reads and writes only the instance it is given: instances
 * share no packet, queue, receiver, counter or address. The library allocates nothing for an
 * instance and keeps no pointer to it beyond the call; an instance needs no clean-up: once no
 * call uses it, its storage may be reused or freed.
 *
 * The trace file belongs to the default instance. SetDebugMode switches the default instance's
 * tracing only; an instance made by KivoInit has no trace switch and never writes a trace line,
 * whatever the default instance's tracing does. The default instance passed to these functions
 * (KivoDefaultInstance()) traces as the eleven exports do.
 *
 * Call into one instance from one thread at a time. Different instances, the default one among
 * them, may be used from different threads at the same time: they share nothing the library
 * writes but the trace file, which only the default instance writes. The instance pointer is not
 * checked: it must be one that KivoInit or KivoDefaultInstance returned. */

/* The bytes one instance of this library takes, at most KIVO_INSTANCE_BYTES. Reads nothing. */
KIVO_API size_t KIVO_CALL KivoInstanceSize(void);

/* Makes a new instance in storage: size bytes (at least KivoInstanceSize()) aligned for a double
 * and a pointer. The instance starts as the default instance does at load: own address 0,
 * queues empty, receiver hunting, counters 0, StatisticsSince now, tracing off. Writes the
 * first KivoInstanceSize() bytes of storage and nothing else; touches no other instance. Returns
 * the instance, which lies at storage, or NULL (storage untouched) when storage is NULL, smaller
 * than KivoInstanceSize() or not aligned. Calling it again on an instance starts it afresh. */
KIVO_API KivoInstance* KIVO_CALL KivoInit(void* storage, size_t size);

/* The default instance: the one the eleven exports work on. Reads and writes nothing. */
KIVO_API KivoInstance* KIVO_CALL KivoDefaultInstance(void);

/* SetMyAddress, MyAddress, GetStatistics and ClearStatistics of one instance. */
KIVO_API void KIVO_CALL KivoSetMyAddress(KivoInstance* instance, int32_t address);
KIVO_API int32_t KIVO_CALL KivoMyAddress(KivoInstance* instance);
KIVO_API void KIVO_CALL KivoGetStatistics(KivoInstance* instance, StatisticsRecord* statistics);
KIVO_API void KIVO_CALL KivoClearStatistics(KivoInstance* instance);

/* SendData and GetTXPacket of one instance: its TX queue, and its monitor queue. */
KIVO_API int32_t KIVO_CALL KivoSendData(KivoInstance* instance, TXDataRecord* TXData);
KIVO_API int32_t KIVO_CALL KivoGetTXPacket(KivoInstance* instance, PacketRecord* Packet);

/* RXByteIn and RXLineQuiet of one instance: its receiver, and the packets it completes go to
 * this instance's Rx and monitor queues and counters. */
KIVO_API int16_t KIVO_CALL KivoRXByteIn(KivoInstance* instance, int32_t InByte);
KIVO_API void KIVO_CALL KivoRXLineQuiet(KivoInstance* instance);

/* GetRXData and GetSPYData of one instance. */
KIVO_API int32_t KIVO_CALL KivoGetRXData(KivoInstance* instance, RXDataRecord* Data);
KIVO_API int32_t KIVO_CALL KivoGetSPYData(KivoInstance* instance, RXDataRecord* Data);

#ifdef __cplusplus
}
#endif

#endif /* KIVO_KIVO_H */
