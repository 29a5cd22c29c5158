/*
 * Implements a Qt SQL driver over the SQLCipher build of SQLite and registers it under the name
 * QSQLCIPHER. CSqlCipherDriver owns the single sqlite3 connection. Each CSqlCipherResult owns one
 * prepared statement and enters itself in the driver's set while it lives, so that close() can
 * finalize every outstanding statement before closing the connection. A query runs in order:
 * prepare compiles exactly one statement and builds its record from declared column types. exec
 * then binds the positional values and steps once, and gotoNext steps on, while the cached result
 * base stores the rows for seeking. Transactions are plain BEGIN, COMMIT and ROLLBACK on the
 * connection.
 */
#include "Save/csqlcipherdriver.h"

// The cached result base keeps fetched rows, so that seeking backwards and
// Qt's models work on a statement that SQLite can only step forwards. It is
// a private Qt header; keep it out of every other file.
#include <QtSql/private/qsqlcachedresult_p.h>

#include <sqlcipher/sqlite3.h>

#include <QFile>
#include <QMutexLocker>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlField>
#include <QSqlRecord>
#include <QSqlQuery>
#include <QStringList>

#include <limits>
#include <mutex>

namespace
{
// Uses the connection's latest message when a handle exists, or else SQLite's generic text for the
// code; the numeric code becomes the error's native code string.
QSqlError makeError(sqlite3 *pDb, const QString &strContext, QSqlError::ErrorType eType, int i32Code)
{
    const QString strDetail = pDb ? QString::fromUtf8(sqlite3_errmsg(pDb)) : QString::fromUtf8(sqlite3_errstr(i32Code));
    return QSqlError(strContext, strDetail, eType, QString::number(i32Code));
}

// Declared column types follow SQLite's affinity rules closely enough for
// Qt's models to pick an editor.
QVariant::Type typeOfDeclaration(const char *pDecl)
{
    // Columns with no declared type, such as expressions, come out as strings.
    if (!pDecl)
        return QVariant::String;
    const QString strDecl = QString::fromLatin1(pDecl).toLower();
    // The tests run in order, so "int" wins first: "bigint" gives LongLong. A declaration matching
    // nothing, such as "numeric", falls back to String.
    if (strDecl.contains(QLatin1String("int")))
        return QVariant::LongLong;
    if (strDecl.contains(QLatin1String("char")) || strDecl.contains(QLatin1String("clob"))
        || strDecl.contains(QLatin1String("text")))
        return QVariant::String;
    if (strDecl.contains(QLatin1String("blob")))
        return QVariant::ByteArray;
    if (strDecl.contains(QLatin1String("real")) || strDecl.contains(QLatin1String("floa"))
        || strDecl.contains(QLatin1String("doub")))
        return QVariant::Double;
    return QVariant::String;
}
} // namespace

// Declared ahead so that the private class's constructor can name it.
class CSqlCipherResult;

// Adds no state of its own; it only hands the driver to the cached result base's private data.
class CSqlCipherResultPrivate : public QSqlCachedResultPrivate
{
public:
    CSqlCipherResultPrivate(CSqlCipherResult *q, const CSqlCipherDriver *pDriver);
};

// One statement's life: prepare, then exec, then gotoNext as the cached base asks for rows. It is
// finalized again on every prepare, on destruction, and when the driver closes.
class CSqlCipherResult : public QSqlCachedResult
{
public:
    explicit CSqlCipherResult(const CSqlCipherDriver *pDriver);
    ~CSqlCipherResult() override;

