#pragma once
// Whoever rotates or writes the scan history holds the working folder
// alone: a lock file in the history's folder, taken with flock, naming the
// holder's process id and program. The kernel drops the lock when its holder
// ends, also by a crash, so a stale file never blocks anyone. Reading the
// history (listing, exporting) needs no lock.

#include <QString>

class CWorkFolderLock
{
public:
    // Takes the lock for this process (again a no-op while held). False when
    // another process holds it; pError then names that process, and
    // pHolder gets the holder alone ("process 123 (tarnwick-cli)").
    static bool mfAcquire(QString *pError = nullptr, QString *pHolder = nullptr);
    static void mfRelease();
    static bool mfHeld();
    // The lock file's path.
    static QString mfPath();
};
