#include "app/startup/NumericLocale.h"

#include <clocale>

namespace korvane::app {

void useClassicNumericLocale()
{
    std::setlocale(LC_NUMERIC, "C");
}

} // namespace korvane::app