    // Called by the driver while it closes the connection.
    void mfReleaseStatement();

protected:
    bool gotoNext(ValueCache &values, int i32Index) override;
    bool reset(const QString &strQuery) override;
    bool prepare(const QString &strQuery) override;
    bool exec() override;
    // SQLite steps rows one at a time and cannot count them ahead, so -1 reports the size as
    // unknown, matching QuerySize being off.
    int size() override { return -1; }
    // Stays -1 unless a non-select statement has just run to its end.
    int numRowsAffected() override { return m_i32Changes; }
    QVariant lastInsertId() const override;
    QSqlRecord record() const override;
    void detachFromResultSet() override;
    // The raw statement pointer, which is null before a prepare succeeds and after a finalize.
    QVariant handle() const override { return QVariant::fromValue(static_cast<void *>(m_pStmt)); }

private:
    // May return null once the driver is gone, so every caller checks it.
    const CSqlCipherDriver *mfDriver() const { return static_cast<const CSqlCipherDriver *>(driver()); }
    void mfFinalize();
    bool mfBindValues();
    QVariant mfColumnValue(int i32Column) const;
    void mfFail(const QString &strContext, QSqlError::ErrorType eType, int i32Code);

    // Owned by this result and freed only through mfFinalize.
    sqlite3_stmt *m_pStmt = nullptr;
    bool m_bPendingRow = false; // exec() already stepped onto the first row
    // Rows changed by the last finished non-select statement, or -1.
    int m_i32Changes = -1;
    // Built at prepare time from the statement's columns and returned by record() only while a
    // select is active.
    QSqlRecord m_record;
};

CSqlCipherResultPrivate::CSqlCipherResultPrivate(CSqlCipherResult *q, const CSqlCipherDriver *pDriver)
    : QSqlCachedResultPrivate(q, pDriver)
{
}

// Entering the driver's set here lets close() reach this statement later.
CSqlCipherResult::CSqlCipherResult(const CSqlCipherDriver *pDriver)
    : QSqlCachedResult(*new CSqlCipherResultPrivate(this, pDriver))
{
    pDriver->mfAttach(this);
}

CSqlCipherResult::~CSqlCipherResult()
{
    // Leaves the set before finalizing, so a later close() no longer touches this object.
    if (const CSqlCipherDriver *pDriver = mfDriver())
        pDriver->mfDetach(this);
    mfFinalize();
}

void CSqlCipherResult::mfReleaseStatement()
{
    // Finalizes first, then drops the cached rows, so nothing is left reading through a closed
    // connection.
    mfFinalize();
    cleanup();
}

void CSqlCipherResult::mfFinalize()
{
    // Safe to call repeatedly; it also forgets any row exec stepped onto.
    if (m_pStmt) {
        sqlite3_finalize(m_pStmt);
        m_pStmt = nullptr;
    }
    m_bPendingRow = false;
}

void CSqlCipherResult::mfFail(const QString &strContext, QSqlError::ErrorType eType, int i32Code)
{
    const CSqlCipherDriver *pDriver = mfDriver();
    // With no driver the message falls back to SQLite's text for the code.
    setLastError(makeError(pDriver ? pDriver->mfHandle() : nullptr, strContext, eType, i32Code));
}

bool CSqlCipherResult::reset(const QString &strQuery)
{
    // Used for a query given as plain text: it compiles and runs it with no bound values.
    return prepare(strQuery) && exec();
}

