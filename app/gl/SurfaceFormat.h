#pragma once
// The default OpenGL surface format of the process.

// Sets Qt's default surface format: swap interval `vsync`, sRGB colour space.
// Version and profile are left to the contexts that need them.
void configureDefaultSurfaceFormat(int vsync);
