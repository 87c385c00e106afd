#pragma once
// Refills the timer-query and framebuffer entries of the GL table straight
// from the context current on the calling thread (the preview calls it once
// when its context is ready).

namespace korvane::core {

void InitializeCoreGLEntrypointsForCurrentContext();

} // namespace korvane::core
