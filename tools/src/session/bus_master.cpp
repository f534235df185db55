#include "bus_master.h"

#include "answer.h"
#include "bus_timing.h"
#include "copy_vote.h"

#include <algorithm>
#include <utility>

namespace kivo::tools {

namespace {

bool Fits(const SendRequest& request, int64_t sentNs, const StreamDecoder::Packet& p) {
    return p.Good && IsAnswer(request, sentNs, p.Record, p.TimeNs);
}

double Ms(int64_t ns) {
    return static_cast<double>(ns) / 1e6;
}

} // namespace

BusMaster::BusMaster(long baud, int64_t gapNs, Io io)
    : baud_(baud), gapNs_(gapNs), io_(std::move(io)) {}

void BusMaster::Submit(MasterRequest request) {
    Running r;
    r.Request = std::move(request);
    r.Serial = ++serial_;
    run_ = std::move(r);
}

void BusMaster::OnBytes() {
    quiet_ = false;
}

void BusMaster::OnQuiet() {
    quiet_ = true;
    // A collection of copies goes on past a gap: the copy that is missing may only be held up
    // on the way to this host (it ends at its deadline, CollectUntilNs).
    // The copies of late answers and of the last answer have all come by now.
    overdue_.erase(std::remove_if(overdue_.begin(), overdue_.end(),
                                  [](const Overdue& o) { return o.Copies > 0; }),
                   overdue_.end());
    settled_.reset();
}

void BusMaster::OnPacket(const StreamDecoder::Packet& p) {
    if (!p.Good) return;
    while (!overdue_.empty() && overdue_.front().ExpiresNs <= p.TimeNs)
        overdue_.pop_front();
    if (run_ && run_->Now == Phase::Collecting) {
        if (Fits(run_->Request.Packet, run_->SentNs, p)) {
            run_->Copies.push_back(p);
            if (run_->Copies.size() >= static_cast<size_t>(EdmOneCopies)) FinishCopies();
            return;
        }
        FinishCopies(); // another packet: the answer's copies have ended
    }
    // The further copies of a late EDM 1 answer already reported.
    for (Overdue& o : overdue_)
        if (o.Copies > 0 && o.Copies < EdmOneCopies && Fits(o.Packet, o.SentNs, p)) {
            ++o.Copies;
            return;
        }
    // Nodes answer in the order they were asked: the oldest overdue request that fits comes
    // first.
    auto overdue = std::find_if(overdue_.begin(), overdue_.end(), [&](const Overdue& o) {
        return o.Copies == 0 && Fits(o.Packet, o.SentNs, p);
    });
    if (run_ && run_->Now == Phase::Waiting && Fits(run_->Request.Packet, run_->SentNs, p)) {
        if (overdue == overdue_.end() || overdue->Serial == run_->Serial) {
            // The answer to this attempt or to an earlier one of the same request: either
            // answers it. Its other attempts are not expected any more.
            Forget(run_->Serial);
            TakeAnswer(p, run_->StartNs);
        } else {
            ReportLate(overdue, p);
            // This request's own answer may still come; if it does not, the packet just
            // reported may have been its answer after all, so it is not expected late.
            run_->Ambiguous = true;
        }
        return;
    }
    if (overdue != overdue_.end()) {
        ReportLate(overdue, p);
        return;
    }
    if (settled_ && Fits(settled_->Packet, settled_->SentNs, p)) return; // a further copy
    MasterResult other;
    other.Result = MasterResult::Kind::Unsolicited;
    other.Packet = p;
    io_.Emit(other);
}

void BusMaster::Forget(uint64_t serial) {
    overdue_.erase(std::remove_if(overdue_.begin(), overdue_.end(),
                                  [&](const Overdue& o) { return o.Serial == serial; }),
                   overdue_.end());
}

void BusMaster::ReportLate(std::deque<Overdue>::iterator o, const StreamDecoder::Packet& p) {
    MasterResult late;
    late.Result = MasterResult::Kind::Late;
    late.Id = o->Id;
    late.Packet = p;
    late.RttMs = Ms(p.TimeNs - o->StartNs);
    // One answer per request: its other attempts are not expected any more. The other copies
    // of an EDM 1 answer are still taken until the line goes quiet.
    Overdue copies = *o;
    copies.Copies = 1;
    Forget(o->Serial);
    if (copies.Packet.Edm == 1) overdue_.push_back(copies);
    io_.Emit(late);
}

void BusMaster::TakeAnswer(const StreamDecoder::Packet& p, int64_t attemptStartNs) {
    run_->AnswerStartNs = attemptStartNs;
    run_->Copies.assign(1, p);
    if (run_->Request.Packet.Edm == 1) {
        // The other two copies follow back to back. Where one does not come in their time, it
        // is waited for as long as a host waits for a packet in progress before it drops it.
        run_->Now = Phase::Collecting;
        const int64_t copyNs =
            static_cast<int64_t>(p.Raw.size() + 1) * CharacterNs(baud_); // with its preamble
        run_->CollectUntilNs = p.TimeNs + (EdmOneCopies - 1) * copyNs + DropNs(gapNs_);
        return;
    }
    MasterResult answer = ResultFor(MasterResult::Kind::Answer);
    answer.Packet = p;
    answer.RttMs = Ms(p.TimeNs - attemptStartNs);
    AttemptOutcome outcome;
    outcome.Result = AttemptOutcome::Kind::Answer;
    outcome.RttMs = answer.RttMs;
    answer.Attempts.push_back(outcome);
    settled_ = Answered{run_->Request.Packet, run_->SentNs};
    // The node has said all it will: the line is the master's again at once.
    quiet_ = true;
    Finish(std::move(answer));
}

void BusMaster::FinishCopies() {
    std::vector<const std::vector<uint8_t>*> raws;
    for (const StreamDecoder::Packet& c : run_->Copies)
        raws.push_back(&c.Raw);
    const CopyVote vote = VoteCopies(raws);
    AttemptOutcome outcome;
    outcome.Copies = vote.Copies;
    outcome.Agreed = vote.Agreed;
    if (!vote.Taken()) {
        outcome.Result = AttemptOutcome::Kind::Disagree;
        EndAttempt(outcome);
        return;
    }
    const StreamDecoder::Packet& taken = run_->Copies[vote.Winner];
    MasterResult answer = ResultFor(MasterResult::Kind::Answer);
    answer.Packet = taken;
    answer.RttMs = Ms(run_->Copies.back().TimeNs - run_->AnswerStartNs);
    answer.Copies = vote.Copies;
    answer.Agreed = vote.Agreed;
    outcome.Result = AttemptOutcome::Kind::Answer;
    outcome.RttMs = answer.RttMs;
    answer.Attempts.push_back(outcome);
    // More copies may still come (a node that answers each copy of a request): the next
    // request waits for the line to go quiet.
    settled_ = Answered{run_->Request.Packet, run_->SentNs};
    Finish(std::move(answer));
}

void BusMaster::EndAttempt(const AttemptOutcome& outcome) {
    run_->Attempts.push_back(outcome);
    if (run_->Attempts.size() <= static_cast<size_t>(run_->Request.Retries)) {
        run_->Now = Phase::WaitQuiet;
        run_->Copies.clear();
        run_->Ambiguous = false;
        return;
    }
    MasterResult end =
        ResultFor(outcome.Result == AttemptOutcome::Kind::Timeout ? MasterResult::Kind::Timeout
                                                                  : MasterResult::Kind::Disagree);
    end.WaitMs = run_->Request.WaitMs;
    end.Copies = outcome.Copies;
    end.Agreed = outcome.Agreed;
    if (!run_->Copies.empty()) end.Packet = run_->Copies.front();
    Finish(std::move(end));
}

MasterResult BusMaster::ResultFor(MasterResult::Kind kind) const {
    MasterResult r;
    r.Result = kind;
    r.Id = run_->Request.Id;
    r.Retrying = run_->Request.Retries > 0;
    r.Attempts = run_->Attempts;
    return r;
}

void BusMaster::Finish(MasterResult result) {
    run_.reset();
    io_.Emit(result);
}

void BusMaster::Start(int64_t nowNs) {
    Running& r = *run_;
    r.StartNs = nowNs;
    settled_.reset();
    const int64_t sent = io_.Send(r.Request.Packet);
    if (sent < 0) {
        run_.reset();
        return;
    }
    r.SentNs = sent;
    if (r.Request.WaitMs == 0 || !WhyNoAnswer(r.Request.Packet).empty()) {
        Finish(ResultFor(MasterResult::Kind::Sent));
        return;
    }
    r.Now = Phase::Waiting;
    r.DeadlineNs = sent + int64_t{r.Request.WaitMs} * 1000000;
}

void BusMaster::Tick(int64_t nowNs) {
    while (!overdue_.empty() && overdue_.front().ExpiresNs <= nowNs)
        overdue_.pop_front();
    if (!run_) return;
    switch (run_->Now) {
    case Phase::WaitQuiet:
        if (quiet_) Start(nowNs);
        break;
    case Phase::Collecting:
        if (nowNs >= run_->CollectUntilNs) FinishCopies();
        break;
    case Phase::Waiting:
        if (nowNs < run_->DeadlineNs) break;
        if (!run_->Ambiguous) {
            const Running& r = *run_;
            const int64_t waitNs = int64_t{r.Request.WaitMs} * 1000000;
            overdue_.push_back({r.Serial, r.Request.Id, r.Request.Packet, r.StartNs, r.SentNs,
                                r.DeadlineNs + std::max(LateWindowNs, waitNs), 0});
            if (overdue_.size() > MaxOverdue) overdue_.pop_front();
        }
        AttemptOutcome timeout;
        timeout.Result = AttemptOutcome::Kind::Timeout;
        timeout.WaitMs = run_->Request.WaitMs;
        EndAttempt(timeout);
        // A retry goes out as soon as the line allows it.
        if (run_ && run_->Now == Phase::WaitQuiet && quiet_) Start(nowNs);
        break;
    }
}

bool BusMaster::Due(int64_t nowNs) const {
    if (!run_) return true;
    switch (run_->Now) {
    case Phase::WaitQuiet: return quiet_;
    case Phase::Waiting: return nowNs >= run_->DeadlineNs;
    case Phase::Collecting: return nowNs >= run_->CollectUntilNs;
    }
    return false;
}

int64_t BusMaster::WakeNs() const {
    if (!run_) return -1;
    switch (run_->Now) {
    case Phase::WaitQuiet: return -1;
    case Phase::Waiting: return run_->DeadlineNs;
    case Phase::Collecting: return run_->CollectUntilNs;
    }
    return -1;
}

void BusMaster::Abandon(const std::string& why) {
    if (!run_) return;
    MasterResult error = ResultFor(MasterResult::Kind::Error);
    error.Error = why;
    Finish(std::move(error));
}

} // namespace kivo::tools
