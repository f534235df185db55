#include "copy_vote.h"

namespace kivo::tools {

CopyVote VoteCopies(const std::vector<const std::vector<uint8_t>*>& copies) {
    CopyVote vote;
    vote.Copies = static_cast<int>(copies.size());
    for (size_t i = 0; i < copies.size(); ++i) {
        int agreed = 0;
        for (const std::vector<uint8_t>* other : copies)
            if (*other == *copies[i]) ++agreed;
        if (agreed > vote.Agreed) {
            vote.Agreed = agreed;
            vote.Winner = i;
        }
    }
    return vote;
}

} // namespace kivo::tools
