/*
 * Writes one card file at a time into a chosen folder, under a name that common file systems
 * accept. mfPlace turns a file's folder and shown name into a relative path and remembers every
 * path it hands out, compared without case, so two files never get the same place. mfWrite then
 * copies the bytes through a read callback into a hidden part file and renames it over the target.
 * mfSafeComponent also serves callers that build names, and mfTime and mfTakenTime supply the
 * modification time the written file gets.
 */
#include "ccardfilewriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
// Longest name in bytes most file systems take.
constexpr int MAX_NAME_BYTES = 255;

// Control characters, DEL, path separators and the other listed characters are replaced, since
// common file systems refuse them in a name and a slash would split a component.
bool refusedByTargets(QChar c)
{
    return c.unicode() < 0x20 || c.unicode() == 0x7F || QStringLiteral("/\\:*?\"<>|").contains(c);
}

// The number goes before the last extension: ("DSC1.ARW", 2) gives "DSC1~2.ARW". A name without a
// dot, or whose only dot comes first, gets the number at the end.
QString withSuffix(const QString &strName, int i32Number)
{
    const int i32Dot = strName.lastIndexOf('.');
    const QString strTag = QString("~%1").arg(i32Number);
    return i32Dot > 0 ? strName.left(i32Dot) + strTag + strName.mid(i32Dot) : strName + strTag;
}
} // namespace

CCardFileWriter::CCardFileWriter(const QString &strFolder, bool bOverwrite)
    : m_strFolder(strFolder)
    , m_bOverwrite(bOverwrite)
{
}

QString CCardFileWriter::mfSafeComponent(const std::string &strName)
{
    QString str = QString::fromUtf8(strName.data(), int(strName.size()));
    for (QChar &c : str)
        if (refusedByTargets(c))
            c = '_';
    // FAT and exFAT drop trailing dots and spaces, which would merge names.
    while (!str.isEmpty() && (str.endsWith('.') || str.endsWith(' ')))
        str.chop(1);
    // A name made only of dots and spaces becomes "_", so no component is empty.
    if (str.isEmpty())
        str = "_";
    // Keep the extension when a name is cut to length.
    while (str.toUtf8().size() > MAX_NAME_BYTES) {
        const int i32Dot = str.lastIndexOf('.');
        const int i32Cut = i32Dot > 0 && str.size() - i32Dot < 16 ? i32Dot - 1 : str.size() - 1;
        if (i32Cut < 1)
            str.chop(1);
        else
            str.remove(i32Cut, 1);
    }
    return str;
}

QDateTime CCardFileWriter::mfTime(const SFsTime &t)
{
    // An invalid card time, or one whose fields make no real date or time, gives a null QDateTime,
    // which mfWrite treats as no time.
    if (!t.bValid)
        return QDateTime();
    const QDate date(t.i32Year, t.i32Month, t.i32Day);
    const QTime time(t.i32Hour, t.i32Minute, t.i32Second, t.i32Millisecond);
    if (!date.isValid() || !time.isValid())
        return QDateTime();
    // With a known offset the time is fixed to it; otherwise it is read as the writing machine's
    // local time.
    return t.bHasUtcOffset ? QDateTime(date, time, Qt::OffsetFromUTC, t.i32UtcOffsetMinutes * 60)
                           : QDateTime(date, time, Qt::LocalTime);
}

QDateTime CCardFileWriter::mfTakenTime(const SPhotoTags &sTags)
{
    // An unparsable taken time also gives an invalid QDateTime.
    return QDateTime::fromString(QString::fromStdString(sTags.strTaken), Qt::ISODate);
}

QString CCardFileWriter::mfPlace(const SCardFile &sFile)
{
    QStringList qlParts;
    size_t uFrom = 0;
    const std::string &strFolder = sFile.sFile.strFolder;
    // Empty components from doubled, leading or trailing slashes are dropped: "/DCIM//100" gives
    // DCIM/100.
    while (uFrom < strFolder.size()) {
        size_t uSlash = strFolder.find('/', uFrom);
        if (uSlash == std::string::npos)
            uSlash = strFolder.size();
        if (uSlash > uFrom)
            qlParts << mfSafeComponent(strFolder.substr(uFrom, uSlash - uFrom));
        uFrom = uSlash + 1;
    }
    const QString strName = mfSafeComponent(sFile.strShownName.empty() ? sFile.sFile.strName : sFile.strShownName);
    const QString strDir = qlParts.join('/');
    QString strPath = strDir.isEmpty() ? strName : strDir + '/' + strName;
    // Taken paths are compared in lower case. After "DCIM/X.JPG", a later "dcim/x.jpg" becomes
    // "dcim/x~2.jpg", then "~3" and so on.
    for (int i = 2; m_setTaken.contains(strPath.toLower()); ++i)
        strPath = (strDir.isEmpty() ? QString() : strDir + '/') + withSuffix(strName, i);
    m_setTaken.insert(strPath.toLower());
    return strPath;
}

