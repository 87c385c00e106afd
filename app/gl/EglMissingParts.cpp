/*
 * Builds the tail of an EGL failure message from what lies on disk beside the loaded libEGL. The
 * folder comes from asking the dynamic loader which library holds eglGetError, and both hints test
 * files relative to it. When the folder is unknown they claim nothing about missing packages. A
 * hint that is not empty starts with "; " so that it can be appended to text already begun.
 */
#include "app/gl/EglMissingParts.h"

#define EGL_NO_X11
#include <EGL/egl.h>

#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace korvane::app {

namespace {

// The folder of the libEGL this process loaded, or "" when unknown.
std::string eglLibraryFolder()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&eglGetError), &info) == 0 || !info.dli_fname)
        return {};
    const std::string path = info.dli_fname;
    // "/usr/lib/libEGL.so.1" gives "/usr/lib"; a bare name or a file directly under the root gives
    // "", which callers treat as unknown.
    const size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

bool endsWith(const char* name, const char* suffix)
{
    const size_t n = std::strlen(name);
    const size_t s = std::strlen(suffix);
    // The strict comparison keeps the offset in range and asks for something before the suffix:
    // "swrast_dri.so" matches, "_dri.so" alone does not.
    return n > s && std::strcmp(name + n - s, suffix) == 0;
}

// Whether a folder holds a Mesa DRI driver ("*_dri.so").
bool holdsDriver(const std::string& folder)
{
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return false;
    bool found = false;
    while (const dirent* entry = readdir(dir)) {
        if (endsWith(entry->d_name, "_dri.so")) {
            found = true;
            break;
        }
    }
    closedir(dir);
    return found;
}

} // namespace

std::string mesaEglLibraryHint()
{
    const std::string folder = eglLibraryFolder();
    if (folder.empty())
        return {};
    if (::access((folder + "/libEGL_mesa.so.0").c_str(), R_OK) != 0)
        return "; Mesa's EGL library is missing (Debian package libegl-mesa0)";
    if (const char* files = std::getenv("__EGL_VENDOR_LIBRARY_FILENAMES"); files && *files)
        return std::string("; Mesa's EGL library is installed but not loaded: __EGL_VENDOR_LIBRARY_FILENAMES=") + files;
    return "; Mesa's EGL library is installed but not loaded: no EGL vendor file (glvnd's egl_vendor.d) names it";
}

std::string mesaDriverHint()
{
    // Checked first, since with this override set the folder beside libEGL no longer tells where
    // drivers are looked for.
    if (const char* path = std::getenv("LIBGL_DRIVERS_PATH"); path && *path)
        return std::string("; LIBGL_DRIVERS_PATH=") + path;
    const std::string folder = eglLibraryFolder();
    if (!folder.empty() && !holdsDriver(folder + "/dri"))
        return "; Mesa's drivers are missing (Debian package libgl1-mesa-dri)";
    return {};
}

} // namespace korvane::app
