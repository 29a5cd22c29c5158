#pragma once
// Shared by the history targets: a private working directory with the one
// history object, a real history to start from, and one pass of every loader
// over whatever file lies at the current history's place.

#include <QByteArray>

namespace HistoryFuzz
{
// Makes a temporary working directory (with Save/ and thumb/) current and
// creates g_pSchedule. Call once, from LLVMFuzzerInitialize.
void setUp(int *pArgc, char ***pArgv);
// A complete history written through the history object: a task of two
// sources with ranges, a resume point and three fragments with thumbnail
// sizes. Returns the file's bytes.
QByteArray buildHistory();
// Writes baFile to ./Save/TarnwickHalvercrestDBNew.db.
bool placeHistory(const QByteArray &baFile);
// Loads the results, the task with its resume point and every listed
// fragment's record the way the results page, the engine and the export do,
// checks that what comes back is consistent, and frees it.
void loadEverything();
} // namespace HistoryFuzz