namespace
{
constexpr int64_t CHUNK = 4 * 1024 * 1024;

// Whether the file at strPath holds exactly the bytes fnRead gives.
bool sameBytes(const QString &strPath, int64_t i64Size, const FnReadFile &fnRead)
{
    QFile file(strPath);
    if (!file.open(QIODevice::ReadOnly) || file.size() != i64Size)
        return false;
    // The buffer holds at most 4 MiB and at least one byte, so an empty file still gets valid
    // storage.
    std::vector<unsigned char> v(size_t(std::min(CHUNK, std::max<int64_t>(i64Size, 1))));
    for (int64_t i64At = 0; i64At < i64Size; i64At += CHUNK) {
        const int64_t n = std::min(CHUNK, i64Size - i64At);
        if (!fnRead(i64At, v.data(), n))
            return false;
        const QByteArray ba = file.read(n);
        // A short read or any differing byte in a chunk ends the comparison as not the same.
        if (ba.size() != n || std::memcmp(ba.constData(), v.data(), size_t(n)) != 0)
            return false;
    }
    return true;
}
} // namespace

CCardFileWriter::EWrite CCardFileWriter::mfWrite(const QString &strRelative, int64_t i64Size, const FnReadFile &fnRead,
                                                 const SFsTime &sModified, QString *pWhy)
{
    const QString strTarget = QDir(m_strFolder).filePath(strRelative);
    const QString strDir = QFileInfo(strTarget).absolutePath();
    if (!QDir().mkpath(strDir)) {
        *pWhy = "cannot create the folder " + strDir;
        return EWrite::Failed;
    }
    // The folders are made from safe names, but the chosen folder may hold
    // links of its own: the file's folder must still lie inside it.
    const QString strRoot = QFileInfo(m_strFolder).canonicalFilePath();
    const QString strReal = QFileInfo(strDir).canonicalFilePath();
    if (strRoot.isEmpty() || (strReal != strRoot && !strReal.startsWith(strRoot + '/'))) {
        *pWhy = strDir + " leads outside " + m_strFolder;
        return EWrite::Failed;
    }
    QFileInfo existing(strTarget);
    // A dangling link counts as existing. A link is never taken as already holding the bytes, so
    // it is either refused or, with overwriting, replaced.
    const bool bExists = existing.exists() || existing.isSymLink();
    if (bExists) {
        if (!existing.isSymLink() && existing.isFile() && sameBytes(strTarget, i64Size, fnRead))
            return EWrite::AlreadyThere;
        if (!m_bOverwrite)
            return EWrite::Refused;
    }
    // Written beside it under another name and renamed when whole, so that
    // no half-written file ever carries the card's name.
    const QString strPart = QDir(strDir).filePath("." + QFileInfo(strTarget).fileName() + ".tarnwick-part");
    QFile file(strPart);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *pWhy = "cannot write " + strPart + ": " + file.errorString();
        return EWrite::Failed;
    }
    bool bWritten = true;
    QDateTime qTime = mfTime(sModified);
    std::vector<unsigned char> v(size_t(std::min(CHUNK, std::max<int64_t>(i64Size, 1))));
    for (int64_t i64At = 0; bWritten && i64At < i64Size; i64At += CHUNK) {
        const int64_t n = std::min(CHUNK, i64Size - i64At);
        if (!fnRead(i64At, v.data(), n)) {
            *pWhy = "the card could not be read for " + strTarget;
            bWritten = false;
        } else if (file.write(reinterpret_cast<const char *>(v.data()), n) != n) {
            *pWhy = "cannot write " + strTarget + ": " + file.errorString();
            bWritten = false;
        }
        // Without the card's time, the time the photo was taken is the
        // nearest a photographer would want to see.
        SPhotoTags sTags;
        // Only the first chunk is searched for photo tags, and only when the card gave no usable
        // time.
        if (i64At == 0 && bWritten && !qTime.isValid() && CPhotoTags::mfFromFile(v.data(), n, &sTags))
            qTime = mfTakenTime(sTags);
    }
    bWritten = bWritten && file.flush();
    // Times are set before close; a failure to set them is not treated as a write error.
    if (bWritten && qTime.isValid()) {
        file.setFileTime(qTime, QFileDevice::FileModificationTime);
        file.setFileTime(qTime, QFileDevice::FileAccessTime);
    }
    file.close();
    if (!bWritten || file.error() != QFileDevice::NoError) {
        // The reason from the loop is kept; otherwise Qt's error for the file is used.
        if (pWhy->isEmpty())
            *pWhy = "cannot write " + strTarget + ": " + file.errorString();
        QFile::remove(strPart);
        return EWrite::Failed;
    }
    // QFile::rename does not replace an existing file, so the old one is removed first.
    if (bExists)
        QFile::remove(strTarget);
    if (!QFile::rename(strPart, strTarget)) {
        *pWhy = "cannot rename " + strPart + " to " + strTarget;
        QFile::remove(strPart);
        return EWrite::Failed;
    }
    return EWrite::Written;
}
