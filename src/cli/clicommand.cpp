/*
 * The base of the CLI verbs: it holds the options and the shared output and error streams. Both
 * history openers first put back an interrupted scan start. mfMayWrite takes the working-folder
 * lock at most once per command and keeps the answer.
 */
#include "clicommand.h"
#include "clisupport.h"

#include "CardFiles/ccardfileexport.h"
#include "History/cworkfolderlock.h"

CCliCommand::CCliCommand(const SCliOptions &sOptions)
    : m_sOptions(sOptions)
    , m_out(out())
    , m_err(err())
{
}

CCliCommand::~CCliCommand() = default;

std::unique_ptr<QList<SShowInfo>> CCliCommand::mfOpenHistory(int32_t *pi32LastID)
{
    restoreInterruptedStart();
    return openHistory(pi32LastID);
}

bool CCliCommand::mfOpenCardHistory(std::vector<std::string> *pSources, std::vector<SFindPlace> *pFinds)
{
    // The reason is already on stderr; nothing more is printed here.
    if (!mfOpenHistory())
        return false;
    QString strError;
    if (CCardFileExport::mfLoadHistory(pSources, pFinds, &strError))
        return true;
    m_err << "tarnwick-cli: " << strError << "\n";
    return false;
}

bool CCliCommand::mfMayWrite(const char *pConsequence)
{
    if (!m_optMayWrite) {
        QString strError;
        // Stored in the optional, so later calls neither retry the lock nor repeat the message.
        m_optMayWrite = CWorkFolderLock::mfAcquire(&strError);
        if (!*m_optMayWrite)
            m_err << "tarnwick-cli: " << strError << pConsequence << "\n";
    }
    return *m_optMayWrite;
}
