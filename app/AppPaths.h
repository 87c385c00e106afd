#pragma once
// Where the program keeps its files: the start-up log of those places and the
// folder of the licence notices. Any thread.

#include <QString>

// Writes the "[Paths] ..." lines (application data, clip list file, log file,
// crash reports, distribution); creates nothing.
void initAppPaths(bool headless);

// The folder of the licence notices for a program in programDir: the
// installed one (programDir/../share/korvane-ruro/legal) when it exists, else
// the one a build folder keeps beside the program
// (programDir/share/korvane-ruro/legal); the installed path when neither
// exists.
QString legalNoticeFolder(const QString& programDir);
