#include "crawunreadtable.h"

#include <QSqlQuery>
#include <QVariant>

bool CRawUnreadTable::mfEnsure(QSqlDatabase &db)
{
    QSqlQuery query(db);
    // Only a history gets the table: a file without the results table is
    // not one and stays untouched.
    if (!query.exec(QStringLiteral("select count(*) from sqlite_master where type = 'table' and name = 'ResultInfo'"))
        || !query.next() || query.value(0).toInt() != 1)
        return false;
    query.finish();
    return query.exec(QStringLiteral("create table if not exists RawUnreadInfo(TaskProInfoID integer,"
                                     "FragmentFileID integer,StartPos integer,EndPos integer)"));
}

bool CRawUnreadTable::mfSave(QSqlDatabase &db, int32_t i32TaskProInfoID, const SFragmentFileInfo &sRecord)
{
    if (sRecord.vRawUnread.empty() || sRecord.i64RawEnd <= 0)
        return true;
    QSqlQuery query(db);
    if (!query.prepare(QStringLiteral("insert into RawUnreadInfo Values(?,?,?,?)")))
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
    while (query.next()) {
        const int64_t i64Start = query.value(0).toLongLong(), i64End = query.value(1).toLongLong();
        // A damaged row must not make an export zero bytes outside the file.
        if (i64Start < pRecord->i64RawStart || i64End <= i64Start || i64End > pRecord->i64RawEnd)
            continue;
        pRecord->vRawUnread.push_back({i64Start, i64End});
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
