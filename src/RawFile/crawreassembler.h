#pragma once
// Puts back together a raw file whose container is intact but whose raw
// data breaks: the camera wrote it in two runs of clusters and the file
// system that chained them is gone (a deleted FAT file, a quick format).
//
// The piece before the break is kept, cut back to its cluster's start. The
// rest is looked for among runs of clusters that start on a cluster
// boundary after (and, nearer, before) the file, are long enough for what
// the container says is still missing, follow the raw data's coding in
// every sector, and lie in nothing the caller has proved to be something
// else. Data that follows the coding cannot be told apart by its sectors
// alone, so the choice between runs is made on the picture: the raw rows
// just past the join are decoded and compared with the same colour's rows
// just above it. A run wins only when its join looks like the picture's own
// rows around the break and clearly better than every other run; otherwise
// nothing is offered. A run that ends where the coding breaks on a cluster
// boundary, too short for all the rest, competes too: as the middle piece of
// three, after which the search goes on from
// its end. What wins is then judged as a whole file, exactly as an unbroken
// raw file is, before anyone is handed it.
//
// A break inside the preview is followed by the preview's own rest (see
// CPictureReassembler), and the file goes on from there in one piece.
//
// One strip starting on a sector boundary is handled, in the maker's 8-bit
// block coding or unpacked (12 or 14 bits in every two bytes, whose top bits
// stay clear in every sector of real data). Lossless files are continued by
// their tiles instead (CTileReassembler).
//
// Bounded: a budget per file of runs scored and bytes read; when it is
// spent the file is reported so and nothing is offered.

#include "FileSystem/clustergeometry.h"
#include "RawFile/carwcontainer.h"
#include "RawFile/crawdatafacts.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct SReassemblyBudget
{
    int32_t i32MaxRuns = 65536;                    // runs whose join is scored
    int64_t i64MaxBytesRead = 384LL * 1024 * 1024; // all reads of one file
    // The same where the scan judged nothing ahead (it judges sectors by the
    // maker's coding only): every stretch searched for unpacked samples or
    // lossless tiles is read, and a search that finds no rest near the file
    // goes on over the whole source.
    int64_t i64MaxBytesReadUnjudged = 1024LL * 1024 * 1024;
    int64_t i64ReachAfter = 256LL * 1024 * 1024; // looked at past the break
    int64_t i64ReachBefore = 64LL * 1024 * 1024; // and before the file
};

enum class EReassembly
{
    Reassembled, // pieces found and the whole proved
    NotBroken,   // the raw data has no break: nothing to put together
    NotHandled,  // not a container or a coding this can continue
    TooLarge,    // the container states more than a raw file holds
    NoCandidate, // no run could continue it
    Ambiguous,   // runs were found but none wins clearly
    NotWhole,    // the winner failed the judgement of a whole file
    BudgetSpent, // the search stopped at its budget
    Unreadable,  // the source could not be read
};

struct SReassembly
{
    EReassembly eResult = EReassembly::NotHandled;
    // Source ranges [first, second) in file order; set only when reassembled.
    std::vector<std::pair<int64_t, int64_t>> vPieces;
    std::string strWhy;    // English, for logs and reports
    int64_t i64Break = -1; // source offset of the first sector that broke the data
    int32_t i32Runs = 0;   // runs scored
    int64_t i64BytesRead = 0;
    // Mean difference of a colour's samples two rows apart: the picture's
    // own just before the break, the best join's and the next one's.
    double dNatural = 0, dBest = -1, dNext = -1;
    double dSeconds = 0; // the search's wall time
};

// Which sectors of one source break a coding, kept between the files of
// that source so that stretches several files search are read and judged
// once. One bit a sector: a 64 GB card costs 16 MB at most for each coding.
// i32Rule names the coding: MAKER_RULE, or the unpacked samples' bits (12
// or 14) plus BIG_ENDIAN_RULE for big-endian ones.
class CRawSectorMap
{
public:
    static constexpr int64_t CHUNK = 1024 * 1024;
    static constexpr int32_t MAKER_RULE = 0;
    static constexpr int32_t BIG_ENDIAN_RULE = 0x100;
    // The chunk at i64Chunk * CHUNK of pPath, when judged: bit k set when
    // its sector k breaks the coding; null when not known yet.
    const std::vector<uint64_t> *mfChunk(const char *pPath, int64_t i64Chunk, int32_t i32Rule = MAKER_RULE) const;
    void mfKeep(const char *pPath, int64_t i64Chunk, std::vector<uint64_t> vBits, int32_t i32Rule = MAKER_RULE);
    // What the scan judged of pPath (of i64Size bytes) by the maker's coding:
    // every chunk it saw whole is known from then on without reading it.
    void mfKnow(const char *pPath, int64_t i64Size, const SSectorFacts &sFacts);

private:
    std::string m_strPath;
    std::map<std::pair<int32_t, int64_t>, std::vector<uint64_t>> m_mapChunks; // by rule and chunk
};

class CRawReassembler
{
public:
    // Usual cluster sizes of camera cards; an unknown geometry is taken as
    // the smallest of them whose boundaries the break falls on.
    static constexpr int64_t MIN_CLUSTER = 4096;
    static constexpr int64_t MAX_CLUSTER = 256 * 1024;
    // A file longer than this is not looked for.
    static constexpr int64_t MAX_FILE_BYTES = 512LL * 1024 * 1024;
    // Pieces a file is put together from at most.
    static constexpr int32_t MAX_PIECES = 3;

    // The raw file whose container header starts at i64Header of the source
    // at pPath. vClaimed: source ranges [first, second) proved to hold
    // something else (other whole files, checked card files, live chains),
    // which no continuation may overlap. pMap, when given, keeps what is
    // learnt of the source's sectors for the next file of the same source.
    static SReassembly mfReassemble(const char *pPath, int64_t i64Header, const SClusterGeometry &sGeometry,
                                    const std::vector<std::pair<int64_t, int64_t>> &vClaimed,
                                    const SReassemblyBudget &sBudget = SReassemblyBudget(),
                                    CRawSectorMap *pMap = nullptr);

    // The file's bytes, read over its pieces; false when the source fails.
    static bool mfReadPieces(const char *pPath, const std::vector<std::pair<int64_t, int64_t>> &vPieces,
                             std::vector<unsigned char> *pBytes);

    // Whole-file judgement of bytes held in memory, the one an unbroken
    // carved raw file passes: its largest picture decodes complete and the
    // locator finds an intact raw file of exactly these bytes around it.
    static bool mfProvedWhole(const std::vector<unsigned char> &vBytes, std::string *pWhy);

    static const char *mfResultName(EReassembly eResult);

private:
    // The file read over s.vPieces and judged whole: s as reassembled, or
    // why not.
    static SReassembly mfProve(const char *pPath, SReassembly s);
    // The preview is broken: its rest, found by CPictureReassembler, starts
    // the file's second and last piece.
    static SReassembly mfAfterBrokenPreview(const char *pPath, int64_t i64Header, int64_t i64FileLength,
                                            const SArwRegion &sPreview, const SClusterGeometry &sGeometry,
                                            const std::vector<std::pair<int64_t, int64_t>> &vClaimed,
                                            const SReassemblyBudget &sBudget, SReassembly s);
    static SReassembly mfSearch(const char *pPath, int64_t i64Header, const SClusterGeometry &sGeometry,
                                const std::vector<std::pair<int64_t, int64_t>> &vClaimed,
                                const SReassemblyBudget &sBudget, CRawSectorMap *pMap);
};
