#pragma once
// The layout of the history beyond its six original tables, and its version
// (SQLite's user_version). Each table or index added since the original
// layout is one upgrade step here, so that a history written by any earlier
// version is brought up to date the same way and in one transaction. The
// original tables and their columns never change: an older program still
// reads every file this one writes.

#include <QSqlDatabase>
#include <QString>

#include <cstdint>

class CHistorySchema
{
public:
    enum class EUpgrade
    {
        Current,     // nothing to do
        Upgraded,    // the missing steps were made and committed
        NotAHistory, // no results table: the file is left alone
        Newer,       // written by a later version; nothing was changed
        Failed,      // the steps could not be written; the file is as before
    };

    // The version this program writes and reads.
    static int32_t mfCurrentVersion();

    // Brings an open, keyed history to the current version: every step past
    // its version and the new version are committed together, or nothing.
    // *pi32Found gets the version the file had. pError gets SQLite's reason.
    static EUpgrade mfUpgrade(QSqlDatabase &db, int32_t *pi32Found, QString *pError);

    // For a history whose original tables were just created inside the
    // caller's transaction: every step, and the current version.
    static bool mfApplyAll(QSqlDatabase &db, QString *pError);

private:
    static bool mfApplySteps(QSqlDatabase &db, int32_t i32From, QString *pError);
};
