// The trace file changing under the library between two lines: deleted, replaced by a directory,
// by a symlink to /dev/full or by another file, or its directory removed. No export's result
// changes, and lines resume as soon as "Debug.log" can be written again (the library keeps no
// handle between lines).
#include "support.h"

#include <cstdio>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace kivo::test {
namespace {

// Removes whatever "Debug.log" is: file, symlink or directory.
void RemoveLog() {
    if (unlink("Debug.log") != 0) rmdir("Debug.log");
}

void WriteFile(const char* path, const char* text) {
    FILE* f = std::fopen(path, "wb");
    ASSERT_NE(f, nullptr);
    std::fputs(text, f);
    std::fclose(f);
}

struct Fault {
    const char* name;
    std::function<void()> apply;  // makes the change between two lines
    std::function<void()> repair; // makes "Debug.log" writable again (may do nothing)
    const char* afterRepair;      // the log after: fault, MyAddress(), repair, SetMyAddress(7)
    bool inRotation = true;       // also applied in turn with the others, never repaired
};

// The working directory removed under the process: no file can be created in it, also not by
// root (whom a read-only directory does not stop). Repairing goes back to the test's directory.
std::string workDir;
bool inRemovedDir = false;
void RemoveWorkingDirectory() {
    if (inRemovedDir) return;
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) return ADD_FAILURE() << "getcwd";
    workDir = cwd;
    const std::string gone = workDir + "/gone";
    if (mkdir(gone.c_str(), 0755) != 0 || chdir(gone.c_str()) != 0 || rmdir(gone.c_str()) != 0)
        return ADD_FAILURE() << "cannot remove the working directory";
    inRemovedDir = true;
}
void RestoreWorkingDirectory() {
    if (inRemovedDir && chdir(workDir.c_str()) != 0) ADD_FAILURE() << "chdir " << workDir;
    inRemovedDir = false;
}

const std::vector<Fault>& Faults() {
    static const std::vector<Fault> faults = {
        {"deleted", [] { RemoveLog(); }, [] {},
         "Section:MyAdress MyAdress= 0\r\nSection:SetMyAdress MyAdress= 7\r\n"},
        {"replaced by a directory",
         [] {
             RemoveLog();
             mkdir("Debug.log", 0755);
         },
         [] { RemoveLog(); }, "Section:SetMyAdress MyAdress= 7\r\n"},
        {"replaced by a symlink to /dev/full",
         [] {
             RemoveLog();
             if (symlink("/dev/full", "Debug.log") != 0) ADD_FAILURE() << "symlink";
         },
         [] { RemoveLog(); }, "Section:SetMyAdress MyAdress= 7\r\n"},
        {"replaced by another file",
         [] {
             WriteFile("other.tmp", "other\r\n");
             if (rename("other.tmp", "Debug.log") != 0) ADD_FAILURE() << "rename";
         },
         [] {}, "other\r\nSection:MyAdress MyAdress= 0\r\nSection:SetMyAdress MyAdress= 7\r\n"},
        {"working directory removed", [] { RemoveWorkingDirectory(); },
         [] { RestoreWorkingDirectory(); },
         "Section:SetDebugMode ON 0\r\nSection:SetMyAdress MyAdress= 7\r\n", false},
    };
    return faults;
}

// A busy session of calls, with `between` run after every export call. Returns everything a host
// can observe, for comparing runs.
std::string Session(const std::function<void()>& between) {
    std::string out;
    auto put = [&out](const void* p, std::size_t n) { out.append(static_cast<const char*>(p), n); };
    auto call = [&](auto f) {
        const auto r = f();
        put(&r, sizeof r);
        between();
    };
    SetMyAddress(4);
    between();
    for (uint8_t edm = 0; edm < 8; ++edm) {
        TXDataRecord tx = MakeTX(edm == 2 ? 0 : 4, {9, 8, 7, 6, 5, edm}, edm, 1, edm & 1);
        call([&] { return SendData(&tx); });
        put(&tx, 521);
        PacketRecord p;
        while (GetTXPacket(&p)) {
            between();
            put(&p, offsetof(PacketRecord, Time));
            for (uint8_t b : BytesOf(p))
                call([&] { return RXByteIn(b); });
        }
        between();
    }
    for (uint8_t b : Hex("13 54 00 20 21 54 51 41 04 01 00 48 BB"))
        call([&] { return RXByteIn(b); });
    RXDataRecord d;
    std::memset(&d, 0, sizeof d);
    for (int32_t more = -1; more;) {
        more = GetRXData(&d);
        between();
        put(&d, offsetof(RXDataRecord, Time));
    }
    for (int32_t more = -1; more;) {
        more = GetSPYData(&d);
        between();
        put(&d, offsetof(RXDataRecord, Time));
    }
    call([] { return DLLVersion(); });
    call([] { return MyAddress(); });
    StatisticsRecord s = Stats();
    put(&s, offsetof(StatisticsRecord, StatisticsSince));
    return out;
}

class TraceFaultTest : public LibraryTest {
  protected:
    void Restart() {
        std::memset(&detail::g, 0, sizeof detail::g);
        detail::Startup();
    }
};

TEST_F(TraceFaultTest, LogChangingBetweenLinesChangesNoResult) {
    const std::string reference = Session([] {});
    ASSERT_FALSE(FileExists("Debug.log"));

    for (const Fault& fault : Faults()) {
        SCOPED_TRACE(fault.name);
        Restart();
        SetDebugMode(1);
        // Break and repair the log alternately between calls, so that lines hit both states.
        int step = 0;
        EXPECT_EQ(Session([&] { ++step % 2 ? fault.apply() : fault.repair(); }), reference);
        fault.repair();
        SetDebugMode(0);
        RemoveLog();
    }

    // All faults in turn, never repaired in between.
    Restart();
    SetDebugMode(1);
    std::size_t next = 0;
    EXPECT_EQ(Session([&] {
                  const Fault& f = Faults()[next++ % Faults().size()];
                  if (f.inRotation) f.apply();
              }),
              reference);
    SetDebugMode(0);
    RemoveLog();
}

TEST_F(TraceFaultTest, LinesResumeWhenTheLogIsWritableAgain) {
    for (const Fault& fault : Faults()) {
        SCOPED_TRACE(fault.name);
        Restart();
        SetDebugMode(1);
        fault.apply();
        EXPECT_EQ(MyAddress(), 0); // this line meets the changed log
        fault.repair();
        SetMyAddress(7); // and this one the repaired one
        SetDebugMode(0);
        EXPECT_EQ(ReadFile("Debug.log"),
                  std::string(fault.afterRepair) + "Section:SetDebugMode OFF 0\r\n");
        RemoveLog();
    }
}

TEST_F(TraceFaultTest, LinesFollowTheNameNotTheOldFile) {
    SetDebugMode(1);
    ASSERT_EQ(rename("Debug.log", "moved.log"), 0);
    MyAddress();
    SetDebugMode(0);
    EXPECT_EQ(ReadFile("moved.log"), "Section:SetDebugMode ON 0\r\n");
    EXPECT_EQ(ReadFile("Debug.log"),
              "Section:MyAdress MyAdress= 0\r\nSection:SetDebugMode OFF 0\r\n");
}

} // namespace
} // namespace kivo::test
