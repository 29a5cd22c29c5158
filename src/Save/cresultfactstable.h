#pragma once
// The history's table of what each find carries beyond its fragment: where
// its picture ends, whether it decoded whole, and the raw file it lies in.
// The camera and time taken of a find are kept beside them.
// Histories written before it existed have no row for a find (or, when they
// could not be upgraded, no table): their finds load with the unknown values.

#include "ScanFragment/scanrecords.h"

#include <QHash>
#include <QSqlDatabase>

class CResultFactsTable
{
public:
    // Stores the record's facts; inside the caller's transaction, if any.
    static bool mfSave(QSqlDatabase &db, int32_t i32TaskProInfoID, const SFragmentFileInfo &sRecord);
    // Fills the record's facts from its row; leaves them unknown without one.
    static void mfLoad(QSqlDatabase &db, int32_t i32TaskProInfoID, SFragmentFileInfo *pRecord);
    // The facts of every find of the task, by fragment id, in one read: for
    // the results list and for reading many finds at once. Empty without
    // the table.
    static QHash<int32_t, SFragmentFileInfo> mfLoadAll(QSqlDatabase &db, int32_t i32TaskProInfoID);
    // Gives the record facts from mfLoadAll, checked against its range.
    static void mfApply(const SFragmentFileInfo &sFacts, SFragmentFileInfo *pRecord);
};
