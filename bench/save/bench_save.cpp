// How fast the history records fragments the way the scan thread does (one
// call, one transaction per fragment) and how long the results page waits
// for mfLoadResult over a large history. Files go to TARNWICK_BENCH_DIR, or
// the system's temporary folder: put it on the disk you want to measure.

#include "Save/cschedule_video.h"
#include "Save/csqlcipherdriver.h"

#include <QCoreApplication>
#include <QDir>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>

#include <benchmark/benchmark.h>

#include <array>
#include <memory>

namespace
{
// A working folder with a fresh history holding one stored task item, opened
// the way the results page opens it.
class History
{
public:
    History()
        : m_dir(qEnvironmentVariableIsSet("TARNWICK_BENCH_DIR")
                    ? QDir(qEnvironmentVariable("TARNWICK_BENCH_DIR")).filePath(QStringLiteral("tarnwick-XXXXXX"))
                    : QDir::temp().filePath(QStringLiteral("tarnwick-XXXXXX")))
        , m_strPrevious(QDir::currentPath())
    {
        QDir::setCurrent(m_dir.path());
        m_pSchedule = std::make_unique<CSchedule>();
        m_pSchedule->mfStartNewHistory();
        std::array<char, g_i32PathBufferSize> path{};
        qstrcpy(path.data(), "/srv/card.img");
        STaskInfo sItem;
        sItem.pPath = path.data();
        sItem.i64TaskSize = qint64(64) << 30;
        sItem.qlFragments = {{0, sItem.i64TaskSize}};
        m_pSchedule->mfSaveTaskProInfo({}, 1);
        m_pSchedule->mfSaveTaskInfo({sItem}, 1);
        open();
    }
    ~History()
    {
        m_pSchedule.reset();
        QDir::setCurrent(m_strPrevious);
    }

    void open()
    {
        delete m_pSchedule->mfLoadResult();
        SScanProgressInfo sProgress;
        m_pSchedule->mfLoadTaskForResume(&sProgress, &m_qlTask);
    }

    CSchedule &schedule() { return *m_pSchedule; }
    char *path() { return m_qlTask.value(0).pPath; }

private:
    QTemporaryDir m_dir;
    QString m_strPrevious;
    std::unique_ptr<CSchedule> m_pSchedule;
    QList<STaskInfo> m_qlTask;
};

SFragmentFileInfo *fragment(char *pPath, int32_t i32Id)
{
    auto *pFragment = new SFragmentFileInfo;
    pFragment->pPath = pPath;
    pFragment->i64StartPos = qint64(i32Id) * 4000000;
    pFragment->i64EndPos = pFragment->i64StartPos + 1500000;
    pFragment->i32Width = 1616;
    pFragment->i32Height = 1080;
    pFragment->i32FileID = i32Id;
    return pFragment;
}

void BM_SaveFragmentOneByOne(benchmark::State &state)
{
    History history;
    int32_t i32Id = 0;
    for (auto _ : state)
        history.schedule().mfSaveFragmentFileInfo(fragment(history.path(), ++i32Id));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SaveFragmentOneByOne)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

void BM_LoadResult(benchmark::State &state)
{
    History history;
    const int i32Results = static_cast<int>(state.range(0));
    // Filling through the scan's path would take minutes; one transaction of
    // the same rows is enough to read them back.
    history.schedule().mfCloseDatabase();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLCIPHER"), QStringLiteral("fill"));
        db.setDatabaseName(QFile::decodeName(g_strNewDatabase));
        db.open();
        QSqlQuery query(db);
        QString strKey = CSchedule::mfDatabaseKey();
        strKey.replace(QLatin1Char('\''), QLatin1String("''"));
        query.exec(QStringLiteral("pragma key = '%1';").arg(strKey));
        db.transaction();
        query.prepare(QStringLiteral("insert into ResultInfo Values(1,?,?,0,?,1616,1080)"));
        for (int i = 1; i <= i32Results; ++i) {
            query.addBindValue(qint64(i) * 4000000);
            query.addBindValue(qint64(i) * 4000000 + 1500000);
            query.addBindValue(i);
            query.exec();
        }
        db.commit();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("fill"));

    int i32Loaded = 0;
    for (auto _ : state) {
        history.schedule().mfCloseDatabase();
        std::unique_ptr<QList<SShowInfo>> pResults(history.schedule().mfLoadResult());
        i32Loaded = pResults ? pResults->size() : -1;
    }
    state.counters["results"] = i32Loaded;
}
BENCHMARK(BM_LoadResult)->Arg(0)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
