#include "app/startup/NumericLocale.h"

#include <QCoreApplication>

#include <clocale>

namespace korvane::app {

void settleClassicNumericLocale()
{
    if (!QCoreApplication::instance()) {
        // Qt applies the environment's locale (setlocale(LC_ALL, "")) with
        // the first application object of the process only.
        int argc = 1;
        char name[] = "korvane_ruro";
        char* argv[] = {name, nullptr};
        QCoreApplication localeStep(argc, argv);
    }
    // The process runs one thread here (main's order), so no other thread
    // reads the locale while it changes.
    std::setlocale(LC_NUMERIC, "C");
}

} // namespace korvane::app
