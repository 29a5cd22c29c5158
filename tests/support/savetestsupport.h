#pragma once
// Helpers for the history tests: stable path buffers, a second connection
// that looks straight into a history file, and captured log output.

#include "ScanFragment/scanrecords.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <array>
#include <deque>

// 1024-byte path buffers that stay put for the lifetime of the pool, like the
// ones the selection page builds.
class PathPool
{
public:
    char *make(const QByteArray &baPath);

private:
    std::deque<std::array<char, g_i32PathBufferSize>> m_buffers;
};

// Runs one statement on its own keyed connection to strFile and returns every
// row. *pbOk tells whether keying, the check read and the statement worked.
QList<QVariantList> inspectRows(const QString &strFile, const QString &strSql, bool *pbOk = nullptr);
QList<QVariantList> inspectRows(const QString &strFile, const QString &strSql, const QString &strKey,
                                bool *pbOk = nullptr);
// Same, for statements that change the file.
bool inspectExec(const QString &strFile, const QString &strSql);

SFragmentFileInfo *makeFragment(char *pPath, qint64 i64Start, qint64 i64End, int32_t i32FileID, int32_t i32Width = 0,
                                int32_t i32Height = 0, const QList<int32_t> *pThumbs = nullptr);

// Collects every message through Qt's logger while alive.
class MessageCapture
{
public:
    MessageCapture();
    ~MessageCapture();
    QStringList messages() const;
    bool contains(const QString &strText) const;
};

// Sets (or with a null value unsets) an environment variable for a scope.
class ScopedEnv
{
public:
    ScopedEnv(const char *pName, const QByteArray &baValue, bool bUnset = false);
    ~ScopedEnv();

private:
    const char *m_pName;
    bool m_bHadValue;
    QByteArray m_baOld;
};

QString newDatabaseFile();
QString oldDatabaseFile();
