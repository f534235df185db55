#include "session.h"

#include "answer.h"
#include "cli.h"
#include "json.h"
#include "listen.h"
#include "monotonic.h"
#include "output.h"
#include "serial.h"
#include "signals.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kivo::tools {

namespace {

// A request line longer than this is refused whole (and skipped to its end) instead of
// growing the buffer without bound.
constexpr size_t MaxLineBytes = 64 * 1024;

class Session {
  public:
    Session(SerialPort& port, const SessionOptions& options) : port_(port), options_(options) {}

    // Takes what the device has received while no request waits.
    void Idle() {
        Listen(port_, state_, 0, [&](const StreamDecoder::Packet& p) {
            if (p.Good && options_.Accept.Accepts(p.Record.EDM)) Unsolicited(p);
            return true;
        });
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
            if (!port_.SendFramed(p.Bytes))
                throw Interrupted("interrupted while the line was busy");
        if (r.WaitMs == 0 || !WhyNoAnswer(r.Packet).empty()) {
            Emit(SessionSentLine(r.Id) + "\n");
            return;
        }
        const auto answer = WaitForAnswer(port_, state_, r.Packet, r.WaitMs, options_.Accept,
                                          [&](const StreamDecoder::Packet& p) { Unsolicited(p); });
        if (!answer) {
            Emit(SessionTimeoutLine(r.Id, r.WaitMs) + "\n");
            return;
        }
        Emit(SessionAnswerLine(r.Id, static_cast<double>(NowNs() - start) / 1e6,
                               PacketJson(answer->Record, answer->Raw, "in")) +
             "\n");
    }

  private:
    void Unsolicited(const StreamDecoder::Packet& p) {
        if (options_.Unsolicited)
            Emit(SessionUnsolicitedLine(PacketJson(p.Record, p.Raw, "in")) + "\n");
    }

    SerialPort& port_;
    SessionOptions options_;
    ListenState state_;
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
        if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) session.Idle();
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
