#include "historyfuzz.h"

#include "Save/cschedule_video.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <cstdlib>
#include <cstring>

namespace HistoryFuzz
{
namespace
{
void check(bool bOk)
{
    if (!bOk)
        std::abort();
}
} // namespace

void setUp(int *pArgc, char ***pArgv)
{
    // Loud loaders would drown the fuzzer's own output.
    qputenv("QT_LOGGING_RULES", "*.debug=false");
    static QCoreApplication s_app(*pArgc, *pArgv);
    static QTemporaryDir s_dir;
    check(s_dir.isValid() && QDir::setCurrent(s_dir.path()));
    QDir().mkpath(QStringLiteral("Save"));
    QDir().mkpath(QStringLiteral("thumb"));
    g_pSchedule = new CSchedule;

    // Deriving the key takes 64,000 rounds on every open, a tenth of a second
    // per run, and nothing the loaders do depends on it. Every connection of
    // this process (and the committed seeds, which fuzz_makeseeds writes the
    // same way) uses a single round instead.
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLCIPHER"), QStringLiteral("fuzz-kdf"));
        db.setDatabaseName(QStringLiteral(":memory:"));
        QSqlQuery query(db);
        check(db.open() && query.exec(QStringLiteral("pragma cipher_default_kdf_iter = 1")));
        query.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("fuzz-kdf"));
}

QByteArray buildHistory()
{
    static char s_aPaths[2][g_i32PathBufferSize] = {"/dev/sdz", "./card.img"};
    check(g_pSchedule->mfStartNewHistory());
    QList<STaskInfo> qlTask;
    for (int i = 0; i < 2; ++i) {
        STaskInfo sItem;
        sItem.pPath = s_aPaths[i];
        sItem.i64TaskSize = (i + 1) * 64LL * 1024 * 1024;
        sItem.qlFragments.append(STaskFragmentInfo{0, sItem.i64TaskSize / 2});
        sItem.qlFragments.append(STaskFragmentInfo{sItem.i64TaskSize / 2, sItem.i64TaskSize});
        qlTask.append(sItem);
    }
    SScanProgressInfo sProgress;
    sProgress.i32FinishTaskNumber = 1;
    sProgress.i64ScanTaskFinishSize = 3 * 1024 * 1024;
    g_pSchedule->mfSaveTaskProInfo(sProgress, 1);
    g_pSchedule->mfSaveTaskInfo(qlTask, 1);

    g_pSchedule->mfSetDatabaseName(g_strNewDatabase);
    delete g_pSchedule->mfLoadResult();
    QList<STaskInfo> qlLoaded;
    check(g_pSchedule->mfLoadTaskForResume(&sProgress, &qlLoaded) && qlLoaded.size() == 2);
    for (int i = 1; i <= 3; ++i) {
        auto *pFragment = new SFragmentFileInfo;
        pFragment->pPath = qlLoaded.at(i % 2).pPath;
        pFragment->i64StartPos = i * 1000000LL;
        pFragment->i64EndPos = i * 1000000LL + 40000 * i;
        pFragment->i32Width = 640 * i;
        pFragment->i32Height = 480 * i;
        pFragment->i32FileID = i;
        pFragment->pThumbList = new QList<int32_t>{1000 * i, 2000 * i};
        g_pSchedule->mfSaveFragmentFileInfo(pFragment);
    }
    g_pSchedule->mfCloseDatabase();
    QFile file(QFile::decodeName(g_strNewDatabase));
    check(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

bool placeHistory(const QByteArray &baFile)
{
    QFile file(QFile::decodeName(g_strNewDatabase));
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(baFile) == baFile.size();
}

void loadEverything()
{
    g_pSchedule->mfSetDatabaseName(g_strNewDatabase);
    QList<SShowInfo> *pResults = g_pSchedule->mfLoadResult();
    // A file that is not a readable history yields no results at all.
    if (pResults == nullptr) {
        g_pSchedule->mfCloseDatabase();
        return;
    }

    SScanProgressInfo sProgress;
    QList<STaskInfo> qlTask;
    g_pSchedule->mfLoadTaskForResume(&sProgress, &qlTask);
    for (const STaskInfo &sItem : qAsConst(qlTask)) {
        // Every item keeps a readable path buffer, known or not.
        check(sItem.pPath != nullptr);
        check(::strnlen(sItem.pPath, g_i32PathBufferSize) < size_t(g_i32PathBufferSize));
    }

    // The ids the results page would export, and a few that no history holds.
    auto *pIds = new QList<long>{0, -1, 2147483647L, 4294967297L};
    for (const SShowInfo &sInfo : qAsConst(*pResults))
        pIds->append(sInfo.i32FileID);
    QList<SFragmentFileInfo *> *pRecords = g_pSchedule->mfLoadFragmentFileInfos(pIds);
    // A history whose records cannot be read answers with no list at all.
    const QList<SFragmentFileInfo *> qlNone;
    for (SFragmentFileInfo *pRecord : qAsConst(pRecords ? *pRecords : qlNone)) {
        check(pRecord->pPath != nullptr);
        check(::strnlen(pRecord->pPath, g_i32PathBufferSize) < size_t(g_i32PathBufferSize));
        delete pRecord->pThumbList;
        delete pRecord;
    }
    delete pRecords;
    delete pIds;
    if (!pResults->isEmpty()) {
        SFragmentFileInfo *pOne = g_pSchedule->mfLoadFragmentFileInfoList(pResults->first().i32FileID);
        if (pOne)
            delete pOne->pThumbList;
        delete pOne;
    }
    delete pResults;
    g_pSchedule->mfCloseDatabase();
}
} // namespace HistoryFuzz
