#pragma once
// Where the user manual is, for the help button: the file TARNWICK_MANUAL
// names when set; otherwise the installed copy, found from the program's own
// folder so that any install prefix works; otherwise, for a program run from
// its build folder, the source tree's.

#include <QString>

// The manual to open, or an empty string when there is none.
QString tarnwickManualPath();
// Where the manual should be (for the message when it is missing): the file
// TARNWICK_MANUAL names, or the installed copy's place.
QString tarnwickExpectedManualPath();
