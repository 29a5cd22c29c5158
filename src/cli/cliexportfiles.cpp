// 'export --as file': the card's own files proved whole, under their card
// names.

#include "clicommands.h"

#include "CardFiles/ccardfileexport.h"

#include <QDir>
#include <QSet>

#include <algorithm>
#include <vector>

// Writes the card's own files that were proved whole into the target folder, then reports on the
// error stream every refusal, failure, reassembly, unchecked file and uncovered fragment. It
// succeeds only when every offered file was written and every asked fragment lies in one.
int CCliExportCardFiles::mfRun()
{
    std::vector<std::string> vSources;
    std::vector<SFindPlace> vFinds;
    if (!mfOpenCardHistory(&vSources, &vFinds))
        return g_i32ExitFailed;
    if (!QDir().mkpath(m_sOptions.strTo)) {
        m_err << "tarnwick-cli: cannot create the folder " << m_sOptions.strTo << "\n";
        return g_i32ExitFailed;
    }
    // An argument that is not a number becomes id 0; with no arguments the set stays empty.
    QSet<int32_t> setWanted;
    for (const QString &strId : m_sOptions.qlArgs)
        setWanted.insert(strId.toInt());

    SCardExportReport sReport;
    CCardFileExport::mfRun(vSources, vFinds, m_sOptions.strTo, m_sOptions.bOverwrite, m_sOptions.bAll, setWanted,
                           mfMayStoreCardFiles(), &sReport);
    for (const QString &strPlace : sReport.qslRefused)
        m_err << "tarnwick-cli: " << strPlace << " exists with other contents; left alone (--overwrite replaces it)\n";
    for (const QString &strWhy : sReport.qslFailed)
        m_err << "tarnwick-cli: " << strWhy << "\n";
    for (const QString &strPlace : sReport.qslReassembled)
        m_err << "tarnwick-cli: " << strPlace << " reassembled from its pieces and proved whole\n";
    for (const QString &strPlace : sReport.qslNotChecked)
        m_err << "tarnwick-cli: " << strPlace
              << " written as the card chains it, not checked: its raw coding is one this program cannot decode\n";
    // Wanted fragments that lie in no written file are collected; sorting gives a stable order,
    // since a set's iteration order is unspecified.
    QList<int32_t> qlUncovered;
    for (int32_t i : setWanted)
        if (!sReport.setCovered.contains(i))
            qlUncovered << i;
    std::sort(qlUncovered.begin(), qlUncovered.end());
    for (int32_t i : qlUncovered)
        m_err << "tarnwick-cli: fragment " << i << " lies in no file of the card that was written whole\n";
    m_err << sReport.i32Written << " of " << sReport.i32Offered << " card files written to " << m_sOptions.strTo
          << "\n";
    const int32_t i32Unproved = int32_t(sReport.qlUnproved.size());
    if (i32Unproved > 0)
        m_err << i32Unproved << " picture file" << (i32Unproved == 1 ? "" : "s")
              << " of the card could not be proved whole and " << (i32Unproved == 1 ? "was" : "were")
              << " not written ('files' says why)\n";
    // Success needs both every offered file written and every asked fragment covered.
    return sReport.mfAllWritten() && qlUncovered.isEmpty() ? g_i32ExitOk : g_i32ExitFailed;
}
