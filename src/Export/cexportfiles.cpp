#include "Export/cexportfiles.h"

#include "History/cscanhistory.h"
#include "RawFile/crawreassembler.h"
#include "Save/cschedule_video.h"

#include <QFile>
#include <QSet>
#include <algorithm>
#include <new>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::atomic<int32_t> g_i32ExportCount{0};

CExportFiles::CExportFiles(QObject *pParent)
    : QThread(pParent)
{
    // The end of the export crosses to the dialog's thread by queued signal.
    qRegisterMetaType<SProgress>("SProgress");
    ++g_i32ExportCount;
    m_pBuffer = new (std::nothrow) char[s_i64BufferSize];
}

CExportFiles::~CExportFiles()
{
    delete m_pExportList; // only when the export never ran
    delete[] m_pBuffer;
    --g_i32ExportCount;
}

void CExportFiles::mfStartExport(QList<long> *qlpExportList, const QString &strExportPath, int32_t i32SeparateFiles)
{
    if (m_pExportList != qlpExportList)
        delete m_pExportList;
    m_pExportList = qlpExportList;
    m_qsExportPath = strExportPath;
    m_bSeparateFiles = i32SeparateFiles;
    if (!qlpExportList)
        return;
    m_i64ExportedSize = 0;
    m_i64TotalSize = 0;
    start();
}

void CExportFiles::slotShowProgress()
{
    const int64_t i64Total = m_i64TotalSize.load();
    if (i64Total == 0 || !isRunning())
        return;
    SProgress sProgress;
    sProgress.dProgress = double(m_i64ExportedSize.load()) / double(i64Total);
    emit signalShowProgress(sProgress);
}

FILE *CExportFiles::mfOpenStream(const char *pPath, const char *pMode)
{
    FILE *pFile = std::fopen(pPath, pMode);
    if (pFile)
        std::setvbuf(pFile, nullptr, _IONBF, 0);
    return pFile;
}

bool CExportFiles::mfIsSameFile(const char *pOutput, const char *pSource)
{
    struct stat sOutput, sSource;
    if (!pOutput || !pSource || ::stat(pOutput, &sOutput) != 0 || ::stat(pSource, &sSource) != 0)
        return false;
    return sOutput.st_dev == sSource.st_dev && sOutput.st_ino == sSource.st_ino;
}

QString CExportFiles::mfSeparateFileName(const QString &qsFolder, int32_t i32FileID, EExportAs eAs,
                                         const QString &qsCardBase)
{
    const QString qsId = QString::asprintf("%06d", int(i32FileID));
    if (qsCardBase.isEmpty() || eAs == EExportAs::Fragment)
        return qsFolder + '/' + qsId + QLatin1String(mfExportNameSuffix(eAs));
    return qsFolder + '/' + qsId + '-' + qsCardBase + (eAs == EExportAs::Raw ? ".ARW" : ".jpg");
}

void CExportFiles::mfSetReassembled(const std::map<int32_t, SFindReassembly> &mapReassembled)
{
    m_mapReassembled.clear();
    for (const auto &kv : mapReassembled)
        if (kv.second.mfReassembled())
            m_mapReassembled.insert(kv);
}

bool CExportFiles::mfBuildOutputName(char *pName, int32_t i32FileID) const
{
    const QByteArray baFolder = QFile::encodeName(m_qsExportPath);
    // An empty folder would put the files at the file-system root, and an
    // embedded NUL would silently cut the folder name short.
    if (baFolder.isEmpty() || baFolder.contains('\0'))
        return false;
    const QByteArray baName = QFile::encodeName(mfOutputName(i32FileID));
    if (baName.size() >= g_i32PathBufferSize)
        return false;
    std::memcpy(pName, baName.constData(), size_t(baName.size()) + 1);
    return true;
}

// ---------------------------------------------------------------------------
// Output files: written under a name of their own, put in place when whole

