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
    void slotHeaderClicked(int) {}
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
BENCHMARK(BM_ShowBatch)
    ->ArgsProduct({{100, 1000, 10000}, {0, 1}})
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
