/*
 * Builds the listing of a card source and gives each file a verdict. mfRead opens the source and
 * moves every non-directory file out of the file-system reader's volumes into vFiles. It then
 * restores lost first letters and, for each file, either accepts the scan's judgement through
 * CFindIndex::mfProves or runs CCardFileChecker over its bytes. Each file is then linked to the
 * finds inside it and handed to the callback, with a reader that serves its bytes. CFindIndex
 * keeps the source's finds sorted by start, so both lookups use a binary search.
 */
#include "ccardfiles.h"

#include "CardFiles/ccardfilechecker.h"
#include "FileSystem/cfsreader.h"
#include "FileSystem/cfssource.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <tuple>

bool CCardFiles::mfRead(const std::string &strSource, const std::vector<SFindPlace> &vFinds, SCardListing *pListing,
                        const FnChecked &fnChecked)
{
    *pListing = SCardListing();
    pListing->strSource = strSource;
    CFsDeviceSource source;
    if (!source.mfOpen(strSource))
        return false;
    CFsReader::mfRead(source, &pListing->sListing);
    for (size_t v = 0; v < pListing->sListing.vVolumes.size(); ++v) {
        SFsVolume &sVolume = pListing->sListing.vVolumes[v];
        for (SFsFile &f : sVolume.vFiles) {
            if (f.bDirectory)
                continue;
            SCardFile c;
            c.i32Volume = int32_t(v);
            // The file is moved, and the volume's list is emptied and shrunk after the loop, so
            // each file's extents exist once, in vFiles.
            c.sFile = std::move(f);
            c.strShownName = c.sFile.strName;
            pListing->vFiles.push_back(std::move(c));
        }
        sVolume.vFiles.clear();
        sVolume.vFiles.shrink_to_fit();
    }
    // Runs before any check, so strShownName, which the writer uses for names, already holds any
    // guessed letter.
    mfRestoreFirstLetters(&pListing->vFiles);

    const CFindIndex index(strSource, vFinds);
    // One checker serves all files and keeps its buffers between them. Its mapping is what the
    // reader below prefers.
    CCardFileChecker checker;
    for (size_t i = 0; i < pListing->vFiles.size(); ++i) {
        SCardFile &c = pListing->vFiles[i];
        c.eKind = CCardFileChecker::mfKindOf(c.sFile.strName);
        // A scan-proved file is not read at all. All others, including Other kinds, go through
        // mfCheck, which refuses what it does not check.
        if (!c.sFile.bDirectory && c.eKind != ECardFileKind::Other && index.mfProves(c)) {
            c.eVerdict = ECardVerdict::Whole;
            c.strWhy.clear();
            c.bProvedByScan = true;
        } else {
            checker.mfCheck(source, &c);
        }
        index.mfLink(&c);
        if (!fnChecked)
            continue;
        // Captures c, the checker and the source by reference, so it is valid only during
        // fnChecked, before the next file's check. It copies from the checker's mapping when that
        // holds as many bytes as the file; otherwise it walks the extents.
        const FnReadFile fnRead = [&](int64_t i64At, unsigned char *pBuffer, int64_t i64Length) {
            if (i64At < 0 || i64Length < 0 || i64At + i64Length > c.sFile.i64Size)
                return false;
            if (checker.mfSize() == c.sFile.i64Size && checker.mfData()) {
                std::memcpy(pBuffer, checker.mfData() + i64At, size_t(i64Length));
                return true;
            }
            // Over the extents, from the source.
            int64_t i64FileAt = 0;
            // Take extents at 10000 and 50000 of 4096 bytes each, and a read of 200 bytes at 4000:
            // it takes 96 bytes from 14000, then 104 from 50000. A range the extents do not reach
            // leaves the length above zero and fails.
            for (const SFsExtent &e : c.sFile.vExtents) {
                if (i64Length <= 0)
                    break;
                const int64_t i64ExtentEnd = i64FileAt + e.i64Length;
                if (i64At < i64ExtentEnd) {
                    const int64_t i64Take = std::min(i64Length, i64ExtentEnd - i64At);
                    if (!source.mfRead(e.i64Offset + (i64At - i64FileAt), pBuffer, i64Take))
                        return false;
                    pBuffer += i64Take;
                    i64At += i64Take;
                    i64Length -= i64Take;
                }
                i64FileAt = i64ExtentEnd;
            }
            return i64Length == 0;
        };
        fnChecked(i, c, fnRead);
    }
    return true;
}

