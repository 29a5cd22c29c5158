// The desktop program's results page with a large history: the time from
// "加载扫描历史" until every find is in the table and painted, the longest
// repaint while scrolling to places all over the table, each sort by a
// column header, and the program's peak resident memory.
//   QT_QPA_PLATFORM=offscreen build/bench/scale/bench_desktop [FINDS]   (default 100000)
// The history (finds with thumbnail sizes and facts, one thumbnail file
// linked under every find's name) is made by a child run of this program,
// so that making it does not count in the peak memory.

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
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <memory>

#include <sys/resource.h>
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
} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && QByteArray(argv[1]) == "make") {
        QCoreApplication app(argc, argv);
        return makeHistory(QString::fromLocal8Bit(argv[2]), QString(argv[3]).toInt());
    }
    const int i32Finds = argc > 1 ? QString(argv[1]).toInt() : 100000;
    QTemporaryDir dir;
    {
        QProcess maker;
        maker.setProcessChannelMode(QProcess::ForwardedChannels);
        maker.start(QString::fromLocal8Bit(argv[0]), {"make", dir.path(), QString::number(i32Finds)});
        if (!maker.waitForFinished(-1) || maker.exitCode() != 0) {
            std::fprintf(stderr, "the history could not be made\n");
            return 1;
        }
    }
    if (::chdir(QFile::encodeName(dir.path()).constData()) != 0)
        return 1;
    QApplication app(argc, argv);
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

    DropTableView *pView = window.mfScanUi()->findChild<DropTableView *>();
    QElapsedTimer clock;
    clock.start();
    window.mfSelectUi()->findChild<QPushButton *>("SelectSaveFile")->click();
    while (pView->model()->rowCount() < i32Finds && clock.elapsed() < 120000)
        QApplication::processEvents();
    pView->viewport()->repaint();
    QApplication::processEvents();
    const double dLoadMs = double(clock.nsecsElapsed()) / 1e6;

    // Scrolling: jumps to places all over the table, each painted at once.
    QScrollBar *pBar = pView->verticalScrollBar();
    double dScrollMaxMs = 0, dScrollSumMs = 0;
    constexpr int kJumps = 60;
    for (int i = 0; i < kJumps; ++i) {
        clock.restart();
        pBar->setValue(int(qint64(pBar->maximum()) * ((i * 37) % kJumps) / kJumps));
        pView->viewport()->repaint();
        QApplication::processEvents();
        const double dMs = double(clock.nsecsElapsed()) / 1e6;
        dScrollMaxMs = qMax(dScrollMaxMs, dMs);
        dScrollSumMs += dMs;
    }
    // Sorting: each column the way a header click sorts it, both orders.
    std::printf("finds shown                         %d of %d\n", pView->model()->rowCount(), i32Finds);
    std::printf("load and first paint                %.0f ms\n", dLoadMs);
    std::printf("scroll jump + paint (max / mean)    %.1f / %.1f ms\n", dScrollMaxMs, dScrollSumMs / kJumps);
    for (int i32Column : {1, 2, 3, 1}) {
        for (Qt::SortOrder eOrder : {Qt::DescendingOrder, Qt::AscendingOrder}) {
            clock.restart();
            pView->sortByColumn(i32Column, eOrder);
            pView->viewport()->repaint();
            QApplication::processEvents();
            std::printf("sort by column %d %-11s         %.1f ms\n", i32Column,
                        eOrder == Qt::AscendingOrder ? "ascending" : "descending", double(clock.nsecsElapsed()) / 1e6);
        }
    }
    std::printf("peak resident memory                %.1f MiB (%.1f MiB before the page)\n", peakMiB(), dBaseMiB);
    return 0;
}
