// The scan page inside the real main window: picking image files, the scan
// to its end, batched rows with thumbnails, exports of selected rows and of
// the merge list, the preview, going home and reopening the history.

#include "scanpagefixture.h"

#include "DeviceLibrary/kvbdevice.h"
#include "devicefaults.h"
#include "Export/cexportfiles.h"
#include "Export/progressdialog.h"
#include "History/cworkfolderlock.h"
#include "Save/cschedule_video.h"
#include "ScanFragment/cscanfragment.h"
#include "ScanUi/mergewidegt.h"
#include "ScanUi/playfragment.h"
#include "ScanUi/scanui.h"
#include "SelectUi/selectui.h"
#include "TableView/ctablemodel.h"
#include "TableView/droptableview.h"
#include "Wizard/datafiles.h"
#include "Wizard/titlebg.h"
#include "main/mainwindow.h"

#include <QDir>
#include <QRegularExpression>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QHeaderView>
#include <QLabel>
#include <QMap>
#include <QMenu>
#include <QSettings>
#include <QCheckBox>
#include <QToolButton>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <memory>
#include <cstdio>
#include <unistd.h>

using namespace ArwFixture;

namespace
{
QPushButton *button(QWidget *pRoot, const char *pName)
{
    QPushButton *pButton = pRoot->findChild<QPushButton *>(pName);
    EXPECT_NE(pButton, nullptr) << pName;
    return pButton;
}

// Which of Start, Continue and Pause show: "S", "C" or "P".
QString buttonLayout(QWidget *pPage)
{
    QString qs;
    for (const char *pName : {"Start", "Continue", "Pause"})
        if (!button(pPage, pName)->isHidden())
            qs += pName[0];
    return qs;
}

// Number of distinct colours in a part of a picture: a thumbnail has many,
// an empty cell one or two.
int colourCount(const QImage &image, const QRect &rect)
{
    QSet<QRgb> set;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            set.insert(image.pixel(x, y));
    return set.size();
}

QImage shownPicture(ScanUi *pPage)
{
    return pPage->findChild<QLabel *>("pixLabel")
        ->pixmap(Qt::ReturnByValue)
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// The picture the page must show for these fragment bytes.
QImage expectedPicture(ScanUi *pPage, const QByteArray &baBytes)
{
    const QSize area = pPage->findChild<QWidget *>("widget_13")->size();
    return QImage::fromData(baBytes)
        .scaled(area, Qt::KeepAspectRatio, Qt::FastTransformation)
        .convertToFormat(QImage::Format_RGB32);
}

// As a user double-clicks: the first click selects the row, the second
// press of the pair arrives as a double-click.
void doubleClick(QAbstractItemView *pView, const QPoint &at)
{
    QTest::mouseClick(pView->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(pView->viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

QStringList filesIn(const QString &qsFolder)
{
    return QDir(qsFolder).entryList(QDir::Files, QDir::Name);
}
} // namespace

TEST_F(ScanPageTest, FirstRecoveryFromPickingFilesToReopeningTheHistory)
{
    const SImageFile a = makeImage("card-a.img", {1000, 2 * kMiB + 333}, 1, 5 * kMiB);
    const SImageFile b = makeImage("card-b.img", {512, 2 * kMiB + 4097}, 2, 5 * kMiB + 77);

    // Picking the files stores the task and enters the scan page, which
    // starts the scan at once.
    pickFiles({a.qsPath, b.qsPath});
    ASSERT_TRUE(page()->isVisible());
    EXPECT_FALSE(selection()->isVisible());
    EXPECT_EQ(buttonLayout(page()), "P");
    ASSERT_TRUE(waitScanOver());
    // A finished scan offers no scan button, and says what it found.
    EXPECT_EQ(buttonLayout(page()), "");
    EXPECT_TRUE(button(page(), "Stop")->isHidden());
    EXPECT_EQ(page()->findChild<QLabel *>("ProgressText")->text(), "100.0%");
    EXPECT_EQ(page()->mfScanState(), ScanUi::EScanState::Finished);
    EXPECT_EQ(page()->findChild<QLabel *>("Scaning")->text(), QString::fromUtf8("扫描完成  找到 8 张"));

    // Each ARW-like file yields its preview and a candidate from its
    // thumbnail that runs on to a later end marker. The last finds are rows
    // with the end of the scan, not a batch later.
    CTableModel *pModel = page()->mfTableModel();
    const int i32Found = pModel->mfRecordCount();
    ASSERT_EQ(i32Found, 8);
    ASSERT_EQ(pModel->rowCount(), i32Found);
    QCoreApplication::processEvents();

    QList<long> qlIds = displayedIds();
    for (int i = 0; i < i32Found; ++i) {
        const long id = qlIds[i];
        const SStoredFragment sFragment = stored(id);
        ASSERT_EQ(sFragment.i32FileID, id);
        // The stored range is one of the streams laid in: a preview, or a
        // thumbnail running on to its preview's end.
        const SImageFile &sImage = sFragment.qsPath == a.qsPath ? a : b;
        bool bKnown = false;
        QString qsSize;
        for (const SPlaced &p : sImage.qlPlaced) {
            if (p.i64Start != sFragment.i64Start || expectedCandidateEnd(sImage.baData, p.i64Start) != sFragment.i64End)
                continue;
            if (p.eKind == SPlaced::Preview) {
                bKnown = true;
                qsSize = "1616*1080";
                // A preview's candidate reaches the next file's end marker
                // when that lies within reach.
                EXPECT_TRUE(sFragment.baBytes.startsWith(previewJpeg(p.u32Seed)));
            } else if (p.eKind == SPlaced::Thumbnail) {
                bKnown = true;
                qsSize = "160*120";
            }
        }
        EXPECT_TRUE(bKnown) << id;
        const QAbstractItemModel *pView = page()->mfSortModel();
        EXPECT_EQ(pView->index(i, 0).data().toString(), QString("./thumb/Tarnwick%1.png").arg(id));
        EXPECT_EQ(pView->index(i, 1).data().toString(), QString::asprintf("%04ld.ARW", id));
        EXPECT_EQ(pView->index(i, 2).data().toString(), qsSize);
    }

    // Thumbnails are painted in the first column; a missing one leaves its
    // cell empty.
    DropTableView *pView = page()->mfTableView();
    ASSERT_TRUE(QFile::remove(QString("./thumb/Tarnwick%1.png").arg(qlIds[1])));
    const QImage shot = pView->viewport()->grab().toImage();
    const QRect cell0 = pView->visualRect(page()->mfSortModel()->index(0, 0));
    const QRect cell1 = pView->visualRect(page()->mfSortModel()->index(1, 0));
    EXPECT_GT(colourCount(shot, cell0), 50);
    EXPECT_LE(colourCount(shot, cell1), 2);

    // Export three selected rows, one file each, into a folder picked
    // through the chooser.
    const QString qsOut = m_pWork->file("recovered");
    QDir().mkpath(qsOut);
    m_qsFolderAnswer = qsOut;
    selectRows({2, 0, 5});
    {
        MessageBoxAnswerer answerer;
        button(page(), "Exprot")->click();
        ASSERT_NE(page()->mfProgressDialog(), nullptr);
        ASSERT_TRUE(waitExportsGone());
        EXPECT_EQ(answerer.qslTexts, QStringList{QString::fromUtf8("已导出 3 个文件到 %1。").arg(qsOut)});
    }
    // The first chooser opens in the user's own folders, never in the
    // program's working folder; later ones where the last export went.
    const QString qsFirstStart = m_qslChooserCaptions.value(0).section('|', 1);
    EXPECT_TRUE(QFileInfo(qsFirstStart).isDir()) << qsFirstStart.toStdString();
    EXPECT_NE(QFileInfo(qsFirstStart).canonicalFilePath(), QDir::current().canonicalPath());
    EXPECT_EQ(page()->mfExportStartFolder(), qsOut);
    EXPECT_TRUE(m_qslChoices.isEmpty()) << "no name was taken, nothing to ask";
    QStringList qslExpected;
    for (int i32Row : {0, 2, 5})
        qslExpected.append(QString::asprintf("%06ld.ARW", qlIds[i32Row]));
    qslExpected.sort();
    ASSERT_EQ(filesIn(qsOut), qslExpected);
    for (int i32Row : {2, 0, 5})
        EXPECT_EQ(readFile(QString::asprintf("%s/%06ld.ARW", qPrintable(qsOut), qlIds[i32Row])),
                  stored(qlIds[i32Row]).baBytes);

    // The merge panel opens from its control with nothing dragged. Three
    // rows go into its list as a drop delivers them (this platform ends
    // every real drag at once; scanpage_drag_test runs the real one).
    MergeWidegt *pMerge = page()->mfMergeWidegt();
    EXPECT_FALSE(pMerge->isVisible());
    button(page(), "OpenMerge")->click();
    ASSERT_TRUE(pMerge->isVisible());
    EXPECT_EQ(pMerge->m_pTableModel->rowCount(), 0);
    pMerge->m_pTableModel->mfAddShowInfoList(recordsOf({4, 1, 3}));

    m_qsSaveAnswer = m_pWork->file("merged.ARW");
    {
        MessageBoxAnswerer answerer;
        button(pMerge, "Merge")->click();
        ASSERT_TRUE(waitExportsGone());
        EXPECT_EQ(answerer.qslTexts,
                  QStringList{QString::fromUtf8("已把 3 个片段合并成 %1。\n合并列表已清空。").arg(m_qsSaveAnswer)});
    }
    EXPECT_EQ(m_qslChooserCaptions.value(1), QString::fromUtf8("保存|%1|ARW 文件 (*.ARW)").arg(qsOut));
    EXPECT_EQ(readFile(m_qsSaveAnswer), stored(qlIds[4]).baBytes + stored(qlIds[1]).baBytes + stored(qlIds[3]).baBytes);
    EXPECT_FALSE(pMerge->isVisible());
    EXPECT_EQ(pMerge->m_pTableModel->rowCount(), 0);

    // A header click sorts the names descending; a double-click previews the
    // fragment of the clicked row, not the one at that place in find order.
    QHeaderView *pHeader = pView->horizontalHeader();
    QTest::mouseClick(pHeader->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(pHeader->sectionViewportPosition(1) + 5, pHeader->height() / 2));
    qlIds = displayedIds();
    QList<long> qlDescending = qlIds;
    std::sort(qlDescending.begin(), qlDescending.end(), std::greater<long>());
    ASSERT_EQ(qlIds, qlDescending);
    EXPECT_EQ(pHeader->sortIndicatorOrder(), Qt::DescendingOrder);
    QWidget *pPlayWin = page()->findChild<QWidget *>("PlayWin");
    EXPECT_FALSE(pPlayWin->isVisible());
    const QRect row0 = pView->visualRect(page()->mfSortModel()->index(0, 1));
    doubleClick(pView, row0.center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return pPlayWin->isVisible(); }, 20000));
    EXPECT_FALSE(page()->findChild<QWidget *>("ShowBg")->isVisible());
    const QImage expected = expectedPicture(page(), stored(qlIds[0]).baBytes);
    ASSERT_FALSE(expected.isNull());
    EXPECT_EQ(shownPicture(page()), expected);

    // Home: "No" keeps everything, "Yes" clears the page and the picture
    // and closes the history, which keeps the results.
    m_eAnswer = QMessageBox::No;
    button(page(), "pushButton")->click();
    EXPECT_EQ(m_qslPrompts.last(),
              QString::fromUtf8("返回首页？扫描结果保存在扫描历史中，之后可以用“加载扫描历史”重新打开。"));
    EXPECT_TRUE(page()->isVisible());
    EXPECT_EQ(pModel->rowCount(), i32Found);
    m_eAnswer = QMessageBox::Yes;
    button(page(), "pushButton")->click();
    EXPECT_TRUE(selection()->isVisible());
    EXPECT_FALSE(page()->isVisible());
    EXPECT_EQ(pModel->rowCount(), 0);
    EXPECT_EQ(pModel->mfRecordCount(), 0);
    EXPECT_FALSE(g_pSchedule->mfIsOpen());
    EXPECT_EQ(page()->mfPreviewID(), 0);
    EXPECT_TRUE(shownPicture(page()).isNull());
    EXPECT_TRUE(pPlayWin->isHidden());

    // Reopening the history shows the same rows at once; the resumed scan
    // has nothing left to do and stores nothing twice.
    button(selection(), "SelectSaveFile")->click();
    ASSERT_TRUE(page()->isVisible());
    EXPECT_EQ(pModel->rowCount(), i32Found);
    EXPECT_FALSE(pPlayWin->isVisible()) << "no picture of an earlier visit";
    ASSERT_TRUE(waitScanOver());
    tickToBatch();
    EXPECT_EQ(pModel->rowCount(), i32Found);
    QList<long> qlAgain = displayedIds();
    std::sort(qlAgain.begin(), qlAgain.end(), std::greater<long>());
    EXPECT_EQ(qlAgain, qlDescending);
    std::unique_ptr<QList<SShowInfo>> pStored(g_pSchedule->mfLoadResult());
    ASSERT_TRUE(pStored);
    EXPECT_EQ(pStored->size(), i32Found);
    EXPECT_EQ(page()->mfScanFragment()->m_i32FileID, i32Found);
}

TEST_F(ScanPageTest, VanishedSourceIsReportedByPreviewAndExport)
{
    const SImageFile a = makeImage("card.img", {4096}, 3, 3 * kMiB);
    pickFiles({a.qsPath});
    ASSERT_TRUE(waitScanOver());
    tickToBatch();
    ASSERT_EQ(page()->mfTableModel()->rowCount(), 2);
    ASSERT_TRUE(QFile::rename(a.qsPath, a.qsPath + ".moved"));

    DropTableView *pView = page()->mfTableView();
    const QRect row0 = pView->visualRect(page()->mfSortModel()->index(0, 1));
    doubleClick(pView, row0.center());
    // Said in the preview area, not in a box per row.
    QLabel *pHint = page()->findChild<QLabel *>("EmptyHint");
    ASSERT_TRUE(QTest::qWaitFor([&] { return pHint->isVisible(); }, 20000));
    EXPECT_TRUE(pHint->text().contains(QString::asprintf("%04ld.ARW", displayedIds()[0])));
    EXPECT_TRUE(pHint->text().contains("无法读取"));
    EXPECT_TRUE(m_qslPrompts.isEmpty());
    page()->mfPlayFragment()->wait();
    QCoreApplication::processEvents();
    EXPECT_FALSE(page()->findChild<QWidget *>("PlayWin")->isVisible());

    const QString qsOut = m_pWork->file("out");
    QDir().mkpath(qsOut);
    m_qsFolderAnswer = qsOut;
    selectRows({0, 1});
    MessageBoxAnswerer answerer;
    button(page(), "Exprot")->click();
    ASSERT_TRUE(waitExportsGone());
    EXPECT_EQ(answerer.qslTexts,
              QStringList{QString::fromUtf8("已导出 0 个文件到 %1。\n2 个片段未能完整导出。").arg(qsOut)});
    EXPECT_TRUE(filesIn(qsOut).isEmpty());
}

TEST_F(ScanPageTest, ExportRequestsThatEndEarly)
{
    const SImageFile a = makeImage("card.img", {0}, 4, 3 * kMiB);
    pickFiles({a.qsPath});
    ASSERT_TRUE(waitScanOver());
    tickToBatch();

    // Without a selection the page says what to do, and nothing starts.
    button(page(), "Exprot")->click();
    EXPECT_TRUE(m_qslChooserCaptions.isEmpty());
    EXPECT_TRUE(m_qslPrompts.value(0).contains(QString::fromUtf8("选中"))) << m_qslPrompts.value(0).toStdString();
    EXPECT_EQ(page()->mfProgressDialog(), nullptr);

    // A cancelled folder chooser starts nothing either.
    selectRows({0});
    m_qsFolderAnswer.clear();
    button(page(), "Exprot")->click();
    EXPECT_EQ(m_qslChooserCaptions.size(), 1);
    EXPECT_EQ(page()->mfProgressDialog(), nullptr);
    EXPECT_EQ(g_i32ExportCount, 0);

    // A cancelled merge file chooser keeps the panel and its list.
    MergeWidegt *pMerge = page()->mfMergeWidegt();
    button(page(), "OpenMerge")->click();
    pMerge->m_pTableModel->mfAddShowInfoList(recordsOf({1, 0}));
    m_qsSaveAnswer.clear();
    button(pMerge, "Merge")->click();
    EXPECT_EQ(g_i32ExportCount, 0);
    EXPECT_TRUE(pMerge->isVisible());
    EXPECT_EQ(pMerge->m_pTableModel->rowCount(), 2);

    // Home is refused while an export dialog and its worker exist; the
    // confirmation is not even asked.
    auto *pDialog = new ProgressDialog;
    m_qslPrompts.clear();
    button(page(), "pushButton")->click();
    EXPECT_EQ(m_qslPrompts, QStringList{"请先结束导出或合并导出！"});
    EXPECT_TRUE(page()->isVisible());
    delete pDialog;

    // Leaving empties and hides the merge panel too.
    button(page(), "pushButton")->click();
    EXPECT_TRUE(selection()->isVisible());
    EXPECT_FALSE(pMerge->isVisible());
    EXPECT_EQ(pMerge->m_pTableModel->rowCount(), 0);
}

TEST_F(ScanPageTest, ButtonsOfferWhatCanBeDoneAndStopShowsWhereItStopped)
{
    // A large sparse image keeps the scan busy long enough to pause it.
    const QString qsBig = m_pWork->file("big.img");
    {
        QFile file(qsBig);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(qint64(64) * 1024 * kMiB));
    }
    pickFiles({qsBig});
    CScanFragment *pEngine = page()->mfScanFragment();
    QLabel *pStatus = page()->findChild<QLabel *>("Scaning");
    ASSERT_EQ(buttonLayout(page()), "P");
    EXPECT_EQ(pStatus->text(), QString::fromUtf8("扫描中...  已找到 0 张"));

    // Buttons whose condition fails change nothing.
    button(page(), "Start")->click();
    button(page(), "Continue")->click();
    EXPECT_EQ(buttonLayout(page()), "P");
    EXPECT_EQ(pEngine->mfGetState(), 2);

    button(page(), "Pause")->click();
    EXPECT_EQ(buttonLayout(page()), "C");
    EXPECT_EQ(pEngine->mfGetState(), 1);
    EXPECT_EQ(pStatus->text(), QString::fromUtf8("已暂停  已找到 0 张"));
    button(page(), "Pause")->click();
    EXPECT_EQ(buttonLayout(page()), "C");

    // Closing the program now would stop the scan: the question says so, and
    // where it can be resumed.
    m_eAnswer = QMessageBox::No;
    m_qslPrompts.clear();
    m_pWindow->mfTitleBar()->findChild<QPushButton *>("Close")->click();
    ASSERT_EQ(m_qslPrompts.size(), 1);
    EXPECT_TRUE(m_qslPrompts[0].contains(QString::fromUtf8("关闭程序会停止扫描"))) << qPrintable(m_qslPrompts[0]);
    EXPECT_TRUE(m_qslPrompts[0].contains(QString::fromUtf8("加载扫描历史"))) << qPrintable(m_qslPrompts[0]);
    EXPECT_TRUE(m_pWindow->isVisible());
    m_eAnswer = QMessageBox::Yes;
    button(page(), "Continue")->click();
    EXPECT_EQ(buttonLayout(page()), "P");
    EXPECT_EQ(pEngine->mfGetState(), 2);

    // Stopped, the bar stays where the scan got to, the status says so, and
    // Start goes on from there.
    page()->slotUpdataUi();
    button(page(), "Stop")->click();
    EXPECT_EQ(page()->mfScanState(), ScanUi::EScanState::Stopping);
    ASSERT_TRUE(waitScanOver());
    EXPECT_EQ(page()->mfScanState(), ScanUi::EScanState::Stopped);
    EXPECT_EQ(buttonLayout(page()), "S");
    EXPECT_TRUE(button(page(), "Stop")->isHidden());
    const QString qsStopped = page()->findChild<QLabel *>("ProgressText")->text();
    EXPECT_NE(qsStopped, "100.0%");
    EXPECT_LT(page()->mfProgress(), 0.5);
    EXPECT_EQ(pStatus->text(), QString::fromUtf8("已停止，可以从此处继续  已找到 0 张"));
    // A stopped engine is left alone by the refresh.
    page()->slotUpdataUi();
    EXPECT_EQ(page()->findChild<QLabel *>("ProgressText")->text(), qsStopped);
    QLabel *pHint = page()->findChild<QLabel *>("EmptyHint");
    EXPECT_TRUE(pHint->isVisible());
    EXPECT_TRUE(pHint->text().contains(QString::fromUtf8("还没有找到图片")));

    button(page(), "Start")->click();
    EXPECT_EQ(page()->mfScanState(), ScanUi::EScanState::Scanning);
    EXPECT_EQ(buttonLayout(page()), "P");
    EXPECT_EQ(pEngine->mfGetState(), 2);
    button(page(), "Stop")->click();
    ASSERT_TRUE(waitScanOver());
    EXPECT_EQ(page()->mfScanState(), ScanUi::EScanState::Stopped);
}

TEST_F(ScanPageTest, SpeedAndTimeLeftWhileScanningTimeSpentAtTheEnd)
{
    // Sparse, so that it reads fast yet lasts the few seconds the speed
    // needs before a time left can be told.
    const QString qsBig = m_pWork->file("long.img");
    {
        QFile file(qsBig);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(qint64(128) * 1024 * kMiB));
    }
    pickFiles({qsBig});
    QLabel *pTime = page()->findChild<QLabel *>("TimeText");
    ASSERT_NE(pTime, nullptr);
    const QRegularExpression reRunning(QString::fromUtf8("^[0-9.]+ [KMGT]?B/s  剩余 [0-9]+:[0-9]{2}:[0-9]{2}$"));
    const QRegularExpression reOver(
        QString::fromUtf8("^用时 [0-9]+:[0-9]{2}:[0-9]{2}(\\.[0-9])?  平均 [0-9.]+ [KMGT]?B/s$"));

