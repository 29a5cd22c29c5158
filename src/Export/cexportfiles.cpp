#include "Export/cexportfiles.h"

#include "Save/cschedule_video.h"

#include <QFile>
#include <algorithm>
#include <new>
#include <sys/stat.h>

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
    mfFreeFragments();
    delete m_pExportList; // only when the export never ran
    delete[] m_pBuffer;
    --g_i32ExportCount;
}

void CExportFiles::mfFreeFragments()
{
    if (!m_pFragmentList)
        return;
    for (SFragmentFileInfo *pFragment : *m_pFragmentList) {
        delete pFragment->pThumbList; // pPath belongs to the history database
        delete pFragment;
    }
    delete m_pFragmentList;
    m_pFragmentList = nullptr;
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

bool CExportFiles::mfBuildOutputName(char *pName, int32_t i32FileID) const
{
    const QByteArray baFolder = QFile::encodeName(m_qsExportPath);
    // An empty folder would put the files at the file-system root, and an
    // embedded NUL would silently cut the folder name short.
    if (baFolder.isEmpty() || baFolder.contains('\0'))
        return false;
    const int i32Length = std::snprintf(pName, g_i32PathBufferSize, "%s/%06d%s", baFolder.constData(), int(i32FileID),
                                        mfExportNameSuffix(m_bSeparateFiles ? m_eExportAs : EExportAs::Fragment));
    return i32Length > 0 && i32Length < g_i32PathBufferSize;
}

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

    const int64_t i64Base = i64Start - i64Start % s_i64ChunkSize;
    int64_t i64Skip = i64Start - i64Base;
    const int64_t i64Chunks = (i64End - i64Base - 1) / s_i64ChunkSize + 1;
    if (fseeko(pSource, off_t(i64Base), SEEK_SET) != 0)
        return false;

    for (int64_t k = 0; k < i64Chunks; ++k) {
        const int64_t i64Read = int64_t(std::fread(m_pBuffer, 1, size_t(s_i64ChunkSize), pSource));
        if (i64Read <= i64Skip)
            return false; // nothing of this fragment came back
        // Only bytes that were actually read may reach the output.
        const int64_t i64Write = std::min({s_i64ChunkSize - i64Skip, i64Length - m_i64FragmentExported, i64Read - i64Skip});
        if (int64_t(std::fwrite(m_pBuffer + i64Skip, 1, size_t(i64Write), pOutput)) != i64Write)
            return false;
        m_i64ExportedSize += i64Write;
        m_i64FragmentExported += i64Write;
        i64Skip = 0;
        if (m_i64FragmentExported >= i64Length)
            return true;
        if (i64Read < s_i64ChunkSize)
            return false; // the source ended or failed inside the fragment
        if (m_bStop)
            return false;
    }
    return false;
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

    // The output is created only once the source is known to be readable, so
    // exporting again after a source vanished does not truncate the copy
    // that an earlier export left in the folder.
    FILE *pOutput = nullptr;
    char szName[g_i32PathBufferSize];
    if (pSource && mfBuildOutputName(szName, pFragment->i32FileID) && !mfIsSameFile(szName, pFragment->pPath))
        pOutput = mfOpenStream(szName, "wb");
    bool bWhole = mfCopyFragment(pFragment, pOutput, pSource);
    if (pSource)
        std::fclose(pSource);
    if (pOutput && std::fclose(pOutput) != 0)
        bWhole = false;
    return bWhole;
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

    m_pFragmentList = (g_pSchedule && pIds) ? g_pSchedule->mfLoadFragmentFileInfos(pIds) : nullptr;
    delete pIds;
    if (!m_pFragmentList) {
        m_i32Failed = i32Requested;
        emit signalShowLoseOrSuccess(false);
        return;
    }

    m_sShape = SExportShape();
    if (m_bSeparateFiles)
        mfShapeForExport(m_pFragmentList, m_eExportAs, &m_sShape);

    int64_t i64Total = 0;
    for (const SFragmentFileInfo *pFragment : *m_pFragmentList)
        i64Total += pFragment->i64EndPos - pFragment->i64StartPos;
    m_i64TotalSize = i64Total;

    // Ids the history does not know never reach the list; they were asked for
    // all the same. Finds whose raw file another find writes are not missing.
    int32_t i32Failed = i32Requested - int32_t(m_pFragmentList->size()) - int32_t(m_sShape.qlSharedWith.size());

    FILE *pMergedOutput = nullptr;
    if (!m_bSeparateFiles) {
        // The file is created even when there is nothing to copy.
        const QByteArray baPath = QFile::encodeName(m_qsExportPath);
        bool bUsable = !baPath.isEmpty() && !baPath.contains('\0');
        for (const SFragmentFileInfo *pFragment : *m_pFragmentList)
            bUsable = bUsable && !mfIsSameFile(baPath.constData(), pFragment->pPath);
        if (bUsable)
            pMergedOutput = mfOpenStream(baPath.constData(), "wb");
    }

    m_i64ExportedSize = 0;
    int i32Done = 0;
    if (i64Total > 0) {
        while (i32Done < m_pFragmentList->size() && !m_bStop) {
            const SFragmentFileInfo *pFragment = m_pFragmentList->at(i32Done++);
            if (mfExportOne(pFragment, pMergedOutput)) {
                m_qlWrittenIds.append(pFragment->i32FileID);
                for (const QPair<long, long> &shared : m_sShape.qlSharedWith)
                    if (shared.second == pFragment->i32FileID)
                        m_qlWrittenIds.append(shared.first);
            } else {
                ++i32Failed;
                for (const QPair<long, long> &shared : m_sShape.qlSharedWith)
                    i32Failed += shared.second == pFragment->i32FileID ? 1 : 0;
            }
            if (m_i64ExportedSize.load() >= i64Total)
                break;
        }
    }
    i32Failed += int32_t(m_pFragmentList->size()) - i32Done;
    const bool bStoppedByUser = m_bStop.load();

    // The merged file is complete only once it is closed, so close it before
    // the end is announced.
    if (pMergedOutput && std::fclose(pMergedOutput) != 0) {
        i32Failed = i32Requested;
        m_qlWrittenIds.clear();
    }

    m_i32Failed = std::min(i32Failed, i32Requested);
    m_bInterrupted = bStoppedByUser && i32Failed > 0;
    m_bStop = true;

    SProgress sProgress;
    sProgress.dProgress = 1.0;
    emit signalShowProgress(sProgress);
    emit signalExportOver();
}