bool CSqlCipherResult::prepare(const QString &strQuery)
{
    // Clears the previous statement, rows, record and change count first, so a failed prepare
    // leaves nothing stale behind.
    mfFinalize();
    cleanup();
    m_record = QSqlRecord();
    m_i32Changes = -1;

    const CSqlCipherDriver *pDriver = mfDriver();
    sqlite3 *pDb = pDriver ? pDriver->mfHandle() : nullptr;
    if (!pDb) {
        setLastError(QSqlError(QStringLiteral("Unable to prepare statement"), QStringLiteral("database not open"),
                               QSqlError::ConnectionError));
        return false;
    }

    const QByteArray baQuery = strQuery.toUtf8();
    const char *pTail = nullptr;
    // On success pTail points just past the first statement in the text.
    int i32Rc = sqlite3_prepare_v2(pDb, baQuery.constData(), baQuery.size(), &m_pStmt, &pTail);
    if (i32Rc != SQLITE_OK) {
        mfFail(QStringLiteral("Unable to prepare statement"), QSqlError::StatementError, i32Rc);
        mfFinalize();
        return false;
    }
    // Text holding only blanks or comments compiles without error yet gives no statement.
    if (!m_pStmt) {
        setLastError(QSqlError(QStringLiteral("Unable to prepare statement"), QStringLiteral("no statement"),
                               QSqlError::StatementError));
        return false;
    }

    // Only comments and blanks may follow the statement: preparing the rest
    // yields no statement exactly then. Anything else would be executed by
    // nobody, or worse, be a second statement smuggled into the text.
    const int i32Rest = static_cast<int>(baQuery.constData() + baQuery.size() - pTail);
    // Example: "select 1; -- done" leaves a tail that compiles to no statement and is accepted,
    // while "select 1; select 2" gives a second statement and is refused.
    if (pTail && i32Rest > 0) {
        sqlite3_stmt *pNext = nullptr;
        i32Rc = sqlite3_prepare_v2(pDb, pTail, i32Rest, &pNext, nullptr);
        // The probe statement is only ever inspected, never run, so it is freed at once.
        if (pNext)
            sqlite3_finalize(pNext);
        if (i32Rc != SQLITE_OK || pNext) {
            mfFinalize();
            setLastError(QSqlError(QStringLiteral("Unable to execute multiple statements at a time"),
                                   QStringLiteral("the text holds more than one statement"),
                                   QSqlError::StatementError));
            return false;
        }
    }

    // Column types come from the declarations, not from the stored values, so every row shares one
    // record.
    const int i32Columns = sqlite3_column_count(m_pStmt);
    for (int i = 0; i < i32Columns; ++i) {
        QSqlField field(QString::fromUtf8(sqlite3_column_name(m_pStmt, i)),
                        typeOfDeclaration(sqlite3_column_decltype(m_pStmt, i)));
        m_record.append(field);
    }
    // Any statement that yields columns counts as a select, which turns off lastInsertId and the
    // change count for it.
    setSelect(i32Columns > 0);
    return true;
}

// Binds only by position: SQLite parameters count from 1, and the number of values must equal the
// number of parameters exactly.
bool CSqlCipherResult::mfBindValues()
{
    const QVector<QVariant> qvValues = boundValues();
    const int i32Expected = sqlite3_bind_parameter_count(m_pStmt);
    if (qvValues.size() != i32Expected) {
        setLastError(QSqlError(QStringLiteral("Unable to bind parameters"), QStringLiteral("parameter count mismatch"),
                               QSqlError::StatementError));
        return false;
    }
    for (int i = 0; i < qvValues.size(); ++i) {
        const QVariant &value = qvValues.at(i);
        const int i32Param = i + 1;
        int i32Rc = SQLITE_OK;
        // A null QVariant binds SQL NULL whatever its type.
        if (value.isNull()) {
            i32Rc = sqlite3_bind_null(m_pStmt, i32Param);
        } else {
            switch (value.userType()) {
            case QMetaType::Bool:
            case QMetaType::Int:
            case QMetaType::UInt:
            case QMetaType::Long:
            case QMetaType::ULong:
            case QMetaType::LongLong:
            case QMetaType::Short:
            case QMetaType::UShort:
            case QMetaType::Char:
            case QMetaType::UChar:
                // Every integer type up to 64 bits, and bool, binds as a 64-bit integer.
                i32Rc = sqlite3_bind_int64(m_pStmt, i32Param, value.toLongLong());
                break;
            case QMetaType::ULongLong:
                // Beyond the signed range SQLite has no integer for it; keep
                // the digits rather than wrap around.
                if (value.toULongLong() > static_cast<qulonglong>(std::numeric_limits<qint64>::max())) {
                    // Example: 9223372036854775808, one past the signed maximum, binds as the text
                    // "9223372036854775808".
                    const QByteArray baText = value.toString().toUtf8();
                    i32Rc = sqlite3_bind_text(m_pStmt, i32Param, baText.constData(), baText.size(), SQLITE_TRANSIENT);
                } else {
                    i32Rc = sqlite3_bind_int64(m_pStmt, i32Param, value.toLongLong());
                }
                break;
            case QMetaType::Float:
            case QMetaType::Double:
                i32Rc = sqlite3_bind_double(m_pStmt, i32Param, value.toDouble());
                break;
            case QMetaType::QByteArray: {
                const QByteArray baBlob = value.toByteArray();
                // SQLITE_TRANSIENT makes SQLite copy the bytes, which matters because baBlob dies
                // at the end of this case.
                i32Rc = sqlite3_bind_blob(m_pStmt, i32Param, baBlob.constData(), baBlob.size(), SQLITE_TRANSIENT);
                break;
            }
            default: {
                // Strings and all other types bind as the UTF-8 of their toString() text.
                const QByteArray baText = value.toString().toUtf8();
                i32Rc = sqlite3_bind_text(m_pStmt, i32Param, baText.constData(), baText.size(), SQLITE_TRANSIENT);
                break;
            }
            }
        }
        if (i32Rc != SQLITE_OK) {
            mfFail(QStringLiteral("Unable to bind parameters"), QSqlError::StatementError, i32Rc);
            return false;
        }
    }
    return true;
}

