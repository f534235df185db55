// The bus master's discipline, the one every program that asks nodes follows (kivo send, kivo
// session, kivo gateway; the Python package keeps the same rules):
//   - it sends only on a quiet line: no byte for a gap (bus_timing.h), or the awaited answer has
//     just ended an exchange, which leaves the line to the master at once;
//   - it takes as the answer what IsAnswer says fits the request, completed after the request's
//     last byte left; nodes answer in the order they were asked, so a packet that fits an
//     earlier request whose wait ended unanswered is that request's late answer, reported as
//     late and never taken as the current answer;
//   - of an EDM 1 answer it takes the copies that arrive until the third (or another packet),
//     and a copy missing after the time the three take plus a host's wait for a packet in
//     progress (DropNs) is given up; it takes the copy at least two of them agree on (CopyVote);
//     after such an answer it lets the line go quiet before the next request, so that no copy
//     still on its way is collided with;
//   - an attempt that ends without an answer is repeated as often as the request allows; an
//     answer to any attempt answers the request, and a request expects one answer only.
// Pure: no I/O and no clock of its own. The caller feeds what the line brings and the time, and
// gives the two things the master does to the world: send an attempt, report a result.
#ifndef KIVO_TOOLS_BUS_MASTER_H
#define KIVO_TOOLS_BUS_MASTER_H

#include "engine.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kivo::tools {

// An overdue request is expected to answer late for as long again as its wait, and for this
// long at least.
constexpr int64_t LateWindowNs = 5000000000LL;
// The overdue requests kept at most; the oldest goes first.
constexpr size_t MaxOverdue = 64;

struct MasterRequest {
    std::string Id; // as JSON text, empty when the request has none; echoed in its results
    SendRequest Packet;
    int WaitMs = 0;  // 0: sent without waiting for an answer
    int Retries = 0; // attempts after the first, each after one that ended without an answer
};

// How one attempt ended.
struct AttemptOutcome {
    enum class Kind { Answer, Timeout, Disagree };
    Kind Result = Kind::Timeout;
    double RttMs = 0; // Answer
    int WaitMs = 0;   // Timeout
    int Copies = 0;   // EDM 1, Answer and Disagree: copies taken, and how many agreed
    int Agreed = 0;
};

struct MasterResult {
    enum class Kind {
        Answer,      // the answer to the request
        Timeout,     // no answer to its last attempt within its wait
        Disagree,    // the copies of an EDM 1 answer all differ
        Sent,        // sent, and no answer awaited
        Late,        // the answer to an earlier request whose wait had ended
        Unsolicited, // a good packet that answers no request
        Error,       // the request did not end: the device went away or a stop signal came
    };
    Kind Result = Kind::Sent;
    std::string Id;
    StreamDecoder::Packet Packet; // Answer, Late, Unsolicited; Disagree: the first copy
    double RttMs = 0;             // Answer, Late: from its attempt's start to its last byte
    int WaitMs = 0;               // Timeout: the last attempt's wait
    int Copies = 0;               // Answer and Disagree of an EDM 1 request, 0 otherwise
    int Agreed = 0;
    bool Retrying = false; // the request allowed retries: its results list every attempt
    std::vector<AttemptOutcome> Attempts;
    std::string Error;
};

class BusMaster {
  public:
    struct Io {
        // Sends one attempt of the request (one packet, three copies for EDM 1) and returns
        // when its last byte left, or -1 when a stop signal ended the wait for a free line (the
        // request then ends without a result).
        std::function<int64_t(const SendRequest&)> Send;
        std::function<void(const MasterResult&)> Emit;
    };

    // `baud` > 0 and `gapNs` > 0: how long the copies of an EDM 1 answer may take.
    BusMaster(long baud, int64_t gapNs, Io io);

    // Starts a request; only while none is running.
    void Submit(MasterRequest request);
    bool Busy() const { return run_.has_value(); }

    // What the line brings: bytes were read (before the packets they complete), a good packet
    // that the program takes was completed, the line has been quiet for a gap.
    void OnBytes();
    void OnPacket(const StreamDecoder::Packet& packet);
    void OnQuiet();

    // Sends when the line allows it and ends what the clock ends (a wait, a copy collection).
    void Tick(int64_t nowNs);
    // Tick has something to do at `nowNs`, or no request runs.
    bool Due(int64_t nowNs) const;
    // When Tick has something to do by the clock alone, or -1 (until the line changes).
    int64_t WakeNs() const;

    // The request in progress ends with an error result saying why.
    void Abandon(const std::string& why);

  private:
    enum class Phase { WaitQuiet, Waiting, Collecting };
    struct Running {
        MasterRequest Request;
        uint64_t Serial = 0; // the same for every attempt of one request
        Phase Now = Phase::WaitQuiet;
        int64_t StartNs = 0, SentNs = 0, DeadlineNs = 0, CollectUntilNs = 0;
        int64_t AnswerStartNs = 0; // the start of the attempt the answer belongs to
        std::vector<StreamDecoder::Packet> Copies;
        bool Ambiguous = false; // a packet that fitted it was taken as an earlier one's
        std::vector<AttemptOutcome> Attempts;
    };
    struct Overdue {
        uint64_t Serial = 0;
        std::string Id;
        SendRequest Packet;
        int64_t StartNs = 0, SentNs = 0, ExpiresNs = 0;
        int Copies = 0; // copies of its late answer taken (EDM 1)
    };
    struct Answered {
        SendRequest Packet;
        int64_t SentNs = 0;
    };

    void Start(int64_t nowNs);
    void TakeAnswer(const StreamDecoder::Packet& packet, int64_t attemptStartNs);
    void FinishCopies();
    void EndAttempt(const AttemptOutcome& outcome);
    void Finish(MasterResult result);
    void ReportLate(std::deque<Overdue>::iterator o, const StreamDecoder::Packet& packet);
    void Forget(uint64_t serial); // the overdue attempts of one request
    MasterResult ResultFor(MasterResult::Kind kind) const;

    long baud_;
    int64_t gapNs_;
    Io io_;
    bool quiet_ = false; // the line may be talked on; a master waits for a first gap
    uint64_t serial_ = 0;
    std::optional<Running> run_;
    std::deque<Overdue> overdue_;     // oldest first
    std::optional<Answered> settled_; // the last answer, taking its further copies until quiet
};

} // namespace kivo::tools

#endif
