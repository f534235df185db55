// The trace file: line layout, the switch, appending, golden traces and unwritable files.
#include "support.h"

#include "trace.h"

#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace kivo::test {
namespace {

class TraceTest : public LibraryTest {};

TEST_F(TraceTest, LineLayoutIsSectionTextValueWithCrLf) {
    SetDebugMode(1);
    // The value follows the text after one space, in plain decimal with a sign only when negative.
    // The two extremes check that no digit is lost.
    detail::WriteDebugLog("S", "t=", 0);
    detail::WriteDebugLog("S", "t=", -1);
    detail::WriteDebugLog("S", "t=", INT32_MIN);
    detail::WriteDebugLog("S", "t=", INT32_MAX);
    SetMyAddress(5);
    SetMyAddress(-1);
    EXPECT_EQ(ReadFile("Debug.log"), "Section:SetDebugMode ON 0\r\n"
                                     "Section:S t= 0\r\n"
                                     "Section:S t= -1\r\n"
                                     "Section:S t= -2147483648\r\n"
                                     "Section:S t= 2147483647\r\n"
                                     "Section:SetMyAdress MyAdress= 5\r\n"
                                     "Section:SetMyAdress MyAdress= -1\r\n");
}

// Section and text are cut separately, so a line can hold 255 characters of each and still end
// with its value.
TEST_F(TraceTest, SectionAndTextAreCutAt255Characters) {
    SetDebugMode(1);
    const std::string longText(300, 'x');
    detail::WriteDebugLog(longText.c_str(), longText.c_str(), 7);
    const auto lines = TraceLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], Line(std::string(255, 'x'), std::string(255, 'x'), 7));
}

TEST_F(TraceTest, SwitchingWritesOnAlwaysAndOffOnlyWhenItWasOn) {
    SetDebugMode(0); // already off: nothing
    EXPECT_FALSE(FileExists("Debug.log"));
    SetDebugMode(1);
    SetDebugMode(-1);      // any nonzero low half is on
    SetDebugMode(0x10000); // low 16 bits zero: off
    SetDebugMode(0);
    SetDebugMode(0x20001); // low half 1: on
    SetDebugMode(0);
    // Only five of the seven calls leave a line: the first and fourth SetDebugMode(0) calls...
    EXPECT_EQ(TraceLines(),
              (std::vector<std::string>{"Section:SetDebugMode ON 0", "Section:SetDebugMode ON 0",
                                        "Section:SetDebugMode OFF 0", "Section:SetDebugMode ON 0",
                                        "Section:SetDebugMode OFF 0"}));
}

// Takes one packet through sending, receiving and both reads, so the traced calls along the whole
// path run with the switch off.
TEST_F(TraceTest, TracingOffTouchesNoFile) {
    TXDataRecord tx = MakeTX(4, {0}, 4, 1, 0);
    SendData(&tx);
    PacketRecord p;
    GetTXPacket(&p);
    SetMyAddress(4);
    Feed(BytesOf(p));
    RXDataRecord r;
    GetRXData(&r);
    GetSPYData(&r);
    DLLVersion();
    MyAddress();
    EXPECT_FALSE(FileExists("Debug.log"));
}

TEST_F(TraceTest, ExistingLogIsExtendedNeverEmptied) {
    {
        // The file is closed before tracing starts, so its text is on disk ahead of anything the
        // library appends.
        FILE* f = std::fopen("Debug.log", "wb");
        std::fputs("earlier run\r\n", f);
        std::fclose(f);
    }
    SetDebugMode(1);
    MyAddress();
    StatisticsRecord stats;
    GetStatistics(&stats); // writes no line
    EXPECT_EQ(ReadFile("Debug.log"),
              "earlier run\r\nSection:SetDebugMode ON 0\r\nSection:MyAdress MyAdress= 0\r\n");
}

TEST_F(TraceTest, DeletedLogIsCreatedAgainByTheNextLine) {
    SetDebugMode(1);
    // On this platform a file held open would go on taking writes after its name is gone. A new
    // file appears only because the library opens the log by name again. The ON line went with the
    // old file.
    ASSERT_EQ(unlink("Debug.log"), 0);
    DLLVersion();
    EXPECT_EQ(TraceLines(), (std::vector<std::string>{"Section:DLLVersion Major= 1",
                                                      "Section:DLLVersion Minor= 0"}));
}

TEST_F(TraceTest, SendingTheSendButtonPacketWritesTheGoldenTrace) {
    // Set before tracing starts, so the address line is not part of the expected log. The OFF line
    // is, since the file is read after switching off.
    SetMyAddress(1);
    SetDebugMode(1);
    TXDataRecord tx = MakeTX(4, {0}, 4, 1, 0);
    ASSERT_EQ(SendData(&tx), -1);
    PacketRecord p;
    ASSERT_EQ(GetTXPacket(&p), -1);
    SetDebugMode(0);
    EXPECT_EQ(ReadFile("Debug.log"), ReadFile(KIVO_TEST_DATA "/send_button_packet_sent.log"));
}

