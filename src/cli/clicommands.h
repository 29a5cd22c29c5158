#pragma once
// The verbs of tarnwick-cli, a file each: clidisks.cpp, clilist.cpp,
// clifiles.cpp (the card's own files), cliexport.cpp (export of finds, and
// merge), cliexportfiles.cpp (export --as file), cliscan.cpp (scan, resume).

#include "clicommand.h"

int mfCliScan(const SCliOptions &sOptions);   // new history, then the scan
int mfCliResume(const SCliOptions &sOptions); // continue the current history

class CCliScan : public CCliCommand
{
public:
    using CCliCommand::CCliCommand;
    int mfRun() override { return mfCliScan(m_sOptions); }
};

class CCliResume : public CCliCommand
{
public:
    using CCliCommand::CCliCommand;
    int mfRun() override { return mfCliResume(m_sOptions); }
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
