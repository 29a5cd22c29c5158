#pragma once
// The verbs of tarnwick-cli, a file each: clidisks.cpp, clilist.cpp,
// clifiles.cpp (the card's own files), cliexport.cpp (export of finds, and
// merge), cliexportfiles.cpp (export --as file), cliscan.cpp (scan, resume).

#include "clicommand.h"

class CSessionTask;

// A new history of the sources given, then their scan.
class CCliScan : public CCliCommand
{
public:
    using CCliCommand::CCliCommand;
    int mfRun() override;

private:
    bool mfBuildTask(CSessionTask *pTask);
};

// The current history's scan, from where it stopped.
class CCliResume : public CCliCommand
{
public:
    using CCliCommand::CCliCommand;
    int mfRun() override;

private:
    bool mfPointSources();
    bool mfSourcesReady();
};

class CCliList : public CCliCommand
{
public:
    using CCliCommand::CCliCommand;
    int mfRun() override;
};

class CCliFiles : public CCliCommand
{
public:
    using CCliCommand::CCliCommand;
    int mfRun() override;
};

class CCliExport : public CCliCommand
{
public:
    using CCliCommand::CCliCommand;
    int mfRun() override;
};

class CCliExportCardFiles : public CCliCommand
{
public:
    using CCliCommand::CCliCommand;
    int mfRun() override;
};

class CCliDisks : public CCliCommand
{
public:
    using CCliCommand::CCliCommand;
    int mfRun() override;
};
