#include "cresultfactstable.h"

#include <QSqlQuery>
#include <QVariant>
#include <cstdint>

namespace
{
// Values a damaged table could hold that would mean nonsense are made unknown.
void mfCheck(SFragmentFileInfo *pRecord)
{
    if (pRecord->i32Complete < -1 || pRecord->i32Complete > 1)
        pRecord->i32Complete = -1;
    if (pRecord->i64PictureEnd <= pRecord->i64StartPos || pRecord->i64PictureEnd > pRecord->i64EndPos)
        pRecord->i64PictureEnd = 0;
    if (pRecord->i64RawStart < 0 || pRecord->i64RawEnd <= pRecord->i64RawStart) {
        pRecord->i64RawStart = -1;
        pRecord->i64RawEnd = -1;
    }
    if (pRecord->i64Container < 0
        || (pRecord->i32ContainerRole != RolePreview && pRecord->i32ContainerRole != RoleThumbnail
            && pRecord->i32ContainerRole != RoleFullSize)) {
        pRecord->i64Container = -1;
        pRecord->i32ContainerRole = RoleUnknown;
    }
}

// The container's row of a find read into it; none leaves it unknown.
void mfReadContainer(const QSqlQuery &query, int i32First, SFragmentFileInfo *pRecord)
{
    if (query.value(i32First).isNull() || query.value(i32First + 1).isNull())
        return;
    pRecord->i64Container = query.value(i32First).toLongLong();
    pRecord->i32ContainerRole = query.value(i32First + 1).toInt();
}

// Tags are text from the card: kept only as long as a cell can show.
constexpr int kMaxTagChars = 256;

void mfReadTags(const QSqlQuery &query, int i32First, SFragmentFileInfo *pRecord)
{
    pRecord->qsCamera = query.value(i32First).toString().left(kMaxTagChars);
    pRecord->qsTaken = query.value(i32First + 1).toString().left(kMaxTagChars);
}

void mfRead(const QSqlQuery &query, SFragmentFileInfo *pRecord)
{
    pRecord->i64PictureEnd = query.value(QStringLiteral("PictureEnd")).toLongLong();
    pRecord->i32Complete = query.value(QStringLiteral("Complete")).toInt();
    pRecord->i64RawStart = query.value(QStringLiteral("RawStart")).toLongLong();
    pRecord->i64RawEnd = query.value(QStringLiteral("RawEnd")).toLongLong();
    mfCheck(pRecord);
}
} // namespace

bool CResultFactsTable::mfSave(QSqlDatabase &db, int32_t i32TaskProInfoID, const SFragmentFileInfo &sRecord)
{
    QSqlQuery query(db);
    if (!query.prepare(QStringLiteral(
            "insert into ResultFactsInfo(TaskProInfoID,FragmentFileID,PictureEnd,Complete,RawStart,RawEnd) "
            "Values(?,?,?,?,?,?)")))
        return false;
    query.addBindValue(i32TaskProInfoID);
    query.addBindValue(sRecord.i32FileID);
    query.addBindValue(qlonglong(sRecord.i64PictureEnd));
    query.addBindValue(sRecord.i32Complete);
    query.addBindValue(qlonglong(sRecord.i64RawStart));
    query.addBindValue(qlonglong(sRecord.i64RawEnd));
    if (!query.exec())
        return false;
    if (!sRecord.qsCamera.isEmpty() || !sRecord.qsTaken.isEmpty()) {
        if (!query.prepare(QStringLiteral("insert into PhotoTagsInfo(TaskProInfoID,FragmentFileID,Camera,Taken) "
                                          "Values(?,?,?,?)")))
            return false;
        query.addBindValue(i32TaskProInfoID);
        query.addBindValue(sRecord.i32FileID);
        query.addBindValue(sRecord.qsCamera);
        query.addBindValue(sRecord.qsTaken);
        if (!query.exec())
            return false;
    }
    // Most pictures of a card lie in no raw file: only the others have a row.
    if (sRecord.i64Container < 0)
        return true;
    if (!query.prepare(QStringLiteral("insert into ContainerInfo(TaskProInfoID,FragmentFileID,Header,Role) "
                                      "Values(?,?,?,?)")))
        return false;
    query.addBindValue(i32TaskProInfoID);
    query.addBindValue(sRecord.i32FileID);
    query.addBindValue(qlonglong(sRecord.i64Container));
    query.addBindValue(sRecord.i32ContainerRole);
    return query.exec();
}