    page()->slotUpdataUi();
    EXPECT_EQ(pTime->text(), QString::fromUtf8("--  剩余 --:--:--")) << "nothing is known at the start";
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            page()->slotUpdataUi();
            return reRunning.match(pTime->text()).hasMatch();
        },
        30000))
        << qPrintable(pTime->text());

    // Paused, the time spent stands still.
    button(page(), "Pause")->click();
    EXPECT_TRUE(pTime->text().startsWith(QString::fromUtf8("已用时 0:00:"))) << qPrintable(pTime->text());
    const QString qsPaused = pTime->text();
    QTest::qWait(1200);
    page()->slotUpdataUi();
    EXPECT_EQ(pTime->text(), qsPaused);
    button(page(), "Continue")->click();
    page()->slotUpdataUi();
    EXPECT_TRUE(reRunning.match(pTime->text()).hasMatch()) << qPrintable(pTime->text());

    button(page(), "Stop")->click();
    ASSERT_TRUE(waitScanOver());
    EXPECT_TRUE(reOver.match(pTime->text()).hasMatch()) << qPrintable(pTime->text());
}

TEST_F(ScanPageTest, ProgressBarFillAndText)
{
    // The page shown on its own, laid out at the window's size.
    selection()->hide();
    page()->show();
    QCoreApplication::processEvents();
    QWidget *pTrack = page()->findChild<QWidget *>("widget_5");
    QWidget *pFill = page()->findChild<QWidget *>("widget_2");
    QLabel *pText = page()->findChild<QLabel *>("ProgressText");
    const int W = pTrack->width();
    ASSERT_GT(W, 100);
    struct Case
    {
        double f;
        const char *pText;
        int i32Width;
    };
    for (const Case &c : {Case{1.7, "100.0%", W - 20}, Case{0.0, "0.0%", 20},
                          Case{0.453, "45.3%", int(0.453 * (W - 40) + 20.0)}, Case{1.0, "100.0%", W - 20}}) {
        page()->mfShowProgress(c.f);
        EXPECT_EQ(pText->text(), c.pText) << c.f;
        EXPECT_EQ(pFill->width(), c.i32Width) << c.f;
    }
    // A new layout pass keeps the fill where the fraction puts it.
    page()->mfShowProgress(0.5);
    m_pWindow->resize(m_pWindow->width() + 200, m_pWindow->height());
    QCoreApplication::processEvents();
    EXPECT_EQ(pFill->width(), int(0.5 * (pTrack->width() - 40) + 20.0));
    EXPECT_EQ(pText->text(), "50.0%");
}

