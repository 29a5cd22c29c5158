#pragma once
// Writes the card's files proved whole into a folder the user chose, under
// their card folders and names (DCIM/100MSDCF/DSC01436.ARW) and with the
// card's modification time. Names come from outside (the card) and are made
// safe first: nothing is ever written outside the chosen folder, and no name
// is one that a FAT or exFAT stick, the usual target, would refuse.

#include "RawFile/cphototags.h"
#include "Save/cardfile.h"

#include <QDateTime>
#include <QSet>
#include <QString>
#include <vector>

class CCardFileWriter
{
public:
    enum class EWrite
    {
        Written,
        AlreadyThere, // a file with these very bytes was there
        Refused,      // a file with other bytes is there, and replacing was not asked for
        Failed,
    };

    CCardFileWriter(const QString &strFolder, bool bOverwrite);

    // Where the file goes, relative to the folder: its card folder and name
    // made safe, with "~2", "~3" ... before the extension when an earlier file
    // of this export took the path (a deleted and a live DSC00002.JPG).
    // Paths that differ only in case count as taken, as on a FAT stick.
    QString mfPlace(const SCardFile &sFile);
    // Writes the i64Size bytes fnRead gives to the place, a piece at a time.
    EWrite mfWrite(const QString &strRelative, int64_t i64Size, const FnReadFile &fnRead, const SFsTime &sModified,
                   QString *pWhy);

    // One folder or file name from the card as this program writes it.
    static QString mfSafeComponent(const std::string &strName);
    // The card's time: FAT's local time as local time, exFAT's with its
    // offset from UTC. Invalid when the card gives none.
    static QDateTime mfTime(const SFsTime &sTime);
    // The photo's own time taken, as the camera's local time; invalid when
    // its tags give none. Written files get it when the card gives no time.
    static QDateTime mfTakenTime(const SPhotoTags &sTags);

private:
    QString m_strFolder;
    bool m_bOverwrite;
    QSet<QString> m_setTaken; // lower-case relative paths
};
