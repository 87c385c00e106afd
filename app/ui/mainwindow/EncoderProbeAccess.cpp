/*
 * Bundles the encoder probe's functions into one replaceable set held in a static object.
 */
#include "app/ui/mainwindow/EncoderProbeAccess.h"

#include "app/export/video/ExportFormatAvailability.h"
#include "app/export/video/ffmpeg/EncoderSupportProbe.h"

namespace korvane::app::ui {

EncoderProbeAccess realEncoderProbeAccess()
{
    return EncoderProbeAccess{&korvane::core::startEncoderSupportProbe, &korvane::core::isEncoderProbeFinished,
                              &korvane::app::exportEncoderAvailable};
}

EncoderProbeAccess& encoderProbeAccess()
{
    // Built on the first call; returning a reference lets a replacement reach later callers.
    static EncoderProbeAccess access = realEncoderProbeAccess();
    return access;
}

} // namespace korvane::app::ui
