// The trace file changing under the library between two lines: deleted, replaced by a directory,
// by a symlink to /dev/full or by another file, or its directory removed. No export's result
// changes, and lines resume as soon as "Debug.log" can be written again (the library keeps no
// handle between lines).
#include "support.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
    void Restart() { ResetLibrary(); }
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

// Runs `body` in a child process with SIGPIPE at its default action and returns what it wrote to
// `out`; the child's exit status goes to `status`. `first` runs in the child before the library
// starts, `between` after every export call of the session, and `each` in the parent once per
// byte it reads from the child. A child that blocks is ended by its own alarm, so a hang fails
// the test instead of stopping it.
std::string SessionInChild(
    int& status, const std::function<void()>& between, const std::function<void(std::size_t)>& each,
    const std::function<void()>& first = [] {}) {
    int out[2];
    if (pipe(out) != 0) {
        ADD_FAILURE() << "pipe";
        return {};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(out[0]);
        signal(SIGPIPE, SIG_DFL);
        alarm(20);
        first();
        ResetLibrary();
        SetDebugMode(1);
        std::size_t calls = 0;
        const std::string result = Session([&] {
            between();
            // One byte per call tells the parent how far the session is.
            const char tick = 't';
            if (write(out[1], &tick, 1) != 1) _exit(3);
            ++calls;
        });
        SetDebugMode(0);
        const char done = 'd';
        if (write(out[1], &done, 1) != 1) _exit(3);
        std::size_t written = 0;
        while (written < result.size()) {
            const ssize_t n = write(out[1], result.data() + written, result.size() - written);
            if (n <= 0) _exit(3);
            written += static_cast<std::size_t>(n);
        }
        _exit(calls > 0 ? 0 : 4);
    }
    close(out[1]);
    std::string result;
    bool done = false;
    std::size_t ticks = 0;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(out[0], buf, done ? sizeof buf : 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (done) {
            result.append(buf, static_cast<std::size_t>(n));
        } else if (buf[0] == 'd') {
            done = true;
        } else {
            each(++ticks);
        }
    }
    close(out[0]);
    waitpid(pid, &status, 0);
    return result;
}

