/*
 * Keeps the found fragments as a list of records of which the first m_i32ShowCount are table rows
 * and the rest wait to be shown, and turns each record into cell text, colours, tooltips and
 * 64-bit sort keys. Records are appended under the mutex and announced later by slotUpdate or
 * mfAddShowInfoList through insertRows, which also feeds each new row into the photo tally and the
 * camera ranks. Card files, sources and reassembled ids are side tables keyed by fragment id or
 * source key that fill their columns and send dataChanged when replaced. Removing or reordering
 * rows counts the tally again, since it tags finds by source row.
 */
#include "History/cscanhistory.h"
#include "TableView/ctablemodel.h"

#include <QColor>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QVector>

#include <algorithm>
#include <functional>

CTableModel::CTableModel(QObject *pParent)
    : QAbstractTableModel(pParent)
    , m_pMutex(new QMutex)
{
    // Starts from the same empty state a later clear leaves, with the tally and every side table
    // empty.
    mfClear();
}

CTableModel::~CTableModel()
{
    // Clears while the mutex still exists: mfClear locks it, so it must run before the delete.
    mfClear();
    delete m_pMutex;
}

QModelIndex CTableModel::index(int row, int column, const QModelIndex &parent) const
{
    // Rows are bounded by the shown count, not the record count, so a pending record never gets an
    // index even though its record is held.
    if (parent.isValid() || row < 0 || row >= m_i32ShowCount || column < 0 || column >= kColumns)
        return QModelIndex();
    return createIndex(row, column);
}

int CTableModel::rowCount(const QModelIndex &parent) const
{
    // A flat table: cells have no children.
    if (parent.isValid())
        return 0;
    // The shown count must never pass the records held; data() checks both bounds for the same
    // reason.
    if (m_qlShowInfo.size() < m_i32ShowCount)
        qDebug() << "shown rows exceed the records held:" << m_i32ShowCount << "of" << m_qlShowInfo.size();
    return m_i32ShowCount;
}

int CTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : kColumns;
}

QString CTableModel::mfThumbPath(int32_t i32FileID)
{
    // The thumbnail's path is the history's, so the picture column and the history always agree on
    // where a thumbnail lies.
    return CScanHistory::mfThumbnailPath(i32FileID);
}

QString CTableModel::mfFileName(int32_t i32FileID)
{
    // The id padded to four digits with a fixed extension: 7 gives "0007.ARW", while 12345 keeps
    // all five digits.
    return QString::asprintf("%04d.%s", i32FileID, "ARW");
}

QString CTableModel::mfSizeText(int32_t i32Width, int32_t i32Height)
{
    // Width and height joined by an asterisk, as "320*240".
    return QString::asprintf("%d*%d", i32Width, i32Height);
}

QString CTableModel::mfStateText(int32_t i32Complete, bool bRawFile, bool bRawDamaged)
{
    // 1 is whole, 0 damaged and any other value unknown; the raw-file note is added only for a
    // find that lies inside a raw file.
    const QString qsPicture = i32Complete == 1 ? tr("完整") : i32Complete == 0 ? tr("损坏") : tr("未知");
    if (bRawFile && bRawDamaged)
        return qsPicture + tr(" · 原始文件（已损坏）");
    return bRawFile ? qsPicture + tr(" · 原始文件") : qsPicture;
}

QString CTableModel::mfLostPhotoText(int32_t i32Complete)
{
    // Always passes bRawFile false, so the note about the lost photo replaces any raw-file note.
    return mfStateText(i32Complete, false) + tr(" · 照片已损坏/未找到预览");
}

QString CTableModel::mfReassembledText(int32_t i32Complete)
{
    return mfStateText(i32Complete, false) + tr(" · 原始文件（已拼合）");
}

QString CTableModel::mfReassembledTip()
{
    return tr("存储卡已不再把这个原始文件的几段连在一起；这几段已找回并拼合，整个文件验证完整。"
              "导出原始文件时会写出它，同一张照片的几个片段共用这一个文件。");
}

void CTableModel::mfSetReassembled(const QSet<int32_t> &setIds)
{
    // Only the state column reads this set, so only column 3 of the shown rows is refreshed.
    m_setReassembled = setIds;
    if (m_i32ShowCount > 0)
        emit dataChanged(index(0, 3), index(m_i32ShowCount - 1, 3));
}

