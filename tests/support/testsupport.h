#pragma once
// Helpers shared by the tests.

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// A fresh temporary folder that becomes the working directory (with its
// "Save" and "thumb" folders) for the lifetime of the object.
class ScopedWorkDir
{
public:
    ScopedWorkDir();
    ~ScopedWorkDir();
    QString path() const { return m_dir.path(); }
    QString file(const QString &strName) const { return m_dir.filePath(strName); }

private:
    QTemporaryDir m_dir;
    QString m_strPrevious;
};

// Writes bytes to a file, returning false on any failure.
bool writeFile(const QString &strPath, const QByteArray &baData);
QByteArray readFile(const QString &strPath);
