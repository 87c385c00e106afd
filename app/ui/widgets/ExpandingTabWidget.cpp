/*
 * Tabs are stretched by size hints: the bar reports its parent's width as its own, and tabSizeHint
 * divides that width by the tab count. Until the parent has a width, the bar's own is used.
 * ExpandingTabWidget installs this bar in its constructor, before tabs can be added.
 */
#include "app/ui/widgets/ExpandingTabWidget.h"

#include <algorithm>

namespace korvane::app::ui {

ExpandingTabBar::ExpandingTabBar(QWidget* parent) : QTabBar(parent)
{
    setExpanding(true);
    setUsesScrollButtons(false);
    setDrawBase(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

int ExpandingTabBar::availableWidth() const
{
    if (const QWidget* parent = parentWidget(); parent && parent->width() > 0)
        return parent->width();
    return width();
}

QSize ExpandingTabBar::sizeHint() const
{
    QSize hint = QTabBar::sizeHint();
    if (const QWidget* parent = parentWidget(); parent && parent->width() > 0)
        hint.setWidth(parent->width());
    return hint;
}

QSize ExpandingTabBar::minimumSizeHint() const
{
    QSize hint = QTabBar::minimumSizeHint();
    hint.setWidth(1);
    return hint;
}

QSize ExpandingTabBar::tabSizeHint(int index) const
{
    QSize hint = QTabBar::tabSizeHint(index);
    const int n = count();
    if (n == 0)
        return hint;
    const int w = availableWidth();
    if (w <= 0)
        return hint;
    // A width of 200 over three tabs gives shares of 66, and the last tab gets 200 - 132 + 1 = 69.
    // Other tabs are only widened to the share, never narrowed.
    const int share = std::max(1, w / n);
    if (index == n - 1)
        hint.setWidth(w - (n - 1) * share + 1);
    else if (hint.width() < share)
        hint.setWidth(share);
    return hint;
}

ExpandingTabWidget::ExpandingTabWidget(QWidget* parent) : QTabWidget(parent)
{
    setDocumentMode(true);
    setUsesScrollButtons(false);
    auto* bar = new ExpandingTabBar(this);
    setTabBar(bar);
    // Settings made on the widget so far went to the bar just replaced, so they are repeated here.
    bar->setFont(font());
    bar->setElideMode(Qt::ElideRight);
    bar->setDrawBase(false);
    bar->setUsesScrollButtons(false);
    bar->setExpanding(true);
    bar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    bar->updateGeometry();
    // A new tab bar starts outside document mode; keep the widget in it.
    setDocumentMode(true);
}

} // namespace korvane::app::ui
