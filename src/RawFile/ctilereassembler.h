#pragma once
// Puts back together a lossless compressed raw file that lies in pieces, by
// its tiles. The container, in the first piece, says where every tile starts
// in the file and how long it is, and a tile is proved only by decoding
// whole, so the tiles themselves tell where the file broke and where it goes
// on: the first tile that fails to decode holds the break (or follows it),
// and the file's next piece is the run of clusters that puts the following
// tile's header where the container says it lies and makes the failing tile
// decode whole. Every later tile must decode in turn, so the search repeats
// for every break, up to MAX_PIECES pieces.
//
// The next tile is recognised cheaply while the source is scanned: its frame
// header, then its end marker and fill exactly where its byte count ends;
// only such places are tried with a decode. When two joins both decode, the
// tiles after them decide; when they cannot, nothing is offered. What wins
// is then judged as a whole file, like any raw file.
//
// Bounded by the same budget as the other searches: bytes read and decodes.

#include "RawFile/carwcontainer.h"
#include "RawFile/crawreassembler.h"

#include <cstdint>
#include <utility>
#include <vector>

class CTileReassembler
{
public:
    static constexpr int32_t MAX_PIECES = 16;

    // The layout's raw image when it is lossless compressed in tiles: the
    // only coding this search continues. Null otherwise.
    static const SArwRawData *mfTiledLossless(const SArwLayout &sLayout);

    // The pieces of the file whose container starts at i64Header of pPath
    // and walked as sLayout: s with vPieces (source ranges in file order)
    // when every tile decodes through them, still to be proved whole;
    // otherwise s with no pieces, its result and the reason.
    static SReassembly mfSearch(const char *pPath, int64_t i64Header, const SArwLayout &sLayout,
                                const SClusterGeometry &sGeometry,
                                const std::vector<std::pair<int64_t, int64_t>> &vClaimed,
                                const SReassemblyBudget &sBudget, SReassembly s);
};
