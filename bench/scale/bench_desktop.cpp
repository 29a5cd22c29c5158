// The desktop program's results page with a large history and with 1,000
// finds, side by side: the time from "加载扫描历史" until every find is in
// the table and painted, scrolling all over the table, header clicks on each
// column, header clicks while a scan adds rows (and whether the rows stay in
// order and the selection on its finds), and the peak resident memory. Costs
// that should grow linearly are also given per find, with the ratio of the
// large history's cost per find to the small one's. A stall is the longest
// time the event loop went without running, seen by a 1 ms heartbeat timer.
//   QT_QPA_PLATFORM=offscreen build/bench/scale/bench_desktop [FINDS]   (default 100000)
// Each history (finds with thumbnail sizes and facts, one thumbnail file
// linked under every find's name) is made by a child run of this program and
// measured by another, so that neither making it nor the other size counts
// in the peak memory.

#include "History/cscanhistory.h"
#include "Save/cschedule_video.h"
#include "ScanUi/scanui.h"
#include "SelectUi/selectui.h"
#include "TableView/ctablemodel.h"
#include "TableView/droptableview.h"
#include "Wizard/cuiprompt.h"
#include "main/mainwindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QProcess>
#include <QPushButton>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

namespace
{
int makeHistory(const QString &strDir, int i32Finds)
{
    QCoreApplication::setApplicationName("bench_desktop");
    if (::chdir(QFile::encodeName(strDir).constData()) != 0)
        return 1;
    auto *pSchedule = new CSchedule;
    g_pSchedule = pSchedule;
    QByteArray baSource = QFile::encodeName(strDir + "/source.img");
    QFile source(QString::fromUtf8(baSource));
    if (!source.open(QIODevice::WriteOnly) || !source.resize(qint64(i32Finds) * 65536 + 65536))
        return 1;
    source.close();
    std::unique_ptr<char[]> pPath(new char[g_i32PathBufferSize]());
    std::memcpy(pPath.get(), baSource.constData(), size_t(baSource.size()));
    STaskInfo sItem;
    sItem.pPath = pPath.get();
    sItem.i64TaskSize = qint64(i32Finds) * 65536 + 65536;
    QString strError;
    if (!pSchedule->mfStartNewTask({sItem}, &strError) || !pSchedule->mfLoadPathInfo(&strError))
        return std::fprintf(stderr, "%s\n", qPrintable(strError)), 1;
    QList<STaskInfo> qlTask;
    pSchedule->mfLoadTaskInfo(&qlTask);
    QDir().mkpath("thumb");
    QImage image(80, 60, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    const QString strFirst = CScanHistory::mfThumbnailPath(1);
    image.save(strFirst);
    for (int32_t i = 1; i <= i32Finds; ++i) {
        auto *p = new SFragmentFileInfo;
        p->pPath = qlTask[0].pPath;
        p->i64StartPos = qint64(i) * 65536;
        p->i64EndPos = p->i64StartPos + 30000 + i % 5000;
        p->i32FileID = i;
        p->i32Width = 640 + i % 7 * 160;
        p->i32Height = 480;
        p->i32Complete = i % 9 ? 1 : 0;
        p->i64PictureEnd = p->i64EndPos;
        p->pThumbList = new QList<int32_t>{4000, 3000};
        pSchedule->mfQueueFragmentFileInfo(p);
        if (i > 1)
            ::link(QFile::encodeName(strFirst).constData(),
                   QFile::encodeName(CScanHistory::mfThumbnailPath(i)).constData());
    }
    if (!pSchedule->mfUpdataProgressInfo(SScanProgressInfo{1, 0}, &strError))
        return std::fprintf(stderr, "%s\n", qPrintable(strError)), 1;
    pSchedule->mfCloseDatabase();
    return 0;
}

double peakMiB()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024;
}

// The longest time the event loop went without running: a heartbeat timer
// that fires every millisecond whenever the loop is free notes each gap.
class CStallMeter
{
public:
    CStallMeter()
    {
        m_clock.start();
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 i64Now = m_clock.nsecsElapsed();
            m_dLongestMs = qMax(m_dLongestMs, double(i64Now - m_i64Last) / 1e6);
            m_i64Last = i64Now;
        });
        m_timer.start();
    }
    // Forgets the gaps so far.
    void mfRestart()
    {
        settle(5);
        m_dLongestMs = 0;
        m_i64Last = m_clock.nsecsElapsed();
    }
    double mfLongestMs() const { return m_dLongestMs; }
    // Lets the loop run for a while, so that work the views put off is done
    // and counted.
    static void settle(int i32Ms)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < i32Ms)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }

