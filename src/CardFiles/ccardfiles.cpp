#include "ccardfiles.h"

#include "CardFiles/ccardfilechecker.h"
#include "FileSystem/cfsreader.h"
#include "FileSystem/cfssource.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

const char *cardVerdictName(ECardVerdict eVerdict)
{
    switch (eVerdict) {
    case ECardVerdict::Whole:
        return "whole";
    case ECardVerdict::NotChecked:
        return "not checked";
    case ECardVerdict::Empty:
        return "empty";
    case ECardVerdict::ExtentsBroken:
        return "broken chain";
    case ECardVerdict::TooLarge:
        return "too large";
    case ECardVerdict::Unreadable:
        return "unreadable";
    case ECardVerdict::NotPicture:
        return "other bytes";
    case ECardVerdict::Damaged:
        return "damaged";
    }
    return "?";
}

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
            c.sFile = std::move(f);
            c.strShownName = c.sFile.strName;
            pListing->vFiles.push_back(std::move(c));
        }
        sVolume.vFiles.clear();
        sVolume.vFiles.shrink_to_fit();
    }
    mfRestoreFirstLetters(&pListing->vFiles);

    const CFindIndex index(strSource, vFinds);
    CCardFileChecker checker;
    for (size_t i = 0; i < pListing->vFiles.size(); ++i) {
        SCardFile &c = pListing->vFiles[i];
        checker.mfCheck(source, &c);
        index.mfLink(&c);
        if (fnChecked)
            fnChecked(i, c, checker.mfData(), checker.mfSize());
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
        return Key(c.i32Volume, c.sFile.strFolder, n.size(), n.size() >= 3 ? n.substr(1, 2) : std::string());
    };
    for (const SCardFile &c : *pFiles)
        if (!(c.sFile.u32NameFlags & NAME_FIRST_LOST) && !c.sFile.strName.empty())
            mapLetters[keyOf(c)].insert(c.sFile.strName[0]);
    for (SCardFile &c : *pFiles) {
        if (!(c.sFile.u32NameFlags & NAME_FIRST_LOST) || c.sFile.strName.size() < 3)
            continue;
        const auto it = mapLetters.find(keyOf(c));
        if (it == mapLetters.end() || it->second.size() != 1)
            continue;
        c.strShownName = c.sFile.strName;
        c.strShownName[0] = *it->second.begin();
        c.bFirstLetterGuessed = true;
    }
}

CCardFiles::CFindIndex::CFindIndex(const std::string &strSource, const std::vector<SFindPlace> &vFinds)
{
    for (const SFindPlace &f : vFinds)
        if (f.strSource == strSource)
            m_vSorted.push_back(&f);
    std::sort(m_vSorted.begin(), m_vSorted.end(),
              [](const SFindPlace *a, const SFindPlace *b) { return a->i64Start < b->i64Start; });
}

void CCardFiles::CFindIndex::mfLink(SCardFile *pFile) const
{
    pFile->vFindIds.clear();
    if (pFile->eVerdict != ECardVerdict::Whole)
        return;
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
    std::sort(pFile->vFindIds.begin(), pFile->vFindIds.end());
}
