#pragma once
// The popup list of a completer (the choosers' file-name field, any line
// edit's) is a window of its own: nothing stands behind it to show through
// the style sheet's transparent widgets, so it would show black. An
// application-wide event filter names every such list "completerPopup" as it
// is first polished, for the style sheet to give it the look's surface and
// text colours. GUI thread only.

#include <QObject>

namespace korvane::app::ui {

// The name the filter gives a completer's popup list.
inline constexpr const char* kCompleterPopupName = "completerPopup";

class CompleterPopupNamer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~CompleterPopupNamer() override;
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace korvane::app::ui
