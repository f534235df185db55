// The analyzer on a live device, and the pieces shared by what reads or replays captures.
#ifndef KIVO_TOOLS_CAPTURE_H
#define KIVO_TOOLS_CAPTURE_H

#include "analyzer.h"
#include "pcapng.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kivo::tools {

class Metrics;
class Reconnector;
class SerialPort;

// The line is taken as quiet after this long without a byte: what the analyzer holds back (a
// packet still short of bytes, a junk run) is then reported instead of waiting for more.
constexpr int QuietMs = 100;

// Time stamps for the bytes of one read that returned at readUs: the last byte arrived then,
// each earlier one a character time (10 bits at the baud rate) before the next, and none before
// the previous read's last byte (`floorUs`). Baud 0 gives them all the read's time (on a
// pseudo-terminal, which has no character time).
std::vector<int64_t> ByteTimes(size_t n, int64_t readUs, long baud, int64_t floorUs);

// Feeds the bytes of one read that returned at readUs to the analyzer, stamped by ByteTimes
// after *lastByteUs, and moves *lastByteUs to the last one's stamp (unchanged for no bytes).
void FeedRead(Analyzer& analyzer, const std::vector<uint8_t>& bytes, int64_t readUs, long baud,
              int64_t* lastByteUs, std::vector<Event>& out);

// Counts one event of the analyzer in the metrics: a packet by status and EDM, or junk.
void CountEvent(Metrics& metrics, const Event& e);

struct LiveAnalysis {
    Framing Frame;
    int StatsEverySeconds = 0; // 0: no statistics while running
    std::function<void(const Event&)> OnEvent;
    std::function<void(const AnalyzerCounts&)> OnStats;
    // Called before each wait; returning false ends the run (a capture whose reader went away).
    std::function<bool()> KeepGoing;
    // End (OutputClosed) as soon as the reader of standard output goes away, also while the
    // line is quiet: for views that print to standard output.
    bool WatchOutput = false;
    // With a reconnector, a device that goes away is waited for (the line's pending bytes are
    // reported first) while statistics and the output watch go on; OnGap is told the outage
    // (its start and end, wall-clock microseconds) when the device is open again.
    Reconnector* Reconnect = nullptr;
    std::function<void(int64_t lostAtUs, int64_t backAtUs)> OnGap;
    // Every event and the device's state are counted here too, when set.
    Metrics* Count = nullptr;
};

// Reads the device until a stop signal, reporting each event as it completes; at the end the
// pending bytes are flushed. Returns the analyzer's counts; when the device goes away (and
// run.Reconnect is not set) it flushes, leaves the counts in *gone and throws Failure.
AnalyzerCounts AnalyzeLive(SerialPort& port, long baud, const LiveAnalysis& run,
                           AnalyzerCounts* gone = nullptr);

// Analyzes the device live and writes each event to fd as a pcapng record, until a stop
// signal or until fd no longer takes data (Error is then the errno of the failed write).
// Throws Failure as AnalyzeLive does.
// `alsoShow` sees each event too, `onStats` the counts every `statsEvery` seconds. With
// `reconnect` the capture goes on in the same file after the device went away and came back:
// the first record after the outage carries a second comment, "gap: " and OutageText, which
// Wireshark shows among the packet's comments and the capture reader keeps in Gap.
struct CaptureResult {
    AnalyzerCounts Counts;
    int Error = 0;
};
CaptureResult CaptureToFd(SerialPort& port, long baud, int fd, const std::string& device,
                          Framing framing, int statsEvery,
                          const std::function<void(const Event&)>& alsoShow,
                          const std::function<void(const AnalyzerCounts&)>& onStats,
                          AnalyzerCounts* gone = nullptr, Reconnector* reconnect = nullptr,
                          Metrics* count = nullptr);

// The events of a capture, record by record: each record analyzed on its own from its time
// stamp on (a record is one event when the tools wrote it, any stretch of the line otherwise),
// its bytes a character time at `baud` apart; the counts run from the first record's time.
class CaptureAnalysis {
  public:
    CaptureAnalysis(Framing framing, long baud);
    // Appends the events of one record to *events.
    void Add(const CaptureRecord& record, std::vector<Event>* events);
    const AnalyzerCounts& Counts() const { return analyzer_.Counts(); }

  private:
    Analyzer analyzer_;
    int64_t characterUs_;
    bool first_ = true;
};

// The events of a capture in memory appended to *events; returns the counts.
AnalyzerCounts AnalyzeCapture(const Capture& capture, Framing framing, long baud,
                              std::vector<Event>* events);

// "hh:mm:ss.uuuuuu | gap: the device was away from ... for ... s\n": the line the text views
// show for an outage marked on a record (its Gap), before that record's events.
std::string GapLine(const CaptureRecord& record);

// The events of a capture file handed to onEvent as its records are read; returns the counts.
// A record that carries an outage's mark goes to onGap (when given) before its events.
// Throws Failure as CaptureFile::Next does (for a stream, after the events before the damage).
AnalyzerCounts AnalyzeCaptureFile(CaptureFile& file, Framing framing, long baud,
                                  const std::function<void(const Event&)>& onEvent,
                                  const std::function<void(const CaptureRecord&)>& onGap = {});

// When each record of a capture goes out, in microseconds after the first, for a replay `speed`
// times as fast as the original (speed > 0; any other speed sends everything at once). Records
// out of time order go out directly after the one before them.
class ReplaySchedule {
  public:
    explicit ReplaySchedule(double speed) : speed_(speed) {}
    // The offset of the next record, stamped timeUs.
    int64_t Next(int64_t timeUs);

  private:
    double speed_;
    bool first_ = true;
    int64_t firstUs_ = 0;
    int64_t previous_ = 0;
};

// The schedule of a whole list of records.
std::vector<int64_t> ReplayOffsets(const std::vector<CaptureRecord>& records, double speed);

// Writes each record of the capture to the port as it was captured, on a ReplaySchedule, as
// the records are read. Returns how many records went out: all, unless a stop signal came
// first. Throws Failure as CaptureFile::Next does.
size_t Replay(SerialPort& port, CaptureFile& capture, double speed);

} // namespace kivo::tools

#endif
