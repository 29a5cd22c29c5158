#pragma once
// A real, encrypted scan history in a temporary working directory, holding
// one task over a few source files, so that an export can look fragments up
// by id exactly as it does in the program.

#include "ScanFragment/scanrecords.h"
#include "testsupport.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

class ExportHistory
{
public:
    ExportHistory();
    ~ExportHistory();

    // Writes each source file with its bytes, stores a task over them in a
    // fresh history and opens it as the results page does.
    void open(const QList<QByteArray> &qlSources);
    // Stores fragment i32FileID as the range [i64Start, i64End) of source i.
    void addFragment(int i32Source, long i32FileID, int64_t i64Start, int64_t i64End);
    // The same with a raw file [i64RawStart, i64RawEnd) of the source around
    // it, damaged by the unreadable stretches vUnread when any are given.
    void addRawFind(int i32Source, long i32FileID, int64_t i64Start, int64_t i64End, int64_t i64RawStart,
                    int64_t i64RawEnd, const std::vector<std::pair<int64_t, int64_t>> &vUnread = {});

    QString sourcePath(int i32Source) const { return m_qlSourcePaths.at(i32Source); }
    QByteArray sourceBytes(int i32Source) const { return m_qlSources.at(i32Source); }
    const ScopedWorkDir &dir() const { return m_dir; }

private:
    ScopedWorkDir m_dir;
    QList<QByteArray> m_qlSources;
    QStringList m_qlSourcePaths;
    std::vector<std::unique_ptr<char[]>> m_vPathBuffers;
    QList<STaskInfo> m_qlLoadedTask;
};

// Reproducible bytes that differ at every offset worth comparing.
QByteArray patternBytes(int64_t i64Size, uint32_t u32Seed);
