#pragma once
// The usage text of the command line.

// Prints the usage text to standard output; a null or empty name reads
// "korvane_ruro".
void printUsage(const char* programName);
