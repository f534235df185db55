// Line-fault soak: many packets of random sizes and every EDM method, from this process's library
// through a fault-injecting virtual line (`kivo line`, or a plain pseudo-terminal with the same
// injector applied here) to a simulated node: a child process with its own library that feeds
// every byte it reads to RXByteIn and reads out both queues after every byte.
//
// The faults are deterministic for a seed (the line's injector depends only on the seed, the
// rates and the bytes), so this driver knows the exact byte stream the node must read. It checks:
//   - the node reads exactly that stream, byte for byte, and nothing crashes or stalls;
//   - the statistics add up on both ends: the sender counts every packet and byte handed out;
//     the node counts every byte once, every junk byte, every completed packet as rejected,
//     received or not for it, and ReceivedBytes is the length of the packets it delivered (the
//     node follows the framing itself to know each packet's length);
//   - without faults every packet arrives intact, in order, nothing is rejected;
//   - with --require-check (the tools' option: take only packets whose EDM has a check), no
//     packet sent with a 16- or 32-bit check is delivered as good but different from every
//     packet sent (a false accept). Without it such false accepts happen: a fault in the EDM
//     bits turns EDM 4 into 0 or 6 and 5 into 1 or 7, methods without a check.
// Every outcome is counted under the EDM the packet was SENT with, found by where on the wire
// the outcome's packet began, never under the EDM it arrived with, which a fault may have
// changed. It prints sent, delivered, refused (by --require-check), rejected, lost (and lost
// though intact on the wire: swallowed by a cut packet before them) and false accepts per sent
// EDM. Exit code 0 when every check holds.
//
//   soak [--packets N] [--seed S] [--drop P] [--flip P] [--insert P] [--kivo PATH]
//        [--require-check] [--edms LIST] [--resync]
// --resync also runs the stream through the tools' resynchronising analyzer and prints its
// table; with --require-check it must lose no intact packet sent with EDM 4 or 5 and falsely
// accept none of them.
// --edms sends only the methods listed ("4,5"); by default every packet's EDM is the next of 0..7.
#include "analyzer.h"
#include "edm_filter.h"
#include "faults.h"
#include "kivo/kivo.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Bytes = std::vector<uint8_t>;
using kivo::tools::FaultInjector;
using kivo::tools::FaultRates;

constexpr int32_t NodeAddress = 4;
constexpr int StallMs = 30000; // no progress for this long means a hang

int failures = 0;
void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "soak: FAILED: %s\n", what);
        ++failures;
    }
}

[[noreturn]] void Die(const char* what) {
    std::fprintf(stderr, "soak: %s: %s\n", what, std::strerror(errno));
    std::exit(2);
}

int FrameLength(uint8_t hdb2, uint8_t hdb1) {
    return kivo::tools::PacketLength(hdb2, hdb1); // the wire table's sizes
}

// What a packet decodes to, compared field by field (Time excluded).
struct Decoded {
    int32_t dest, source;
    int16_t count;
    uint8_t edm, ack, cmd;
    uint8_t data[512];
    bool operator==(const Decoded& o) const {
        return dest == o.dest && source == o.source && count == o.count && edm == o.edm &&
               ack == o.ack && cmd == o.cmd && std::memcmp(data, o.data, count) == 0;
    }
};

Decoded FromRecord(const RXDataRecord& r) {
    Decoded d{};
    d.dest = r.DestinationAddress;
    d.source = r.SourceAddress;
    d.count = r.NumOfDataBytes;
    d.edm = r.EDM;
    d.ack = r.ACK;
    d.cmd = r.CMD;
    std::memcpy(d.data, r.DataBytes, sizeof d.data);
    return d;
}

struct Sent {
    Bytes bytes;
    Decoded expected;
    int edm;
    bool intact = true; // no fault touched its bytes on the wire
};

// What the node reports back through a pipe.
struct NodeReport {
    StatisticsRecord stats;
    uint64_t bytesRead;
    uint64_t streamMismatches; // bytes that differ from the predicted stream
    uint64_t junk;             // bytes the framing model counts as tossed while hunting
    uint64_t frames;           // packets the framing model saw complete
    uint64_t deliveredBytes;   // lengths of the packets that reached the Rx queue
    uint64_t spyPackets;       // packets that reached the monitor queue
    uint64_t stalled;
    uint64_t rejected;  // followed by the wire offset of each rejected packet's first byte,
    uint64_t delivered; // then by this many RXDataRecords and their packets' wire offsets
};

