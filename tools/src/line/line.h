// The virtual serial line: pseudo-terminals joined like a multi-drop bus. Every byte written to
// one end reaches every other end (not its own, as on an RS-485 line whose receiver is off while
// sending), through an optional fault injector per direction. Each end stays raw, as a wire is:
// when a program on an end turns echo or any translation on (`stty sane`), the line sets it back
// before it writes to that end again, so that no byte comes back to be relayed once more.
// Unpaced, bytes go across as soon as they are read; paced (a baud rate given), each byte takes
// its 10 bit times on the wire and bytes of two ends that overlap collide (PacedBus). Ends may
// carry stable names, symbolic links that live as long as the line (EndLink).
#ifndef KIVO_TOOLS_LINE_H
#define KIVO_TOOLS_LINE_H

#include "end_link.h"
#include "faults.h"
#include "paced_bus.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kivo::tools {

struct LineOptions {
    int Ends = 2;
    FaultRates Faults;
    uint64_t Seed = 1;
    long Baud = 0; // 0: unpaced
    // Symbolic links to make, the first to the first end and so on; at most one per end.
    std::vector<std::string> Links;
};

class VirtualLine {
  public:
    // Creates the pseudo-terminals (throws Failure when the system has none to give).
    explicit VirtualLine(const LineOptions& options);
    ~VirtualLine();
    VirtualLine(const VirtualLine&) = delete;
    VirtualLine& operator=(const VirtualLine&) = delete;

    // The device paths to open, one per end.
    std::vector<std::string> Paths() const;
    // The symbolic links to them, in the order of LineOptions::Links; each is removed when the
    // line ends.
    const std::vector<EndLink>& Links() const { return links_; }

    // Relays until a stop signal arrives; calls onReport whenever SIGUSR1 asked for the
    // statistics (after InstallReportSignal).
    void Run(const std::function<void()>& onReport = {});

    // Totals over all directions, for the closing report.
    FaultCounts Counts() const;

    // Each end's share of the traffic and what was lost on it.
    struct EndReport {
        std::string Path;
        uint64_t Sent = 0;                 // bytes written to this end by its program
        uint64_t Collided = 0;             // of them, bytes that collided on the wire
        uint64_t Received = 0;             // bytes delivered to this end
        FaultCounts Faults;                // injected on the way to this end
        uint64_t DroppedForSlowReader = 0; // its reader did not keep up, or nobody had it open
        uint64_t RawModeRestored = 0;      // times its raw mode had to be set again
    };
    // Per end, in the order of Paths().
    std::vector<EndReport> Reports() const;
    uint64_t Collisions() const;
    bool Paced() const { return bus_ != nullptr; }
    // The closing report: "kivo line: END: ..." per end, raw-mode notes, then the totals last
    // (scripts read the last line), each line ending in "\n".
    std::string ReportText() const;

  private:
    struct End {
        int Master = -1;
        int Slave = -1; // held open so the pair lives while no program has this end open
        std::string Path;
        std::vector<uint8_t> Out; // bytes waiting to be written to this end
        size_t OutStart = 0;
        int64_t StuckSinceMs = -1; // when Out last reached its cap without draining
        bool Deaf = false;         // nobody reads this end: its bytes are dropped
        uint64_t Dropped = 0;      // bytes dropped while it was deaf or stuck
        uint64_t RawRestored = 0;  // times its raw mode was found changed and set again
        uint64_t Sent = 0;
        uint64_t Received = 0;
    };

    void Deliver(size_t from, const uint8_t* data, size_t n);
    void Flush(End& end);
    void KeepRaw(End& end);
    size_t Pending(const End& end) const { return end.Out.size() - end.OutStart; }
    bool CheckBackPressure(); // true while an end that is read has a full buffer

    LineOptions options_;
    std::vector<End> ends_;
    std::vector<std::vector<FaultInjector>> injectors_; // [from][to]
    std::unique_ptr<PacedBus> bus_;                     // only when paced
    std::vector<EndLink> links_;
};

} // namespace kivo::tools

#endif