QString CTableModel::mfTakenText(const QString &qsTaken)
{
    // A copy, because QString::replace changes the string it is called on: "2024-05-06T07:08:10"
    // becomes "2024-05-06 07:08:10".
    QString qsText = qsTaken;
    return qsText.replace(QLatin1Char('T'), QLatin1Char(' '));
}

qlonglong CTableModel::mfSortKey(const SShowInfo &sInfo, int i32Column)
{
    // The time as a number, 20240506070810; 0 for none, which the sort
    // model keeps after the others.
    if (i32Column == TakenColumn) {
        // Reads the first 14 digits in order and ignores separators, so "2024:05:06 07:08:10" and
        // "2024-05-06T07:08:10" both key 20240506070810.
        qlonglong llKey = 0;
        int i32Digits = 0;
        for (const QChar c : sInfo.qsTaken) {
            if (c.isDigit() && i32Digits < 14) {
                llKey = llKey * 10 + c.digitValue();
                ++i32Digits;
            }
        }
        // A time with fewer than 14 digits keys 0, with a time that is missing.
        return i32Digits == 14 ? llKey : 0;
    }
    if (i32Column == 2)
        return qlonglong(sInfo.i32Width) * qlonglong(sInfo.i32Height);
    if (i32Column == 3)
        return qlonglong((sInfo.i32Complete + 1) * 2 + (sInfo.bRawFile ? 1 : 0));
    return qlonglong(sInfo.i32FileID);
}

void CTableModel::mfSetCardFiles(const std::vector<SStoredCardFile> &vFiles)
{
    // Replaces the old table entirely; finds with no card file then key 0 and show empty cells.
    m_hashCard.clear();
    std::vector<const SStoredCardFile *> vByName;
    for (const SStoredCardFile &s : vFiles)
        if (!s.sFile.vFindIds.empty())
            vByName.push_back(&s);
    // Stable, so names equal but for case keep the order the history gave them.
    std::stable_sort(vByName.begin(), vByName.end(), [](const SStoredCardFile *a, const SStoredCardFile *b) {
        return QString::fromStdString(a->sFile.strShownName)
                   .compare(QString::fromStdString(b->sFile.strShownName), Qt::CaseInsensitive)
               < 0;
    });
    for (size_t i = 0; i < vByName.size(); ++i) {
        const SCardFile &c = vByName[i]->sFile;
        SCardCell cell;
        cell.qsName = QString::fromStdString(c.strShownName);
        cell.qsPath = QString::fromStdString(c.sFile.strFolder.empty() ? c.strShownName
                                                                       : c.sFile.strFolder + "/" + c.strShownName);
        cell.bDeleted = c.sFile.bDeleted;
        cell.bCodingNotChecked = c.eVerdict == ECardVerdict::CodingUnproved;
        const SFsTime &t = c.sFile.sModified;
        if (t.bValid) {
            cell.qsTime =
                QString::asprintf("%04d-%02d-%02d %02d:%02d", t.i32Year, t.i32Month, t.i32Day, t.i32Hour, t.i32Minute);
            // Mixed radix of 13 months, 32 days, 24 hours and 60 minutes and seconds, so larger
            // keys are later times whenever every field is within its range.
            cell.llTimeKey =
                ((((qlonglong(t.i32Year) * 13 + t.i32Month) * 32 + t.i32Day) * 24 + t.i32Hour) * 60 + t.i32Minute) * 60
                + t.i32Second;
        }
        // Names are keyed by their rank in the sorted list, from 1, leaving 0 for finds with no
        // card file.
        cell.llNameKey = qlonglong(i) + 1;
        for (int32_t i32Id : c.vFindIds)
            m_hashCard.insert(i32Id, cell);
    }
    if (m_i32ShowCount > 0)
        emit dataChanged(index(0, CardNameColumn), index(m_i32ShowCount - 1, CardTimeColumn));
}

