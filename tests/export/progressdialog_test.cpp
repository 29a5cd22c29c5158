// The export progress dialog as a real widget, driving real exports: the bar,
// dragging, the stop button, and the closing message for each way an export
// can end.

#include "Export/cexportfiles.h"
#include "Export/progressdialog.h"
#include "Save/cschedule_video.h"
#include "exportfixture.h"
#include "cfailingcard.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Answers every message box that shows up, as a user would, and remembers
// what it said.
class MessageBoxAnswerer
{
public:
    // One message box as it was found: its title, text and number of buttons, and whether any
    // progress dialog was still visible at that moment.
    struct Seen
    {
        QString strTitle;
        QString strText;
        int i32Buttons = 0;
        bool bProgressVisible = false;
    };

    // The timer fires every 10 ms, but only while the event loop runs, so boxes are answered only
    // while a test waits with qWaitFor or processEvents. Each visible box found is recorded and
    // closed by clicking its first button.
    MessageBoxAnswerer()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            for (QWidget *pWidget : QApplication::topLevelWidgets()) {
                auto *pBox = qobject_cast<QMessageBox *>(pWidget);
                if (!pBox || !pBox->isVisible())
                    continue;
                // Checked at the moment the box is found, so a test can tell a message shown after
                // the progress dialog went from one stacked over it.
                bool bProgressVisible = false;
                for (QWidget *pOther : QApplication::topLevelWidgets())
                    bProgressVisible =
                        bProgressVisible || (qobject_cast<ProgressDialog *>(pOther) && pOther->isVisible());
                m_vSeen.push_back({pBox->windowTitle(), pBox->text(), int(pBox->buttons().size()), bProgressVisible});
                pBox->buttons().first()->click();
            }
        });
        m_timer.start(10);
    }
    // Every box found so far, in the order they were found.
    const std::vector<Seen> &seen() const { return m_vSeen; }

private:
    QTimer m_timer;
    std::vector<Seen> m_vSeen;
};

// The QPointer becomes null only when the dialog is destroyed, not merely hidden. qWaitFor keeps
// processing events, and with them the answerer's timer, for up to 60 s; it gives false on
// timeout.
bool waitGone(const QPointer<ProgressDialog> &pDialog)
{
    return QTest::qWaitFor([&] { return pDialog.isNull(); }, 60000);
}

// Looked up by object name; null when the dialog has no child of that name.
QPushButton *stopButton(ProgressDialog *pDialog)
{
    return pDialog->findChild<QPushButton *>("pushButton");
}

// Starts an export under a new dialog and waits until the dialog has shown
// its closing message and gone; returns that message.
MessageBoxAnswerer::Seen exportUnderDialog(QList<long> qlIds, const QString &strPath, int32_t i32Separate,
                                           EExportAs eAs = EExportAs::Fragment)
{
    // Created before the dialog, so its timer is already running when the closing message appears.
    MessageBoxAnswerer answerer;
    QPointer<ProgressDialog> pDialog = new ProgressDialog;
    pDialog->mfExportFiles()->mfSetExportAs(eAs);
    // As the cases below show, i32Separate 1 writes each fragment to its own file in the folder
    // strPath, and 0 merges them all into the single file strPath.
    pDialog->mfExportFiles()->mfStartExport(new QList<long>(qlIds), strPath, i32Separate);
    EXPECT_TRUE(waitGone(pDialog));
    // Each export ends with exactly one message; a count of two would mean a box was not closed by
    // its button or a second message was shown.
    EXPECT_EQ(answerer.seen().size(), 1u);
    // An empty Seen when no box came, so the caller's checks fail instead of reading past the end.
    return answerer.seen().empty() ? MessageBoxAnswerer::Seen() : answerer.seen().front();
}

} // namespace

