#include "clifinds.h"
#include "clisupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QStringList>

namespace
{
// The stretches of a raw file that could not be read; none for a whole one.
QJsonValue rawUnreadJson(const SFragmentFileInfo &f)
{
    if (f.i64RawEnd <= 0)
        return QJsonValue();
    QJsonArray a;
    for (const auto &u : f.vRawUnread)
        a.append(QJsonArray{double(u.first), double(u.second)});
    return a;
}

QJsonValue pictureRoleJson(int32_t i32Role)
{
    switch (i32Role) {
    case RolePreview:
        return "preview";
    case RoleThumbnail:
        return "thumbnail";
    case RoleFullSize:
        return "full-size";
    default:
        return QJsonValue();
    }
}

QString fragmentLine(const SFragmentFileInfo &f, const SShowInfo &s)
{
    const auto known = [](int64_t i64, bool bKnown) { return bKnown ? QString::number(i64) : QString("-"); };
    QStringList qslUnread;
    for (const auto &u : f.vRawUnread)
        qslUnread << QString("%1-%2").arg(u.first).arg(u.second);
    return QString("%1\t%2\t%3\t%4\t%5\t%6\t%7\t%8\t%9\t%10\t%11\t%12")
        .arg(s.i32FileID)
        .arg(QString::fromLocal8Bit(f.pPath ? f.pPath : ""))
        .arg(f.i64StartPos)
        .arg(f.i64EndPos)
        .arg(s.i64Size)
        .arg(s.i32Width)
        .arg(s.i32Height)
        .arg(f.i32Complete < 0    ? "-"
             : f.i32Complete == 1 ? "yes"
                                  : "no")
        .arg(known(f.i64PictureEnd, f.i64PictureEnd > 0))
        .arg(known(f.i64RawStart, f.i64RawEnd > 0))
        .arg(known(f.i64RawEnd, f.i64RawEnd > 0))
        .arg(qslUnread.isEmpty() ? QString("-") : qslUnread.join(','));
}
} // namespace

// The card's name, folder path, time and state of the file that holds the
// find; null when no file of the card proved whole holds it, or the card's
// files were not read.
void addCardFileJson(const SStoredCardFile *pFile, QJsonObject *pObject)
{
    QJsonValue vName, vPath, vModified, vDeleted, vVerdict, vWhy;
    if (pFile) {
        const SCardFile &c = pFile->sFile;
        vName = QString::fromStdString(c.strShownName);
        vPath = c.sFile.strFolder.empty()
                    ? vName
                    : QJsonValue(QString::fromStdString(c.sFile.strFolder + "/" + c.strShownName));
        const QString strModified = CCardFileTable::mfTimeText(c.sFile.sModified);
        vModified = strModified.isEmpty() ? QJsonValue() : QJsonValue(strModified);
        vDeleted = c.sFile.bDeleted;
        vVerdict = cardVerdictName(c.eVerdict);
        vWhy = c.strWhy.empty() ? QJsonValue() : QJsonValue(QString::fromStdString(c.strWhy));
    }
    pObject->insert("name", vName);
    pObject->insert("path", vPath);
    pObject->insert("modified", vModified);
    pObject->insert("deleted", vDeleted);
    pObject->insert("card_verdict", vVerdict);
    pObject->insert("card_why", vWhy);
}

// A find as JSON; the keys of its card file are there from the start, null
// until the card's files are read.
QJsonObject fragmentJson(const SFragmentFileInfo &f, const SShowInfo &s)
{
    QJsonObject o{{"id", s.i32FileID},
                  {"source", QString::fromLocal8Bit(f.pPath ? f.pPath : "")},
                  {"start", double(f.i64StartPos)},
                  {"end", double(f.i64EndPos)},
                  {"length", double(s.i64Size)},
                  {"width", s.i32Width},
                  {"height", s.i32Height},
                  {"complete", f.i32Complete < 0 ? QJsonValue() : QJsonValue(f.i32Complete == 1)},
                  {"picture_end", f.i64PictureEnd > 0 ? QJsonValue(double(f.i64PictureEnd)) : QJsonValue()},
                  {"raw_start", f.i64RawEnd > 0 ? QJsonValue(double(f.i64RawStart)) : QJsonValue()},
                  {"raw_end", f.i64RawEnd > 0 ? QJsonValue(double(f.i64RawEnd)) : QJsonValue()},
                  {"raw_damaged", f.i64RawEnd > 0 ? QJsonValue(!f.vRawUnread.empty()) : QJsonValue()},
                  {"raw_zero_filled", rawUnreadJson(f)},
                  {"container", s.i64Container >= 0 ? QJsonValue(double(s.i64Container)) : QJsonValue()},
                  {"picture_role", pictureRoleJson(s.i32ContainerRole)},
                  {"taken", f.qsTaken.isEmpty() ? QJsonValue() : QJsonValue(f.qsTaken)},
                  {"camera", f.qsCamera.isEmpty() ? QJsonValue() : QJsonValue(f.qsCamera)},
                  // Looked for after the scan (list, export): a find as the
                  // scan prints it has no raw file put back together yet.
                  {"reassembled", false},
                  {"reassembled_pieces", QJsonValue()}};
    addCardFileJson(nullptr, &o);
    return o;
}

// A find of a running scan is shown at once; a listing flushes at its end.
void printFragment(const SFragmentFileInfo &f, const SShowInfo &s, bool bJson, bool bFlush)
{
    if (bJson)
        out() << QJsonDocument(fragmentJson(f, s)).toJson(QJsonDocument::Compact) << "\n";
    else
        out() << fragmentLine(f, s) << "\n";
    if (bFlush)
        out().flush();
}
