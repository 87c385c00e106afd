#pragma once
// A list widget that its owner can tell not to scroll to the current item
// (dynamic property "_korvane_preserve_viewport"), so that rebuilding rows or
// moving the current item leaves the visible part where the user left it.
// GUI thread only.

#include <QListWidget>

namespace korvane::app::ui {

class PreservingListWidget : public QListWidget {
    Q_OBJECT
public:
    explicit PreservingListWidget(QWidget* parent = nullptr);

    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
};

} // namespace korvane::app::ui
