// The virtual serial line: pseudo-terminals joined like a multi-drop bus. Every byte written to
// one end reaches every other end (not its own, as on an RS-485 line whose receiver is off while
// sending), through an optional fault injector per direction. Each end stays raw, as a wire is:
// when a program on an end turns echo or any translation on (`stty sane`), the line sets it back
// before it writes to that end again, so that no byte comes back to be relayed once more.
#ifndef KIVO_TOOLS_LINE_H
#define KIVO_TOOLS_LINE_H

#include "faults.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kivo::tools {

struct LineOptions {
    int Ends = 2;
    FaultRates Faults;
    uint64_t Seed = 1;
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

    // Relays until a stop signal arrives.
    void Run();

    // Totals over all directions, for the closing report.
    FaultCounts Counts() const;

    // What was lost on each end: bytes dropped because the end's reader did not keep up (or
    // nobody had it open), and how often its raw mode had to be set again.
    struct EndReport {
        std::string Path;
        uint64_t DroppedForSlowReader = 0;
        uint64_t RawModeRestored = 0;
    };
    std::vector<EndReport> Reports() const;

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
    };

    void Deliver(size_t from, const uint8_t* data, size_t n);
    void Flush(End& end);
    void KeepRaw(End& end);
    size_t Pending(const End& end) const { return end.Out.size() - end.OutStart; }

    LineOptions options_;
    std::vector<End> ends_;
    std::vector<std::vector<FaultInjector>> injectors_; // [from][to]
};

} // namespace kivo::tools

#endif
