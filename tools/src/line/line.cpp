#include "line.h"

#include "cli.h"
#include "monotonic.h"
#include "signals.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace kivo::tools {

namespace {

// Bytes buffered for one end before the relay stops reading the other ends. A reader that keeps
// up within this much never loses a byte; one that reads nothing for StuckMs is taken to be
// absent, and its bytes are dropped from then on, so an end nobody opened cannot stall the line.
constexpr size_t OutCap = 256 * 1024;
constexpr int64_t StuckMs = 1000;

// A paced end is read only while fewer bytes than this wait for its transmitter, the way a
// UART's driver buffer fills: then its program's writes block instead of queuing without end.
constexpr size_t PacedQueueCap = 4096;

void SetNonBlocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

} // namespace

VirtualLine::VirtualLine(const LineOptions& options) : options_(options) {
    ends_.resize(static_cast<size_t>(options.Ends));
    for (End& e : ends_) {
        e.Master = posix_openpt(O_RDWR | O_NOCTTY);
        if (e.Master < 0 || grantpt(e.Master) != 0 || unlockpt(e.Master) != 0)
            throw Failure(std::string("cannot create a pseudo-terminal: ") + std::strerror(errno));
        fcntl(e.Master, F_SETFD, FD_CLOEXEC);
        const char* name = ptsname(e.Master);
        if (name == nullptr)
            throw Failure(std::string("cannot name a pseudo-terminal: ") + std::strerror(errno));
        e.Path = name;
        e.Slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (e.Slave < 0) throw Failure(e.Path + ": cannot open: " + std::strerror(errno));
        // Raw from the start: a cooked pty would echo bytes back into the line.
        termios t{};
        tcgetattr(e.Slave, &t);
        cfmakeraw(&t);
        cfsetispeed(&t, B9600);
        cfsetospeed(&t, B9600);
        tcsetattr(e.Slave, TCSANOW, &t);
        SetNonBlocking(e.Master);
    }
    injectors_.resize(ends_.size());
    for (size_t from = 0; from < ends_.size(); ++from)
        for (size_t to = 0; to < ends_.size(); ++to)
            injectors_[from].emplace_back(
                options.Faults,
                StreamSeed(options.Seed, static_cast<int>(from), static_cast<int>(to)));
    if (options.Baud > 0)
        bus_ = std::make_unique<PacedBus>(ends_.size(), options.Baud, options.Seed);
    if (options.Links.size() > ends_.size())
        throw Failure(std::to_string(options.Links.size()) + " links for " +
                      std::to_string(ends_.size()) + " ends");
    links_.reserve(options.Links.size());
    for (size_t i = 0; i < options.Links.size(); ++i)
        links_.emplace_back(options.Links[i], ends_[i].Path);
}

VirtualLine::~VirtualLine() {
    links_.clear(); // the names go before the devices they name
    for (End& e : ends_) {
        if (e.Slave >= 0) ::close(e.Slave);
        if (e.Master >= 0) ::close(e.Master);
    }
}

std::vector<std::string> VirtualLine::Paths() const {
    std::vector<std::string> paths;
    for (const End& e : ends_)
        paths.push_back(e.Path);
    return paths;
}

FaultCounts VirtualLine::Counts() const {
    FaultCounts total;
    for (const auto& row : injectors_)
        for (const FaultInjector& f : row)
            total += f.Counts();
    return total;
}

std::vector<VirtualLine::EndReport> VirtualLine::Reports() const {
    std::vector<EndReport> reports;
    for (size_t i = 0; i < ends_.size(); ++i) {
        EndReport r;
        r.Path = ends_[i].Path;
        r.Sent = ends_[i].Sent;
        r.Received = ends_[i].Received;
        if (bus_) r.Collided = bus_->Counts(i).Collided;
        for (size_t from = 0; from < ends_.size(); ++from)
            r.Faults += injectors_[from][i].Counts();
        r.DroppedForSlowReader = ends_[i].Dropped;
        r.RawModeRestored = ends_[i].RawRestored;
        reports.push_back(r);
    }
    return reports;
}

uint64_t VirtualLine::Collisions() const {
    uint64_t n = 0;
    for (size_t i = 0; bus_ && i < ends_.size(); ++i)
        n += bus_->Counts(i).Collided;
    return n;
}

std::string VirtualLine::ReportText() const {
    std::string text;
    char row[512];
    const std::vector<EndReport> ends = Reports();
    for (const EndReport& e : ends) {
        std::snprintf(row, sizeof row,
                      "kivo line: %s: %" PRIu64 " bytes sent, %" PRIu64 " collided; %" PRIu64
                      " received, %" PRIu64 " dropped, %" PRIu64 " flipped, %" PRIu64 " inserted\n",
                      e.Path.c_str(), e.Sent, e.Collided, e.Received, e.Faults.Dropped,
                      e.Faults.Flipped, e.Faults.Inserted);
        text += row;
    }
    for (const EndReport& e : ends)
        if (e.RawModeRestored != 0) {
            std::snprintf(row, sizeof row,
                          "kivo line: %s was set back to raw mode %" PRIu64
                          " times (its program turned echo or translation on)\n",
                          e.Path.c_str(), e.RawModeRestored);
            text += row;
        }
    // The totals come last: scripts read the last line.
    const FaultCounts c = Counts();
    std::snprintf(row, sizeof row,
                  "kivo line: %" PRIu64 " bytes relayed, %" PRIu64 " dropped, %" PRIu64
                  " flipped, %" PRIu64 " inserted",
                  c.Bytes, c.Dropped, c.Flipped, c.Inserted);
    text += row;
    if (Paced()) text += ", " + std::to_string(Collisions()) + " collided";
    for (const EndReport& e : ends)
        if (e.DroppedForSlowReader != 0)
            text += ", " + std::to_string(e.DroppedForSlowReader) +
                    " dropped for a slow reader on " + e.Path;
    return text + "\n";
}

