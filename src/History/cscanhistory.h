#pragma once
// The steps every front end takes with the scan history (the selection and
// scan pages, tarnwick-cli, tests): checking that the current history can be
// read, starting a new task, loading what is stored, numbering new finds,
// naming thumbnails and freeing loaded records. All of them go through
// g_pSchedule.

#include "ScanFragment/scanrecords.h"

#include <QList>
#include <QString>

#include <memory>

class CScanHistory
{
public:
    enum class EState
    {
        Readable,
        Missing,    // no current history in the working folder
        Unreadable, // the file exists but cannot be opened (permissions, not a file)
        WrongKeyOrDamaged,
        NoTask, // readable, but holds no scan task with items
        Newer,  // written by a later version of the program
    };

    // Whether the current history can be read: it exists, opens with the
    // configured key and holds a task with items. Changes no file; leaves
    // the history open on success. pError gets an English reason.
    static EState mfCheckReadable(QString *pError = nullptr);
    // The user's words for a state that is not Readable (Chinese, naming the
    // file and saying it was left untouched).
    static QString mfUserMessage(EState eState);
    // The history failure message with its detail below it.
    static QString mfFailureText(const QString &strDetail);

    // A new task is stored after the current history has been moved aside
    // as the previous one; a program ended in between leaves no current
    // history, or one without a task, beside the previous history. This puts
    // the previous one back (the unfinished file goes), true when it did.
    // Only while the working folder is this program's: it takes the lock
    // for the moment when no one holds it, and does nothing while another
    // program holds it (that one may be starting a task right now).
    static bool mfRestoreInterruptedStart(QString *pError = nullptr);
    // What the restoring did, in English and in the user's language.
    static QString mfRestoredReport();
    static QString mfRestoredUserText();

    // Rotates the history and stores the new task with its progress {0, 0}
    // in one transaction; the history stays open for the scan.
    static bool mfStartNewTask(const QList<STaskInfo> &qlTask, QString *pError = nullptr);

    // The stored results in ascending id order, and the id after which new
    // finds are numbered (the highest stored id, so that a gap never hands
    // out an id that exists).
    static bool mfLoadResults(QList<SShowInfo> *pResults, int32_t *pi32LastID, QString *pError = nullptr);
    static int32_t mfHighestFileID(const QList<SShowInfo> &qlResults);

    // Where the thumbnail of a find is kept.
    static QString mfThumbnailPath(int32_t i32FileID);

    // Frees records that the history handed out, their thumbnail lists and
    // the list itself.
    static void mfFreeRecords(QList<SFragmentFileInfo *> *pRecords);
    static void mfFreeRecord(SFragmentFileInfo *pRecord);
};

// A record, or a list of them, as the history hands them out: whoever holds
// one owns it, and it is freed with its thumbnail lists when the holder goes.
struct SFreeRecords
{
    void operator()(QList<SFragmentFileInfo *> *pRecords) const { CScanHistory::mfFreeRecords(pRecords); }
    void operator()(SFragmentFileInfo *pRecord) const { CScanHistory::mfFreeRecord(pRecord); }
};
using RecordList = std::unique_ptr<QList<SFragmentFileInfo *>, SFreeRecords>;
using Record = std::unique_ptr<SFragmentFileInfo, SFreeRecords>;

namespace HistoryRecords
{
// The records of these finds from the open history; null, with its
// message, when it cannot give them.
RecordList load(QList<long> qlIds, QString *pError = nullptr);
// One find's record; null when it is not stored.
Record loadOne(long i32FileID);
} // namespace HistoryRecords
