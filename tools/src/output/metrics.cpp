/*
 * Checks the address given to --metrics and keeps the counters and gauges that a Prometheus server
 * scrapes over HTTP. The constructor creates every series in one registry, opens the port and then
 * publishes the registry; the event methods afterwards only update series through stored pointers.
 * The series for the gateway exist only when it asks for them, and their methods do nothing
 * otherwise. Built without prometheus-cpp, the same interface is there, but the constructor
 * throws.
 */
#include "metrics.h"

#include "cli.h"

#include <cctype>

#ifdef KIVO_HAVE_PROMETHEUS
#include <prometheus/counter.h>
#include <prometheus/exposer.h>
#include <prometheus/gauge.h>
#include <prometheus/registry.h>
#endif

namespace kivo::tools {

namespace {

bool AllDigits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

} // namespace

std::string MetricsAddress(const std::string& text) {
    // Builds the exception but leaves the throw to the caller, so that each check below shows
    // where it ends.
    const auto bad = [&](const std::string& why) {
        return UsageError("--metrics '" + text + "': " + why +
                          " (give PORT, ADDRESS:PORT or [IPv6]:PORT)");
    };
    const size_t colon = text.rfind(':');
    const std::string host = colon == std::string::npos ? "127.0.0.1" : text.substr(0, colon);
    const std::string port = colon == std::string::npos ? text : text.substr(colon + 1);
    // The order matters: with digits only, and five at most, std::stol can neither throw nor
    // overflow. 70000 gets as far as the last test and is refused there. Port 0 is accepted.
    if (!AllDigits(port) || port.size() > 5 || std::stol(port) > 65535) throw bad("no port");
    if (host.empty()) throw bad("no address before the ':'");
    const bool bracketed = host.front() == '[' && host.back() == ']' && host.size() > 2;
    // Without brackets "::1" would be split into host ":" and port "1"; the colon left in the host
    // gives it away.
    if (!bracketed && (host.find_first_of(":[]") != std::string::npos))
        throw bad("an IPv6 address goes in brackets");
    for (char c : host)
        if (std::isspace(static_cast<unsigned char>(c)) || c == ',') throw bad("not an address");
    return host + ":" + port;
}

#ifdef KIVO_HAVE_PROMETHEUS

bool MetricsAvailable() {
    return true;
}

namespace {

// Indexed by the numeric value of PacketStatus, so the order here must follow that enum; the same
// holds for OutcomeNames and ResultOutcome.
const char* const StatusNames[PacketStatuses] = {"good", "rejected", "cut"};
const char* const OutcomeNames[ResultOutcomes] = {"answer", "sent", "timeout", "error"};

} // namespace

struct Metrics::Impl {
    // Owns every series the pointers below refer to, so they stay valid as long as it lives. It is
    // declared before the Exposer and therefore destroyed after it.
    std::shared_ptr<prometheus::Registry> Registry = std::make_shared<prometheus::Registry>();
    std::unique_ptr<prometheus::Exposer> Exposer;
    std::string Host;
    // Indexed by status and EDM (NoEdm last).
    prometheus::Counter* Packets[PacketStatuses][NoEdm + 1] = {};
    prometheus::Counter* RejectedBytes = nullptr;
    prometheus::Counter* JunkRuns = nullptr;
    prometheus::Counter* JunkBytes = nullptr;
    prometheus::Counter* Preambles = nullptr;
    prometheus::Gauge* DeviceUp = nullptr;
    prometheus::Counter* Outages = nullptr;
    prometheus::Gauge* BrokerUp = nullptr;
    prometheus::Counter* Requests = nullptr;
    prometheus::Counter* Results[ResultOutcomes] = {};
    prometheus::Counter* Dropped = nullptr;
    prometheus::Gauge* Queue = nullptr;
    prometheus::Gauge* Waiting = nullptr;

