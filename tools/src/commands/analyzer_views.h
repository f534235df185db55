// The monitor's analyzer views (everything on the line, time stamps to the microsecond,
// captures written and read) and the decoding of capture files.
#ifndef KIVO_TOOLS_ANALYZER_VIEWS_H
#define KIVO_TOOLS_ANALYZER_VIEWS_H

#include "cli.h"
#include "edm_filter.h"
#include "event_format.h"

#include <string>
#include <vector>

namespace kivo::tools {

// --all, --resync, --no-resync, --time, --hex, --stats, --write (-w), --read.
AcceptedOptions AnalyzerViewOptions();

// Any of them given: the monitor shows the analyzer's view instead of the library's.
bool WantsAnalyzerView(const ParsedArgs& parsed);

// The monitor on a device (or on a capture with --read) in the analyzer's view.
int RunMonitorView(const ParsedArgs& parsed);

// `kivo decode --read FILE`: each event of a capture as a line (time to the microsecond and
// the raw bytes) or JSON object; exit status 1 when a packet failed its check or was cut.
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
