#include "clisupport.h"

#include "History/cscanhistory.h"
#include "Save/cschedule_video.h"

#include <QFileInfo>
#include <QJsonArray>

QTextStream &out()
{
    static QTextStream s(stdout);
    return s;
}

QTextStream &err()
{
    static QTextStream s(stderr);
    return s;
}

// Opens the current history the way the desktop program does: the one
// readability check, then the stored results. The task's path table, which
// records loaded by id point into, comes with the check. Null with a message
// on failure; *pi32LastID gets the id after which new finds are numbered.
std::unique_ptr<QList<SShowInfo>> openHistory(int32_t *pi32LastID)
{
    QString strError;
    switch (CScanHistory::mfCheckReadable(&strError)) {
    case CScanHistory::EState::Readable:
        break;
    case CScanHistory::EState::Missing:
        err() << "tarnwick-cli: no scan history in " << QFileInfo(g_strNewDatabase).absoluteFilePath()
              << " (start one with 'scan')\n";
        return nullptr;
    case CScanHistory::EState::WrongKeyOrDamaged:
        err() << "tarnwick-cli: the scan history " << QFileInfo(g_strNewDatabase).absoluteFilePath()
              << " cannot be read (damaged, or written with another key; the key comes from TARNWICK_DB_KEY); "
                 "it was left untouched\n";
        return nullptr;
    case CScanHistory::EState::NoTask:
        err() << "tarnwick-cli: the scan history holds no scan task (" << strError << ")\n";
        return nullptr;
    case CScanHistory::EState::Newer:
        err() << "tarnwick-cli: " << strError << "\n";
        return nullptr;
    case CScanHistory::EState::Unreadable:
        err() << "tarnwick-cli: " << strError << "\n";
        return nullptr;
    }
    const QString strBehind = g_pSchedule->mfSchemaProblem();
    if (!strBehind.isEmpty())
        err() << "tarnwick-cli: warning: " << strBehind << "\n";
    auto pResults = std::make_unique<QList<SShowInfo>>();
    if (!CScanHistory::mfLoadResults(pResults.get(), pi32LastID, &strError)) {
        err() << "tarnwick-cli: " << strError << "\n";
        return nullptr;
    }
    return pResults;
}

// A new scan killed between moving the history aside and storing its task
// left the previous history where no command looks; it is put back first.
void restoreInterruptedStart()
{
    QString strError;
    if (CScanHistory::mfRestoreInterruptedStart(&strError))
        err() << "tarnwick-cli: " << CScanHistory::mfRestoredReport() << "\n";
    else if (!strError.isEmpty())
        err() << "tarnwick-cli: " << strError << "\n";
    err().flush();
}

QJsonValue reassembledPiecesJson(const SReassembly *pTried)
{
    if (!pTried || pTried->eResult != EReassembly::Reassembled)
        return QJsonValue();
    QJsonArray a;
    for (const auto &p : pTried->vPieces)
        a.append(QJsonArray{double(p.first), double(p.second)});
    return a;
}

RecordList loadRecords(const QList<SShowInfo> &qlResults)
{
    QList<long> qlIds;
    qlIds.reserve(qlResults.size());
    for (const SShowInfo &s : qlResults)
        qlIds.append(s.i32FileID);
    QString strError;
    RecordList pRecords = HistoryRecords::load(qlIds, &strError);
    if (!pRecords)
        err() << "tarnwick-cli: " << strError << "\n";
    return pRecords;
}
