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
// of such data passes.

#include "RawFile/carwcontainer.h"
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
    int64_t i64Container = -1; // source offset of its header; -1 none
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
    bool mfReadAround(std::FILE *pFile, int64_t i64At, int64_t i64Length, RawUnread *pUnread);

    const CRawDataFacts *m_pFacts;
    unsigned char *m_pChunk = nullptr;
    int64_t m_i64UnreadNs = 0; // spent on failing reads of the file being checked
    int64_t m_i64RegionsFromScan = 0;
    int64_t m_i64RegionsRead = 0;
};
