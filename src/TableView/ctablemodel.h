#pragma once
// The list model behind both fragment tables (the results table and the merge
// list). Appending a record and showing it as a row are separate steps: a scan
// appends records cheaply as fragments are found, and the rows are announced
// to the views later in one batch, so the views' work does not grow with the
// rate of finds.

#include "Save/ccardfiletable.h"
#include "ScanFragment/cphototally.h"
#include "ScanFragment/scanrecords.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>

class QMutex;

class CTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit CTableModel(QObject *pParent = nullptr);
    ~CTableModel() override;

    // Bounds checked here rather than through rowCount() and columnCount():
    // a sort asks for two indexes per comparison.
    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // Announces rows whose records are already in the list; it never changes
    // the list. Refuses anything but the next pending records.
    bool insertRows(int row, int count, const QModelIndex &parent = QModelIndex()) override;

    // Appends a record without showing it.
    void mfAddShowInfo(SShowInfo sShowInfo);
    // Appends records and shows them at once, in one insertion. Meant for a
    // model with no pending records (right after a clear, and the merge list).
    void mfAddShowInfoList(const QList<SShowInfo> &qlShowInfo);
    // Removes every row and every pending record.
    void mfClear();
    // Removes the given shown rows (source rows, any order).
    void mfRemoveRows(QList<int> qlRows);
    // Puts the shown rows in the given order: qlRows lists every shown source
    // row once, the one to come first first.
    bool mfReorder(const QList<int> &qlRows);
    // Whether a record of this fragment is held, shown or pending.
    bool mfContains(int32_t i32FileID) const;

    // The order a column takes when its header is first clicked.
    void mfSetInitialSortOrder(Qt::SortOrder eOrder) { m_eInitialSortOrder = eOrder; }
    // Sort keys under this role: the number of the name and the pixel count,
    // so that 320*240 sorts below 1616*1080 and 0100 above 0010.
    static constexpr int SortRole = Qt::UserRole;
    // The key of a record's cell in a column under SortRole; the card's
    // columns need the model's card files (mfKeyOf).
    static qlonglong mfSortKey(const SShowInfo &sInfo, int i32Column);
    qlonglong mfKeyOf(int i32Row, int i32Column) const;

    // The card's files as the history keeps them: the name and time of the
    // file that holds each find fill the last two columns.
    void mfSetCardFiles(const std::vector<SStoredCardFile> &vFiles);
    static constexpr int CardNameColumn = 4;
    static constexpr int CardTimeColumn = 5;
    // The photo's own tags, and the scanned source (image file or disk)
    // each find came from.
    static constexpr int TakenColumn = 6;
    static constexpr int CameraColumn = 7;
    static constexpr int SourceColumn = 8;

    // The task's sources, by path: their names fill the source column.
    // Sources with the same file name are told apart by their folders.
    void mfSetSources(const QStringList &qlPaths);
    int mfSourceCount() const { return m_hashSource.size(); }
    // "2024-05-06 07:08:10" for a time as the history keeps it.
    static QString mfTakenText(const QString &qsTaken);

    // The record behind a source row (shown or pending).
    const SShowInfo &mfShowInfo(int i32Row) const { return m_qlShowInfo.at(i32Row); }
    // Records appended so far, shown or not.
    int mfRecordCount() const { return m_qlShowInfo.size(); }

    // Cell texts, shared with anyone who needs the same names.
    static QString mfThumbPath(int32_t i32FileID);
    static QString mfFileName(int32_t i32FileID);
    static QString mfSizeText(int32_t i32Width, int32_t i32Height);
    // The state column: whether the picture is whole and whether the raw
    // file that holds it can be exported.
    static QString mfStateText(int32_t i32Complete, bool bRawFile, bool bRawDamaged = false);
    // The state of a thumbnail whose photo is gone (CPhotoTally::mfPhotoLost):
    // the thumbnail itself stays a whole find.
    static QString mfLostPhotoText(int32_t i32Complete);
    // The state of a find whose raw file the card no longer chains but that
    // was put back together from its pieces, and what it means.
    static QString mfReassembledText(int32_t i32Complete);
    static QString mfReassembledTip();
    // Finds whose raw file was put back together (CFindReassembly), by id;
    // their state says so. Cleared with the rows.
    void mfSetReassembled(const QSet<int32_t> &setIds);
    bool mfIsReassembled(int32_t i32FileID) const { return m_setReassembled.contains(i32FileID); }

    // Finds, photos and whole raw files among the shown rows.
    const CPhotoTally &mfTally() const { return m_tally; }

signals:
    // The shown rows changed, and with them the tally.
    void signalTallyChanged();

public slots:
    // Shows every pending record, in one insertion.
    void slotUpdate();

private:
    // Counts the shown rows again (after rows were removed or moved).
    void mfRetally();

    // Ranks of the camera names, in the order they sort; made again when
    // records [i32From, i32To) bring a new name (rarely: a card holds few
    // cameras).
    void mfRankCameras(int i32From, int i32To);

    static constexpr int kColumns = 9;
    struct SCardCell
    {
        QString qsName, qsPath, qsTime;
        bool bDeleted = false;
        bool bCodingNotChecked = false; // written by name, its raw coding unproved
        qlonglong llNameKey = 0, llTimeKey = 0;
    };
    QHash<int32_t, SCardCell> m_hashCard; // by fragment id
    QSet<int32_t> m_setReassembled;
    struct SSourceCell
    {
        QString qsName, qsPath;
        qlonglong llKey = 0;
    };
    QHash<uint32_t, SSourceCell> m_hashSource; // by source key
    QHash<QString, qlonglong> m_hashCameraRank;
    QList<SShowInfo> m_qlShowInfo;
    int m_i32ShowCount = 0;
    Qt::SortOrder m_eInitialSortOrder = Qt::AscendingOrder;
    QMutex *m_pMutex = nullptr;
    CPhotoTally m_tally; // of the shown rows, tagged by source row
};
