/*
 * Runs the whole program in a temporary working directory for scan page tests, and offers helpers
 * that drive it and read back its state. SetUp builds a real main window, stops its refresh timer
 * and swaps every user prompt for a handler that logs the text and returns a preset answer.
 * TearDown undoes this in reverse. The helpers build image files, pick files, step refresh ticks
 * and wait for the ends of runs and exports. Other helpers compare what the history holds and what
 * the results table shows, always mapping display rows through the sort proxy to source rows.
 */
#include "scanpagefixture.h"

#include "DeviceLibrary/kvbdevice.h"
#include "devicefaults.h"
#include "Export/cexportfiles.h"
#include "Save/cschedule_video.h"
#include "ScanFragment/cscanfragment.h"
#include "ScanUi/scanui.h"
#include "Session/crecoverysession.h"
#include "SelectUi/selectui.h"
#include "TableView/ctablemodel.h"
#include "TableView/droptableview.h"
#include "Wizard/cuiprompt.h"
#include "main/mainwindow.h"

#include <QApplication>
#include <QFile>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTest>

using namespace ArwFixture;

// Polls every 10 ms for visible top-level message boxes. It records each box's text and clicks its
// first button, so a real modal box never blocks the test.
MessageBoxAnswerer::MessageBoxAnswerer()
{
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
        for (QWidget *pWidget : QApplication::topLevelWidgets()) {
            auto *pBox = qobject_cast<QMessageBox *>(pWidget);
            if (!pBox || !pBox->isVisible())
                continue;
            qslTexts.append(pBox->text());
            pBox->buttons().first()->click();
        }
    });
    m_timer.start(10);
}

void ScanPageTest::SetUp()
{
    m_pWork = std::make_unique<ScopedWorkDir>();
    // Only one history object may exist at a time, so none may be left over from an earlier test.
    ASSERT_EQ(g_pSchedule, nullptr);
    m_pWindow = std::make_unique<MainWindow>();
    // The test drives the refresh ticks itself, so that batches come when
    // it says and never at a moment that depends on the machine's speed.
    m_pWindow->mfRefreshTimer()->stop();
    m_pWindow->show();
    // Connected after the page, so it learns of a run's end after the page.
    QObject::connect(page()->mfScanFragment(), &CScanFragment::signalScanIsOver, &m_context,
                     [this] { ++m_i32RunsOver; });

    // Each handler logs what was asked and returns the matching member answer. A test sets
    // m_eAnswer, m_qsFolderAnswer, m_qsSaveAnswer or m_i32ChoiceAnswer before the action that
    // asks.
    CUiPrompt::mfSetInformationHandler([this](QWidget *, const QString &, const QString &qsText,
                                              QMessageBox::StandardButtons, QMessageBox::StandardButton) {
        m_qslPrompts.append(qsText);
        return m_eAnswer;
    });
    CUiPrompt::mfSetExistingDirectoryHandler([this](QWidget *, const QString &qsCaption, const QString &qsDirectory) {
        m_qslChooserCaptions.append(qsCaption + "|" + qsDirectory);
        return m_qsFolderAnswer;
    });
    CUiPrompt::mfSetSaveFileNameHandler(
        [this](QWidget *, const QString &qsCaption, const QString &qsDirectory, const QString &qsFilter) {
            m_qslChooserCaptions.append(qsCaption + "|" + qsDirectory + "|" + qsFilter);
            return m_qsSaveAnswer;
        });
    CUiPrompt::mfSetChoiceHandler(
        [this](QWidget *, const QString &, const QString &qsText, const QStringList &qslChoices) {
            m_qslChoices.append(qsText + "|" + qslChoices.join(","));
            return m_i32ChoiceAnswer;
        });
}

void ScanPageTest::TearDown()
{
    // The handlers capture this, so they are emptied before the fixture goes away and no later
    // prompt calls into a dead fixture.
    CUiPrompt::mfSetInformationHandler({});
    CUiPrompt::mfSetExistingDirectoryHandler({});
    CUiPrompt::mfSetSaveFileNameHandler({});
    CUiPrompt::mfSetOpenFileNamesHandler({});
    CUiPrompt::mfSetChoiceHandler({});
    m_pWindow.reset();
    // The program never deletes its history object; a test must, since only
    // one may exist at a time.
    delete g_pSchedule;
    g_pSchedule = nullptr;
    KVBDeviceFaults::clear();
    m_pWork.reset();
}

ScanUi *ScanPageTest::page() const
{
    return m_pWindow->mfScanUi();
}

SelectUi *ScanPageTest::selection() const
{
    return m_pWindow->mfSelectUi();
}

