#include "ccardfilechecker.h"

#include "FileSystem/cfssource.h"
#include "RawFile/carwcontainer.h"
#include "ScanFragment/candidatedecoder.h"

#include <QByteArray>

#include <algorithm>
#include <cerrno>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace
{
bool endsWithNoCase(const std::string &str, const char *pTail)
{
    const std::string strTail(pTail);
    if (str.size() < strTail.size())
        return false;
    return std::equal(strTail.begin(), strTail.end(), str.end() - strTail.size(),
                      [](char a, char b) { return std::tolower((unsigned char)a) == std::tolower((unsigned char)b); });
}

// The raw-file judgement reads its file through a path. A memory file gives
// the proved bytes one without writing them to a disk (the card itself may
// be the only other disk there is).
class CMemoryFile
{
public:
    ~CMemoryFile()
    {
        if (m_iFd >= 0)
            ::close(m_iFd);
    }
    bool mfFill(const std::vector<unsigned char> &vBytes)
    {
        m_iFd = ::memfd_create("tarnwick-card-file", MFD_CLOEXEC);
        if (m_iFd < 0)
            return false;
        size_t uDone = 0;
        while (uDone < vBytes.size()) {
            const ssize_t n = ::write(m_iFd, vBytes.data() + uDone, vBytes.size() - uDone);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            uDone += size_t(n);
        }
        m_strPath = "/proc/self/fd/" + std::to_string(m_iFd);
        return true;
    }
    const char *mfPath() const { return m_strPath.c_str(); }

private:
    int m_iFd = -1;
    std::string m_strPath;
};
} // namespace

ECardFileKind CCardFileChecker::mfKindOf(const std::string &strName)
{
    if (endsWithNoCase(strName, ".arw"))
        return ECardFileKind::Arw;
    if (endsWithNoCase(strName, ".jpg") || endsWithNoCase(strName, ".jpeg"))
        return ECardFileKind::Jpeg;
    return ECardFileKind::Other;
}

void CCardFileChecker::mfCheck(CFsSource &source, SCardFile *pFile)
{
    m_vBytes.clear();
    pFile->eKind = mfKindOf(pFile->sFile.strName);
    pFile->strWhy.clear();
    auto refuse = [pFile](ECardVerdict eVerdict, const std::string &strWhy) {
        pFile->eVerdict = eVerdict;
        pFile->strWhy = strWhy;
    };
    if (pFile->eKind == ECardFileKind::Other || pFile->sFile.bDirectory)
        return refuse(ECardVerdict::NotChecked, "not a kind of picture file this program checks");
    if (pFile->sFile.i64Size <= 0)
        return refuse(ECardVerdict::Empty, "the file system gives it no bytes");
    if (!pFile->sFile.bExtentsWhole)
        return refuse(ECardVerdict::ExtentsBroken,
                      "its clusters cannot be followed to its end (a cut or crossing chain, or past the volume)");
    if (pFile->sFile.i64Size > MAX_FILE_BYTES)
        return refuse(ECardVerdict::TooLarge, "larger than the 1 GiB one check may hold");
    std::string strWhy;
    if (!mfReadExtents(source, pFile->sFile, &strWhy))
        return refuse(ECardVerdict::Unreadable, strWhy);
    if (pFile->eKind == ECardFileKind::Jpeg)
        mfJudgeJpeg(pFile);
    else
        mfJudgeArw(pFile);
    if (pFile->eVerdict != ECardVerdict::Whole)
        m_vBytes.clear();
}

bool CCardFileChecker::mfReadExtents(CFsSource &source, const SFsFile &sFile, std::string *pWhy)
{
    try {
        m_vBytes.resize(size_t(sFile.i64Size));
    } catch (const std::bad_alloc &) {
        *pWhy = "not enough memory to hold it for the check";
        return false;
    }
    int64_t i64Done = 0;
    for (const SFsExtent &e : sFile.vExtents) {
        const int64_t i64Take = std::min(e.i64Length, sFile.i64Size - i64Done);
        if (i64Take <= 0)
            break;
        if (!source.mfRead(e.i64Offset, m_vBytes.data() + i64Done, i64Take)) {
            *pWhy = "the source could not be read at byte " + std::to_string(e.i64Offset);
            return false;
        }
        i64Done += i64Take;
    }
    if (i64Done < sFile.i64Size) {
        *pWhy = "its clusters hold fewer bytes than its size";
        return false;
    }
    return true;
}

