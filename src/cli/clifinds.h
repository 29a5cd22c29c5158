#pragma once
// A find as tarnwick-cli prints it, for 'scan' as it runs and for 'list'.

#include "Save/ccardfiletable.h"
#include "ScanFragment/scanrecords.h"

#include <QJsonObject>
#include <QList>

// Adds the card file that holds the find (null: none, or not read yet).
void addCardFileJson(const SStoredCardFile *pFile, QJsonObject *pObject);
QJsonObject fragmentJson(const SFragmentFileInfo &f, const SShowInfo &s);
// One line of JSON or of tab-separated fields on stdout.
void printFragment(const SFragmentFileInfo &f, const SShowInfo &s, bool bJson, bool bFlush = true);
