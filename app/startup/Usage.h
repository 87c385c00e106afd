#pragma once
// The usage text of the command line, and the list of the environment
// switches it does not name. Main thread.

#include <string>
#include <vector>

// Prints the usage text to standard output; a null or empty name reads
// "korvane_ruro". False, with the reason in `error`, when the text could
// not be written.
bool printUsage(const char* programName, std::string& error);

// Prints every environment switch the program reads that the usage text does
// not name, one line of meaning each, to standard output; `--help` prints it
// after the usage text. False as printUsage.
bool printEnvironmentSwitches(std::string& error);

enum class EnvironmentSwitchList {
    UsageText, // the usage text's "Environment:" section
    More,      // what printEnvironmentSwitches prints
};

// The variable names of one list, in its order.
std::vector<std::string> environmentSwitchNames(EnvironmentSwitchList list);
