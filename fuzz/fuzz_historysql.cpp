// The history loaders fed histories that decrypt: every run starts from a
// real history written by the history object, changes its content with the
// statements of the input (one a line: insert, update, delete, create, drop
// or alter table, with literal values only), and then loads it. This reaches
// what a damaged or foreign history can hold once the key fits: wrong types,
// NULLs, missing or extra columns and tables, duplicate and out-of-range ids,
// odd paths.

#include "historyfuzz.h"

#include "Save/cschedule_video.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

#include <cstdint>

namespace
{
QByteArray s_baTemplate;
const char *const s_pConnection = "fuzz-edit";

bool allowed(const QString &strLine)
{
    const QString s = strLine.trimmed().toLower();
    // Statements that reach outside this one file or run for unbounded time
    // are not what a history file can do to its reader.
    if (s.contains(QLatin1String("select")) || s.contains(QLatin1String("attach"))
        || s.contains(QLatin1String("pragma")) || s.contains(QLatin1String("vacuum"))
        || s.contains(QLatin1String("trigger")) || s.contains(QLatin1String("load_extension")))
        return false;
    return s.startsWith(QLatin1String("insert ")) || s.startsWith(QLatin1String("update "))
           || s.startsWith(QLatin1String("delete ")) || s.startsWith(QLatin1String("create table "))
           || s.startsWith(QLatin1String("drop table ")) || s.startsWith(QLatin1String("alter table "));
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *pArgc, char ***pArgv)
{
    HistoryFuzz::setUp(pArgc, pArgv);
    s_baTemplate = HistoryFuzz::buildHistory();
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLCIPHER"), QLatin1String(s_pConnection));
    db.setDatabaseName(QFile::decodeName(g_strNewDatabase));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pInput, size_t uSize)
{
    if (uSize > 8192 || !HistoryFuzz::placeHistory(s_baTemplate))
        return 0;
    const QStringList qlLines =
        QString::fromUtf8(reinterpret_cast<const char *>(pInput), int(uSize)).split(QLatin1Char('\n'));
    {
        QSqlDatabase db = QSqlDatabase::database(QLatin1String(s_pConnection), false);
        if (!db.open())
            return 0;
        {
            QSqlQuery query(db);
            QString strKey = CSchedule::mfDatabaseKey();
            strKey.replace(QLatin1Char('\''), QLatin1String("''"));
            if (query.exec(QStringLiteral("pragma key = '%1';").arg(strKey))) {
                // One commit for all edits: a sync per statement would cost
                // more than the loading.
                db.transaction();
                for (const QString &strLine : qlLines) {
                    if (allowed(strLine))
                        query.exec(strLine);
                }
                db.commit();
            }
        }
        db.close();
    }
    HistoryFuzz::loadEverything();
    return 0;
}
