#pragma once
// Where the process develops its frames: in EGL contexts of its own (the
// headless modes) or in Qt's (the window, and the default). The program
// entry switches once, on the main thread, before any GL work; any thread
// may ask.

#include <string>

namespace korvane::app {

// Puts the application object that is about to be made on Qt's "offscreen"
// platform without GL of Qt's own, so that nothing asks for a display.
void useOffscreenPlatform();

// Opens the EGL surfaceless display, proves that a 4.1 core context can be
// made current on it, registers EglPlatformGL and switches the exporters and
// the render to EGL contexts. False with a one-line reason ("no OpenGL: ...")
// naming what is missing.
[[nodiscard]] bool enableHeadlessGL(std::string* reason);

// True once enableHeadlessGL succeeded.
bool headlessGLEnabled();

} // namespace korvane::app
