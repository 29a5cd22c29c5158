/*
 * Decides whether one card file's bytes form a whole JPEG or raw picture and, when they do, keeps
 * them. mfCheck first rules files out by kind, size and cluster chain from the listing alone.
 * mfReadExtents then copies the extents from the source into a mapped memory file, and mfJudgeJpeg
 * or mfJudgeArw sets the verdict from those bytes. The descriptor, mapping, size and path are
 * shared state: mfRelease drops them at the start of every check, and again unless the verdict is
 * Whole or CodingUnproved, so mfData and mfSize describe the last file kept.
 */
#include "ccardfilechecker.h"

#include "FileSystem/cfssource.h"
#include "RawFile/candidatedecoder.h"
#include "RawFile/carwcontainer.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace
{
// Case-blind suffix test, so "DSC1.JPEG" ends with ".jpeg". A string shorter than the tail is
// never a match, which also keeps str.end() minus the tail's size inside the string.
bool endsWithNoCase(const std::string &str, const char *pTail)
{
    const std::string strTail(pTail);
    if (str.size() < strTail.size())
        return false;
    return std::equal(strTail.begin(), strTail.end(), str.end() - strTail.size(),
                      [](char a, char b) { return std::tolower((unsigned char)a) == std::tolower((unsigned char)b); });
}

} // namespace

// Only the name decides the kind. ".jpg" and ".jpeg" both give Jpeg; any other ending gives Other,
// which mfCheck refuses without reading.
ECardFileKind CCardFileChecker::mfKindOf(const std::string &strName)
{
    if (endsWithNoCase(strName, ".arw"))
        return ECardFileKind::Arw;
    if (endsWithNoCase(strName, ".jpg") || endsWithNoCase(strName, ".jpeg"))
        return ECardFileKind::Jpeg;
    return ECardFileKind::Other;
}

CCardFileChecker::~CCardFileChecker()
{
    mfRelease();
}

// Unmaps before closing and resets all three members, so calling it twice, or on a checker that
// never read a file, does nothing further.
void CCardFileChecker::mfRelease()
{
    if (m_pBytes)
        ::munmap(m_pBytes, size_t(m_i64Size));
    if (m_iFd >= 0)
        ::close(m_iFd);
    m_pBytes = nullptr;
    m_i64Size = 0;
    m_iFd = -1;
}

void CCardFileChecker::mfCheck(CFsSource &source, SCardFile *pFile)
{
    // Drops the previous file's bytes before anything else, so no earlier file's mapping survives
    // into this check.
    mfRelease();
    pFile->eKind = mfKindOf(pFile->sFile.strName);
    pFile->strWhy.clear();
    // Every early exit goes through refuse, which sets both the verdict and the reason. The cheap
    // tests on the listing come before any read.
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
        return refuse(ECardVerdict::TooLarge, "larger than the 512 MiB one check may hold");
    std::string strWhy;
    // Reached only once the size is positive, the chain is whole and the size is within
    // MAX_FILE_BYTES, so the mapping is never zero-sized or above that limit.
    if (!mfReadExtents(source, pFile->sFile, &strWhy))
        return refuse(ECardVerdict::Unreadable, strWhy);
    if (pFile->eKind == ECardFileKind::Jpeg)
        mfJudgeJpeg(pFile);
    else
        mfJudgeArw(pFile);
    // Only Whole and CodingUnproved keep their bytes for mfData; every other verdict from the
    // judges frees the mapping here.
    if (pFile->eVerdict != ECardVerdict::Whole && pFile->eVerdict != ECardVerdict::CodingUnproved)
        mfRelease();
}

bool CCardFileChecker::mfReadExtents(CFsSource &source, const SFsFile &sFile, std::string *pWhy)
{
    m_iFd = ::memfd_create("tarnwick-card-file", MFD_CLOEXEC);
    if (m_iFd < 0 || ::ftruncate(m_iFd, off_t(sFile.i64Size)) != 0) {
        *pWhy = "no memory file could hold it for the check";
        return false;
    }
    void *p = ::mmap(nullptr, size_t(sFile.i64Size), PROT_READ | PROT_WRITE, MAP_SHARED, m_iFd, 0);
    if (p == MAP_FAILED) {
        *pWhy = "not enough memory to hold it for the check";
        return false;
    }
    m_pBytes = static_cast<unsigned char *>(p);
    m_i64Size = sFile.i64Size;
    // The raw-file locator opens a path rather than a buffer. This path names the same memory file
    // through the process's own descriptor table, so no second copy is made.
    m_strPath = "/proc/self/fd/" + std::to_string(m_iFd);
    int64_t i64Done = 0;
    for (const SFsExtent &e : sFile.vExtents) {
        // The last extent usually runs past the file's end. With a size of 10000 and two 8192-byte
        // extents, it takes 8192 and then 1808, and stops once nothing is left.
        const int64_t i64Take = std::min(e.i64Length, m_i64Size - i64Done);
        if (i64Take <= 0)
            break;
        if (!source.mfRead(e.i64Offset, m_pBytes + i64Done, i64Take)) {
            *pWhy = "the source could not be read at byte " + std::to_string(e.i64Offset);
            return false;
        }
        i64Done += i64Take;
    }
    // Extents that run out before the size is reached would leave the tail unset, so the file is
    // refused rather than judged.
    if (i64Done < m_i64Size) {
        *pWhy = "its clusters hold fewer bytes than its size";
        return false;
    }
    return true;
}

