/*
 * Works out when each byte crosses a shared wire and which bytes collide, with one time-ordered
 * queue per end. Transmit fixes a byte's start and end as it is handed over and compares it with
 * the other queues, so a byte already waiting can still turn into a collided one. Arrived merges
 * the queues by completion time and garbles a marked byte only as it leaves.
 */
#include "paced_bus.h"

#include "faults.h"

#include <algorithm>

namespace kivo::tools {

// Whole nanoseconds, rounded down: at 9600 baud a byte takes 1041666 ns.
PacedBus::PacedBus(size_t ends, long baud, uint64_t seed)
    : byteNs_(static_cast<int64_t>(BitsPerByte8N1) * 1000000000LL / baud), seed_(seed),
      queues_(ends), nextSeq_(ends, 0), counts_(ends) {}

uint8_t PacedBus::Garble(uint8_t byte, size_t from, uint64_t seq) const {
    // A fresh generator per byte makes the result depend on seed, end and number alone, not on the
    // order of calls.
    Prng mix(seed_ ^ (seq * 0x9E6C63D0676A9A99ULL) ^ (static_cast<uint64_t>(from) << 56));
    uint8_t mask = static_cast<uint8_t>(mix.Next() >> 56);
    if (mask == 0) mask = 0xFF; // a collided byte never arrives intact
    return static_cast<uint8_t>(byte ^ mask);
}

void PacedBus::MarkCollided(size_t end, OnWire& b) {
    // A byte may overlap several others, yet it counts once.
    if (b.Collided) return;
    b.Collided = true;
    ++counts_[end].Collided;
}

void PacedBus::Transmit(size_t from, const uint8_t* data, size_t n, int64_t now) {
    std::deque<OnWire>& mine = queues_[from];
    for (size_t i = 0; i < n; ++i) {
        // With byteNs_ at 1000, a byte handed over at 500 behind one that ends at 1200 runs from
        // 1200 to 2200.
        const int64_t start = mine.empty() ? now : std::max(now, mine.back().End);
        OnWire b{start, start + byteNs_, nextSeq_[from]++, data[i], false};
        for (size_t other = 0; other < queues_.size(); ++other) {
            if (other == from) continue;
            std::deque<OnWire>& q = queues_[other];
            // The other end's bytes that overlap [start, end): from the first that ends after
            // `start` on, while they begin before `end`. Ends rise along the queue.
            auto it = std::upper_bound(q.begin(), q.end(), start,
                                       [](int64_t t, const OnWire& w) { return t < w.End; });
            // Bytes that only touch do not collide: one ending at 2000 and one starting at 2000
            // share no time.
            for (; it != q.end() && it->Start < b.End; ++it) {
                MarkCollided(other, *it);
                MarkCollided(from, b);
            }
        }
        ++counts_[from].Sent;
        mine.push_back(b);
    }
}

size_t PacedBus::Earliest() const {
    size_t first = queues_.size();
    for (size_t e = 0; e < queues_.size(); ++e) {
        if (queues_[e].empty()) continue;
        if (first == queues_.size() || queues_[e].front().End < queues_[first].front().End)
            first = e;
    }
    return first;
}

void PacedBus::Arrived(int64_t now, std::vector<Arrival>& out) {
    for (;;) {
        const size_t first = Earliest();
        if (first == queues_.size() || queues_[first].front().End > now) return;
        // A copy, because pop_front destroys the element that front() refers to.
        const OnWire b = queues_[first].front();
        queues_[first].pop_front();
        out.push_back({first, b.Collided ? Garble(b.Byte, first, b.Seq) : b.Byte, b.Collided});
    }
}

int64_t PacedBus::NextArrival() const {
    const size_t first = Earliest();
    return first == queues_.size() ? -1 : queues_[first].front().End;
}

} // namespace kivo::tools
