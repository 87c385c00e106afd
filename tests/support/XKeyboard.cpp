/*
 * Finds where X keyboard input goes and sends synthetic key events there over the xcb connection
 * that Qt already holds. Typing turns a Qt key into a key symbol, looks that symbol up in the
 * server's current keyboard mapping to get a key code, then addresses a press and a release to the
 * focus. Lookups report failure as 0 or null, which the public functions turn into false or 0.
 */
#include "support/XKeyboard.h"

#include <QApplication>
#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace korvane::test {

namespace {

xcb_connection_t* xConnection()
{
    // Null both before the application object exists and when Qt runs on a platform other than
    // X11.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// xcb hands out replies as malloc'd blocks, so they need free rather than delete.
struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};

// Standard X key symbols (X11/keysymdef.h) of the keys the tests type.
uint32_t keySymbolOf(int qtKey)
{
    switch (qtKey) {
    case Qt::Key_Up: return 0xff52;
    case Qt::Key_Down: return 0xff54;
    case Qt::Key_Escape: return 0xff1b;
    case Qt::Key_Return: return 0xff0d;
    default: return 0;
    }
}

// The key code whose first symbol is `symbol`, 0 when none.
xcb_keycode_t keyCodeOf(xcb_connection_t* connection, uint32_t symbol)
{
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const int first = setup->min_keycode;
    // Both ends of the range are valid codes, hence the + 1: 8 to 255 gives 248.
    const int count = setup->max_keycode - setup->min_keycode + 1;
    std::unique_ptr<xcb_get_keyboard_mapping_reply_t, FreeReply> mapping(xcb_get_keyboard_mapping_reply(
        connection, xcb_get_keyboard_mapping(connection, static_cast<xcb_keycode_t>(first), static_cast<uint8_t>(count)),
        nullptr));
    if (!mapping || mapping->keysyms_per_keycode == 0)
        return 0;
    const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(mapping.get());
    // The table is flat, with keysyms_per_keycode entries for each code. With 7 per code and a
    // first code of 8, index 103 reads symbols[721] and stands for key code 111.
    for (int code = 0; code < count; ++code)
        if (symbols[code * mapping->keysyms_per_keycode] == symbol)
            return static_cast<xcb_keycode_t>(first + code);
    return 0;
}

} // namespace

bool onXDisplay()
{
    return xConnection() != nullptr;
}

uint32_t xInputFocus()
{
    xcb_connection_t* connection = xConnection();
    if (!connection)
        return 0;
    std::unique_ptr<xcb_get_input_focus_reply_t, FreeReply> reply(
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    return reply ? reply->focus : 0;
}

bool xFocusOn(const QWidget* window)
{
    // internalWinId() doesn't create a native window as winId() would. Testing it for 0 also keeps
    // a failed focus query, which yields 0 too, from counting as a match.
    return window && window->isVisible() && window->internalWinId() != 0 &&
           xInputFocus() == static_cast<uint32_t>(window->internalWinId());
}

QPoint pointOffWindows()
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // Two pixels in from each corner: a 1920x1080 screen at the origin gives (1917, 1077) first.
    const QPoint candidates[] = {screen.bottomRight() - QPoint(2, 2), screen.topLeft() + QPoint(2, 2),
                                 screen.topRight() + QPoint(-2, 2), screen.bottomLeft() + QPoint(2, -2)};
    for (const QPoint& point : candidates) {
        bool covered = false;
        for (const QWidget* top : QApplication::topLevelWidgets())
            covered |= top->isVisible() && top->frameGeometry().contains(point);
        if (!covered)
            return point;
    }
    return candidates[0];
}

bool typeXKey(int qtKey)
{
    xcb_connection_t* connection = xConnection();
    const uint32_t symbol = keySymbolOf(qtKey);
    if (!connection || !symbol)
        return false;
    const xcb_keycode_t code = keyCodeOf(connection, symbol);
    if (!code)
        return false;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_window_t focus = xInputFocus();
    // No focus, or the focus following the pointer: the root window's.
    if (focus == XCB_NONE || focus == XCB_INPUT_FOCUS_POINTER_ROOT)
        focus = root;
    // Press before release, as one keystroke.
    for (const uint8_t type : {uint8_t(XCB_KEY_PRESS), uint8_t(XCB_KEY_RELEASE)}) {
        xcb_key_press_event_t key = {};
        key.response_type = type;
        key.detail = code;
        key.time = XCB_CURRENT_TIME;
        key.root = root;
        key.event = focus;
        key.child = XCB_NONE;
        key.same_screen = 1;
        const uint32_t mask = type == XCB_KEY_PRESS ? XCB_EVENT_MASK_KEY_PRESS : XCB_EVENT_MASK_KEY_RELEASE;
        // To the input focus, as the server sends a typed key: a focus on
        // the root window reaches no window of the program.
        xcb_send_event(connection, 0, XCB_SEND_EVENT_DEST_ITEM_FOCUS, mask, reinterpret_cast<const char*>(&key));
    }
    // xcb buffers requests, so without the flush the events could stay in the client.
    xcb_flush(connection);
    return true;
}

} // namespace korvane::test