private:
    QElapsedTimer m_clock;
    QTimer m_timer;
    qint64 m_i64Last = 0;
    double m_dLongestMs = 0;
};

// A click on a header section, as the user makes it: the header turns its
// arrow and the page sorts.
void clickHeader(QHeaderView *pHeader, int i32Section)
{
    const QPoint qpAt(pHeader->sectionViewportPosition(i32Section) + pHeader->sectionSize(i32Section) / 2,
                      pHeader->height() / 2);
    QMouseEvent press(QEvent::MouseButtonPress, qpAt, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, qpAt, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(pHeader->viewport(), &press);
    QApplication::sendEvent(pHeader->viewport(), &release);
}

// Whether the view's rows are in the order of the column its header shows.
bool inHeaderOrder(DropTableView *pView)
{
    const int i32Column = pView->horizontalHeader()->sortIndicatorSection();
    const bool bDescending = pView->horizontalHeader()->sortIndicatorOrder() == Qt::DescendingOrder;
    QAbstractItemModel *pModel = pView->model();
    for (int i = 1; i < pModel->rowCount(); ++i) {
        const qlonglong a = pModel->index(i - 1, i32Column).data(CTableModel::SortRole).toLongLong();
        const qlonglong b = pModel->index(i, i32Column).data(CTableModel::SortRole).toLongLong();
        if (bDescending ? a < b : a > b)
            return false;
    }
    return true;
}

QList<int32_t> selectedIDs(DropTableView *pView)
{
    QList<int32_t> qlIDs;
    for (int i32Row : pView->mfSelectedSourceRows())
        qlIDs.append(pView->m_pTableModel->mfShowInfo(i32Row).i32FileID);
    std::sort(qlIDs.begin(), qlIDs.end());
    return qlIDs;
}

int32_t currentID(DropTableView *pView)
{
    const QModelIndex source = pView->m_pSortModel->mapToSource(pView->currentIndex());
    return source.isValid() ? pView->m_pTableModel->mfShowInfo(source.row()).i32FileID : 0;
}

// Processor time of this thread, which the other programs on a busy
// machine do not add to.
double threadCpuMs()
{
    timespec sTime;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &sTime);
    return double(sTime.tv_sec) * 1e3 + double(sTime.tv_nsec) / 1e6;
}

// One figure of a run: its name, its value, and whether it is a cost that
// should grow with the number of finds (and so is also shown per find).
struct SFigure
{
    QString qsName;
    double dValue;
    bool bPerFind;
};

