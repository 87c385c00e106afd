#pragma once
// Typing on the X display of the window tests as a person does: a key goes
// where the X server sends typed keys, to the window that has the input
// focus, and to no window of the program when the focus is on the root
// window. With the pointer parked off every window (QCursor::setPos to
// pointOffWindows(), in the test itself so that its program runs alone on
// the display) the window under the pointer cannot take the keys either.
// GUI thread only.

#include <QPoint>

#include <cstdint>

class QWidget;

namespace korvane::test {

// False when the application does not run on an X server.
bool onXDisplay();

// The X window that has the input focus; 0 without an X server.
uint32_t xInputFocus();

// True when the X input focus is on `window`'s own X window.
bool xFocusOn(const QWidget* window);

// A point of the screen outside every shown top-level window.
QPoint pointOffWindows();

// A press and release of `qtKey` (Qt::Key_Up, Qt::Key_Down, Qt::Key_Escape
// or Qt::Key_Return) sent to the X input focus. False when the key cannot be
// typed (no X server, or a key without a key code).
bool typeXKey(int qtKey);

} // namespace korvane::test