TEST_F(TraceTest, ReceivingTheSendButtonPacketWritesTheGoldenTrace) {
    SetMyAddress(4);
    SetDebugMode(1);
    // These are the bytes the sending test produces, and address 4 matches their destination, so
    // the log follows an accepted packet to its end.
    EXPECT_EQ(Feed(Hex("54 51 41 04 01 00 48 BA")), -1);
    SetDebugMode(0);
    EXPECT_EQ(ReadFile("Debug.log"), ReadFile(KIVO_TEST_DATA "/send_button_packet_received.log"));
}

// Everything a host can observe from one busy session of calls, for comparing runs.
std::string Session() {
    std::string out;
    auto put = [&out](const void* p, std::size_t n) { out.append(static_cast<const char*>(p), n); };
    SetMyAddress(4);
    // Runs each of the eight methods once, with EDM 3 going out as a broadcast. Each packet is fed
    // straight back in, so that both directions enter the result.
    for (uint8_t edm = 0; edm < 8; ++edm) {
        TXDataRecord tx = MakeTX(edm == 3 ? 0 : 4, {1, 2, 3, edm}, edm, 2, 1);
        const int32_t r = SendData(&tx);
        put(&r, sizeof r);
        // Added after the call, so the output also shows what SendData changed in the record.
        put(&tx, 521);
        PacketRecord p;
        while (GetTXPacket(&p)) {
            // Stops before Time, because stamps differ from run to run and would make equal
            // sessions compare as different. The received records and the statistics are cut
            // before their stamps for the same reason.
            put(&p, offsetof(PacketRecord, Time));
            const int16_t b = Feed(BytesOf(p));
            put(&b, sizeof b);
        }
    }
    // The upper half of 0x20 gives EDM 2, with one check byte, so the packet is 54 00 20 21. It
    // fails its check, and the bytes 00 and 13 around it are tossed.
    Feed(Hex("00 54 00 20 21 13")); // junk, a packet failing its check, junk
    RXDataRecord d;
    // Cleared once, so that bytes a read leaves alone are the same in each run.
    std::memset(&d, 0, sizeof d);
    while (GetRXData(&d))
        put(&d, offsetof(RXDataRecord, Time));
    while (GetSPYData(&d))
        put(&d, offsetof(RXDataRecord, Time));
    // Both queues are drained by now, so this records what a read from an empty queue returns.
    const int32_t empty = GetRXData(&d) | GetSPYData(&d);
    put(&empty, sizeof empty);
    const uint16_t v = DLLVersion();
    put(&v, sizeof v);
    StatisticsRecord s = Stats();
    put(&s, offsetof(StatisticsRecord, StatisticsSince));
    return out;
}

TEST_F(TraceTest, UnwritableLogChangesNoResult) {
    // Runs with tracing off, so it gives the results that a failing log must not alter.
    const std::string reference = Session();

    // Three kinds of unwritable log, each in a fresh library.
    const char* kinds[] = {"directory", "read-only directory", "/dev/full"};
    for (const char* kind : kinds) {
        SCOPED_TRACE(kind);
        // The session's output includes the counters, which would carry over from the run before
        // and spoil the comparison.
        ResetLibrary();
        // The name is the first character and the length of the kind, as in d9 or r19. The slash
        // of "/dev/full" merges with the separator, which leaves just 9.
        const std::string sub = dir_ + "/" + kind[0] + std::to_string(std::strlen(kind));
        ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
        ASSERT_EQ(chdir(sub.c_str()), 0);
        const std::string k = kind;
        if (k == "directory") {
            // A directory in the log's place makes opening it for writing fail.
            ASSERT_EQ(mkdir("Debug.log", 0755), 0);
        } else if (k == "/dev/full") {
            // /dev/full can be opened, but writing to it fails for lack of space, so this kind
            // reaches the failure after the open.
            ASSERT_EQ(symlink("/dev/full", "Debug.log"), 0);
        } else {
            // Without write permission on the directory, an ordinary user cannot create the log in
            // it.
            ASSERT_EQ(chmod(sub.c_str(), 0555), 0);
        }
        SetDebugMode(1);
        EXPECT_EQ(Session(), reference);
        SetDebugMode(0);
        chmod(sub.c_str(), 0755);
        ASSERT_EQ(chdir(dir_.c_str()), 0);
    }
}

// Here the log can be written, so any difference would come from tracing itself, such as a traced
// call that changes a counter or a return value.
TEST_F(TraceTest, TracingOnChangesNoResult) {
    const std::string off = Session();
    ResetLibrary();
    SetDebugMode(1);
    EXPECT_EQ(Session(), off);
}

} // namespace
} // namespace kivo::test