void CTableModel::mfSetSources(const QStringList &qlPaths)
{
    m_hashSource.clear();
    // A disk by its device path (/dev/sdb), an image file by its name.
    const auto fnName = [](const QString &qsPath) {
        const QString qsName = QFileInfo(qsPath).fileName();
        // Empty file names, as a path ending in a slash gives, also keep the whole path.
        return qsName.isEmpty() || qsPath.startsWith(QLatin1String("/dev/")) ? QDir::toNativeSeparators(qsPath)
                                                                             : qsName;
    };
    QHash<QString, int> hashNameUses;
    for (const QString &qsPath : qlPaths)
        ++hashNameUses[fnName(qsPath)];
    QHash<QString, int> hashShownUses;
    QList<SSourceCell> qlCells;
    for (const QString &qsPath : qlPaths) {
        SSourceCell cell;
        cell.qsPath = QDir::toNativeSeparators(qsPath);
        cell.qsName = fnName(qsPath);
        // card.img twice: a/card.img and b/card.img.
        if (hashNameUses.value(cell.qsName) > 1 && cell.qsName != cell.qsPath)
            cell.qsName = QDir(QFileInfo(qsPath).absolutePath()).dirName() + QLatin1Char('/') + cell.qsName;
        ++hashShownUses[cell.qsName];
        qlCells.append(cell);
    }
    for (SSourceCell &cell : qlCells)
        if (hashShownUses.value(cell.qsName) > 1) // still the same: the whole path
            cell.qsName = cell.qsPath;
    QList<int> qlOrder;
    for (int i = 0; i < qlCells.size(); ++i)
        qlOrder.append(i);
    // Sources are ranked by shown name, case-insensitively and from 1; the key is computed from
    // the path as given, not from its native form.
    std::stable_sort(qlOrder.begin(), qlOrder.end(), [&qlCells](int a, int b) {
        return qlCells.at(a).qsName.compare(qlCells.at(b).qsName, Qt::CaseInsensitive) < 0;
    });
    for (int i = 0; i < qlOrder.size(); ++i) {
        SSourceCell cell = qlCells.at(qlOrder.at(i));
        cell.llKey = qlonglong(i) + 1;
        // The hash key is the same key the tally gives each record, so data() and mfKeyOf find the
        // cell by the record's u32SourceKey.
        m_hashSource.insert(CPhotoTally::mfSourceKey(qlPaths.at(qlOrder.at(i)).toLocal8Bit()), cell);
    }
    if (m_i32ShowCount > 0)
        emit dataChanged(index(0, SourceColumn), index(m_i32ShowCount - 1, SourceColumn));
}

void CTableModel::mfRankCameras(int i32From, int i32To)
{
    bool bNew = false;
    // A cheap first pass: when every name in the range is already ranked, nothing is sorted again
    // and no signal is sent.
    for (int i = i32From; i < i32To && !bNew; ++i) {
        const QString &qsCamera = m_qlShowInfo.at(i).qsCamera;
        bNew = !qsCamera.isEmpty() && !m_hashCameraRank.contains(qsCamera);
    }
    if (!bNew)
        return;
    QStringList qlNames = m_hashCameraRank.keys();
    for (int i = i32From; i < i32To; ++i) {
        const QString &qsCamera = m_qlShowInfo.at(i).qsCamera;
        if (!qsCamera.isEmpty() && !m_hashCameraRank.contains(qsCamera)) {
            m_hashCameraRank.insert(qsCamera, 0);
            qlNames.append(qsCamera);
        }
    }
    // Case-insensitive with a case-sensitive tie-break, so "Canon" and "canon" get distinct ranks
    // instead of an order left to the sort.
    std::sort(qlNames.begin(), qlNames.end(), [](const QString &a, const QString &b) {
        const int i32 = a.compare(b, Qt::CaseInsensitive);
        return i32 != 0 ? i32 < 0 : a < b;
    });
    for (int i = 0; i < qlNames.size(); ++i)
        m_hashCameraRank[qlNames.at(i)] = qlonglong(i) + 1;
    // Rows shown before keep their names but may change their ranks: a
    // sorting proxy hears of it before it places the new rows.
    if (i32From > 0 && m_i32ShowCount > 0)
        emit dataChanged(index(0, CameraColumn), index(std::min(i32From, m_i32ShowCount) - 1, CameraColumn));
}

