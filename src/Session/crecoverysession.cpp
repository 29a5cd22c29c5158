#include "Session/crecoverysession.h"

#include "DeviceLibrary/kvbdevice.h"
#include "History/cworkfolderlock.h"
#include "Save/cschedule_video.h"
#include "ScanFragment/cscanfragment.h"

#include <QFile>
#include <QFileInfo>
#include <QMetaMethod>

#include <cstring>

bool CSessionTask::mfAdd(const SSessionSource &sSource, QString *pWhy)
{
    // Relative names are the caller's; the history outlives the folder the
    // program was started in.
    const QString strPath = sSource.strPath.isEmpty() ? QString() : QFileInfo(sSource.strPath).absoluteFilePath();
    const QByteArray baPath = strPath.toUtf8();
    if (baPath.isEmpty()) {
        if (pWhy)
            *pWhy = QStringLiteral("an empty path");
        return false;
    }
    if (baPath.size() >= g_i32PathBufferSize) {
        if (pWhy)
            *pWhy = QStringLiteral("the path of %1 is too long").arg(sSource.strPath);
        return false;
    }
    m_vPaths.emplace_back(new char[g_i32PathBufferSize]());
    char *pPath = m_vPaths.back().get();
    std::memcpy(pPath, baPath.constData(), size_t(baPath.size()));

    // A volume's listed size can be its file system's, which may end before
    // the volume does or be 0 when the file system is damaged; the device
    // knows how far its bytes go. The listing stands in when it cannot be
    // asked.
    const int64_t i64Own = KVBfIODeviceSizeThroughPath(QFile::encodeName(strPath).constData());
    STaskInfo sItem;
    sItem.pPath = pPath;
    sItem.i64TaskSize = i64Own > 0 || sSource.i64ListedSize < 0 ? i64Own : sSource.i64ListedSize;
    if (!sSource.bFile)
        sItem.qlFragments.append(STaskFragmentInfo{0, sItem.i64TaskSize});
    m_qlItems.append(sItem);
    return true;
}

CRecoverySession::CRecoverySession(CScanFragment *pEngine, QObject *pParent)
    : QObject(pParent)
    , m_pEngine(pEngine)
{
    // Listeners on other threads get the finds queued.
    static const int s_i32ShowType = qRegisterMetaType<SShowInfo>("SShowInfo");
    Q_UNUSED(s_i32ShowType);
    if (!m_pEngine)
        return;
    // Passed on from whichever thread emits, so that listeners see them in
    // the order and on the terms the engine gives them.
    connect(m_pEngine, &CScanFragment::signalFindFragment, this, &CRecoverySession::signalFindFragment,
            Qt::DirectConnection);
    connect(m_pEngine, &CScanFragment::signalHistoryFailed, this, &CRecoverySession::signalHistoryFailed,
            Qt::DirectConnection);
    connect(m_pEngine, &CScanFragment::signalScanIsOver, this, &CRecoverySession::signalScanIsOver,
            Qt::DirectConnection);
}

void CRecoverySession::connectNotify(const QMetaMethod &signal)
{
    // The engine copies each commit's finds only while that signal has a
    // listener, so it is passed on only once the session's has one.
    if (m_pEngine && !m_bForwardingRecorded
        && signal == QMetaMethod::fromSignal(&CRecoverySession::signalFindsRecorded)) {
        m_bForwardingRecorded = true;
        connect(m_pEngine, &CScanFragment::signalFindsRecorded, this, &CRecoverySession::signalFindsRecorded,
                Qt::DirectConnection);
    }
    QObject::connectNotify(signal);
}

CRecoverySession::~CRecoverySession()
{
    mfClose();
}

bool CRecoverySession::mfOpen(QString *pError, QString *pHolder)
{
    if (m_bOpen)
        return true;
    const bool bHeldBefore = CWorkFolderLock::mfHeld();
    if (!CWorkFolderLock::mfAcquire(pError, pHolder))
        return false;
    m_bTookLock = !bHeldBefore;
    m_bOpen = true;
    m_bClosed = false;
    return true;
}

CRecoverySession::EStartNew CRecoverySession::mfStartNew(CSessionTask task, QString *pError,
                                                         CScanHistory::EState *pState)
{
    // The engine may still read the previous task's buffers until it is
    // given the new one.
    if (m_pEngine) {
        m_pEngine->mfStop();
        m_pEngine->mfClearTask();
    }
    m_task = std::move(task);
    const QList<STaskInfo> &qlTask = m_task.mfItems();
    if (m_pEngine) {
        // Opening and writing an encrypted history takes tens of
        // milliseconds; the scan reads meanwhile.
        m_pEngine->mfUseNewTask(qlTask);
        m_pEngine->mfHoldRecording();
        m_pEngine->m_i32FileID = 0; // a new history holds no finds
        m_pEngine->mfStart();
    }
    EStartNew eResult = EStartNew::Started;
    if (!CScanHistory::mfStartNewTask(qlTask, pError)) {
        eResult = EStartNew::NotStored;
    } else {
        // The check also loads the path table that recorded finds are
        // matched to.
        const CScanHistory::EState eState = CScanHistory::mfCheckReadable(pError);
        if (pState)
            *pState = eState;
        if (eState != CScanHistory::EState::Readable)
            eResult = EStartNew::NotReadable;
    }
    if (m_pEngine) {
        m_pEngine->mfReleaseRecording(eResult == EStartNew::Started);
        if (eResult != EStartNew::Started)
            m_pEngine->mfStop();
        m_bStartedNew = eResult == EStartNew::Started;
    }
    return eResult;
}

bool CRecoverySession::mfLoadStored(QList<SShowInfo> *pResults, QString *pError)
{
    int32_t i32LastID = 0;
    if (!CScanHistory::mfLoadResults(pResults, &i32LastID, pError))
        return false;
    mfNumberAfter(i32LastID);
    return true;
}

void CRecoverySession::mfNumberAfter(int32_t i32LastID)
{
    // After the highest stored id, so a new find never takes the name and
    // thumbnail of an old one.
    if (m_pEngine)
        m_pEngine->m_i32FileID = i32LastID;
}

bool CRecoverySession::mfResume(int64_t *pi64Total, double *pdResumed)
{
    if (!m_pEngine || !m_pEngine->mfLoadTask())
        return false;
    if (pi64Total)
        *pi64Total = m_pEngine->mfTaskSize();
    if (pdResumed)
        *pdResumed = m_pEngine->mfResumeFraction();
    return m_pEngine->mfStart();
}

void CRecoverySession::mfTick(int64_t i64Tick)
{
    if (m_pEngine && i64Tick % RESUME_POINT_TICKS == 0)
        m_pEngine->m_bSaveProgress = true;
}

bool CRecoverySession::mfClose(QString *pError)
{
    if (m_bClosed)
        return true;
    m_bClosed = true;
    if (m_pEngine) {
        // A run stores its position as it ends.
        m_pEngine->mfStop();
        // The task's paths may be this session's buffers, which go with it.
        m_pEngine->mfClearTask();
    }
    const bool bClosed = !g_pSchedule || g_pSchedule->mfCloseDatabase(pError);
    if (m_bTookLock)
        CWorkFolderLock::mfRelease();
    m_bTookLock = false;
    m_bOpen = false;
    return bClosed;
}
