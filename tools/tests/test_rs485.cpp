/*
 * Checks how DirectionControl switches an RS-485 transceiver between sending and listening,
 * without any hardware. A fake port turns each ioctl, write, drain and pause into one line of
 * text, and the tests compare the whole list, so a missing, extra or reordered call fails. Setup
 * first tries the kernel's RS-485 mode and falls back to keying RTS by hand, Send then follows the
 * chosen mode, and Restore puts back the settings that Setup read. Errors are injected per ioctl
 * request or into the write.
 */
#include "rs485.h"

#include "cli.h"

#include "error_of.h"

#include <gtest/gtest.h>

#include <sys/ioctl.h>

#include <cerrno>
#include <map>

using namespace kivo::tools;
using kivo::tools::tests::ErrorOf;

namespace {

// A serial device that records every call, and refuses the calls it is told to with an errno.
class RecordingPort : public PortControl {
  public:
    std::vector<std::string> Calls;
    std::map<unsigned long, int> Refuse; // request -> errno
    serial_rs485 Current{};              // what TIOCGRS485 reports

    // A refused request is still recorded, so the lists show attempts as well as successes. A
    // successful TIOCSRS485 does not change Current, which keeps what the test put there.
    int Ioctl(unsigned long request, void* arg) override {
        std::string call;
        if (request == TIOCGRS485) {
            call = "TIOCGRS485";
        } else if (request == TIOCSRS485) {
            const auto* c = static_cast<const serial_rs485*>(arg);
            call = "TIOCSRS485 flags=" + std::to_string(c->flags) +
                   " before=" + std::to_string(c->delay_rts_before_send) +
                   " after=" + std::to_string(c->delay_rts_after_send);
        } else if (request == TIOCMBIS || request == TIOCMBIC) {
            // The argument is a bit mask, and only exactly TIOCM_RTS prints as RTS. A call that
            // touched another modem line as well would print "?" and fail the comparison.
            call = std::string(request == TIOCMBIS ? "TIOCMBIS" : "TIOCMBIC") +
                   (*static_cast<int*>(arg) == TIOCM_RTS ? " RTS" : " ?");
        } else {
            call = "ioctl " + std::to_string(request);
        }
        Calls.push_back(call);
        if (auto r = Refuse.find(request); r != Refuse.end()) {
            // Set after the recording, whose allocation could otherwise disturb errno before the
            // caller reads it.
            errno = r->second;
            return -1;
        }
        if (request == TIOCGRS485) *static_cast<serial_rs485*>(arg) = Current;
        return 0;
    }
    void Write(const uint8_t*, size_t n) override {
        Calls.push_back("write " + std::to_string(n));
        // Thrown after the attempt is recorded, so "write 9" appears in the list even when the
        // write fails.
        if (FailWrite) throw Failure("write failed");
    }
    int Drain() override {
        Calls.push_back("tcdrain");
        return 0;
    }
    void PauseMs(int ms) override { Calls.push_back("pause " + std::to_string(ms)); }
    bool FailWrite = false;
};

using Calls = std::vector<std::string>;

// The port records only the length, so these bytes matter here just for their count, 9.
const uint8_t Framed[9] = {0x4D, 0x54, 0x51, 0x41, 0x04, 0x01, 0x00, 0x48, 0xBA};

TEST(Rs485, TheKernelsModeWhereTheDriverHasIt) {
    struct Case {
        const char* Name;
        Rs485Settings Options;
        uint32_t FlagsBefore;
        std::string Set;
    } cases[] = {
        // ENABLED 1 | RTS_ON_SEND 2
        {"RTS high while sending", {true, true, 0, 0}, 0, "TIOCSRS485 flags=3 before=0 after=0"},
        // ENABLED 1 | RTS_AFTER_SEND 4
        {"RTS low while sending, delays",
         {true, false, 2, 3},
         0,
         "TIOCSRS485 flags=5 before=2 after=3"},
        // bus termination (32) stays, a former RX_DURING_TX (16) and polarity go
        {"the system's other flags stay",
         {true, true, 0, 1},
         32 | 16 | 4 | 1,
         "TIOCSRS485 flags=35 before=0 after=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        RecordingPort port;
        port.Current.flags = c.FlagsBefore;
        // No case asks for a delay of 9, so the final TIOCSRS485 can only match if it carries the
        // settings read at the start.
        port.Current.delay_rts_before_send = 9;
        DirectionControl dc(port, c.Options, "/dev/ttyS4");
        EXPECT_EQ(dc.Setup(), Rs485Mode::Kernel);
        dc.Send(Framed, sizeof Framed);
        dc.Restore();
        // The kernel keys RTS: the program only writes. Closing puts the old settings back.
        EXPECT_EQ(port.Calls, (Calls{"TIOCGRS485", c.Set, "write 9",
                                     "TIOCSRS485 flags=" + std::to_string(c.FlagsBefore) +
                                         " before=9 after=0"}));
    }
}

// Setup leaves RTS at its idle level, and Send flips it, writes, drains and flips it back. With
// RTS low while sending, set and clear swap places. The drain comes before the second pause
// because a write can return while bytes are still queued, and releasing the bus then would cut
// the frame short.
TEST(Rs485, RtsKeyedFromUserSpaceWhereTheDriverLacksTheMode) {
    struct Case {
        const char* Name;
        Rs485Settings Options;
        std::map<unsigned long, int> Refuse;
        Calls Want;
    } cases[] = {
        {"no RS-485 ioctls, RTS high while sending",
         {true, true, 0, 0},
         {{TIOCGRS485, ENOTTY}},
         {"TIOCGRS485", "TIOCMBIC RTS", "TIOCMBIS RTS", "write 9", "tcdrain", "TIOCMBIC RTS"}},
        {"the driver reads the settings but cannot set them, RTS low, delays",
         {true, false, 2, 5},
         {{TIOCSRS485, EINVAL}},
         {"TIOCGRS485", "TIOCSRS485 flags=5 before=2 after=5", "TIOCMBIS RTS", "TIOCMBIC RTS",
          "pause 2", "write 9", "tcdrain", "pause 5", "TIOCMBIS RTS"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        RecordingPort port;
        port.Refuse = c.Refuse;
        DirectionControl dc(port, c.Options, "/dev/ttyUSB0");
        EXPECT_EQ(dc.Setup(), Rs485Mode::UserSpace);
        dc.Send(Framed, sizeof Framed);
        dc.Restore(); // nothing to put back
        EXPECT_EQ(port.Calls, c.Want);
    }
}

// The exception skips the drain and the trailing 1 ms pause, but RTS still returns to its idle
// level before Failure reaches the caller.
TEST(Rs485, AFailedWriteNeverLeavesTheTransceiverDrivingTheBus) {
    RecordingPort port;
    port.Refuse = {{TIOCGRS485, ENOTTY}};
    port.FailWrite = true;
    DirectionControl dc(port, {true, true, 1, 1}, "/dev/ttyUSB0");
    dc.Setup();
    EXPECT_THROW(dc.Send(Framed, sizeof Framed), Failure);
    EXPECT_EQ(port.Calls, (Calls{"TIOCGRS485", "TIOCMBIC RTS", "TIOCMBIS RTS", "pause 1", "write 9",
                                 "TIOCMBIC RTS"}));
}

TEST(Rs485, ADeviceWithoutEitherIsRefused) {
    RecordingPort port; // a pseudo-terminal: every modem and RS-485 call fails with ENOTTY
    // TIOCGRS485 fails first and leads to the RTS fallback, which then fails too, so both ways are
    // used up before the error is raised.
    port.Refuse = {{TIOCGRS485, ENOTTY}, {TIOCMBIS, ENOTTY}, {TIOCMBIC, ENOTTY}};
    DirectionControl dc(port, {true, true, 0, 0}, "/dev/pts/3");
    EXPECT_EQ(ErrorOf<Failure>([&] { dc.Setup(); }),
              "/dev/pts/3 has neither the kernel's RS-485 mode nor an RTS line (Inappropriate "
              "ioctl for device): --rs485 cannot key the transceiver");
    RecordingPort broken; // a real fault is no reason to fall back
    broken.Refuse = {{TIOCGRS485, EIO}};
    DirectionControl dc2(broken, {true, true, 0, 0}, "/dev/ttyS1");
    EXPECT_THROW(dc2.Setup(), Failure);
    // EIO on the first call ends Setup at once: RTS is never touched, unlike after ENOTTY.
    EXPECT_EQ(broken.Calls, (Calls{"TIOCGRS485"}));
}

} // namespace