// Takes no lock and no bounds check: the row must be a held record, as data() ensures before
// calling.
qlonglong CTableModel::mfKeyOf(int i32Row, int i32Column) const
{
    const SShowInfo &sInfo = m_qlShowInfo.at(i32Row);
    if (i32Column == CameraColumn)
        return sInfo.qsCamera.isEmpty() ? 0 : m_hashCameraRank.value(sInfo.qsCamera);
    if (i32Column == SourceColumn) {
        const auto it = m_hashSource.constFind(sInfo.u32SourceKey);
        return it == m_hashSource.constEnd() ? 0 : it->llKey;
    }
    if (i32Column == CardNameColumn || i32Column == CardTimeColumn) {
        const auto it = m_hashCard.constFind(sInfo.i32FileID);
        if (it == m_hashCard.constEnd())
            return 0;
        return i32Column == CardNameColumn ? it->llNameKey : it->llTimeKey;
    }
    return mfSortKey(sInfo, i32Column);
}

QVariant CTableModel::data(const QModelIndex &index, int role) const
{
    // Damaged pictures stand out in the state column, and so do thumbnails
    // of photos that are gone.
    if (role == Qt::ForegroundRole && index.isValid() && index.model() == this && index.column() == 3
        && index.row() >= 0 && index.row() < m_i32ShowCount && index.row() < m_qlShowInfo.size()) {
        const SShowInfo &sInfo = m_qlShowInfo.at(index.row());
        // A damaged picture takes the red colour even when its photo is also lost.
        if (sInfo.i32Complete == 0)
            return QColor(240, 120, 100);
        if (m_tally.mfPhotoLost(sInfo))
            return QColor(255, 185, 56);
    }
    // Foreground was handled above for the state column alone; here every other role, and
    // foreground elsewhere, gives no value.
    if ((role != Qt::DisplayRole && role != SortRole && role != Qt::ToolTipRole) || !index.isValid()
        || index.model() != this)
        return QVariant();
    const int i32Row = index.row();
    if (i32Row < 0 || i32Row >= m_i32ShowCount || i32Row >= m_qlShowInfo.size())
        return QVariant();
    const SShowInfo &sInfo = m_qlShowInfo.at(i32Row);
    if (role == SortRole)
        return mfKeyOf(i32Row, index.column());
    if (index.column() == CardNameColumn || index.column() == CardTimeColumn) {
        const auto it = m_hashCard.constFind(sInfo.i32FileID);
        if (it == m_hashCard.constEnd())
            return QVariant();
        if (role == Qt::ToolTipRole)
            return it->bDeleted ? tr("存储卡上的 %1（已删除，已恢复）").arg(it->qsPath)
                                : tr("存储卡上的 %1").arg(it->qsPath);
        return index.column() == CardNameColumn ? it->qsName : it->qsTime;
    }
    if (index.column() == SourceColumn) {
        const auto it = m_hashSource.constFind(sInfo.u32SourceKey);
        if (it == m_hashSource.constEnd())
            return QVariant();
        return role == Qt::ToolTipRole ? it->qsPath : it->qsName;
    }
    // The card cell is looked up only for the state column; elsewhere the end iterator makes
    // bCodingNotChecked false.
    const auto itCard = index.column() == 3 ? m_hashCard.constFind(sInfo.i32FileID) : m_hashCard.constEnd();
    const bool bCodingNotChecked = itCard != m_hashCard.constEnd() && itCard->bCodingNotChecked;
    // Tooltip precedence in the state column: unchecked coding, then reassembled, then lost photo,
    // then full-size JPEG.
    if (role == Qt::ToolTipRole && bCodingNotChecked)
        return tr("存储卡上的 %1 簇链完整，其中也没有其他文件的痕迹；但它的原始数据用的是本程序尚不能解码的编码，"
                  "因此未经检查。导出存储卡上的文件时会按原名原样写出它。")
            .arg(itCard->qsPath);
    const bool bLost = index.column() == 3 && m_tally.mfPhotoLost(sInfo);
    const bool bReassembled = index.column() == 3 && !sInfo.bRawFile && m_setReassembled.contains(sInfo.i32FileID);
    if (role == Qt::ToolTipRole && bReassembled)
        return mfReassembledTip();
    if (role == Qt::ToolTipRole && bLost)
        return tr("这是原始文件里的小缩略图，它本身完整；但这张照片的预览图没有在它的原始文件里找到，"
                  "或原始文件已损坏：导出它只能得到这张小图。");
    // Newer cameras keep the photo at full size as a JPEG beside the raw
    // data: such a find is the photo itself, whatever became of the raw file.
    if (role == Qt::ToolTipRole && index.column() == 3 && sInfo.i32ContainerRole == RoleFullSize)
        return tr("这是原始文件里的全尺寸 JPEG：与原始文件同一张照片，尺寸与照片相同。"
                  "它完整时，即使原始文件已损坏，这张照片也已找回。");
    // Columns with no special tooltip show none rather than their text.
    if (role == Qt::ToolTipRole)
        return QVariant();
    switch (index.column()) {
    case 0:
        return mfThumbPath(sInfo.i32FileID);
    case 1:
        return mfFileName(sInfo.i32FileID);
    case 2:
        return mfSizeText(sInfo.i32Width, sInfo.i32Height);
    case 3:
        // Display precedence differs from the tooltips': reassembled comes before unchecked
        // coding.
        if (bReassembled)
            return mfReassembledText(sInfo.i32Complete);
        if (bCodingNotChecked)
            return mfStateText(sInfo.i32Complete, false) + tr(" · 存储卡文件（编码未检查）");
        return bLost ? mfLostPhotoText(sInfo.i32Complete)
                     : mfStateText(sInfo.i32Complete, sInfo.bRawFile, sInfo.bRawDamaged);
    case TakenColumn:
        return mfTakenText(sInfo.qsTaken);
    case CameraColumn:
        return sInfo.qsCamera;
    default:
        return QVariant();
    }
}

