// Bringing a window to the front under an X server with no window manager,
// where nothing but the program keeps a dialog above its window: the X
// stacking order is read from the server itself.
#include <QDialog>
#include <QGuiApplication>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <vector>

#include "app/ui/WindowActivation.h"

namespace {

// The root window's children, bottom first.
std::vector<xcb_window_t> stackingOrder()
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11)
        return {};
    xcb_connection_t* connection = x11->connection();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr);
    if (!tree)
        return {};
    const xcb_window_t* children = xcb_query_tree_children(tree);
    std::vector<xcb_window_t> order(children, children + xcb_query_tree_children_length(tree));
    free(tree);
    return order;
}

// True when `upper` is stacked above `lower`.
bool above(const QWidget& upper, const QWidget& lower)
{
    const std::vector<xcb_window_t> order = stackingOrder();
    const auto at = [&](const QWidget& w) {
        return std::find(order.begin(), order.end(), static_cast<xcb_window_t>(w.winId())) - order.begin();
    };
    return at(upper) < static_cast<long>(order.size()) && at(upper) > at(lower);
}

void settle()
{
    QTest::qWait(100);
    QCoreApplication::processEvents();
}

} // namespace

TEST(WindowActivation, OpenModalDialogsStayAboveTheirWindow)
{
    if (!qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
        GTEST_SKIP() << "needs an X server";
    QWidget window;
    window.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    window.setGeometry(100, 100, 800, 600);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // The export dialog: window-modal over the window.
    QDialog dialog(&window);
    dialog.setWindowModality(Qt::WindowModal);
    dialog.setGeometry(200, 200, 300, 200);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // A dialog of another window is left where it is.
    QWidget other;
    other.setGeometry(900, 100, 300, 300);
    other.show();
    QDialog otherDialog(&other);
    otherDialog.setWindowModality(Qt::WindowModal);
    otherDialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&otherDialog));
    other.raise();
    settle();
    ASSERT_TRUE(above(other, otherDialog));

    korvane::app::ui::bringWindowToFront(&window);
    settle();
    EXPECT_TRUE(above(window, other));
    EXPECT_TRUE(above(dialog, window)) << "the window covers its own modal dialog";
    EXPECT_TRUE(above(other, otherDialog));

    // A box opened from the dialog goes on top of both.
    QDialog box(&dialog);
    box.setWindowModality(Qt::ApplicationModal);
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    window.raise();
    settle();
    korvane::app::ui::bringWindowToFront(&window);
    settle();
    EXPECT_TRUE(above(dialog, window));
    EXPECT_TRUE(above(box, dialog));
    EXPECT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == box.windowHandle(); }, 2000));

    // Without dialogs the window itself comes up.
    box.hide();
    dialog.hide();
    other.raise();
    settle();
    korvane::app::ui::bringWindowToFront(&window);
    settle();
    EXPECT_TRUE(above(window, other));
}
