#pragma once
// The sorting proxy of the fragment tables. It orders rows by the same keys
// the table model gives under CTableModel::SortRole, but reads them from the
// records, and for a sort of the whole table from keys taken once before it:
// a sort of a large history makes millions of comparisons, and going through
// data() and QVariant for each stalled the window for a good part of a second
// at 100,000 finds.

#include <QSortFilterProxyModel>
#include <QVector>

class CTableModel;

class CSortModel : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    explicit CSortModel(QObject *pParent = nullptr);

    void setSourceModel(QAbstractItemModel *pSourceModel) override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // One row per photo: a raw file's picture is left out while a better
    // one of the same photo is among the rows (the full-size JPEG before the
    // preview, the preview before the thumbnail), which stands for the
    // photo. A better one that comes later hides the others as it arrives
    // (the table model tells their rows).
    void mfSetOnePerPhoto(bool bOn);
    bool mfOnePerPhoto() const { return m_bOnePerPhoto; }
    // Leaves out the finds whose picture is damaged (CPhotoTally::mfIsDamaged):
    // a thumbnail whose photo is gone is a whole picture and stays.
    void mfSetHideDamaged(bool bOn);
    bool mfHideDamaged() const { return m_bHideDamaged; }

protected:
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;
    bool filterAcceptsRow(int source_row, const QModelIndex &source_parent) const override;

private:
    qlonglong mfKey(int i32SourceRow, int i32Column) const;
    void mfForgetKeys();

    // The source when it is a table model; any other source sorts the
    // ordinary way.
    CTableModel *m_pTableModel = nullptr;
    // Keys of column m_i32KeyColumn by source row, for the rows the source
    // had when the sort began; rows added since are keyed from their records.
    // Forgotten before the source removes, moves or reorders rows.
    QVector<qlonglong> m_qvKeys;
    int m_i32KeyColumn = -1;
    bool m_bOnePerPhoto = false;
    bool m_bHideDamaged = false;
};
