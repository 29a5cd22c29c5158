// The in-process "QSQLCIPHER" driver: encryption on disk, separation from the
// plain SQLite that Qt's own plugin uses, and the behaviour Qt's SQL classes
// rely on (scrollable results, placeholders, transactions, errors).

#include "Save/cschedule_video.h"
#include "Save/csqlcipherdriver.h"
#include "savetestsupport.h"
#include "testsupport.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlQueryModel>
#include <QSqlRecord>
#include <QSqlTableModel>
#include <QUuid>

#include <gtest/gtest.h>

#include <memory>

namespace
{
// One keyed connection of its own per test.
class DriverTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        tarnwickRegisterSqlCipherDriver();
        // Registering comes before addDatabase so that the "QSQLCIPHER" name resolves to this
        // driver. The UUID gives each test its own entry in Qt's process-wide connection list, so
        // one test's connection never reaches the next.
        m_strName = QUuid::createUuid().toString();
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLCIPHER"), m_strName);
        m_db.setDatabaseName(m_dir.file(QStringLiteral("driver.db")));
        ASSERT_TRUE(m_db.open()) << m_db.lastError().text().toStdString();
        QSqlQuery query(m_db);
        // The key is set right after open, before the first statement that touches the file. Every
        // later statement in the test then reads and writes through that key.
        ASSERT_TRUE(query.exec(QStringLiteral("pragma key = 'driver-test-key';")));
        // Four columns with different storage types: ValuesKeepTheirTypes fills all four, and the
        // table model test expects exactly four columns.
        ASSERT_TRUE(query.exec(QStringLiteral("create table t(n integer, s text, b blob, r real)")));
    }

    // The member handle is reset before removeDatabase. Qt warns about removing a connection that
    // a QSqlDatabase object still refers to.
    void TearDown() override
    {
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_strName);
    }

    // Inserts rows n = i, s = "row i" for i from 0 to i32Rows - 1. A single prepared statement is
    // re-bound for every row, and all rows sit in one transaction; fill(700) gives n from 0 to
    // 699.
    void fill(int i32Rows)
    {
        QSqlQuery query(m_db);
        ASSERT_TRUE(m_db.transaction());
        ASSERT_TRUE(query.prepare(QStringLiteral("insert into t(n, s) values(?, ?)")));
        for (int i = 0; i < i32Rows; ++i) {
            query.addBindValue(i);
            query.addBindValue(QStringLiteral("row %1").arg(i));
            ASSERT_TRUE(query.exec()) << query.lastError().text().toStdString();
        }
        ASSERT_TRUE(m_db.commit());
    }

    // Returns -1 when the query fails, so a broken connection cannot pass for an empty table (0).
    int count()
    {
        QSqlQuery query(m_db);
        return query.exec(QStringLiteral("select count(*) from t")) && query.next() ? query.value(0).toInt() : -1;
    }

    ScopedWorkDir m_dir;
    QString m_strName;
    QSqlDatabase m_db;
};

TEST_F(DriverTest, ScrollableResultsAndModelsSeeTheRightRows)
{
    fill(700);
    QSqlQuery query(m_db);
    ASSERT_TRUE(query.exec(QStringLiteral("select n, s from t order by n")));
    // Moving backwards with last, previous, seek and first needs a scrollable result; a
    // forward-only one cannot go back to earlier rows.
    ASSERT_TRUE(query.last());
    EXPECT_EQ(query.value(0).toInt(), 699);
    ASSERT_TRUE(query.previous());
    EXPECT_EQ(query.value(QStringLiteral("s")).toString(), QStringLiteral("row 698"));
    ASSERT_TRUE(query.seek(10));
    EXPECT_EQ(query.value(0).toLongLong(), 10);
    ASSERT_TRUE(query.first());
    EXPECT_EQ(query.value(0).toInt(), 0);
    // Row indexes run from 0 to 699, so seeking to 700 lands past the end and must fail.
    EXPECT_FALSE(query.seek(700));

    // Models fetch in blocks of 255 and jump around; a forward-only result
    // would hand them the wrong rows without any error.
    QSqlQueryModel model;
    // In descending order, row r holds n = 699 - r. So row 600 holds 99, row 3 holds 696 and row
    // 699 holds 0.
    model.setQuery(QStringLiteral("select n, s from t order by n desc"), m_db);
    // Each fetchMore adds up to 255 rows, so 700 rows arrive over three calls (255, 510, 700).
    while (model.canFetchMore())
        model.fetchMore();
    ASSERT_EQ(model.rowCount(), 700);
    EXPECT_EQ(model.data(model.index(600, 0)).toInt(), 99);
    EXPECT_EQ(model.data(model.index(3, 1)).toString(), QStringLiteral("row 696"));
    EXPECT_EQ(model.data(model.index(699, 0)).toInt(), 0);

    QSqlTableModel table(nullptr, m_db);
    table.setTable(QStringLiteral("t"));
    ASSERT_TRUE(table.select()) << table.lastError().text().toStdString();
    // The table model gets its columns from the driver's record for t: n, s, b and r.
    EXPECT_EQ(table.record().count(), 4);
    EXPECT_TRUE(m_db.tables().contains(QStringLiteral("t")));
}