// A FIFO named Debug.log never receives a line: opening it for writing blocks while nobody reads
// it, and writing to it raises SIGPIPE once its reader has gone. The caller carries on untouched
// either way. The reader is held open for the first half of the session and closed for the rest.
TEST_F(TraceFaultTest, FifoIsNeverWrittenAndNeverBlocksOrKills) {
    const std::string reference = Session([] {});
    Restart();
    for (const bool withReader : {false, true}) {
        SCOPED_TRACE(withReader ? "reader that goes away" : "no reader");
        ASSERT_EQ(mkfifo("Debug.log", 0644), 0);
        int reader = withReader ? open("Debug.log", O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
        ASSERT_EQ(reader >= 0, withReader);
        std::string received;
        int status = 0;
        const std::string result = SessionInChild(
            status, [] {},
            [&](std::size_t ticks) {
                if (reader < 0) return;
                char buf[4096];
                ssize_t n;
                while ((n = read(reader, buf, sizeof buf)) > 0)
                    received.append(buf, static_cast<std::size_t>(n));
                if (ticks == 40) {
                    close(reader);
                    reader = -1;
                }
            });
        if (reader >= 0) close(reader);
        ASSERT_TRUE(WIFEXITED(status))
            << "child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(result, reference);
        EXPECT_EQ(received, "");
        ASSERT_EQ(unlink("Debug.log"), 0);
    }
}

// A symbolic link named Debug.log is not followed, whether its target exists or not: in a shared
// directory it would let anyone point the trace at a file of their choosing.
TEST_F(TraceFaultTest, SymlinkIsNotFollowed) {
    struct Case {
        const char* name;
        bool targetExists;
    };
    for (const Case& c : {Case{"to an existing file", true}, Case{"dangling", false}}) {
        SCOPED_TRACE(c.name);
        if (c.targetExists) WriteFile("target.txt", "keep\n");
        ASSERT_EQ(symlink("target.txt", "Debug.log"), 0);
        SetDebugMode(1);
        SetMyAddress(3);
        SetDebugMode(0);
        EXPECT_EQ(ReadFile("target.txt"), c.targetExists ? "keep\n" : "");
        EXPECT_EQ(FileExists("target.txt"), c.targetExists);
        struct stat st;
        ASSERT_EQ(lstat("Debug.log", &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        ASSERT_EQ(unlink("Debug.log"), 0);
        unlink("target.txt");
    }
}

// A line that meets a full disk (here the file size limit, with SIGXFSZ ignored as a host would)
// is either written whole or not at all, so the next line never continues a torn one.
TEST_F(TraceFaultTest, LineMeetingAFullDiskIsWrittenWholeOrNotAtAll) {
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &old), 0);
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);

    SetDebugMode(1); // 27 bytes
    const std::string first = ReadFile("Debug.log");
    ASSERT_EQ(first, "Section:SetDebugMode ON 0\r\n");
    // Room for a part of the next line only, at every length it could be cut to.
    const std::string next = "Section:SetMyAdress MyAdress= 7\r\n";
    for (std::size_t room = 1; room < next.size(); ++room) {
        SCOPED_TRACE(room);
        struct rlimit small = saved;
        small.rlim_cur = first.size() + room;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        SetMyAddress(7);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
        EXPECT_EQ(ReadFile("Debug.log"), first);
    }
    SetMyAddress(7);
    SetDebugMode(0);
    EXPECT_EQ(ReadFile("Debug.log"), first + next + "Section:SetDebugMode OFF 0\r\n");
    EXPECT_EQ(MyAddress(), 7);
    sigaction(SIGXFSZ, &old, nullptr);
}

// A host under a file-size limit with SIGXFSZ at its default action, which ends a process that
// writes past the limit: the host runs its session to the end with the same results, and the
// log holds whole lines only, each one the reference log has and in its order, up to where the
// next line would not have fitted.
TEST_F(TraceFaultTest, HostUnderAFileSizeLimitLivesAndTheLogKeepsWholeLines) {
    SetDebugMode(1);
    const std::string reference = Session([] {});
    SetDebugMode(0);
    const std::vector<std::string> all = TraceLines();
    ASSERT_EQ(unlink("Debug.log"), 0);
    std::size_t longest = 0;
    for (const std::string& l : all)
        longest = std::max(longest, l.size() + 2);
    Restart();
    const std::string result = Session([] {});

    for (const rlim_t limit : {rlim_t{1}, rlim_t{26}, rlim_t{27}, rlim_t{1000}, rlim_t{4321}}) {
        SCOPED_TRACE(limit);
        int status = 0;
        const std::string got = SessionInChild(
            status, [] {}, [](std::size_t) {},
            [limit] {
                signal(SIGXFSZ, SIG_DFL);
                struct rlimit small;
                getrlimit(RLIMIT_FSIZE, &small);
                small.rlim_cur = limit;
                if (setrlimit(RLIMIT_FSIZE, &small) != 0) _exit(5);
            });
        ASSERT_TRUE(WIFEXITED(status))
            << "host ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(got, result);
        const std::string log = ReadFile("Debug.log");
        EXPECT_LE(log.size(), limit);
        EXPECT_GT(log.size() + longest, limit) << "lines stopped before the limit";
        // TraceLines fails the test on a line without its CR LF.
        std::size_t next = 0;
        for (const std::string& line : TraceLines()) {
            while (next < all.size() && all[next] != line)
                ++next;
            ASSERT_LT(next, all.size()) << "a line the reference does not have there: " << line;
            ++next;
        }
        unlink("Debug.log");
    }
}

} // namespace
} // namespace kivo::test
