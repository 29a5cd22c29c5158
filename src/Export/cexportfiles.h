#pragma once
// The export worker: copies found fragments, byte for byte, out of the
// sources they were found in, either one file per fragment or all of them
// concatenated into one file. One worker per export, on its own thread.

#include "CardFiles/cfindreassembly.h"
#include "Export/exportshape.h"
#include "Export/sprogress.h"
#include "History/cscanhistory.h"
#include "ScanFragment/scanrecords.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>

class CExportFiles : public QThread
{
    Q_OBJECT
public:
    // Sources are read in chunks of this size, at offsets that are multiples
    // of it counted from the start of the source, so every read of a raw
    // device covers whole 512-byte sectors.
    static constexpr int64_t s_i64ChunkSize = 102400;
    static constexpr int64_t s_i64BufferSize = 10485760;

    explicit CExportFiles(QObject *pParent = nullptr);
    ~CExportFiles() override;

    // Takes ownership of qlpExportList. i32SeparateFiles 1: strExportPath is
    // a folder that receives one "<id>.ARW" file per fragment (or what the
    // mode set by mfSetExportAs writes); 0: it is the
    // file that receives all fragments in list order. A null list starts
    // nothing.
    void mfStartExport(QList<long> *qlpExportList, const QString &strExportPath, int32_t i32SeparateFiles);
    // What separate files hold (fragments unless told otherwise); set before
    // mfStartExport. A merged export always joins fragments.
    void mfSetExportAs(EExportAs eAs) { m_eExportAs = eAs; }
    EExportAs mfExportAs() const { return m_eExportAs; }
    // Finds that had nothing to write in the chosen mode (no raw file);
    // read it once the thread has finished. They are neither written nor
    // failed.
    QList<long> mfNothingToWriteIds() const { return m_sShape.qlNothing; }
    // Raw files put back together from their pieces (CFindReassembly), by
    // find id; set before mfStartExport. A raw export writes one for a find
    // that has no raw file of its own, once per container, under the name of
    // the first such find asked for, by the same rules for names taken as
    // any other file; the other finds of the container share it.
    void mfSetReassembled(const std::map<int32_t, SFindReassembly> &mapReassembled);
    // Finds whose file was written (or found already in place) from pieces,
    // one per file, in export order; read it once the thread has finished.
    // They are in mfWrittenIds() too.
    QList<long> mfReassembledIds() const { return m_qlReassembledIds; }
    // Finds whose raw file was written for another find of the export (a
    // thumbnail beside its preview); they are in mfWrittenIds() too. Read it
    // once the thread has finished.
    QList<long> mfSharedIds() const { return m_qlSharedIds; }
    // Damaged raw files written with zeros in place of sectors that could
    // not be read: id -> those stretches, as byte offsets in the written
    // file; read it once the thread has finished.
    QHash<long, QList<QPair<qint64, qint64>>> mfZeroFilled() const { return m_hashZeroFilled; }

    // Copies the record's bytes [i64StartPos, i64EndPos) from pSource to
    // pOutput (either may be null: then nothing is written). Returns true
    // only when every byte of the fragment was written.
    bool mfCopyFragment(const SFragmentFileInfo *pFragment, FILE *pOutput, FILE *pSource);

    // Opens a stream without stdio's own buffer: chunks already go through
    // m_pBuffer, and an unbuffered stream turns each chunk into one read or
    // write of the file, so a failing write surfaces at the fragment it
    // belongs to rather than at a later flush.
    static FILE *mfOpenStream(const char *pPath, const char *pMode);

    // What happens when an output's final name already holds a different
    // file. A file with the very bytes about to be written counts as written
    // whatever the choice.
    enum class ECollision
    {
        Refuse,   // leave it, and count the fragment as not written
        Replace,  // put the new file in its place
        Skip,     // leave it, and count the fragment as skipped
        KeepBoth, // write the new file under the next free "<name>-<n>" name
    };
    // Set before mfStartExport; Refuse unless set.
    void mfSetCollision(ECollision eCollision) { m_eCollision = eCollision; }

    // The file a separate-files export writes for a fragment id in a mode.
    // A raw file or picture whose find lies in a file the card still names
    // carries that name after the id ("000012-DSC01436.ARW"): the id keeps
    // names apart where the camera's numbers repeat across folders, and the
    // camera's own JPEG ("DSC01436.JPG") is never met. qsCardBase is the
    // card's name without its extension, already made safe.
    static QString mfSeparateFileName(const QString &qsFolder, int32_t i32FileID, EExportAs eAs = EExportAs::Fragment,
                                      const QString &qsCardBase = QString());
    // Card names by find id (see mfSeparateFileName); set before mfStartExport.
    void mfSetCardNames(const QHash<long, QString> &hashCardBases) { m_hashCardBases = hashCardBases; }
    // The file this export writes, or would write, for a find.
    QString mfOutputName(long lId) const
    {
        return mfSeparateFileName(m_qsExportPath, int32_t(lId), m_eExportAs, m_hashCardBases.value(lId));
    }

    // Folder (separate files) or file (merged) the export writes to.
    QString mfExportPath() const { return m_qsExportPath; }
    bool mfSeparateFiles() const { return m_bSeparateFiles != 0; }