TEST_F(ScanPageTest, StoppedScanGoesOnFromTheHistoryWithoutLosingOrRepeating)
{
    const SImageFile a = makeImage("card-a.img", {1000, 2 * kMiB + 333, 4 * kMiB + 5000}, 6, 7 * kMiB);
    const SImageFile b = makeImage("card-b.img", {2048, 2 * kMiB + 999}, 7, 5 * kMiB);
    pickFiles({a.qsPath, b.qsPath});
    // Stopped wherever it has got to; every way this can fall is fine.
    button(page(), "Stop")->click();
    ASSERT_TRUE(waitScanOver());
    tickToBatch();
    const int i32First = page()->mfTableModel()->rowCount();

    m_eAnswer = QMessageBox::Yes;
    button(page(), "pushButton")->click();
    ASSERT_TRUE(selection()->isVisible());
    button(selection(), "SelectSaveFile")->click();
    // The stored rows are there at once, before any batch.
    EXPECT_EQ(page()->mfTableModel()->rowCount(), i32First);
    ASSERT_TRUE(waitScanOver());
    tickToBatch();

    // Two fragments per ARW-like file, numbered on from the stored ones.
    QList<long> qlIds = displayedIds();
    std::sort(qlIds.begin(), qlIds.end());
    QList<long> qlAll;
    for (long i = 1; i <= 10; ++i)
        qlAll.append(i);
    EXPECT_EQ(qlIds, qlAll);
    std::unique_ptr<QList<SShowInfo>> pStored(g_pSchedule->mfLoadResult());
    ASSERT_TRUE(pStored);
    EXPECT_EQ(pStored->size(), 10);
    QSet<QPair<QString, qint64>> qsRanges;
    for (long id : qlAll) {
        const SStoredFragment s = stored(id);
        qsRanges.insert({s.qsPath, s.i64Start});
    }
    EXPECT_EQ(qsRanges.size(), 10);
}

