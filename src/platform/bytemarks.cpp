// x86-64: SSE2, AVX2 or AVX-512BW, the widest the processor has, chosen at the first call; other
// processors mark byte by byte.
#include "platform/bytemarks.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace termos {

namespace {
using markFn = void (*)(const char*, size_t, char, uint64_t*, uint64_t*, uint64_t*);

// The portable marker, chosen only off x86-64: bit i of each word is set when byte i matches, so a
// newline at byte 5 sets bit 5 (value 32). Every class word also carries the newlines.
[[maybe_unused]] void markPlain(const char* p, size_t blocks, char delim, uint64_t* lines, uint64_t* stops,
                                uint64_t* quotes) {
    for (size_t k = 0; k < blocks; ++k, p += 64) {
        uint64_t nl = 0, d = 0, q = 0;
        for (int i = 0; i < 64; ++i) {
            nl |= uint64_t(p[i] == '\n') << i;
            d |= uint64_t(p[i] == delim) << i;
            q |= uint64_t(p[i] == '"') << i;
        }
        lines[k] = nl;
        stops[k] = nl | d;
        quotes[k] = nl | q;
    }
}

#if defined(__x86_64__)
void markSse2(const char* p, size_t blocks, char delim, uint64_t* lines, uint64_t* stops, uint64_t* quotes) {
    const __m128i vn = _mm_set1_epi8('\n'), vd = _mm_set1_epi8(delim), vq = _mm_set1_epi8('"');
    for (size_t k = 0; k < blocks; ++k, p += 64) {
        uint64_t nl = 0, d = 0, q = 0;
        // Four 16-byte loads fill the 64-bit word, chunk i landing in bits 16i to 16i+15; the
        // fourth chunk fills bits 48 to 63.
        for (int i = 0; i < 4; ++i) {
            __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
            // movemask gives one bit per byte of the 16 as an int; the uint32_t cast comes before
            // widening so that no sign bits reach the upper half.
            nl |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(x, vn)))) << (16 * i);
            d |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(x, vd)))) << (16 * i);
            q |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(x, vq)))) << (16 * i);
        }
        lines[k] = nl;
        stops[k] = nl | d;
        quotes[k] = nl | q;
    }
}

// The 32-byte half `lo` fills bits 0 to 31 and `hi` bits 32 to 63. The uint32_t cast keeps a mask
// with its top bit set from sign-extending over the upper word.
__attribute__((target("avx2"))) inline uint64_t equal64(__m256i lo, __m256i hi, __m256i v) {
    return uint64_t(uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(lo, v)))) |
           uint64_t(uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hi, v)))) << 32;
}

__attribute__((target("avx2"))) void markAvx2(const char* p, size_t blocks, char delim, uint64_t* lines,
                                              uint64_t* stops, uint64_t* quotes) {
    const __m256i vn = _mm256_set1_epi8('\n'), vd = _mm256_set1_epi8(delim), vq = _mm256_set1_epi8('"');
    for (size_t k = 0; k < blocks; ++k, p += 64) {
        __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        uint64_t nl = equal64(lo, hi, vn);
        lines[k] = nl;
        stops[k] = nl | equal64(lo, hi, vd);
        quotes[k] = nl | equal64(lo, hi, vq);
    }
}

__attribute__((target("avx512bw"))) void markAvx512(const char* p, size_t blocks, char delim, uint64_t* lines,
                                                    uint64_t* stops, uint64_t* quotes) {
    const __m512i vn = _mm512_set1_epi8('\n'), vd = _mm512_set1_epi8(delim), vq = _mm512_set1_epi8('"');
    for (size_t k = 0; k < blocks; ++k, p += 64) {
        __m512i x = _mm512_loadu_si512(p);
        // The compare yields the 64-bit byte mask directly, with no movemask step.
        uint64_t nl = _mm512_cmpeq_epi8_mask(x, vn);
        lines[k] = nl;
        stops[k] = nl | _mm512_cmpeq_epi8_mask(x, vd);
        quotes[k] = nl | _mm512_cmpeq_epi8_mask(x, vq);
    }
}

// Tries the widest set first. SSE2 is part of every x86-64 processor, so it needs no check and
// serves as the last choice.
markFn chooseMark() {
    if (__builtin_cpu_supports("avx512bw")) return markAvx512;
    return __builtin_cpu_supports("avx2") ? markAvx2 : markSse2;
}
#else
markFn chooseMark() { return markPlain; }
#endif
} // namespace

void markBytes(const char* p, size_t blocks, char delim, uint64_t* lines, uint64_t* stops, uint64_t* quotes) {
    // A function-local static is set once, thread-safely, so the processor check runs only at the
    // first call and later calls jump straight to the chosen marker.
    static const markFn mark = chooseMark();
    mark(p, blocks, delim, lines, stops, quotes);
}

} // namespace termos
