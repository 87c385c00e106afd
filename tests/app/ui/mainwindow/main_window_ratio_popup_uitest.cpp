// The custom ratio popup with the window's event filter and hints: a header
// drag keeps the popup 8 px inside the window, a rejected commit explains
// itself under the ratio selector, and "Custom..." opens the popup later.
#include <gtest/gtest.h>

#include <QLabel>
#include <QMouseEvent>
#include <QSettings>

#include "MainWindowTestAccess.h"
#include "app/ui/widgets/CustomRatioPopup.h"

using Access = MainWindowTestAccess;

namespace {

void sendMouse(QWidget* target, QEvent::Type type, const QPoint& global, Qt::MouseButtons buttons)
{
    const QPointF local = target->mapFromGlobal(global);
    QMouseEvent event(type, local, QPointF(global), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

class MainWindowRatioPopupPending : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = mwtest::freshWindow();
        window->resize(1280, 800);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override
    {
        Access::closeTransientPopup(*window);
        QSettings().remove("anamorphic/customSqueezeFactors");
    }
    std::unique_ptr<MainWindow> window;
};

TEST_F(MainWindowRatioPopupPending, AHeaderDragStaysEightPixelsInsideTheWindow)
{
    Access::showRatioPopup(*window);
    auto* popup = qobject_cast<korvane::app::ui::CustomRatioPopup*>(Access::transientPopup(*window));
    ASSERT_NE(popup, nullptr);
    QWidget* header = popup->header();
    const QPoint grip = header->mapToGlobal(header->rect().center());
    const QPoint offset = grip - popup->frameGeometry().topLeft();
    sendMouse(header, QEvent::MouseButtonPress, grip, Qt::LeftButton);
    const QRect area(window->mapToGlobal(QPoint(0, 0)), window->size());
    for (const QPoint& to : {area.topLeft() - QPoint(500, 500), area.bottomRight() + QPoint(500, 500)}) {
        sendMouse(header, QEvent::MouseMove, to + offset, Qt::LeftButton);
        EXPECT_TRUE(area.adjusted(8, 8, -8, -8).contains(popup->frameGeometry()))
            << popup->x() << "," << popup->y();
    }
    sendMouse(header, QEvent::MouseButtonRelease, area.center(), Qt::NoButton);
}

TEST_F(MainWindowRatioPopupPending, ARejectedCommitShowsItsReasonUnderTheSelector)
{
    EXPECT_FALSE(Access::commitRatio(*window, "2.6", true));
    auto* hint = window->findChild<QLabel*>(QStringLiteral("settingsInputHint"));
    ASSERT_NE(hint, nullptr);
    EXPECT_TRUE(hint->isVisible());
    EXPECT_EQ(hint->text(), QStringLiteral("Ratio must be 1.00-2.50 with up to 2 decimals"));
    EXPECT_TRUE(hint->property("isError").toBool());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !hint->isVisible(); }, 3000));
}

TEST_F(MainWindowRatioPopupPending, ChoosingCustomKeepsTheRatioAndOpensThePopupLater)
{
    QComboBox* selector = Access::ui(*window).comboBox_AnamorphicFactor;
    Access::commitRatio(*window, "1.33", false);
    selector->setCurrentIndex(selector->count() - 1);
    EXPECT_EQ(Access::transientPopup(*window), nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Access::transientPopup(*window) != nullptr; }, 1000));
    EXPECT_EQ(selector->currentData().toString(), QStringLiteral("1.33"));
    EXPECT_FLOAT_EQ(Access::currentSqueezeFactor(*window), 1.33f);
}

} // namespace
