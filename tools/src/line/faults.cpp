#include "faults.h"

namespace kivo::tools {

uint64_t Prng::Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

void FaultInjector::Apply(const uint8_t* in, size_t n, std::vector<uint8_t>& out) {
    if (!rates_.Any()) {
        out.insert(out.end(), in, in + n);
        counts_.Bytes += n;
        return;
    }
    for (size_t i = 0; i < n; ++i) {
        uint8_t b = in[i];
        ++counts_.Bytes;
        if (prng_.Uniform() < rates_.Insert) {
            out.push_back(static_cast<uint8_t>(prng_.Next()));
            ++counts_.Inserted;
        }
        if (prng_.Uniform() < rates_.Drop) {
            ++counts_.Dropped;
            continue;
        }
        if (prng_.Uniform() < rates_.Flip) {
            b = static_cast<uint8_t>(b ^ (1u << (prng_.Next() % 8)));
            ++counts_.Flipped;
        }
        out.push_back(b);
    }
}

uint64_t StreamSeed(uint64_t seed, int from, int to) {
    Prng mix(seed ^ (static_cast<uint64_t>(from) << 8 | static_cast<uint64_t>(to)) *
                        0xD6E8FEB86659FD93ULL);
    return mix.Next();
}

} // namespace kivo::tools
