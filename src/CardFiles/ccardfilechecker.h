#pragma once
// Reads one file of the card over its extents and proves its bytes: an ARW
// file passes the same judgement as a raw file the scan carves out of the
// source (container within bounds, the maker's IFD, every picture whole where
// the container says, raw data with nothing of another file in it); a JPEG
// decodes whole to its end marker. The bytes that were proved are kept, so
// that an export writes exactly those.
//
// One thread at a time; a checker keeps its buffers between files.

#include "CardFiles/cardfile.h"
#include "RawFile/crawlocator.h"

#include <cstdint>
#include <vector>

class CFsSource;

class CCardFileChecker
{
public:
    // A file longer than this is not read into memory to be checked.
    static constexpr int64_t MAX_FILE_BYTES = 1024LL * 1024 * 1024;

    CCardFileChecker() = default;
    CCardFileChecker(const CCardFileChecker &) = delete;
    CCardFileChecker &operator=(const CCardFileChecker &) = delete;

    static ECardFileKind mfKindOf(const std::string &strName);

    // Sets eVerdict and strWhy of *pFile from its bytes in source. After a
    // Whole verdict mfBytes() holds the file.
    void mfCheck(CFsSource &source, SCardFile *pFile);
    const std::vector<unsigned char> &mfBytes() const { return m_vBytes; }

private:
    bool mfReadExtents(CFsSource &source, const SFsFile &sFile, std::string *pWhy);
    void mfJudgeJpeg(SCardFile *pFile);
    void mfJudgeArw(SCardFile *pFile);

    std::vector<unsigned char> m_vBytes;
    CRawLocator m_locator;
};
