#include "listen.h"

#include "bus_timing.h"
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
        if (!res.Completed) continue;
        res.Completed->TimeNs = state.UnreadNs;
        if (!onPacket(*res.Completed)) {
            state.Unread.erase(state.Unread.begin(),
                               state.Unread.begin() + static_cast<std::ptrdiff_t>(i + 1));
            return false;
        }
    }
    state.Unread.clear();
    return true;
}

// The line has been quiet for a gap: a packet still in progress will not be completed by the
// bytes of the next one.
void GoQuiet(ListenState& state) {
    state.Quiet = true;
    state.Decoder.LineQuiet();
}

} // namespace

int64_t QuietDueNs(const ListenState& state) {
    if (state.GapNs <= 0 || state.Quiet) return -1;
    return state.LastByteNs + (state.Decoder.Pending().empty() ? state.GapNs : DropNs(state.GapNs));
}

ListenEnd Listen(SerialPort& port, int timeoutMs,
                 const std::function<bool(const StreamDecoder::Packet&)>& onPacket) {
    ListenState state;
    return Listen(port, state, timeoutMs, onPacket);
}

ListenEnd Listen(SerialPort& port, ListenState& state, int timeoutMs,
                 const std::function<bool(const StreamDecoder::Packet&)>& onPacket,
                 const QuietHandler& onQuiet, const ReadHandler& onRead) {
    if (!Decode(state, onPacket)) return ListenEnd::Done; // what the last spell left
    const int64_t deadline = timeoutMs >= 0 ? NowNs() + int64_t{timeoutMs} * 1000000 : -1;
    const int watch = OutputWatchFd();
    for (;;) {
        int64_t now = NowNs();
        const int64_t quietAt = QuietDueNs(state);
        int64_t wait = deadline >= 0 ? std::max<int64_t>(0, deadline - now) : -1;
        if (quietAt >= 0) {
            const int64_t untilQuiet = std::max<int64_t>(0, quietAt - now);
            wait = wait < 0 ? untilQuiet : std::min(wait, untilQuiet);
        }
        pollfd fds[2] = {{port.Fd(), POLLIN, 0}, {watch, 0, 0}};
        const int r = WaitForNs(fds, watch >= 0 ? 2 : 1, wait);
        if (r < 0) {
            if (StopRequested()) return ListenEnd::Stopped;
            if (ReportRequested()) return ListenEnd::Report;
            if (errno == EINTR) continue;
            throw Failure(std::string("poll failed: ") + std::strerror(errno));
        }
        if (watch >= 0 && r > 0) CheckOutputWatch(fds[1].revents);
        if (r > 0 && fds[0].revents != 0) {
            state.Unread = port.ReadAvailable();
            now = NowNs();
            if (!state.Unread.empty()) {
                state.UnreadNs = now;
                state.LastByteNs = now;
                state.Quiet = false;
                if (onRead) onRead();
            }
            if (!Decode(state, onPacket)) return ListenEnd::Done;
        } else if (quietAt >= 0 && NowNs() >= quietAt) {
            // Nothing waits to be read, so nothing has arrived since the last read: the line
            // has been quiet for the gap, however long this process was busy meanwhile.
            GoQuiet(state);
            if (onQuiet && !onQuiet()) return ListenEnd::Done;
            continue;
        }
        // Bytes that had arrived by the deadline were still taken: timeoutMs 0 reads only those.
        if (deadline >= 0 && NowNs() >= deadline) return ListenEnd::TimedOut;
    }
}

} // namespace kivo::tools
