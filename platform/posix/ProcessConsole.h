#pragma once
// Console of the process.

namespace korvane::platform {

// Makes sure the standard streams reach a console. A POSIX process inherits
// the terminal (or the redirections) of the process that started it, so there
// is nothing to attach: returns true.
bool attachProcessConsole();

} // namespace korvane::platform