QVariant CTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Headers give the same starting order for every column.
    if (role == Qt::InitialSortOrderRole && orientation == Qt::Horizontal)
        return int(m_eInitialSortOrder);
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal)
        return QVariant();
    switch (section) {
    case 0:
        return tr("缩略图");
    case 1:
        return tr("名称");
    case 2:
        return tr("尺寸（像素）");
    case 3:
        return tr("状态");
    case CardNameColumn:
        return tr("卡上文件名");
    case CardTimeColumn:
        return tr("卡上时间");
    case TakenColumn:
        return tr("拍摄时间");
    case CameraColumn:
        return tr("相机");
    case SourceColumn:
        return tr("来源");
    default:
        return QVariant();
    }
}

bool CTableModel::insertRows(int row, int count, const QModelIndex &parent)
{
    // Rows can only be the records right behind the shown ones: announcing
    // anything else would tell the views of rows that have no record.
    if (count <= 0 || row < 0 || parent.isValid())
        return false;
    // Only the next pending records may be announced: with 10 shown and 15 held, insertRows(10, 5)
    // passes while insertRows(9, 1) or insertRows(10, 6) is refused.
    if (row != m_i32ShowCount || count > m_qlShowInfo.size() - m_i32ShowCount)
        return false;
    // Ranked before the insertion begins, so the dataChanged for the older rows reaches a sorting
    // proxy before it places the new ones.
    mfRankCameras(row, row + count);
    beginInsertRows(QModelIndex(), row, row + count - 1);
    // The count grows inside the announcement, so that a sorting proxy can
    // read the new rows' texts when it places them.
    m_i32ShowCount += count;
    QVector<int32_t> qvFound; // finds a better picture of their photo outranks now
    for (int i = row; i < m_i32ShowCount; ++i)
        m_tally.mfAdd(m_qlShowInfo.at(i), i, &qvFound);
    endInsertRows();
    // Only rows shown before need a refresh; the new rows are read fresh as they are placed.
    for (int32_t i32Row : qAsConst(qvFound))
        if (i32Row < row)
            emit dataChanged(index(i32Row, 3), index(i32Row, 3));
    emit signalTallyChanged();
    return true;
}

void CTableModel::mfAddShowInfo(SShowInfo sShowInfo)
{
    QMutexLocker locker(m_pMutex);
    // Appends only; the row appears when slotUpdate, which takes the same lock, announces it.
    m_qlShowInfo.append(sShowInfo);
}

void CTableModel::slotUpdate()
{
    QMutexLocker locker(m_pMutex);
    // Nothing pending: no empty insertion is attempted.
    if (m_i32ShowCount == m_qlShowInfo.size())
        return;
    insertRows(m_i32ShowCount, m_qlShowInfo.size() - m_i32ShowCount);
}

