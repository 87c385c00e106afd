#include "app/export/HeadlessRenderRunner.h"

// Placeholder until the GPU pipeline lands: every render fails cleanly.
bool HeadlessRenderRunner::run(const HeadlessRenderOptions& /*options*/, QString* errorText)
{
    if (errorText)
        *errorText = QStringLiteral("Headless render is not available yet in this build.");
    return false;
}
