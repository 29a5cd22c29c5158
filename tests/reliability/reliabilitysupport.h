#pragma once
// What the reliability tests share: an engine driven as the results page
// drives it, the history of a task read back, exports run to their end, and
// tarnwick-cli run as a child process (optionally under a file-size limit).

#include "History/chistoryrecorder.h"
#include "ScanFragment/cscanfragment.h"
#include "ScanFragment/scanrecords.h"

#include <QByteArray>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <ostream>
#include <utility>
#include <vector>

namespace Reliability
{
constexpr qint64 MiB = 1024 * 1024;

// One fragment as the history holds it.
struct SStored
{
    long lId = 0;
    qint64 i64Start = 0;
    qint64 i64End = 0;
    int i32Width = 0;
    int i32Height = 0;
    bool operator==(const SStored &o) const
    {
        return i64Start == o.i64Start && i64End == o.i64End && i32Width == o.i32Width && i32Height == o.i32Height;
    }
};
std::ostream &operator<<(std::ostream &os, const SStored &s);

// An engine whose signals are collected on this thread, as the results page
// receives them.
class CEngineRun
{
public:
    CEngineRun();
    ~CEngineRun();
    CScanFragment &engine() { return *m_pEngine; }
    // Loads the stored results and the task, sets the id counter, starts.
    bool openAndStart();
    // Runs the event loop until i32Runs runs have reported their end.
    void waitOver(int i32Runs = 1);
    // Handles queued signals that have arrived.
    void pump();

    int i32Over = 0;
    int i32Found = 0;
    double dMaxProgress = 0;

private:
    std::unique_ptr<QObject> m_pContext;
    CHistoryRecorder m_history;
    std::unique_ptr<CScanFragment> m_pEngine;
};

// Path buffers that task items borrow; they live as long as the process.
char *pathBuffer(const QString &qsPath);
STaskInfo item(const QString &qsPath, qint64 i64Size = -1);
// A new current history holding the task, as the selection page stores it.
void newHistory(const QList<STaskInfo> &qlTask);
// Every fragment of the open history, sorted by start.
QList<SStored> storedFragments();
// Starts that occur more than once.
QList<qint64> duplicateStarts(const QList<SStored> &qlStored);

// Runs a CExportFiles worker to its end (one file per fragment).
struct SExportResult
{
    int32_t i32Requested = 0;
    int32_t i32Failed = 0;
    QList<long> qlWritten;
};
SExportResult exportFragments(const QList<long> &qlIds, const QString &qsFolder);
QString exportedName(const QString &qsFolder, long lId);
QByteArray fileBytes(const QString &qsPath, qint64 i64Start = 0, qint64 i64Length = -1);

// A byte range [first, second).
using Range = std::pair<qint64, qint64>;
bool contains(const std::vector<Range> &vRanges, qint64 i64Start, qint64 i64End);

// tarnwick-cli as a child process.
struct SCliRun
{
    bool bFinished = false; // false when it had to be killed after the time limit
    bool bCrashed = false;  // ended by a signal
    int iExit = -1;
    QByteArray baOut;
    QByteArray baErr;
};
// i64FileSizeLimit above 0 sets RLIMIT_FSIZE in the child.
SCliRun runCli(const QStringList &qlArgs, qint64 i64FileSizeLimit = 0,
               const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment());
// Fragments of `scan --json` or `list --json` output, in output order.
QList<SStored> parseJsonLines(const QByteArray &baLines);
} // namespace Reliability
