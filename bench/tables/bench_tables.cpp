// Costs of the results table while a scan runs: appending a find, showing a
// batch of finds in a sorted, visible results view, and repainting the view
// (each visible thumbnail is read from its file on every paint).
//   QT_QPA_PLATFORM=offscreen build/bench/tables/bench_tables
#include "TableView/csortmodel.h"
#include "TableView/ctablemodel.h"
#include "TableView/droptableview.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QObject>
#include <QSortFilterProxyModel>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace
{
class Owner : public QObject
{
    Q_OBJECT
public slots:
    void slotHeaderClicked(int) { }
};

// Half the finds are pictures of raw files, thumbnail then preview, so that
// the photo tally and the one-row-per-photo filter have work to do.
SShowInfo record(int32_t i32FileID)
{
    SShowInfo s;
    s.i32FileID = i32FileID;
    s.i32Width = 640 + i32FileID % 7;
    s.i32Height = 480;
    if (i32FileID % 4 < 2) {
        s.u32SourceKey = 1;
        s.i64Container = int64_t(i32FileID / 4) * 4096;
        s.i32ContainerRole = i32FileID % 4 == 0 ? RoleThumbnail : RolePreview;
        s.bRawFile = i32FileID % 8 < 2;
    }
    return s;
}

// A results view as the scan page shows it: sorted by name, descending.
struct SResults
{
    SResults()
    {
        view.mfInitTableView(DropTableView::ResultsTable, &owner);
        view.resize(254, 600);
        view.sortByColumn(1, Qt::DescendingOrder);
        view.show();
        QApplication::processEvents();
    }
    Owner owner;
    DropTableView view;
};

void BM_AppendFind(benchmark::State &state)
{
    CTableModel model;
    int32_t i32ID = 0;
    for (auto _ : state)
        model.mfAddShowInfo(record(++i32ID));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AppendFind);

// One batch of finds shown in a view that already holds as many rows,
// including the view's layout and repaint; the second argument 1 lists one
// row per photo.
void BM_ShowBatch(benchmark::State &state)
{
    const int i32Batch = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        SResults results;
        static_cast<CSortModel *>(results.view.m_pSortModel)->mfSetOnePerPhoto(state.range(1) != 0);
        for (int32_t i = 1; i <= i32Batch; ++i)
            results.view.m_pTableModel->mfAddShowInfo(record(i));
        results.view.m_pTableModel->slotUpdate();
        QApplication::processEvents();
        for (int32_t i = i32Batch + 1; i <= 2 * i32Batch; ++i)
            results.view.m_pTableModel->mfAddShowInfo(record(i));
        state.ResumeTiming();
        results.view.m_pTableModel->slotUpdate();
        QApplication::processEvents();
    }
    state.SetItemsProcessed(state.iterations() * i32Batch);
}
BENCHMARK(BM_ShowBatch)->ArgsProduct({{100, 1000, 10000}, {0, 1}})->Unit(benchmark::kMillisecond);

// A find with the tags a card's photos carry: most have a time taken (some
// at the same second), a few none; a handful of cameras.
SShowInfo taggedRecord(int32_t i32FileID)
{
    static const char *const apCameras[] = {"SONY ILCE-7M3", "SONY ILCE-7M4", "Canon EOS R5", "", "NIKON Z 6"};
    SShowInfo s = record(i32FileID);
    if (i32FileID % 10 != 3) {
        const int32_t i32Seconds = (i32FileID * 7919) % (86400 * 28);
        s.qsTaken = QString::asprintf("2024-05-%02dT%02d:%02d:%02d", 1 + i32Seconds / 86400, i32Seconds / 3600 % 24,
                                      i32Seconds / 60 % 60, i32Seconds % 60);
    }
    s.qsCamera = QString::fromLatin1(apCameras[i32FileID % 5]);
    return s;
}

// A click on the time-taken header of a results view holding 100,000 finds,
// turning the order each time.
void BM_SortByDate(benchmark::State &state)
{
    SResults results;
    QList<SShowInfo> ql;
    for (int32_t i = 1; i <= int32_t(state.range(0)); ++i)
        ql.append(taggedRecord(i));
    results.view.m_pTableModel->mfAddShowInfoList(ql);
    QApplication::processEvents();
    bool bDescending = false;
    for (auto _ : state) {
        bDescending = !bDescending;
        results.view.sortByColumn(CTableModel::TakenColumn, bDescending ? Qt::DescendingOrder : Qt::AscendingOrder);
        QApplication::processEvents();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SortByDate)->Arg(100000)->Unit(benchmark::kMillisecond);

// A batch of 1,000 tagged finds shown in a view of 100,000 sorted by time
// taken (argument 6) or, to compare, by name (1) and by size (2), as a scan
// adds them. New finds come last by name; by size or time they land all
// over the table, and the proxy shifts its row map for each place.
void BM_ShowBatchSortedByDate(benchmark::State &state)
{
    SResults results;
    QList<SShowInfo> ql;
    for (int32_t i = 1; i <= 100000; ++i)
        ql.append(taggedRecord(i));
    results.view.m_pTableModel->mfAddShowInfoList(ql);
    results.view.sortByColumn(int(state.range(0)), Qt::DescendingOrder);
    QApplication::processEvents();
    int32_t i32Next = 100001;
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i)
            results.view.m_pTableModel->mfAddShowInfo(taggedRecord(i32Next++));
        results.view.m_pTableModel->slotUpdate();
        QApplication::processEvents();
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_ShowBatchSortedByDate)
    ->Arg(1)
    ->Arg(2)
    ->Arg(CTableModel::TakenColumn)
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

// One repaint of a full results view whose visible rows all have thumbnails.
void BM_RepaintWithThumbnails(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString qsPrevious = QDir::currentPath();
    QDir(dir.path()).mkpath("thumb");
    QDir::setCurrent(dir.path());
    SResults results;
    QImage thumb(80, 60, QImage::Format_RGB32);
    thumb.fill(Qt::darkCyan);
    for (int32_t i = 1; i <= 5000; ++i) {
        results.view.m_pTableModel->mfAddShowInfo(record(i));
        if (i > 4950)
            thumb.save(CTableModel::mfThumbPath(i));
    }
    results.view.m_pTableModel->slotUpdate();
    QApplication::processEvents();
    for (auto _ : state)
        benchmark::DoNotOptimize(results.view.viewport()->grab());
    QDir::setCurrent(qsPrevious);
}
BENCHMARK(BM_RepaintWithThumbnails)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}

#include "bench_tables.moc"
