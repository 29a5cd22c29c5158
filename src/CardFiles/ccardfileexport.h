#pragma once
// Reading the card's files of a history's sources and writing those proved
// whole into a folder: what both programs do for "export the card's files".
// Each source's reading is kept with the history on the way.

#include "CardFiles/ccardfiles.h"
#include "Save/ccardfiletable.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

class CCardFileWriter;

struct SCardExportReport
{
    int32_t i32Offered = 0;   // proved whole and wanted
    int32_t i32Written = 0;   // of those, written (or there already with the same bytes)
    QStringList qslRefused;   // places left alone: another file is there
    QStringList qslFailed;    // why a file or a source failed
    QSet<int32_t> setCovered; // finds inside a file written
    // Picture files wanted but not proved whole.
    struct SUnproved
    {
        QString qsPath;
        ECardVerdict eVerdict;
        QString qsWhy; // English
    };
    QList<SUnproved> qlUnproved;
    // Raw files written under their names though their coding could not be
    // checked (nothing showed damage): their paths in the folder.
    QStringList qslNotChecked;
    // Raw files the card no longer chained, written put back together from
    // their pieces once proved whole: their paths in the folder.
    QStringList qslReassembled;
    bool bStopped = false;
    bool mfAllWritten() const { return qslRefused.isEmpty() && qslFailed.isEmpty() && !bStopped; }
};

class CCardFileExport
{
public:
    // The current history's sources, each once in task order, and where its
    // finds' pictures lie. False with a reason when the history cannot say.
    static bool mfLoadHistory(std::vector<std::string> *pSources, std::vector<SFindPlace> *pFinds, QString *pError);

    // Writes into strFolder every picture file of the sources that is proved
    // whole (bAll), or those that hold a find of setWanted. fnProgress hears
    // of each file checked; *pbStop, when set, ends the run after the file
    // under way. bStore keeps each reading with the history.
    static void mfRun(const std::vector<std::string> &vSources, const std::vector<SFindPlace> &vFinds,
                      const QString &strFolder, bool bOverwrite, bool bAll, const QSet<int32_t> &setWanted, bool bStore,
                      SCardExportReport *pReport, const std::function<void(size_t, size_t)> &fnProgress = {},
                      const std::atomic<bool> *pbStop = nullptr);

    // The path on the card as shown: folder and name.
    static QString mfCardPath(const SCardFile &sFile);

    // The card's names of the finds that lie in files proved whole, made safe
    // and without their extension: what the raw-file and picture exports put
    // after a find's id.
    static QHash<long, QString> mfCardBasesOfFinds(const std::vector<SStoredCardFile> &vFiles);

private:
    // The raw files of vBroken (indexes into the listing) that can be put
    // back together, written; the others reported unproved.
    static void mfWriteReassembled(const SCardListing &sListing, const std::vector<SFindPlace> &vFinds,
                                   const std::vector<size_t> &vBroken, CCardFileWriter *pWriter,
                                   SCardExportReport *pReport);
};