TEST_F(ScanPageTest, TheWorkingFolderIsHeldFromThePickUntilTheWayHome)
{
    // What another program sees: 0 when it could take the lock, 3 when not.
    const auto otherProgramTakesLock = [] {
        QProcess flock;
        flock.start(QStringLiteral("flock"), {"-n", "-E", "3", CWorkFolderLock::mfPath(), "true"});
        return flock.waitForFinished(10000) ? flock.exitCode() : -1;
    };
    const SImageFile a = makeImage("card.img", {1000}, 11, 3 * kMiB);
    EXPECT_EQ(otherProgramTakesLock(), 0);
    pickFiles({a.qsPath});
    ASSERT_TRUE(page()->isVisible());
    EXPECT_EQ(otherProgramTakesLock(), 3);
    ASSERT_TRUE(waitScanOver());
    // The page still writes the history (the card's files, a resume).
    EXPECT_EQ(otherProgramTakesLock(), 3);
    m_eAnswer = QMessageBox::Yes;
    button(page(), "pushButton")->click();
    ASSERT_TRUE(selection()->isVisible());
    EXPECT_EQ(otherProgramTakesLock(), 0);

    button(selection(), "SelectSaveFile")->click();
    ASSERT_TRUE(page()->isVisible());
    EXPECT_EQ(otherProgramTakesLock(), 3);
    ASSERT_TRUE(waitScanOver());
    button(page(), "pushButton")->click();
    ASSERT_TRUE(selection()->isVisible());
    EXPECT_EQ(otherProgramTakesLock(), 0);
}

TEST_F(ScanPageTest, WindowHoldsBothPagesAndItsTimerDrivesTheScanPage)
{
    EXPECT_TRUE(selection()->isVisible());
    EXPECT_FALSE(page()->isVisible());
    EXPECT_EQ(page()->parentWidget(), selection()->parentWidget());
    const QList<CUiWizard *> &qlPages = CUiWizard::mfPages();
    ASSERT_EQ(qlPages.size(), 2);
    EXPECT_EQ(qlPages[0], selection());
    EXPECT_EQ(qlPages[1], page());

    // The refresh reaches the scan page while the selection page shows and
    // no scan exists; the engine is left alone.
    QSignalSpy ticks(page(), &ScanUi::signalUpdataUi);
    const int64_t i64Before = g_i64UpdateTick;
    m_pWindow->mfRefreshTimer()->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks.size() >= 3; }, 20000));
    m_pWindow->mfRefreshTimer()->stop();
    EXPECT_EQ(g_i64UpdateTick - i64Before, int64_t(ticks.size()));
    EXPECT_EQ(page()->mfScanFragment()->mfGetState(), 0);
    EXPECT_TRUE(page()->findChild<QLabel *>("ProgressText")->text().isEmpty());
}

// Stop and home never hold the window: with the scan stuck in a read of a
// slow source, the page says it is stopping, every button can be pressed,
// and the event loop keeps turning; the page goes home once the scan ends.
TEST_F(ScanPageTest, StopNeverBlocksTheWindowAndEveryButtonIsSafeMeanwhile)
{
    const QString qsBig = m_pWork->file("slow.img");
    {
        QFile file(qsBig);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(qint64(8) * 1024 * kMiB));
    }
    std::atomic<bool> bHold{false}, bHeld{false};
    KVBDeviceFaults::SPlan sPlan;
    sPlan.fnBeforeRead = [&](int64_t) {
        if (!bHold)
            return;
        bHeld = true;
        QElapsedTimer waited;
        waited.start();
        while (bHold && waited.elapsed() < 15000)
            QThread::msleep(1);
    };
    KVBDeviceFaults::setPlan(QFile::encodeName(qsBig).toStdString(), sPlan);
    pickFiles({qsBig});
    ASSERT_EQ(page()->mfScanState(), ScanUi::EScanState::Scanning);
    bHold = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return bHeld.load(); }, 20000));

    // The longest time the event loop went without turning.
    QElapsedTimer sinceTick;
    qint64 i64LongestStall = 0;
    QTimer meter;
    QObject::connect(&meter, &QTimer::timeout,
                     [&] { i64LongestStall = std::max(i64LongestStall, sinceTick.restart()); });
    sinceTick.start();
    meter.start(5);

    button(page(), "Stop")->click();
    EXPECT_EQ(page()->mfScanState(), ScanUi::EScanState::Stopping);
    EXPECT_FALSE(button(page(), "Stop")->isEnabled());
    EXPECT_TRUE(page()->findChild<QLabel *>("Scaning")->text().startsWith(QString::fromUtf8("正在停止")));
    QTest::qWait(100);
    // Every control, while the scan cannot end.
    m_eAnswer = QMessageBox::Yes;
    for (const char *pName : {"Start", "Pause", "Continue", "Stop", "Exprot", "OpenMerge"})
        button(page(), pName)->click();
    button(page()->mfMergeWidegt(), "Merge")->click();
    page()->slotUpdataUi();
    button(page(), "pushButton")->click(); // home, once the scan has ended
    EXPECT_FALSE(button(page(), "pushButton")->isEnabled());
    button(page(), "pushButton")->click();
    QTest::qWait(300);
    EXPECT_EQ(page()->mfScanState(), ScanUi::EScanState::Stopping);
    EXPECT_TRUE(page()->isVisible());
    EXPECT_EQ(page()->mfScanFragment()->mfGetState(), 0);

    bHold = false;
    ASSERT_TRUE(QTest::qWaitFor([&] { return selection()->isVisible(); }, 30000));
    meter.stop();
    std::printf("[ stall ] longest event-loop stall during a stop on a held read: %lld ms\n",
                static_cast<long long>(i64LongestStall));
    EXPECT_LT(i64LongestStall, 100);
    EXPECT_FALSE(page()->isVisible());
    EXPECT_EQ(page()->mfTableModel()->mfRecordCount(), 0);
    EXPECT_FALSE(g_pSchedule->mfIsOpen());
    EXPECT_EQ(g_i32ExportCount, 0);
    EXPECT_TRUE(button(page(), "pushButton")->isEnabled());
}