bool WriteAll(int fd, const void* data, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (n > 0) {
        pollfd w{fd, POLLOUT, 0};
        const int r = poll(&w, 1, StallMs);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        const ssize_t put = write(fd, p, n);
        if (put < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (put <= 0) return false;
        p += put;
        n -= static_cast<size_t>(put);
    }
    return true;
}

bool ReadAll(int fd, void* data, size_t n) {
    uint8_t* p = static_cast<uint8_t*>(data);
    while (n > 0) {
        const ssize_t got = read(fd, p, n);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

void MakeRaw(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
    }
}

// The simulated node: reads exactly the predicted stream from `device`, feeding the library.
[[noreturn]] void RunNode(const std::string& device, const Bytes& stream, int reportFd) {
    const int fd = open(device.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) Die("node: cannot open the line");
    MakeRaw(fd);
    ClearStatistics(); // the sender's counts came along with fork()
    SetMyAddress(NodeAddress);

    NodeReport rep{};
    std::vector<RXDataRecord> delivered;
    std::vector<uint64_t> deliveredAt, rejectedAt;
    uint64_t frameAt = 0; // wire offset of the current packet's sync byte
    // Framing model, to know each completed packet's length and header.
    bool collecting = false;
    Bytes frame;
    int length = 0;
    uint8_t buffer[4096];
    while (rep.bytesRead < stream.size()) {
        pollfd p{fd, POLLIN, 0};
        const int r = poll(&p, 1, StallMs);
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) {
            rep.stalled = 1;
            break;
        }
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) break;
        for (ssize_t i = 0; i < got && rep.bytesRead < stream.size(); ++i) {
            const uint8_t b = buffer[i];
            if (b != stream[rep.bytesRead]) ++rep.streamMismatches;
            ++rep.bytesRead;
            const int32_t rejectedBefore = [] {
                StatisticsRecord s;
                GetStatistics(&s);
                return s.RejectedPackets;
            }();
            RXByteIn(b);
            bool completed = false;
            if (!collecting) {
                if (b == 0x54) {
                    collecting = true;
                    frame.assign(1, b);
                    frameAt = rep.bytesRead - 1;
                } else {
                    ++rep.junk;
                }
            } else {
                frame.push_back(b);
                if (frame.size() == 3) length = FrameLength(frame[1], frame[2]);
                if (frame.size() >= 3 && frame.size() == static_cast<size_t>(length)) {
                    collecting = false;
                    completed = true;
                    ++rep.frames;
                }
            }
            if (!completed) continue;
            StatisticsRecord s;
            GetStatistics(&s);
            if (s.RejectedPackets != rejectedBefore) rejectedAt.push_back(frameAt);
            RXDataRecord rec;
            while (GetRXData(&rec)) {
                delivered.push_back(rec);
                deliveredAt.push_back(frameAt);
                rep.deliveredBytes += frame.size();
            }
            while (GetSPYData(&rec))
                ++rep.spyPackets;
        }
    }
    GetStatistics(&rep.stats);
    rep.delivered = delivered.size();
    rep.rejected = rejectedAt.size();
    if (!WriteAll(reportFd, &rep, sizeof rep) ||
        !WriteAll(reportFd, rejectedAt.data(), rejectedAt.size() * sizeof(uint64_t)) ||
        !WriteAll(reportFd, delivered.data(), delivered.size() * sizeof(RXDataRecord)) ||
        !WriteAll(reportFd, deliveredAt.data(), deliveredAt.size() * sizeof(uint64_t)))
        _exit(2);
    _exit(0);
}

struct Line {
    pid_t pid = -1;
    std::string ends[2];
    std::string report; // its closing line on standard error
    int errFd = -1;
};

// Starts `kivo line` with the fault options and reads the two device paths it prints.
Line StartLine(const std::string& kivo, const std::vector<std::string>& faultArgs) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) Die("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    std::vector<std::string> words = {kivo, "line"};
    words.insert(words.end(), faultArgs.begin(), faultArgs.end());
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    Line line;
    if (posix_spawn(&line.pid, kivo.c_str(), &actions, nullptr, argv.data(), environ) != 0)
        Die("cannot start kivo line");
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    line.errFd = err[0];
    std::string text;
    char c;
    int newlines = 0;
    while (newlines < 2 && read(out[0], &c, 1) == 1) {
        if (c == '\n') {
            ++newlines;
            continue;
        }
        line.ends[newlines] += c;
    }
    close(out[0]);
    if (newlines < 2) {
        std::fprintf(stderr, "soak: kivo line printed no device paths\n");
        std::exit(2);
    }
    return line;
}

