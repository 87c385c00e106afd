#pragma once
// Bringing a top-level window in front of the others, with its open modal
// dialogs above it, and giving a window the keyboard back once a dialog it
// opened has closed. GUI thread only.

#include <QPointer>

class QWidget;

namespace korvane::app::ui {

// Shows `window`, restores it when minimised, raises it, raises the modal
// dialogs open over it again and asks the window manager to activate the
// topmost of them (the window itself when none is open).
void bringWindowToFront(QWidget* window);

// Gives the keyboard back to `window` once a dialog it opened has closed.
// Without a window manager nobody activates a window again when a dialog
// closes: the input focus falls to the root window and no key reaches the
// program until the pointer is moved over it. Activates `window` when it is
// shown, not minimised and no other modal dialog is open, and gives `focus`
// the focus when it is a shown, enabled widget of that window.
void returnKeyboardTo(QWidget* window, QWidget* focus = nullptr);

// Held while a dialog opened from `opener` runs: when it ends, the keyboard
// goes back to the window of `opener` and to the widget that had the focus
// in that window when it began.
class KeyboardReturn {
public:
    explicit KeyboardReturn(QWidget* opener);
    ~KeyboardReturn();
    KeyboardReturn(const KeyboardReturn&) = delete;
    KeyboardReturn& operator=(const KeyboardReturn&) = delete;

private:
    QPointer<QWidget> window;
    QPointer<QWidget> focus;
};

} // namespace korvane::app::ui