// The preview belongs to the current row of the current scan: it follows
// the keys, Enter asks again, and it is gone after home and in a new scan,
// which says plainly when it found nothing.
TEST_F(ScanPageTest, PreviewFollowsTheCurrentRowAndAnEmptyScanSaysSo)
{
    const SImageFile a = makeImage("card.img", {1000, 2 * kMiB + 333}, 8, 5 * kMiB);
    const SImageFile empty = makeImage("empty.img", {}, 9, 3 * kMiB);
    pickFiles({a.qsPath});
    ASSERT_TRUE(waitScanOver());
    DropTableView *pView = page()->mfTableView();
    ASSERT_EQ(page()->mfSortModel()->rowCount(), 4);
    const QList<long> qlIds = displayedIds();

    QTest::mouseClick(pView->viewport(), Qt::LeftButton, Qt::NoModifier,
                      pView->visualRect(page()->mfSortModel()->index(0, 1)).center());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return shownPicture(page()) == expectedPicture(page(), stored(qlIds[0]).baBytes); }, 20000));
    QTest::keyClick(pView, Qt::Key_Down);
    EXPECT_EQ(page()->mfPreviewID(), qlIds[1]);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return shownPicture(page()) == expectedPicture(page(), stored(qlIds[1]).baBytes); }, 20000));
    // Enter and Space ask again for the current row and change nothing else.
    QSignalSpy asked(page(), &ScanUi::signalPlayVideo);
    QTest::keyClick(pView, Qt::Key_Return);
    QTest::keyClick(pView, Qt::Key_Space);
    EXPECT_EQ(asked.size(), 2);
    EXPECT_EQ(asked.at(0).at(0).toLongLong(), qlIds[1]);
    EXPECT_EQ(pView->mfSelectedSourceRows().size(), 1);

    // Ctrl+End and Ctrl+Home select the row they preview, so the preview
    // never shows a row that Export would leave out; Ctrl+A selects all.
    const auto selectedIds = [&] {
        QList<long> ql;
        for (int i32Row : pView->mfSelectedSourceRows())
            ql.append(page()->mfTableModel()->mfShowInfo(i32Row).i32FileID);
        return ql;
    };
    QTest::keyClick(pView, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(page()->mfPreviewID(), qlIds[3]);
    EXPECT_EQ(selectedIds(), QList<long>{qlIds[3]});
    QTest::keyClick(pView, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(page()->mfPreviewID(), qlIds[0]);
    EXPECT_EQ(selectedIds(), QList<long>{qlIds[0]});
    QTest::keyClick(pView, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(pView->mfSelectedSourceRows().size(), 4);

    m_eAnswer = QMessageBox::Yes;
    button(page(), "pushButton")->click();
    ASSERT_TRUE(selection()->isVisible());
    EXPECT_EQ(page()->mfPreviewID(), 0);
    EXPECT_TRUE(shownPicture(page()).isNull());

    pickFiles({empty.qsPath});
    ASSERT_TRUE(waitScanOver());
    EXPECT_FALSE(page()->findChild<QWidget *>("PlayWin")->isVisible());
    EXPECT_TRUE(page()->findChild<QWidget *>("ShowBg")->isVisible());
    QLabel *pHint = page()->findChild<QLabel *>("EmptyHint");
    EXPECT_TRUE(pHint->isVisible());
    EXPECT_TRUE(pHint->text().startsWith(QString::fromUtf8("没有找到图片"))) << pHint->text().toStdString();
    EXPECT_EQ(page()->findChild<QLabel *>("Scaning")->text(), QString::fromUtf8("扫描完成  没有找到图片"));
    EXPECT_EQ(buttonLayout(page()), "");
}

// A find becomes a row within a second of the refresh ticks (the main
// window ticks every 50 ms), not at once: several finds share a batch.
TEST_F(ScanPageTest, FindsBecomeRowsWithinASecondInBatches)
{
    const QString qsBig = m_pWork->file("big.img");
    {
        QFile file(qsBig);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(qint64(64) * 1024 * kMiB));
    }
    pickFiles({qsBig});
    CTableModel *pModel = page()->mfTableModel();
    QSignalSpy inserted(pModel, &QAbstractItemModel::rowsInserted);
    for (int i = 0; i < 3; ++i) {
        SShowInfo sInfo;
        sInfo.i32FileID = 900 + i;
        page()->slotFindFragment(sInfo);
    }
    EXPECT_EQ(pModel->rowCount(), 0);
    int i32Ticks = 0;
    while (pModel->rowCount() == 0 && i32Ticks < 100) {
        page()->slotUpdataUi();
        ++i32Ticks;
    }
    EXPECT_LE(i32Ticks, 20) << "ticks of 50 ms before the finds were shown";
    EXPECT_EQ(pModel->rowCount(), 3);
    EXPECT_EQ(inserted.size(), 1);
    EXPECT_EQ(page()->findChild<QLabel *>("Scaning")->text(), QString::fromUtf8("扫描中...  已找到 3 张"));
    button(page(), "Stop")->click();
    ASSERT_TRUE(waitScanOver());
}

// One question for the whole export when names are taken, answered each way.
TEST_F(ScanPageTest, ExportAsksOnceAboutTakenNames)
{
    const SImageFile a = makeImage("card.img", {1000, 2 * kMiB + 333}, 10, 5 * kMiB);
    pickFiles({a.qsPath});
    ASSERT_TRUE(waitScanOver());
    const QList<long> qlIds = displayedIds();
    ASSERT_GE(qlIds.size(), 3);
    const QString qsOut = m_pWork->file("out");
    auto name = [&](long id) { return QString::asprintf("%s/%06ld.ARW", qPrintable(qsOut), id); };
    const QByteArray baOther("a picture of another scan");

    struct Case
    {
        const char *pName;
        int i32Answer;
        bool bStarts;
        QByteArray baTakenAfter;
        QString qsMessagePart;
    };
    const QList<Case> qlCases = {
        {"cancel", 3, false, baOther, QString()},
        {"skip", 1, true, baOther, QString::fromUtf8("跳过了 1 个已有同名文件的片段")},
        {"keep both", 2, true, baOther, QString::fromUtf8("1 个以新名字保存在原有文件旁边")},
        {"replace", 0, true, stored(qlIds[1]).baBytes, QString::fromUtf8("已导出 3 个文件")},
    };
    for (const Case &c : qlCases) {
        SCOPED_TRACE(c.pName);
        QDir(qsOut).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(qsOut));
        ASSERT_TRUE(writeFile(name(qlIds[0]), stored(qlIds[0]).baBytes)); // the same picture, exported before
        ASSERT_TRUE(writeFile(name(qlIds[1]), baOther));
        m_qsFolderAnswer = qsOut;
        m_i32ChoiceAnswer = c.i32Answer;
        m_qslChoices.clear();
        selectRows({0, 1, 2});
        MessageBoxAnswerer answerer;
        button(page(), "Exprot")->click();
        ASSERT_EQ(m_qslChoices.size(), 1);
        // Of the two taken names, only the one with other bytes is in question.
        EXPECT_TRUE(m_qslChoices[0].contains(
            QString::fromUtf8("已有 2 个同名文件，其中 1 个内容不同（%1）").arg(QFileInfo(name(qlIds[1])).fileName())))
            << m_qslChoices[0].toStdString();
        EXPECT_TRUE(m_qslChoices[0].endsWith(QString::fromUtf8("|替换,跳过,保留两者,取消")));
        ASSERT_TRUE(waitExportsGone());
        EXPECT_EQ(readFile(name(qlIds[1])), c.baTakenAfter);
        EXPECT_EQ(readFile(name(qlIds[0])), stored(qlIds[0]).baBytes);
        EXPECT_EQ(QFileInfo::exists(name(qlIds[2])), c.bStarts);
        if (c.i32Answer == 2) {
            EXPECT_EQ(readFile(QString::asprintf("%s/%06ld-1.ARW", qPrintable(qsOut), qlIds[1])),
                      stored(qlIds[1]).baBytes);
        }
        if (c.bStarts) {
            ASSERT_EQ(answerer.qslTexts.size(), 1);
            EXPECT_TRUE(answerer.qslTexts[0].contains(c.qsMessagePart)) << answerer.qslTexts[0].toStdString();
        } else {
            EXPECT_TRUE(answerer.qslTexts.isEmpty());
        }
    }

    // Exported again into the same folder, the files are the same: nothing
    // to ask, and every file counts as exported.
    m_qslChoices.clear();
    selectRows({0, 1, 2});
    MessageBoxAnswerer answerer;
    button(page(), "Exprot")->click();
    ASSERT_TRUE(waitExportsGone());
    EXPECT_TRUE(m_qslChoices.isEmpty()) << m_qslChoices.join('\n').toStdString();
    ASSERT_EQ(answerer.qslTexts.size(), 1);
    EXPECT_TRUE(answerer.qslTexts[0].contains(QString::fromUtf8("已导出 3 个文件")))
        << answerer.qslTexts[0].toStdString();
}

