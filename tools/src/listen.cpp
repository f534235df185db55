/*
 * Waits for device bytes, decodes them and passes on the packets, while also watching the
 * deadline, the stop signals and the reader of standard output. The decoder lives for one call, so
 * a packet half received at return is not carried into the next call.
 */
#include "listen.h"

#include "cli.h"
#include "monotonic.h"
#include "output.h"
#include "serial.h"
#include "signals.h"

#include <poll.h>

#include <cerrno>
#include <cstring>

namespace kivo::tools {

ListenEnd Listen(SerialPort& port, int timeoutMs,
                 const std::function<bool(const StreamDecoder::Packet&)>& onPacket) {
    StreamDecoder decoder;
    const int64_t deadline = timeoutMs >= 0 ? NowMs() + timeoutMs : -1;
    const int watch = OutputWatchFd();
    for (;;) {
        int wait = -1;
        if (deadline >= 0) {
            const int64_t left = deadline - NowMs();
            if (left <= 0) return ListenEnd::TimedOut;
            wait = static_cast<int>(left);
        }
        // No events are asked for on the output descriptor, since poll reports errors and hang-ups
        // anyway.
        pollfd fds[2] = {{port.Fd(), POLLIN, 0}, {watch, 0, 0}};
        const int r = WaitFor(fds, watch >= 0 ? 2 : 1, wait);
        if (r < 0) {
            // Asked before EINTR, as the signal that stops the program can be what interrupted the
            // wait.
            if (StopRequested()) return ListenEnd::Stopped;
            if (errno == EINTR) continue;
            throw Failure(std::string("poll failed: ") + std::strerror(errno));
        }
        if (watch >= 0) CheckOutputWatch(fds[1].revents);
        if (fds[0].revents == 0) continue;
        for (uint8_t b : port.ReadAvailable()) {
            StreamDecoder::Result res = decoder.Feed(b);
            if (res.Completed && !onPacket(*res.Completed)) return ListenEnd::Done;
        }
    }
}

} // namespace kivo::tools
