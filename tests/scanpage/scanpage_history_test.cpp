// The desktop program when its history lets it down: a history it cannot
// read on the way into the scan page, and a history that fails while the
// scan page is scanning. Real windows, real encrypted history files.

#include "scanpagefixture.h"
#include "savetestsupport.h"

#include "DeviceLibrary/kvbdevice.h"
#include "devicefaults.h"
#include "Save/cschedule_video.h"
#include "ScanFragment/cscanfragment.h"
#include "ScanUi/scanui.h"
#include "SelectUi/selectui.h"
#include "TableView/ctablemodel.h"
#include "main/mainwindow.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QSet>
#include <QTest>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <random>

using namespace ArwFixture;

namespace
{
QString historyPath()
{
    return QFileInfo(QFile::decodeName(g_strNewDatabase)).absoluteFilePath();
}

void click(QWidget *pRoot, const char *pName)
{
    QPushButton *pButton = pRoot->findChild<QPushButton *>(pName);
    ASSERT_NE(pButton, nullptr) << pName;
    pButton->click();
}

bool run(const QString &qsProgram, const QStringList &qslArgs)
{
    QProcess process;
    process.start(qsProgram, qslArgs);
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

class ScanPageHistoryTest : public ScanPageTest
{
protected:
    // Scans the image to its end and goes home, leaving a history that
    // holds all its finds.
    void scanWholeAndGoHome(const SImageFile &sImage)
    {
        pickFiles({sImage.qsPath});
        ASSERT_TRUE(page()->isVisible());
        ASSERT_TRUE(waitScanOver());
        ASSERT_EQ(page()->mfScanState(), ScanUi::EScanState::Finished);
        goHome();
    }
    void goHome()
    {
        m_eAnswer = QMessageBox::Yes;
        click(page(), "pushButton");
        ASSERT_TRUE(QTest::qWaitFor([&] { return selection()->isVisible(); }, 30000));
    }
    // The stored fragments as (id, start) pairs, read the way reopening
    // does: every stored row is in the table before the scan goes on.
    QSet<QPair<long, qint64>> storedFragments()
    {
        QSet<QPair<long, qint64>> qs;
        for (long id : displayedIds())
            qs.insert({id, stored(id).i64Start});
        return qs;
    }
};
} // namespace

// A history that cannot be read (another key, damaged, not a file) keeps the
// program on the selection page with a message naming the file; nothing in
// the working folder changes, and the intact file opens again afterwards.
TEST_F(ScanPageHistoryTest, AnUnreadableHistoryKeepsTheSelectionPageAndTheFile)
{
    const SImageFile sImage = makeImage("card.img", {1000, 2 * kMiB + 333}, 3, 4 * kMiB);
    scanWholeAndGoHome(sImage);
    const QByteArray baGood = readFile(historyPath());
    ASSERT_FALSE(baGood.isEmpty());
    // Everything else in the history's folder, which no attempt may touch.
    auto othersBeside = [] {
        QStringList qsl =
            QDir(QFileInfo(historyPath()).absolutePath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        qsl.removeAll(QFileInfo(historyPath()).fileName());
        return qsl;
    };
    const QStringList qslBeside = othersBeside();

    QByteArray baGarbage(baGood.size(), Qt::Uninitialized);
    std::mt19937 rng(7);
    for (char &c : baGarbage)
        c = char(rng());
    struct SCase
    {
        const char *pWhat;
        QByteArray baFile; // empty: a folder stands where the file was
        const char *pKey;
    };
    const SCase aCases[] = {
        {"another key", baGood, "another key entirely"},
        {"cut in half", baGood.left(baGood.size() / 2), nullptr},
        {"garbage", baGarbage, nullptr},
        {"a folder", QByteArray(), nullptr},
    };
    for (const SCase &c : aCases) {
        QFile::remove(historyPath());
        if (c.baFile.isEmpty())
            ASSERT_TRUE(QDir().mkdir(historyPath()));
        else
            ASSERT_TRUE(writeFile(historyPath(), c.baFile));
        if (c.pKey)
            qputenv("TARNWICK_DB_KEY", c.pKey);
        m_qslPrompts.clear();

        click(selection(), "SelectSaveFile");
        QCoreApplication::processEvents();

        qunsetenv("TARNWICK_DB_KEY");
        ASSERT_EQ(m_qslPrompts.size(), 1) << c.pWhat;
        const QString &qsText = m_qslPrompts[0];
        EXPECT_TRUE(qsText.startsWith(QStringLiteral("打开记录文件失败!"))) << c.pWhat;
        EXPECT_TRUE(qsText.contains(historyPath())) << c.pWhat << ": " << qsText.toStdString();
        EXPECT_TRUE(qsText.contains(QStringLiteral("该文件未被改动"))) << c.pWhat << ": " << qsText.toStdString();
        EXPECT_TRUE(selection()->isVisible()) << c.pWhat;
        EXPECT_FALSE(page()->isVisible()) << c.pWhat;
        EXPECT_EQ(page()->mfScanFragment()->mfGetState(), 0) << c.pWhat;
        EXPECT_EQ(page()->mfTableModel()->mfRecordCount(), 0) << c.pWhat;
        if (c.baFile.isEmpty()) {
            EXPECT_TRUE(QFileInfo(historyPath()).isDir()) << c.pWhat;
            ASSERT_TRUE(QDir().rmdir(historyPath()));
        } else {
            EXPECT_EQ(readFile(historyPath()), c.baFile) << c.pWhat << ": the history was changed";
        }
        EXPECT_EQ(othersBeside(), qslBeside) << c.pWhat;
    }

    // A history whose task reads but whose results do not passes the first
    // check and fails on the way into the scan page: the same message, and
    // back to the selection page.
    ASSERT_TRUE(writeFile(historyPath(), baGood));
    ASSERT_TRUE(inspectExec(historyPath(), "DROP TABLE ResultInfo"));
    const QByteArray baNoResults = readFile(historyPath());
    m_qslPrompts.clear();
    click(selection(), "SelectSaveFile");
    QCoreApplication::processEvents();
    ASSERT_EQ(m_qslPrompts.size(), 1) << m_qslPrompts.join("|").toStdString();
    EXPECT_TRUE(m_qslPrompts[0].startsWith(QStringLiteral("打开记录文件失败!"))) << m_qslPrompts[0].toStdString();
    EXPECT_TRUE(m_qslPrompts[0].contains(historyPath())) << m_qslPrompts[0].toStdString();
    EXPECT_TRUE(selection()->isVisible());
    EXPECT_FALSE(page()->isVisible());
    EXPECT_EQ(page()->mfScanFragment()->mfGetState(), 0);
    EXPECT_FALSE(g_pSchedule->mfIsOpen());
    EXPECT_EQ(readFile(historyPath()), baNoResults);

    // The intact history opens on the scan page with all its finds.
    ASSERT_TRUE(writeFile(historyPath(), baGood));
    m_qslPrompts.clear();
    click(selection(), "SelectSaveFile");
    EXPECT_TRUE(m_qslPrompts.isEmpty()) << m_qslPrompts.join("|").toStdString();
    ASSERT_TRUE(page()->isVisible());
    EXPECT_EQ(page()->mfTableModel()->rowCount(), 4);
    ASSERT_TRUE(waitScanOver());
}

// The history fails while the page scans (moved away, replaced by another
// file, its folder made read-only): the scan stops by itself with a message,
// the table shows only finds the history holds, and once the history is back
// in order, reopening it goes on to every find exactly once.
TEST_F(ScanPageHistoryTest, AHistoryFailingMidScanStopsItAndLosesNothing)
{
    const QString qsSave = QFileInfo(historyPath()).absolutePath();
    const QString qsAside = m_pWork->file("aside.db");
    struct SCase
    {
        const char *pWhat;
        std::function<bool()> fnBreak;
        std::function<bool()> fnMend;
    };
    const SCase aCases[] = {
        {"moved away", [&] { return QFile::rename(historyPath(), qsAside); },
         [&] { return QFile::rename(qsAside, historyPath()); }},
        {"replaced",
         [&] { return QFile::rename(historyPath(), qsAside) && writeFile(historyPath(), QByteArray(8192, 'r')); },
         [&] { return QFile::remove(historyPath()) && QFile::rename(qsAside, historyPath()); }},
        {"read-only folder",
         [&] {
             return run("mount", {"--bind", qsSave, qsSave}) && run("mount", {"-o", "remount,ro,bind", qsSave});
         },
         [&] { return run("umount", {qsSave}); }},
    };
    // A failed assertion must not leave the folder mounted.
    struct SUnmountAtEnd
    {
        QString qsPath;
        ~SUnmountAtEnd() { run("umount", {qsPath}); }
    };
    uint32_t u32Seed = 40;
    for (const SCase &c : aCases) {
        SCOPED_TRACE(c.pWhat);
        const SUnmountAtEnd sUnmount{qsSave};
        // Finds on both sides of the place where the scan is held.
        const SImageFile sImage = makeImage(QString("card-%1.img").arg(u32Seed),
                                            {1000, 2 * kMiB + 333, 9 * kMiB + 77, 11 * kMiB + 5}, u32Seed, 13 * kMiB);
        ++u32Seed;
        std::atomic<bool> bHeld{false}, bRelease{false};
        KVBDeviceFaults::SPlan sPlan;
        sPlan.fnBeforeRead = [&](int64_t i64Offset) {
            if (i64Offset < 6 * kMiB || bRelease)
                return;
            bHeld = true;
            QElapsedTimer waited;
            waited.start();
            while (!bRelease && waited.elapsed() < 20000)
                QThread::msleep(1);
        };
        KVBDeviceFaults::setPlan(QFile::encodeName(sImage.qsPath).toStdString(), sPlan);
        m_qslPrompts.clear();
        pickFiles({sImage.qsPath});
        ASSERT_TRUE(page()->isVisible());
        ASSERT_TRUE(QTest::qWaitFor([&] { return bHeld.load(); }, 30000));
        // What reached the table before the trouble is stored already.
        const bool bBroken = c.fnBreak();
        bRelease = true;
        if (!bBroken) {
            c.fnMend();
            std::printf("[ skipped ] history %s: not possible here\n", c.pWhat);
            ASSERT_TRUE(waitScanOver());
            goHome();
            continue;
        }
        ASSERT_TRUE(waitScanOver());
        tickToBatch();
        EXPECT_EQ(page()->mfScanState(), ScanUi::EScanState::Stopped);
        ASSERT_EQ(m_qslPrompts.size(), 1) << m_qslPrompts.join("|").toStdString();
        EXPECT_TRUE(m_qslPrompts[0].startsWith(QStringLiteral("扫描历史无法写入，扫描已停止")))
            << m_qslPrompts[0].toStdString();
        const QList<long> qlShown = displayedIds();
        EXPECT_LT(qlShown.size(), 8);
        // Nothing was written where the history stood.
        if (QString(c.pWhat) == "moved away") {
            EXPECT_FALSE(QFile::exists(historyPath()));
        } else if (QString(c.pWhat) == "replaced") {
            EXPECT_EQ(readFile(historyPath()), QByteArray(8192, 'r'));
        }
        ASSERT_TRUE(c.fnMend());

        goHome();
        m_qslPrompts.clear();
        click(selection(), "SelectSaveFile");
        ASSERT_TRUE(page()->isVisible()) << m_qslPrompts.join("|").toStdString();
        // Every row that was shown is stored, under the same id.
        const QList<long> qlStored = displayedIds();
        for (long id : qlShown)
            EXPECT_TRUE(qlStored.contains(id)) << "shown but not stored: " << id;
        ASSERT_TRUE(waitScanOver());
        tickToBatch();
        EXPECT_EQ(page()->mfScanState(), ScanUi::EScanState::Finished);
        const QList<long> qlAll = displayedIds();
        EXPECT_EQ(qlAll.size(), 8);
        EXPECT_EQ(QSet<long>(qlAll.begin(), qlAll.end()).size(), 8);
        const QSet<QPair<long, qint64>> qsFinds = storedFragments();
        QSet<qint64> qsStarts;
        for (const auto &p : qsFinds)
            qsStarts.insert(p.second);
        EXPECT_EQ(qsStarts.size(), 8);
        goHome();
        KVBDeviceFaults::clear();
    }
}
