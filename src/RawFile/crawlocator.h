#pragma once
// Finds the whole raw file around a found picture: looks back from the
// picture for the header of an ARW container, walks it, and hands back the
// file's byte range in the source when the file is intact. Intact means the
// container parses within bounds with no loop among its IFDs and names its
// sensor data (an IFD with strips or tiles), the picture is whole and sits exactly
// where the container says one of its JPEGs is, its other JPEGs decode whole
// too, the file ends inside the source, and its raw data passes the
// CRawDataChecker.
//
// Used from one thread at a time; it keeps its buffers (a few MiB) between
// calls and remembers the last files it judged, so that the preview and the
// thumbnail of one file cost one judgement.

#include "RawFile/candidatedecoder.h"
#include "RawFile/carwcontainer.h"
#include "RawFile/crawdatachecker.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

class CRawDataFacts;

class CRawLocator
{
public:
    // How far before a picture its container's header may lie, and how much
    // of the file's start the walk may read.
    static constexpr int64_t HEADER_REACH = 1024 * 1024;
    static constexpr int64_t NEAR_REACH = 64 * 1024; // read first of that
    static constexpr int64_t HEAD_READ = 1024 * 1024;
    // Raw data longer than this is not examined, and such a file gets no range.
    static constexpr int64_t MAX_RAW_BYTES = 512LL * 1024 * 1024;
    // The file's other pictures are decoded too; longer ones are not, and
    // such a file gets no range. A full-size JPEG of a 60-megapixel sensor
    // at the finest quality runs to some 40 MiB.
    static constexpr int64_t MAX_PICTURE_BYTES = 64LL * 1024 * 1024;

    CRawLocator();
    ~CRawLocator();
    CRawLocator(const CRawLocator &) = delete;
    CRawLocator &operator=(const CRawLocator &) = delete;

    // The picture [i64PictureStart, i64PictureEnd) of the source at pPath
    // decoded whole (bComplete) or not. True with *pRange set when it lies in
    // an intact ARW file; false otherwise (also when the source cannot be read).
    bool mfLocate(const char *pPath, int64_t i64PictureStart, int64_t i64PictureEnd, bool bComplete, SRawRange *pRange);
    // The same judgement but for the raw data: true with *pClaim set when
    // the picture lies in a file that is intact so far; a CRawDataChecker
    // then confirms the claim, on this thread or another.
    bool mfClaim(const char *pPath, int64_t i64PictureStart, int64_t i64PictureEnd, bool bComplete, SRawClaim *pClaim);

    // Decodes, as the candidate decoder does, a picture a judgement needs:
    // the candidate at i64Start of pPath, from the i64Length bytes at pData.
    // The scan sets one that shares results with candidates it decodes
    // elsewhere; without one the judgement decodes itself.
    using FnDecode = std::function<bool(const char *pPath, int64_t i64Start, const unsigned char *pData,
                                        int64_t i64Length, SDecodedCandidate *pOut)>;
    void mfSetDecoder(FnDecode fnDecode) { m_fnDecode = std::move(fnDecode); }
    // What the scan's first pass noted of the source: a look back over
    // sectors it saw without a container header needs no reading (most
    // pictures of a card lie in no raw file). Without them it always reads.
    void mfSetFacts(const CRawDataFacts *pFacts) { m_pFacts = pFacts; }

    // Forget the files judged so far (a source may have changed).
    void mfForget()
    {
        m_vJudged.clear();
        m_vDecoded.clear();
    }

    // A judgement decodes the file's other pictures, which the scan then
    // meets as candidates of their own: the candidate decoder's result for
    // the i64Length bytes at pData, the candidate at i64Start of pPath, when
    // a judgement here already decoded the same picture from the same bytes.
    // Each kept result is handed out once.
    bool mfTakeDecoded(const char *pPath, int64_t i64Start, const unsigned char *pData, int64_t i64Length,
                       SDecodedCandidate *pOut);

private:
    // A source as it is now: a changed or replaced file is judged afresh.
    struct SSourceId
    {
        uint64_t u64Device = 0, u64Inode = 0;
        int64_t i64Size = 0, i64ModifiedNs = 0;
        bool operator==(const SSourceId &o) const
        {
            return u64Device == o.u64Device && u64Inode == o.u64Inode && i64Size == o.i64Size
                   && i64ModifiedNs == o.i64ModifiedNs;
        }
    };
    struct SJudged
    {
        const char *pPath;
        SSourceId sSource;
        int64_t i64Header;
        std::shared_ptr<SRawDataCheck> pCheck; // null: not intact
        SArwLayout sLayout;
        SPhotoTags sTags;
    };
    static constexpr size_t JUDGED_KEPT = 8;
    // A picture a judgement decoded whole: its bytes up to the end of the
    // picture, and what the candidate decoder made of them.
    struct SDecoded
    {
        const char *pPath;
        int64_t i64Start;
        std::vector<unsigned char> vBytes;
        SDecodedCandidate sResult;
    };
    static constexpr size_t DECODED_KEPT = 4;
    bool mfBuffers();
    int64_t mfRead(std::FILE *pFile, int64_t i64Offset, unsigned char *pDest, int64_t i64Length);
    bool mfJudge(const char *pPath, std::FILE *pFile, int64_t i64SourceSize, int64_t i64Header,
                 const SArwLayout &sLayout, int64_t i64HeadRead, int64_t i64PictureStart);

    unsigned char *m_pBack = nullptr;
    unsigned char *m_pHead = nullptr;
    std::vector<SJudged> m_vJudged;
    std::vector<SDecoded> m_vDecoded;
    CRawDataChecker m_checker; // mfLocate's own
    FnDecode m_fnDecode;
    const CRawDataFacts *m_pFacts = nullptr;
};
