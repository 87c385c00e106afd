// The custom ratio popup with the window's event filter, hints and theme: a
// header drag keeps the popup 8 px inside the window, a rejected commit
// explains itself under the ratio selector, "Custom..." opens the popup
// later, and an open popup follows a change of appearance.
#include <gtest/gtest.h>

#include <QLabel>
#include <QMouseEvent>
#include <QSettings>

#include "MainWindowTestAccess.h"
#include "app/ui/theme/Appearance.h"
#include "app/ui/theme/ThemePalette.h"
#include "app/ui/widgets/CustomRatioPopup.h"

using Access = MainWindowTestAccess;

namespace {

// Delivers a mouse event directly with sendEvent, without the real cursor, so the target and its
// event filters have handled it when this returns. The local position is worked out from the
// global one at call time, because the popup moves between calls and an earlier local point would
// be stale.
void sendMouse(QWidget* target, QEvent::Type type, const QPoint& global, Qt::MouseButtons buttons)
{
    const QPointF local = target->mapFromGlobal(global);
    // A move is triggered by no button, so only the held state in the buttons argument tells the
    // header that a drag is going on.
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
        // The popup is closed while the window still exists; the window itself goes later, with
        // the fixture.
        Access::closeTransientPopup(*window);
        // Settings outlive the window, so a factor stored by one test would otherwise show up in
        // the next.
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
    // Distance from the popup's corner to the grabbed point. Adding it to a target gives the
    // cursor position that would put the popup's top left corner exactly on that target if nothing
    // held it back.
    const QPoint offset = grip - popup->frameGeometry().topLeft();
    sendMouse(header, QEvent::MouseButtonPress, grip, Qt::LeftButton);
    const QRect area(window->mapToGlobal(QPoint(0, 0)), window->size());
    // Both targets lie 500 px beyond opposite corners, so the first move tests the left and top
    // limits and the second the right and bottom ones, within one press.
    for (const QPoint& to : {area.topLeft() - QPoint(500, 500), area.bottomRight() + QPoint(500, 500)}) {
        sendMouse(header, QEvent::MouseMove, to + offset, Qt::LeftButton);
        // For a 1280x800 window the allowed area is 1264x784, starting 8 px in from the corner;
        // touching its edge still counts as inside.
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
    // The hint goes away by itself; waitFor keeps the event loop running until then.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !hint->isVisible(); }, 3000));
}

TEST_F(MainWindowRatioPopupPending, ChoosingCustomKeepsTheRatioAndOpensThePopupLater)
{
    QComboBox* selector = Access::ui(*window).comboBox_AnamorphicFactor;
    // Gives the selector a known ratio to return to once the custom entry has been chosen.
    Access::commitRatio(*window, "1.33", false);
    selector->setCurrentIndex(selector->count() - 1);
    // Checked before any events run: the choice itself must not open the popup, only a later turn
    // of the event loop.
    EXPECT_EQ(Access::transientPopup(*window), nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Access::transientPopup(*window) != nullptr; }, 1000));
    EXPECT_EQ(selector->currentData().toString(), QStringLiteral("1.33"));
    EXPECT_FLOAT_EQ(Access::currentSqueezeFactor(*window), 1.33f);
}

TEST_F(MainWindowRatioPopupPending, AnOpenPopupTakesTheNewAppearance)
{
    namespace theme = korvane::app::ui::theme;
    // The application sheet, which gives the popup its look, is installed
    // by the theme pass only for an application that carries its font.
    qApp->setProperty("appFontFamily", QApplication::font().family());
    theme::setAppearanceMode("light");
    // The count is read before the pass is scheduled, so the wait below cannot be satisfied by an
    // earlier pass.
    const int start = Access::themePassCount(*window);
    Access::scheduleApplyTheme(*window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Access::themePassCount(*window) > start; }, 1000));
    Access::showRatioPopup(*window);
    auto* popup = qobject_cast<korvane::app::ui::CustomRatioPopup*>(Access::transientPopup(*window));
    ASSERT_NE(popup, nullptr);
    auto* title = popup->findChild<QLabel*>(QStringLiteral("label_title"));
    ASSERT_NE(title, nullptr);
    // Taken after a finished light pass, this colour is the reference for both rounds of the loop.
    const QColor lightTitle = title->palette().color(QPalette::WindowText);

    struct Case {
        const char* mode;
        bool dark;
    };
    for (const Case& c : {Case{"dark", true}, Case{"light", false}}) {
        const int passes = Access::themePassCount(*window);
        theme::setAppearanceMode(c.mode);
        // Waits for exactly one more pass: each round switches to the other mode, and one change
        // is expected to cost one pass.
        ASSERT_TRUE(QTest::qWaitFor([&] { return Access::themePassCount(*window) == passes + 1; }, 1000));
        QCoreApplication::processEvents();
        // The header shows the panel behind it.
        const QImage picture = popup->grab().toImage();
        // Leaves a picture for each mode in the temporary directory for a look by eye; the test
        // does not depend on it.
        picture.save(QDir::temp().filePath(QStringLiteral("korvane_ratio_popup_%1.png").arg(c.mode)));
        const QPoint inHeader = popup->header()->mapTo(popup, QPoint(16, popup->header()->height() / 2));
        EXPECT_EQ(picture.pixelColor(inHeader), theme::currentPalette(c.dark).SURFACE) << c.mode;
        // One comparison serves both modes: the title must differ from the light colour in dark
        // mode and equal it again in light mode.
        EXPECT_EQ(title->palette().color(QPalette::WindowText) == lightTitle, !c.dark) << c.mode;
    }
    // The property and the sheet belong to the application, not the window, so they are cleared
    // for the tests that follow.
    qApp->setProperty("appFontFamily", QVariant());
    qApp->setStyleSheet(QString());
}

} // namespace
