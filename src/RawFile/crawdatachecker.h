#pragma once
// The last part of judging a raw file, and the costliest: reading all of its
// raw data (tens of MB a file) for signs of a different file inside it. Kept
// apart from the rest of the judgement so that it can run on a thread of its
// own while the scan goes on decoding pictures. Where the scan has noted
// what it saw of the data (CRawDataFacts), that serves instead of reading.
//
// Inside the raw data of an intact file there is no container header or
// JPEG start on a sector boundary, no picture start the scan would open,
// and, where the data's coding has rules, no sector that breaks them. Data
// that follows every rule of raw data cannot be told from it: a foreign run
// of such data passes. Lossless compressed data is proved outright instead:
// every tile must decode to its last sample and end where its byte count
// says. Data in a coding this checker does not know is never called clean:
// the file is at best unproved.

#include "RawFile/carwcontainer.h"
#include "RawFile/closslessjpeg.h"
#include "RawFile/crawdatafacts.h"
#include "RawFile/cphototags.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

// Source byte stretches [first, second) that could not be read.
using RawUnread = std::vector<std::pair<int64_t, int64_t>>;

struct SRawRange
{
    int64_t i64Start = -1; // source offset of the container's header
    int64_t i64End = -1;   // exclusive
    // Sectors of its raw data that could not be read: zeros stand in for
    // them, and a file with any is damaged, never whole.
    RawUnread vUnread;
    // Set, with the range, when nothing showed damage but the raw data is in
    // a coding no rule here can prove (the confirmation is still refused).
    bool bCodingUnproved = false;
    int32_t i32UnprovedCompression = 0;
};

// The raw data of one file, checked once for all of its finds.
struct SRawDataCheck
{
    int64_t i64Header = 0; // source offset the regions count from
    bool bBigEndian = false;
    std::vector<SArwRawData> vRawData;
    // Written and read only by the checker that confirms the file's finds.
    bool bDone = false;
    bool bClean = false;
    bool bCodingUnproved = false; // nothing foreign found, but the coding could not be proved
    int32_t i32UnprovedCompression = 0;
    RawUnread vUnread; // ascending, merged
};

// A find's claim to a raw file: everything about the file but its raw data
// was judged intact, and sRange is its range once the raw data is clean.
struct SRawClaim
{
    SRawRange sRange;
    std::shared_ptr<SRawDataCheck> pCheck; // null: no claim
    // The container that names the picture where it lies, whether or not
    // the file is intact: its thumbnail and its preview share it, so a
    // thumbnail can tell that the photo itself is missing.
    int64_t i64Container = -1;             // source offset of its header; -1 none
    EArwPicture eRole = EArwPicture::None; // what the picture is to the photo
    // The container's own tags, read from the header the walk read anyway.
    SPhotoTags sTags;
};

class CRawDataChecker
{
public:
    // A file with more unreadable sectors of raw data than this is not
    // offered: past a few broken rows of blocks the card is failing at
    // large, and every retry of a sector costs time.
    static constexpr int64_t MAX_UNREAD_SECTORS = 256;
    // Nor one whose failing reads took longer than this in all: a card
    // reader may take many seconds to give up on each bad sector.
    static constexpr int64_t MAX_UNREAD_NS = 10LL * 1000 * 1000 * 1000;
    // A lossless tile longer than this is refused unread: a tile of 512 x 512
    // samples of three colours at 16 bits is 1.5 MiB even uncompressed.
    static constexpr int64_t MAX_TILE_BYTES = 4LL * 1024 * 1024;

    // How the raw data of one IFD is coded, as far as the checker is concerned.
    enum class ECoding
    {
        MakerBlocks,  // the maker's 8-bit blocks: every sector follows its rules
        Unpacked,     // 12 or 14-bit samples in 16 bits: the high bits are clear
        LosslessJpeg, // tiles (or strips) of lossless JPEG: proved by decoding
        Uncoded,      // uncompressed in another layout: only other files' marks show
        Unknown,      // a compression this program cannot decode
    };
    static ECoding mfCodingOf(const SArwRawData &sRaw, int64_t i64Length);
    // A short English name of a raw IFD's coding, for messages.
    static const char *mfCodingName(const SArwRawData &sRaw);
    // One region (a tile, or a strip) of lossless raw data, its i64Length
    // bytes at p, decodes whole as sRaw says it must: every sample, the
    // tile's size and precision, and nothing but fill after its end marker.
    static bool mfLosslessRegionWhole(const unsigned char *p, int64_t i64Length, const SArwRawData &sRaw,
                                      SLosslessFrame *pFrame);

    // With pFacts, what the scan saw stands in for reading the raw data
    // where it covers it; pFacts outlives the checker.
    explicit CRawDataChecker(const CRawDataFacts *pFacts = nullptr);
    ~CRawDataChecker();
    CRawDataChecker(const CRawDataChecker &) = delete;
    CRawDataChecker &operator=(const CRawDataChecker &) = delete;

    // True with *pRange set when the claim holds: the first claim on a file
    // reads its raw data from the source at pPath, later ones reuse the
    // verdict. Call for the claims on one file from one thread at a time.
    bool mfConfirm(const char *pPath, const SRawClaim &sClaim, SRawRange *pRange);
    // Regions of raw data judged since creation: from what the scan saw,
    // and by reading them. Read them only while no confirmation runs.
    int64_t mfRegionsFromScan() const { return m_i64RegionsFromScan; }
    int64_t mfRegionsRead() const { return m_i64RegionsRead; }

private:
    bool mfRegionClean(std::FILE *pFile, const char *pPath, int64_t i64Start, int64_t i64End, const SArwRawData &sRaw,
                       bool bBigEndian, RawUnread *pUnread);
    bool mfRawDataClean(std::FILE *pFile, int64_t i64Start, int64_t i64End, const SArwRawData &sRaw, bool bBigEndian,
                        RawUnread *pUnread);
    bool mfLosslessProved(std::FILE *pFile, int64_t i64Start, int64_t i64End, const SArwRawData &sRaw,
                          RawUnread *pUnread);
    bool mfReadAround(std::FILE *pFile, unsigned char *pDest, int64_t i64At, int64_t i64Length, RawUnread *pUnread);

    const CRawDataFacts *m_pFacts;
    unsigned char *m_pChunk = nullptr;
    std::vector<unsigned char> m_vTile;
    int64_t m_i64UnreadNs = 0; // spent on failing reads of the file being checked
    int64_t m_i64RegionsFromScan = 0;
    int64_t m_i64RegionsRead = 0;
};
