#include "findmarker.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TARNWICK_HAVE_AVX2_PATH 1
#endif

namespace
{
constexpr int32_t kHeaderWalkLimit = 3072;

bool isSkippableSegment(unsigned char m)
{
    return m == 0xDB || (m >= 0xE0 && m <= 0xEF) || m == 0xFE;
}

// The full test of one position whose first two bytes are FF D8 or FF D9.
// Returns MARKER_START, MARKER_END or MARKER_NONE.
inline int32_t classifyPair(const unsigned char *p)
{
    if (p[1] == 0xD9)
        return CMarkerFinder::MARKER_END;
    if (p[1] != 0xD8 || p[2] != 0xFF)
        return CMarkerFinder::MARKER_NONE;
    if (p[3] == 0xE1)
        return CMarkerFinder::MARKER_NONE; // Exif first: not a stream we recover
    if (p[3] == 0xEC && p[6] == 0x68)
        return CMarkerFinder::MARKER_NONE;

    int32_t k = 2;
    for (;;) {
        if (k >= kHeaderWalkLimit)
            return CMarkerFinder::MARKER_START;
        const unsigned char m = p[k + 1];
        if (isSkippableSegment(m)) {
            k += 2 + (p[k + 2] * 256 + p[k + 3]);
            if (p[k] == 0xFF)
                continue;
            return k >= kHeaderWalkLimit ? CMarkerFinder::MARKER_START : CMarkerFinder::MARKER_NONE;
        }
        return (m | 0x04) == 0xC4 ? CMarkerFinder::MARKER_START : CMarkerFinder::MARKER_NONE;
    }
}

#if defined(__SSE2__)
// Lanes set where p[j] == FF and p[j + 1] is D8 or D9 (D8 | 1 == D9 | 1 == D9).
inline __m128i pairLanes16(const unsigned char *p)
{
    const __m128i ff = _mm_set1_epi8(static_cast<char>(0xFF));
    const __m128i d9 = _mm_set1_epi8(static_cast<char>(0xD9));
    const __m128i one = _mm_set1_epi8(1);
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 1));
    return _mm_and_si128(_mm_cmpeq_epi8(a, ff), _mm_cmpeq_epi8(_mm_or_si128(b, one), d9));
}

inline unsigned mask16(__m128i lanes)
{
    return static_cast<unsigned>(_mm_movemask_epi8(lanes));
}
#endif

#if defined(TARNWICK_HAVE_AVX2_PATH)
// The same pair test on 32 positions, on processors that have AVX2.
__attribute__((target("avx2"))) inline __m256i pairLanes32(const unsigned char *p)
{
    const __m256i ff = _mm256_set1_epi8(static_cast<char>(0xFF));
    const __m256i d9 = _mm256_set1_epi8(static_cast<char>(0xD9));
    const __m256i one = _mm256_set1_epi8(1);
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 1));
    return _mm256_and_si256(_mm256_cmpeq_epi8(a, ff), _mm256_cmpeq_epi8(_mm256_or_si256(b, one), d9));
}
#endif

// Jumps from one 0xFF to the next from position i on.
int32_t findFrom(const unsigned char *pData, int32_t i, int32_t i32Last, int32_t *pOffset)
{
    while (i <= i32Last) {
        const void *pHit = memchr(pData + i, 0xFF, static_cast<size_t>(i32Last - i + 1));
        if (!pHit)
            break;
        const int32_t j = static_cast<int32_t>(static_cast<const unsigned char *>(pHit) - pData);
        const int32_t r = classifyPair(pData + j);
        if (r != CMarkerFinder::MARKER_NONE) {
            *pOffset = j;
            return r;
        }
        i = j + 1;
    }
    *pOffset = i32Last + 1;
    return CMarkerFinder::MARKER_NONE;
}
// Classifies the positions of a block whose pair lanes are in mask (bit n
// for position i + n), lowest first; MARKER_NONE when none is a marker.
inline int32_t classifyMask(const unsigned char *pData, int32_t i, uint64_t mask, int32_t *pOffset)
{
    while (mask) {
        const int32_t j = i + __builtin_ctzll(mask);
        const int32_t r = classifyPair(pData + j);
        if (r != CMarkerFinder::MARKER_NONE) {
            *pOffset = j;
            return r;
        }
        mask &= mask - 1;
    }
    return CMarkerFinder::MARKER_NONE;
}

