/*
 * Holds an exclusive, non-blocking flock on a lock file beside the history database, for the whole
 * process. mfAcquire opens or creates the file, locks it and writes the holder's process id and
 * program name into it. The open descriptor is kept in s_iLockFd, which mfHeld tests and mfRelease
 * closes; closing that descriptor is what drops the lock. When the lock is busy, the current
 * holder's name is read back from the file for the caller.
 */
#include "History/cworkfolderlock.h"

#include "Save/cschedule_video.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace
{
// The descriptor that carries the lock; -1 while not held.
int s_iLockFd = -1;

QString holderOf(int iFd)
{
    char acBuffer[256] = {};
    // pread at offset 0 leaves the descriptor's file position untouched, and one byte is held back
    // so the zeroed buffer always ends in a terminator.
    const ssize_t n = ::pread(iFd, acBuffer, sizeof acBuffer - 1, 0);
    const QString strHolder = n > 0 ? QString::fromUtf8(acBuffer, static_cast<int>(n)).trimmed() : QString();
    // An empty file, a failed read or a file of only whitespace gives the generic name instead.
    return strHolder.isEmpty() ? QStringLiteral("another process") : strHolder;
}
} // namespace

QString CWorkFolderLock::mfPath()
{
    // The lock file sits in the folder of g_strNewDatabase, made absolute, so processes using the
    // same database folder meet on the same file whatever their working directories.
    return QFileInfo(QFileInfo(QFile::decodeName(g_strNewDatabase)).absolutePath(), QStringLiteral("Tarnwick.lock"))
        .absoluteFilePath();
}

bool CWorkFolderLock::mfHeld()
{
    return s_iLockFd >= 0;
}

bool CWorkFolderLock::mfAcquire(QString *pError, QString *pHolder)
{
    // A repeated acquire keeps the existing descriptor, because a second descriptor locked with
    // flock would conflict with this process's own lock.
    if (s_iLockFd >= 0)
        return true;
    const QString strPath = mfPath();
    QDir().mkpath(QFileInfo(strPath).absolutePath());
    // O_CLOEXEC keeps programs started later from inheriting the descriptor and with it the lock.
    const int iFd = ::open(QFile::encodeName(strPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (iFd < 0) {
        if (pError)
            *pError = QStringLiteral("the lock file %1 cannot be opened: %2")
                          .arg(strPath, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    // LOCK_NB makes a busy lock fail at once with EWOULDBLOCK instead of waiting; any other errno
    // is reported as a locking failure, with an empty holder.
    if (::flock(iFd, LOCK_EX | LOCK_NB) != 0) {
        const int iErr = errno;
        if (pHolder)
            *pHolder = iErr == EWOULDBLOCK ? holderOf(iFd) : QString();
        if (pError) {
            *pError = iErr == EWOULDBLOCK ? QStringLiteral("the working folder %1 is in use by %2")
                                                .arg(QFileInfo(strPath).absolutePath(), holderOf(iFd))
                                          : QStringLiteral("the lock file %1 cannot be locked: %2")
                                                .arg(strPath, QString::fromLocal8Bit(strerror(iErr)));
        }
        ::close(iFd);
        return false;
    }
    const QString strProgram = QCoreApplication::instance() ? QCoreApplication::applicationName() : QString();
    const QByteArray baHolder = QStringLiteral("process %1 (%2)\n")
                                    .arg(::getpid())
                                    .arg(strProgram.isEmpty() ? QStringLiteral("tarnwick") : strProgram)
                                    .toUtf8();
    // Only the holder writes, so a reader never sees another holder's name
    // half overwritten for long; a failed write only leaves the name out.
    if (::ftruncate(iFd, 0) == 0) {
        const ssize_t n = ::pwrite(iFd, baHolder.constData(), static_cast<size_t>(baHolder.size()), 0);
        (void)n;
    }
    // The descriptor is kept only after locking succeeded; every failure path above closed it or
    // never opened it, so s_iLockFd stays -1.
    s_iLockFd = iFd;
    return true;
}

void CWorkFolderLock::mfRelease()
{
    if (s_iLockFd < 0)
        return;
    ::close(s_iLockFd);
    // The file itself is not removed and keeps the last holder's name.
    s_iLockFd = -1;
}
