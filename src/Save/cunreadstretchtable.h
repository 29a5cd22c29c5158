#pragma once
// The history's table of stretches that could not be read: those a resumed
// scan must still read again and those already found unreadable (see
// SUnreadStretch). Histories written before it existed have no such table:
// their scans resume with no stretch known.

#include "ScanFragment/scanrecords.h"

#include <QSqlDatabase>

#include <vector>

class CUnreadStretchTable
{
public:
    // Replaces the task's stretches; inside the caller's transaction, if any.
    static bool mfReplace(QSqlDatabase &db, int32_t i32TaskProInfoID, const std::vector<SUnreadStretch> &vStretches);
    // The task's stretches, ordered by item and start; rows that could not
    // describe a stretch are left out. False when the table cannot be read.
    static bool mfLoad(QSqlDatabase &db, int32_t i32TaskProInfoID, std::vector<SUnreadStretch> *pStretches);
};
