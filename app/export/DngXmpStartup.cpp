#include "app/export/DngXmpStartup.h"

namespace korvane::core {

// Nothing to initialise until the DNG writer lands.
void preinitializeDngXmpSdk()
{
}

} // namespace korvane::core