    // Outcome, meaningful once signalExportOver() or
    // signalShowLoseOrSuccess(false) has been emitted.
    int32_t mfRequestedCount() const { return m_i32Requested.load(); }
    // Separate files: the files that could not be written whole (a raw file
    // shared by several finds is one), and ids the history does not know.
    // Merged: the fragments that are not in a merged file.
    int32_t mfFailedCount() const { return m_i32Failed.load(); }
    // True when the stop button cut the export short.
    bool mfWasInterrupted() const { return m_bInterrupted.load(); }
    // Ids written whole, in export order; read it once the thread has finished.
    // An identical file already in place counts as written.
    QList<long> mfWrittenIds() const { return m_qlWrittenIds; }
    // Separate files put in place, identical ones already there included:
    // fewer than mfWrittenIds() when finds share a raw file.
    int32_t mfWrittenFileCount() const { return m_i32FilesWritten; }
    // Read once the thread has finished, like mfWrittenIds().
    // Final names that held a different file and were left alone (Refuse).
    QStringList mfRefusedNames() const { return m_qslRefused; }
    // Fragments left out because their name was taken (Skip).
    int32_t mfSkippedCount() const { return m_i32Skipped; }
    // Names chosen under KeepBoth, beside the taken ones.
    QStringList mfRenamedNames() const { return m_qslRenamed; }
    // Outputs that could not be finished and were deleted, so that no short
    // file is left under a final name.
    int32_t mfRemovedPartialCount() const { return m_i32RemovedPartial; }

    // Written by the dialog's close button on the user-interface thread.
    std::atomic<bool> m_bStop{false};

signals:
    void signalShowLoseOrSuccess(bool bSuccess);
    void signalShowProgress(SProgress sProgress);
    void signalExportOver();

public slots:
    void slotShowProgress();

protected:
    void run() override;

private:
    // An output being written: bytes go to a new file of its own beside the
    // final name, which is touched only once the output is whole.
    struct SPartialOutput
    {
        FILE *pFile = nullptr;
        QByteArray baPartialName;
        QByteArray baFinalName;
    };
    enum class EFinished
    {
        Written,
        Identical,
        Skipped,
        Refused,
        Renamed,
        Incomplete,
    };
    static bool mfOpenPartial(const QByteArray &baFinalName, SPartialOutput *pOutput);
    // Closes the output; a whole one is put in place by the collision rule,
    // anything else is deleted.
    EFinished mfFinishOutput(SPartialOutput *pOutput, bool bWhole);
    EFinished mfPlaceWhole(const SPartialOutput &sOutput);
    bool mfSameContents(const char *pPathA, const char *pPathB);
    void mfCountFinished(EFinished eFinished, int32_t i32FileID, const QByteArray &baFinalName, int32_t *pFailed);

    // Opening an output for writing truncates it; when it is the very image
    // or device the fragments are read from, that would destroy them.
    static bool mfIsSameFile(const char *pOutput, const char *pSource);
    // Builds "<folder>/<id><suffix of the mode>" in pName; false when it does not fit.
    bool mfBuildOutputName(char *pName, int32_t i32FileID) const;
    bool mfExportOne(const SFragmentFileInfo *pFragment, FILE *pMergedOutput);
    // The raw files of finds with nothing else to write that were put back
    // together, in the order asked for; each file that fails adds one to
    // *pFailed.
    void mfExportReassembled(const QList<long> &qlRequested, int32_t *pFailed);
    bool mfWriteReassembled(long lId, const SFindReassembly &sFile, int32_t *pFailed);
    // A chunk whose read came back short, read again around the sectors the
    // judgement found unreadable in a damaged raw file: those may fail and
    // become zeros, any other failure fails the file.
    bool mfReadAroundUnread(const SFragmentFileInfo *pFragment, FILE *pSource, int64_t i64ChunkAt, int64_t i64From,
                            int64_t i64To);

    RecordList m_pFragmentList;
    QList<long> *m_pExportList = nullptr;
    QString m_qsExportPath;
    std::atomic<int64_t> m_i64TotalSize{0};
    std::atomic<int64_t> m_i64ExportedSize{0};
    int64_t m_i64FragmentExported = 0;
    char *m_pBuffer = nullptr;
    int32_t m_bSeparateFiles = 1;

    std::atomic<int32_t> m_i32Requested{0};
    std::atomic<int32_t> m_i32Failed{0};
    std::atomic<bool> m_bInterrupted{false};
    QList<long> m_qlWrittenIds;
    QList<long> m_qlSharedIds;
    int32_t m_i32FilesWritten = 0;
    EExportAs m_eExportAs = EExportAs::Fragment;
    SExportShape m_sShape;
    ECollision m_eCollision = ECollision::Refuse;
    QStringList m_qslRefused;
    QStringList m_qslRenamed;
    int32_t m_i32Skipped = 0;
    int32_t m_i32RemovedPartial = 0;
    QByteArray m_baRenamedTo;
    QHash<long, QList<QPair<qint64, qint64>>> m_hashZeroFilled;
    QHash<long, QString> m_hashCardBases;
    std::map<int32_t, SFindReassembly> m_mapReassembled;
    QList<long> m_qlReassembledIds;
};

// Number of export workers that exist; the results page stays put while it is
// not zero.
extern std::atomic<int32_t> g_i32ExportCount;
