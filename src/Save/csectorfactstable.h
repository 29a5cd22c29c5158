#pragma once
// The history's table of what the scan's first pass judged of each task
// item's sectors (see SSectorFacts): one row per stretch seen, with the runs
// of sectors in it that start a file or break the maker's raw coding. A
// search for a raw file's pieces then knows those stretches without reading
// them. Histories written before it existed have no such table; the search
// reads what it needs.

#include "RawFile/crawdatafacts.h"

#include <QSqlDatabase>
#include <QString>

#include <cstdint>
#include <map>

class CSectorFactsTable
{
public:
    // Adds the stretches, inside the caller's transaction, if any.
    static bool mfSave(QSqlDatabase &db, int32_t i32TaskProInfoID, int32_t i32TaskNumber, const SSectorFacts &sFacts);
    // Every item's facts, by the path the task now gives the item. False
    // when the table exists but cannot be read; a stored run that does not
    // lie in its stretch leaves that stretch out.
    static bool mfLoad(QSqlDatabase &db, int32_t i32TaskProInfoID, std::map<QString, SSectorFacts> *pFacts);
};
