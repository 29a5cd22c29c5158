#pragma once
// What an export writes for each find, by mode: the fragment as found, the
// picture up to its true end, or the whole raw file around it.

#include "ScanFragment/scanrecords.h"

#include <QList>
#include <QPair>

enum class EExportAs
{
    Fragment, // the fragment's bytes, "NNNNNN.ARW" (as always)
    Picture,  // the picture up to the end marker of its last scan, "NNNNNN.jpg"
    Raw,      // the intact raw file that holds the picture, "NNNNNN-raw.ARW"
};

// The suffix after the six-digit id; the three never coincide, so the modes
// can share a folder.
const char *mfExportNameSuffix(EExportAs eAs);

struct SExportShape
{
    // Finds with nothing to write in this mode (no raw file), removed from the list.
    QList<long> qlNothing;
    // Finds whose raw file another find of the list writes: id -> that find's id.
    QList<QPair<long, long>> qlSharedWith;
};

// Narrows each record of the list to the bytes its mode writes, in place,
// and removes the records that have nothing to write or share another's
// file (the first find of a file, in list order, writes it). Removed
// records are freed. Fragment mode changes nothing.
void mfShapeForExport(QList<SFragmentFileInfo *> *pList, EExportAs eAs, SExportShape *pShape);
