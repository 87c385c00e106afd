/*
 * Builds one format for the whole process; windows and contexts created earlier keep theirs.
 */
#include "app/gl/SurfaceFormat.h"

#include <QColorSpace>
#include <QSurfaceFormat>

void configureDefaultSurfaceFormat(int vsync)
{
    QSurfaceFormat format;
    format.setSwapInterval(vsync);
    format.setColorSpace(QColorSpace(QColorSpace::SRgb));
    QSurfaceFormat::setDefaultFormat(format);
}
