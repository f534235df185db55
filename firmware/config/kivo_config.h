/* kivo_config.h - the library's configuration for a firmware build, written by hand.
 *
 * A template: copy it into your project, set the values below, and compile the library's sources
 * (kivo/firmware-sources.txt) and every file of the application that includes kivo/kivo.h with
 * KIVO_CONFIG defined and this file's folder on the include path. Both sides must see the same
 * file: the exports carry KIVO_CONFIG_NAME, so objects compiled with another configuration do
 * not link. The values here are those of the reference node (firmware/, node_*_tablefree):
 * records of 64 data bytes, Rx 4 and TX 4 slots, no monitor queue, every check method without
 * 256-entry tables, no clock. See firmware/README.md. */
#ifndef KIVO_CONFIG_H
#define KIVO_CONFIG_H

/* Appended to every export's name. Change it whenever a value below changes. */
#define KIVO_CONFIG_NAME _kivo_node

/* Data bytes a data record holds: 1..8, 16, 32, 64, 128, 256 or 512 (what a header can say). A
 * received packet with more is rejected and counted; SendData caps a count to it. */
#define KIVO_MAX_DATA_BYTES 64
/* Bytes a PacketRecord holds: the longest packet with those data bytes (3 header, 3 + 3 address,
 * 3 flag and 4 check bytes besides the data). */
#define KIVO_PACKET_BYTES (KIVO_MAX_DATA_BYTES + 16)

/* Slots of the Rx, TX and monitor queues, each a PacketRecord (KIVO_PACKET_BYTES + 12 bytes of
 * RAM). A queue holds one packet less than its slots: Rx and TX need 2 at least, the monitor
 * queue 0 (none: GetSPYData always finds it empty) or 2 at least. An EDM 1 packet is queued
 * three times, so TX needs 4 slots for one. */
#define KIVO_RX_SLOTS 4
#define KIVO_TX_SLOTS 4
#define KIVO_SPY_SLOTS 0

/* Bit n set: the check method of EDM n is compiled in (0x04 8-bit sum, 0x08 CRC-8, 0x10 CRC-16,
 * 0x20 CRC-32; an EDM without check bytes is always handled). A packet whose method is left out
 * is rejected and counted, and SendData refuses to build one. */
#define KIVO_CHECKS 0xFF

/* 0: no 256-entry table (CRC-16 by shifts and exclusive ors, CRC-8 and CRC-32 from 16-entry
 * tables of 16 and 64 bytes); 1: one 256-entry table per method (256 B for CRC-8, 512 B for
 * CRC-16, 1 KB for CRC-32), a little faster on Cortex-M0. */
#define KIVO_CHECK_TABLES 0

/* Defined: the application supplies DateTime KivoClock(void) for the packets' time stamps and
 * StatisticsSince. Left undefined, every time stamp is 0. */
/* #define KIVO_CLOCK_HOOK 1 */

#endif
