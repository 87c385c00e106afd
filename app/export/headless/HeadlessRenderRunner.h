#pragma once
// The --headless-render mode: develops one frame offscreen and writes it as an
// image, without a window and without an event loop.

#include "app/startup/LaunchOptions.h"

#include <QString>

#include <string>

class HeadlessRenderRunner {
public:
    // The whole render; false with `errorText` set on failure.
    [[nodiscard]] static bool run(const HeadlessRenderOptions& options, QString* errorText);
};

namespace korvane::app {

// The whole text file (a compiled-in shader) as UTF-8; empty when it does not
// open.
std::string readWholeTextFile(const QString& path);

} // namespace korvane::app
