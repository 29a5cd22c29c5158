#include "Save/chistoryschema.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace
{
// Step i takes a history from version i to i + 1. Versions 0 and 1 of this
// list were made lazily by earlier programs (with "if not exists"), so a
// version-0 file may hold them already. Only ever append.
const char *const s_apSteps[] = {
    // 0 -> 1: what a find carries beyond its fragment.
    "create table if not exists ResultFactsInfo(TaskProInfoID integer,FragmentFileID integer,PictureEnd integer,"
    "Complete integer,RawStart integer,RawEnd integer)",
    // 1 -> 2: stretches that could not be read.
    "create table if not exists UnreadStretchInfo(TaskProInfoID integer,TaskNumber integer,StartPos integer,"
    "EndPos integer,Scraped integer)",
    // 2 -> 6: every read of a find by id, and of a task item's ranges, is a
    // lookup rather than a scan of the whole table.
    "create index if not exists ResultInfoByFind on ResultInfo(TaskProInfoID,FragmentFileID)",
    "create index if not exists ResultFragmentInfoByFind on ResultFragmentInfo(FragmentFileID,ThumbNumber)",
    "create index if not exists ResultFactsInfoByFind on ResultFactsInfo(TaskProInfoID,FragmentFileID)",
    "create index if not exists TaskFragmentInfoByItem on TaskFragmentInfo(TaskFragmentID,TaskFragmentNumber)",
    // 6 -> 7: the bytes before each item's resume point, to recognise a
    // source that comes back under another path.
    "create table if not exists SourceSampleInfo(TaskProInfoID integer,TaskNumber integer,StartPos integer,"
    "Sample blob)",
    // 7 -> 9: the unreadable sectors of raw files offered damaged, looked up
    // by find.
    "create table if not exists RawUnreadInfo(TaskProInfoID integer,FragmentFileID integer,StartPos integer,"
    "EndPos integer)",
    "create index if not exists RawUnreadInfoByFind on RawUnreadInfo(TaskProInfoID,FragmentFileID)",
    // 9 -> 11: the card's files as its file systems list them, with the
    // verdict on their bytes and the finds inside, looked up by source.
    "create table if not exists CardFileInfo(TaskProInfoID integer,Source text,Number integer,Volume integer,"
    "Folder text,Name text,ShownName text,NameFlags integer,NameGuessed integer,Size integer,Modified text,"
    "Created text,State integer,OrphanAt integer,Kind integer,Verdict integer,Why text,Extents text,FindIds text)",
    "create index if not exists CardFileInfoBySource on CardFileInfo(TaskProInfoID,Source,Number)",
    // 11 -> 13: the raw file's container that names a find, intact or not,
    // so that a thumbnail knows whether its photo was found.
    "create table if not exists ContainerInfo(TaskProInfoID integer,FragmentFileID integer,Header integer,"
    "Role integer)",
    "create index if not exists ContainerInfoByFind on ContainerInfo(TaskProInfoID,FragmentFileID)",
    // 13 -> 15: the camera and the time taken, from the find's raw file or
    // its own Exif block; only finds with either have a row.
    "create table if not exists PhotoTagsInfo(TaskProInfoID integer,FragmentFileID integer,Camera text,Taken text)",
    "create index if not exists PhotoTagsInfoByFind on PhotoTagsInfo(TaskProInfoID,FragmentFileID)",
    // 15 -> 16: what the scan judged of each item's sectors, for the search
    // for a raw file's pieces.
    "create table if not exists SectorFactsInfo(TaskProInfoID integer,TaskNumber integer,StartPos integer,"
    "EndPos integer,Breaks blob)",
};
constexpr int32_t s_i32Steps = int32_t(sizeof s_apSteps / sizeof s_apSteps[0]);

QString reasonOf(const QSqlError &error)
{
    const QString strText = error.databaseText().isEmpty() ? error.driverText() : error.databaseText();
    return strText.isEmpty() ? QStringLiteral("unknown error") : strText;
}
} // namespace

int32_t CHistorySchema::mfCurrentVersion()
{
    return s_i32Steps;
}

bool CHistorySchema::mfApplySteps(QSqlDatabase &db, int32_t i32From, QString *pError)
{
    QSqlQuery query(db);
    for (int32_t i = i32From; i < s_i32Steps; ++i) {
        if (!query.exec(QString::fromLatin1(s_apSteps[i]))) {
            if (pError)
                *pError = reasonOf(query.lastError());
            return false;
        }
    }
    if (!query.exec(QStringLiteral("pragma user_version = %1").arg(s_i32Steps))) {
        if (pError)
            *pError = reasonOf(query.lastError());
        return false;
    }
    return true;
}

bool CHistorySchema::mfApplyAll(QSqlDatabase &db, QString *pError)
{
    return mfApplySteps(db, 0, pError);
}

CHistorySchema::EUpgrade CHistorySchema::mfUpgrade(QSqlDatabase &db, int32_t *pi32Found, QString *pError)
{
    *pi32Found = 0;
    {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        if (!query.exec(QStringLiteral("pragma user_version")) || !query.next()) {
            if (pError)
                *pError = reasonOf(query.lastError());
            return EUpgrade::Failed;
        }
        *pi32Found = query.value(0).toInt();
        if (*pi32Found > s_i32Steps)
            return EUpgrade::Newer;
        if (*pi32Found == s_i32Steps)
            return EUpgrade::Current;
        // Only a history is upgraded: any other file stays as it is.
        if (!query.exec(QStringLiteral("select count(*) from sqlite_master where type = 'table' and "
                                       "name = 'ResultInfo'"))
            || !query.next()) {
            if (pError)
                *pError = reasonOf(query.lastError());
            return EUpgrade::Failed;
        }
        if (query.value(0).toInt() != 1)
            return EUpgrade::NotAHistory;
    }
    if (!db.transaction()) {
        if (pError)
            *pError = reasonOf(db.lastError());
        return EUpgrade::Failed;
    }
    // Upgrading from a negative version (a damaged header) redoes every step,
    // which the steps allow.
    QString strReason;
    if (mfApplySteps(db, qMax(*pi32Found, 0), &strReason) && db.commit())
        return EUpgrade::Upgraded;
    if (strReason.isEmpty())
        strReason = reasonOf(db.lastError());
    if (pError)
        *pError = strReason;
    db.rollback();
    return EUpgrade::Failed;
}
