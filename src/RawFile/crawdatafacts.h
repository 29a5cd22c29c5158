#pragma once
// What the scan's first pass saw of the bytes that judge raw data, kept so
// that confirming a raw file need not read its tens of MB again: by the time
// a file's finds are confirmed, the scan has long read past its raw data and
// the window no longer holds it.
//
// Per 512-byte sector of the source: whether another file's header starts
// it, whether a picture start the scan opens lies in it, and whether it
// breaks the maker's raw coding (a uniform sector, or more broken blocks
// than real data has). Only the exceptions are kept, so raw data and long
// stretches of anything else cost a few entries each; a source built to
// make many of them costs at most a few MB, after which what came before is
// forgotten and judged by reading it again.
//
// The scan thread writes; the confirming thread and the validation thread
// (the look back for a picture's raw file) read. A lock keeps them apart
// and is held for a few list operations at a time.

#include "RawFile/crawsectorrules.h"

#include <QMutex>

#include <cstdint>
#include <utility>
#include <vector>

// What the first pass judged of a stretch of one source, kept past the scan
// so that a later search for a raw file's pieces need not read it again:
// the byte ranges seen (whole sectors), and in them the runs of sectors
// [first, second) that start a file or break the maker's coding.
struct SSectorFacts
{
    std::vector<std::pair<int64_t, int64_t>> vSeen;
    std::vector<std::pair<int64_t, int64_t>> vBreaking;
};

class CRawDataFacts
{
public:
    static constexpr int64_t SECTOR = CRawSectorRules::SECTOR;
    static constexpr size_t MAX_ENTRIES = 256 * 1024;

    enum class EVerdict
    {
        Unknown,
        Clean,
        Foreign
    };

    // Scan thread, first pass only. A new item forgets the last one.
    void mfBeginItem(const char *pPath);
    // Bytes read at a sector-aligned offset; a read that does not continue
    // the last one starts a new stretch.
    void mfNoteRead(int64_t i64Offset, const unsigned char *pData, int64_t i64Length);
    // A picture start the scan's classifier accepted.
    void mfNoteStart(int64_t i64Offset);
    // Every position before this offset has been classified.
    void mfNoteExamined(int64_t i64End);

    // Confirming thread. The verdict on the whole sectors of [i64Start,
    // i64End) as raw data, i64Start on a sector boundary; bCodingRules when
    // the data is in the maker's coding. Unknown when the first pass did not
    // see all of them (another item, a skipped or forgotten stretch, not yet
    // reached): the caller then reads them.
    EVerdict mfJudge(const char *pPath, int64_t i64Start, int64_t i64End, bool bCodingRules) const;
    // Validation thread. Whether a container header starts any of the
    // whole sectors of [i64Start, i64End), i64Start on a sector boundary:
    // Foreign when one does, Clean when none does, Unknown as above. A
    // picture's look back for its file's header need not read a stretch
    // the first pass saw without one.
    EVerdict mfFindHeaders(const char *pPath, int64_t i64Start, int64_t i64End) const;

    // Scan thread. What was seen of pPath at or after byte i64From, whole
    // sectors only; empty when the facts are of another source.
    SSectorFacts mfSince(const char *pPath, int64_t i64From) const;

private:
    // Everything: only reads from the next on are judged from memory.
    void mfForgetLocked();
    static bool mfAnyIn(const std::vector<int64_t> &vSectors, int64_t i64First, int64_t i64Last);
    // The whole sectors [i64First, i64Last) of pPath were all classified.
    bool mfSeenLocked(const char *pPath, int64_t i64First, int64_t i64Last) const;

    mutable QMutex m_mutex;
    const char *m_pPath = nullptr;
    // Stretches read and classified: [first, second), ascending; the last
    // grows as the scan examines what was read.
    std::vector<std::pair<int64_t, int64_t>> m_vSeen;
    int64_t m_i64ReadEnd = -1; // end of the last read
    // Ascending sector numbers, and runs [first, second) of sectors.
    std::vector<int64_t> m_vFileStarts;
    std::vector<int64_t> m_vHeaderStarts; // of those, container headers
    std::vector<int64_t> m_vPictureStarts;
    std::vector<std::pair<int64_t, int64_t>> m_vCodingBreaks;
};
