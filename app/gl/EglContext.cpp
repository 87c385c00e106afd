/*
 * Opens one EGL display for the process and makes separate OpenGL contexts on it, none of which
 * needs a window or surface. The first create call opens the display and checks its extensions;
 * later calls reuse that outcome, good or bad. A context from create is not yet current:
 * makeCurrent has to succeed on the drawing thread before GL calls reach it. The free functions at
 * the end ask EGL about the calling thread and look up entry points, without touching the shared
 * display.
 */
#include "app/gl/EglContext.h"

#include "app/gl/EglMissingParts.h"

// The X11 types of the EGL headers would clash with Qt's names.
#define EGL_NO_X11
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstring>
#include <mutex>

namespace korvane::app {

namespace {

// eglGetError clears the error it returns, so callers read it once, straight after the failed
// call, and pass the value here.
const char* eglErrorName(EGLint error)
{
    switch (error) {
    case EGL_SUCCESS: return "EGL_SUCCESS";
    case EGL_NOT_INITIALIZED: return "EGL_NOT_INITIALIZED";
    case EGL_BAD_ACCESS: return "EGL_BAD_ACCESS";
    case EGL_BAD_ALLOC: return "EGL_BAD_ALLOC";
    case EGL_BAD_ATTRIBUTE: return "EGL_BAD_ATTRIBUTE";
    case EGL_BAD_CONFIG: return "EGL_BAD_CONFIG";
    case EGL_BAD_CONTEXT: return "EGL_BAD_CONTEXT";
    case EGL_BAD_DISPLAY: return "EGL_BAD_DISPLAY";
    case EGL_BAD_MATCH: return "EGL_BAD_MATCH";
    case EGL_BAD_PARAMETER: return "EGL_BAD_PARAMETER";
    default: return "EGL error";
    }
}

// An extension name as a whole word of a space-separated list.
bool hasExtension(const char* list, const char* name)
{
    if (!list)
        return false;
    const size_t length = std::strlen(name);
    // A hit inside a longer name is skipped and the search goes on one character later. Looking
    // for "EGL_KHR_create_context" in "EGL_KHR_create_context_no_error EGL_KHR_create_context",
    // the first hit is followed by '_' and refused, the second ends the list and counts.
    for (const char* at = std::strstr(list, name); at; at = std::strstr(at + 1, name)) {
        // The test for the list's start comes first, so at[-1] never reads before the list.
        const bool starts = at == list || at[-1] == ' ';
        const bool ends = at[length] == '\0' || at[length] == ' ';
        if (starts && ends)
            return true;
    }
    return false;
}

// The surfaceless display of the process, opened once and never closed
// (contexts of any thread may still use it until the process ends).
struct SurfacelessDisplay {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLConfig config = nullptr; // EGL_NO_CONFIG_KHR when the display takes none
    std::string reason;

    SurfacelessDisplay() { open(); }

