/*
 * Serves request lines from an input descriptor over one open serial device and writes results as
 * JSON lines. One loop polls both: device bytes go to the master through Idle, and input is cut
 * into lines that are parsed and run one at a time. A running request blocks the loop, so later
 * lines wait. The master holds results back, so the loop flushes before it polls and once more
 * when it ends.
 */
#include "session.h"

#include "cli.h"
#include "json.h"
#include "master_device.h"
#include "monotonic.h"
#include "output.h"
#include "serial.h"
#include "signals.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kivo::tools {

namespace {

// A request line longer than this is refused whole (and skipped to its end) instead of
// growing the buffer without bound.
constexpr size_t MaxLineBytes = 64 * 1024;

// The result callback captures this, so a Session must stay where it was built; the port is held
// by reference and must outlive it.
class Session {
  public:
    Session(SerialPort& port, const SessionOptions& options)
        : options_(options), master_(port, {options.Baud, options.GapNs, options.Accept},
                                     [this](const MasterResult& r) { Result(r); }) {}

    // Takes what the device has received while no request waits.
    void Idle() { master_.Idle(); }
    void Flush() { master_.Flush(); }
    int64_t IdleWakeNs() const { return master_.IdleWakeNs(); }

    void Handle(const std::string& line) {
        SessionRequest r;
        try {
            r = ParseSessionRequest(line, options_.Defaults);
        } catch (const SessionRequestError& e) {
            master_.Flush(); // the results before it come first
            Emit(SessionErrorLine(e.Id, e.what()) + "\n");
            return;
        }
        // Blocks until the request has its result. A Failure is not caught here and ends the
        // session loop.
        master_.Run(r.ForMaster());
    }

  private:
    void Result(const MasterResult& r) {
        if (r.Result == MasterResult::Kind::Unsolicited && !options_.Unsolicited) return;
        Emit(SessionResultLine(r) + "\n");
    }

    SessionOptions options_;
    DeviceMaster master_;
};

} // namespace

int RunSessionLoop(SerialPort& port, int input, const SessionOptions& options) {
    Session session(port, options);
    std::string pending;
    bool skipping = false; // inside a line that was too long
    bool inputOpen = true;
    char buffer[4096];
    while (inputOpen && !StopRequested()) {
        session.Flush();
        pollfd fds[2] = {{input, POLLIN, 0}, {port.Fd(), POLLIN, 0}};
        // Between requests the line's gap still counts: a packet cut short is dropped then.
        const int64_t wake = session.IdleWakeNs();
        // A wake time already past gives 0, because -1 stands for a wait without a time limit.
        const int r = WaitForNs(fds, 2, wake < 0 ? -1 : std::max<int64_t>(0, wake - NowNs()));
        if (r < 0) {
            if (StopRequested()) break;
            if (errno == EINTR) continue;
            throw Failure(std::string("poll failed: ") + std::strerror(errno));
        }
        // A timeout with nothing received still runs Idle, so that the master learns the line went
        // quiet.
        if (r == 0 || (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) session.Idle();
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        const ssize_t got = ::read(input, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            throw Failure(std::string("cannot read the requests: ") + std::strerror(errno));
        }
        // The added newline sends an unended last line through the loop below; the tail of an
        // overlong line gets none and is dropped.
        if (got == 0) {
            inputOpen = false;
            if (!skipping && !pending.empty()) pending.push_back('\n'); // a last unended line
        } else {
            pending.append(buffer, static_cast<size_t>(got));
        }
        size_t pos = 0;
        for (size_t nl; (nl = pending.find('\n', pos)) != std::string::npos && !StopRequested();
             pos = nl + 1) {
            // This newline ends the refused line: what stands before it is dropped, and the next
            // line counts again.
            if (skipping) {
                skipping = false;
                continue;
            }
            std::string line = pending.substr(pos, nl - pos);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.find_first_not_of(" \t") == std::string::npos) continue;
            session.Handle(line);
        }
        pending.erase(0, pos);
        // Without a newline, 65536 pending bytes are still kept and 65537 are refused.
        if (pending.size() > MaxLineBytes) {
            session.Flush();
            // One error for each overlong line: while skipping, further chunks are discarded
            // silently.
            if (!skipping)
                Emit(SessionErrorLine("", "request line longer than " +
                                              std::to_string(MaxLineBytes) + " bytes") +
                     "\n");
            skipping = true;
            pending.clear();
        }
    }
    session.Flush();
    return ExitOk;
}

} // namespace kivo::tools