// Steps once so that errors and the outcome of a non-select show at once. The first row of a
// select is kept in place, and gotoNext hands it out without stepping again.
bool CSqlCipherResult::exec()
{
    if (!m_pStmt) {
        setLastError(QSqlError(QStringLiteral("Unable to execute statement"), QStringLiteral("no prepared statement"),
                               QSqlError::StatementError));
        return false;
    }
    cleanup();
    m_bPendingRow = false;
    m_i32Changes = -1;
    // Rewinds a statement that an earlier exec may have left partway through its rows.
    sqlite3_reset(m_pStmt);
    // Drops the previous run's values before the new ones are bound.
    sqlite3_clear_bindings(m_pStmt);
    if (!mfBindValues())
        return false;

    const int i32Rc = sqlite3_step(m_pStmt);
    if (i32Rc == SQLITE_ROW) {
        m_bPendingRow = true;
    } else if (i32Rc == SQLITE_DONE) {
        const CSqlCipherDriver *pDriver = mfDriver();
        if (!isSelect() && pDriver && pDriver->mfHandle())
            m_i32Changes = sqlite3_changes(pDriver->mfHandle());
        // Rewinds the finished statement so that the next exec or step starts it afresh.
        sqlite3_reset(m_pStmt);
    } else {
        // sqlite3_reset would replace the message with a generic one.
        mfFail(QStringLiteral("Unable to execute statement"), QSqlError::StatementError, i32Rc);
        sqlite3_reset(m_pStmt);
        return false;
    }
    // Sizes each cached row by column count, which is zero for a statement that returns no
    // columns.
    init(sqlite3_column_count(m_pStmt));
    setActive(true);
    return true;
}

// Converts by the storage class of this row's value, not by the declared type, so one column can
// yield different types from row to row.
QVariant CSqlCipherResult::mfColumnValue(int i32Column) const
{
    switch (sqlite3_column_type(m_pStmt, i32Column)) {
    case SQLITE_INTEGER: {
        const qint64 i64Value = sqlite3_column_int64(m_pStmt, i32Column);
        // LowPrecisionInt32 cuts the value to int, and values beyond the int range wrap.
        if (numericalPrecisionPolicy() == QSql::LowPrecisionInt32)
            return QVariant(static_cast<int>(i64Value));
        return QVariant(static_cast<qlonglong>(i64Value));
    }
    case SQLITE_FLOAT:
        // HighPrecision gives doubles as text with 17 significant digits, enough to read the same
        // double back.
        if (numericalPrecisionPolicy() == QSql::HighPrecision)
            return QString::number(sqlite3_column_double(m_pStmt, i32Column), 'g', 17);
        return QVariant(sqlite3_column_double(m_pStmt, i32Column));
    case SQLITE_BLOB: {
        const void *pData = sqlite3_column_blob(m_pStmt, i32Column);
        const int i32Bytes = sqlite3_column_bytes(m_pStmt, i32Column);
        // The bytes are copied here because SQLite's pointer holds only until the statement steps
        // or resets.
        return QByteArray(static_cast<const char *>(pData), i32Bytes);
    }
    case SQLITE_NULL:
        // A NULL value comes back as a null QVariant of the column's declared type.
        return QVariant(m_record.field(i32Column).type());
    default: {
        // Only text is left for this case; it is read as UTF-8 with its byte length.
        const unsigned char *pText = sqlite3_column_text(m_pStmt, i32Column);
        const int i32Bytes = sqlite3_column_bytes(m_pStmt, i32Column);
        return QString::fromUtf8(reinterpret_cast<const char *>(pText), i32Bytes);
    }
    }
}