bool CExportFiles::mfOpenPartial(const QByteArray &baFinalName, SPartialOutput *pOutput)
{
    static std::atomic<uint32_t> s_u32Serial{0};
    const int i32Slash = baFinalName.lastIndexOf('/');
    const QByteArray baFolder = baFinalName.left(i32Slash + 1);
    const QByteArray baBase = baFinalName.mid(i32Slash + 1);
    // Same folder, so that putting it in place is a rename within one file
    // system; a leading dot and the ending say what it is to anyone who
    // finds one after a crash.
    for (int i32Try = 0; i32Try < 100; ++i32Try) {
        const QByteArray baPartial = baFolder + '.' + baBase + '.' + QByteArray::number(qint64(::getpid())) + '-'
                                     + QByteArray::number(s_u32Serial++) + ".incomplete";
        const int fd = ::open(baPartial.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        pOutput->pFile = ::fdopen(fd, "wb");
        if (!pOutput->pFile) {
            ::close(fd);
            ::unlink(baPartial.constData());
            return false;
        }
        std::setvbuf(pOutput->pFile, nullptr, _IONBF, 0);
        pOutput->baPartialName = baPartial;
        pOutput->baFinalName = baFinalName;
        return true;
    }
    return false;
}

CExportFiles::EFinished CExportFiles::mfFinishOutput(SPartialOutput *pOutput, bool bWhole)
{
    if (!pOutput->pFile)
        return EFinished::Incomplete;
    // Data that never reached the disk makes the file short too.
    if (std::fclose(pOutput->pFile) != 0)
        bWhole = false;
    pOutput->pFile = nullptr;
    EFinished eFinished = bWhole ? mfPlaceWhole(*pOutput) : EFinished::Incomplete;
    if (eFinished != EFinished::Written && eFinished != EFinished::Renamed)
        ::unlink(pOutput->baPartialName.constData());
    if (eFinished == EFinished::Incomplete)
        ++m_i32RemovedPartial;
    return eFinished;
}

CExportFiles::EFinished CExportFiles::mfPlaceWhole(const SPartialOutput &sOutput)
{
    const char *pPartial = sOutput.baPartialName.constData();
    const char *pFinal = sOutput.baFinalName.constData();
    // A hard link never replaces an existing name, so a file that appears
    // under the final name meanwhile is not lost either. File systems
    // without links (a FAT card) fall back to a rename after a look.
    auto placeWithoutReplacing = [&](const char *pName) {
        if (::link(pPartial, pName) == 0) {
            ::unlink(pPartial);
            return true;
        }
        if (errno == EEXIST)
            return false;
        struct stat sStat;
        if (::lstat(pName, &sStat) == 0 || errno != ENOENT)
            return false;
        return ::rename(pPartial, pName) == 0;
    };
    if (placeWithoutReplacing(pFinal))
        return EFinished::Written;
    struct stat sStat;
    if (::lstat(pFinal, &sStat) != 0)
        return EFinished::Incomplete; // not taken, yet it could not be placed
    if (S_ISREG(sStat.st_mode) && mfSameContents(pPartial, pFinal))
        return EFinished::Identical;
    switch (m_eCollision) {
    case ECollision::Replace:
        if (!S_ISREG(sStat.st_mode))
            return EFinished::Refused; // never a folder, device or link
        return ::rename(pPartial, pFinal) == 0 ? EFinished::Written : EFinished::Incomplete;
    case ECollision::Skip:
        return EFinished::Skipped;
    case ECollision::KeepBoth: {
        const QByteArray baFinal = sOutput.baFinalName;
        const int i32Slash = baFinal.lastIndexOf('/');
        int i32Dot = baFinal.lastIndexOf('.');
        if (i32Dot <= i32Slash)
            i32Dot = baFinal.size();
        for (int n = 1; n < 10000; ++n) {
            const QByteArray baName = baFinal.left(i32Dot) + '-' + QByteArray::number(n) + baFinal.mid(i32Dot);
            if (placeWithoutReplacing(baName.constData())) {
                m_baRenamedTo = baName;
                return EFinished::Renamed;
            }
            if (::lstat(baName.constData(), &sStat) == 0 && S_ISREG(sStat.st_mode)
                && mfSameContents(pPartial, baName.constData()))
                return EFinished::Identical; // kept both already, an earlier time
        }
        return EFinished::Incomplete;
    }
    case ECollision::Refuse:
        break;
    }
    return EFinished::Refused;
}

bool CExportFiles::mfSameContents(const char *pPathA, const char *pPathB)
{
    struct stat sA, sB;
    if (::stat(pPathA, &sA) != 0 || ::stat(pPathB, &sB) != 0 || sA.st_size != sB.st_size || !m_pBuffer)
        return false;
    FILE *pA = mfOpenStream(pPathA, "rb");
    FILE *pB = mfOpenStream(pPathB, "rb");
    bool bSame = pA && pB;
    // The two halves of the copy buffer, which is idle between fragments.
    const size_t nHalf = size_t(s_i64BufferSize / 2);
    while (bSame) {
        const size_t nA = std::fread(m_pBuffer, 1, nHalf, pA);
        const size_t nB = std::fread(m_pBuffer + nHalf, 1, nHalf, pB);
        bSame = nA == nB && std::memcmp(m_pBuffer, m_pBuffer + nHalf, nA) == 0;
        if (nA < nHalf)
            break;
    }
    if (pA)
        std::fclose(pA);
    if (pB)
        std::fclose(pB);
    return bSame;
}

void CExportFiles::mfCountFinished(EFinished eFinished, int32_t i32FileID, const QByteArray &baFinalName,
                                   int32_t *pFailed)
{
    switch (eFinished) {
    case EFinished::Written:
    case EFinished::Identical:
        m_qlWrittenIds.append(i32FileID);
        ++m_i32FilesWritten;
        break;
    case EFinished::Renamed:
        m_qlWrittenIds.append(i32FileID);
        ++m_i32FilesWritten;
        m_qslRenamed.append(QFile::decodeName(m_baRenamedTo));
        break;
    case EFinished::Skipped:
        ++m_i32Skipped;
        break;
    case EFinished::Refused:
        m_qslRefused.append(QFile::decodeName(baFinalName));
        ++*pFailed;
        break;
    case EFinished::Incomplete:
        ++*pFailed;
        break;
    }
}

namespace
{
constexpr int64_t SECTOR_SIZE = 512;
} // namespace

bool CExportFiles::mfCopyFragment(const SFragmentFileInfo *pFragment, FILE *pOutput, FILE *pSource)
{
    m_i64FragmentExported = 0;
    const int64_t i64Start = pFragment->i64StartPos;
    const int64_t i64End = pFragment->i64EndPos;
    const int64_t i64Length = i64End - i64Start;
    if (i64End <= i64Start || i64Start < 0 || !pSource || !pOutput || !m_pBuffer) {
        // Nothing can be copied; count it as done so the progress still ends.
        m_i64ExportedSize += i64Length;
        return false;
    }

    // Every read covers whole 512-byte sectors from a sector boundary, as a
    // raw disk needs, and none goes further than the fragment's last sector:
    // a 100 KB picture costs about 100 KB of reading rather than two chunks.
    const int64_t i64Base = i64Start - i64Start % SECTOR_SIZE;
    int64_t i64Skip = i64Start - i64Base;
    const int64_t i64Chunks = (i64End - i64Base - 1) / s_i64ChunkSize + 1;
    if (fseeko(pSource, off_t(i64Base), SEEK_SET) != 0)
        return false;

    // Only a raw file judged damaged may come out with zeros in it.
    const bool bMayZero = m_eExportAs == EExportAs::Raw && m_bSeparateFiles && !pFragment->vRawUnread.empty();
    for (int64_t k = 0; k < i64Chunks; ++k) {
        const int64_t i64ChunkAt = i64Base + k * s_i64ChunkSize;
        const int64_t i64ChunkWant = std::min(s_i64ChunkSize, i64End - i64ChunkAt);
        const int64_t i64Sectors = (i64ChunkWant + SECTOR_SIZE - 1) / SECTOR_SIZE * SECTOR_SIZE;
        int64_t i64Read = int64_t(std::fread(m_pBuffer, 1, size_t(i64Sectors), pSource));
        if (bMayZero && i64Read < i64ChunkWant) {
            if (!mfReadAroundUnread(pFragment, pSource, i64ChunkAt, i64ChunkAt + i64Skip, i64ChunkAt + i64ChunkWant))
                return false;
            i64Read = i64ChunkWant;
            std::clearerr(pSource);
            if (fseeko(pSource, off_t(i64ChunkAt + i64ChunkWant), SEEK_SET) != 0)
                return false;
        }
        if (i64Read <= i64Skip)
            return false; // nothing of this fragment came back
        // Only bytes that were actually read may reach the output.
        const int64_t i64Write =
            std::min({s_i64ChunkSize - i64Skip, i64Length - m_i64FragmentExported, i64Read - i64Skip});
        if (int64_t(std::fwrite(m_pBuffer + i64Skip, 1, size_t(i64Write), pOutput)) != i64Write)
            return false;
        m_i64ExportedSize += i64Write;
        m_i64FragmentExported += i64Write;
        i64Skip = 0;
        if (m_i64FragmentExported >= i64Length)
            return true;
        if (i64Read < i64ChunkWant)
            return false; // the source ended or failed inside the fragment
        if (m_bStop)
            return false;
    }
    return false;
}

bool CExportFiles::mfReadAroundUnread(const SFragmentFileInfo *pFragment, FILE *pSource, int64_t i64ChunkAt,
                                      int64_t i64From, int64_t i64To)
{
    constexpr int64_t SECTOR = 512;
    const int fd = fileno(pSource);
    QList<QPair<qint64, qint64>> &qlZeroed = m_hashZeroFilled[long(pFragment->i32FileID)];
    int64_t i64At = i64From;
    while (i64At < i64To) {
        const ssize_t n = ::pread(fd, m_pBuffer + (i64At - i64ChunkAt), size_t(i64To - i64At), off_t(i64At));
        if (n > 0) {
            i64At += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            return false;
        const int64_t i64Bad = std::min((i64At / SECTOR + 1) * SECTOR, i64To);
        bool bListed = false;
        for (const auto &u : pFragment->vRawUnread)
            bListed |= u.first <= i64At && i64Bad <= u.second;
        if (!bListed)
            return false;
        std::memset(m_pBuffer + (i64At - i64ChunkAt), 0, size_t(i64Bad - i64At));
        // Offsets in the written file, which starts at the raw file's start.
        const qint64 a = i64At - pFragment->i64StartPos, b = i64Bad - pFragment->i64StartPos;
        if (!qlZeroed.isEmpty() && qlZeroed.last().second == a)
            qlZeroed.last().second = b;
        else
            qlZeroed.append({a, b});
        i64At = i64Bad;
    }
    return true;
}

bool CExportFiles::mfExportOne(const SFragmentFileInfo *pFragment, FILE *pMergedOutput)
{
    FILE *pSource = nullptr;
    if (pFragment->pPath && pFragment->i64EndPos > pFragment->i64StartPos)
        pSource = mfOpenStream(pFragment->pPath, "rb");

    if (!m_bSeparateFiles) {
        const bool bWhole = mfCopyFragment(pFragment, pMergedOutput, pSource);
        if (pSource)
            std::fclose(pSource);
        return bWhole;
    }

    // The output is created only once the source is known to be readable.
    SPartialOutput sOutput;
    char szName[g_i32PathBufferSize];
    if (pSource && mfBuildOutputName(szName, pFragment->i32FileID) && !mfIsSameFile(szName, pFragment->pPath))
        mfOpenPartial(QByteArray(szName), &sOutput);
    const bool bWhole = mfCopyFragment(pFragment, sOutput.pFile, pSource);
    if (pSource)
        std::fclose(pSource);
    int32_t i32Failed = 0;
    const EFinished eFinished = mfFinishOutput(&sOutput, bWhole);
    mfCountFinished(eFinished, pFragment->i32FileID, sOutput.baFinalName, &i32Failed);
    // Zeros are reported only for a file that was put in place with them.
    const auto it = m_hashZeroFilled.find(long(pFragment->i32FileID));
    if (it != m_hashZeroFilled.end()
        && (it->isEmpty()
            || (eFinished != EFinished::Written && eFinished != EFinished::Renamed
                && eFinished != EFinished::Identical)))
        m_hashZeroFilled.erase(it);
    return i32Failed == 0;
}

void CExportFiles::mfExportReassembled(const QList<long> &qlRequested, int32_t *pFailed)
{
    QSet<long> setNothing(m_sShape.qlNothing.begin(), m_sShape.qlNothing.end());
    // Source and first piece -> the find that wrote the file, or 0 when it failed.
    std::map<std::pair<std::string, int64_t>, long> mapDone;
    for (long lId : qlRequested) {
        const auto it = m_mapReassembled.find(int32_t(lId));
        if (!setNothing.contains(lId) || it == m_mapReassembled.end())
            continue;
        // A find asked for twice is handled once, as the first time.
        setNothing.remove(lId);
        m_sShape.qlNothing.removeAll(lId);
        const auto key = std::make_pair(it->second.strSource, it->second.sTried.vPieces.front().first);
        const auto done = mapDone.find(key);
        if (done != mapDone.end()) {
            if (done->second != 0) {
                m_qlWrittenIds.append(lId);
                m_qlSharedIds.append(lId);
            }
            continue;
        }
        // Stopped: the files not reached are not written, as fragments are not.
        if (m_bStop)
            ++*pFailed;
        mapDone[key] = !m_bStop && mfWriteReassembled(lId, it->second, pFailed) ? lId : 0;
    }
}

bool CExportFiles::mfWriteReassembled(long lId, const SFindReassembly &sFile, int32_t *pFailed)
{
    int64_t i64Length = 0;
    for (const auto &p : sFile.sTried.vPieces)
        i64Length += p.second - p.first;
    // Read again from the source: only bytes read now reach the output,
    // and they must still be the length the pieces add up to.
    std::vector<unsigned char> vBytes;
    SPartialOutput sOutput;
    char szName[g_i32PathBufferSize];
    bool bWhole = false;
    if (mfBuildOutputName(szName, int32_t(lId)) && !mfIsSameFile(szName, sFile.strSource.c_str())
        && CRawReassembler::mfReadPieces(sFile.strSource.c_str(), sFile.sTried.vPieces, &vBytes)
        && int64_t(vBytes.size()) == i64Length && mfOpenPartial(QByteArray(szName), &sOutput))
        bWhole = std::fwrite(vBytes.data(), 1, vBytes.size(), sOutput.pFile) == vBytes.size();
    m_i64ExportedSize += i64Length;
    int32_t i32Failed = 0;
    const EFinished eFinished = mfFinishOutput(&sOutput, bWhole);
    mfCountFinished(eFinished, int32_t(lId), sOutput.baFinalName, &i32Failed);
    *pFailed += i32Failed;
    const bool bPlaced =
        eFinished == EFinished::Written || eFinished == EFinished::Identical || eFinished == EFinished::Renamed;
    if (bPlaced)
        m_qlReassembledIds.append(lId);
    return bPlaced;
}

void CExportFiles::run()
{
    QList<long> *pIds = m_pExportList;
    m_pExportList = nullptr;
    const int32_t i32Requested = pIds ? int32_t(pIds->size()) : 0;
    m_i32Requested = i32Requested;
    m_i32Failed = 0;
    m_bInterrupted = false;
    m_qlWrittenIds.clear();
    m_qlSharedIds.clear();
    m_i32FilesWritten = 0;
    m_qslRefused.clear();
    m_qslRenamed.clear();
    m_i32Skipped = 0;
    m_i32RemovedPartial = 0;
    m_hashZeroFilled.clear();
    m_qlReassembledIds.clear();
    const QList<long> qlRequested = pIds ? *pIds : QList<long>();

    m_pFragmentList = pIds ? HistoryRecords::load(*pIds) : RecordList();
    delete pIds;
    if (!m_pFragmentList) {
        m_i32Failed = i32Requested;
        emit signalShowLoseOrSuccess(false);
        return;
    }

    m_sShape = SExportShape();
    if (m_bSeparateFiles)
        mfShapeForExport(m_pFragmentList.get(), m_eExportAs, &m_sShape);

    int64_t i64Total = 0;
    for (const SFragmentFileInfo *pFragment : *m_pFragmentList)
        i64Total += pFragment->i64EndPos - pFragment->i64StartPos;
    const int64_t i64Fragments = i64Total;
    // The bytes of the raw files to be written from pieces, each file once.
    const bool bReassembled = m_bSeparateFiles && m_eExportAs == EExportAs::Raw && !m_mapReassembled.empty();
    if (bReassembled) {
        QSet<long> setNothing(m_sShape.qlNothing.begin(), m_sShape.qlNothing.end());
        std::map<std::pair<std::string, int64_t>, int64_t> mapFiles;
        for (long lId : qlRequested) {
            const auto it = m_mapReassembled.find(int32_t(lId));
            if (!setNothing.contains(lId) || it == m_mapReassembled.end())
                continue;
            int64_t i64Length = 0;
            for (const auto &p : it->second.sTried.vPieces)
                i64Length += p.second - p.first;
            mapFiles[{it->second.strSource, it->second.sTried.vPieces.front().first}] = i64Length;
        }
        for (const auto &kv : mapFiles)
            i64Total += kv.second;
    }
    m_i64TotalSize = i64Total;

    // Ids the history does not know never reach the list; they were asked for
    // all the same. Finds whose raw file another find writes are not missing,
    // nor are finds without a raw file: there was nothing to write for them.
    int32_t i32Failed = i32Requested - int32_t(m_pFragmentList->size()) - int32_t(m_sShape.qlSharedWith.size())
                        - int32_t(m_sShape.qlNothing.size());

    SPartialOutput sMerged;
    if (!m_bSeparateFiles) {
        const QByteArray baPath = QFile::encodeName(m_qsExportPath);
        bool bUsable = !baPath.isEmpty() && !baPath.contains('\0');
        for (const SFragmentFileInfo *pFragment : *m_pFragmentList)
            bUsable = bUsable && !mfIsSameFile(baPath.constData(), pFragment->pPath);
        if (bUsable)
            mfOpenPartial(baPath, &sMerged);
    }
    FILE *pMergedOutput = sMerged.pFile;

    m_i64ExportedSize = 0;
    int i32Done = 0;
    if (i64Fragments > 0) {
        while (i32Done < m_pFragmentList->size() && !m_bStop) {
            const SFragmentFileInfo *pFragment = m_pFragmentList->at(i32Done++);
            const int i32WrittenBefore = m_qlWrittenIds.size();
            // A raw file that fails is one failure, however many finds share it.
            if (!mfExportOne(pFragment, pMergedOutput)) {
                ++i32Failed;
            } else if (!m_bSeparateFiles) {
                m_qlWrittenIds.append(pFragment->i32FileID);
            } else if (m_qlWrittenIds.size() > i32WrittenBefore) { // not skipped
                for (const QPair<long, long> &shared : m_sShape.qlSharedWith)
                    if (shared.second == pFragment->i32FileID) {
                        m_qlWrittenIds.append(shared.first);
                        m_qlSharedIds.append(shared.first);
                    }
            }
            if (m_i64ExportedSize.load() >= i64Fragments)
                break;
        }
    }
    i32Failed += int32_t(m_pFragmentList->size()) - i32Done;
    if (bReassembled)
        mfExportReassembled(qlRequested, &i32Failed);
    const bool bStoppedByUser = m_bStop.load();

    // The merged file is one piece: it takes its name only with every
    // fragment in it, and is put in place before the end is announced.
    if (!m_bSeparateFiles) {
        const bool bWhole = i32Failed == 0 && i32Requested > 0;
        const EFinished eFinished = mfFinishOutput(&sMerged, bWhole);
        if (eFinished == EFinished::Renamed)
            m_qslRenamed.append(QFile::decodeName(m_baRenamedTo));
        else if (eFinished == EFinished::Refused)
            m_qslRefused.append(QFile::decodeName(sMerged.baFinalName));
        if (eFinished == EFinished::Skipped) {
            m_i32Skipped = i32Requested;
            i32Failed = 0;
        }
        if (eFinished != EFinished::Written && eFinished != EFinished::Identical && eFinished != EFinished::Renamed) {
            m_qlWrittenIds.clear();
            if (eFinished != EFinished::Skipped)
                i32Failed = i32Requested;
        }
    }

    m_i32Failed = std::min(i32Failed, i32Requested);
    m_bInterrupted = bStoppedByUser && i32Failed > 0;
    m_bStop = true;

    SProgress sProgress;
    sProgress.dProgress = 1.0;
    emit signalShowProgress(sProgress);
    emit signalExportOver();
}
