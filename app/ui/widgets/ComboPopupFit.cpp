/*
 * Works out how tall a combo box's popup should be and where it goes, then forces Qt's popup
 * window into that geometry. Row heights are measured first and compared with the room below and
 * above; the outcome sets the scroll bar policy, then the container's size and place, then the
 * view's.
 */
#include <QAbstractItemView>
#include <QComboBox>
#include <QLayout>
#include <QScreen>
#include <QScrollBar>

#include <algorithm>

#include "app/ui/widgets/ComboPopup.h"

namespace korvane::app::ui {

namespace {

constexpr int kScreenMargin = 4;
constexpr int kMaxCountedRows = 10;
// Two borders plus one pixel of rows, so the view's height stays positive.
constexpr int kMinPopupHeight = 3;
constexpr int kBorder = 1;

struct RowHeights {
    int total = 0;
    int visible = 0;
};

RowHeights measureRows(QComboBox* combo, QAbstractItemView* view)
{
    RowHeights rows;
    const int counted = std::min(combo->maxVisibleItems(), kMaxCountedRows);
    for (int i = 0; i < combo->count(); ++i) {
        // sizeHintForRow can return -1, which would shrink the sums.
        const int h = std::max(1, view->sizeHintForRow(i));
        rows.total += h;
        if (i < counted)
            rows.visible += h;
    }
    return rows;
}

void hideQtScrollArrows(QWidget* container)
{
    for (QWidget* child : container->findChildren<QWidget*>()) {
        // The class is private to Qt, so it is recognised by name.
        if (qstrcmp(child->metaObject()->className(), "QComboBoxPrivateScroller") == 0) {
            child->hide();
            child->setFixedHeight(0);
        }
    }
}

} // namespace

void fitComboPopupToScreen(QComboBox* combo)
{
    QAbstractItemView* view = combo ? combo->view() : nullptr;
    QWidget* container = view ? view->window() : nullptr;
    if (!container || container == combo->window())
        return;

    const RowHeights rows = measureRows(combo, view);
    const QPoint below = combo->mapToGlobal(QPoint(0, combo->height()));
    const QPoint above = combo->mapToGlobal(QPoint(0, 0));
    QScreen* screen = combo->screen();
    // Without a screen the area is empty, both rooms come to 0 and the height falls to its minimum
    // of 3.
    const QRect area = (screen ? screen->availableGeometry() : QRect(below, QSize(0, 0)))
                           .adjusted(0, kScreenMargin, 0, -kScreenMargin);

    const int spaceBelow = std::max(0, area.bottom() - below.y() + 1);
    const int spaceAbove = std::max(0, above.y() - area.top());
    const int desired = rows.visible + 2 * kBorder;
    // Below is preferred when the popup fits there. Twelve rows of 24 with ten counted want 240 +
    // 2 = 242: with 150 below and 600 above it opens upwards at 242, and 288 against 240 makes it
    // scroll.
    const bool openBelow = spaceBelow >= desired || spaceBelow >= spaceAbove;
    const int height = std::max(kMinPopupHeight, std::min(desired, openBelow ? spaceBelow : spaceAbove));
    const bool fits = rows.total <= height - 2 * kBorder;

    view->setAutoScroll(false);
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->setVerticalScrollBarPolicy(fits ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAlwaysOn);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    hideQtScrollArrows(container);

    // Height limits and the layout's size constraint could overrule the resize below, so they are
    // lifted first.
    view->setMinimumHeight(0);
    view->setMaximumHeight(QWIDGETSIZE_MAX);
    view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    if (QLayout* layout = container->layout())
        layout->setSizeConstraint(QLayout::SetNoConstraint);
    container->setMinimumHeight(0);
    container->setMaximumHeight(QWIDGETSIZE_MAX);
    container->resize(container->width(), height);

    // Starts at the combo box's left edge, moves left to stay on the screen, and keeps the left
    // edge visible if the popup is wider than the screen.
    const int x = std::max(area.left(), std::min(std::max(area.left(), area.right() + 1 - container->width()), below.x()));
    const int y = openBelow ? below.y() : above.y() - height;
    container->move(x, y);
    if (QLayout* layout = container->layout()) {
        layout->invalidate();
        layout->activate();
    }

    view->setGeometry(kBorder, kBorder, container->width() - 2 * kBorder, height - 2 * kBorder);
    // Rows are laid out at the new size before scrolling, or scrollTo could work from old
    // positions.
    view->doItemsLayout();
    view->setProperty("comboPopupFits", fits);
    view->setProperty("comboPopupContentHeight", rows.total);
    if (!fits)
        view->scrollTo(view->currentIndex());
    else
        view->verticalScrollBar()->setValue(0);
}

} // namespace korvane::app::ui
