// EDM 1 sends every packet three times, back to back, without a check: a receiver takes the copy
// that at least two of them agree on. Copies are compared byte for byte as they came off the line.
#ifndef KIVO_TOOLS_COPY_VOTE_H
#define KIVO_TOOLS_COPY_VOTE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kivo::tools {

// The copies of one packet, as many as a sender sends.
constexpr int EdmOneCopies = 3;

struct CopyVote {
    size_t Winner = 0; // index of the copy taken
    int Copies = 0;    // copies that arrived
    int Agreed = 0;    // copies equal to the winner, the winner included
    // A copy is taken when two or more agree, or when only one arrived at all; copies that all
    // differ give no packet.
    bool Taken() const { return Agreed >= 2 || Copies == 1; }
};

// The vote over 1..3 copies: the first copy that most others equal.
CopyVote VoteCopies(const std::vector<const std::vector<uint8_t>*>& copies);

} // namespace kivo::tools

#endif
