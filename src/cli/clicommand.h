#pragma once
// A command of tarnwick-cli: what every verb shares. Each verb is a class of
// its own (clicommands.h) whose mfRun() gives the process exit code; the
// history is opened here, once, so that every verb fails the same way when
// it cannot be read.

#include "clioptions.h"

#include "ScanFragment/scanrecords.h"

#include <QList>
#include <QTextStream>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct SFindPlace;

class CCliCommand
{
public:
    explicit CCliCommand(const SCliOptions &sOptions);
    virtual ~CCliCommand();
    CCliCommand(const CCliCommand &) = delete;
    CCliCommand &operator=(const CCliCommand &) = delete;

    virtual int mfRun() = 0;

protected:
    // The current history's stored results, after an interrupted start of a
    // new scan was put back. Null, with the reason on stderr, when it cannot
    // be read; the verb then ends with g_i32ExitFailed. *pi32LastID gets the
    // id after which new finds are numbered.
    std::unique_ptr<QList<SShowInfo>> mfOpenHistory(int32_t *pi32LastID = nullptr);
    // The same, for the verbs of the card's own files: the history's sources
    // and where its finds lie in them.
    bool mfOpenCardHistory(std::vector<std::string> *pSources, std::vector<SFindPlace> *pFinds);

    // Writing to the history needs the working folder alone. Asked once: a
    // refusal is said once, the holder followed by pConsequence, and the
    // answer stays.
    bool mfMayWrite(const char *pConsequence);
    // What was read of the card is kept with the history, for the finds'
    // names and dates; a scan running in the folder keeps the history to
    // itself, and the reading then stays unstored.
    bool mfMayStoreCardFiles() { return mfMayWrite("; the card's files are not stored with the history"); }

    const SCliOptions m_sOptions;
    QTextStream &m_out;
    QTextStream &m_err;

private:
    std::optional<bool> m_optMayWrite; // not asked yet while empty
};
