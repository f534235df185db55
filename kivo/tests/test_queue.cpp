// The packet rings: capacity 49, order, wrap-around, independence and their trace lines.
#include "support.h"

#include "queue.h"

namespace kivo::test {
namespace {

// Both the fourth byte and the time carry i, so a packet can be recognised after a trip through a
// ring. The byte keeps only the low eight bits, so callers stay below 256; whole-day stamps put
// the time of day at midnight.
PacketRecord Numbered(int i) {
    PacketRecord p = MakePacket({0x54, 0x00, 0x00, static_cast<uint8_t>(i)});
    p.Time = 40000.0 + i;
    return p;
}

class QueueTest : public LibraryTest {};

TEST_F(QueueTest, HoldsFortyNineAndRefusesTheFiftiethWithoutChange) {
    for (int i = 0; i < 49; ++i)
        ASSERT_TRUE(CheckInPacket(Numbered(i), detail::RxQueue)) << i;
    // Taken while the ring is full, so that the refused check-in can be shown to move neither
    // pointer.
    const int32_t in = CheckInPointer(detail::RxQueue), out = CheckOutPointer(detail::RxQueue);
    SetDebugMode(1);
    EXPECT_FALSE(CheckInPacket(Numbered(99), detail::RxQueue));
    SetDebugMode(0);
    EXPECT_EQ(TraceLines()[1], Line("CheckInPacket, ************** BUFFER IS FULL ***********",
                                    "1=Rx, 2=TX, 3=SPY", 1));
    EXPECT_EQ(CheckInPointer(detail::RxQueue), in);
    EXPECT_EQ(CheckOutPointer(detail::RxQueue), out);
    EXPECT_EQ(PacketsInQueue(detail::RxQueue), 49);
    // Draining must give 0 to 48 in order; a 99 here would mean the refused packet had overwritten
    // a slot.
    for (int i = 0; i < 49; ++i) {
        PacketRecord p;
        ASSERT_TRUE(CheckOutPacket(p, detail::RxQueue));
        EXPECT_EQ(p.PacketBytes[3], i);
        EXPECT_EQ(double(p.Time), 40000.0 + i);
    }
}

TEST_F(QueueTest, EmptyCheckOutLeavesTheRecordAndTracesTheQueue) {
    PacketRecord p;
    // The fill pattern makes a write to any byte of the record visible, since an empty ring must
    // leave the caller's record as it was.
    std::memset(&p, 0x5A, sizeof p);
    SetDebugMode(1);
    EXPECT_FALSE(CheckOutPacket(p, detail::SpyQueue));
    SetDebugMode(0);
    for (std::size_t i = 0; i < sizeof p; ++i)
        ASSERT_EQ(reinterpret_cast<unsigned char*>(&p)[i], 0x5A) << i;
    EXPECT_EQ(TraceLines()[1], Line("CheckOutPacket,Buffer is empty", "1=Rx, 2=TX, 3=SPY", 3));
}

TEST_F(QueueTest, PointersWrapFromFiftyToOneKeepingOrder) {
    PacketRecord p;
    // 49 packets in and out again move both pointers from 1 to 50 and leave the ring empty, one
    // step before the wrap.
    for (int i = 0; i < 49; ++i)
        CheckInPacket(Numbered(i), detail::TxQueue);
    for (int i = 0; i < 49; ++i)
        CheckOutPacket(p, detail::TxQueue);
    EXPECT_EQ(CheckInPointer(detail::TxQueue), 50);
    EXPECT_EQ(CheckOutPointer(detail::TxQueue), 50);

    SetDebugMode(1);
    // The first packet goes into slot 50 and the second into slot 1, which leaves the check-in
    // pointer at 2.
    ASSERT_TRUE(CheckInPacket(Numbered(1), detail::TxQueue));
    ASSERT_TRUE(CheckInPacket(Numbered(2), detail::TxQueue));
    EXPECT_EQ(CheckInPointer(detail::TxQueue), 2);
    ASSERT_TRUE(CheckOutPacket(p, detail::TxQueue));
    EXPECT_EQ(p.PacketBytes[3], 1);
    ASSERT_TRUE(CheckOutPacket(p, detail::TxQueue));
    EXPECT_EQ(p.PacketBytes[3], 2);
    SetDebugMode(0);

    // Stamps of whole seconds show as such: 40001.0 is midnight, 40002 too.
    const std::vector<std::string> expected = {"Section:SetDebugMode ON 0",
                                               Line("CheckInPacket", "CheckInPointer=", 50),
                                               Line("CheckInPacket", "CheckInPointer=", 1),
                                               Line("CheckOutPacket", "CheckOutPointer=", 50),
                                               Line("CheckOutPacket,Packet.Time=", "00:00:00", 1),
                                               Line("CheckOutPacket", "CheckOutPointer=", 1),
                                               Line("CheckOutPacket,Packet.Time=", "00:00:00", 2),
                                               "Section:SetDebugMode OFF 0"};
    // Pointer lines show the slot being used, while the time lines end with the pointer already
    // advanced: 1 after slot 50, 2 after slot 1.
    EXPECT_EQ(TraceLines(), expected);
}

TEST_F(QueueTest, AlternatingUseCyclesThroughEverySlot) {
    // With one packet in and one out per round, 500 rounds pass ten times over the 50 slots; the
    // remainder by 200 keeps the number within a byte.
    for (int i = 0; i < 500; ++i) {
        ASSERT_TRUE(CheckInPacket(Numbered(i % 200), detail::SpyQueue));
        PacketRecord p;
        ASSERT_TRUE(CheckOutPacket(p, detail::SpyQueue));
        ASSERT_EQ(p.PacketBytes[3], i % 200);
        ASSERT_EQ(PacketsInQueue(detail::SpyQueue), 0);
    }
}

TEST_F(QueueTest, QueuesAreIndependent) {
    // One ring is filled to its limit, so that any count or storage shared with the other two
    // would show.
    for (int i = 0; i < 49; ++i)
        CheckInPacket(Numbered(i), detail::TxQueue);
    EXPECT_EQ(PacketsInQueue(detail::RxQueue), 0);
    EXPECT_EQ(PacketsInQueue(detail::SpyQueue), 0);
    EXPECT_TRUE(CheckInPacket(Numbered(7), detail::RxQueue));
    EXPECT_TRUE(CheckInPacket(Numbered(8), detail::SpyQueue));
}

TEST_F(QueueTest, TimeOfDayTextOfStamps) {
    // The fraction of the stamp is the time of day: .5 is noon. For a negative stamp its size
    // counts, so -1.25 gives 06:00:00 and not 18:00:00.
    const struct {
        DateTime t;
        const char* text;
    } cases[] = {
        {0.0, "00:00:00"},
        {45000.5, "12:00:00"},
        {45000.0 + (14 * 3600 + 5 * 60 + 9) / 86400.0, "14:05:09"},
        {45000.0 + (23 * 3600 + 59 * 60 + 59.4) / 86400.0, "23:59:59"},
        {-1.25, "06:00:00"},
    };
    for (const auto& c : cases) {
        // Starting afresh puts each packet in slot 1, hence the 2 at the end of the expected line.
        ResetLibrary();
        PacketRecord p = MakePacket({0x54, 0, 0});
        p.Time = c.t;
        CheckInPacket(p, detail::RxQueue);
        // The old trace is removed so that index 2 is the time line, after the ON line and the
        // pointer line.
        unlink("Debug.log");
        SetDebugMode(1);
        CheckOutPacket(p, detail::RxQueue);
        SetDebugMode(0);
        EXPECT_EQ(TraceLines()[2], Line("CheckOutPacket,Packet.Time=", c.text, 2)) << c.t;
    }
}

} // namespace
} // namespace kivo::test
