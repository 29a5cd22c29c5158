/*
 * Keeps at most one sample per task item in SourceSampleInfo: a start offset and the bytes read
 * there. mfSave replaces any earlier row by deleting it before inserting, and mfLoad returns the
 * first stored row, or nothing when the table is absent.
 */
#include "csourcesampletable.h"

#include <QSqlQuery>
#include <QVariant>

namespace
{
// Counts the table's entries in sqlite_master; only a count of exactly one means it is present.
bool hasTable(QSqlDatabase &db)
{
    QSqlQuery query(db);
    return query.exec(QStringLiteral("select count(*) from sqlite_master where type = 'table' and "
                                     "name = 'SourceSampleInfo'"))
           && query.next() && query.value(0).toInt() == 1;
}
} // namespace

bool CSourceSampleTable::mfSave(QSqlDatabase &db, int32_t i32TaskProInfoID, int32_t i32TaskNumber, int64_t i64Start,
                                const QByteArray &baBytes)
{
    // Unlike mfLoad, this does not test for the table, so without it the delete fails to prepare
    // and false is returned.
    QSqlQuery query(db);
    if (!query.prepare(QStringLiteral("delete from SourceSampleInfo where TaskProInfoID = ? and TaskNumber = ?")))
        return false;
    query.addBindValue(i32TaskProInfoID);
    query.addBindValue(i32TaskNumber);
    if (!query.exec())
        return false;
    // A failure between the delete and the insert leaves the item with no sample unless the
    // caller's transaction rolls back.
    if (!query.prepare(QStringLiteral("insert into SourceSampleInfo(TaskProInfoID,TaskNumber,StartPos,Sample) "
                                      "Values(?,?,?,?)")))
        return false;
    query.addBindValue(i32TaskProInfoID);
    query.addBindValue(i32TaskNumber);
    query.addBindValue(qlonglong(i64Start));
    query.addBindValue(baBytes);
    return query.exec();
}

bool CSourceSampleTable::mfLoad(QSqlDatabase &db, int32_t i32TaskProInfoID, int32_t i32TaskNumber, int64_t *pi64Start,
                                QByteArray *pbaBytes)
{
    *pi64Start = 0;
    // Outputs are reset first, so every return leaves them at zero and empty unless a row was
    // read.
    pbaBytes->clear();
    if (!hasTable(db))
        return true;
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(QStringLiteral("select StartPos, Sample from SourceSampleInfo "
                                      "where TaskProInfoID = ? and TaskNumber = ?")))
        return false;
    query.addBindValue(i32TaskProInfoID);
    query.addBindValue(i32TaskNumber);
    if (!query.exec())
        return false;
    // Only the first row is used. A negative start counts as no sample and leaves the outputs at
    // zero and empty.
    if (query.next() && query.value(0).toLongLong() >= 0) {
        *pi64Start = query.value(0).toLongLong();
        *pbaBytes = query.value(1).toByteArray();
    }
    return true;
}
