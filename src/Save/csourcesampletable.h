#pragma once
// The history's table of bytes each task item held near its last resume
// point, so that a source met again under another path can be told to be the
// same before the scan goes on from it. Histories written before it existed
// have no such table: their sources are then matched by size alone.

#include <QByteArray>
#include <QSqlDatabase>

#include <cstdint>

class CSourceSampleTable
{
public:
    // Replaces the item's sample, inside the caller's transaction, if any.
    // False when the database refused.
    static bool mfSave(QSqlDatabase &db, int32_t i32TaskProInfoID, int32_t i32TaskNumber, int64_t i64Start,
                       const QByteArray &baBytes);
    // The item's sample; empty bytes when none is stored (or no table).
    // False when the table exists but cannot be read.
    static bool mfLoad(QSqlDatabase &db, int32_t i32TaskProInfoID, int32_t i32TaskNumber, int64_t *pi64Start,
                       QByteArray *pbaBytes);
};
