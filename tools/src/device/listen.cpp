#include "listen.h"

#include "cli.h"
#include "monotonic.h"
#include "output.h"
#include "serial.h"
#include "signals.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kivo::tools {

namespace {

// Feeds the unread bytes; false, with the rest kept, when onPacket said stop.
bool Decode(ListenState& state, const std::function<bool(const StreamDecoder::Packet&)>& onPacket) {
    for (size_t i = 0; i < state.Unread.size(); ++i) {
        StreamDecoder::Result res = state.Decoder.Feed(state.Unread[i]);
        if (res.Completed && !onPacket(*res.Completed)) {
            state.Unread.erase(state.Unread.begin(),
                               state.Unread.begin() + static_cast<std::ptrdiff_t>(i + 1));
            return false;
        }
    }
    state.Unread.clear();
    return true;
}

} // namespace

ListenEnd Listen(SerialPort& port, int timeoutMs,
                 const std::function<bool(const StreamDecoder::Packet&)>& onPacket) {
    ListenState state;
    return Listen(port, state, timeoutMs, onPacket);
}

ListenEnd Listen(SerialPort& port, ListenState& state, int timeoutMs,
                 const std::function<bool(const StreamDecoder::Packet&)>& onPacket) {
    if (!Decode(state, onPacket)) return ListenEnd::Done; // what the last spell left
    const int64_t deadline = timeoutMs >= 0 ? NowMs() + timeoutMs : -1;
    const int watch = OutputWatchFd();
    for (;;) {
        int wait = -1;
        if (deadline >= 0) wait = static_cast<int>(std::max<int64_t>(0, deadline - NowMs()));
        pollfd fds[2] = {{port.Fd(), POLLIN, 0}, {watch, 0, 0}};
        const int r = WaitFor(fds, watch >= 0 ? 2 : 1, wait);
        if (r < 0) {
            if (StopRequested()) return ListenEnd::Stopped;
            if (ReportRequested()) return ListenEnd::Report;
            if (errno == EINTR) continue;
            throw Failure(std::string("poll failed: ") + std::strerror(errno));
        }
        if (r == 0) return ListenEnd::TimedOut; // only with a deadline: nothing more came
        if (watch >= 0) CheckOutputWatch(fds[1].revents);
        if (fds[0].revents != 0) {
            state.Unread = port.ReadAvailable();
            if (!Decode(state, onPacket)) return ListenEnd::Done;
        }
        // Bytes that had arrived by the deadline were still taken: timeoutMs 0 reads only those.
        if (deadline >= 0 && NowMs() >= deadline) return ListenEnd::TimedOut;
    }
}

} // namespace kivo::tools
