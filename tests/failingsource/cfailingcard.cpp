/*
 * Drives the failing_source program from a test. mfMount writes the fault map into a private
 * temporary folder, starts the program over an image, and polls until its card.img appears under
 * the folder's mnt at the image's size. While the card runs, mfSetMap swaps the map in one step
 * and mfRequests reads back the program's log. mfAttachLoop can put a read-only loop device over
 * the card. mfTakeDown, run by the destructor, undoes all of this: loop device first, then the
 * program, then the mount. roundedOut is a free helper that turns byte ranges into the whole units
 * that a bad byte spoils.
 */
#include "cfailingcard.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Limits on every wait here, so that a card that misbehaves ends a test
// instead of holding it.
constexpr int kMountWaitMs = 10000;
constexpr int kToolWaitMs = 20000;
// Passed to the program as --lifetime, whose own alarm ends it, so a card outlives a crashed test
// by at most 500 s.
constexpr int kLifetimeSeconds = 500;

// Runs a program to the end with stdout and stderr merged into *pOut, trimmed; true only on a
// normal exit with code 0. After 20 s the program is killed and *pOut says it did not finish.
bool runTool(const QString &qsProgram, const QStringList &qlArgs, QString *pOut)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(qsProgram, qlArgs);
    if (!process.waitForFinished(kToolWaitMs)) {
        process.kill();
        process.waitForFinished();
        if (pOut)
            *pOut = qsProgram + " did not finish: " + process.errorString();
        return false;
    }
    if (pOut)
        *pOut = QString::fromLocal8Bit(process.readAll()).trimmed();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}
} // namespace

// Each start is rounded down and each end rounded up to a multiple of i64Unit, then cut at
// i64Size; a range left empty by the cut is dropped, and the rest are sorted and merged where they
// overlap or touch. Example with unit 512: {205000,205001} gives [204800,205312), and {0,10} with
// {500,600} give [0,512) and [0,1024), merged to [0,1024).
std::vector<std::pair<int64_t, int64_t>> roundedOut(const std::vector<std::pair<int64_t, int64_t>> &vRanges,
                                                    int64_t i64Unit, int64_t i64Size)
{
    std::vector<std::pair<int64_t, int64_t>> v;
    for (const auto &r : vRanges) {
        const int64_t a = r.first / i64Unit * i64Unit;
        const int64_t b = std::min(i64Size, (r.second + i64Unit - 1) / i64Unit * i64Unit);
        if (a < b)
            v.emplace_back(a, b);
    }
    std::sort(v.begin(), v.end());
    std::vector<std::pair<int64_t, int64_t>> vMerged;
    for (const auto &r : v) {
        if (!vMerged.empty() && vMerged.back().second >= r.first)
            vMerged.back().second = std::max(vMerged.back().second, r.second);
        else
            vMerged.push_back(r);
    }
    return vMerged;
}

CFailingCard::CFailingCard() = default;

CFailingCard::~CFailingCard()
{
    mfTakeDown();
}

QString CFailingCard::mfPath() const
{
    return m_qsMount + "/card.img";
}

bool CFailingCard::mfSetMap(const QString &qsMap)
{
    // QSaveFile writes a temporary file and renames it over the map on commit, so the server never
    // parses a half-written map. The new file's inode, size or time then makes the server read it
    // again on its next request.
    QSaveFile file(m_qsMap);
    return file.open(QIODevice::WriteOnly) && file.write(qsMap.toUtf8()) >= 0 && file.commit();
}

