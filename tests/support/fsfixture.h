#pragma once
// Card images made by the real tools, and what the Sleuth Kit says they
// hold, for the file-system reader's tests and every test that needs a card.

#include "FileSystem/fsresult.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <string>

namespace FsFixture
{
// Runs a bash script (MTOOLS_SKIP_CHECK set, the fixture's tools in
// $MKFS_FAT, $MCOPY, ...); true on exit status 0. *pOut gets stdout and
// stderr.
bool sh(const QString &strScript, QString *pOut = nullptr);

// A program run to its end: exit code (-1 when it crashed or hung) and output.
struct SRun
{
    int iExit = -1;
    QByteArray baOut, baErr;
};
SRun run(const QString &strProgram, const QStringList &qlArgs);
QByteArray fileBytes(const QString &strPath);

// The files of the test card, written with mtools into the FAT volume at
// byte i64Offset of strImage: a folder of photos, a long name, files and a
// folder deleted, and a file written after the deletions into the freed
// clusters. The payloads are written to strDir.
bool fillFat(const QString &strDir, const QString &strImage, int64_t i64Offset, QString *pOut);

enum class EMount
{
    Done,
    Refused, // the kernel would not attach a loop device or mount FUSE
    Failed
};
// Runs strScript with the exFAT image strImage mounted at strMount ($m in
// the script) through exfat-fuse on a loop device, and unmounts it.
EMount withExfatMounted(const QString &strImage, const QString &strMount, const QString &strScript, QString *pOut);
// The same card written into an exFAT image that way.
EMount fillExfat(const QString &strDir, const QString &strImage, QString *pOut);

struct SEntry
{
    bool bDeleted = false;
    bool bDirectory = false;
    int64_t i64Size = 0;
    int64_t i64FirstSector = -1; // from the volume's start; -1 for none
};
// Path -> entry, as fls -r -p and istat list the volume at i64SectorOffset
// (512-byte sectors); the tool's own virtual files are left out, and what it
// found in lost directories is under "$OrphanFiles/".
bool oracle(const QString &strImage, int64_t i64SectorOffset, std::map<std::string, SEntry> *pEntries, QString *pOut);
// The same view of what the reader listed; orphans under "$OrphanFiles/"
// with their path from the lost directory they were found in.
std::map<std::string, SEntry> listed(const SFsVolume &sVolume);

std::string dump(const SFsListing &sListing);

// What became of the split raw file of splitRawCard.
enum class ESplitAfter
{
    Deleted,        // the file deleted: its chain is cleared
    QuickFormat,    // the card formatted again: every chain is gone
    RestOverwritten // deleted, and its second piece written over
};
struct SSplitCard
{
    QString strImage;
    std::map<QString, QByteArray> mapOriginal; // card name -> bytes written
};
// A FAT card of 4 KiB clusters, written by mtools in strDir with six raw
// files whose raw data is a picture in the maker's coding: DSC00006.ARW
// (the split file) is laid over the gap DSC00002.ARW left and the free
// space after a filler, two pieces, before it loses its chain as eAfter
// says. False, with what went wrong in *pWhy, when the card is not so.
bool splitRawCard(const QString &strDir, ESplitAfter eAfter, SSplitCard *pCard, QString *pWhy);
// The same with camera JPEG files: DSC00014.JPG laid over the gap
// DSC00012.JPG left and on past DSC00013.JPG.
bool splitPictureCard(const QString &strDir, ESplitAfter eAfter, SSplitCard *pCard, QString *pWhy);
// The second extent of strName on the card, when it lies in exactly two pieces.
bool secondPiece(const QString &strImage, const std::string &strName, SFsExtent *pRest, QString *pWhy);
// DCIM/100MSDCF/strName of card.img in strDir deleted, or the card
// quick-formatted, or the file deleted and baOver written where its second
// piece (sRest) was, as eAfter says.
bool loseChain(const QString &strDir, const QString &strName, ESplitAfter eAfter, const SFsExtent &sRest,
               const QByteArray &baOver, QString *pWhy);
} // namespace FsFixture
