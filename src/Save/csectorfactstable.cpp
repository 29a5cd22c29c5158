/*
 * Stores a task item's sector facts in the SectorFactsInfo table of a history database and reads
 * them back. mfSave writes one row per seen byte stretch. Each row carries a blob of the breaking
 * runs that lie wholly inside that stretch, as 16-byte little-endian pairs counted from the
 * stretch's first sector. mfLoad joins those rows to TaskInfo and PathInfo, checks each row, and
 * rebuilds the facts keyed by the item's path. The packing and the load checks mirror each other,
 * so a change to one needs the same change to the other.
 */
#include "csectorfactstable.h"

#include <QSqlQuery>
#include <QVariant>
#include <QtEndian>

namespace
{
// Stretches are stored as byte offsets and runs as sector numbers; this divisor links the two.
constexpr int64_t SECTOR = CRawDataFacts::SECTOR;

// True only when exactly one table of that name is listed, so a history without it reads as
// holding nothing.
bool hasTable(QSqlDatabase &db)
{
    QSqlQuery query(db);
    return query.exec(QStringLiteral("select count(*) from sqlite_master where type = 'table' and "
                                     "name = 'SectorFactsInfo'"))
           && query.next() && query.value(0).toInt() == 1;
}

// Runs as little-endian pairs of sector numbers, relative to the stretch.
QByteArray packed(const std::vector<std::pair<int64_t, int64_t>> &vRuns, int64_t i64Base)
{
    // Each run takes 16 bytes: two 8-byte values. Example: with base 100, the run (103, 105) is
    // written as 3 then 5.
    QByteArray ba(int(vRuns.size() * 16), Qt::Uninitialized);
    char *p = ba.data();
    for (const auto &r : vRuns) {
        qToLittleEndian<qint64>(r.first - i64Base, p);
        qToLittleEndian<qint64>(r.second - i64Base, p + 8);
        p += 16;
    }
    return ba;
}
} // namespace

bool CSectorFactsTable::mfSave(QSqlDatabase &db, int32_t i32TaskProInfoID, int32_t i32TaskNumber,
                               const SSectorFacts &sFacts)
{
    QSqlQuery query(db);
    if (!query.prepare(QStringLiteral("insert into SectorFactsInfo(TaskProInfoID,TaskNumber,StartPos,EndPos,Breaks) "
                                      "Values(?,?,?,?,?)")))
        return false;
    // A run is kept for a stretch only when both its ends fall within that stretch's first and
    // last sector numbers, so a run that crosses a stretch's edge is written with none.
    for (const auto &r : sFacts.vSeen) {
        const int64_t i64First = r.first / SECTOR, i64Last = r.second / SECTOR;
        std::vector<std::pair<int64_t, int64_t>> vRuns;
        for (const auto &run : sFacts.vBreaking)
            if (run.first >= i64First && run.second <= i64Last)
                vRuns.push_back(run);
        // Every pass binds all five values again for the one prepared statement. A failed insert
        // returns false and leaves the rows already written to the caller's transaction.
        query.addBindValue(i32TaskProInfoID);
        query.addBindValue(i32TaskNumber);
        query.addBindValue(qlonglong(r.first));
        query.addBindValue(qlonglong(r.second));
        query.addBindValue(packed(vRuns, i64First));
        if (!query.exec())
            return false;
    }
    return true;
}

bool CSectorFactsTable::mfLoad(QSqlDatabase &db, int32_t i32TaskProInfoID, std::map<QString, SSectorFacts> *pFacts)
{
    // The map is cleared first, so on any return it holds only what this call read.
    pFacts->clear();
    if (!hasTable(db))
        return true;
    QSqlQuery query(db);
    // Rows are read once in order, so Qt need not keep them for seeking back.
    query.setForwardOnly(true);
    if (!query.prepare(QStringLiteral("select p.Path, s.StartPos, s.EndPos, s.Breaks from SectorFactsInfo s "
                                      "join TaskInfo t on t.TaskProInfoID = s.TaskProInfoID and "
                                      "t.TaskNumber = s.TaskNumber join PathInfo p on p.PathID = t.PathID "
                                      "where s.TaskProInfoID = ?")))
        return false;
    query.addBindValue(i32TaskProInfoID);
    if (!query.exec())
        return false;
    while (query.next()) {
        const int64_t i64Start = query.value(1).toLongLong(), i64End = query.value(2).toLongLong();
        const QByteArray ba = query.value(3).toByteArray();
        // A row is skipped rather than failed when its stretch is empty, negative or not whole
        // sectors, or when its blob is not whole pairs.
        if (i64Start < 0 || i64End <= i64Start || i64Start % SECTOR != 0 || i64End % SECTOR != 0 || ba.size() % 16)
            continue;
        const int64_t i64First = i64Start / SECTOR, i64Sectors = (i64End - i64Start) / SECTOR;
        std::vector<std::pair<int64_t, int64_t>> vRuns;
        bool bSound = true;
        for (int i = 0; i < ba.size() && bSound; i += 16) {
            const int64_t a = qFromLittleEndian<qint64>(ba.constData() + i);
            const int64_t b = qFromLittleEndian<qint64>(ba.constData() + i + 8);
            // Each run must be non-empty and lie within the stretch counted from 0, and one bad
            // run drops the whole row. Example: a stretch of 8 sectors accepts (0, 8) but not (6,
            // 9).
            bSound = 0 <= a && a < b && b <= i64Sectors;
            vRuns.push_back({i64First + a, i64First + b});
        }
        if (!bSound)
            continue;
        // Rows with the same path merge into one entry; their stretches and runs are appended in
        // row order, with no sort or merge.
        SSectorFacts &sFacts = (*pFacts)[query.value(0).toString()];
        sFacts.vSeen.push_back({i64Start, i64End});
        sFacts.vBreaking.insert(sFacts.vBreaking.end(), vRuns.begin(), vRuns.end());
    }
    return true;
}