void CTableModel::mfAddShowInfoList(const QList<SShowInfo> &qlShowInfo)
{
    if (qlShowInfo.isEmpty())
        return;
    QMutexLocker locker(m_pMutex);
    // Records still pending would otherwise sit between the shown rows and
    // the new ones; they are shown together.
    m_qlShowInfo.append(qlShowInfo);
    // Any records already pending are shown with the new ones in the same insertion.
    insertRows(m_i32ShowCount, m_qlShowInfo.size() - m_i32ShowCount);
}

void CTableModel::mfClear()
{
    QMutexLocker locker(m_pMutex);
    // The sources and the initial sort order are kept; only row-bound tables are emptied.
    m_hashCard.clear();
    m_setReassembled.clear();
    m_hashCameraRank.clear();
    m_tally.mfClear();
    if (m_i32ShowCount > 0) {
        // Removal is announced only while rows are shown; pending records alone vanish without a
        // signal, since no view knew them.
        beginRemoveRows(QModelIndex(), 0, m_i32ShowCount - 1);
        m_qlShowInfo.clear();
        m_i32ShowCount = 0;
        endRemoveRows();
    } else {
        m_qlShowInfo.clear();
    }
    emit signalTallyChanged();
}

void CTableModel::mfRemoveRows(QList<int> qlRows)
{
    QMutexLocker locker(m_pMutex);
    // Descending and without duplicates, so each removal leaves the indexes still to remove valid
    // and none is removed twice.
    std::sort(qlRows.begin(), qlRows.end(), std::greater<int>());
    qlRows.erase(std::unique(qlRows.begin(), qlRows.end()), qlRows.end());
    // From the bottom up, so that the rows still to remove keep their places.
    for (int i32Row : qlRows) {
        // Rows out of range are skipped, including pending records, which have no row.
        if (i32Row < 0 || i32Row >= m_i32ShowCount)
            continue;
        beginRemoveRows(QModelIndex(), i32Row, i32Row);
        m_qlShowInfo.removeAt(i32Row);
        --m_i32ShowCount;
        endRemoveRows();
    }
    // Removing shifts the source rows the tally tagged, and a removed better picture may un-hide
    // others, so the whole tally is rebuilt and every state cell refreshed.
    mfRetally();
    if (m_i32ShowCount > 0)
        emit dataChanged(index(0, 3), index(m_i32ShowCount - 1, 3));
    emit signalTallyChanged();
}

void CTableModel::mfRetally()
{
    m_tally.mfClear();
    // Counts shown rows only, without collecting outranked rows: the caller refreshes every state
    // cell or resets the model.
    for (int i = 0; i < m_i32ShowCount; ++i)
        m_tally.mfAdd(m_qlShowInfo.at(i), i);
}

bool CTableModel::mfReorder(const QList<int> &qlRows)
{
    QMutexLocker locker(m_pMutex);
    // qlRows must be a permutation of the shown rows: right size, each in range and none twice;
    // otherwise nothing changes.
    if (qlRows.size() != m_i32ShowCount)
        return false;
    QVector<bool> qvSeen(m_i32ShowCount, false);
    for (int i32Row : qlRows) {
        if (i32Row < 0 || i32Row >= m_i32ShowCount || qvSeen[i32Row])
            return false;
        qvSeen[i32Row] = true;
    }
    // A reset rather than moves: views drop their indexes and selections, which the caller
    // rebuilds.
    beginResetModel();
    QList<SShowInfo> qlOrdered;
    // Row k takes the record at qlRows[k]: with {2, 0, 1} the third record comes first.
    for (int i32Row : qlRows)
        qlOrdered.append(m_qlShowInfo.at(i32Row));
    qlOrdered.append(m_qlShowInfo.mid(m_i32ShowCount)); // pending records stay behind
    m_qlShowInfo = qlOrdered;
    mfRetally(); // its tags are source rows
    endResetModel();
    return true;
}

bool CTableModel::mfContains(int32_t i32FileID) const
{
    QMutexLocker locker(m_pMutex);
    // Scans every record, pending ones included, so the cost grows with the list.
    for (const SShowInfo &sInfo : m_qlShowInfo)
        if (sInfo.i32FileID == i32FileID)
            return true;
    return false;
}
