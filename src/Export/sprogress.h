#pragma once
// Export progress, passed by value from the export worker to its dialog.

#include <QMetaType>
#include <cstdint>

struct SProgress
{
    int64_t i64Reserved = 0; // always zero, read by nobody
    double dProgress = 0.0;  // fraction done, 0 to 1
};

Q_DECLARE_METATYPE(SProgress)
