#include "crawunreadtable.h"

#include <QSqlQuery>
#include <QVariant>

bool CRawUnreadTable::mfSave(QSqlDatabase &db, int32_t i32TaskProInfoID, const SFragmentFileInfo &sRecord)
{
    if (sRecord.vRawUnread.empty() || sRecord.i64RawEnd <= 0)
        return true;
    QSqlQuery query(db);
    if (!query.prepare(QStringLiteral("insert into RawUnreadInfo(TaskProInfoID,FragmentFileID,StartPos,EndPos) "
                                      "Values(?,?,?,?)")))
        return false;
    for (const auto &u : sRecord.vRawUnread) {
        query.addBindValue(i32TaskProInfoID);
        query.addBindValue(sRecord.i32FileID);
        query.addBindValue(qlonglong(u.first));
        query.addBindValue(qlonglong(u.second));
        if (!query.exec())
            return false;
    }
    return true;
}

void CRawUnreadTable::mfLoad(QSqlDatabase &db, int32_t i32TaskProInfoID, SFragmentFileInfo *pRecord)
{
    pRecord->vRawUnread.clear();
    if (pRecord->i64RawEnd <= 0)
        return;
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(QStringLiteral("select StartPos, EndPos from RawUnreadInfo where TaskProInfoID = ? and "
                                      "FragmentFileID = ? order by StartPos")))
        return;
    query.addBindValue(i32TaskProInfoID);
    query.addBindValue(pRecord->i32FileID);
    if (!query.exec())
        return;
    Stretches vStretches;
    while (query.next())
        vStretches.push_back({query.value(0).toLongLong(), query.value(1).toLongLong()});
    mfApply(vStretches, pRecord);
}

QHash<int32_t, CRawUnreadTable::Stretches> CRawUnreadTable::mfLoadAll(QSqlDatabase &db, int32_t i32TaskProInfoID)
{
    QHash<int32_t, Stretches> hashStretches;
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(QStringLiteral("select FragmentFileID, StartPos, EndPos from RawUnreadInfo "
                                      "where TaskProInfoID = ? order by FragmentFileID, StartPos")))
        return hashStretches;
    query.addBindValue(i32TaskProInfoID);
    if (query.exec())
        while (query.next())
            hashStretches[query.value(0).toInt()].push_back({query.value(1).toLongLong(), query.value(2).toLongLong()});
    return hashStretches;
}

void CRawUnreadTable::mfApply(const Stretches &vStretches, SFragmentFileInfo *pRecord)
{
    pRecord->vRawUnread.clear();
    if (pRecord->i64RawEnd <= 0)
        return;
    for (const auto &u : vStretches) {
        // A damaged row must not make an export zero bytes outside the file.
        if (u.first < pRecord->i64RawStart || u.second <= u.first || u.second > pRecord->i64RawEnd)
            continue;
        pRecord->vRawUnread.push_back(u);
    }
}

QSet<int32_t> CRawUnreadTable::mfDamagedIds(QSqlDatabase &db, int32_t i32TaskProInfoID)
{
    QSet<int32_t> setIds;
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(QStringLiteral("select distinct FragmentFileID from RawUnreadInfo where TaskProInfoID = ?")))
        return setIds;
    query.addBindValue(i32TaskProInfoID);
    if (query.exec())
        while (query.next())
            setIds.insert(query.value(0).toInt());
    return setIds;
}
