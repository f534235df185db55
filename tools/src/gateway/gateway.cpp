#include "gateway.h"

#include "bus_master.h"
#include "bus_timing.h"
#include "capture.h"
#include "cli.h"
#include "event_format.h"
#include "json.h"
#include "metrics.h"
#include "monotonic.h"
#include "reconnect.h"
#include "serial.h"
#include "service_notify.h"
#include "signals.h"

#include <mosquitto.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>

namespace kivo::tools {

namespace {

constexpr int QoS = 1;
// Reconnect back-off: the first retry after this long, doubling up to the most; a connection
// that lasted StableMs starts it afresh.
constexpr int64_t FirstRetryMs = 500;
constexpr int64_t MostRetryMs = 30000;
constexpr int64_t StableMs = 10000;
// A connection attempt (TCP, TLS handshake, CONNACK) that has not completed this long after it
// started counts as failed: a broker behind a partition drops the SYNs without an answer, and
// the kernel alone would keep trying for minutes. The limit stays 2 s inside the keep-alive, so
// that the gateway, not libmosquitto's keep-alive check, ends the attempt and knows why: a TLS
// handshake cut by a timeout must not pass for a broker refusing the certificates.
constexpr int64_t MostConnectMs = 10000;
// The MQTT client's housekeeping (keep-alive pings, retries) runs at least this often.
constexpr int64_t TickMs = 1000;
// On a clean exit, how long the gateway waits for the broker to acknowledge what it still holds.
constexpr int64_t FarewellMs = 2000;
// A request longer than this is refused (a session request line has the same bound).
constexpr size_t MaxRequestBytes = 64 * 1024;

// libmosquitto's text for an error code as it reads after a colon inside a message: "The
// connection was lost." becomes "the connection was lost" (an initial capital of a word, not of
// an abbreviation such as "TLS", is lowered; the closing full stop goes).
std::string MosquittoError(int rc) {
    std::string text = mosquitto_strerror(rc);
    while (!text.empty() && (text.back() == '.' || text.back() == ' '))
        text.pop_back();
    if (text.size() >= 2 && std::isupper(static_cast<unsigned char>(text[0])) &&
        std::islower(static_cast<unsigned char>(text[1])))
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

const char* const Online = "online";
const char* const Offline = "offline";
const char* const DeviceLost = "device-lost"; // connected to the broker, the device away

class Gateway {
  public:
    Gateway(SerialPort& port, const GatewayOptions& options)
        : port_(port), opt_(options), topics_(TopicsFor(options.Bus)), analyzer_(options.Frame),
          master_(options.Baud, options.GapNs,
                  BusMaster::Io{[this](const SendRequest& r) { return SendAttempt(r); },
                                [this](const MasterResult& r) { Result(r); }}),
          reconnect_(port, "kivo gateway") {
        analyzer_.ClearCounts(NowMicros());
        lastReadNs_ = NowNs(); // a first gap has to pass before the gateway talks
        mosq_ = mosquitto_new(opt_.ClientId.c_str(), false, this);
        if (!mosq_)
            throw Failure(std::string("cannot create the MQTT client: ") + std::strerror(errno));
        mosquitto_connect_callback_set(mosq_, OnConnect);
        mosquitto_disconnect_callback_set(mosq_, OnDisconnect);
        mosquitto_message_callback_set(mosq_, OnMessage);
        mosquitto_publish_callback_set(mosq_, OnPublish);
        mosquitto_log_callback_set(mosq_, OnLog);
        const GatewayCredentials& c = opt_.Credentials;
        if (!c.Username.empty() &&
            mosquitto_username_pw_set(mosq_, c.Username.c_str(),
                                      c.Password.empty() ? nullptr : c.Password.c_str()) !=
                MOSQ_ERR_SUCCESS)
            throw Failure("cannot set the MQTT user name");
        if (opt_.Broker.Tls) {
            const char* ca = c.CaFile.empty() ? nullptr : c.CaFile.c_str();
            const int rc =
                mosquitto_tls_set(mosq_, ca, ca ? nullptr : "/etc/ssl/certs",
                                  c.CertFile.empty() ? nullptr : c.CertFile.c_str(),
                                  c.KeyFile.empty() ? nullptr : c.KeyFile.c_str(), nullptr);
            if (rc != MOSQ_ERR_SUCCESS)
                throw Failure("cannot use the TLS files: " + MosquittoError(rc) +
                              (rc == MOSQ_ERR_INVAL ? " (a file cannot be read)" : ""));
        }
        if (mosquitto_will_set(mosq_, topics_.Status.c_str(), static_cast<int>(strlen(Offline)),
                               Offline, QoS, true) != MOSQ_ERR_SUCCESS)
            throw Failure("cannot set the last will");
        if (!opt_.MetricsAt.empty()) {
            metrics_ = std::make_unique<Metrics>(opt_.MetricsAt, opt_.Bus, true);
            std::fprintf(stderr, "kivo gateway: metrics on http://%s/metrics\n",
                         metrics_->BoundAddress().c_str());
        }
    }
    ~Gateway() { mosquitto_destroy(mosq_); }
    Gateway(const Gateway&) = delete;
    Gateway& operator=(const Gateway&) = delete;

    void Run() {
        Connect(true);
        notify_.Ready(ServiceStatus());
        int64_t nextStatsMs = NowMs() + int64_t{opt_.StatsSeconds} * 1000;
        while (!StopRequested()) {
            CheckRefused();
            const int64_t now = NowMs();
            int64_t waitMs = TickMs;
            if (analyzer_.Pending())
                waitMs = std::min(waitMs, lastByteUs_ / 1000 + QuietMs - NowMicros() / 1000);
            waitMs = std::min(waitMs, nextStatsMs - now);
            if (!reconnect_.Online()) waitMs = std::min(waitMs, reconnect_.WaitMs());
            if (notify_.AliveDueMs() >= 0) waitMs = std::min(waitMs, notify_.AliveDueMs());
            if (mosquitto_socket(mosq_) < 0)
                waitMs = std::min(waitMs, retryAtMs_ - now);
            else if (!connected_ && !timedOut_)
                waitMs = std::min(waitMs, connectDeadlineMs_ - now);
            // The line's gap and the master's deadlines are finer than milliseconds.
            const int64_t nowNs = NowNs();
            int64_t waitNs = std::max<int64_t>(0, waitMs) * 1000000;
            if (!lineQuiet_ && reconnect_.Online())
                waitNs = std::min(waitNs, lastReadNs_ + QuietAfterNs() - nowNs);
            if (const int64_t wake = master_.WakeNs(); wake >= 0)
                waitNs = std::min(waitNs, wake - nowNs);
            pollfd fds[2] = {{port_.Fd(), POLLIN, 0}, {mosquitto_socket(mosq_), POLLIN, 0}};
            if (mosquitto_want_write(mosq_)) fds[1].events |= POLLOUT;
            const int r =
                WaitForNs(fds, fds[1].fd >= 0 && !timedOut_ ? 2 : 1, std::max<int64_t>(0, waitNs));
            if (r < 0) {
                if (StopRequested()) break;
                if (errno == EINTR) continue;
                throw Failure(std::string("poll failed: ") + std::strerror(errno));
            }
            // A closed device (fd -1) is skipped by poll while it is away.
            if (r > 0 && fds[0].revents != 0) ReadDevice();
            if (!reconnect_.Online() && reconnect_.TryReopen()) DeviceBack();
            if (reconnect_.Online() && !lineQuiet_ && NowNs() - lastReadNs_ >= QuietAfterNs()) {
                // Quiet only when nothing waits to be read: bytes that came while the gateway
                // was busy are no gap.
                pollfd device = {port_.Fd(), POLLIN, 0};
                if (::poll(&device, 1, 0) > 0)
                    ReadDevice();
                else
                    LineQuiet();
            }
            if (analyzer_.Pending() && NowMicros() - lastByteUs_ >= int64_t{QuietMs} * 1000) {
                analyzer_.Flush(events_);
                TakeEvents();
            }
            ServeBroker();
            Tick();
            StartRequests();
            notify_.Alive();
            if (metrics_) {
                metrics_->QueueDepth(unackedPackets_);
                metrics_->RequestsWaiting(requests_.size());
            }
            if (NowMs() >= nextStatsMs) {
                PublishStatistics();
                nextStatsMs = NowMs() + int64_t{opt_.StatsSeconds} * 1000;
            }
        }
        notify_.Stopping();
        analyzer_.Flush(events_);
        TakeEvents();
        Farewell();
    }

  private:
    // One attempt of a request on the device; DeviceGone when the device went away.
    int64_t SendAttempt(const SendRequest& r) {
        for (const BuiltPacket& p : BuildPackets(r))
            if (!port_.SendFramed(p.Bytes)) return -1; // stopped during the carrier wait
        return NowNs();
    }

    // The master's clock: waits that end, attempts that go out.
    void Tick() {
        try {
            master_.Tick(NowNs());
        } catch (const DeviceGone& e) {
            LostDevice(e);
        }
    }

    // How long after the last byte the line is quiet: the gap, or while the analyzer holds a
    // packet back, the longer wait after which a host drops it.
    int64_t QuietAfterNs() const { return analyzer_.Pending() ? DropNs(opt_.GapNs) : opt_.GapNs; }

    // The line has been quiet for a gap: what the analyzer holds back is reported, and the
    // master may talk.
    void LineQuiet() {
        lineQuiet_ = true;
        if (analyzer_.Pending()) {
            analyzer_.Flush(events_);
            TakeEvents();
        }
        master_.OnQuiet();
    }

    // libmosquitto's callbacks, called from inside mosquitto_loop on this thread.
    static void OnConnect(mosquitto*, void* self, int rc) {
        static_cast<Gateway*>(self)->Connected(rc);
    }
    static void OnDisconnect(mosquitto*, void* self, int rc) {
        auto* g = static_cast<Gateway*>(self);
        if (rc == 0)
            g->connected_ = false; // the gateway's own mosquitto_disconnect
        else
            g->Lost(MOSQ_ERR_CONN_LOST);
    }
    static void OnMessage(mosquitto*, void* self, const mosquitto_message* m) {
        static_cast<Gateway*>(self)->Message(m);
    }
    static void OnPublish(mosquitto*, void* self, int mid) {
        auto* g = static_cast<Gateway*>(self);
        const auto it = g->unacked_.find(mid);
        if (it == g->unacked_.end()) return;
        if (it->second) --g->unackedPackets_;
        g->unacked_.erase(it);
    }
    static void OnLog(mosquitto*, void* self, int level, const char* text) {
        if ((level & (MOSQ_LOG_ERR | MOSQ_LOG_WARNING)) != 0 && text)
            static_cast<Gateway*>(self)->lastLog_ = text;
    }

    int64_t ConnectTimeoutMs() const {
        return std::min(MostConnectMs, int64_t{opt_.KeepaliveSeconds - 2} * 1000);
    }

    std::string BrokerName() const {
        return opt_.Broker.Host + ":" + std::to_string(opt_.Broker.Port);
    }

    // The first connection, or a retry after the back-off. Neither blocks: the TCP connect,
    // the TLS handshake and the CONNACK all complete in the loop, which keeps reading the bus
    // meanwhile. Only the broker's host name is resolved here, before the attempt starts.
    void Connect(bool first) {
        lastLog_.clear();
        timedOut_ = false;
        errno = 0;
        const int rc = first ? mosquitto_connect_async(mosq_, opt_.Broker.Host.c_str(),
                                                       opt_.Broker.Port, opt_.KeepaliveSeconds)
                             : mosquitto_reconnect_async(mosq_);
        if (rc == MOSQ_ERR_SUCCESS) {
            connectDeadlineMs_ = NowMs() + ConnectTimeoutMs();
            return;
        }
        if (rc == MOSQ_ERR_TLS && !everConnected_) throw Failure(TlsFailure());
        const std::string why =
            rc == MOSQ_ERR_ERRNO ? std::string(std::strerror(errno)) : MosquittoError(rc);
        if (first && rc == MOSQ_ERR_EAI)
            throw Failure("cannot resolve the broker's host " + opt_.Broker.Host + ": " + why);
        ScheduleRetry("cannot reach the broker at " + BrokerName() + ": " + why);
    }

    std::string TlsFailure() const {
        return "TLS with the broker at " + BrokerName() + " failed" +
               (lastLog_.empty() ? std::string() : ": " + lastLog_) +
               " (check the CA file, the certificate and the key)";
    }

    void ScheduleRetry(const std::string& why) {
        std::fprintf(stderr, "kivo gateway: %s; retrying in %.1f s\n", why.c_str(),
                     static_cast<double>(retryDelayMs_) / 1000.0);
        retryAtMs_ = NowMs() + retryDelayMs_;
        retryDelayMs_ = std::min(retryDelayMs_ * 2, MostRetryMs);
    }

    void Connected(int rc) {
        if (rc != 0) {
            refused_ = rc;
            return;
        }
        connected_ = true;
        everConnected_ = true;
        if (metrics_) metrics_->BrokerConnected(true);
        notify_.Status(ServiceStatus());
        connectedAtMs_ = NowMs();
        std::fprintf(stderr, "kivo gateway: connected to %s as %s\n", BrokerName().c_str(),
                     opt_.ClientId.c_str());
        mosquitto_subscribe(mosq_, nullptr, topics_.Send.c_str(), QoS);
        PublishStatus();
        PublishStatistics(); // the drop count of a spell away, at once
    }

    // Never throws: it also runs inside libmosquitto's disconnect callback.
    void Lost(int rc) {
        const bool was = connected_;
        connected_ = false;
        if (metrics_) metrics_->BrokerConnected(false);
        notify_.Status(ServiceStatus());
        // Only a connection that lasted starts the back-off afresh: a broker that takes the
        // gateway and drops it at once (its ACL, a limit) is not asked again twice a second.
        if (was && NowMs() - connectedAtMs_ >= StableMs) retryDelayMs_ = FirstRetryMs;
        if (refused_ != 0) return;
        // An attempt given up for its time: what its cut handshake logged says nothing about
        // the certificates, so it is retried like any other.
        if (timedOut_) {
            if (retryAtMs_ <= NowMs())
                ScheduleRetry("no connection to the broker at " + BrokerName() +
                              ": no answer within " + std::to_string(ConnectTimeoutMs() / 1000) +
                              " s");
            return;
        }
        // A broker that refuses the gateway's certificate does so after the handshake (TLS
        // 1.3): the connection ends before the broker's answer, with OpenSSL's reason logged.
        if (!everConnected_ && opt_.Broker.Tls && lastLog_.find("OpenSSL") != std::string::npos) {
            fatal_ = TlsFailure();
            return;
        }
        if (retryAtMs_ > NowMs()) return; // already scheduled
        ScheduleRetry((was ? "lost the broker at " : "no connection to the broker at ") +
                      BrokerName() + ": " + MosquittoError(rc));
    }

    void CheckRefused() const {
        if (!fatal_.empty()) throw Failure(fatal_);
        if (refused_ != 0)
            throw Failure("the broker at " + BrokerName() +
                          " refused the connection: " + mosquitto_connack_string(refused_));
    }

    // Reads and writes the broker's socket and keeps the connection alive; reconnects when the
    // back-off has passed.
    void ServeBroker() {
        if (mosquitto_socket(mosq_) < 0) {
            if (refused_ == 0 && fatal_.empty() && NowMs() >= retryAtMs_) Connect(false);
            return;
        }
        // An attempt past its time is ended by shutting its socket down: libmosquitto then
        // finds the connection gone, closes the socket and reports the loss, which schedules
        // the retry. Its queued messages stay for the next connection. A TLS handshake on a
        // socket whose TCP connect never completed does not see the shutdown: that socket is
        // left out of the poll (it would be ready at once, again and again) and is closed by
        // libmosquitto's keep-alive check, which comes within 2 s.
        int rc;
        if (timedOut_) {
            rc = mosquitto_loop_misc(mosq_);
        } else {
            if (!connected_ && refused_ == 0 && fatal_.empty() && NowMs() >= connectDeadlineMs_) {
                timedOut_ = true;
                ::shutdown(mosquitto_socket(mosq_), SHUT_RDWR);
            }
            rc = mosquitto_loop(mosq_, 0, 1);
        }
        if (rc == MOSQ_ERR_SUCCESS) return;
        if (rc == MOSQ_ERR_TLS && !everConnected_ && !timedOut_) throw Failure(TlsFailure());
        Lost(rc);
    }

    void Message(const mosquitto_message* m) {
        if (!m->topic || topics_.Send != m->topic) return;
        ++requestsReceived_;
        if (metrics_) metrics_->Request();
        std::string payload(static_cast<const char*>(m->payload),
                            static_cast<size_t>(std::max(0, m->payloadlen)));
        if (payload.size() > MaxRequestBytes) {
            Result(ResultOutcome::Error,
                   SessionErrorLine("", "request longer than " + std::to_string(MaxRequestBytes) +
                                            " bytes"));
            return;
        }
        if (requests_.size() >= MaxWaitingRequests) {
            Result(ResultOutcome::Error,
                   SessionErrorLine(IdOf(payload), "too many requests waiting (" +
                                                       std::to_string(MaxWaitingRequests) + ")"));
            return;
        }
        requests_.push_back(std::move(payload));
    }

    // The state on the status topic: the broker sees it only while connected, and the last
    // will says "offline" when the connection is lost.
    void PublishStatus() {
        if (connected_)
            Publish(topics_.Status, reconnect_.Online() ? Online : DeviceLost, true, false);
    }

    // The id of a request line, as far as it can be read.
    std::string IdOf(const std::string& line) const {
        try {
            return ParseSessionRequest(line, opt_.Defaults).Id;
        } catch (const SessionRequestError& e) {
            return e.Id;
        }
    }

    // The device went away: what the analyzer held is published and the request in flight gets
    // its error result. With reconnecting, the state goes to device-lost and the device is
    // waited for while the broker side goes on; without, the requests waiting get their error
    // results too, the broker gets them all, and the gateway ends with the failure.
    void LostDevice(const DeviceGone& e) {
        analyzer_.Flush(events_);
        TakeEvents();
        if (!opt_.Reconnect) {
            master_.Abandon(e.what());
            for (const std::string& line : requests_)
                Result(ResultOutcome::Error,
                       SessionErrorLine(IdOf(line), std::string("not sent: ") + e.what()));
            requests_.clear();
            Farewell();
            throw e;
        }
        reconnect_.Lost(e.what());
        if (metrics_) {
            metrics_->DeviceOnline(false);
            metrics_->Outage();
        }
        notify_.Status(ServiceStatus());
        master_.Abandon(DeviceAwayText());
        PublishStatus();
        PublishStatistics();
    }

    void DeviceBack() {
        lastByteUs_ = 0;
        // The line counts as busy when the device is back: a first gap has to pass.
        lineQuiet_ = false;
        lastReadNs_ = NowNs();
        if (metrics_) metrics_->DeviceOnline(true);
        notify_.Status(ServiceStatus());
        PublishStatus();
        PublishStatistics();
    }

    // systemd's status line of the service.
    std::string ServiceStatus() const {
        return "bus " + opt_.Bus + ": device " + port_.Path() +
               (reconnect_.Online() ? " open" : " away") + ", broker " + BrokerName() +
               (connected_ ? " connected" : " not connected");
    }

    std::string DeviceAwayText() const { return "the device " + port_.Path() + " is away"; }

    // Hands waiting requests to the master, the next when the last has ended. While the device
    // is away, each request gets an error result at once instead of waiting for a device that
    // may not return.
    void StartRequests() {
        while (!master_.Busy() && !requests_.empty() && !reconnect_.Online()) {
            const std::string line = std::move(requests_.front());
            requests_.pop_front();
            Result(ResultOutcome::Error, SessionErrorLine(IdOf(line), DeviceAwayText()));
        }
        try {
            StartReadyRequests();
        } catch (const DeviceGone& e) {
            LostDevice(e);
        }
    }

    void StartReadyRequests() {
        while (!master_.Busy() && !requests_.empty()) {
            const std::string line = std::move(requests_.front());
            requests_.pop_front();
            SessionRequest r;
            try {
                r = ParseSessionRequest(line, opt_.Defaults);
            } catch (const SessionRequestError& e) {
                Result(ResultOutcome::Error, SessionErrorLine(e.Id, e.what()));
                continue;
            }
            master_.Submit(r.ForMaster());
            master_.Tick(NowNs()); // sends at once on a quiet line
        }
    }

    void ReadDevice() {
        std::vector<uint8_t> bytes;
        try {
            bytes = port_.ReadAvailable();
        } catch (const DeviceGone& e) {
            LostDevice(e);
            return;
        }
        if (bytes.empty()) return;
        readNs_ = lastReadNs_ = NowNs();
        lineQuiet_ = false;
        master_.OnBytes();
        FeedRead(analyzer_, bytes, NowMicros(), spreadBaud_, &lastByteUs_, events_);
        TakeEvents();
        // Bytes held back after the last packet: the line is not quiet yet.
        if (analyzer_.Pending()) master_.OnBytes();
    }

    void TakeEvents() {
        for (const Event& e : events_) {
            if (metrics_) CountEvent(*metrics_, e);
            // Counted, but no packet.
            if (e.Kind == EventKind::Junk || e.Kind == EventKind::Preamble) continue;
            if (unackedPackets_ >= opt_.QueueLimit) {
                ++dropped_;
                if (metrics_) metrics_->Dropped();
            } else {
                Publish(topics_.Packets, EventJson(e), false, true);
                ++packetsPublished_;
            }
            if (e.Kind == EventKind::Good && e.HasRecord && opt_.Accept.Accepts(e.Record.EDM)) {
                StreamDecoder::Packet p;
                p.Good = true;
                p.Record = e.Record;
                p.Raw = e.Raw;
                p.TimeNs = lineQuiet_ ? NowNs() : readNs_; // flushed at a gap: completed now
                master_.OnPacket(p);
            }
        }
        events_.clear();
    }

    void Result(ResultOutcome outcome, const std::string& line) {
        Publish(topics_.Results, line, false, false);
        ++results_;
        if (metrics_) metrics_->Result(outcome);
    }

    // A result of the bus master. A late answer is published with its request's id but counted
    // as no request's outcome; a packet that answers no request is on the packets topic already.
    void Result(const MasterResult& r) {
        switch (r.Result) {
        case MasterResult::Kind::Unsolicited: return;
        case MasterResult::Kind::Late:
            Publish(topics_.Results, SessionResultLine(r), false, false);
            ++results_;
            return;
        case MasterResult::Kind::Answer:
            Result(ResultOutcome::Answer, SessionResultLine(r));
            return;
        case MasterResult::Kind::Sent: Result(ResultOutcome::Sent, SessionResultLine(r)); return;
        case MasterResult::Kind::Timeout:
        case MasterResult::Kind::Disagree:
            Result(ResultOutcome::Timeout, SessionResultLine(r));
            return;
        case MasterResult::Kind::Error: Result(ResultOutcome::Error, SessionResultLine(r)); return;
        }
    }

    // QoS 1: libmosquitto keeps the message until the broker acknowledges it, also across a
    // reconnect, so what is published while the broker is away goes out when it is back.
    void Publish(const std::string& topic, const std::string& payload, bool retain, bool packet) {
        int mid = 0;
        const int rc =
            mosquitto_publish(mosq_, &mid, topic.c_str(), static_cast<int>(payload.size()),
                              payload.data(), QoS, retain);
        if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_NO_CONN) {
            std::fprintf(stderr, "kivo gateway: cannot publish to %s: %s\n", topic.c_str(),
                         MosquittoError(rc).c_str());
            return;
        }
        unacked_[mid] = packet;
        if (packet) ++unackedPackets_;
    }

    void PublishStatistics() {
        if (!connected_) return; // retained: only the latest counts matter, sent once back
        std::string json = CountsJson(analyzer_.Counts());
        json.pop_back(); // the closing brace, to add the gateway's own counts
        json += ",\"gateway\":{\"packets\":" + std::to_string(packetsPublished_) +
                ",\"dropped\":" + std::to_string(dropped_) +
                ",\"unacknowledged\":" + std::to_string(unackedPackets_) +
                ",\"requests\":" + std::to_string(requestsReceived_) +
                ",\"results\":" + std::to_string(results_) +
                ",\"device\":" + (reconnect_.Online() ? "\"online\"" : "\"lost\"") +
                ",\"outages\":" + std::to_string(reconnect_.Outages()) + "}}";
        Publish(topics_.Statistics, json, true, false);
    }

    // A clean exit: the state goes to "offline" (the broker sends the will only for a lost
    // connection) and what the broker has not acknowledged yet gets a last chance.
    void Farewell() {
        if (!connected_) return;
        PublishStatistics();
        Publish(topics_.Status, Offline, true, false);
        const int64_t until = NowMs() + FarewellMs;
        while (connected_ && !unacked_.empty() && NowMs() < until) {
            pollfd fd = {mosquitto_socket(mosq_), POLLIN, 0};
            if (fd.fd < 0) break;
            if (mosquitto_want_write(mosq_)) fd.events |= POLLOUT;
            ::poll(&fd, 1, 100);
            if (mosquitto_loop(mosq_, 0, 1) != MOSQ_ERR_SUCCESS) break;
        }
        mosquitto_disconnect(mosq_);
        mosquitto_loop(mosq_, 0, 1);
    }

    SerialPort& port_;
    GatewayOptions opt_;
    GatewayTopics topics_;
    Analyzer analyzer_;
    std::vector<Event> events_;
    int64_t lastByteUs_ = 0;
    long spreadBaud_ = IsPseudoTerminal(port_.Fd()) ? 0 : opt_.Baud;
    mosquitto* mosq_ = nullptr;

    bool connected_ = false;
    bool everConnected_ = false;
    int refused_ = 0;   // the CONNACK code of a refusal
    std::string fatal_; // why the gateway cannot go on, found inside a callback
    std::string lastLog_;
    int64_t retryAtMs_ = 0;
    int64_t connectedAtMs_ = 0;
    int64_t connectDeadlineMs_ = 0; // of the attempt in progress while not connected
    bool timedOut_ = false;         // that attempt was given up for its time
    int64_t retryDelayMs_ = FirstRetryMs;

    std::map<int, bool> unacked_; // message id -> is a packet
    size_t unackedPackets_ = 0;
    uint64_t packetsPublished_ = 0, dropped_ = 0, requestsReceived_ = 0, results_ = 0;

    std::deque<std::string> requests_;
    BusMaster master_;
    bool lineQuiet_ = false; // no byte for a gap since the last one
    int64_t lastReadNs_ = 0; // when the last bytes were read
    int64_t readNs_ = 0;     // when the bytes being analyzed were read
    Reconnector reconnect_;
    std::unique_ptr<Metrics> metrics_; // with --metrics
    ServiceNotifier notify_;
};

struct MosquittoLibrary {
    MosquittoLibrary() { mosquitto_lib_init(); }
    ~MosquittoLibrary() { mosquitto_lib_cleanup(); }
};

} // namespace

int RunGatewayLoop(SerialPort& port, const GatewayOptions& options) {
    MosquittoLibrary library;
    Gateway gateway(port, options);
    gateway.Run();
    return ExitOk;
}

} // namespace kivo::tools