// The cached base calls this for each row, giving the slot where that row's values start.
bool CSqlCipherResult::gotoNext(ValueCache &values, int i32Index)
{
    if (!m_pStmt)
        return false;
    if (m_bPendingRow) {
        // Hands out the row exec already stepped onto, so that row is neither skipped nor read
        // twice.
        m_bPendingRow = false;
    } else {
        const int i32Rc = sqlite3_step(m_pStmt);
        if (i32Rc == SQLITE_DONE) {
            // The end of the rows also rewinds the statement, so it no longer holds its read open.
            sqlite3_reset(m_pStmt);
            return false;
        }
        if (i32Rc != SQLITE_ROW) {
            mfFail(QStringLiteral("Unable to fetch row"), QSqlError::StatementError, i32Rc);
            sqlite3_reset(m_pStmt);
            return false;
        }
    }
    // A negative index means the caller skips this row without keeping it.
    if (i32Index >= 0) {
        const int i32Columns = sqlite3_column_count(m_pStmt);
        for (int i = 0; i < i32Columns; ++i)
            values[i32Index + i] = mfColumnValue(i);
    }
    return true;
}

// The rowid is the connection's latest insert, not necessarily this statement's. Zero means no
// insert has happened yet and gives a null value.
QVariant CSqlCipherResult::lastInsertId() const
{
    const CSqlCipherDriver *pDriver = mfDriver();
    if (!isActive() || isSelect() || !pDriver || !pDriver->mfHandle())
        return QVariant();
    const qint64 i64Id = sqlite3_last_insert_rowid(pDriver->mfHandle());
    return i64Id ? QVariant(static_cast<qlonglong>(i64Id)) : QVariant();
}

QSqlRecord CSqlCipherResult::record() const
{
    // Non-select or inactive results report an empty record.
    if (!isActive() || !isSelect())
        return QSqlRecord();
    return m_record;
}

// Ends the read early when the caller has finished with the rows; the statement stays prepared for
// another exec.
void CSqlCipherResult::detachFromResultSet()
{
    // Ends the read so that the statement holds no lock on the file.
    if (m_pStmt)
        sqlite3_reset(m_pStmt);
    // Forgets the row exec stepped onto, so a later gotoNext does not return it.
    m_bPendingRow = false;
    QSqlCachedResult::detachFromResultSet();
}

// ---------------------------------------------------------------------------

CSqlCipherDriver::CSqlCipherDriver(QObject *pParent)
    : QSqlDriver(pParent)
{
}

CSqlCipherDriver::~CSqlCipherDriver()
{
    // Closing here finalizes any statements still entered before the connection goes.
    close();
}

// Const because Qt builds results from a const driver; the mutex keeps the set consistent between
// results coming and going and the walk in close().
void CSqlCipherDriver::mfAttach(CSqlCipherResult *pResult) const
{
    QMutexLocker locker(&m_mutexResults);
    m_setResults.insert(pResult);
}

void CSqlCipherDriver::mfDetach(CSqlCipherResult *pResult) const
{
    QMutexLocker locker(&m_mutexResults);
    m_setResults.remove(pResult);
}