TEST_F(DriverTest, ValuesKeepTheirTypes)
{
    QSqlQuery query(m_db);
    ASSERT_TRUE(query.prepare(QStringLiteral("insert into t values(?, ?, ?, ?)")));
    // A value outside the 32-bit range checks that 64-bit integers are bound and read back whole.
    query.addBindValue(Q_INT64_C(-9000000000000000000));
    // The quotes, semicolon and comment marker are bound as a value, so they must be stored
    // literally and leave the table in place.
    query.addBindValue(QString::fromUtf8("ä'\"; drop table t; --"));
    // The explicit length 3 keeps the embedded NUL bytes in the blob.
    query.addBindValue(QByteArray("\0\1\2", 3));
    query.addBindValue(2.5);
    ASSERT_TRUE(query.exec());
    // A second row with four null QVariants checks that nulls bind and read back as SQL NULL.
    ASSERT_TRUE(query.prepare(QStringLiteral("insert into t values(?, ?, ?, ?)")));
    for (int i = 0; i < 4; ++i)
        query.addBindValue(QVariant());
    ASSERT_TRUE(query.exec());
    ASSERT_TRUE(query.exec(QStringLiteral("select * from t order by rowid")));
    ASSERT_TRUE(query.next());
    EXPECT_EQ(query.value(0).toLongLong(), Q_INT64_C(-9000000000000000000));
    EXPECT_EQ(query.value(1).toString(), QString::fromUtf8("ä'\"; drop table t; --"));
    EXPECT_EQ(query.value(2).toByteArray(), QByteArray("\0\1\2", 3));
    EXPECT_DOUBLE_EQ(query.value(3).toDouble(), 2.5);
    ASSERT_TRUE(query.next());
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(query.isNull(i)) << i;
    EXPECT_FALSE(query.next());
}

TEST_F(DriverTest, NamedPlaceholdersAreRewrittenToPositionalOnes)
{
    // The driver reports only positional placeholders, so Qt rewrites :number and :text into ?
    // itself.
    EXPECT_TRUE(m_db.driver()->hasFeature(QSqlDriver::PositionalPlaceholders));
    EXPECT_FALSE(m_db.driver()->hasFeature(QSqlDriver::NamedPlaceholders));
    QSqlQuery query(m_db);
    ASSERT_TRUE(query.prepare(QStringLiteral("insert into t(n, s) values(:number, :text)")));
    // Binding by name in a different order from the SQL (text first) checks that values follow
    // their names, not the binding order.
    query.bindValue(QStringLiteral(":text"), QStringLiteral("named"));
    query.bindValue(QStringLiteral(":number"), 42);
    ASSERT_TRUE(query.exec()) << query.lastError().text().toStdString();
    ASSERT_TRUE(query.exec(QStringLiteral("select n, s from t")));
    ASSERT_TRUE(query.next());
    EXPECT_EQ(query.value(0).toInt(), 42);
    EXPECT_EQ(query.value(1).toString(), QStringLiteral("named"));
    EXPECT_EQ(query.lastError().type(), QSqlError::NoError);
}

TEST_F(DriverTest, OneStatementPerExecution)
{
    QSqlQuery query(m_db);
    const char *const refused[] = {
        "insert into t(n) values(1); drop table t",
        "insert into t(n) values(1);insert into t(n) values(2)",
        "insert into t(n) values(1); garbage that is no SQL",
    };
    for (const char *pSql : refused) {
        // Each string holds a second statement after the first, and the whole execution must fail
        // rather than run only part of it.
        EXPECT_FALSE(query.exec(QString::fromLatin1(pSql))) << pSql;
        EXPECT_NE(query.lastError().type(), QSqlError::NoError) << pSql;
    }
    // A count of 0 shows that even the first insert of each refused string never ran.
    EXPECT_EQ(count(), 0);
    EXPECT_TRUE(m_db.tables().contains(QStringLiteral("t")));

    // A trailing semicolon, blanks or a comment are not a second statement.
    EXPECT_TRUE(query.exec(QStringLiteral("insert into t(n) values(1);  ")));
    // A comment after the semicolon counts as trailing text, so this insert succeeds too and the
    // table reaches two rows.
    EXPECT_TRUE(query.exec(QStringLiteral("insert into t(n) values(2); -- the second row")));
    EXPECT_EQ(count(), 2);
}

