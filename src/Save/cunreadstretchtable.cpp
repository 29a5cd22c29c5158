/*
 * Keeps a task's unreadable stretches in the UnreadStretchInfo table, keyed by TaskProInfoID.
 * mfReplace deletes the task's rows, then inserts one row per stretch through the same query
 * object. mfLoad reads the rows back sorted by task number and start, dropping any row that cannot
 * describe a stretch.
 */
#include "cunreadstretchtable.h"

#include <QSqlQuery>
#include <QVariant>

bool CUnreadStretchTable::mfReplace(QSqlDatabase &db, int32_t i32TaskProInfoID,
                                    const std::vector<SUnreadStretch> &vStretches)
{
    QSqlQuery query(db);
    if (!query.prepare(QStringLiteral("delete from UnreadStretchInfo where TaskProInfoID = ?")))
        return false;
    query.addBindValue(i32TaskProInfoID);
    // An empty vector leaves the task with no rows at all.
    if (!query.exec())
        return false;
    if (!query.prepare(QStringLiteral("insert into UnreadStretchInfo(TaskProInfoID,TaskNumber,StartPos,EndPos,Scraped) "
                                      "Values(?,?,?,?,?)")))
        return false;
    for (const SUnreadStretch &s : vStretches) {
        query.addBindValue(i32TaskProInfoID);
        query.addBindValue(s.i32TaskNumber);
        query.addBindValue(qlonglong(s.i64Start));
        query.addBindValue(qlonglong(s.i64End));
        query.addBindValue(s.bScraped ? 1 : 0);
        // On failure, the delete and earlier inserts stand unless the caller's transaction rolls
        // them back.
        if (!query.exec())
            return false;
    }
    return true;
}

bool CUnreadStretchTable::mfLoad(QSqlDatabase &db, int32_t i32TaskProInfoID, std::vector<SUnreadStretch> *pStretches)
{
    pStretches->clear();
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(QStringLiteral("select TaskNumber, StartPos, EndPos, Scraped from UnreadStretchInfo "
                                      "where TaskProInfoID = ? order by TaskNumber, StartPos"))
        || (query.addBindValue(i32TaskProInfoID), !query.exec()))
        return false;
    while (query.next()) {
        SUnreadStretch s;
        s.i32TaskNumber = query.value(0).toInt();
        s.i64Start = query.value(1).toLongLong();
        s.i64End = query.value(2).toLongLong();
        s.bScraped = query.value(3).toInt() != 0;
        // A damaged row must not send the scan to nonsense offsets.
        if (s.i32TaskNumber < 0 || s.i64Start < 0 || s.i64End <= s.i64Start)
            continue;
        pStretches->push_back(s);
    }
    return true;
}