void CResultFactsTable::mfLoad(QSqlDatabase &db, int32_t i32TaskProInfoID, SFragmentFileInfo *pRecord)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(QStringLiteral("select * from ResultFactsInfo where TaskProInfoID = ? and FragmentFileID = ? "
                                      "order by rowid limit 1")))
        return;
    query.addBindValue(i32TaskProInfoID);
    query.addBindValue(pRecord->i32FileID);
    if (query.exec() && query.next())
        mfRead(query, pRecord);
    QSqlQuery tags(db);
    tags.setForwardOnly(true);
    if (tags.prepare(QStringLiteral("select Camera, Taken from PhotoTagsInfo where TaskProInfoID = ? and "
                                    "FragmentFileID = ? order by rowid limit 1"))) {
        tags.addBindValue(i32TaskProInfoID);
        tags.addBindValue(pRecord->i32FileID);
        if (tags.exec() && tags.next())
            mfReadTags(tags, 0, pRecord);
    }
    QSqlQuery container(db);
    container.setForwardOnly(true);
    if (!container.prepare(QStringLiteral("select Header, Role from ContainerInfo where TaskProInfoID = ? and "
                                          "FragmentFileID = ? order by rowid limit 1")))
        return;
    container.addBindValue(i32TaskProInfoID);
    container.addBindValue(pRecord->i32FileID);
    if (container.exec() && container.next()) {
        mfReadContainer(container, 0, pRecord);
        mfCheck(pRecord);
    }
}

QHash<int32_t, SFragmentFileInfo> CResultFactsTable::mfLoadAll(QSqlDatabase &db, int32_t i32TaskProInfoID)
{
    QHash<int32_t, SFragmentFileInfo> hashFacts;
    QSqlQuery query(db);
    query.setForwardOnly(true);
    // Rows of one find come in the order they were written; the first one
    // counts, as for a single find.
    if (!query.prepare(QStringLiteral("select FragmentFileID, PictureEnd, Complete, RawStart, RawEnd "
                                      "from ResultFactsInfo where TaskProInfoID = ? order by FragmentFileID, rowid")))
        return hashFacts;
    query.addBindValue(i32TaskProInfoID);
    if (!query.exec())
        return hashFacts;
    while (query.next()) {
        const int32_t i32FileID = query.value(0).toInt();
        if (hashFacts.contains(i32FileID))
            continue;
        SFragmentFileInfo sFacts;
        sFacts.i32FileID = i32FileID;
        sFacts.i64EndPos = INT64_MAX; // the fragment's range is not at hand here
        sFacts.i64PictureEnd = query.value(1).toLongLong();
        sFacts.i32Complete = query.value(2).toInt();
        sFacts.i64RawStart = query.value(3).toLongLong();
        sFacts.i64RawEnd = query.value(4).toLongLong();
        mfCheck(&sFacts);
        hashFacts.insert(i32FileID, sFacts);
    }
    // Histories from before the tags were kept have no such table: their
    // finds show no camera and no time.
    QSqlQuery tags(db);
    tags.setForwardOnly(true);
    if (tags.prepare(QStringLiteral("select FragmentFileID, Camera, Taken from PhotoTagsInfo "
                                    "where TaskProInfoID = ? order by FragmentFileID, rowid"))) {
        tags.addBindValue(i32TaskProInfoID);
        int32_t i32Last = -1;
        if (tags.exec()) {
            while (tags.next()) {
                const int32_t i32FileID = tags.value(0).toInt();
                if (i32FileID == i32Last)
                    continue;
                i32Last = i32FileID;
                auto it = hashFacts.find(i32FileID);
                // Tags stand without facts, as they do for a single find.
                if (it == hashFacts.end()) {
                    SFragmentFileInfo sFacts;
                    sFacts.i32FileID = i32FileID;
                    sFacts.i64EndPos = INT64_MAX;
                    it = hashFacts.insert(i32FileID, sFacts);
                }
                mfReadTags(tags, 1, &*it);
            }
        }
    }
    // Histories from before the containers were kept have no such table:
    // their finds keep the unknown container.
    QSqlQuery container(db);
    container.setForwardOnly(true);
    if (!container.prepare(QStringLiteral("select FragmentFileID, Header, Role from ContainerInfo "
                                          "where TaskProInfoID = ? order by FragmentFileID, rowid")))
        return hashFacts;
    container.addBindValue(i32TaskProInfoID);
    if (!container.exec())
        return hashFacts;
    int32_t i32Last = -1;
    while (container.next()) {
        const int32_t i32FileID = container.value(0).toInt();
        const auto it = hashFacts.find(i32FileID);
        if (i32FileID == i32Last || it == hashFacts.end())
            continue;
        i32Last = i32FileID;
        mfReadContainer(container, 1, &*it);
        mfCheck(&*it);
    }
    return hashFacts;
}

void CResultFactsTable::mfApply(const SFragmentFileInfo &sFacts, SFragmentFileInfo *pRecord)
{
    pRecord->i64PictureEnd = sFacts.i64PictureEnd;
    pRecord->i32Complete = sFacts.i32Complete;
    pRecord->i64RawStart = sFacts.i64RawStart;
    pRecord->i64RawEnd = sFacts.i64RawEnd;
    pRecord->i64Container = sFacts.i64Container;
    pRecord->i32ContainerRole = sFacts.i32ContainerRole;
    pRecord->qsCamera = sFacts.qsCamera;
    pRecord->qsTaken = sFacts.qsTaken;
    mfCheck(pRecord);
}
