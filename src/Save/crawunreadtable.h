#pragma once
// The history's table of the unreadable stretches inside a find's raw file:
// such a file is offered damaged, with zeros where these lie. Histories
// written before it existed have no such table; their raw files load whole.

#include "ScanFragment/scanrecords.h"

#include <QHash>
#include <QSet>
#include <QSqlDatabase>

class CRawUnreadTable
{
public:
    // Stores the record's stretches; inside the caller's transaction, if any.
    static bool mfSave(QSqlDatabase &db, int32_t i32TaskProInfoID, const SFragmentFileInfo &sRecord);
    using Stretches = std::vector<std::pair<int64_t, int64_t>>;
    // Fills the record's stretches, keeping only those inside its raw file.
    static void mfLoad(QSqlDatabase &db, int32_t i32TaskProInfoID, SFragmentFileInfo *pRecord);
    // Every find's stored stretches in one pass, for reading many finds.
    static QHash<int32_t, Stretches> mfLoadAll(QSqlDatabase &db, int32_t i32TaskProInfoID);
    // Gives the record the stretches that lie inside its raw file.
    static void mfApply(const Stretches &vStretches, SFragmentFileInfo *pRecord);
    // Fragment ids of the task whose raw file is damaged, for the results list.
    static QSet<int32_t> mfDamagedIds(QSqlDatabase &db, int32_t i32TaskProInfoID);
};
