#pragma once
// Where the process develops its frames: in EGL contexts of its own (the
// headless modes) or in Qt's (the window, and the default). The program
// entry switches once, on the main thread, before any GL work; any thread
// may ask.

#include <string>
#include <vector>

namespace korvane::app {

// The arguments that put the application object about to be made on Qt's
// "offscreen" platform without GL of Qt's own, so that nothing asks for a
// display: the program's own arguments, then "-platform offscreen" (which
// wins over QT_QPA_PLATFORM). Made on the main thread before any other
// thread runs, since it also sets the one switch Qt reads from the
// environment only; it must outlive the application object.
class OffscreenPlatform {
public:
    OffscreenPlatform(int argc, char** argv);
    OffscreenPlatform(const OffscreenPlatform&) = delete;
    OffscreenPlatform& operator=(const OffscreenPlatform&) = delete;

    int& argc() { return argc_; }
    char** argv() { return argv_.data(); }

private:
    char platformOption_[10] = "-platform";
    char platformName_[10] = "offscreen";
    std::vector<char*> argv_;
    int argc_ = 0;
};

// Opens the EGL surfaceless display, proves that a 4.1 core context can be
// made current on it, registers EglPlatformGL and switches the exporters and
// the render to EGL contexts. False with a one-line reason ("no OpenGL: ...")
// naming what is missing.
[[nodiscard]] bool enableHeadlessGL(std::string* reason);

// True once enableHeadlessGL succeeded.
bool headlessGLEnabled();

} // namespace korvane::app
