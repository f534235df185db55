#include "header.h"

#include "trace.h"

#if KIVO_SHUFFLE_REVERSE
#include <immintrin.h>
#endif

namespace kivo::detail {

#if KIVO_SHUFFLE_REVERSE

const bool HaveByteShuffle = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
}();

[[gnu::target("ssse3")]] void ReverseCopyByShuffle(uint8_t* to, const uint8_t* from, int32_t n) {
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const uint8_t* src = from + n;
    for (; n >= 16; n -= 16, to += 16) {
        src -= 16;
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_shuffle_epi8(block, reverse));
    }
    for (; n > 0; --n)
        *to++ = *--src;
}

#endif

void TraceHeaderFields(const HeaderFields& h) {
    WriteDebugLog("DecodeHeader", "DAB=", h.DAB);
    WriteDebugLog("DecodeHeader", "SAB=", h.SAB);
    WriteDebugLog("DecodeHeader", "PFB=", h.PFB);
    WriteDebugLog("DecodeHeader", "ACK=", h.ACK);
    WriteDebugLog("DecodeHeader", "CMD=", h.CMD);
    WriteDebugLog("DecodeHeader", "EDM=", h.EDM);
    WriteDebugLog("DecodeHeader", "NDB=", h.NDB);
}

void TracePacketSize(uint16_t n) {
    WriteDebugLog("PacketSize", "Size=", n);
}

void TraceDestinationDAB(uint8_t dab) {
    WriteDebugLog("DestinationAddress", "Header.DAB=", dab);
}

void TraceEncodedHeader(uint8_t hdb2, uint8_t hdb1) {
    WriteDebugLog("EncodeHeader", "HDB2=", hdb2);
    WriteDebugLog("EncodeHeader", "HDB1=", hdb1);
}

} // namespace kivo::detail