void CCardFileChecker::mfJudgeJpeg(SCardFile *pFile)
{
    SDecodedCandidate sDecoded;
    const bool bPicture = mfDecodeCandidate(m_vBytes.data(), int64_t(m_vBytes.size()), &sDecoded);
    const bool bJpegStart = m_vBytes.size() >= 3 && m_vBytes[0] == 0xFF && m_vBytes[1] == 0xD8 && m_vBytes[2] == 0xFF;
    if (bPicture && bJpegStart && sDecoded.i32Complete == 1) {
        pFile->eVerdict = ECardVerdict::Whole;
    } else if (bJpegStart) {
        pFile->eVerdict = ECardVerdict::Damaged;
        pFile->strWhy = "its picture does not decode whole";
    } else {
        pFile->eVerdict = ECardVerdict::NotPicture;
        pFile->strWhy = "its bytes do not start a JPEG picture";
    }
}

void CCardFileChecker::mfJudgeArw(SCardFile *pFile)
{
    const int64_t i64Size = int64_t(m_vBytes.size());
    SArwLayout sLayout;
    if (i64Size < 8 || !CArwContainer::mfIsTiffHeader(m_vBytes.data())
        || !CArwContainer::mfWalk(m_vBytes.data(), i64Size, &sLayout)) {
        pFile->eVerdict = ECardVerdict::NotPicture;
        pFile->strWhy = "its bytes do not start a raw file of this kind";
        return;
    }
    if (!CArwContainer::mfHoldsRawImage(sLayout) || sLayout.i64End > i64Size) {
        pFile->eVerdict = ECardVerdict::Damaged;
        pFile->strWhy = sLayout.i64End > i64Size ? "its container reaches past the file's end"
                                                 : "its container is damaged or names no raw image";
        return;
    }
    // The judgement starts from one of the file's pictures, as it does for a
    // find: the largest, which is the preview.
    const SArwRegion *pPreview = nullptr;
    for (const SArwRegion &r : sLayout.vJpegs)
        if (r.i64Start >= 8 && r.i64End <= i64Size && r.i64End > r.i64Start
            && (!pPreview || r.i64End - r.i64Start > pPreview->i64End - pPreview->i64Start))
            pPreview = &r;
    SDecodedCandidate sDecoded;
    if (!pPreview
        || !mfDecodeCandidate(m_vBytes.data() + pPreview->i64Start, pPreview->i64End - pPreview->i64Start, &sDecoded)
        || sDecoded.i32Complete != 1) {
        pFile->eVerdict = ECardVerdict::Damaged;
        pFile->strWhy = "its preview picture does not decode whole";
        return;
    }
    CMemoryFile file;
    if (!file.mfFill(m_vBytes)) {
        pFile->eVerdict = ECardVerdict::Unreadable;
        pFile->strWhy = "no memory file could hold it for the check";
        return;
    }
    m_locator.mfForget();
    SRawRange sRange;
    const int64_t i64PictureEnd = pPreview->i64Start + sDecoded.i64PictureLength;
    if (m_locator.mfLocate(file.mfPath(), pPreview->i64Start, i64PictureEnd, true, &sRange) && sRange.i64Start == 0
        && sRange.vUnread.empty() && sRange.i64End <= i64Size) {
        pFile->eVerdict = ECardVerdict::Whole;
    } else {
        pFile->eVerdict = ECardVerdict::Damaged;
        pFile->strWhy = "its pictures or raw data are not those of one intact raw file";
    }
    m_locator.mfForget();
}
