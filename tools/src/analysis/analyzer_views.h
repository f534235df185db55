// The monitor's analyzer views (everything on the line, time stamps to the microsecond,
// captures written and read) and the decoding of capture files.
#ifndef KIVO_TOOLS_ANALYZER_VIEWS_H
#define KIVO_TOOLS_ANALYZER_VIEWS_H

#include "capture.h"
#include "edm_filter.h"
#include "event_format.h"
#include "options.h"

#include <optional>
#include <string>
#include <vector>

namespace kivo::tools {

// What the monitor's analyzer view shows, and from where.
struct MonitorView {
    DeviceSettings Device; // the device listened to; its Path is unused with ReadFile
    bool Json = false;     // JSON objects instead of lines
    bool All = false;      // also rejected and cut packets and junk, not only good packets
    EventStyle Style;
    Framing Frame;
    int StatsSeconds = 0;                // the counts every so many seconds too, or only at the end
    std::optional<std::string> ReadFile; // a capture read instead of the device ("-": stdin)
    std::optional<std::string> WriteFile; // a capture of everything on the device, beside it
    bool Reconnect = false;               // a device that goes away is waited for and opened again
    // The Prometheus endpoint's address (a MetricsAddress form) and its bus label.
    std::optional<std::string> MetricsAt;
    std::string Bus;
};

// The monitor on a device (or on a capture) in the analyzer's view; the exit status.
int RunMonitorView(const MonitorView& view);

// `kivo decode --read FILE`: each event of a capture as a line (time to the microsecond and
// the raw bytes) or JSON object; exit status 1 when a packet failed its check or was cut. FILE
// "-" is standard input (CaptureFile).
int DecodeCaptureFile(const std::string& path, bool json);

// Prints events as the analyzer views show them: every event or only good packets, as lines
// or JSON objects. A good packet whose method the filter refuses is not shown.
class EventPrinter {
  public:
    EventPrinter(bool json, bool all, EventStyle style, EdmFilter accept = {})
        : json_(json), all_(all), style_(style), accept_(accept) {}
    void Print(const Event& e);
    void Counts(const AnalyzerCounts& c) const;

  private:
    bool json_, all_;
    EventStyle style_;
    EdmFilter accept_;
    int64_t previousUs_ = 0;
    bool first_ = true;
};

} // namespace kivo::tools

#endif