void VirtualLine::Deliver(size_t from, const uint8_t* data, size_t n) {
    std::vector<uint8_t> faulted;
    for (size_t to = 0; to < ends_.size(); ++to) {
        if (to == from) continue;
        faulted.clear();
        injectors_[from][to].Apply(data, n, faulted);
        End& e = ends_[to];
        if (e.Deaf) {
            e.Dropped += faulted.size();
            continue;
        }
        e.Out.insert(e.Out.end(), faulted.begin(), faulted.end());
        e.Received += faulted.size();
    }
}

void VirtualLine::KeepRaw(End& e) {
    termios t{};
    if (tcgetattr(e.Slave, &t) != 0) return;
    const bool raw =
        (t.c_lflag & (ECHO | ECHONL | ICANON | ISIG | IEXTEN)) == 0 &&
        (t.c_iflag & (IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON)) == 0 &&
        (t.c_oflag & OPOST) == 0;
    if (raw) return;
    cfmakeraw(&t); // keeps the speed and the character size the end's program chose
    if (tcsetattr(e.Slave, TCSANOW, &t) == 0) ++e.RawRestored;
}

void VirtualLine::Flush(End& e) {
    // An end that echoes would send every byte written to it back into the line.
    if (Pending(e) > 0) KeepRaw(e);
    while (Pending(e) > 0) {
        const ssize_t put = ::write(e.Master, e.Out.data() + e.OutStart, Pending(e));
        if (put <= 0) break; // EAGAIN: the end's input buffer is full
        e.OutStart += static_cast<size_t>(put);
        e.Deaf = false;
        e.StuckSinceMs = -1;
    }
    if (Pending(e) == 0) {
        e.Out.clear();
        e.OutStart = 0;
    } else if (e.OutStart > OutCap) {
        e.Out.erase(e.Out.begin(), e.Out.begin() + static_cast<std::ptrdiff_t>(e.OutStart));
        e.OutStart = 0;
    }
}

bool VirtualLine::CheckBackPressure() {
    bool full = false;
    const int64_t now = NowMs();
    for (End& e : ends_) {
        if (Pending(e) < OutCap) continue;
        if (e.StuckSinceMs < 0) e.StuckSinceMs = now;
        if (now - e.StuckSinceMs >= StuckMs) {
            e.Dropped += Pending(e);
            e.Out.clear();
            e.OutStart = 0;
            e.Deaf = true;
            e.StuckSinceMs = -1;
        } else {
            full = true;
        }
    }
    return full;
}

void VirtualLine::Run(const std::function<void()>& onReport) {
    // A paced line wakes for every byte's stop bit; the kernel's default timer slack (50 us)
    // would make each wake-up that much late.
    if (bus_) prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    std::vector<pollfd> fds(ends_.size());
    std::vector<PacedBus::Arrival> arrived;
    uint8_t buffer[4096];
    while (!StopRequested()) {
        if (TakeReportRequest() && onReport) onReport();
        // Paced: hand over every byte whose stop bit has left by now.
        int64_t timeoutNs = -1;
        if (bus_) {
            arrived.clear();
            bus_->Arrived(NowNs(), arrived);
            for (const PacedBus::Arrival& a : arrived)
                Deliver(a.From, &a.Byte, 1);
            for (End& e : ends_)
                Flush(e);
            if (const int64_t next = bus_->NextArrival(); next >= 0)
                timeoutNs = std::max<int64_t>(0, next - NowNs());
        }
        // Stop reading while some end that is still read has a full buffer (back-pressure).
        const bool full = CheckBackPressure();
        if (full && (timeoutNs < 0 || timeoutNs > 100000000)) timeoutNs = 100000000;
        for (size_t i = 0; i < ends_.size(); ++i) {
            const bool read = !full && (!bus_ || bus_->Queued(i) < PacedQueueCap);
            fds[i].fd = ends_[i].Master;
            fds[i].events = static_cast<short>(
                (read ? POLLIN : 0) | (Pending(ends_[i]) > 0 || ends_[i].Deaf ? POLLOUT : 0));
            fds[i].revents = 0;
        }
        const int r = WaitForNs(fds.data(), fds.size(), timeoutNs);
        if (r < 0) {
            if (errno == EINTR) continue;
            throw Failure(std::string("poll failed: ") + std::strerror(errno));
        }
        for (size_t i = 0; i < ends_.size(); ++i) {
            End& e = ends_[i];
            if ((fds[i].revents & POLLIN) != 0) {
                const ssize_t got = ::read(e.Master, buffer, sizeof buffer);
                if (got > 0) {
                    e.Sent += static_cast<uint64_t>(got);
                    if (bus_)
                        bus_->Transmit(i, buffer, static_cast<size_t>(got), NowNs());
                    else
                        Deliver(i, buffer, static_cast<size_t>(got));
                }
            }
            if ((fds[i].revents & POLLOUT) != 0) e.Deaf = false;
        }
        for (End& e : ends_)
            Flush(e);
    }
}

} // namespace kivo::tools
