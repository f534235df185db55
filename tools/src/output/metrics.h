// The figures a long-running program serves to Prometheus: an HTTP endpoint (/metrics, the
// Prometheus text format) served by prometheus-cpp's exposer on threads of its own. Every series
// is created when the endpoint is: the per-packet path only increments a counter it reaches by
// index, with no allocation and no label lookup. Counters and gauges are atomic, so the
// exposer's threads read them while the program's one thread writes.
#ifndef KIVO_TOOLS_METRICS_H
#define KIVO_TOOLS_METRICS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kivo::tools {

// "PORT" (127.0.0.1:PORT), "ADDRESS:PORT" or "[IPv6]:PORT", the form the exposer binds; throws
// UsageError for anything else. Nothing is refused for being reachable from elsewhere.
std::string MetricsAddress(const std::string& text);

// True when the tool was built with prometheus-cpp.
bool MetricsAvailable();

enum class PacketStatus { Good, Rejected, Cut };
constexpr int PacketStatuses = 3;
constexpr int NoEdm = 8; // a cut packet whose header did not arrive; EDMs are 0..7

enum class ResultOutcome { Answer, Sent, Timeout, Error };
constexpr int ResultOutcomes = 4;

class Metrics {
  public:
    // Serves the endpoint on `address` (a MetricsAddress form) with the label bus="NAME" on
    // every series; `gateway` adds the broker, request and queue series. Throws Failure when
    // the address cannot be bound or the tool has no metrics support. Call after the stop
    // signals are blocked, so that the exposer's threads never take them.
    Metrics(const std::string& address, const std::string& bus, bool gateway);
    ~Metrics();
    Metrics(const Metrics&) = delete;
    Metrics& operator=(const Metrics&) = delete;

    // The line: a packet (edm 0..7, or NoEdm), a run of junk bytes; the bytes of a packet that
    // failed (rejected or cut) and of junk are counted as rejected bytes.
    void Packet(PacketStatus status, int edm, size_t bytes);
    void Junk(size_t bytes);
    void Preamble(); // the "M" before a packet: neither junk nor a packet

    void DeviceOnline(bool online);
    void Outage();

    // The gateway's side.
    void BrokerConnected(bool connected);
    void Request();
    void Result(ResultOutcome outcome);
    void Dropped();
    void QueueDepth(size_t packets);
    void RequestsWaiting(size_t requests);

    // The endpoint's bound address with its actual port (for PORT 0).
    std::string BoundAddress() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

} // namespace kivo::tools

#endif
