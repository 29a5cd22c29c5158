#pragma once
// Reads one file of the card over its extents and proves its bytes: an ARW
// file passes the same judgement as a raw file the scan carves out of the
// source (container within bounds, the maker's IFD, every picture whole where
// the container says, raw data with nothing of another file in it); a JPEG
// decodes whole to its end marker. The bytes that were proved are kept, so
// that an export writes exactly those.
//
// One thread at a time; a checker keeps its buffers between files.

#include "RawFile/crawlocator.h"
#include "Save/cardfile.h"

#include <cstdint>
#include <string>

class CFsSource;

class CCardFileChecker
{
public:
    // A file longer than this is not read into memory to be checked (the
    // raw-file judgement examines no more raw data than that either).
    static constexpr int64_t MAX_FILE_BYTES = 512LL * 1024 * 1024;

    CCardFileChecker() = default;
    ~CCardFileChecker();
    CCardFileChecker(const CCardFileChecker &) = delete;
    CCardFileChecker &operator=(const CCardFileChecker &) = delete;

    static ECardFileKind mfKindOf(const std::string &strName);

    // Sets eVerdict and strWhy of *pFile from its bytes in source. After a
    // Whole verdict mfData() holds the file's mfSize() bytes until the next
    // check; otherwise mfSize() is 0.
    void mfCheck(CFsSource &source, SCardFile *pFile);
    const unsigned char *mfData() const { return m_pBytes; }
    int64_t mfSize() const { return m_i64Size; }

private:
    bool mfReadExtents(CFsSource &source, const SFsFile &sFile, std::string *pWhy);
    void mfJudgeJpeg(SCardFile *pFile);
    void mfJudgeArw(SCardFile *pFile);
    void mfRelease();

    // The file's bytes live in a memory file, mapped here: the raw-file
    // judgement reads them through its path, everything else through the
    // mapping, and there is one copy of them.
    int m_iFd = -1;
    std::string m_strPath;
    unsigned char *m_pBytes = nullptr;
    int64_t m_i64Size = 0;
    CRawLocator m_locator;
};
