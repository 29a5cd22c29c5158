#pragma once
// How one 512-byte sector is judged as raw data, written once: the checker
// that reads a raw file's data and the notes the scan's first pass keeps of
// it must give the same verdicts, and so must anything that looks for where
// a raw file's data goes on.

#include <cstdint>

class CRawSectorRules
{
public:
    static constexpr int64_t SECTOR = 512;
    // More broken blocks of the maker's coding in one sector than real
    // data shows (of 32).
    static constexpr int32_t MAX_BROKEN_BLOCKS = 4;
    // More 16-bit samples of unpacked data that do not fit their bit depth
    // than real data shows (of 256): it has none.
    static constexpr int32_t MAX_BROKEN_SAMPLES = 2;

    // Every byte the same: sensor data is never free of noise.
    static bool mfUniform(const unsigned char *pSector);
    // Another file's beginning: a container header or a JPEG start.
    static bool mfStartsFile(const unsigned char *pSector);
    // Not raw data in the maker's coding: uniform, or more broken blocks
    // than real data has.
    static bool mfBreaksMakerCoding(const unsigned char *pSector);
    // Not unpacked raw data of i32Bits (12 or 14) per sample.
    static bool mfBreaksUnpacked(const unsigned char *pSector, int32_t i32Bits, bool bBigEndian);

    // Of a sector in the maker's coding (16-byte blocks, each starting with
    // an 11-bit maximum, an 11-bit minimum and the 4-bit positions of both),
    // the blocks that break the coding: a maximum below the minimum, or both
    // at one position yet different. Every sector of a raw file passes
    // through here. The portable form is the reference the vector form is
    // tested against.
    static int32_t mfBrokenMakerBlocks(const unsigned char *pSector);
    static int32_t mfBrokenMakerBlocksPortable(const unsigned char *pSector);
#if defined(__SSE2__)
    static int32_t mfBrokenMakerBlocksSse2(const unsigned char *pSector);
#endif
};
