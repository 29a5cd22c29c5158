/*
 * Gives a test a temporary working directory for a scope and reads or writes whole files.
 */
#include "testsupport.h"

#include <QDir>
#include <QFile>

ScopedWorkDir::ScopedWorkDir()
    : m_strPrevious(QDir::currentPath())
{
    QDir(m_dir.path()).mkpath("Save");
    QDir(m_dir.path()).mkpath("thumb");
    QDir::setCurrent(m_dir.path());
}

ScopedWorkDir::~ScopedWorkDir()
{
    // The destructor body runs before m_dir is destroyed, so the folder is left before it is
    // removed.
    QDir::setCurrent(m_strPrevious);
}

bool writeFile(const QString &strPath, const QByteArray &baData)
{
    QFile file(strPath);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(baData) == baData.size() && file.flush();
}

QByteArray readFile(const QString &strPath)
{
    QFile file(strPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
