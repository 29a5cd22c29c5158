#pragma once
// The commands of tarnwick-cli, a file each: cliscan.cpp (scan, resume),
// clilist.cpp, cliexport.cpp (export, merge), clifiles.cpp (files, export
// --as file), clidisks.cpp. Each returns the process exit code.

#include "clioptions.h"

int mfCliScan(const SCliOptions &sOptions);   // new history, then the scan
int mfCliResume(const SCliOptions &sOptions); // continue the current history
int mfCliList(const SCliOptions &sOptions);
int mfCliExport(const SCliOptions &sOptions); // export and merge
int mfCliFiles(const SCliOptions &sOptions);  // the card's own files
int mfCliExportCardFiles(const SCliOptions &sOptions);
int mfCliDisks(const SCliOptions &sOptions);
