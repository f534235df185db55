#include "session.h"

#include "cli.h"
#include "commands.h"
#include "json.h"
#include "serial.h"
#include "signals.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>

namespace kivo::tools {

namespace {

// A request line longer than this is refused whole (and skipped to its end) instead of
// growing the buffer without bound.
constexpr size_t MaxLineBytes = 64 * 1024;

int64_t NowNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

class Session {
  public:
    Session(SerialPort& port, const SessionOptions& options) : port_(port), options_(options) {}

    // Reads what the device has and hands each good packet on. Returns the awaited answer when
    // one completed (later bytes stay for the next call).
    std::optional<StreamDecoder::Packet> Drain(const SendRequest* awaited) {
        std::optional<StreamDecoder::Packet> answer;
        for (uint8_t b : port_.ReadAvailable()) {
            StreamDecoder::Result res = decoder_.Feed(b);
            if (!res.Completed || !res.Completed->Good) continue;
            StreamDecoder::Packet& p = *res.Completed;
            if (awaited && !answer && p.Record.SourceAddress == awaited->To &&
                p.Record.DestinationAddress == awaited->From) {
                answer = std::move(p);
                answeredAt_ = NowNs();
            } else if (options_.Unsolicited) {
                Emit(SessionUnsolicitedLine(PacketJson(p.Record, p.Raw, "in")) + "\n");
            }
        }
        return answer;
    }

    void Handle(const std::string& line) {
        SessionRequest r;
        try {
            r = ParseSessionRequest(line, options_.Defaults);
        } catch (const SessionRequestError& e) {
            Emit(SessionErrorLine(e.Id, e.what()) + "\n");
            return;
        }
        const int64_t start = NowNs();
        for (const BuiltPacket& p : BuildPackets(r.Packet))
            if (!port_.SendFramed(p.Bytes)) return; // stopped during the carrier wait
        // Broadcasts and packets without a destination get no answer from a node.
        if (r.WaitMs == 0 || r.Packet.To <= 0) {
            Emit(SessionSentLine(r.Id) + "\n");
            return;
        }
        const int64_t deadline = start + static_cast<int64_t>(r.WaitMs) * 1000000;
        for (;;) {
            if (std::optional<StreamDecoder::Packet> a = Drain(&r.Packet)) {
                Emit(SessionAnswerLine(r.Id, static_cast<double>(answeredAt_ - start) / 1e6,
                                       PacketJson(a->Record, a->Raw, "in")) +
                     "\n");
                return;
            }
            const int64_t left = deadline - NowNs();
            if (left <= 0) break;
            pollfd p{port_.Fd(), POLLIN, 0};
            const int rc = WaitForNs(&p, 1, left);
            if (rc < 0 && StopRequested()) break;
        }
        Emit(SessionTimeoutLine(r.Id, r.WaitMs) + "\n");
    }

  private:
    SerialPort& port_;
    SessionOptions options_;
    StreamDecoder decoder_;
    int64_t answeredAt_ = 0;
};

} // namespace

int RunSessionLoop(SerialPort& port, int input, const SessionOptions& options) {
    Session session(port, options);
    std::string pending;
    bool skipping = false; // inside a line that was too long
    bool inputOpen = true;
    char buffer[4096];
    while (inputOpen && !StopRequested()) {
        pollfd fds[2] = {{input, POLLIN, 0}, {port.Fd(), POLLIN, 0}};
        const int r = WaitFor(fds, 2, -1);
        if (r < 0) {
            if (StopRequested()) break;
            if (errno == EINTR) continue;
            throw Failure(std::string("poll failed: ") + std::strerror(errno));
        }
        if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) session.Drain(nullptr);
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        const ssize_t got = ::read(input, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            throw Failure(std::string("cannot read the requests: ") + std::strerror(errno));
        }
        if (got == 0) {
            inputOpen = false;
            if (!skipping && !pending.empty()) pending.push_back('\n'); // a last unended line
        } else {
            pending.append(buffer, static_cast<size_t>(got));
        }
        size_t pos = 0;
        for (size_t nl; (nl = pending.find('\n', pos)) != std::string::npos && !StopRequested();
             pos = nl + 1) {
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
        if (pending.size() > MaxLineBytes) {
            if (!skipping)
                Emit(SessionErrorLine("", "request line longer than " +
                                              std::to_string(MaxLineBytes) + " bytes") +
                     "\n");
            skipping = true;
            pending.clear();
        }
    }
    return ExitOk;
}

} // namespace kivo::tools
