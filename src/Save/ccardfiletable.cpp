#include "ccardfiletable.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

#include <cstdio>
#include <cstdlib>

namespace
{
QString extentsText(const std::vector<SFsExtent> &vExtents)
{
    QStringList ql;
    for (const SFsExtent &e : vExtents)
        ql << QString("%1:%2").arg(e.i64Offset).arg(e.i64Length);
    return ql.join(',');
}

std::vector<SFsExtent> parseExtents(const QString &str)
{
    std::vector<SFsExtent> v;
    for (const QString &strPart : str.split(',', Qt::SkipEmptyParts)) {
        const QStringList ql = strPart.split(':');
        if (ql.size() == 2)
            v.push_back(SFsExtent{ql[0].toLongLong(), ql[1].toLongLong()});
    }
    return v;
}

QString idsText(const std::vector<int32_t> &vIds)
{
    QStringList ql;
    for (int32_t i : vIds)
        ql << QString::number(i);
    return ql.join(',');
}

bool fail(QString *pError, const QSqlQuery &query)
{
    if (pError)
        *pError = "the card's files cannot be stored in the scan history: " + query.lastError().text();
    return false;
}
} // namespace

QString CCardFileTable::mfTimeText(const SFsTime &t)
{
    if (!t.bValid)
        return QString();
    QString str = QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02d", t.i32Year, t.i32Month, t.i32Day, t.i32Hour,
                                    t.i32Minute, t.i32Second);
    if (t.bHasUtcOffset) {
        const int i32Abs = std::abs(t.i32UtcOffsetMinutes);
        str += QString::asprintf("%c%02d:%02d", t.i32UtcOffsetMinutes < 0 ? '-' : '+', i32Abs / 60, i32Abs % 60);
    }
    return str;
}

SFsTime CCardFileTable::mfParseTime(const QString &strText)
{
    SFsTime t;
    const QByteArray ba = strText.toLatin1();
    char cSign = 0;
    int i32OffH = 0, i32OffM = 0;
    const int n = std::sscanf(ba.constData(), "%d-%d-%dT%d:%d:%d%c%d:%d", &t.i32Year, &t.i32Month, &t.i32Day,
                              &t.i32Hour, &t.i32Minute, &t.i32Second, &cSign, &i32OffH, &i32OffM);
    if (n < 6)
        return SFsTime();
    t.bValid = true;
    if (n == 9 && (cSign == '+' || cSign == '-')) {
        t.bHasUtcOffset = true;
        t.i32UtcOffsetMinutes = (cSign == '-' ? -1 : 1) * (i32OffH * 60 + i32OffM);
    }
    return t;
}

bool CCardFileTable::mfSave(QSqlDatabase &db, int32_t i32TaskProInfoID, const std::string &strSource,
                            const std::vector<SCardFile> &vFiles, QString *pError)
{
    // A savepoint, so that a failure takes back this listing alone and not
    // the finds of a scan that share the caller's transaction.
    QSqlQuery savepoint(db);
    if (!savepoint.exec(QStringLiteral("savepoint CardFiles")))
        return fail(pError, savepoint);
    const bool bSaved = mfSaveRows(db, i32TaskProInfoID, strSource, vFiles, pError);
    if (!bSaved)
        savepoint.exec(QStringLiteral("rollback to CardFiles"));
    savepoint.exec(QStringLiteral("release CardFiles"));
    return bSaved;
}

