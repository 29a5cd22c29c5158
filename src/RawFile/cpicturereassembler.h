#pragma once
// Puts back together a JPEG picture of known length (a raw file's preview,
// whose length its container states, or a camera's JPEG file, whose length
// the card's folder keeps) that a gap splits in two: the camera wrote it
// over two runs of clusters and nothing chains them any more.
//
// Everything after the picture's scan header is entropy-coded data, in which
// a 0xFF byte is only ever followed by 0x00 or a restart marker until the
// end marker. Foreign bytes break that rule almost at once, which bounds
// where the first piece can end; the second piece must keep the rule over
// its whole length and end in the end marker exactly where the known length
// says. Only the few runs that pass that are decoded. A run wins when the
// picture decodes without a single complaint to exactly that end and the
// rows on both sides of the join look like the picture's own neighbouring
// rows, clearly better than any other run; otherwise nothing is offered.
//
// Baseline pictures in one scan only (camera previews and camera JPEGs are).

#include "RawFile/crawreassembler.h"

#include <cstdint>
#include <utility>
#include <vector>

struct SPictureBudget
{
    // How far past the break the rest may lie, or before the file, in the
    // card's clusters (the largest a card uses when they are unknown), and
    // at most i64MaxReach bytes either way.
    int32_t i32MaxClustersAfter = 256;
    int32_t i32MaxClustersBefore = 64;
    int64_t i64MaxReach = 32LL * 1024 * 1024;
    int32_t i32MaxDecodes = 64; // joins decoded in full
    int64_t i64MaxBytesRead = 160LL * 1024 * 1024;
};

class CPictureReassembler
{
public:
    static constexpr int64_t MAX_PICTURE_BYTES = 48LL * 1024 * 1024;

    // The picture of i64Length bytes at i64Start of the source at pPath,
    // inside a file that starts at i64FileStart (a cluster boundary when the
    // card's geometry is unknown). vClaimed: source ranges proved to hold
    // something else, which the rest may not overlap.
    static SReassembly mfReassemble(const char *pPath, int64_t i64FileStart, int64_t i64Start, int64_t i64Length,
                                    const SClusterGeometry &sGeometry,
                                    const std::vector<std::pair<int64_t, int64_t>> &vClaimed,
                                    const SPictureBudget &sBudget = SPictureBudget());

    // Where the entropy-coded data of the JPEG stream at pData starts (just
    // past its scan header), or -1 when the header does not reach a scan of
    // a baseline or extended sequential picture within i64Length bytes.
    static int64_t mfScanDataStart(const unsigned char *pData, int64_t i64Length);
};
