// The unified combo-box popup: height, side and place on the screen, the
// parts added once, and how rows are painted.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

#include "app/ui/theme/StyleSheet.h"
#include "app/ui/theme/ThemePalette.h"
#include "app/ui/widgets/ComboPopup.h"

namespace ui = korvane::app::ui;
namespace theme = korvane::app::ui::theme;

namespace {

constexpr int kRow = 24;

// A frameless top-level window holding one combo box of the given height,
// whose top edge lands at screen row `top` (no window manager moves it).
struct ComboWindow {
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint);
    QComboBox* combo = new QComboBox(window.get());

    ComboWindow(int rows, int top, int height, int left = 100, int width = 200)
    {
        for (int i = 0; i < rows; ++i) {
            combo->addItem(QStringLiteral("Item %1").arg(i));
            combo->setItemData(i, QSize(80, kRow), Qt::SizeHintRole);
        }
        combo->setGeometry(0, 0, width, height);
        window->setGeometry(left, top, width, height);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        EXPECT_EQ(combo->mapToGlobal(QPoint(0, 0)), QPoint(left, top));
    }
    QAbstractItemView* view() const { return combo->view(); }
    QWidget* container() const { return combo->view()->window(); }
};

// Room above and below a combo box within the screen area less 4 px at top
// and bottom, turned into the combo's top row and height.
struct Room {
    int above;
    int below;
};
std::pair<int, int> placementFor(Room room)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const int top = screen.top() + 4 + room.above;
    const int bottom = screen.bottom() - 4 - room.below; // last row of the combo
    return {top, bottom - top + 1};
}

} // namespace

TEST(ComboPopupFit, HeightSideAndScrollingFollowTheRowsAndTheRoom)
{
    struct Case {
        const char* name;
        int rows;
        int maxVisible;
        Room room;
        int height;
        bool below;
        bool fits;
    };
    const Case cases[] = {
        {"three rows, room below", 3, 10, {400, 600}, 74, true, true},
        {"thirty rows count ten", 30, 20, {400, 600}, 242, true, false},
        {"more room above", 30, 20, {400, 100}, 242, false, false},
        {"little room either side", 30, 20, {50, 100}, 100, true, false},
        {"no room at all", 3, 10, {0, 0}, 3, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [top, height] = placementFor(c.room);
        ComboWindow w(c.rows, top, height);
        w.combo->setMaxVisibleItems(c.maxVisible);
        w.combo->setCurrentIndex(c.rows - 1);
        w.view()->setCurrentIndex(w.view()->model()->index(c.rows - 1, 0));
        // Dressing fits with Qt's row delegate still in place; the refit
        // that follows (on show, or by the window) measures the rows.
        ui::installUnifiedComboPopup(w.combo, false);
        ui::fitComboPopupToScreen(w.combo);

        QWidget* container = w.container();
        EXPECT_EQ(container->height(), c.height);
        const QPoint comboTop = w.combo->mapToGlobal(QPoint(0, 0));
        EXPECT_EQ(container->x(), comboTop.x());
        EXPECT_EQ(container->y(), c.below ? comboTop.y() + w.combo->height() : comboTop.y() - c.height);
        EXPECT_EQ(w.view()->property("comboPopupFits").toBool(), c.fits);
        EXPECT_EQ(w.view()->property("comboPopupContentHeight").toInt(), c.rows * kRow);
        EXPECT_EQ(w.view()->verticalScrollBarPolicy(), c.fits ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAlwaysOn);
        EXPECT_EQ(w.view()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        EXPECT_EQ(w.view()->geometry(), QRect(1, 1, container->width() - 2, c.height - 2));
        // Scrolled to the current (last) row when not all rows fit.
        if (c.fits)
            EXPECT_EQ(w.view()->verticalScrollBar()->value(), 0);
        else if (c.height > 20)
            EXPECT_EQ(w.view()->verticalScrollBar()->value(), w.view()->verticalScrollBar()->maximum());
    }
}

TEST(ComboPopupFit, ZeroHeightRowsCountOnePixelAndThePopupStaysOnScreen)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    ComboWindow w(5, 300, 28, screen.right() - 120, 100);
    for (int i = 0; i < 5; ++i)
        w.combo->setItemData(i, QSize(80, 0), Qt::SizeHintRole);
    ui::installUnifiedComboPopup(w.combo, true);
    ui::fitComboPopupToScreen(w.combo);
    EXPECT_EQ(w.view()->property("comboPopupContentHeight").toInt(), 5);
    EXPECT_EQ(w.container()->height(), 7);

    // A popup wider than the room to the right is pulled left to end at the
    // screen's edge; one wider than the screen starts at its left edge.
    w.container()->resize(300, w.container()->height());
    ui::fitComboPopupToScreen(w.combo);
    EXPECT_EQ(w.container()->geometry().right(), screen.right());
    w.container()->resize(screen.width() + 50, w.container()->height());
    ui::fitComboPopupToScreen(w.combo);
    EXPECT_EQ(w.container()->x(), screen.left());
}

TEST(ComboPopupFit, AnOpenedPopupIsRefittedBelowTheCombo)
{
    ComboWindow w(3, 200, 28);
    ui::installUnifiedComboPopup(w.combo, false);
    w.combo->showPopup();
    QWidget* container = w.container();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(container));
    QTRY_COMPARE(container->geometry().topLeft(), QPoint(100, 228));
    EXPECT_EQ(container->height(), 3 * kRow + 2);
    w.combo->hidePopup();
}