bool CCardFileTable::mfSaveRows(QSqlDatabase &db, int32_t i32TaskProInfoID, const std::string &strSource,
                                const std::vector<SCardFile> &vFiles, QString *pError)
{
    QSqlQuery query(db);
    if (!query.prepare(QStringLiteral("delete from CardFileInfo where TaskProInfoID = ? and Source = ?")))
        return fail(pError, query);
    query.addBindValue(i32TaskProInfoID);
    query.addBindValue(QString::fromStdString(strSource));
    if (!query.exec())
        return fail(pError, query);
    if (!query.prepare(QStringLiteral("insert into CardFileInfo(TaskProInfoID,Source,Number,Volume,Folder,Name,"
                                      "ShownName,NameFlags,NameGuessed,Size,Modified,Created,State,OrphanAt,Kind,"
                                      "Verdict,Why,Extents,FindIds) Values(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)")))
        return fail(pError, query);
    int32_t i32Number = 0;
    for (const SCardFile &c : vFiles) {
        query.addBindValue(i32TaskProInfoID);
        query.addBindValue(QString::fromStdString(strSource));
        query.addBindValue(i32Number++);
        query.addBindValue(c.i32Volume);
        query.addBindValue(QString::fromStdString(c.sFile.strFolder));
        query.addBindValue(QString::fromStdString(c.sFile.strName));
        query.addBindValue(QString::fromStdString(c.strShownName));
        query.addBindValue(qlonglong(c.sFile.u32NameFlags));
        query.addBindValue(c.bFirstLetterGuessed ? 1 : 0);
        query.addBindValue(qlonglong(c.sFile.i64Size));
        query.addBindValue(mfTimeText(c.sFile.sModified));
        query.addBindValue(mfTimeText(c.sFile.sCreated));
        query.addBindValue((c.sFile.bDeleted ? 1 : 0) | (c.sFile.bOrphan ? 2 : 0));
        query.addBindValue(qlonglong(c.sFile.i64OrphanAt));
        query.addBindValue(int(c.eKind));
        query.addBindValue(int(c.eVerdict));
        query.addBindValue(QString::fromStdString(c.strWhy));
        query.addBindValue(extentsText(c.sFile.vExtents));
        query.addBindValue(idsText(c.vFindIds));
        if (!query.exec())
            return fail(pError, query);
    }
    return true;
}

bool CCardFileTable::mfLoad(QSqlDatabase &db, int32_t i32TaskProInfoID, std::vector<SStoredCardFile> *pFiles,
                            QString *pError)
{
    pFiles->clear();
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(QStringLiteral("select Source, Volume, Folder, Name, ShownName, NameFlags, NameGuessed, Size, "
                                      "Modified, Created, State, OrphanAt, Kind, Verdict, Why, Extents, FindIds "
                                      "from CardFileInfo where TaskProInfoID = ? order by Source, Number"))) {
        return fail(pError, query);
    }
    query.addBindValue(i32TaskProInfoID);
    if (!query.exec())
        return fail(pError, query);
    while (query.next()) {
        SStoredCardFile s;
        s.strSource = query.value(0).toString().toStdString();
        SCardFile &c = s.sFile;
        c.i32Volume = query.value(1).toInt();
        c.sFile.strFolder = query.value(2).toString().toStdString();
        c.sFile.strName = query.value(3).toString().toStdString();
        c.strShownName = query.value(4).toString().toStdString();
        c.sFile.u32NameFlags = uint32_t(query.value(5).toLongLong());
        c.bFirstLetterGuessed = query.value(6).toInt() != 0;
        c.sFile.i64Size = query.value(7).toLongLong();
        c.sFile.sModified = mfParseTime(query.value(8).toString());
        c.sFile.sCreated = mfParseTime(query.value(9).toString());
        const int i32State = query.value(10).toInt();
        c.sFile.bDeleted = (i32State & 1) != 0;
        c.sFile.bOrphan = (i32State & 2) != 0;
        c.sFile.i64OrphanAt = query.value(11).toLongLong();
        const int i32Kind = query.value(12).toInt();
        c.eKind = i32Kind >= 0 && i32Kind <= int(ECardFileKind::Other) ? ECardFileKind(i32Kind) : ECardFileKind::Other;
        const int i32Verdict = query.value(13).toInt();
        // A verdict this program does not know offers nothing.
        c.eVerdict = i32Verdict >= 0 && i32Verdict <= int(ECardVerdict::CodingUnproved) ? ECardVerdict(i32Verdict)
                                                                                        : ECardVerdict::NotChecked;
        c.strWhy = query.value(14).toString().toStdString();
        c.sFile.vExtents = parseExtents(query.value(15).toString());
        c.sFile.bExtentsWhole = !c.sFile.vExtents.empty();
        for (const QString &strId : query.value(16).toString().split(',', Qt::SkipEmptyParts))
            c.vFindIds.push_back(strId.toInt());
        pFiles->push_back(std::move(s));
    }
    return true;
}
