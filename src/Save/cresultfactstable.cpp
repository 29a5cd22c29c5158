#include "cresultfactstable.h"

#include <QSqlQuery>
#include <QVariant>
#include <cstdint>

namespace
{
void mfRead(const QSqlQuery &query, SFragmentFileInfo *pRecord)
{
    pRecord->i64PictureEnd = query.value(QStringLiteral("PictureEnd")).toLongLong();
    pRecord->i32Complete = query.value(QStringLiteral("Complete")).toInt();
    pRecord->i64RawStart = query.value(QStringLiteral("RawStart")).toLongLong();
    pRecord->i64RawEnd = query.value(QStringLiteral("RawEnd")).toLongLong();
    // Values a damaged table could hold that would mean nonsense.
    if (pRecord->i32Complete < -1 || pRecord->i32Complete > 1)
        pRecord->i32Complete = -1;
    if (pRecord->i64PictureEnd <= pRecord->i64StartPos || pRecord->i64PictureEnd > pRecord->i64EndPos)
        pRecord->i64PictureEnd = 0;
    if (pRecord->i64RawStart < 0 || pRecord->i64RawEnd <= pRecord->i64RawStart) {
        pRecord->i64RawStart = -1;
        pRecord->i64RawEnd = -1;
    }
}
} // namespace

bool CResultFactsTable::mfEnsure(QSqlDatabase &db)
{
    QSqlQuery query(db);
    // Only a history gets the table: a file without the results table is
    // not one and stays untouched.
    if (!query.exec(QStringLiteral("select count(*) from sqlite_master where type = 'table' and name = 'ResultInfo'"))
        || !query.next() || query.value(0).toInt() != 1)
        return false;
    query.finish();
    return query.exec(QStringLiteral("create table if not exists ResultFactsInfo(TaskProInfoID integer,"
                                     "FragmentFileID integer,PictureEnd integer,Complete integer,"
                                     "RawStart integer,RawEnd integer)"));
}

bool CResultFactsTable::mfSave(QSqlDatabase &db, int32_t i32TaskProInfoID, const SFragmentFileInfo &sRecord)
{
    QSqlQuery query(db);
    if (!query.prepare(QStringLiteral("insert into ResultFactsInfo Values(?,?,?,?,?,?)")))
        return false;
    query.addBindValue(i32TaskProInfoID);
    query.addBindValue(sRecord.i32FileID);
    query.addBindValue(qlonglong(sRecord.i64PictureEnd));
    query.addBindValue(sRecord.i32Complete);
    query.addBindValue(qlonglong(sRecord.i64RawStart));
    query.addBindValue(qlonglong(sRecord.i64RawEnd));
    return query.exec();
}

void CResultFactsTable::mfLoad(QSqlDatabase &db, int32_t i32TaskProInfoID, SFragmentFileInfo *pRecord)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(QStringLiteral("select * from ResultFactsInfo where TaskProInfoID = ? and FragmentFileID = ?")))
        return;
    query.addBindValue(i32TaskProInfoID);
    query.addBindValue(pRecord->i32FileID);
    if (query.exec() && query.next())
        mfRead(query, pRecord);
}

QHash<int32_t, SFragmentFileInfo> CResultFactsTable::mfLoadAll(QSqlDatabase &db, int32_t i32TaskProInfoID)
{
    QHash<int32_t, SFragmentFileInfo> hashFacts;
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(QStringLiteral("select * from ResultFactsInfo where TaskProInfoID = ?")))
        return hashFacts;
    query.addBindValue(i32TaskProInfoID);
    if (!query.exec())
        return hashFacts;
    while (query.next()) {
        SFragmentFileInfo sFacts;
        sFacts.i32FileID = query.value(QStringLiteral("FragmentFileID")).toInt();
        sFacts.i64EndPos = INT64_MAX; // the fragment's range is not at hand here
        mfRead(query, &sFacts);
        hashFacts.insert(sFacts.i32FileID, sFacts);
    }
    return hashFacts;
}