// Whole raw files and clean pictures from the page: the state column, the
// menu beside "导出", and files that never collide across modes.
TEST_F(ScanPageTest, PicturesAndRawFilesFromTheExportMenu)
{
    // Two intact raw files and one whose raw data another file splits.
    CImageBuilder builder(3, Filler::NoMarkers);
    const SArwFile fFirst = codedArw(71), fSecond = codedArw(72);
    SArwFile fSplit = codedArw(73);
    QByteArray baOther(32768, '\0');
    fillBytes(baOther.data(), baOther.size(), 0, 74, Filler::Random);
    fSplit.baData.insert(int((fSplit.i64RawStart + 100000) / 32768 * 32768), baOther);
    ASSERT_TRUE(builder.addArwFile(0, fFirst, 71));
    ASSERT_TRUE(builder.addArwFile(2 * kMiB, fSecond, 72));
    ASSERT_TRUE(builder.addArwFile(4 * kMiB, fSplit, 73));
    const QString qsCard = m_pWork->file("card.img");
    const QByteArray baCard = builder.build(6 * kMiB);
    ASSERT_TRUE(writeFile(qsCard, baCard));
    m_qlImages.append({qsCard, baCard, builder.placed()});
    pickFiles({qsCard});
    ASSERT_TRUE(waitScanOver());
    tickToBatch();

    // Six finds (preview and thumbnail of each file), all whole; four with a raw file.
    const QList<long> qlIds = displayedIds();
    ASSERT_EQ(qlIds.size(), 6);
    QList<int> qlWithRaw, qlWithoutRaw;
    for (int i = 0; i < qlIds.size(); ++i) {
        const SShowInfo s = recordsOf({i}).value(0);
        EXPECT_EQ(s.i32Complete, 1);
        (s.bRawFile ? qlWithRaw : qlWithoutRaw).append(i);
        // The split file's thumbnail is whole, but its photo is not.
        EXPECT_EQ(page()->mfSortModel()->index(i, 3).data().toString(),
                  s.bRawFile                  ? QString::fromUtf8("完整 · 原始文件")
                  : s.i32Width == kThumbWidth ? QString::fromUtf8("完整 · 照片已损坏/未找到预览")
                                              : QString::fromUtf8("完整"));
    }
    ASSERT_EQ(qlWithRaw.size(), 4);
    // The rows say which raw file, the same live and read back from the
    // history, so that the menu can count files.
    {
        std::unique_ptr<QList<SShowInfo>> pStored(g_pSchedule->mfLoadResult());
        ASSERT_TRUE(pStored);
        QSet<QPair<uint32_t, int64_t>> setFiles;
        for (const SShowInfo &sLive : recordsOf({0, 1, 2, 3, 4, 5})) {
            const auto it = std::find_if(pStored->begin(), pStored->end(),
                                         [&](const SShowInfo &s) { return s.i32FileID == sLive.i32FileID; });
            ASSERT_NE(it, pStored->end());
            EXPECT_EQ(it->u32SourceKey, sLive.u32SourceKey);
            EXPECT_EQ(it->i64RawStart, sLive.i64RawStart);
            if (sLive.bRawFile)
                setFiles.insert({sLive.u32SourceKey, sLive.i64RawStart});
        }
        const uint32_t u32Card = recordsOf({qlWithRaw[0]}).value(0).u32SourceKey;
        EXPECT_NE(u32Card, 0u);
        EXPECT_EQ(setFiles, (QSet<QPair<uint32_t, int64_t>>{{u32Card, 0}, {u32Card, 2 * kMiB}}));
    }

    // The raw choice says when the selection has no raw file.
    QMenu *pMenu = page()->mfExportAsButton()->menu();
    ASSERT_NE(pMenu, nullptr);
    const auto fnAction = [&](const QString &qsStart) -> QAction * {
        page()->mfFillExportMenu(pMenu, false);
        for (QAction *pAction : pMenu->actions())
            if (pAction->text().startsWith(qsStart))
                return pAction;
        return nullptr;
    };
    selectRows(qlWithoutRaw);
    QAction *pRaw = fnAction(QString::fromUtf8("导出原始文件"));
    ASSERT_NE(pRaw, nullptr);
    EXPECT_FALSE(pRaw->isEnabled());
    EXPECT_TRUE(pRaw->text().contains(QString::fromUtf8("没有完整的原始文件")));
    // Every form says what it gives, the fragment form that raw converters
    // cannot open it; with no raw file in the selection, pictures come first.
    const auto fnTexts = [&] {
        QStringList qsl;
        for (QAction *pAction : pMenu->actions())
            qsl.append(pAction->text());
        return qsl;
    };
    QStringList qslTexts = fnTexts();
    // The three forms of the selection, then the card's own files.
    ASSERT_EQ(qslTexts.size(), 5) << qslTexts.join('|').toStdString();
    EXPECT_TRUE(qslTexts[4].startsWith(QString::fromUtf8("导出存储卡上的原文件")));
    EXPECT_TRUE(qslTexts[0].startsWith(QString::fromUtf8("导出图片（.jpg）  —  任何看图软件都能打开")));
    EXPECT_TRUE(qslTexts[2].startsWith(QString::fromUtf8("导出片段（.ARW）  —  找到的原样数据，原始文件软件打不开")));
    EXPECT_TRUE(button(page(), "Exprot")->toolTip().contains(QString::fromUtf8("原始文件软件打不开")));
    EXPECT_TRUE(page()->mfExportAsButton()->toolTip().contains(QString::fromUtf8("原始文件软件能打开")));
    // A selection holding whole raw files offers them first.
    selectRows({qlWithRaw[0]});
    pRaw = fnAction(QString::fromUtf8("导出原始文件"));
    qslTexts = fnTexts();
    EXPECT_EQ(qslTexts.value(0), QString::fromUtf8("导出原始文件（.ARW）  —  完整的相机原始文件，原始文件软件能打开"));
    EXPECT_TRUE(qslTexts.value(1).startsWith(QString::fromUtf8("导出图片")));

    // Everything as raw files: one file per intact raw file, byte-identical.
    const QString qsOut = m_pWork->file("out");
    QDir().mkpath(qsOut);
    m_qsFolderAnswer = qsOut;
    // The menu counts files: a raw file's preview and thumbnail are one.
    selectRows(qlWithRaw);
    pRaw = fnAction(QString::fromUtf8("导出 2 个原始文件"));
    ASSERT_NE(pRaw, nullptr) << fnTexts().join('|').toStdString();
    EXPECT_EQ(pRaw->text(), QString::fromUtf8("导出 2 个原始文件（.ARW，来自所选的 4 个片段）"));
    selectRows({0, 1, 2, 3, 4, 5});
    {
        MessageBoxAnswerer answerer;
        pRaw = fnAction(QString::fromUtf8("导出 2 个原始文件"));
        ASSERT_TRUE(pRaw && pRaw->isEnabled()) << fnTexts().join('|').toStdString();
        EXPECT_EQ(pRaw->text(), QString::fromUtf8("导出 2 个原始文件（.ARW，来自所选 6 个片段中的 4 个）"));
        pRaw->trigger();
        ASSERT_TRUE(waitExportsGone());
        // Two files, the two finds that came with them, and the two finds
        // without a raw file, which are no failure.
        EXPECT_EQ(answerer.qslTexts,
                  QStringList{QString::fromUtf8(
                                  "已导出 2 个文件到 %1。\n另有 2 个片段与其他片段同属一个原始文件，已随该文件导出。\n"
                                  "2 个片段没有完整的原始文件，未导出（可改为导出图片或片段）。")
                                  .arg(qsOut)});
    }
    QStringList qslRaw = filesIn(qsOut);
    ASSERT_EQ(qslRaw.size(), 2) << qslRaw.join(",").toStdString();
    QSet<QByteArray> setRaw;
    for (const QString &qsName : qslRaw) {
        EXPECT_TRUE(qsName.endsWith("-raw.ARW"));
        setRaw.insert(readFile(qsOut + "/" + qsName));
    }
    EXPECT_TRUE(setRaw.contains(fFirst.baData));
    EXPECT_TRUE(setRaw.contains(fSecond.baData));

    // Pictures and fragments into the same folder: nothing collides, and
    // each picture is exactly its stream.
    {
        MessageBoxAnswerer answerer;
        fnAction(QString::fromUtf8("导出图片"))->trigger();
        ASSERT_TRUE(waitExportsGone());
        EXPECT_TRUE(answerer.qslTexts.value(0).startsWith(QString::fromUtf8("已导出 6 个文件")))
            << answerer.qslTexts.join("|").toStdString();
    }
    {
        MessageBoxAnswerer answerer;
        button(page(), "Exprot")->click();
        ASSERT_TRUE(waitExportsGone());
    }
    EXPECT_EQ(filesIn(qsOut).size(), 2 + 6 + 6);
    for (long lId : qlIds) {
        const SStoredFragment f = stored(lId);
        const QByteArray baPicture = readFile(QString::asprintf("%s/%06ld.jpg", qPrintable(qsOut), lId));
        EXPECT_TRUE(f.baBytes.startsWith(baPicture));
        EXPECT_TRUE(baPicture.endsWith("\xFF\xD9"));
        EXPECT_FALSE(QImage::fromData(baPicture).isNull());
        EXPECT_EQ(readFile(QString::asprintf("%s/%06ld.ARW", qPrintable(qsOut), lId)), f.baBytes);
    }
}

