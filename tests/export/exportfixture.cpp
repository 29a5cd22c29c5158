/*
 * Builds a scan history on disk for the export tests. The constructor makes sure a global schedule
 * exists. open writes each source file, saves one task per source into a new database and loads
 * the tasks back. addFragment and addRawFind then save finds that point at those loaded paths, so
 * open must come first. The destructor closes the database, which needs g_pSchedule to be set at
 * that point.
 */
#include "exportfixture.h"

#include "Save/cschedule_video.h"

#include <QFile>
#include <cstring>
#include <gtest/gtest.h>
#include <random>

ExportHistory::ExportHistory()
{
    // One schedule is created the first time and reused by later histories.
    if (!g_pSchedule)
        g_pSchedule = new CSchedule;
}

ExportHistory::~ExportHistory()
{
    g_pSchedule->mfCloseDatabase();
}

void ExportHistory::open(const QList<QByteArray> &qlSources)
{
    m_qlSources = qlSources;
    QList<STaskInfo> qlTask;
    for (int i = 0; i < qlSources.size(); ++i) {
        const QString strPath = m_dir.file(QString("source%1.img").arg(i));
        ASSERT_TRUE(writeFile(strPath, qlSources.at(i)));
        m_qlSourcePaths << strPath;
        // Each path lives in its own fixed-size buffer, owned by the history, so the task's pPath
        // stays valid. strncpy leaves no terminator when the path fills the buffer, which is why
        // the last byte is set by hand.
        m_vPathBuffers.emplace_back(new char[g_i32PathBufferSize]);
        std::strncpy(m_vPathBuffers.back().get(), QFile::encodeName(strPath).constData(), g_i32PathBufferSize - 1);
        m_vPathBuffers.back()[g_i32PathBufferSize - 1] = '\0';
        STaskInfo sItem;
        sItem.pPath = m_vPathBuffers.back().get();
        sItem.i64TaskSize = qlSources.at(i).size();
        // One task fragment covers the whole source, from 0 to its size.
        sItem.qlFragments << STaskFragmentInfo{0, sItem.i64TaskSize};
        qlTask << sItem;
    }

    g_pSchedule->mfCreateDatabase(g_strNewDatabase);
    g_pSchedule->mfSaveTaskProInfo(SScanProgressInfo(), 1);
    g_pSchedule->mfSaveTaskInfo(qlTask, 1);
    delete g_pSchedule->mfLoadResult();
    SScanProgressInfo sProgress;
    // The reloaded tasks provide the pPath values used by addRawFind.
    ASSERT_TRUE(g_pSchedule->mfLoadTaskForResume(&sProgress, &m_qlLoadedTask));
    ASSERT_EQ(m_qlLoadedTask.size(), qlSources.size());
}

void ExportHistory::addFragment(int i32Source, long i32FileID, int64_t i64Start, int64_t i64End)
{
    // A raw range of -1, -1 marks a find without a raw file.
    addRawFind(i32Source, i32FileID, i64Start, i64End, -1, -1);
}

void ExportHistory::addRawFind(int i32Source, long i32FileID, int64_t i64Start, int64_t i64End, int64_t i64RawStart,
                               int64_t i64RawEnd, const std::vector<std::pair<int64_t, int64_t>> &vUnread)
{
    auto *pFragment = new SFragmentFileInfo;
    pFragment->i64RawStart = i64RawStart;
    pFragment->i64RawEnd = i64RawEnd;
    pFragment->vRawUnread = vUnread;
    pFragment->pPath = m_qlLoadedTask.at(i32Source).pPath;
    pFragment->i64StartPos = i64Start;
    pFragment->i64EndPos = i64End;
    pFragment->i32Width = 640;
    pFragment->i32Height = 480;
    pFragment->pThumbList = new QList<int32_t>{1000};
    // The id is narrowed to int32_t.
    pFragment->i32FileID = int32_t(i32FileID);
    g_pSchedule->mfSaveFragmentFileInfo(pFragment);
}

QByteArray patternBytes(int64_t i64Size, uint32_t u32Seed)
{
    QByteArray baData(int(i64Size), '\0');
    // A fixed seed gives the same bytes on every run. Different seeds make each source distinct,
    // so bytes taken from the wrong place fail the comparisons.
    std::mt19937 rng(u32Seed);
    for (char &c : baData)
        c = char(rng());
    return baData;
}