    // Registers a family with a single series and returns that series. Families with several
    // series, packets and results, are built in the constructor instead.
    prometheus::Counter& Counter(const std::string& name, const std::string& help,
                                 const prometheus::Labels& labels) {
        return prometheus::BuildCounter().Name(name).Help(help).Register(*Registry).Add(labels);
    }
    prometheus::Gauge& Gauge(const std::string& name, const std::string& help,
                             const prometheus::Labels& labels) {
        return prometheus::BuildGauge().Name(name).Help(help).Register(*Registry).Add(labels);
    }
};

Metrics::Metrics(const std::string& address, const std::string& bus, bool gateway)
    : impl_(std::make_unique<Impl>()) {
    Impl& m = *impl_;
    const prometheus::Labels b{{"bus", bus}};
    auto& packets = prometheus::BuildCounter()
                        .Name("kivo_packets_total")
                        .Help("Packets on the line by status (good, rejected, cut) and EDM "
                              "(none: a cut packet without its header)")
                        .Register(*m.Registry);
    // Every combination is created at once, so a scrape shows a 0 for what has not happened yet,
    // and Packet needs no lookup by label.
    for (int s = 0; s < PacketStatuses; ++s)
        for (int e = 0; e <= NoEdm; ++e)
            m.Packets[s][e] = &packets.Add({{"bus", bus},
                                            {"status", StatusNames[s]},
                                            {"edm", e == NoEdm ? "none" : std::to_string(e)}});
    m.RejectedBytes = &m.Counter("kivo_rejected_bytes_total",
                                 "Bytes not in a good packet: rejected and cut packets, junk", b);
    m.JunkRuns = &m.Counter("kivo_junk_runs_total", "Runs of bytes outside any packet", b);
    m.JunkBytes = &m.Counter("kivo_junk_bytes_total", "Bytes outside any packet", b);
    m.Preambles = &m.Counter("kivo_preambles_total", "Preamble bytes directly before a packet", b);
    m.DeviceUp = &m.Gauge("kivo_device_up", "1 while the serial device is open, 0 while away", b);
    m.Outages = &m.Counter("kivo_device_outages_total", "Times the serial device went away", b);
    // A new gauge reads 0, which would report the device as away until the first DeviceOnline
    // call.
    m.DeviceUp->Set(1);
    // Without a gateway these pointers stay null; the methods that use them test for that.
    if (gateway) {
        m.BrokerUp = &m.Gauge("kivo_broker_up", "1 while connected to the MQTT broker", b);
        m.Requests = &m.Counter("kivo_requests_total", "Requests received on the send topic", b);
        auto& results = prometheus::BuildCounter()
                            .Name("kivo_results_total")
                            .Help("Results published, by outcome")
                            .Register(*m.Registry);
        for (int o = 0; o < ResultOutcomes; ++o)
            m.Results[o] = &results.Add({{"bus", bus}, {"outcome", OutcomeNames[o]}});
        m.Dropped = &m.Counter("kivo_packets_dropped_total",
                               "Packets not published because the queue was full", b);
        m.Queue = &m.Gauge("kivo_queue_packets",
                           "Packets published and not yet acknowledged by the broker", b);
        m.Waiting = &m.Gauge("kivo_requests_waiting", "Requests waiting to run", b);
    }
    try {
        // Opens the port, with one thread to answer requests. A failure here, such as a port
        // already in use, becomes a Failure that names the address.
        m.Exposer = std::make_unique<prometheus::Exposer>(address, 1);
    } catch (const std::exception& e) {
        throw Failure("--metrics: cannot serve on " + address + ": " + e.what());
    }
    // Comes after all series exist, so a scrape sees the full set or nothing of it.
    m.Exposer->RegisterCollectable(m.Registry);
    // Kept without the port, because the port asked for may be 0; BoundAddress adds the real one.
    m.Host = address.substr(0, address.rfind(':'));
}

// Defined here, where Impl is complete, as the unique_ptr needs that to delete it.
Metrics::~Metrics() = default;

void Metrics::Packet(PacketStatus status, int edm, size_t bytes) {
    // An EDM outside 0..NoEdm - 1 is counted under "none", which also keeps the index inside the
    // array.
    const int e = edm >= 0 && edm < NoEdm ? edm : NoEdm;
    impl_->Packets[static_cast<int>(status)][e]->Increment();
    // Shares this counter with Junk: a rejected packet of 8 bytes and a junk run of 3 bytes bring
    // it to 11.
    if (status != PacketStatus::Good) impl_->RejectedBytes->Increment(static_cast<double>(bytes));
}

void Metrics::Junk(size_t bytes) {
    impl_->JunkRuns->Increment();
    impl_->JunkBytes->Increment(static_cast<double>(bytes));
    impl_->RejectedBytes->Increment(static_cast<double>(bytes));
}

void Metrics::Preamble() {
    impl_->Preambles->Increment();
}

void Metrics::DeviceOnline(bool online) {
    impl_->DeviceUp->Set(online ? 1 : 0);
}

void Metrics::Outage() {
    impl_->Outages->Increment();
}

void Metrics::BrokerConnected(bool connected) {
    if (impl_->BrokerUp) impl_->BrokerUp->Set(connected ? 1 : 0);
}

void Metrics::Request() {
    if (impl_->Requests) impl_->Requests->Increment();
}

void Metrics::Result(ResultOutcome outcome) {
    // The constructor fills all the outcomes or none, so testing the first one covers the rest.
    if (impl_->Results[0]) impl_->Results[static_cast<int>(outcome)]->Increment();
}

void Metrics::Dropped() {
    if (impl_->Dropped) impl_->Dropped->Increment();
}

void Metrics::QueueDepth(size_t packets) {
    if (impl_->Queue) impl_->Queue->Set(static_cast<double>(packets));
}

void Metrics::RequestsWaiting(size_t requests) {
    if (impl_->Waiting) impl_->Waiting->Set(static_cast<double>(requests));
}

std::string Metrics::BoundAddress() const {
    const std::vector<int> ports = impl_->Exposer->GetListeningPorts();
    return impl_->Host + ":" + (ports.empty() ? std::string("?") : std::to_string(ports.front()));
}

#else // built without prometheus-cpp: --metrics is refused

bool MetricsAvailable() {
    return false;
}

// Empty, but it has to be defined for the destructor of the unique_ptr.
struct Metrics::Impl {};

Metrics::Metrics(const std::string&, const std::string&, bool) {
    // No Metrics object ever comes into being in this build; the empty methods below only let the
    // callers compile and link unchanged.
    throw Failure("--metrics: this kivo was built without prometheus-cpp");
}
Metrics::~Metrics() = default;
void Metrics::Packet(PacketStatus, int, size_t) {}
void Metrics::Junk(size_t) {}
void Metrics::Preamble() {}
void Metrics::DeviceOnline(bool) {}
void Metrics::Outage() {}
void Metrics::BrokerConnected(bool) {}
void Metrics::Request() {}
void Metrics::Result(ResultOutcome) {}
void Metrics::Dropped() {}
void Metrics::QueueDepth(size_t) {}
void Metrics::RequestsWaiting(size_t) {}
std::string Metrics::BoundAddress() const {
    return {};
}

#endif

} // namespace kivo::tools