// A raw file of which only the head with its thumbnail is where the file
// began (the preview's place taken by other data, the preview itself far
// away), and one whose raw data another file splits: their thumbnails are
// whole finds, but the state says the photo is gone, while the intact file's
// thumbnail says "完整 · 原始文件". The line below the table counts finds,
// photos (a raw file once, its preview and thumbnail together) and whole raw
// files, after the scan and again when the history is reopened.
TEST_F(ScanPageTest, ThumbnailsSayWhenTheirPhotoIsGoneAndTheLineBelowCountsPhotos)
{
    CImageBuilder builder(5, Filler::NoMarkers);
    const SArwFile fWhole = codedArw(91);
    SArwFile fSplit = codedArw(92);
    QByteArray baOther(32768, '\0');
    fillBytes(baOther.data(), baOther.size(), 0, 94, Filler::Random);
    fSplit.baData.insert(int((fSplit.i64RawStart + 100000) / 32768 * 32768), baOther);
    const SArwFile fCut = codedArw(93);
    const int i32PreviewLength = int(fCut.i64PreviewEnd - fCut.i64PreviewStart);
    const QByteArray baPreview = fCut.baData.mid(int(fCut.i64PreviewStart), i32PreviewLength);
    QByteArray baCut = fCut.baData;
    baCut.replace(int(fCut.i64PreviewStart), i32PreviewLength, QByteArray(i32PreviewLength, '\0'));
    const qint64 i64SplitAt = 2 * kMiB, i64CutAt = 4 * kMiB, i64PreviewAt = 8 * kMiB + 4096;
    ASSERT_TRUE(builder.addArwFile(0, fWhole, 91));
    ASSERT_TRUE(builder.addArwFile(i64SplitAt, fSplit, 92));
    ASSERT_TRUE(builder.addBytes(i64CutAt, baCut));
    ASSERT_TRUE(builder.addJpeg(i64PreviewAt, baPreview, 93));
    const QString qsCard = m_pWork->file("card.img");
    const QByteArray baCard = builder.build(10 * kMiB);
    ASSERT_TRUE(writeFile(qsCard, baCard));
    m_qlImages.append({qsCard, baCard, builder.placed()});

    const QString qsWhole = QString::fromUtf8("完整 · 原始文件"),
                  qsLost = QString::fromUtf8("完整 · 照片已损坏/未找到预览");
    QMap<qint64, QString> mapExpected{{fWhole.i64ThumbStart, qsWhole},
                                      {fWhole.i64PreviewStart, qsWhole},
                                      {i64SplitAt + fSplit.i64ThumbStart, qsLost},
                                      {i64SplitAt + fSplit.i64PreviewStart, QString::fromUtf8("完整")},
                                      {i64CutAt + fCut.i64ThumbStart, qsLost},
                                      {i64PreviewAt, QString::fromUtf8("完整")}};
    // "offset: state" lines, in offset order.
    const auto fnLines = [](const QMap<qint64, QString> &map) {
        QStringList qsl;
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            qsl.append(QString("%1: %2").arg(it.key()).arg(it.value()));
        return qsl.join('\n').toStdString();
    };
    const auto fnCheck = [&] {
        const QList<long> qlIds = displayedIds();
        QMap<qint64, QString> mapShown;
        for (int i = 0; i < qlIds.size(); ++i)
            mapShown.insert(stored(qlIds[i]).i64Start, page()->mfSortModel()->index(i, 3).data().toString());
        EXPECT_EQ(fnLines(mapShown), fnLines(mapExpected));
        const QLabel *pTally = page()->findChild<QLabel *>("TallyText");
        ASSERT_NE(pTally, nullptr);
        EXPECT_EQ(pTally->text().toStdString(), "6 个片段 · 4 张照片 · 1 个完整原始文件");
        EXPECT_TRUE(pTally->isVisible());
    };
    pickFiles({qsCard});
    ASSERT_TRUE(waitScanOver());
    tickToBatch();
    {
        SCOPED_TRACE("after the scan");
        fnCheck();
    }
    // The thumbnail that lost its photo is still exported whole.
    const long lCutThumb = [&] {
        for (long lId : displayedIds())
            if (stored(lId).i64Start == i64CutAt + fCut.i64ThumbStart)
                return lId;
        return 0L;
    }();
    ASSERT_NE(lCutThumb, 0);
    EXPECT_TRUE(stored(lCutThumb).baBytes.startsWith(thumbnailJpeg(93)));

    m_eAnswer = QMessageBox::Yes;
    button(page(), "pushButton")->click();
    ASSERT_TRUE(selection()->isVisible());
    const QLabel *pTally = page()->findChild<QLabel *>("TallyText");
    EXPECT_TRUE(pTally && pTally->text().isEmpty()) << "nothing shown, nothing counted";
    button(selection(), "SelectSaveFile")->click();
    ASSERT_TRUE(page()->isVisible());
    ASSERT_TRUE(waitScanOver());
    tickToBatch();
    {
        SCOPED_TRACE("from the history");
        fnCheck();
    }

    // One row per photo: the thumbnails whose preview is there give way to
    // it; the cut file's thumbnail, the only picture of its photo, stays.
    // The choice outlives the window.
    QCheckBox *pOnePerPhoto = page()->findChild<QCheckBox *>("OnePerPhoto");
    ASSERT_NE(pOnePerPhoto, nullptr);
    EXPECT_FALSE(pOnePerPhoto->isChecked());
    const auto fnShownStarts = [&] {
        QList<qint64> ql;
        for (long lId : displayedIds())
            ql.append(stored(lId).i64Start);
        std::sort(ql.begin(), ql.end());
        return ql;
    };
    const QList<qint64> qlOnePerPhoto{fWhole.i64PreviewStart, i64SplitAt + fSplit.i64PreviewStart,
                                      i64CutAt + fCut.i64ThumbStart, i64PreviewAt};
    QTest::mouseClick(pOnePerPhoto, Qt::LeftButton, Qt::NoModifier, QPoint(8, pOnePerPhoto->height() / 2));
    EXPECT_TRUE(pOnePerPhoto->isChecked());
    EXPECT_EQ(fnShownStarts(), qlOnePerPhoto);
    EXPECT_EQ(page()->findChild<QLabel *>("TallyText")->text().toStdString(), "6 个片段 · 4 张照片 · 1 个完整原始文件")
        << "the count is of every find";
    button(page(), "pushButton")->click();
    ASSERT_TRUE(selection()->isVisible());
    m_pWindow.reset();
    m_pWindow = std::make_unique<MainWindow>();
    m_pWindow->mfRefreshTimer()->stop();
    m_pWindow->show();
    pOnePerPhoto = page()->findChild<QCheckBox *>("OnePerPhoto");
    ASSERT_NE(pOnePerPhoto, nullptr);
    EXPECT_TRUE(pOnePerPhoto->isChecked());
    button(selection(), "SelectSaveFile")->click();
    ASSERT_TRUE(page()->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return page()->mfScanState() == ScanUi::EScanState::Finished; }, 60000));
    tickToBatch();
    EXPECT_EQ(fnShownStarts(), qlOnePerPhoto);
    pOnePerPhoto->click();
    EXPECT_EQ(fnShownStarts().size(), 6) << "every find again";
    EXPECT_FALSE(QSettings(tarnwickSettingsFile(), QSettings::IniFormat).value("results/onePerPhoto", true).toBool());
}