TEST(ProgressDialog, FormBarAndPercentage)
{
    ProgressDialog dialog;
    // The dialog shows itself on construction; no show() is called.
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_FALSE(dialog.isModal());
    EXPECT_EQ(dialog.windowFlags() & Qt::FramelessWindowHint, Qt::FramelessWindowHint);
    EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("导出"));
    EXPECT_EQ(dialog.findChild<QLabel *>("label")->text(), QString::fromUtf8("正在导出..."));
    EXPECT_EQ(dialog.width(), 349);
    QWidget *pBar = dialog.findChild<QWidget *>("widget_2");
    QLabel *pPercent = dialog.findChild<QLabel *>("pro");
    ASSERT_TRUE(pBar && pPercent);
    // The percentage stays blank until the first progress report arrives.
    EXPECT_TRUE(pPercent->text().isEmpty());

    struct Case
    {
        double dFraction;
        int i32Width;
        const char *pText;
    };
    // At the very start the form's 30-pixel minimum holds the bar wider than
    // the 20 pixels the track formula gives.
    for (const Case &c :
         {Case{0.5, 174, "50.0%"}, Case{1.7, 329, "100.0%"}, Case{0.0, 30, "0.0%"}, Case{0.453, 159, "45.3%"}}) {
        SCOPED_TRACE(c.dFraction);
        // Traced cases: 0.5 gives 174 pixels and "50.0%". 1.7 is held at full, giving 329 pixels
        // and "100.0%". 0.453 gives 159 pixels and one decimal, "45.3%".
        SProgress sProgress;
        sProgress.dProgress = c.dFraction;
        dialog.slotShowProgress(sProgress);
        QApplication::processEvents(); // a relayout must not undo the bar
        EXPECT_EQ(pBar->width(), c.i32Width);
        // The bar's height stays at 13 whatever the fraction.
        EXPECT_EQ(pBar->height(), 13);
        EXPECT_EQ(pPercent->text(), QString(c.pText));
    }
}

