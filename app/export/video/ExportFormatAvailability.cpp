/*
 * Answers questions about rows of the export format table by testing a row's fields in a fixed
 * order; the encoder probe is asked only about H.264 and H.265 rows that pass the earlier tests.
 */
#include "app/export/video/ExportFormatAvailability.h"

#include "app/export/video/ffmpeg/EncoderSupportProbe.h"

namespace korvane::app {

bool exportEncoderAvailable(const ExportFormatInfo& row)
{
    if (!row.visibleInGui)
        return false;
    if (row.codec == ExportCodec::ProRes)
        return false;
    if (!row.requiresEncoder)
        return true;
    switch (row.codec) {
    case ExportCodec::H264: return korvane::core::hasSupportedEncoder(korvane::core::H264);
    case ExportCodec::H265: return korvane::core::hasSupportedEncoder(korvane::core::H265);
    default: return true;
    }
}

} // namespace korvane::app

namespace korvane::app::ui {

const ExportFormatInfo* exportFormatById(int id)
{
    // Without the leading :: this function would call itself without end.
    return ::exportFormatById(id);
}

bool exportFormatRendered(int id)
{
    const ExportFormatInfo* row = ::exportFormatById(id);
    return row && row->requiresEncoder;
}

bool isNonProResFormat(const ExportFormatInfo& row)
{
    return row.codec != ExportCodec::ProRes;
}

} // namespace korvane::app::ui
