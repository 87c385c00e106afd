#pragma once
// A tab widget whose tabs always share its full width between them, and its
// tab bar. GUI thread only.

#include <QTabBar>
#include <QTabWidget>

namespace korvane::app::ui {

class ExpandingTabBar : public QTabBar {
    Q_OBJECT
public:
    explicit ExpandingTabBar(QWidget* parent = nullptr);

    // The parent's width, so that the bar spans it.
    QSize sizeHint() const override;
    // Width 1: the bar never forces its parent wider.
    QSize minimumSizeHint() const override;

protected:
    // An equal share of the width each; the last tab takes the remainder.
    QSize tabSizeHint(int index) const override;

private:
    int availableWidth() const;
};

class ExpandingTabWidget : public QTabWidget {
    Q_OBJECT
public:
    explicit ExpandingTabWidget(QWidget* parent = nullptr);
};

} // namespace korvane::app::ui