void CCardFiles::mfRestoreFirstLetters(std::vector<SCardFile> *pFiles)
{
    // Per volume and folder: for a name's length and its next two
    // characters, the first letters its neighbours with a known name have.
    using Key = std::tuple<int32_t, std::string, size_t, std::string>;
    std::map<Key, std::set<char>> mapLetters;
    auto keyOf = [](const SCardFile &c) {
        const std::string &n = c.sFile.strName;
        // Names shorter than 3 characters share an empty key part; they give letters but are never
        // restored below.
        return Key(c.i32Volume, c.sFile.strFolder, n.size(), n.size() >= 3 ? n.substr(1, 2) : std::string());
    };
    // Only names that kept their first letter vote.
    for (const SCardFile &c : *pFiles)
        if (!(c.sFile.u32NameFlags & NAME_FIRST_LOST) && !c.sFile.strName.empty())
            mapLetters[keyOf(c)].insert(c.sFile.strName[0]);
    for (SCardFile &c : *pFiles) {
        if (!(c.sFile.u32NameFlags & NAME_FIRST_LOST) || c.sFile.strName.size() < 3)
            continue;
        const auto it = mapLetters.find(keyOf(c));
        // Restores only when the neighbours agree on exactly one letter. "_MG_0042.JPG" beside
        // "IMG_0041.JPG" in the same folder shares length 12 and "MG", giving "IMG_0042.JPG"; two
        // different letters among them leave it unguessed.
        if (it == mapLetters.end() || it->second.size() != 1)
            continue;
        c.strShownName = c.sFile.strName;
        c.strShownName[0] = *it->second.begin();
        c.bFirstLetterGuessed = true;
    }
}

CCardFiles::CFindIndex::CFindIndex(const std::string &strSource, const std::vector<SFindPlace> &vFinds)
{
    // Holds pointers into vFinds, which must outlive the index.
    for (const SFindPlace &f : vFinds)
        if (f.strSource == strSource)
            m_vSorted.push_back(&f);
    std::sort(m_vSorted.begin(), m_vSorted.end(),
              [](const SFindPlace *a, const SFindPlace *b) { return a->i64Start < b->i64Start; });
}

bool CCardFiles::CFindIndex::mfProves(const SCardFile &sFile) const
{
    const SFsFile &f = sFile.sFile;
    // A file is proved by the scan only when its chain is whole, non-empty and contiguous on the
    // source.
    if (!f.bExtentsWhole || f.i64Size <= 0 || f.vExtents.empty())
        return false;
    // In one piece: each extent starts where the one before ended.
    const int64_t i64Start = f.vExtents[0].i64Offset;
    int64_t i64Next = i64Start;
    // Extents are followed only until they cover the size. Extents {1000,500} and {1500,700} with
    // size 1100 are contiguous and span 1000 to 2100; a later extent elsewhere is not looked at.
    for (const SFsExtent &e : f.vExtents) {
        if (i64Next - i64Start >= f.i64Size)
            break;
        if (e.i64Offset != i64Next)
            return false;
        i64Next += e.i64Length;
    }
    if (i64Next - i64Start < f.i64Size)
        return false;
    const int64_t i64End = i64Start + f.i64Size;
    auto it = std::lower_bound(m_vSorted.begin(), m_vSorted.end(), i64Start,
                               [](const SFindPlace *p, int64_t i64) { return p->i64Start < i64; });
    // The candidates are the finds starting inside the file. A raw find proves an ARW only if its
    // raw data starts exactly at the file's first byte, ends inside the file and is not damaged. A
    // JPEG find must start at the first byte, be complete and end inside the file.
    for (; it != m_vSorted.end() && (*it)->i64Start < i64End; ++it) {
        const SFindPlace &p = **it;
        if (sFile.eKind == ECardFileKind::Arw && p.i64RawStart == i64Start && p.i64RawEnd > i64Start
            && p.i64RawEnd <= i64End && !p.bRawDamaged)
            return true;
        if (sFile.eKind == ECardFileKind::Jpeg && p.i64Start == i64Start && p.bComplete && p.i64End <= i64End)
            return true;
    }
    return false;
}

void CCardFiles::CFindIndex::mfLink(SCardFile *pFile) const
{
    pFile->vFindIds.clear();
    if (pFile->eVerdict != ECardVerdict::Whole)
        return;
    // Each extent is cut to the bytes of the file left in it. A find is linked only when it starts
    // and ends within one such piece, so a find spanning two extents is not linked.
    int64_t i64Left = pFile->sFile.i64Size;
    for (const SFsExtent &e : pFile->sFile.vExtents) {
        if (i64Left <= 0)
            break;
        const int64_t i64End = e.i64Offset + std::min(e.i64Length, i64Left);
        i64Left -= e.i64Length;
        auto it = std::lower_bound(m_vSorted.begin(), m_vSorted.end(), e.i64Offset,
                                   [](const SFindPlace *p, int64_t i64) { return p->i64Start < i64; });
        for (; it != m_vSorted.end() && (*it)->i64Start < i64End; ++it)
            if ((*it)->i64End <= i64End)
                pFile->vFindIds.push_back((*it)->i32Id);
    }
    // Extents are visited in file order, so the ids arrive in that order; sorting puts them in id
    // order.
    std::sort(pFile->vFindIds.begin(), pFile->vFindIds.end());
}