TEST(ComboPopupDressing, PropertiesAndPartsAreSetAndAddedOnce)
{
    ComboWindow w(4, 200, 28);
    ui::installUnifiedComboPopup(w.combo, true);
    QWidget* container = w.container();
    QAbstractItemView* view = w.view();
    EXPECT_EQ(view->objectName(), QStringLiteral("comboPopupView"));
    EXPECT_EQ(view->viewport()->objectName(), QStringLiteral("comboPopupViewport"));
    EXPECT_TRUE(view->property("darkTheme").toBool());
    EXPECT_TRUE(container->property("darkTheme").toBool());
    EXPECT_TRUE(container->property("unifiedComboPopup").toBool());
    EXPECT_TRUE(container->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(container->windowFlags().testFlag(Qt::NoDropShadowWindowHint));
    EXPECT_TRUE(container->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(container->palette().color(QPalette::Window).alpha(), 0);
    ASSERT_NE(container->layout(), nullptr);
    EXPECT_EQ(container->layout()->contentsMargins(), QMargins(1, 1, 1, 1));

    QGraphicsEffect* effect = container->graphicsEffect();
    QAbstractItemDelegate* delegate = view->itemDelegate();
    EXPECT_NE(qobject_cast<ui::ComboPopupCorners*>(effect), nullptr);
    EXPECT_NE(qobject_cast<ui::ComboPopupDelegate*>(delegate), nullptr);

    ui::installUnifiedComboPopup(w.combo, false);
    EXPECT_EQ(container->findChildren<ui::ComboPopupSurface*>().size(), 1);
    EXPECT_EQ(container->graphicsEffect(), effect);
    EXPECT_EQ(view->itemDelegate(), delegate);
    EXPECT_FALSE(view->property("darkTheme").toBool()); // the last dressing's flag
    ui::installUnifiedComboPopup(nullptr, true);
    ui::fitComboPopupToScreen(nullptr);
}

TEST(ComboPopupDressing, TheApplicationSheetDressesEveryComboBoxByItsPalette)
{
    qApp->setStyleSheet(theme::buildApplicationStyleSheet(true, QString()));
    QWidget window;
    QPalette dark = window.palette();
    dark.setColor(QPalette::Base, QColor(30, 30, 30));
    window.setPalette(dark);
    auto* combo = new QComboBox(&window);
    combo->addItems({QStringLiteral("a"), QStringLiteral("b")});
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTRY_COMPARE(combo->view()->objectName(), QStringLiteral("comboPopupView"));
    EXPECT_TRUE(combo->view()->property("darkTheme").toBool());
    EXPECT_TRUE(combo->view()->window()->property("unifiedComboPopup").toBool());
    // The popup's own scroll-bar rules reach the view's scroll bar.
    EXPECT_EQ(combo->view()->verticalScrollBar()->sizeHint().width(), 4);
    qApp->setStyleSheet(QString());
}

namespace {

// Paints row `row` of the combo's popup with its delegate into an image.
QImage paintRow(QComboBox* combo, int row, QStyle::State extra = {}, int width = 120)
{
    QAbstractItemView* view = combo->view();
    QStyleOptionViewItem option;
    option.initFrom(view);
    option.widget = view;
    option.state = QStyle::State_Enabled | extra;
    option.rect = QRect(0, 0, width, kRow);
    QImage image(width, kRow, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    view->itemDelegate()->paint(&painter, option, view->model()->index(row, 0));
    return image;
}

} // namespace

TEST(ComboPopupRows, CurrentHoverSeparatorAndTheAddCustomRow)
{
    ComboWindow w(3, 200, 28);
    w.combo->insertSeparator(1);
    w.combo->addItem(QStringLiteral("Custom..."), QStringLiteral("__add_custom__"));
    ui::installUnifiedComboPopup(w.combo, false);
    const theme::ThemePalette palette = theme::currentPalette(false);
    const QPoint sample(115, 3); // right of any text, below the top line

    EXPECT_EQ(w.view()->sizeHintForRow(1), 4);
    EXPECT_EQ(w.view()->sizeHintForRow(0), kRow);

    w.combo->setCurrentIndex(0);
    EXPECT_EQ(paintRow(w.combo, 0).pixelColor(sample), palette.PRIMARY_SOFT);
    EXPECT_EQ(paintRow(w.combo, 0, QStyle::State_MouseOver).pixelColor(sample), palette.PRIMARY_SOFT);
    EXPECT_EQ(paintRow(w.combo, 2, QStyle::State_MouseOver).pixelColor(sample), palette.NEUTRAL_HOVER);
    EXPECT_EQ(paintRow(w.combo, 2, QStyle::State_Selected).pixelColor(sample), palette.NEUTRAL_HOVER);
    EXPECT_EQ(paintRow(w.combo, 2).pixelColor(sample).alpha(), 0);

    const int custom = w.combo->count() - 1;
    w.combo->setCurrentIndex(custom);
    const QImage customRow = paintRow(w.combo, custom);
    EXPECT_EQ(customRow.pixelColor(sample).alpha(), 0);      // never shown as current
    EXPECT_GT(customRow.pixelColor(60, 0).alpha(), 0);       // the line along its top
    EXPECT_EQ(customRow.pixelColor(4, 0).alpha(), 0);        // inset from the ends

    const QImage separator = paintRow(w.combo, 1);
    EXPECT_GT(separator.pixelColor(60, kRow / 2 - 1).alpha() + separator.pixelColor(60, kRow / 2).alpha(), 0);
    EXPECT_EQ(separator.pixelColor(60, 2).alpha(), 0);
}

// A full label that fits its row replaces the short text; one that does not
// leaves the short text whole rather than cut inside its numbers.
TEST(ComboPopupRows, FullLabelsReplaceTheShortTextWhenAskedAndWhereTheyFit)
{
    ComboWindow w(2, 200, 28);
    w.combo->setItemData(0, QStringLiteral("A much longer label (3840x2560)"), Qt::AccessibleTextRole);
    ui::installUnifiedComboPopup(w.combo, false);
    w.combo->setCurrentIndex(1);
    const QImage shortLabel = paintRow(w.combo, 0, {}, 400);
    const QImage plainRow = paintRow(w.combo, 1, {}, 400);
    const QImage shortNarrow = paintRow(w.combo, 0, {}, 120);
    w.combo->setProperty("usePopupFullLabels", true);
    EXPECT_NE(paintRow(w.combo, 0, {}, 400), shortLabel);
    EXPECT_EQ(paintRow(w.combo, 1, {}, 400), plainRow); // no full label: the normal text
    EXPECT_EQ(paintRow(w.combo, 0, {}, 120), shortNarrow); // too narrow for the full label
}
