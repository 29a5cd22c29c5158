#pragma once
// A Qt SQL driver over the statically linked SQLCipher library, registered in
// the process under the name "QSQLCIPHER". Debian ships no such Qt plugin, and
// Qt's own SQLite plugin talks to the plain system SQLite, which cannot read
// an encrypted file.

#include <QMutex>
#include <QSet>
#include <QSqlDriver>
#include <QSqlError>

struct sqlite3;
class CSqlCipherResult;

class CSqlCipherDriver : public QSqlDriver
{
    Q_OBJECT
public:
    explicit CSqlCipherDriver(QObject *pParent = nullptr);
    ~CSqlCipherDriver() override;

    bool hasFeature(DriverFeature eFeature) const override;
    bool open(const QString &strDatabase, const QString &strUser, const QString &strPassword, const QString &strHost,
              int i32Port, const QString &strOptions) override;
    void close() override;
    QSqlResult *createResult() const override;
    bool beginTransaction() override;
    bool commitTransaction() override;
    bool rollbackTransaction() override;
    QStringList tables(QSql::TableType eType) const override;
    QSqlRecord record(const QString &strTable) const override;
    QString escapeIdentifier(const QString &strIdentifier, IdentifierType eType) const override;
    QVariant handle() const override;

    sqlite3 *mfHandle() const { return m_pDb; }

private:
    friend class CSqlCipherResult;
    bool mfExecPlain(const char *pStatement, const QString &strContext, QSqlError::ErrorType eType);
    void mfAttach(CSqlCipherResult *pResult) const;
    void mfDetach(CSqlCipherResult *pResult) const;

    sqlite3 *m_pDb = nullptr;
    // Results that may still hold a prepared statement on m_pDb; closing must
    // finalize them first. Results can live on other threads than the driver.
    mutable QMutex m_mutexResults;
    mutable QSet<CSqlCipherResult *> m_setResults;
};

// Makes "QSQLCIPHER" known to QSqlDatabase. Safe to call any number of times
// from any thread; only the first call registers.
void tarnwickRegisterSqlCipherDriver();
