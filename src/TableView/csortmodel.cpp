/*
 * Sorts and filters the rows of a CTableModel. sort() reads one key per source row for the sorted
 * column into m_qvKeys before the base sort runs, and lessThan then compares those cached keys
 * instead of asking the model on each comparison. Any source change that can move rows or alter
 * data drops the cache, and rows it lacks are asked of the model directly. The two switches hide
 * rows through filterAcceptsRow.
 */
#include "TableView/csortmodel.h"

#include "TableView/ctablemodel.h"

CSortModel::CSortModel(QObject *pParent)
    : QSortFilterProxyModel(pParent)
{
}

void CSortModel::setSourceModel(QAbstractItemModel *pSourceModel)
{
    if (sourceModel())
        disconnect(sourceModel(), nullptr, this, nullptr);
    // Cached keys index the old model's rows, so they must not survive a model swap.
    mfForgetKeys();
    m_pTableModel = qobject_cast<CTableModel *>(pSourceModel);
    QSortFilterProxyModel::setSourceModel(pSourceModel);
    if (!pSourceModel)
        return;
    // Before the base proxy hears of the change and compares rows again.
    connect(pSourceModel, &QAbstractItemModel::rowsAboutToBeRemoved, this, &CSortModel::mfForgetKeys);
    connect(pSourceModel, &QAbstractItemModel::rowsAboutToBeMoved, this, &CSortModel::mfForgetKeys);
    connect(pSourceModel, &QAbstractItemModel::modelAboutToBeReset, this, &CSortModel::mfForgetKeys);
    connect(pSourceModel, &QAbstractItemModel::layoutAboutToBeChanged, this, &CSortModel::mfForgetKeys);
    connect(pSourceModel, &QAbstractItemModel::dataChanged, this, &CSortModel::mfForgetKeys);
    // Rows inserted at or past the cache's end leave cached indices valid: with 10 keys, an insert
    // at row 10 keeps them, and mfKey asks the model for the new rows.
    connect(pSourceModel, &QAbstractItemModel::rowsAboutToBeInserted, this, [this](const QModelIndex &, int i32First) {
        if (i32First < m_qvKeys.size())
            mfForgetKeys();
    });
}

void CSortModel::sort(int column, Qt::SortOrder order)
{
    mfForgetKeys();
    if (m_pTableModel && column >= 0 && column < m_pTableModel->columnCount()) {
        const int i32Rows = m_pTableModel->rowCount();
        // One key per source row, read once, so comparisons do not each go back to the model.
        m_qvKeys.resize(i32Rows);
        for (int i = 0; i < i32Rows; ++i)
            m_qvKeys[i] = m_pTableModel->mfKeyOf(i, column);
        m_i32KeyColumn = column;
    }
    QSortFilterProxyModel::sort(column, order);
}

qlonglong CSortModel::mfKey(int i32SourceRow, int i32Column) const
{
    // A row beyond the cache (appended after the sort) or another column asks the model.
    if (i32Column == m_i32KeyColumn && i32SourceRow < m_qvKeys.size())
        return m_qvKeys.at(i32SourceRow);
    return m_pTableModel->mfKeyOf(i32SourceRow, i32Column);
}

bool CSortModel::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    // Any other role, or indexes from another model, use the base comparison.
    if (!m_pTableModel || sortRole() != CTableModel::SortRole || left.model() != m_pTableModel
        || right.model() != m_pTableModel)
        return QSortFilterProxyModel::lessThan(left, right);
    const qlonglong llLeft = mfKey(left.row(), left.column()), llRight = mfKey(right.row(), right.column());
    // Finds without a time, camera or source come after the others, in
    // either order: the sort reverses by asking the other way round.
    const int i32Column = left.column();
    if ((i32Column == CTableModel::TakenColumn || i32Column == CTableModel::CameraColumn
         || i32Column == CTableModel::SourceColumn)
        && (llLeft == 0) != (llRight == 0))
        return sortOrder() == Qt::AscendingOrder ? llRight == 0 : llLeft == 0;
    return llLeft < llRight;
}

void CSortModel::mfForgetKeys()
{
    m_qvKeys.clear();
    m_i32KeyColumn = -1;
}

void CSortModel::mfSetOnePerPhoto(bool bOn)
{
    // An unchanged switch skips re-running the filter over every row.
    if (bOn == m_bOnePerPhoto)
        return;
    m_bOnePerPhoto = bOn;
    invalidateFilter();
}

void CSortModel::mfSetHideDamaged(bool bOn)
{
    if (bOn == m_bHideDamaged)
        return;
    m_bHideDamaged = bOn;
    invalidateFilter();
}

bool CSortModel::filterAcceptsRow(int source_row, const QModelIndex &source_parent) const
{
    // Child indexes and rows outside the record range always pass.
    if ((!m_bOnePerPhoto && !m_bHideDamaged) || !m_pTableModel || source_parent.isValid() || source_row < 0
        || source_row >= m_pTableModel->mfRecordCount())
        return true;
    const SShowInfo &sInfo = m_pTableModel->mfShowInfo(source_row);
    if (m_bHideDamaged && CPhotoTally::mfIsDamaged(sInfo))
        return false;
    return !m_bOnePerPhoto || !m_pTableModel->mfTally().mfBetterFound(sInfo);
}