    // Each early return leaves display at EGL_NO_DISPLAY and a text in reason; create relies on
    // that pair to tell failure from success.
    void open()
    {
        // Asked without a display, EGL lists its client extensions, which must be known before a
        // platform display is requested. A null answer is an EGL error, an empty one a valid list
        // with nothing in it; the reason keeps the two apart.
        const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
        if (!hasExtension(client, "EGL_MESA_platform_surfaceless")) {
            // What EGL said, then what of Mesa is missing where that is known.
            const std::string reported = client ? std::string("client extensions: ") + (*client ? client : "none")
                                                : std::string(eglErrorName(eglGetError()));
            reason = "no OpenGL: EGL offers no surfaceless platform (EGL_MESA_platform_surfaceless; " + reported +
                     mesaEglLibraryHint() + ")";
            return;
        }
        const auto getPlatformDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (getPlatformDisplay)
            display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (display == EGL_NO_DISPLAY) {
            reason = std::string("no OpenGL: EGL has no surfaceless display (") + eglErrorName(eglGetError()) + ")";
            return;
        }
        EGLint major = 0;
        EGLint minor = 0;
        if (!eglInitialize(display, &major, &minor)) {
            reason = std::string("no OpenGL: no usable GPU or Mesa driver for the EGL surfaceless display (") +
                     eglErrorName(eglGetError()) + mesaDriverHint() + ")";
            display = EGL_NO_DISPLAY;
            return;
        }
        const char* extensions = eglQueryString(display, EGL_EXTENSIONS);
        if (!hasExtension(extensions, "EGL_KHR_surfaceless_context")) {
            reason = "no OpenGL: the EGL device cannot make a context current without a surface "
                     "(EGL_KHR_surfaceless_context)";
            display = EGL_NO_DISPLAY;
            return;
        }
        // EGL 1.5 took the versioned context attributes into its core, so the extension is needed
        // only below that: 1.4 without it fails, 1.5 without it passes.
        if (!hasExtension(extensions, "EGL_KHR_create_context") && (major < 1 || (major == 1 && minor < 5))) {
            reason = "no OpenGL: the EGL device cannot ask for a core profile context (EGL_KHR_create_context)";
            display = EGL_NO_DISPLAY;
            return;
        }
        // With this extension config stays null, which create hands on as "no config"; otherwise a
        // context needs a real one that can render desktop OpenGL.
        if (!hasExtension(extensions, "EGL_KHR_no_config_context")) {
            const EGLint wanted[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
            EGLint count = 0;
            if (!eglChooseConfig(display, wanted, &config, 1, &count) || count < 1) {
                reason = "no OpenGL: the EGL device offers no desktop OpenGL configuration";
                display = EGL_NO_DISPLAY;
                return;
            }
        }
    }
};

const SurfacelessDisplay& surfacelessDisplay()
{
    // The language makes this initialisation run once even when several threads arrive together;
    // the others wait for it. A failed opening is kept too and not tried again.
    static const SurfacelessDisplay display;
    return display;
}

} // namespace

std::unique_ptr<EglContext> EglContext::create(std::string* reason)
{
    // The null it returns becomes the empty unique_ptr of create; a caller that wants no text may
    // pass a null reason.
    const auto fail = [reason](std::string text) {
        if (reason)
            *reason = std::move(text);
        return nullptr;
    };
    const SurfacelessDisplay& d = surfacelessDisplay();
    if (d.display == EGL_NO_DISPLAY)
        return fail(d.reason);
    // eglCreateContext makes a context for the API bound on the calling thread, and a thread
    // starts out with OpenGL ES, so this must come first.
    if (!eglBindAPI(EGL_OPENGL_API))
        return fail("no OpenGL: the EGL device offers no desktop OpenGL API");
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION_KHR,
                                 4,
                                 EGL_CONTEXT_MINOR_VERSION_KHR,
                                 1,
                                 EGL_CONTEXT_OPENGL_PROFILE_MASK_KHR,
                                 EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT_KHR,
                                 EGL_CONTEXT_FLAGS_KHR,
                                 EGL_CONTEXT_OPENGL_FORWARD_COMPATIBLE_BIT_KHR,
                                 EGL_NONE};
    // No share context is given, so textures, buffers and programs of one context are not visible
    // in another.
    EGLContext context = eglCreateContext(d.display, d.config, EGL_NO_CONTEXT, attributes);
    if (context == EGL_NO_CONTEXT)
        return fail(std::string("no OpenGL: the EGL device gives no OpenGL 4.1 core context (") +
                    eglErrorName(eglGetError()) + ")");
    return std::unique_ptr<EglContext>(new EglContext(d.display, context));
}

EglContext::~EglContext()
{
    // EGL puts off destroying a context while it is current on some thread, so it is released here
    // first. One still current on another thread lives on until that thread lets it go.
    if (eglGetCurrentContext() == context_)
        doneCurrent();
    eglDestroyContext(display_, context_);
}

bool EglContext::makeCurrent()
{
    // The API is chosen per thread; the current context is the bound API's.
    if (!eglBindAPI(EGL_OPENGL_API))
        return false;
    // Switching contexts can flush pending GL work, so a repeated call returns early.
    if (eglGetCurrentContext() == context_)
        return true;
    return eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_) == EGL_TRUE;
}

void EglContext::doneCurrent()
{
    // Leaves another context alone when that one is current on this thread.
    if (eglGetCurrentContext() == context_)
        eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

bool eglContextCurrent()
{
    return eglGetCurrentContext() != EGL_NO_CONTEXT;
}

void (*eglEntryPoint(const char* name))()
{
    return name ? eglGetProcAddress(name) : nullptr;
}

} // namespace korvane::app