SImageFile ScanPageTest::makeImage(const QString &qsName, const QList<qint64> &qlOffsets, uint32_t u32Seed,
                                   qint64 i64Size)
{
    // No markers in the filler, so every fragment is exactly one of the
    // streams laid in and its bytes can be named in advance.
    CImageBuilder builder(u32Seed, Filler::NoMarkers);
    // Streams get seeds after seed times 100; for seed 3 with two offsets they are 301 and 302,
    // because of the pre-increment.
    uint32_t u32ArwSeed = u32Seed * 100;
    for (qint64 i64Offset : qlOffsets)
        EXPECT_TRUE(builder.addArw(i64Offset, ++u32ArwSeed, kMiB));
    SImageFile sFile;
    sFile.qsPath = m_pWork->file(qsName);
    sFile.baData = builder.build(i64Size);
    sFile.qlPlaced = builder.placed();
    EXPECT_TRUE(writeFile(sFile.qsPath, sFile.baData));
    m_qlImages.append(sFile);
    return sFile;
}

void ScanPageTest::pickFiles(const QStringList &qslFiles)
{
    // The list is captured by value, and the handler stays installed until TearDown replaces it.
    CUiPrompt::mfSetOpenFileNamesHandler(
        [qslFiles](QWidget *, const QString &, const QString &, const QString &) { return qslFiles; });
    selection()->findChild<QPushButton *>("SelectFile")->click();
}

bool ScanPageTest::waitScanOver()
{
    // Each call waits for one more run end than the last. The second call returns once
    // m_i32RunsOver reaches 2, even if that run ended before the call. It gives up after 60 s.
    const int i32Run = ++m_i32RunsWaited;
    return QTest::qWaitFor([&] { return m_i32RunsOver >= i32Run; }, 60000);
}

void ScanPageTest::tickToBatch()
{
    // A do-while, so at least one tick runs even when the counter already sits on a batch tick.
    do
        page()->slotUpdataUi();
    while (g_i64UpdateTick % CRecoverySession::RESUME_POINT_TICKS != 0);
}

SStoredFragment ScanPageTest::stored(long i32FileID) const
{
    SStoredFragment sFragment;
    SFragmentFileInfo *pInfo = g_pSchedule->mfLoadFragmentFileInfoList(i32FileID);
    // An unknown id gives a default fragment with id 0 and no bytes.
    if (!pInfo)
        return sFragment;
    sFragment.i32FileID = i32FileID;
    sFragment.qsPath = QString::fromLocal8Bit(pInfo->pPath);
    sFragment.i64Start = pInfo->i64StartPos;
    sFragment.i64End = pInfo->i64EndPos;
    // Bytes come from the in-memory copy of the matching image made by makeImage. A fragment from
    // any other file keeps empty bytes.
    for (const SImageFile &sFile : m_qlImages)
        if (sFile.qsPath == sFragment.qsPath)
            sFragment.baBytes = sFile.baData.mid(int(sFragment.i64Start), int(sFragment.i64End - sFragment.i64Start));
    // The loaded info and its thumbnail list belong to the caller and are freed here.
    delete pInfo->pThumbList;
    delete pInfo;
    return sFragment;
}

QList<long> ScanPageTest::displayedIds() const
{
    QList<long> qlIds;
    QSortFilterProxyModel *pSort = page()->mfSortModel();
    for (int i = 0; i < pSort->rowCount(); ++i)
        qlIds.append(page()->mfTableModel()->mfShowInfo(pSort->mapToSource(pSort->index(i, 0)).row()).i32FileID);
    return qlIds;
}

QList<SShowInfo> ScanPageTest::recordsOf(const QList<int> &qlRows) const
{
    QList<SShowInfo> qlRecords;
    QSortFilterProxyModel *pSort = page()->mfSortModel();
    for (int i32Row : qlRows)
        qlRecords.append(page()->mfTableModel()->mfShowInfo(pSort->mapToSource(pSort->index(i32Row, 0)).row()));
    return qlRecords;
}

void ScanPageTest::selectRows(const QList<int> &qlRows)
{
    QItemSelectionModel *pSelection = page()->mfTableView()->selectionModel();
    // Cleared first, so exactly the given rows end up selected, each as a whole row.
    pSelection->clearSelection();
    for (int i32Row : qlRows)
        pSelection->select(page()->mfSortModel()->index(i32Row, 0),
                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

bool ScanPageTest::waitExportsGone()
{
    // Polls the global export count for up to 60 s until every export has finished.
    return QTest::qWaitFor([] { return g_i32ExportCount == 0; }, 60000);
}
