#pragma once
// The card's files as the last reading of its file systems found and proved
// them, per source of the task: what 'files', the finds' names and dates in
// both programs, and the export of the card's files are shown from. A new
// reading of a source replaces its rows.

#include "Save/cardfile.h"

#include <QSqlDatabase>
#include <QString>

#include <vector>

// One stored file and the source it belongs to.
struct SStoredCardFile
{
    std::string strSource;
    SCardFile sFile;
};

class CCardFileTable
{
public:
    // Replaces the source's rows; inside the caller's transaction, if any.
    static bool mfSave(QSqlDatabase &db, int32_t i32TaskProInfoID, const std::string &strSource,
                       const std::vector<SCardFile> &vFiles, QString *pError);
    // Every stored file of the task, by source and then in listing order.
    static bool mfLoad(QSqlDatabase &db, int32_t i32TaskProInfoID, std::vector<SStoredCardFile> *pFiles,
                       QString *pError);

    // A card time as stored and shown: "2024-05-06T07:08:10", with "+02:00"
    // when the card gave its offset from UTC; empty when it gave none.
    static QString mfTimeText(const SFsTime &sTime);
    static SFsTime mfParseTime(const QString &strText);

private:
    static bool mfSaveRows(QSqlDatabase &db, int32_t i32TaskProInfoID, const std::string &strSource,
                           const std::vector<SCardFile> &vFiles, QString *pError);
};