void StopLine(Line& line) {
    kill(line.pid, SIGTERM);
    char buffer[512];
    ssize_t got;
    while ((got = read(line.errFd, buffer, sizeof buffer)) > 0)
        line.report.append(buffer, static_cast<size_t>(got));
    close(line.errFd);
    int status = 0;
    waitpid(line.pid, &status, 0);
    Check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "kivo line exits cleanly on SIGTERM");
}

bool Flag(int argc, char** argv, const char* name) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return true;
    return false;
}

double Arg(int argc, char** argv, const char* name, double fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return std::strtod(argv[i + 1], nullptr);
    return fallback;
}

const char* StrArg(int argc, char** argv, const char* name) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
    return nullptr;
}

} // namespace

int main(int argc, char** argv) {
    const long packets = static_cast<long>(Arg(argc, argv, "--packets", 1000));
    const uint64_t seed = static_cast<uint64_t>(Arg(argc, argv, "--seed", 1));
    FaultRates rates;
    rates.Drop = Arg(argc, argv, "--drop", 0);
    rates.Flip = Arg(argc, argv, "--flip", 0);
    rates.Insert = Arg(argc, argv, "--insert", 0);
    const char* kivo = StrArg(argc, argv, "--kivo");
    const bool requireCheck = Flag(argc, argv, "--require-check");
    const bool resync = Flag(argc, argv, "--resync");
    kivo::tools::EdmFilter accept;
    if (requireCheck) accept.Accepted = kivo::tools::CheckedEdms;
    std::vector<uint8_t> edms = {0, 1, 2, 3, 4, 5, 6, 7};
    if (const char* list = StrArg(argc, argv, "--edms")) {
        edms.clear();
        for (const char* c = list; *c != 0; ++c)
            if (*c >= '0' && *c <= '7') edms.push_back(static_cast<uint8_t>(*c - '0'));
        if (edms.empty()) {
            std::fprintf(stderr, "soak: --edms names no method 0..7\n");
            return 2;
        }
    }
    signal(SIGPIPE, SIG_IGN);

    // The packets, built and handed out by this process's library as a host would.
    std::mt19937_64 rng(seed);
    const int32_t sources[] = {-1, 0, 1, 200, 300, 70000, 0xFFFFFF};
    std::vector<Sent> sent;
    Bytes stream;
    for (long i = 0; i < packets; ++i) {
        TXDataRecord tx{};
        tx.DestinationAddress = rng() % 8 == 0 ? 0 : NodeAddress;
        const int sizes[] = {0, 1, 2, 8, 9, 16, 64, 200, 512};
        tx.NumOfDataBytes = static_cast<int16_t>(rng() % 2 ? sizes[rng() % 9] : rng() % 513);
        for (auto& b : tx.DataBytes)
            b = static_cast<uint8_t>(rng());
        tx.EDM = edms[static_cast<size_t>(i) % edms.size()];
        tx.ACK = static_cast<uint8_t>(rng() % 4);
        tx.CMD = static_cast<uint8_t>(rng() % 2);
        const int32_t source = sources[rng() % 7];
        SetMyAddress(source);
        if (SendData(&tx) != -1) Die("SendData refused a packet");
        PacketRecord p;
        while (GetTXPacket(&p)) {
            Sent s;
            s.bytes.assign(p.PacketBytes, p.PacketBytes + p.NumOfBytes);
            s.expected = Decoded{
                tx.DestinationAddress, source, tx.NumOfDataBytes, tx.EDM, tx.ACK, tx.CMD, {}};
            std::memcpy(s.expected.data, tx.DataBytes, sizeof tx.DataBytes);
            s.edm = tx.EDM;
            stream.insert(stream.end(), s.bytes.begin(), s.bytes.end());
            sent.push_back(std::move(s));
        }
        RXDataRecord spy;
        while (GetSPYData(&spy)) {
        }
    }
    StatisticsRecord senderStats;
    GetStatistics(&senderStats);
    Check(senderStats.TransmittedPackets == static_cast<int32_t>(sent.size()),
          "sender: TransmittedPackets is the number of packets handed out");
    Check(senderStats.TransmittedBytes == static_cast<int32_t>(stream.size()) &&
              senderStats.TotalBytes == static_cast<int32_t>(stream.size()),
          "sender: TransmittedBytes and TotalBytes are the bytes handed out");

    // The stream as the line delivers it: the line's injector for the direction from end 0 to
    // end 1, applied byte by byte here to learn which packets the faults touched.
    FaultInjector injector(rates, kivo::tools::StreamSeed(seed, 0, 1));
    Bytes wire;
    std::vector<uint64_t> wireStart; // where each sent packet begins on the wire (bytes inserted
                                     // before its sync byte included)
    for (Sent& s : sent) {
        wireStart.push_back(wire.size());
        for (size_t k = 0; k < s.bytes.size(); ++k) {
            const auto before = injector.Counts();
            injector.Apply(&s.bytes[k], 1, wire);
            const auto after = injector.Counts();
            const bool inserted = after.Inserted != before.Inserted;
            if (after.Dropped != before.Dropped || after.Flipped != before.Flipped ||
                (inserted && k > 0))
                s.intact = false;
        }
    }

    // The line: `kivo line` with the same seed and rates, or a pseudo-terminal pair whose
    // master this process writes the faulted stream to.
    Line line;
    int writeFd = -1;
    std::string nodeDevice;
    const Bytes* toWrite = &wire;
    if (kivo) {
        char buf[64];
        std::vector<std::string> args = {"--seed", std::to_string(seed)};
        std::snprintf(buf, sizeof buf, "%.17g", rates.Drop);
        args.insert(args.end(), {"--drop", buf});
        std::snprintf(buf, sizeof buf, "%.17g", rates.Flip);
        args.insert(args.end(), {"--flip", buf});
        std::snprintf(buf, sizeof buf, "%.17g", rates.Insert);
        args.insert(args.end(), {"--insert", buf});
        line = StartLine(kivo, args);
        writeFd = open(line.ends[0].c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (writeFd < 0) Die("cannot open the sender's end of the line");
        MakeRaw(writeFd);
        nodeDevice = line.ends[1];
        toWrite = &stream; // the line applies the faults
    } else {
        writeFd = posix_openpt(O_RDWR | O_NOCTTY);
        if (writeFd < 0 || grantpt(writeFd) != 0 || unlockpt(writeFd) != 0) Die("posix_openpt");
        nodeDevice = ptsname(writeFd);
        fcntl(writeFd, F_SETFL, fcntl(writeFd, F_GETFL) | O_NONBLOCK);
    }

    int report[2];
    if (pipe(report) != 0) Die("pipe");
    const pid_t node = fork();
    if (node < 0) Die("fork");
    if (node == 0) {
        close(report[0]);
        close(writeFd);
        RunNode(nodeDevice, wire, report[1]);
    }
    close(report[1]);
    if (!kivo) {
        // Raw mode on the node's side before the first byte, so that nothing is echoed or cooked.
        const int slave = open(nodeDevice.c_str(), O_RDWR | O_NOCTTY);
        if (slave >= 0) {
            MakeRaw(slave);
            close(slave);
        }
    }
    Check(WriteAll(writeFd, toWrite->data(), toWrite->size()), "the line takes every byte");

    NodeReport rep{};
    std::vector<RXDataRecord> delivered;
    std::vector<uint64_t> deliveredAt, rejectedAt;
    const bool gotReport = ReadAll(report[0], &rep, sizeof rep);
    if (gotReport) {
        rejectedAt.resize(rep.rejected);
        delivered.resize(rep.delivered);
        deliveredAt.resize(rep.delivered);
        Check(ReadAll(report[0], rejectedAt.data(), rejectedAt.size() * sizeof(uint64_t)) &&
                  ReadAll(report[0], delivered.data(), delivered.size() * sizeof(RXDataRecord)) &&
                  ReadAll(report[0], deliveredAt.data(), deliveredAt.size() * sizeof(uint64_t)),
              "the node reports every rejected and delivered packet");
    }
    close(report[0]);
    int status = 0;
    waitpid(node, &status, 0);
    close(writeFd);
    if (kivo) StopLine(line);
    Check(gotReport && WIFEXITED(status) && WEXITSTATUS(status) == 0,
          "the node runs to the end and reports");
    if (!gotReport) return 1;

    // The node's side.
    Check(rep.stalled == 0, "the node never waits 30 s for a byte");
    Check(rep.bytesRead == wire.size() && rep.streamMismatches == 0,
          "the node reads exactly the stream the line's faults predict");
    const StatisticsRecord& st = rep.stats;
    Check(st.TotalBytes == static_cast<int32_t>(wire.size()), "node: TotalBytes counts every byte");
    Check(st.RejectedBytes == static_cast<int32_t>(rep.junk),
          "node: RejectedBytes counts every byte tossed while hunting");
    Check(st.TotalPackets == static_cast<int32_t>(rep.frames),
          "node: TotalPackets counts every completed packet");
    Check(static_cast<uint64_t>(st.TotalPackets) ==
              static_cast<uint64_t>(st.RejectedPackets) + rep.spyPackets,
          "node: TotalPackets = rejected + passed (received or not for this node)");
    Check(st.ReceivedPackets == static_cast<int32_t>(rep.delivered),
          "node: ReceivedPackets counts the packets delivered");
    Check(st.ReceivedBytes == static_cast<int32_t>(rep.deliveredBytes),
          "node: ReceivedBytes is the length of the packets delivered");
    Check(st.TransmittedPackets == 0 && st.TransmittedBytes == 0, "node: sent nothing");

    // The EDM a packet that began at a wire offset was sent with: that of the sent packet whose
    // bytes on the wire hold the offset.
    auto sentEdmAt = [&](uint64_t offset) {
        const auto after = std::upper_bound(wireStart.begin(), wireStart.end(), offset);
        const auto k = after == wireStart.begin() ? 0 : after - wireStart.begin() - 1;
        return sent[static_cast<size_t>(k)].edm;
    };

    // Delivered packets against the packets sent, in order, every outcome under the EDM the
    // packet was sent with.
    struct PerEdm {
        uint64_t sent, delivered, refused, rejected, lost, lostIntact, falseAccepts;
    };
    auto account = [&](const std::vector<RXDataRecord>& got, const std::vector<uint64_t>& gotAt,
                       const std::vector<uint64_t>& failedAt, PerEdm* per) {
        for (const Sent& s : sent)
            ++per[s.edm].sent;
        for (uint64_t at : failedAt)
            ++per[sentEdmAt(at)].rejected;
        std::vector<bool> arrived(sent.size(), false);
        size_t next = 0;
        constexpr size_t Window = 64; // a fault cannot make the node skip further than this
        for (size_t i = 0; i < got.size(); ++i) {
            const RXDataRecord& r = got[i];
            if (!accept.Accepts(r.EDM)) {
                ++per[sentEdmAt(gotAt[i])].refused; // the tools would not take it
                continue;
            }
            const Decoded d = FromRecord(r);
            size_t k = next;
            while (k < sent.size() && k < next + Window && !(sent[k].expected == d))
                ++k;
            if (k < sent.size() && k < next + Window) {
                arrived[k] = true;
                ++per[sent[k].edm].delivered;
                next = k + 1;
            } else {
                ++per[sentEdmAt(gotAt[i])].falseAccepts;
            }
        }
        for (size_t k = 0; k < sent.size(); ++k)
            if (!arrived[k]) {
                ++per[sent[k].edm].lost;
                if (sent[k].intact) ++per[sent[k].edm].lostIntact;
            }
    };
    PerEdm per[8] = {};
    account(delivered, deliveredAt, rejectedAt, per);

    // The same stream through the tools' analyzer with resynchronisation, as `kivo monitor
    // --resync` frames it (with --require-check it refuses methods without a check itself),
    // taking what the node would take: packets for its address or broadcast. Failed and cut
    // packets count as rejected.
    PerEdm resynced[8] = {};
    if (resync) {
        kivo::tools::Analyzer analyzer(true, requireCheck);
        std::vector<kivo::tools::Event> events;
        for (uint8_t b : wire)
            analyzer.Feed(b, 0, events);
        analyzer.Flush(events);
        std::vector<RXDataRecord> good;
        std::vector<uint64_t> goodAt, failedAt;
        uint64_t at = 0; // the events cover the stream in order, each byte once
        for (const kivo::tools::Event& e : events) {
            using kivo::tools::EventKind;
            const int32_t dest = e.Record.DestinationAddress;
            if (e.Kind == EventKind::Good && (dest == NodeAddress || dest == 0)) {
                good.push_back(e.Record);
                goodAt.push_back(at);
            } else if (e.Kind == EventKind::Rejected || e.Kind == EventKind::Cut) {
                failedAt.push_back(at);
            }
            at += e.Raw.size();
        }
        Check(at == wire.size(), "the analyzer accounts for every byte once");
        account(good, goodAt, failedAt, resynced);
    }

    const bool faults = rates.Any();
    std::printf("soak: %zu packets (%ld records), %zu bytes sent, %zu on the wire; seed %" PRIu64
                ", drop %g flip %g insert %g, via %s%s\n",
                sent.size(), packets, stream.size(), wire.size(), seed, rates.Drop, rates.Flip,
                rates.Insert, kivo ? "kivo line" : "a pseudo-terminal",
                requireCheck ? ", taking only packets whose EDM has a check" : "");
    if (kivo) {
        // The line's own count of what it did must be what this driver predicted.
        const auto c = injector.Counts();
        unsigned long long bytes = 0, dropped = 0, flipped = 0, inserted = 0;
        const size_t at = line.report.rfind("kivo line: ");
        const bool parsed =
            at != std::string::npos &&
            std::sscanf(line.report.c_str() + at,
                        "kivo line: %llu bytes relayed, %llu dropped, %llu flipped, %llu inserted",
                        &bytes, &dropped, &flipped, &inserted) == 4;
        Check(parsed && bytes == c.Bytes && dropped == c.Dropped && flipped == c.Flipped &&
                  inserted == c.Inserted,
              "kivo line reports the faults predicted for its seed");
        std::printf("soak: %s", line.report.c_str() + (at == std::string::npos ? 0 : at));
    }
    auto table = [](const PerEdm* per, uint64_t* tot) {
        std::printf(
            "sent EDM   sent  delivered  refused  rejected   lost  lost-intact  false-accepts\n");
        auto row = [](const char* label, const uint64_t* v) {
            std::printf("%8s %6" PRIu64 " %10" PRIu64 " %8" PRIu64 " %9" PRIu64 " %6" PRIu64
                        " %12" PRIu64 " %14" PRIu64 "\n",
                        label, v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
        };
        for (int e = 0; e < 8; ++e) {
            const PerEdm& p = per[e];
            const uint64_t v[7] = {p.sent, p.delivered,  p.refused,     p.rejected,
                                   p.lost, p.lostIntact, p.falseAccepts};
            const char label[2] = {static_cast<char>('0' + e), 0};
            row(label, v);
            for (int i = 0; i < 7; ++i)
                tot[i] += v[i];
        }
        row("all", tot);
    };
    uint64_t tot[7] = {};
    table(per, tot);
    std::printf("node statistics: rejected packets %d, received %d, total %d, rejected bytes %d, "
                "received bytes %d, total bytes %d; not for it %" PRIu64 "\n",
                st.RejectedPackets, st.ReceivedPackets, st.TotalPackets, st.RejectedBytes,
                st.ReceivedBytes, st.TotalBytes,
                rep.spyPackets - static_cast<uint64_t>(st.ReceivedPackets));

    if (!faults) {
        Check(tot[1] + tot[2] == sent.size() && tot[4] == 0,
              "without faults every packet arrives intact");
        Check(tot[3] == 0 && tot[6] == 0 && st.RejectedBytes == 0,
              "without faults nothing is rejected or falsely accepted");
    }
    if (requireCheck) {
        Check(per[4].falseAccepts == 0 && per[5].falseAccepts == 0,
              "taking only packets with a check: no false accept of a packet sent with the "
              "16- or 32-bit check");
        Check(per[0].delivered + per[1].delivered + per[6].delivered + per[7].delivered == 0,
              "taking only packets with a check: nothing sent without one is delivered");
    }
    if (resync) {
        std::printf("with resynchronisation (the tools' analyzer, kivo monitor --resync):\n");
        uint64_t rtot[7] = {};
        table(resynced, rtot);
        if (requireCheck) {
            // EDM 2 and 3 may still lose one: a broken packet that passes its 8-bit check by
            // chance (1 in 256) takes the bytes its header announced.
            Check(resynced[4].lostIntact == 0 && resynced[5].lostIntact == 0,
                  "resynchronising: no packet sent with the 16- or 32-bit check is lost though "
                  "intact");
            Check(resynced[4].falseAccepts == 0 && resynced[5].falseAccepts == 0,
                  "resynchronising: no false accept of a packet sent with the 16- or 32-bit "
                  "check");
        }
    }
    if (failures) std::printf("soak: %d check(s) failed\n", failures);
    return failures ? 1 : 0;
}