// Loads a history of i32Finds finds into the page of a main window and
// prints one line per figure: "figure<TAB>per-find<TAB>value<TAB>name".
int runPage(const QString &qsDir, int i32Finds, int argc, char **argv)
{
    if (::chdir(QFile::encodeName(qsDir).constData()) != 0)
        return 1;
    QApplication app(argc, argv);
    QList<SFigure> qlFigures;
    const double dBaseMiB = peakMiB();
    CUiPrompt::mfSetInformationHandler([](QWidget *, const QString &, const QString &qsText,
                                          QMessageBox::StandardButtons, QMessageBox::StandardButton) {
        std::fprintf(stderr, "message: %s\n", qPrintable(qsText));
        return QMessageBox::Ok;
    });
    MainWindow window;
    window.resize(1280, 800);
    window.show();
    QApplication::processEvents();
    CStallMeter stalls;

    ScanUi *pPage = window.mfScanUi();
    DropTableView *pView = pPage->findChild<DropTableView *>();
    QHeaderView *pHeader = pView->horizontalHeader();
    QElapsedTimer clock;
    stalls.mfRestart();
    clock.start();
    window.mfSelectUi()->findChild<QPushButton *>("SelectSaveFile")->click();
    while (pView->model()->rowCount() < i32Finds && clock.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    pView->viewport()->repaint();
    qlFigures.append({"load and first paint, ms", double(clock.nsecsElapsed()) / 1e6, true});
    CStallMeter::settle(50);
    qlFigures.append({"  longest stall while loading, ms", stalls.mfLongestMs(), false});
    if (pView->model()->rowCount() != i32Finds) {
        std::fprintf(stderr, "only %d of %d finds shown\n", pView->model()->rowCount(), i32Finds);
        return 1;
    }

    // Scrolling: jumps to places all over the table, then single steps of
    // the wheel, each painted as the loop gets to it.
    QScrollBar *pBar = pView->verticalScrollBar();
    constexpr int kJumps = 60;
    double dScrollSumMs = 0;
    stalls.mfRestart();
    for (int i = 0; i < kJumps; ++i) {
        clock.restart();
        pBar->setValue(int(qint64(pBar->maximum()) * ((i * 37) % kJumps) / kJumps));
        pView->viewport()->repaint();
        dScrollSumMs += double(clock.nsecsElapsed()) / 1e6;
        CStallMeter::settle(10);
    }
    for (int i = 0; i < 40; ++i) {
        pBar->triggerAction(i % 2 ? QAbstractSlider::SliderPageStepAdd : QAbstractSlider::SliderSingleStepAdd);
        CStallMeter::settle(10);
    }
    qlFigures.append({"scroll jump and paint, mean ms", dScrollSumMs / kJumps, false});
    qlFigures.append({"  longest stall while scrolling, ms", stalls.mfLongestMs(), false});

    // Sorting: header clicks, each column twice (the second click reverses),
    // with a selection that has to follow its rows.
    pView->selectRow(3);
    double dSortMaxMs = 0, dSortSumMs = 0, dSortCpuMaxMs = 0;
    int i32Sorts = 0;
    stalls.mfRestart();
    for (int i32Column : {1, 2, 3, 0}) {
        for (int i32Click = 0; i32Click < 2; ++i32Click) {
            clock.restart();
            const double dCpuStart = threadCpuMs();
            clickHeader(pHeader, i32Column);
            pView->viewport()->repaint();
            const double dMs = double(clock.nsecsElapsed()) / 1e6;
            dSortCpuMaxMs = qMax(dSortCpuMaxMs, threadCpuMs() - dCpuStart);
            dSortMaxMs = qMax(dSortMaxMs, dMs);
            dSortSumMs += dMs;
            ++i32Sorts;
            CStallMeter::settle(10);
        }
    }
    qlFigures.append({"header click sort and paint, mean ms", dSortSumMs / i32Sorts, true});
    qlFigures.append({"header click sort and paint, max ms", dSortMaxMs, true});
    qlFigures.append({"header click sort and paint, max processor ms", dSortCpuMaxMs, true});
    qlFigures.append({"  longest stall while sorting, ms", stalls.mfLongestMs(), false});

    // A header click with half the table selected by one shift-click: the
    // selection has to follow every one of its rows.
    pView->selectionModel()->select(
        QItemSelection(pView->model()->index(0, 0), pView->model()->index(i32Finds / 2 - 1, 3)),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    CStallMeter::settle(10);
    stalls.mfRestart();
    clock.restart();
    const double dCpuStart = threadCpuMs();
    clickHeader(pHeader, 2);
    pView->viewport()->repaint();
    qlFigures.append({"header click with half the rows selected, ms", double(clock.nsecsElapsed()) / 1e6, true});
    qlFigures.append({"  processor ms of it", threadCpuMs() - dCpuStart, true});
    CStallMeter::settle(10);
    qlFigures.append({"  longest stall around it, ms", stalls.mfLongestMs(), false});
    qlFigures.append({"  rows still selected after it", double(pView->mfSelectedSourceRows().size()), false});

    // Sorting while a scan adds rows: finds arrive as the page receives them
    // and are shown a batch at a time, as every half second while scanning,
    // between header clicks; the selection has to stay on its finds.
    pView->clearSelection();
    pView->selectionModel()->setCurrentIndex(pView->model()->index(5, 0),
                                             QItemSelectionModel::Select | QItemSelectionModel::Rows);
    pView->selectionModel()->select(pView->model()->index(9, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const QList<int32_t> qlSelected = selectedIDs(pView);
    const int32_t i32Current = currentID(pView);
    int32_t i32NextID = i32Finds;
    const int i32Batch = qMax(10, i32Finds / 200);
    stalls.mfRestart();
    for (int i32Round = 0; i32Round < 12; ++i32Round) {
        for (int i = 0; i < i32Batch; ++i) {
            SShowInfo sInfo;
            sInfo.i32FileID = ++i32NextID;
            sInfo.i64Size = 30000 + i32NextID % 5000;
            sInfo.i32Width = 640 + i32NextID % 7 * 160;
            sInfo.i32Height = 480;
            sInfo.i32Complete = i32NextID % 9 ? 1 : 0;
            pPage->slotFindFragment(sInfo);
        }
        pView->m_pTableModel->slotUpdate();
        CStallMeter::settle(10);
        if (i32Round % 3 == 2)
            clickHeader(pHeader, i32Round % 2 ? 2 : 1);
        CStallMeter::settle(10);
    }
    qlFigures.append({"  longest stall sorting while rows are added, ms", stalls.mfLongestMs(), false});
    const bool bOrder = inHeaderOrder(pView) && pView->model()->rowCount() == i32NextID;
    const bool bSelection = selectedIDs(pView) == qlSelected && currentID(pView) == i32Current;
    qlFigures.append({"  rows in order after it (1 yes)", bOrder ? 1.0 : 0.0, false});
    qlFigures.append({"  selection kept after it (1 yes)", bSelection ? 1.0 : 0.0, false});

    const double dPeakMiB = peakMiB();
    qlFigures.append({"peak resident memory, MiB", dPeakMiB, false});
    qlFigures.append({"  of it for the page, MiB", dPeakMiB - dBaseMiB, true});
    for (const SFigure &sFigure : qlFigures)
        std::printf("figure\t%d\t%.3f\t%s\n", sFigure.bPerFind ? 1 : 0, sFigure.dValue, qPrintable(sFigure.qsName));
    return 0;
}

// Runs a child that makes a history of i32Finds finds and a child that
// measures the page with it; the figures go to *pFigures.
bool measure(const QString &qsProgram, int i32Finds, QList<SFigure> *pFigures)
{
    QTemporaryDir dir;
    QProcess maker;
    maker.setProcessChannelMode(QProcess::ForwardedChannels);
    maker.start(qsProgram, {"make", dir.path(), QString::number(i32Finds)});
    if (!maker.waitForFinished(-1) || maker.exitCode() != 0) {
        std::fprintf(stderr, "the history of %d finds could not be made\n", i32Finds);
        return false;
    }
    QProcess page;
    page.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    page.start(qsProgram, {"page", dir.path(), QString::number(i32Finds)});
    if (!page.waitForFinished(-1) || page.exitCode() != 0) {
        std::fprintf(stderr, "the page with %d finds could not be measured\n", i32Finds);
        return false;
    }
    const QList<QByteArray> qlLines = page.readAllStandardOutput().split('\n');
    for (const QByteArray &baLine : qlLines) {
        const QList<QByteArray> qlParts = baLine.split('\t');
        if (qlParts.size() == 4 && qlParts[0] == "figure")
            pFigures->append({QString::fromUtf8(qlParts[3]), qlParts[2].toDouble(), qlParts[1] == "1"});
    }
    return !pFigures->isEmpty();
}

double loadAverage()
{
    double dLoad = -1;
    return ::getloadavg(&dLoad, 1) == 1 ? dLoad : -1;
}
} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && QByteArray(argv[1]) == "make") {
        QCoreApplication app(argc, argv);
        return makeHistory(QString::fromLocal8Bit(argv[2]), QString(argv[3]).toInt());
    }
    if (argc == 4 && QByteArray(argv[1]) == "page")
        return runPage(QString::fromLocal8Bit(argv[2]), QString(argv[3]).toInt(), argc, argv);
    const int i32Finds = argc > 1 ? QString(argv[1]).toInt() : 100000;
    constexpr int kSmall = 1000;
    const QString qsProgram = QString::fromLocal8Bit(argv[0]);
    const double dLoadBefore = loadAverage();
    QList<SFigure> qlSmall, qlLarge;
    if (!measure(qsProgram, kSmall, &qlSmall) || !measure(qsProgram, i32Finds, &qlLarge)
        || qlSmall.size() != qlLarge.size())
        return 1;
    std::printf("results page with %d and %d finds (load average %.1f before, %.1f after)\n", kSmall, i32Finds,
                dLoadBefore, loadAverage());
    // Per find: microseconds for times, KiB for memory; "added" is the cost
    // of each find the large history has beyond the small one's, which leaves
    // out what the page costs with any number of finds.
    std::printf("%-50s %12d %12d   %s\n", "", kSmall, i32Finds, "per find at each size, ratio, added per find");
    for (int i = 0; i < qlSmall.size(); ++i) {
        const SFigure &s = qlSmall[i], &l = qlLarge[i];
        std::printf("%-50s %12.1f %12.1f", qPrintable(s.qsName), s.dValue, l.dValue);
        if (s.bPerFind) {
            // Milliseconds become microseconds per find, MiB KiB per find.
            const double dSmall = s.dValue * 1000 / kSmall, dLarge = l.dValue * 1000 / i32Finds;
            const double dAdded = i32Finds > kSmall ? (l.dValue - s.dValue) * 1000 / (i32Finds - kSmall) : 0.0;
            std::printf("   %8.2f %8.2f  x%-6.2f %8.2f", dSmall, dLarge, dSmall > 0 ? dLarge / dSmall : 0.0, dAdded);
        }
        std::printf("\n");
    }
    return 0;
}
