/*
 * Answers two questions about the window system by asking the X server who owns certain
 * selections. An override, when set, decides first; otherwise the X11 connection is queried, and
 * without one the answer is true. Query results are not stored, so each call sees a manager that
 * has started or stopped since.
 */
#include "app/ui/widgets/WindowCompositing.h"

#include <QByteArray>
#include <QGuiApplication>

#include <cstdlib>

#if __has_include(<xcb/xcb.h>)
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
// Defined only when the xcb header is found at build time; otherwise the queries are left out and
// both answers default to true.
#define KORVANE_HAS_XCB 1
#endif

namespace korvane::app::ui {

namespace {

std::optional<bool> blendOverride;
std::optional<bool> windowManagerOverride;

#ifdef KORVANE_HAS_XCB
// The selection <prefix><n> of some screen n has an owner: a compositing
// manager owns _NET_WM_CM_S<n> of each screen it manages, a window manager
// WM_S<n>.
bool selectionOwnedOnAnyScreen(xcb_connection_t* connection, const QByteArray& prefix)
{
    const int screens = xcb_setup_roots_length(xcb_get_setup(connection));
    for (int n = 0; n < screens; ++n) {
        const QByteArray name = prefix + QByteArray::number(n);
        // Passing 0 creates the atom if it does not exist yet. Both replies are waited for, so
        // each screen examined costs up to two round trips.
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.constData()),
            nullptr);
        if (!atom)
            continue;
        xcb_get_selection_owner_reply_t* owner =
            xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
        const bool owned = owner && owner->owner != XCB_NONE;
        // The caller must free xcb replies; the owner reply may be null here, which free accepts.
        std::free(owner);
        std::free(atom);
        if (owned)
            return true;
    }
    return false;
}

xcb_connection_t* x11Connection()
{
    // The cast yields null for an application without a GUI, and nativeInterface does so on
    // platforms other than X11. The connection belongs to Qt and must not be closed.
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* x11 = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}
#endif

} // namespace

bool translucentWindowsBlend()
{
    if (blendOverride)
        return *blendOverride;
#ifdef KORVANE_HAS_XCB
    if (xcb_connection_t* connection = x11Connection())
        return selectionOwnedOnAnyScreen(connection, "_NET_WM_CM_S");
#endif
    return true;
}

bool windowManagerRuns()
{
    if (windowManagerOverride)
        return *windowManagerOverride;
#ifdef KORVANE_HAS_XCB
    if (xcb_connection_t* connection = x11Connection())
        return selectionOwnedOnAnyScreen(connection, "WM_S");
#endif
    return true;
}

void setTranslucentWindowsBlendOverride(std::optional<bool> blend)
{
    blendOverride = blend;
}

void setWindowManagerRunsOverride(std::optional<bool> runs)
{
    windowManagerOverride = runs;
}

} // namespace korvane::app::ui
