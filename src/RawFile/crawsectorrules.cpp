/*
 * Judges one 512-byte sector as raw data. A sector is flagged when it is uniform, when it starts a
 * TIFF or JPEG, or when it holds too many parts that do not fit a coding. Unpacked samples are
 * checked by the bits of their high byte above the depth. The maker's coding is checked by the
 * first 32-bit word of each 16-byte block, in an SSE2 form where the compiler offers it and a
 * portable form otherwise.
 */
#include "crawsectorrules.h"

#include "RawFile/carwcontainer.h"

#include <cstring>
#include <endian.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{
// 16-bit samples of unpacked data that do not fit their bit depth.
int32_t brokenSamples(const unsigned char *p, int32_t i32Bits, bool bBigEndian)
{
    int32_t i32Broken = 0;
    // The bits of a sample's high byte above i32Bits: 12 bits gives 0xF0, and 14 gives 0xC0.
    const unsigned char uHighMask = (0xFF << (i32Bits - 8)) & 0xFF;
    // The sector holds 256 two-byte samples; the high byte comes first when big-endian and second
    // otherwise.
    for (int64_t i = 0; i < CRawSectorRules::SECTOR; i += 2)
        if (p[i + (bBigEndian ? 0 : 1)] & uHighMask)
            ++i32Broken;
    return i32Broken;
}
} // namespace

bool CRawSectorRules::mfUniform(const unsigned char *pSector)
{
    // The loop starts at 1 because byte 0 is the reference every other byte is compared to.
    for (int64_t i = 1; i < SECTOR; ++i)
        if (pSector[i] != pSector[0])
            return false;
    return true;
}

bool CRawSectorRules::mfStartsFile(const unsigned char *pSector)
{
    // A JPEG start is FF D8 FF; the TIFF header test belongs to the container.
    return CArwContainer::mfIsTiffHeader(pSector) || (pSector[0] == 0xFF && pSector[1] == 0xD8 && pSector[2] == 0xFF);
}

bool CRawSectorRules::mfBreaksMakerCoding(const unsigned char *pSector)
{
    // The uniform test comes first, so a sector of one repeated byte breaks the coding whatever
    // its blocks say.
    return mfUniform(pSector) || mfBrokenMakerBlocks(pSector) > MAX_BROKEN_BLOCKS;
}

bool CRawSectorRules::mfBreaksUnpacked(const unsigned char *pSector, int32_t i32Bits, bool bBigEndian)
{
    return mfUniform(pSector) || brokenSamples(pSector, i32Bits, bBigEndian) > MAX_BROKEN_SAMPLES;
}

int32_t CRawSectorRules::mfBrokenMakerBlocksPortable(const unsigned char *pSector)
{
    int32_t i32Broken = 0;
    for (int64_t b = 0; b < SECTOR; b += 16) {
        uint32_t u32;
        std::memcpy(&u32, pSector + b, 4);
        u32 = le32toh(u32);
        // Bits 0-10 hold the maximum, bits 11-21 the minimum, and bits 22-25 and 26-29 their
        // positions; bits 30-31 are not looked at.
        const uint32_t u32Max = u32 & 0x7FF, u32Min = (u32 >> 11) & 0x7FF;
        const uint32_t u32IMax = (u32 >> 22) & 0xF, u32IMin = (u32 >> 26) & 0xF;
        // Each comparison is 0 or 1, so bitwise operators join them without branching; a maximum
        // of 5 against a minimum of 9 counts one block.
        i32Broken += int32_t((u32Max < u32Min) | ((u32IMax == u32IMin) & (u32Max != u32Min)));
    }
    return i32Broken;
}

#if defined(__SSE2__)
// Four blocks at a time: the first word of each (little-endian, as the
// processor reads it) gathered into one vector.
int32_t CRawSectorRules::mfBrokenMakerBlocksSse2(const unsigned char *pSector)
{
    const __m128i vLow11 = _mm_set1_epi32(0x7FF), vLow4 = _mm_set1_epi32(0xF), vOnes = _mm_set1_epi32(-1);
    __m128i vBroken = _mm_setzero_si128();
    for (int64_t b = 0; b < SECTOR; b += 64) {
        const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pSector + b));
        const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pSector + b + 16));
        const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pSector + b + 32));
        const __m128i v3 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pSector + b + 48));
        // Interleaving the 32-bit words and then the 64-bit halves leaves lane k holding block k's
        // first word.
        const __m128i v = _mm_unpacklo_epi64(_mm_unpacklo_epi32(v0, v1), _mm_unpacklo_epi32(v2, v3));
        const __m128i vMax = _mm_and_si128(v, vLow11);
        const __m128i vMin = _mm_and_si128(_mm_srli_epi32(v, 11), vLow11);
        const __m128i vIMax = _mm_and_si128(_mm_srli_epi32(v, 22), vLow4);
        const __m128i vIMin = _mm_and_si128(_mm_srli_epi32(v, 26), vLow4);
        // Fields of 11 bits and less: the signed comparison is exact.
        const __m128i vBelow = _mm_cmplt_epi32(vMax, vMin);
        const __m128i vDiffer = _mm_xor_si128(_mm_cmpeq_epi32(vMax, vMin), vOnes);
        const __m128i vBad = _mm_or_si128(vBelow, _mm_and_si128(_mm_cmpeq_epi32(vIMax, vIMin), vDiffer));
        vBroken = _mm_sub_epi32(vBroken, vBad); // a broken lane is -1
    }
    // Two shuffle-and-add steps fold the four lane counts into lane 0; each lane counts at most 8
    // blocks, 32 in all.
    vBroken = _mm_add_epi32(vBroken, _mm_shuffle_epi32(vBroken, _MM_SHUFFLE(1, 0, 3, 2)));
    vBroken = _mm_add_epi32(vBroken, _mm_shuffle_epi32(vBroken, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(vBroken);
}
#endif

int32_t CRawSectorRules::mfBrokenMakerBlocks(const unsigned char *pSector)
{
#if defined(__SSE2__)
    // The form is chosen at build time; both forms count the same blocks.
    return mfBrokenMakerBlocksSse2(pSector);
#else
    return mfBrokenMakerBlocksPortable(pSector);
#endif
}