TEST_F(DriverTest, TransactionsAndErrors)
{
    ASSERT_TRUE(m_db.transaction());
    QSqlQuery query(m_db);
    ASSERT_TRUE(query.exec(QStringLiteral("insert into t(n) values(5)")));
    EXPECT_EQ(query.numRowsAffected(), 1);
    // After the rollback, the row that the insert reported as affected is gone again.
    ASSERT_TRUE(m_db.rollback());
    EXPECT_EQ(count(), 0);

    ASSERT_TRUE(m_db.transaction());
    // A transaction cannot be opened inside another one. The driver refuses it and records a
    // TransactionError, while the open transaction stays usable.
    EXPECT_FALSE(m_db.transaction());
    EXPECT_EQ(m_db.driver()->lastError().type(), QSqlError::TransactionError);
    ASSERT_TRUE(query.exec(QStringLiteral("insert into t(n) values(6)")));
    ASSERT_TRUE(m_db.commit());
    EXPECT_EQ(count(), 1);
    // Once the commit has ended the transaction, a second commit has nothing to end and fails.
    EXPECT_FALSE(m_db.commit());

    EXPECT_FALSE(query.exec(QStringLiteral("select * from missing")));
    // SQLite's own message arrives in databaseText.
    EXPECT_TRUE(query.lastError().databaseText().contains(QStringLiteral("no such table")))
        << query.lastError().text().toStdString();
    EXPECT_FALSE(query.exec(QStringLiteral("selec 1")));
    EXPECT_EQ(query.lastError().type(), QSqlError::StatementError);
    ASSERT_TRUE(query.prepare(QStringLiteral("insert into t(n) values(?)")));
    // The prepared statement has one placeholder and nothing bound to it.
    EXPECT_FALSE(query.exec()) << "a missing bound value must fail";
}

TEST_F(DriverTest, ClosingInvalidatesOpenStatementsSafely)
{
    fill(10);
    QSqlQuery reading(m_db);
    ASSERT_TRUE(reading.exec(QStringLiteral("select n from t")));
    ASSERT_TRUE(reading.next());
    QSqlQuery prepared(m_db);
    ASSERT_TRUE(prepared.prepare(QStringLiteral("insert into t(n) values(?)")));
    // Closes the connection while one query is partway through its rows and another is prepared
    // but not yet run.
    m_db.close();
    // Both statements fail after the close, rather than touching the closed handle.
    EXPECT_FALSE(reading.next());
    prepared.addBindValue(1);
    EXPECT_FALSE(prepared.exec());

    ASSERT_TRUE(m_db.open());
    ASSERT_TRUE(reading.exec(QStringLiteral("pragma key = 'driver-test-key';")));
    EXPECT_EQ(count(), 10);
}

// The history file on disk: not readable as plain SQLite, readable through
// the driver with the key and only with it.
TEST(SqlCipherFile, HistoryIsEncryptedOnDisk)
{
    ScopedWorkDir dir;
    PathPool paths;
    {
        // The schedule lives in its own scope, so it is destroyed before the file bytes are read
        // below.
        CSchedule schedule;
        ASSERT_TRUE(schedule.mfStartNewHistory());
        schedule.mfSaveTaskProInfo({}, 1);
        STaskInfo sItem;
        sItem.pPath = paths.make("/plain/text/marker.img");
        sItem.i64TaskSize = 123;
        schedule.mfSaveTaskInfo({sItem}, 1);
    }
    const QByteArray baFile = readFile(newDatabaseFile());
    // A file of at least 1024 bytes keeps the negative content checks below from passing on an
    // empty or near-empty file.
    ASSERT_GE(baFile.size(), 1024);
    // An unencrypted SQLite file starts with this text.
    EXPECT_FALSE(baFile.startsWith("SQLite format 3")) << "the header is plain";
    EXPECT_FALSE(baFile.contains("marker.img")) << "a stored path is readable in the file";
    EXPECT_FALSE(baFile.contains("TaskProInfo")) << "the schema is readable in the file";

    bool bOk = false;
    // Without a key argument, inspectRows reads the path back through the driver; the call with
    // another key must fail.
    EXPECT_EQ(inspectRows(newDatabaseFile(), QStringLiteral("select Path from PathInfo"), &bOk),
              QList<QVariantList>({QVariantList{QStringLiteral("/plain/text/marker.img")}}));
    EXPECT_TRUE(bOk);
    inspectRows(newDatabaseFile(), QStringLiteral("select Path from PathInfo"), QStringLiteral("another key"), &bOk);
    EXPECT_FALSE(bOk);

    // Qt's own plugin, over the system SQLite, cannot read it; and it really
    // is the system SQLite: the cipher pragma is unknown to it.
    ASSERT_TRUE(QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")));
    {
        // The inner scope ends the QSqlDatabase and the query before removeDatabase runs.
        QSqlDatabase plain = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("plain"));
        plain.setDatabaseName(newDatabaseFile());
        ASSERT_TRUE(plain.open());
        QSqlQuery query(plain);
        EXPECT_FALSE(query.exec(QStringLiteral("select count(*) from sqlite_master")));
        EXPECT_TRUE(query.lastError().text().contains(QStringLiteral("not a database")))
            << query.lastError().text().toStdString();
        ASSERT_TRUE(query.exec(QStringLiteral("pragma cipher_version")));
        EXPECT_FALSE(query.next());
        plain.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("plain"));
    const QList<QVariantList> version = inspectRows(newDatabaseFile(), QStringLiteral("pragma cipher_version"));
    ASSERT_EQ(version.size(), 1);
    EXPECT_TRUE(version[0][0].toString().startsWith(QStringLiteral("3.4")));
    // None of the reads above changed a byte of the file.
    EXPECT_EQ(readFile(newDatabaseFile()), baFile);
}
} // namespace
