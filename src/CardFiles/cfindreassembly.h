#pragma once
// Which finds of a history name a raw file that the scan could not prove
// whole but that was put back together from its pieces (see
// CCardReassembly::mfContainers). The command line and the desktop program
// both ask here, so that they mark and write the same files.

#include "RawFile/crawreassembler.h"
#include "ScanFragment/scanrecords.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <map>
#include <string>

// The attempt for the raw file of one find; finds of one container share it.
struct SFindReassembly
{
    std::string strSource; // the source its pieces are read from
    SReassembly sTried;
    bool mfReassembled() const { return sTried.eResult == EReassembly::Reassembled && !sTried.vPieces.empty(); }
};

class CFindReassembly
{
public:
    // By find id, for every find that lies in a container no find of the
    // same source holds a whole raw file of. qlRecords are the records of
    // the finds (at least of qlResults): their whole raw files are claims
    // the pieces may not overlap.
    static std::map<int32_t, SFindReassembly> mfByFind(const QList<SShowInfo> &qlResults,
                                                       const QList<SFragmentFileInfo *> &qlRecords);
    // The same for finds of the open history, whose records are loaded (and
    // freed) here; false, with the history's message, when they cannot be.
    static bool mfOfHistory(const QList<SShowInfo> &qlResults, std::map<int32_t, SFindReassembly> *pOut,
                            QString *pError = nullptr);
    // Whether any of these finds could have a raw file put back together:
    // one without a raw file of its own, inside a container. Cheap, so that
    // the search is skipped when it cannot give anything.
    static bool mfWorthTrying(const QList<SShowInfo> &qlResults);
};
