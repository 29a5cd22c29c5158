#pragma once
// The pieces the commands of tarnwick-cli are made of: the two output
// streams and the opening of the current history. The verbs get them through
// CCliCommand (clicommand.h); a new scan (cliscan.cpp) only puts back an
// interrupted start, as it opens no history.

#include "CardFiles/ccardreassembly.h"
#include "History/cscanhistory.h"
#include "ScanFragment/scanrecords.h"

#include <QJsonValue>
#include <QList>
#include <QTextStream>
#include <memory>

QTextStream &out();
QTextStream &err();

// Opens the current history the way the desktop program does: the one
// readability check, then the stored results. Null with a message on
// failure; *pi32LastID gets the id after which new finds are numbered.
std::unique_ptr<QList<SShowInfo>> openHistory(int32_t *pi32LastID = nullptr);

// A new scan killed between moving the history aside and storing its task
// left the previous history where no command looks; it is put back first.
void restoreInterruptedStart();

// The records of the finds shown; null, with a message on stderr, when the
// history cannot give them.
RecordList loadRecords(const QList<SShowInfo> &qlResults);

// The pieces of a raw file put back together, as [start, end) in the
// source; null when it was not.
QJsonValue reassembledPiecesJson(const SReassembly *pTried);
