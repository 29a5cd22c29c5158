#pragma once
// Where the program's data lies. Installed, it is share/tarnwick beside the
// program's libexec folder, found from the program's own folder so that any
// install prefix works; a program run from its build folder uses the source
// and build trees instead.

#include <QString>

// The installed data folder (share/tarnwick), whether or not it exists.
QString tarnwickInstalledDataDir();

// The user manual for the help button, in the interface's language: the
// file TARNWICK_MANUAL names when set, else the installed copy, else the
// source tree's; empty when none is there.
QString tarnwickManualPath();
// Where the manual should be (for the message when it is missing): the file
// TARNWICK_MANUAL names, or the installed copy's place.
QString tarnwickExpectedManualPath();

// The folder holding the compiled translations (tarnwick_en.qm): the
// installed one, else the build tree's.
QString tarnwickTranslationsDir();

// Where the desktop program keeps its settings between runs (the window's
// size and place, how the results are shown): beside the history, in the
// working folder.
QString tarnwickSettingsFile();
