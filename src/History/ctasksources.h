#pragma once
// The sources a stored scan task still has to read: whether each can be
// opened and still has the size the task was made with, and pointing an item
// at another path (a card plugged in again under another device name, an
// image moved) once that path is shown to hold the same source. Both front
// ends check before a scan goes on, so that a source that is not there stops
// the scan where it is instead of counting as scanned.

#include "ScanFragment/scanrecords.h"

#include <QList>
#include <QString>

// An item of the task that cannot be scanned as it is.
struct SSourceProblem
{
    int32_t i32TaskNumber = 0;
    QString strPath;
    int64_t i64TaskSize = 0;
    int64_t i64NowSize = -1; // -1: it cannot be opened
};

class CTaskSources
{
public:
    // The items from the resume point's on that cannot be opened or whose
    // size is not the task's.
    static QList<SSourceProblem> mfCheck(const QList<STaskInfo> &qlTask, const SScanProgressInfo &sProgress);
    // The same for the task of the open history; *pdResumed gets the share of
    // the task its resume point covers. False with a reason when the task
    // cannot be loaded.
    static bool mfCheckStored(QList<SSourceProblem> *pProblems, double *pdResumed = nullptr, QString *pError = nullptr);

    // One problem in English, for the command line and logs.
    static QString mfDescribe(const SSourceProblem &sProblem);
    // The problems in the user's language, each naming its source.
    static QString mfUserText(const QList<SSourceProblem> &qlProblems);

    enum class EPoint
    {
        Pointed,
        NoSuchItem,
        CannotOpen,
        OtherSize,
        OtherBytes,
        HistoryFailed,
    };
    struct SPointResult
    {
        EPoint eResult = EPoint::NoSuchItem;
        QString strNewPath; // absolute
        int64_t i64TaskSize = 0;
        int64_t i64NowSize = -1;  // of the new path
        int64_t i64SampleAt = -1; // where the bytes were compared; -1 when the history holds none (size only)
        QString strReason;        // English, for every result but Pointed
    };
    // Makes strNewPath the source of the open history's item i32TaskNumber:
    // only when it opens, has the item's size and, where the history holds
    // bytes of the item, the same bytes there. The history is left as it was
    // otherwise.
    static SPointResult mfPointTo(int32_t i32TaskNumber, const QString &strNewPath);
    // Why pointing was refused, in the user's language.
    static QString mfUserText(const SPointResult &sResult);
};