// Reports what this driver does: positional binding only, no row counts ahead, and one result set
// per statement. Any feature not listed reads as unsupported.
bool CSqlCipherDriver::hasFeature(DriverFeature eFeature) const
{
    switch (eFeature) {
    case Transactions:
    case BLOB:
    case Unicode:
    case PreparedQueries:
    case PositionalPlaceholders:
    case LastInsertId:
    case SimpleLocking:
    case FinishQuery:
    case LowPrecisionNumbers:
        return true;
    case QuerySize:
    case NamedPlaceholders:
    case BatchOperations:
    case EventNotifications:
    case MultipleResultSets:
    case CancelQuery:
        return false;
    }
    return false;
}

// Only the file name is used; user, password, host, port and options are ignored. Opening again
// closes the current connection first.
bool CSqlCipherDriver::open(const QString &strDatabase, const QString &, const QString &, const QString &, int,
                            const QString &)
{
    if (isOpen())
        close();
    const QByteArray baName = QFile::encodeName(strDatabase);
    // Creates the file when it is missing, and lets SQLite serialize use of the connection across
    // threads.
    const int i32Flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    const int i32Rc = sqlite3_open_v2(baName.constData(), &m_pDb, i32Flags, nullptr);
    if (i32Rc != SQLITE_OK) {
        setLastError(makeError(m_pDb, QStringLiteral("Error opening database"), QSqlError::ConnectionError, i32Rc));
        // SQLite can hand back a handle even when opening fails, and that handle must still be
        // closed.
        if (m_pDb) {
            sqlite3_close(m_pDb);
            m_pDb = nullptr;
        }
        setOpenError(true);
        return false;
    }
    // A reader in another process (listing, exporting) may hold the file for
    // a moment while the scan commits, and the other way round; wait for it
    // rather than fail at once.
    sqlite3_busy_timeout(m_pDb, 5000);
    // Clears any error left by an earlier failed open.
    setLastError(QSqlError());
    setOpen(true);
    setOpenError(false);
    return true;
}

void CSqlCipherDriver::close()
{
    // Closing twice, or without a successful open, does nothing.
    if (!m_pDb)
        return;
    {
        QMutexLocker locker(&m_mutexResults);
        // Each statement is finalized first, because SQLite will not close a connection that still
        // has live statements. The results stay in the set until their destructors remove them.
        for (CSqlCipherResult *pResult : qAsConst(m_setResults))
            pResult->mfReleaseStatement();
    }
    // The result of sqlite3_close is not checked; the driver counts as closed either way.
    sqlite3_close(m_pDb);
    m_pDb = nullptr;
    setOpen(false);
    setOpenError(false);
}

QSqlResult *CSqlCipherDriver::createResult() const
{
    // The new result enters this driver's set in its constructor.
    return new CSqlCipherResult(this);
}

// Runs SQL text with no bound values and no row callback, recording SQLite's message on failure.
bool CSqlCipherDriver::mfExecPlain(const char *pStatement, const QString &strContext, QSqlError::ErrorType eType)
{
    if (!m_pDb)
        return false;
    const int i32Rc = sqlite3_exec(m_pDb, pStatement, nullptr, nullptr, nullptr);
    if (i32Rc != SQLITE_OK) {
        setLastError(makeError(m_pDb, strContext, eType, i32Rc));
        return false;
    }
    return true;
}

bool CSqlCipherDriver::beginTransaction()
{
    // A plain BEGIN is deferred in SQLite, so locks are taken only when the first read or write
    // needs them.
    return mfExecPlain("BEGIN", QStringLiteral("Unable to begin transaction"), QSqlError::TransactionError);
}

bool CSqlCipherDriver::commitTransaction()
{
    return mfExecPlain("COMMIT", QStringLiteral("Unable to commit transaction"), QSqlError::TransactionError);
}

bool CSqlCipherDriver::rollbackTransaction()
{
    return mfExecPlain("ROLLBACK", QStringLiteral("Unable to roll back transaction"), QSqlError::TransactionError);
}