// Positions 0 .. i32Last may be examined; each sees at least 100 bytes, so a
// block of 64 positions may read up to p[i + 64]. One test per block in the
// common case; the exact positions only when the block holds a pair.
int32_t findSse2(const unsigned char *pData, int32_t i32Last, int32_t *pOffset)
{
    int32_t i = 0;
#if defined(__SSE2__)
    while (i + 63 <= i32Last) {
        const __m128i l0 = pairLanes16(pData + i);
        const __m128i l1 = pairLanes16(pData + i + 16);
        const __m128i l2 = pairLanes16(pData + i + 32);
        const __m128i l3 = pairLanes16(pData + i + 48);
        if (mask16(_mm_or_si128(_mm_or_si128(l0, l1), _mm_or_si128(l2, l3)))) {
            const uint64_t mask = uint64_t(mask16(l0)) | uint64_t(mask16(l1)) << 16 | uint64_t(mask16(l2)) << 32
                                  | uint64_t(mask16(l3)) << 48;
            const int32_t r = classifyMask(pData, i, mask, pOffset);
            if (r != CMarkerFinder::MARKER_NONE)
                return r;
        }
        i += 64;
    }
#endif
    return findFrom(pData, i, i32Last, pOffset);
}

#if defined(TARNWICK_HAVE_AVX2_PATH)
__attribute__((target("avx2"))) int32_t findAvx2(const unsigned char *pData, int32_t i32Last, int32_t *pOffset)
{
    int32_t i = 0;
    // Blocks of 128 positions: four 32-lane tests folded into one branch.
    while (i + 127 <= i32Last) {
        const __m256i l0 = pairLanes32(pData + i);
        const __m256i l1 = pairLanes32(pData + i + 32);
        const __m256i l2 = pairLanes32(pData + i + 64);
        const __m256i l3 = pairLanes32(pData + i + 96);
        const __m256i any = _mm256_or_si256(_mm256_or_si256(l0, l1), _mm256_or_si256(l2, l3));
        if (!_mm256_testz_si256(any, any)) {
            const uint64_t lo =
                uint64_t(uint32_t(_mm256_movemask_epi8(l0))) | uint64_t(uint32_t(_mm256_movemask_epi8(l1))) << 32;
            const uint64_t hi =
                uint64_t(uint32_t(_mm256_movemask_epi8(l2))) | uint64_t(uint32_t(_mm256_movemask_epi8(l3))) << 32;
            int32_t r = classifyMask(pData, i, lo, pOffset);
            if (r == CMarkerFinder::MARKER_NONE)
                r = classifyMask(pData, i + 64, hi, pOffset);
            if (r != CMarkerFinder::MARKER_NONE)
                return r;
        }
        i += 128;
    }
    _mm256_zeroupper();
    const int32_t r = findSse2(pData + i, i32Last - i, pOffset);
    *pOffset += i;
    return r;
}
#endif

using FnFind = int32_t (*)(const unsigned char *, int32_t, int32_t *);

FnFind chooseFind()
{
#if defined(TARNWICK_HAVE_AVX2_PATH)
    if (CMarkerFinder::mfHasAvx2())
        return findAvx2;
#endif
    return findSse2;
}

// Chosen once, before main, from what the processor offers.
const FnFind g_fnFind = chooseFind();

int32_t findWith(FnFind fnFind, const unsigned char *pData, int32_t i32Length, int32_t *pOffset)
{
    if (i32Length < CMarkerFinder::MARKER_LOOKAHEAD) {
        *pOffset = 0;
        return CMarkerFinder::MARKER_NONE;
    }
    return fnFind(pData, i32Length - CMarkerFinder::MARKER_LOOKAHEAD, pOffset);
}
} // namespace

bool CMarkerFinder::mfHasAvx2()
{
#if defined(TARNWICK_HAVE_AVX2_PATH)
    __builtin_cpu_init(); // may run before the compiler's own start-up code
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

int32_t CMarkerFinder::mfFindMarker(const unsigned char *pData, int32_t i32Length, int32_t *pOffset)
{
    // Another object's static set-up may call before the choice is made.
    return findWith(g_fnFind ? g_fnFind : findSse2, pData, i32Length, pOffset);
}

int32_t CMarkerFinder::mfFindMarkerSse2(const unsigned char *pData, int32_t i32Length, int32_t *pOffset)
{
    return findWith(findSse2, pData, i32Length, pOffset);
}

int32_t CMarkerFinder::mfFindMarkerAvx2(const unsigned char *pData, int32_t i32Length, int32_t *pOffset)
{
#if defined(TARNWICK_HAVE_AVX2_PATH)
    if (mfHasAvx2())
        return findWith(findAvx2, pData, i32Length, pOffset);
#endif
    return findWith(findSse2, pData, i32Length, pOffset);
}

int32_t CMarkerFinder::mfFindMarkerPortable(const unsigned char *pData, int32_t i32Length, int32_t *pOffset)
{
    if (i32Length < MARKER_LOOKAHEAD) {
        *pOffset = 0;
        return MARKER_NONE;
    }
    return findFrom(pData, 0, i32Length - MARKER_LOOKAHEAD, pOffset);
}
