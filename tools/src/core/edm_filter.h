// Which error-detection methods a command takes packets with. Methods 0, 1, 6 and 7 carry no
// check: a packet whose EDM bits a fault turned into one of them (4 into 0 or 6, 5 into 1 or 7)
// passes as good whatever else was hit. Refusing them leaves only packets a check vouches for.
#ifndef KIVO_TOOLS_EDM_FILTER_H
#define KIVO_TOOLS_EDM_FILTER_H

#include <kivo/wire.h>

#include <cstdint>

namespace kivo::tools {

// The methods with a check, bit n for EDM n, from the wire table's rows.
constexpr uint8_t CheckedEdms = wire::CheckedMethods();

struct EdmFilter {
    uint8_t Accepted = 0xFF; // bit n set: EDM n is taken

    bool Accepts(uint8_t edm) const { return ((Accepted >> (edm & 7u)) & 1u) != 0; }
};

} // namespace kivo::tools

#endif
