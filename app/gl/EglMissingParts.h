#pragma once

// Which of Mesa's EGL parts are missing from this machine, said in the
// "no OpenGL: " lines only when known; any thread.

#include <string>

namespace korvane::app {

// Mesa's EGL vendor library (libEGL_mesa.so.0) beside the loaded libEGL: "";
// "; Mesa's EGL library is missing (Debian package libegl-mesa0)" when it is
// not there, else a note that it is there but EGL did not take it.
std::string mesaEglLibraryHint();

// Mesa's DRI drivers (the dri/ folder beside the loaded libEGL): the package
// is named only when that folder holds no driver; else a note of
// LIBGL_DRIVERS_PATH where it is set, else "".
std::string mesaDriverHint();

} // namespace korvane::app