void CCardFileChecker::mfJudgeJpeg(SCardFile *pFile)
{
    SDecodedCandidate sDecoded;
    const bool bPicture = mfDecodeCandidate(m_pBytes, m_i64Size, &sDecoded);
    // The first two bytes are the JPEG start-of-image marker, and the third begins the next
    // marker. A file that starts this way but fails to decode is Damaged; anything else is
    // NotPicture.
    const bool bJpegStart = m_i64Size >= 3 && m_pBytes[0] == 0xFF && m_pBytes[1] == 0xD8 && m_pBytes[2] == 0xFF;
    // Whole needs all three: the decoder succeeds, the start is right, and the decoder marks the
    // picture complete with the value 1.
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
    const int64_t i64Size = m_i64Size;
    SArwLayout sLayout;
    // Fewer than 8 bytes cannot hold a TIFF header, so the size test guards the header read.
    if (i64Size < 8 || !CArwContainer::mfIsTiffHeader(m_pBytes)
        || !CArwContainer::mfWalk(m_pBytes, i64Size, &sLayout)) {
        pFile->eVerdict = ECardVerdict::NotPicture;
        pFile->strWhy = "its bytes do not start a raw file of this kind";
        return;
    }
    // The walk can succeed on a container that names no raw image or ends past the file. Both
    // cases are Damaged rather than NotPicture, since the start was valid.
    if (!CArwContainer::mfHoldsRawImage(sLayout) || sLayout.i64End > i64Size) {
        pFile->eVerdict = ECardVerdict::Damaged;
        pFile->strWhy = sLayout.i64End > i64Size ? "its container reaches past the file's end"
                                                 : "its container is damaged or names no raw image";
        return;
    }
    // The judgement starts from one of the file's pictures, as it does for a
    // find: the preview, whatever larger picture the file holds.
    const SArwRegion *pPreview = CArwContainer::mfPreview(sLayout);
    // A preview region that starts inside the header, ends past the file or is empty is treated as
    // absent, which makes the file Damaged below.
    if (pPreview && (pPreview->i64Start < 8 || pPreview->i64End > i64Size || pPreview->i64End <= pPreview->i64Start))
        pPreview = nullptr;
    SDecodedCandidate sDecoded;
    if (!pPreview || !mfDecodeCandidate(m_pBytes + pPreview->i64Start, pPreview->i64End - pPreview->i64Start, &sDecoded)
        || sDecoded.i32Complete != 1) {
        pFile->eVerdict = ECardVerdict::Damaged;
        pFile->strWhy = "its preview picture does not decode whole";
        return;
    }
    // The locator is cleared before and after, so it judges this file alone and keeps nothing of
    // it for the next one.
    m_locator.mfForget();
    SRawRange sRange;
    const int64_t i64PictureEnd = pPreview->i64Start + sDecoded.i64PictureLength;
    const bool bLocated = m_locator.mfLocate(m_strPath.c_str(), pPreview->i64Start, i64PictureEnd, true, &sRange);
    // The located raw range must start at the beginning of the memory file, have no unread gaps
    // and end within its size. Otherwise the raw data is not that of this one file.
    const bool bInFile = sRange.i64Start == 0 && sRange.vUnread.empty() && sRange.i64End <= i64Size;
    if (bLocated && bInFile) {
        pFile->eVerdict = ECardVerdict::Whole;
    } else if (sRange.bCodingUnproved && bInFile && !pFile->sFile.bDeleted && !pFile->sFile.bOrphan) {
        // The chain is the file system's own and nothing in the bytes shows
        // another file: the best that can be said without decoding them.
        pFile->eVerdict = ECardVerdict::CodingUnproved;
        pFile->strWhy = "its raw data is in a coding this program cannot decode yet (compression "
                        + std::to_string(sRange.i32UnprovedCompression) + "); written as the card chains it, unproved";
    } else {
        pFile->eVerdict = ECardVerdict::Damaged;
        pFile->strWhy = "its pictures or raw data are not those of one intact raw file";
    }
    m_locator.mfForget();
}
