/*
 * Picks each export mode's file-name suffix and reshapes the list of found fragment records before
 * anything is written. Picture mode keeps every record and may only pull its end in to the
 * picture's end. Raw mode widens each record to its raw file's byte range. In Raw mode, records
 * without a range, or whose range a record kept earlier already covers, are freed and their ids
 * are reported through the SExportShape lists.
 */
#include "exportshape.h"

#include <QPair>

const char *mfExportNameSuffix(EExportAs eAs)
{
    // Fragment mode breaks out of the switch and gets the plain ".ARW" suffix below.
    switch (eAs) {
    case EExportAs::Picture:
        return ".jpg";
    case EExportAs::Raw:
        return "-raw.ARW";
    case EExportAs::Fragment:
        break;
    }
    return ".ARW";
}

void mfShapeForExport(QList<SFragmentFileInfo *> *pList, EExportAs eAs, SExportShape *pShape)
{
    if (!pList || eAs == EExportAs::Fragment)
        return;
    QList<SFragmentFileInfo *> qlKept;
    for (SFragmentFileInfo *pRecord : *pList) {
        if (eAs == EExportAs::Picture) {
            // Without a known end the picture ends where the fragment does.
            if (pRecord->i64PictureEnd > pRecord->i64StartPos && pRecord->i64PictureEnd <= pRecord->i64EndPos)
                pRecord->i64EndPos = pRecord->i64PictureEnd;
            qlKept.append(pRecord);
            continue;
        }
        // A negative raw start or an empty raw range means no raw file was found around this find,
        // so the record is reported in qlNothing and then freed.
        if (pRecord->i64RawStart < 0 || pRecord->i64RawEnd <= pRecord->i64RawStart) {
            pShape->qlNothing.append(pRecord->i32FileID);
            delete pRecord->pThumbList;
            delete pRecord;
            continue;
        }
        // Kept records already carry their raw range as start and end. A kept record with the same
        // pPath and the same range is the one that writes this file.
        const SFragmentFileInfo *pWriter = nullptr;
        for (const SFragmentFileInfo *pKept : qlKept)
            if (pKept->pPath == pRecord->pPath && pKept->i64StartPos == pRecord->i64RawStart
                && pKept->i64EndPos == pRecord->i64RawEnd)
                pWriter = pKept;
        if (pWriter) {
            pShape->qlSharedWith.append({long(pRecord->i32FileID), long(pWriter->i32FileID)});
            delete pRecord->pThumbList;
            delete pRecord;
            continue;
        }
        // Widens the record from the fragment to the whole raw file, so later records of the same
        // file match it above.
        pRecord->i64StartPos = pRecord->i64RawStart;
        pRecord->i64EndPos = pRecord->i64RawEnd;
        qlKept.append(pRecord);
    }
    *pList = qlKept;
}
