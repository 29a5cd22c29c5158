#pragma once
// A find as tarnwick-cli prints it, for 'scan' as it runs and for 'list'.

#include "CardFiles/ccardreassembly.h"
#include "Save/ccardfiletable.h"
#include "ScanFragment/scanrecords.h"

#include <QJsonObject>
#include <QList>

#include <map>

// The raw files that finds name but the scan could not prove whole, put back
// together where their pieces can be found and proved: by find id.
std::map<int32_t, SReassembly> reassembledByFind(const QList<SShowInfo> &qlResults,
                                                 const QList<SFragmentFileInfo *> &qlRecords);
// Adds the card file that holds the find (null: none, or not read yet).
void addCardFileJson(const SStoredCardFile *pFile, QJsonObject *pObject);
QJsonObject fragmentJson(const SFragmentFileInfo &f, const SShowInfo &s);
// One line of JSON or of tab-separated fields on stdout.
void printFragment(const SFragmentFileInfo &f, const SShowInfo &s, bool bJson, bool bFlush = true);