TEST(ProgressDialog, DragsWithTheLeftButtonOnly)
{
    ProgressDialog dialog;
    dialog.move(100, 100);
    // Lets the move take effect, so ptStart is the settled top-left corner in global coordinates.
    QApplication::processEvents();
    const QPoint ptStart = dialog.frameGeometry().topLeft();

    // Local position is mapped from the global one, and sendEvent delivers the event at once, so
    // the geometry can be checked right after.
    auto send = [&dialog](QEvent::Type eType, QPoint ptGlobal, Qt::MouseButton eButton, Qt::MouseButtons eButtons) {
        QMouseEvent event(eType, dialog.mapFromGlobal(ptGlobal), ptGlobal, eButton, eButtons, Qt::NoModifier);
        QApplication::sendEvent(&dialog, &event);
    };
    // A right-button press followed by a move with the right button held must leave the dialog
    // where it was.
    send(QEvent::MouseButtonPress, ptStart + QPoint(30, 20), Qt::RightButton, Qt::RightButton);
    send(QEvent::MouseMove, ptStart + QPoint(230, 120), Qt::NoButton, Qt::RightButton);
    EXPECT_EQ(dialog.frameGeometry().topLeft(), ptStart);

    // With the left button, grabbing at (30, 20) and moving by (100, 50) moves the corner by
    // exactly (100, 50), so the grab point stays under the cursor.
    send(QEvent::MouseButtonPress, ptStart + QPoint(30, 20), Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, ptStart + QPoint(130, 70), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(dialog.frameGeometry().topLeft(), ptStart + QPoint(100, 50));
}

TEST(ProgressDialog, ClosingMessageTellsHowTheExportEnded)
{
    ExportHistory history;
    // A 500000-byte source. Fragment 3 asks for [400000, 600000), 100000 bytes past its end, so it
    // can only be read short.
    history.open({patternBytes(500000, 11)});
    history.addFragment(0, 1, 1000, 200000);
    history.addFragment(0, 2, 300000, 450000);
    history.addFragment(0, 3, 400000, 600000); // past the end of the source
    const QString strFolder = history.dir().file("out");
    ASSERT_TRUE(QDir().mkpath(strFolder));
    // The count rises by one for each dialog constructed (see
    // TwoExportsEachEndUnderTheirOwnDialog); every case checks it is back to this value once its
    // dialog is gone.
    const int32_t i32CountBefore = g_i32ExportCount;

    struct Case
    {
        const char *pName;
        QList<long> qlIds;
        QString strPath;
        int32_t i32Separate;
        QString strText;
        int i32Buttons;
    };
    // strMerged is the target file of the merged case. strMissing is never created, so no output
    // can be written there.
    const QString strMerged = history.dir().file("m.ARW");
    const QString strMissing = history.dir().file("missing");
    // The cases run in order and share strFolder, so the third case meets 000001.ARW from the
    // first. Its three ids, with 3 short and 77 not in the history, give one file and two
    // failures. When nothing goes to a folder, only one button is offered.
    const QList<Case> qlCases = {
        {"all whole", {1, 2}, strFolder, 1, QString::fromUtf8("已导出 2 个文件到 %1。").arg(strFolder), 2},
        {"merged whole", {2, 1}, strMerged, 0, QString::fromUtf8("已把 2 个片段合并成 %1。").arg(strMerged), 2},
        {"one already there, one short, one unknown",
         {1, 3, 77},
         strFolder,
         1,
         QString::fromUtf8("已导出 1 个文件到 %1。\n2 个片段未能完整导出，未写完的文件已删除，原有文件未被改动。")
             .arg(strFolder),
         2},
        {"output cannot be created",
         {1},
         strMissing,
         1,
         QString::fromUtf8("已导出 0 个文件到 %1。\n1 个片段未能完整导出。").arg(strMissing),
         1},
        {"nothing to export", {}, strFolder, 1, QString::fromUtf8("已导出 0 个文件到 %1。").arg(strFolder), 1},
    };
    for (const Case &c : qlCases) {
        SCOPED_TRACE(c.pName);
        const MessageBoxAnswerer::Seen sSeen = exportUnderDialog(c.qlIds, c.strPath, c.i32Separate);
        EXPECT_EQ(sSeen.strTitle, QString::fromUtf8("提示 "));
        // Ok, and a button that opens the folder when anything went there.
        EXPECT_EQ(sSeen.i32Buttons, c.i32Buttons);
        EXPECT_EQ(sSeen.strText, c.strText);
        EXPECT_FALSE(sSeen.bProgressVisible) << "the message replaces the progress box";
        EXPECT_EQ(g_i32ExportCount, i32CountBefore);
    }
    // Hidden files are listed too, so an unfinished copy of fragment 3 left behind would show up
    // here beside the two whole files.
    EXPECT_EQ(QDir(strFolder).entryList(QDir::Files | QDir::Hidden), QStringList({"000001.ARW", "000002.ARW"}));

    {
        SCOPED_TRACE("records cannot be loaded");
        // With the global schedule taken away, the records cannot be loaded. It is put back right
        // after, and exportUnderDialog checks with EXPECT only, so the restore is always reached.
        CSchedule *pSchedule = g_pSchedule;
        g_pSchedule = nullptr;
        const MessageBoxAnswerer::Seen sSeen = exportUnderDialog({1}, strFolder, 1);
        g_pSchedule = pSchedule;
        EXPECT_EQ(sSeen.strText, QString::fromUtf8("导出失败：扫描历史无法读取，没有写出任何文件。"));
        EXPECT_EQ(g_i32ExportCount, i32CountBefore);
    }
}

// Raw files are counted as files: a raw file's thumbnail and preview give
// one file, a loose picture has none and is no failure, and a raw file that
// cannot be read whole is one failure however many finds lie in it. In both
// languages.
TEST(ProgressDialog, ClosingMessageCountsRawFilesNotFinds)
{
    ExportHistory history;
    // A 600000-byte source. Finds 1 and 2 share the raw file [51200, 300000) and fragment 3 lies
    // in none. Finds 4 and 5 share the raw file [450000, 700000), which ends 100000 bytes past the
    // source.
    const QByteArray baSource = patternBytes(600000, 31);
    history.open({baSource});
    history.addRawFind(0, 1, 60000, 70000, 51200, 300000);    // thumbnail
    history.addRawFind(0, 2, 100000, 200000, 51200, 300000);  // preview of the same raw file
    history.addFragment(0, 3, 400000, 450000);                // a loose picture
    history.addRawFind(0, 4, 460000, 470000, 450000, 700000); // a raw file past the end of the card
    history.addRawFind(0, 5, 480000, 520000, 450000, 700000);

    struct Case
    {
        const char *pName;
        QList<long> qlIds;
        EExportAs eAs;
        bool bEnglish;
        const char *pText; // %1 the folder
        QStringList qslFiles;
    };
    // For {1, 2, 3} as raw: find 1 writes the raw file, find 2 lies in it, and 3 has none. For {4,
    // 3, 5}: the raw file of 4 and 5 cannot be read whole and counts as one failure, and 3 again
    // has none. As pictures, each find gives its own jpg.
    const QList<Case> qlCases = {
        {"one raw file, a find that shares it, a loose picture",
         {1, 2, 3},
         EExportAs::Raw,
         false,
         "已导出 1 个文件到 %1。\n另有 1 个片段与其他片段同属一个原始文件，已随该文件导出。\n"
         "1 个片段没有完整的原始文件，未导出（可改为导出图片或片段）。",
         {"000001-raw.ARW"}},
        {"the same in English",
         {1, 2, 3},
         EExportAs::Raw,
         true,
         "1 file(s) exported to %1.\n1 more fragment(s) lie in a raw file written for another fragment and came "
         "with it.\n1 fragment(s) have no whole raw file and were not exported (export them as pictures or "
         "fragments instead).",
         {"000001-raw.ARW"}},
        {"a raw file that cannot be read whole",
         {4, 3, 5},
         EExportAs::Raw,
         false,
         "已导出 0 个文件到 %1。\n1 个片段没有完整的原始文件，未导出（可改为导出图片或片段）。\n"
         "1 个原始文件未能完整导出，未写完的文件已删除，原有文件未被改动。",
         {}},
        {"the same in English",
         {4, 3, 5},
         EExportAs::Raw,
         true,
         "0 file(s) exported to %1.\n1 fragment(s) have no whole raw file and were not exported (export them as "
         "pictures or fragments instead).\n1 raw file(s) could not be exported whole; the unfinished files were "
         "removed and existing files left unchanged.",
         {}},
        {"pictures: one file per find",
         {1, 2, 3},
         EExportAs::Picture,
         false,
         "已导出 3 个文件到 %1。",
         {"000001.jpg", "000002.jpg", "000003.jpg"}},
    };
    int i32Folder = 0;
    for (const Case &c : qlCases) {
        SCOPED_TRACE(c.pName);
        // Each case writes to its own folder (out0, out1, and so on), so names such as
        // 000001-raw.ARW never meet a file from an earlier case.
        const QString qsFolder = history.dir().file(QString("out%1").arg(i32Folder++));
        ASSERT_TRUE(QDir().mkpath(qsFolder));
        // The translator is installed only for the English cases and removed once the export is
        // done, so the next Chinese case sees the source strings.
        QTranslator english;
        if (c.bEnglish) {
            ASSERT_TRUE(english.load(QStringLiteral("tarnwick_en"), QString::fromUtf8(TARNWICK_TEST_TRANSLATIONS)));
            QCoreApplication::installTranslator(&english);
        }
        const MessageBoxAnswerer::Seen sSeen = exportUnderDialog(c.qlIds, qsFolder, 1, c.eAs);
        QCoreApplication::removeTranslator(&english);
        // Compared as std::string so that a failure prints readable text.
        EXPECT_EQ(sSeen.strText.toStdString(), QString::fromUtf8(c.pText).arg(qsFolder).toStdString());
        EXPECT_EQ(QDir(qsFolder).entryList(QDir::Files | QDir::Hidden), c.qslFiles);
    }
    // out0 is the first case's folder; its raw file holds source bytes [51200, 300000), 248800
    // bytes.
    EXPECT_EQ(readFile(history.dir().file("out0/000001-raw.ARW")), baSource.mid(51200, 300000 - 51200));
}

// A damaged raw file read from a card whose listed sectors fail: written
// with zeros there, and the closing message says which file and where,
// beside the usual count.
TEST(ProgressDialog, ClosingMessageNamesADamagedRawFile)
{
    ExportHistory history;
    const QByteArray baSource = patternBytes(600000, 21);
    history.open({baSource});
    // The history's source becomes a link to a card serving the same bytes.
    const QString qsSource = history.sourcePath(0);
    const QString qsImage = history.dir().file("card-image.img");
    // The image keeps the source's bytes under a new name, for the card to serve.
    ASSERT_TRUE(QFile::rename(qsSource, qsImage));
    CFailingCard card;
    // Eio lines are rounded to whole 512-byte sectors. 205000–205001 becomes [204800, 205312), one
    // sector; 300100–301000 becomes [300032, 301056), two sectors. That makes three in all, as the
    // message says.
    const QString qsWhy = card.mfMount(qsImage, "eio 205000 205001\neio 300100 301000\n");
    if (!qsWhy.isEmpty())
        GTEST_SKIP() << "no FUSE card on this machine: " << qsWhy.toStdString();
    // A symlink at the source's old path, so the export reads the card where the history expects
    // the source.
    ASSERT_TRUE(QFile::link(card.mfPath(), qsSource));
    // The unreadable stretches given to the history are exactly those rounded sector ranges.
    history.addRawFind(0, 1, 102400, 150000, 51200, 512000, {{204800, 205312}, {300032, 301056}});
    history.addRawFind(0, 2, 10000, 40000, 0, 51200); // whole, read without a failure

    const QString qsFolder = history.dir().file("raw");
    ASSERT_TRUE(QDir().mkpath(qsFolder));
    MessageBoxAnswerer answerer;
    QPointer<ProgressDialog> pDialog = new ProgressDialog;
    pDialog->mfExportFiles()->mfSetExportAs(EExportAs::Raw);
    pDialog->mfExportFiles()->mfStartExport(new QList<long>{1, 2}, qsFolder, 1);
    ASSERT_TRUE(waitGone(pDialog));
    ASSERT_EQ(answerer.seen().size(), 1u);
    EXPECT_EQ(answerer.seen().front().strText,
              QString::fromUtf8("已导出 2 个文件到 %1。\n1 个原始文件已损坏：共 3 个无法读取的扇区以零写出"
                                "（如 000001-raw.ARW 的第 153600-154112 字节）。")
                  .arg(qsFolder));
    // Expected output: raw bytes [51200, 512000) with zeros at file offset 204800 − 51200 = 153600
    // for 512 bytes, and at 300032 − 51200 = 248832 for 1024 bytes. The message names the first
    // stretch, bytes 153600–154112.
    QByteArray baExpected = baSource.mid(51200, 512000 - 51200);
    baExpected.replace(204800 - 51200, 512, QByteArray(512, '\0'));
    baExpected.replace(300032 - 51200, 1024, QByteArray(1024, '\0'));
    EXPECT_TRUE(readFile(QDir(qsFolder).filePath("000001-raw.ARW")) == baExpected);
    // Find 2's raw file is the source's first 51200 bytes, which no failing sector touches.
    EXPECT_TRUE(readFile(QDir(qsFolder).filePath("000002-raw.ARW")) == baSource.left(51200));
}

TEST(ProgressDialog, TwoExportsEachEndUnderTheirOwnDialog)
{
    ExportHistory history;
    history.open({patternBytes(300000, 12)});
    history.addFragment(0, 1, 0, 250000);
    const QString strFolderA = history.dir().file("a");
    const QString strFolderB = history.dir().file("b");
    ASSERT_TRUE(QDir().mkpath(strFolderA) && QDir().mkpath(strFolderB));
    const int32_t i32CountBefore = g_i32ExportCount;

    MessageBoxAnswerer answerer;
    QPointer<ProgressDialog> pFirst = new ProgressDialog;
    QPointer<ProgressDialog> pSecond = new ProgressDialog;
    // Each dialog raises the count as it is constructed, before any export starts.
    EXPECT_EQ(g_i32ExportCount, i32CountBefore + 2);
    pFirst->mfExportFiles()->mfStartExport(new QList<long>{1}, strFolderA, 1);
    // Id 9 is not in the history, so the second export ends with one failure.
    pSecond->mfExportFiles()->mfStartExport(new QList<long>{1, 9}, strFolderB, 1);
    EXPECT_TRUE(waitGone(pFirst));
    EXPECT_TRUE(waitGone(pSecond));
    EXPECT_EQ(g_i32ExportCount, i32CountBefore);
    QStringList qlTexts;
    for (const auto &sSeen : answerer.seen())
        qlTexts << sSeen.strText;
    // Sorted because the two exports may finish in either order.
    qlTexts.sort();
    EXPECT_EQ(qlTexts,
              QStringList({QString::fromUtf8("已导出 1 个文件到 %1。").arg(strFolderA),
                           QString::fromUtf8("已导出 1 个文件到 %1。\n1 个片段未能完整导出。").arg(strFolderB)}));
    // Both folders get the same copy of fragment 1.
    EXPECT_EQ(readFile(strFolderA + "/000001.ARW"), history.sourceBytes(0).mid(0, 250000));
    EXPECT_EQ(readFile(strFolderB + "/000001.ARW"), history.sourceBytes(0).mid(0, 250000));
}

TEST(ProgressDialog, StopButtonEndsTheExportAndLeavesNoShortFile)
{
    ExportHistory history;
    history.open({patternBytes(300000, 13), patternBytes(300000, 14)});
    // A fragment of a gigabyte from a source that is slow to read, so that
    // the press lands in the middle of its copy.
    history.addFragment(0, 1, 0, int64_t(1) << 30);
    history.addFragment(1, 2, 0, 200000);
    ASSERT_TRUE(QFile::remove(history.sourcePath(0)));
    ASSERT_TRUE(QFile::link("/dev/urandom", history.sourcePath(0)));
    const QString strFolder = history.dir().file("out");
    ASSERT_TRUE(QDir().mkpath(strFolder));
    // An older file under the first output name shows whether stopping lets a replacement land.
    ASSERT_TRUE(writeFile(strFolder + "/000001.ARW", "older"));

    MessageBoxAnswerer answerer;
    QPointer<ProgressDialog> pDialog = new ProgressDialog;
    // With Replace, a finished copy would overwrite the older file; stopping mid-copy must leave
    // it as it was.
    pDialog->mfExportFiles()->mfSetCollision(CExportFiles::ECollision::Replace);
    pDialog->mfExportFiles()->mfStartExport(new QList<long>{1, 2}, strFolder, 1);
    // The copy is under way once its unfinished file holds a chunk.
    auto unfinished = [&] { return QDir(strFolder).entryInfoList({".000001.ARW.*"}, QDir::Files | QDir::Hidden); };
    // Once it holds at least 102400 bytes, the copy of the 1 GiB fragment is under way and far
    // from done.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !unfinished().isEmpty() && unfinished().first().size() >= 102400; }, 60000));
    // Asks for a progress report now, so the label shows the copy's current state before the stop.
    pDialog->mfExportFiles()->slotShowProgress();
    EXPECT_NE(pDialog->findChild<QLabel *>("pro")->text(), QString("100.0%"));
    QTest::mouseClick(stopButton(pDialog), Qt::LeftButton);
    ASSERT_TRUE(waitGone(pDialog));

    ASSERT_EQ(answerer.seen().size(), 1u);
    // Both fragments count as failures: the one stopped mid-copy and the one never started.
    EXPECT_EQ(
        answerer.seen().front().strText,
        QString::fromUtf8(
            "已导出 0 个文件到 %1。\n2 个片段未能完整导出，未写完的文件已删除，原有文件未被改动。\n导出已按要求停止。")
            .arg(strFolder));
    // Only the older file remains; the unfinished copy was removed.
    EXPECT_EQ(QDir(strFolder).entryList(QDir::Files | QDir::Hidden), QStringList{"000001.ARW"});
    EXPECT_EQ(readFile(strFolder + "/000001.ARW"), QByteArray("older"));
}

TEST(ProgressDialog, ButtonClosesADialogWhoseExportNeverStarted)
{
    const int32_t i32CountBefore = g_i32ExportCount;
    QPointer<ProgressDialog> pDialog = new ProgressDialog;
    // A null list, so the export never starts; the button must still close the dialog.
    pDialog->mfExportFiles()->mfStartExport(nullptr, QDir::tempPath(), 1);
    QTest::mouseClick(stopButton(pDialog), Qt::LeftButton);
    EXPECT_TRUE(waitGone(pDialog));
    // Closing a dialog that never exported still brings the count back.
    EXPECT_EQ(g_i32ExportCount, i32CountBefore);
}
