#pragma once
// Start-up log of where the program keeps its files.

// Writes the "[Paths] ..." lines (application data, clip list file, log file,
// crash reports, distribution); creates nothing.
void initAppPaths(bool headless);