// Two images of the same file name in two folders: a raw file with a time
// taken, a JPEG with its own Exif block and a picture cut short on the
// first; a plain JPEG and a raw file without a time on the second. Each row
// shows the time taken, the camera and the image it came from (told apart by
// folder, the whole path in the tooltip); sorting by time puts the finds
// without one last; hiding damaged finds leaves out the cut picture and the
// line below the table says so. All of it again from the history on disk,
// with the choice remembered.
TEST_F(ScanPageTest, RowsShowTheTimeTakenTheCameraAndTheirSource)
{
    ASSERT_TRUE(QDir().mkpath(m_pWork->file("a")) && QDir().mkpath(m_pWork->file("b")));
    SCodedArwOptions sTaken;
    sTaken.strTaken = "2024:05:06 07:08:10";
    const SArwFile fDated = codedArw(71, sTaken), fUndated = codedArw(72);
    const QByteArray baExif = jpegWithExif(
        previewJpeg(73), tiffWithTags(false, {{0x010F, "Canon"}, {0x0110, "Canon EOS R5"}}, "2023:01:02 03:04:05"));
    const QByteArray baCut = previewJpeg(74).left(previewJpeg(74).size() * 3 / 5);
    CImageBuilder builderA(7, Filler::NoMarkers), builderB(8, Filler::NoMarkers);
    ASSERT_TRUE(builderA.addArwFile(0, fDated, 71));
    ASSERT_TRUE(builderA.addJpeg(2 * kMiB, baExif, 73));
    ASSERT_TRUE(builderA.addBytes(3 * kMiB, baCut));
    ASSERT_TRUE(builderB.addJpeg(512 * 1024, previewJpeg(75), 75));
    ASSERT_TRUE(builderB.addArwFile(kMiB, fUndated, 72));
    const QString qsA = m_pWork->file("a/card.img"), qsB = m_pWork->file("b/card.img");
    const QByteArray baA = builderA.build(4 * kMiB), baB = builderB.build(3 * kMiB);
    ASSERT_TRUE(writeFile(qsA, baA) && writeFile(qsB, baB));
    m_qlImages.append({qsA, baA, builderA.placed()});
    m_qlImages.append({qsB, baB, builderB.placed()});

    // "source start: time | camera | source | state" per row, by source and start.
    const QString qsSony = "SONY ILCE-7M3", qsWhen = "2024-05-06 07:08:10";
    const QMap<QString, QString> mapExpected{
        {QString("a %1").arg(fDated.i64ThumbStart, 8), qsWhen + " | " + qsSony + " | a/card.img"},
        {QString("a %1").arg(fDated.i64PreviewStart, 8), qsWhen + " | " + qsSony + " | a/card.img"},
        {QString("a %1").arg(2 * kMiB, 8), "2023-01-02 03:04:05 | Canon EOS R5 | a/card.img"},
        {QString("a %1").arg(3 * kMiB, 8), " |  | a/card.img"},
        {QString("b %1").arg(512 * 1024, 8), " |  | b/card.img"},
        {QString("b %1").arg(kMiB + fUndated.i64ThumbStart, 8), " | " + qsSony + " | b/card.img"},
        {QString("b %1").arg(kMiB + fUndated.i64PreviewStart, 8), " | " + qsSony + " | b/card.img"}};
    QSortFilterProxyModel *pSort = page()->mfSortModel();
    const auto fnRows = [&] {
        QMap<QString, QString> map;
        for (int i = 0; i < pSort->rowCount(); ++i) {
            const SStoredFragment s =
                stored(page()->mfTableModel()->mfShowInfo(pSort->mapToSource(pSort->index(i, 0)).row()).i32FileID);
            map.insert(QString("%1 %2").arg(s.qsPath == qsA ? "a" : "b").arg(s.i64Start, 8),
                       QStringList{pSort->index(i, CTableModel::TakenColumn).data().toString(),
                                   pSort->index(i, CTableModel::CameraColumn).data().toString(),
                                   pSort->index(i, CTableModel::SourceColumn).data().toString()}
                           .join(" | "));
            EXPECT_EQ(pSort->index(i, CTableModel::SourceColumn).data(Qt::ToolTipRole).toString(),
                      QDir::toNativeSeparators(s.qsPath));
        }
        return map;
    };
    const auto fnCheck = [&] {
        EXPECT_EQ(fnRows(), mapExpected);
        DropTableView *pView = page()->mfTableView();
        for (int i32Column : {CTableModel::TakenColumn, CTableModel::CameraColumn, CTableModel::SourceColumn})
            EXPECT_FALSE(pView->isColumnHidden(i32Column)) << i32Column;
        // By time, newest first, then oldest first: the finds without one last.
        pView->sortByColumn(CTableModel::TakenColumn, Qt::DescendingOrder);
        QStringList qlTimes;
        for (int i = 0; i < pSort->rowCount(); ++i)
            qlTimes << pSort->index(i, CTableModel::TakenColumn).data().toString();
        EXPECT_EQ(qlTimes, (QStringList{qsWhen, qsWhen, "2023-01-02 03:04:05", "", "", "", ""}));
        pView->sortByColumn(CTableModel::TakenColumn, Qt::AscendingOrder);
        qlTimes.clear();
        for (int i = 0; i < pSort->rowCount(); ++i)
            qlTimes << pSort->index(i, CTableModel::TakenColumn).data().toString();
        EXPECT_EQ(qlTimes, (QStringList{"2023-01-02 03:04:05", qsWhen, qsWhen, "", "", "", ""}));
    };
    pickFiles({qsA, qsB});
    ASSERT_TRUE(waitScanOver());
    tickToBatch();
    {
        SCOPED_TRACE("after the scan");
        fnCheck();
    }

    QCheckBox *pHide = page()->findChild<QCheckBox *>("HideDamaged");
    ASSERT_NE(pHide, nullptr);
    EXPECT_FALSE(pHide->isChecked());
    const QLabel *pTally = page()->findChild<QLabel *>("TallyText");
    ASSERT_NE(pTally, nullptr);
    const std::string strCounts = "7 个片段 · 5 张照片 · 2 个完整原始文件";
    EXPECT_EQ(pTally->text().toStdString(), strCounts);
    QTest::mouseClick(pHide, Qt::LeftButton, Qt::NoModifier, QPoint(8, pHide->height() / 2));
    EXPECT_TRUE(pHide->isChecked());
    EXPECT_EQ(pSort->rowCount(), 6);
    QMap<QString, QString> mapShown = mapExpected;
    mapShown.remove(QString("a %1").arg(3 * kMiB, 8));
    EXPECT_EQ(fnRows(), mapShown);
    EXPECT_EQ(pTally->text().toStdString(), strCounts + " · 已隐藏 1 个损坏的片段");

    // From the history, in a new window: the choice stays, the tags too.
    button(page(), "pushButton")->click();
    ASSERT_TRUE(selection()->isVisible());
    m_pWindow.reset();
    m_pWindow = std::make_unique<MainWindow>();
    m_pWindow->mfRefreshTimer()->stop();
    m_pWindow->show();
    pHide = page()->findChild<QCheckBox *>("HideDamaged");
    ASSERT_NE(pHide, nullptr);
    EXPECT_TRUE(pHide->isChecked());
    button(selection(), "SelectSaveFile")->click();
    ASSERT_TRUE(page()->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return page()->mfScanState() == ScanUi::EScanState::Finished; }, 60000));
    tickToBatch();
    pSort = page()->mfSortModel();
    EXPECT_EQ(fnRows(), mapShown);
    EXPECT_EQ(page()->findChild<QLabel *>("TallyText")->text().toStdString(), strCounts + " · 已隐藏 1 个损坏的片段");
    pHide->click();
    {
        SCOPED_TRACE("from the history");
        fnCheck();
    }
}

// A FAT card made by mkfs.fat and mtools: the menu's last entry reads the
// card's files, writes those proved whole under their card folders, names
// and times, says what it did, and the table then names each find's file.
TEST_F(ScanPageTest, TheCardsOwnFilesFromTheExportMenu)
{
    const SArwFile fFirst = codedArw(81), fSecond = codedArw(82);
    ASSERT_TRUE(writeFile(m_pWork->file("DSC00001.ARW"), fFirst.baData));
    ASSERT_TRUE(writeFile(m_pWork->file("DSC00002.ARW"), fSecond.baData));
    const QString qsCard = m_pWork->file("card.img");
    QProcess make;
    make.setWorkingDirectory(m_pWork->file(""));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MTOOLS_SKIP_CHECK", "1");
    env.insert("PATH", "/usr/sbin:/sbin:" + env.value("PATH"));
    make.setProcessEnvironment(env);
    make.start("bash", {"-euc", "mkfs.fat -C -F 32 -s 1 card.img 34000 >/dev/null\n"
                                "touch -d '2024-05-06 07:08:10' DSC00001.ARW DSC00002.ARW\n"
                                "mmd -i card.img ::DCIM ::DCIM/100MSDCF\n"
                                "mcopy -m -i card.img DSC00001.ARW DSC00002.ARW ::DCIM/100MSDCF/\n"});
    ASSERT_TRUE(make.waitForFinished(60000) && make.exitCode() == 0) << make.readAllStandardError().toStdString();
    pickFiles({qsCard});
    ASSERT_TRUE(waitScanOver());
    tickToBatch();
    ASSERT_EQ(displayedIds().size(), 4);
    EXPECT_TRUE(page()->mfTableView()->isColumnHidden(CTableModel::CardNameColumn))
        << "no card columns before the card's files are read";

    const QString qsOut = m_pWork->file("out");
    QDir().mkpath(qsOut);
    m_qsFolderAnswer = qsOut;
    QMenu menu;
    page()->mfFillExportMenu(&menu, false);
    QAction *pCard = menu.actions().last();
    ASSERT_TRUE(pCard->text().startsWith(QString::fromUtf8("导出存储卡上的原文件")));
    m_qslPrompts.clear();
    pCard->trigger();
    QElapsedTimer clock;
    clock.start();
    while (m_qslPrompts.isEmpty() && clock.elapsed() < 60000)
        QTest::qWait(20);
    ASSERT_EQ(m_qslPrompts.size(), 1);
    EXPECT_TRUE(m_qslPrompts[0].startsWith(QString::fromUtf8("已把 2 个文件"))) << m_qslPrompts[0].toStdString();
    EXPECT_EQ(readFile(qsOut + "/DCIM/100MSDCF/DSC00001.ARW"), fFirst.baData);
    EXPECT_EQ(readFile(qsOut + "/DCIM/100MSDCF/DSC00002.ARW"), fSecond.baData);
    EXPECT_EQ(QFileInfo(qsOut + "/DCIM/100MSDCF/DSC00002.ARW").lastModified(),
              QDateTime(QDate(2024, 5, 6), QTime(7, 8, 10), Qt::LocalTime));
    // Every find lies in one of the two files, whose name and time it shows.
    EXPECT_FALSE(page()->mfTableView()->isColumnHidden(CTableModel::CardNameColumn));
    for (int i = 0; i < 4; ++i) {
        const QString qsName = page()->mfSortModel()->index(i, CTableModel::CardNameColumn).data().toString();
        EXPECT_TRUE(qsName == "DSC00001.ARW" || qsName == "DSC00002.ARW") << i << " " << qsName.toStdString();
        EXPECT_EQ(page()->mfSortModel()->index(i, CTableModel::CardTimeColumn).data().toString(), "2024-05-06 07:08");
    }
}
