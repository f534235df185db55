/*
 * Reverses byte runs with x86 shuffles and writes the trace lines for the header templates.
 * ReverseCopy picks a form by length and by the two processor flags set here at load. Each vector
 * form is compiled for its own instruction set, so calling it without the matching flag can fault
 * on an illegal instruction.
 */
#include "header.h"

#include "trace.h"

#if KIVO_SHUFFLE_REVERSE
#include <immintrin.h>
#endif

namespace kivo::detail {

#if KIVO_SHUFFLE_REVERSE

// Until this initializer has run the flag reads false, and ReverseCopy falls back to the byte swap
// with the same result.
const bool HaveByteShuffle = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
}();

const bool HaveWideShuffle = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();

// Thirty-two bytes a step: each 128-bit lane reversed by the shuffle, then the lanes swapped.
[[gnu::target("avx2")]] void ReverseCopyByWideShuffle(uint8_t* to, const uint8_t* from, int32_t n) {
    const __m256i reverse = _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,
                                             15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const uint8_t* src = from + n;
    for (; n >= 32; n -= 32, to += 32) {
        src -= 32;
        const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
        const __m256i lanes = _mm256_shuffle_epi8(block, reverse);
        // 0x4E picks quadwords 2, 3, 0, 1, which swaps the lanes; the shuffle cannot move bytes
        // across them.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), _mm256_permute4x64_epi64(lanes, 0x4E));
    }
    // With n = 40, the loop turned from[8..39] into to[0..31]; from[0..7] remain for to[32..39].
    if (n > 0) ReverseCopyBySwap(to, from, n); // from .. src, the first n bytes
}

[[gnu::target("ssse3")]] void ReverseCopyByShuffle(uint8_t* to, const uint8_t* from, int32_t n) {
    // _mm_set_epi8 lists the highest byte first, so result byte 0 takes source byte 15.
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
