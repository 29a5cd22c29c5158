#include "ScanUi/playfragment.h"

#include "History/cscanhistory.h"
#include "Save/cschedule_video.h"

#include <cstdio>
#include <new>

PlayFragment::PlayFragment(QObject *pParent)
    : QThread(pParent)
    , m_pBuffer(new (std::nothrow) unsigned char[BUFFER_SIZE])
{
    connect(this, &QThread::finished, this, &PlayFragment::slotStartWaiting);
}

PlayFragment::~PlayFragment()
{
    wait();
    delete[] m_pBuffer;
}

PlayFragment::SReadSpan PlayFragment::mfReadSpan(int64_t i64Start, int64_t i64End)
{
    SReadSpan sSpan;
    sSpan.i64Head = i64Start % SECTOR_SIZE;
    const int64_t i64Tail = i64End % SECTOR_SIZE;
    sSpan.i64Offset = i64Start - sSpan.i64Head;
    sSpan.i64Length = (i64End - i64Tail) - sSpan.i64Offset + 2 * SECTOR_SIZE;
    return sSpan;
}

void PlayFragment::slotShowVideo(long i32FileID)
{
    if (isRunning()) {
        m_i32Waiting = i32FileID;
        return;
    }
    m_i32FileID = i32FileID;
    start(QThread::InheritPriority);
}

void PlayFragment::slotStartWaiting()
{
    const long i32FileID = m_i32Waiting;
    m_i32Waiting = 0;
    if (i32FileID != 0)
        slotShowVideo(i32FileID);
}

void PlayFragment::run()
{
    const long i32FileID = m_i32FileID;
    const Record pInfo = HistoryRecords::loadOne(i32FileID);
    if (!pInfo)
        return; // not a stored fragment

    const int64_t i64Start = pInfo->i64StartPos;
    const int64_t i64End = pInfo->i64EndPos;
    const int64_t i64Length = i64End - i64Start;
    const SReadSpan sSpan = mfReadSpan(i64Start, i64End);
    FILE *pFile = pInfo->pPath && pInfo->pPath[0] ? std::fopen(pInfo->pPath, "rb") : nullptr;

    if (!pFile) {
        emit signalSourceUnreadable(i32FileID);
        return;
    }
    // A record that a damaged history gives out of bounds must not read past
    // the buffer; it yields no picture, like bytes that do not decode.
    QImage image;
    bool bComplete = true;
    if (m_pBuffer && i64Start >= 0 && i64Length > 0 && sSpan.i64Length <= BUFFER_SIZE
        && fseeko(pFile, off_t(sSpan.i64Offset), SEEK_SET) == 0) {
        const int64_t i64Read = int64_t(std::fread(m_pBuffer, 1, size_t(sSpan.i64Length), pFile));
        // Reading short past the fragment's end is fine; a source that no
        // longer holds all of the fragment was truncated or replaced, and
        // bytes left from an earlier preview must not stand in for it.
        bComplete = i64Read - sSpan.i64Head >= i64Length;
        if (bComplete)
            image = QImage::fromData(m_pBuffer + sSpan.i64Head, int(i64Length));
    }
    std::fclose(pFile);
    if (!bComplete) {
        emit signalSourceUnreadable(i32FileID);
        return;
    }
    emit signalMakePicOK(image);
    emit signalPictureOf(i32FileID, image);
}