QString CFailingCard::mfMount(const QString &qsImage, const QString &qsMap)
{
    if (!m_dir.isValid())
        return "no temporary folder";
    // Without FUSE access, this reports the reason at once instead of waiting out the mount
    // timeout.
    if (::access("/dev/fuse", R_OK | W_OK) != 0)
        return QString("/dev/fuse cannot be opened: %1").arg(std::strerror(errno));
    m_qsMount = m_dir.filePath("mnt");
    m_qsMap = m_dir.filePath("map");
    m_qsLog = m_dir.filePath("log");
    QDir().mkpath(m_qsMount);
    if (!mfSetMap(qsMap))
        return "the map cannot be written";
    m_pServer = std::make_unique<QProcess>();
    m_pServer->setProcessChannelMode(QProcess::ForwardedChannels);
    // The map and log paths are handed over absolute from the temporary folder, and the image is
    // served as card.img under m_qsMount.
    m_pServer->start(FAILING_SOURCE, {"--map", m_qsMap, "--log", m_qsLog, "--lifetime",
                                      QString::number(kLifetimeSeconds), qsImage, m_qsMount});
    if (!m_pServer->waitForStarted(kMountWaitMs))
        return "failing_source did not start: " + m_pServer->errorString();
    const qint64 i64Size = QFileInfo(qsImage).size();
    QElapsedTimer clock;
    clock.start();
    // Polls every 20 ms for up to 10 s. The card counts as up only when card.img can be stat'ed
    // with the image's size, so a bare mnt folder or a mount still coming up is not taken for it.
    while (clock.elapsed() < kMountWaitMs) {
        struct stat st;
        if (::stat(mfPath().toLocal8Bit().constData(), &st) == 0 && st.st_size == i64Size)
            return QString();
        // A server that has already ended will never mount the card, so this reports why instead
        // of waiting out the timeout.
        if (m_pServer->state() == QProcess::NotRunning)
            return QString("failing_source ended (exit %1, %2) before the card appeared: the machine refuses "
                           "FUSE mounts here")
                .arg(m_pServer->exitCode())
                .arg(QString::fromLocal8Bit(m_pServer->readAllStandardError()).trimmed());
        QThread::msleep(20);
    }
    return "the card did not appear within 10 s";
}

std::vector<CFailingCard::SRequest> CFailingCard::mfRequests() const
{
    std::vector<SRequest> v;
    QFile file(m_qsLog);
    if (!file.open(QIODevice::ReadOnly))
        return v;
    // Each log line is "OFFSET LENGTH ANSWER". The empty piece after the last newline, and any
    // line without exactly three words, is skipped; a log that cannot be opened gives no requests.
    for (const QByteArray &baLine : file.readAll().split('\n')) {
        const QList<QByteArray> qlWords = baLine.split(' ');
        if (qlWords.size() == 3)
            v.push_back({qlWords[0].toLongLong(), qlWords[1].toLongLong(), qlWords[2].toLongLong()});
    }
    return v;
}

QString CFailingCard::mfAttachLoop(QString *pReason)
{
    QString qsOut;
    if (!runTool("losetup", {"--find", "--show", "--read-only", mfPath()}, &qsOut)) {
        *pReason = "no loop device: " + qsOut;
        return QString();
    }
    // losetup may warn before the device's name.
    m_qsLoop = qsOut.split('\n').last().trimmed();
    // Anything that is not a device path counts as a failure, with all of losetup's output as the
    // reason.
    if (!m_qsLoop.startsWith("/dev/")) {
        *pReason = "losetup answered " + qsOut;
        m_qsLoop.clear();
    }
    return m_qsLoop;
}

void CFailingCard::mfTakeDown()
{
    // The loop device is detached first, while the card it reads from still answers.
    if (!m_qsLoop.isEmpty())
        runTool("losetup", {"-d", m_qsLoop}, nullptr);
    m_qsLoop.clear();
    if (m_pServer) {
        // Ending the server fails whatever request is still pending and
        // unmounts the card; a lazy unmount after it never waits for a
        // reader, should the card still be there.
        m_pServer->terminate();
        // Ends the server with SIGTERM, then kills it if it has not ended within 5 s.
        if (!m_pServer->waitForFinished(5000)) {
            m_pServer->kill();
            m_pServer->waitForFinished(5000);
        }
        ::umount2(m_qsMount.toLocal8Bit().constData(), MNT_DETACH);
        m_pServer.reset();
    }
}