QStringList CSqlCipherDriver::tables(QSql::TableType eType) const
{
    QStringList qslNames;
    if (!m_pDb)
        return qslNames;
    QStringList qslWhere;
    // The underscore is escaped because LIKE treats a bare one as a wildcard; without the escape,
    // a user table named "sqliteX" would count as a system table.
    if (eType & QSql::Tables)
        qslWhere << QStringLiteral("(type = 'table' and name not like 'sqlite\\_%' escape '\\')");
    if (eType & QSql::Views)
        qslWhere << QStringLiteral("type = 'view'");
    if (eType & QSql::SystemTables)
        qslWhere << QStringLiteral("(type = 'table' and name like 'sqlite\\_%' escape '\\')");
    if (qslWhere.isEmpty())
        return qslNames;
    // The chosen conditions are joined with "or", so several flags list every matching kind at
    // once.
    const QByteArray baQuery =
        QStringLiteral("select name from sqlite_master where %1").arg(qslWhere.join(QLatin1String(" or "))).toUtf8();
    sqlite3_stmt *pStmt = nullptr;
    if (sqlite3_prepare_v2(m_pDb, baQuery.constData(), baQuery.size(), &pStmt, nullptr) == SQLITE_OK) {
        while (sqlite3_step(pStmt) == SQLITE_ROW)
            qslNames << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(pStmt, 0)));
    }
    // Also runs when the prepare failed, since finalizing a null statement does nothing.
    sqlite3_finalize(pStmt);
    // sqlite_master is not listed within itself, so it is added by hand when system tables are
    // asked for.
    if ((eType & QSql::SystemTables) && !qslNames.contains(QLatin1String("sqlite_master")))
        qslNames << QStringLiteral("sqlite_master");
    return qslNames;
}

QSqlRecord CSqlCipherDriver::record(const QString &strTable) const
{
    QSqlRecord record;
    if (!m_pDb)
        return record;
    const QByteArray baQuery =
        QStringLiteral("pragma table_info(%1)").arg(escapeIdentifier(strTable, TableName)).toUtf8();
    sqlite3_stmt *pStmt = nullptr;
    if (sqlite3_prepare_v2(m_pDb, baQuery.constData(), baQuery.size(), &pStmt, nullptr) == SQLITE_OK) {
        // Columns of table_info: cid, name, type, notnull, dflt_value, pk.
        while (sqlite3_step(pStmt) == SQLITE_ROW) {
            QSqlField field(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(pStmt, 1))),
                            typeOfDeclaration(reinterpret_cast<const char *>(sqlite3_column_text(pStmt, 2))), strTable);
            // A NOT NULL column is marked as required.
            field.setRequired(sqlite3_column_int(pStmt, 3) != 0);
            record.append(field);
        }
    }
    sqlite3_finalize(pStmt);
    return record;
}

// A name already in double quotes is returned unchanged; any other name has its quotes doubled and
// is then wrapped. Example: my"t becomes "my""t".
QString CSqlCipherDriver::escapeIdentifier(const QString &strIdentifier, IdentifierType) const
{
    if (strIdentifier.size() >= 2 && strIdentifier.startsWith(QLatin1Char('"'))
        && strIdentifier.endsWith(QLatin1Char('"')))
        return strIdentifier;
    QString strEscaped = strIdentifier;
    strEscaped.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + strEscaped + QLatin1Char('"');
}

QVariant CSqlCipherDriver::handle() const
{
    // The raw connection pointer, which is null while the driver is closed.
    return QVariant::fromValue(static_cast<void *>(m_pDb));
}

void tarnwickRegisterSqlCipherDriver()
{
    // call_once makes every call after the first do nothing, so registering twice is harmless.
    static std::once_flag s_once;
    // Qt keeps the creator to the end of the process and never frees it; the
    // static pointer says that it is meant to live that long.
    static QSqlDriverCreatorBase *s_pCreator = nullptr;
    std::call_once(s_once, [] {
        s_pCreator = new QSqlDriverCreator<CSqlCipherDriver>;
        // After this, QSqlDatabase::addDatabase with "QSQLCIPHER" builds a CSqlCipherDriver.
        QSqlDatabase::registerSqlDriver(QStringLiteral("QSQLCIPHER"), s_pCreator);
    });
}
