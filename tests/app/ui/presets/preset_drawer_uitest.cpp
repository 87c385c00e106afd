// The preset drawer window: its placement against the main window, the
// shadow strip, opening and closing (Escape, presses inside and outside, the
// slide-out), following the main window when it is minimised, and the load
// request with its result code.
#include "PresetDrawerFixture.h"

#include <QElapsedTimer>
#include <QImage>
#include <QShortcut>
#include <QSignalSpy>
#include <QSpinBox>
#include <QToolButton>
#include <QWindow>

namespace presets_test {
namespace {

// Opens a real ui::PresetPanelDialog over a main window, drives it with synthetic keys, presses
// and resizes, and reads back its geometry, page and signals. Most tests get the drawer from
// openDrawer() and attach a QSignalSpy to finished before acting. With the slide-out, finished
// comes late, carrying 0 for a plain close and 1 for a load, so tests wait for it. Window geometry
// settles late too, which is why placedWith() polls.
class PresetDrawerWindowTest : public DrawerTest {
protected:
    // Waits until the drawer stands against the host's right edge with `total`
    // pixels of width.
    bool placedWith(ui::PresetPanelDialog* drawer, int total)
    {
        // Size and position can settle at different moments, so all three conditions must hold in
        // the same poll. A 538 px drawer on a 1000 px host starts at host x = 462.
        return QTest::qWaitFor(
            [&] {
                return drawer->width() == total && drawer->height() == host->height()
                    && drawer->pos() == host->mapToGlobal(QPoint(host->width() - total, 0));
            },
            2000);
    }
};

// Each total is a 38 px shadow strip plus the panel. At 1000 px the panel is 500, half the window,
// so 700 gives 350 + 38 = 388, and 1600 would give 800, cut to 520 + 38 = 558. Starting at 2000,
// the capped panel is at most 26 % of the window; at 1000 that is 260 or less, raised to 320 + 38
// = 358.
TEST_F(PresetDrawerWindowTest, PlacementKeepsItsShareOfTheWindowWidth)
{
    struct Case {
        const char* name;
        std::vector<int> widths; // host widths in order; the first one places the drawer first
        int total;               // drawer width after the last
    };
    const Case cases[] = {
        {"1000 px", {1000}, 538},
        {"1000 then 1600: panel capped at 520", {1000, 1600}, 558},
        {"1000 then 700", {1000, 700}, 388},
        {"2000 then 1000: panel raised to 320", {2000, 1000}, 358},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host->resize(c.widths.front(), 700);
        ASSERT_TRUE(QTest::qWaitFor([&] { return host->width() == c.widths.front(); }, 2000));
        ui::PresetPanelDialog* drawer = openDrawer();
        for (int w : c.widths) {
            host->resize(w, 700);
            // Lets the drawer handle this width before the next, so that no step of the case is
            // skipped.
            QTest::qWait(20);
        }
        EXPECT_TRUE(placedWith(drawer, c.total)) << drawer->width();
        drawer->done(0);
        delete drawer;
    }
}

// The window's width wins over the panel's 320 px minimum here: the strip keeps 38 px and the
// panel gets 300 - 38 = 262.
TEST_F(PresetDrawerWindowTest, NarrowWindowGetsADrawerAsWideAsItWithTheFullStrip)
{
    host->resize(300, 500);
    ASSERT_TRUE(QTest::qWaitFor([&] { return host->width() == 300; }, 2000));
    ui::PresetPanelDialog* drawer = openDrawer();
    EXPECT_TRUE(placedWith(drawer, 300));
    auto* shadow = child<QWidget>(drawer, "presetDrawerShadow");
    auto* surface = child<QWidget>(drawer, "presetPanelSurface");
    EXPECT_EQ(shadow->geometry(), QRect(0, 0, 38, 500));
    EXPECT_EQ(surface->geometry(), QRect(38, 0, 262, 500));
}

// Without the strip the total is the 500 px panel alone. The offset is read as soon as the window
// is exposed, so a slide-in would show.
TEST_F(PresetDrawerWindowTest, WithoutBlendingThePanelStandsAloneAndOpensAtOnce)
{
    ui::setTranslucentWindowsBlendOverride(false);
    auto* drawer = new ui::PresetPanelDialog(host.get(), false, store.get());
    drawer->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(drawer));
    EXPECT_EQ(drawer->slideOffset(), 0);
    EXPECT_TRUE(placedWith(drawer, 500));
    EXPECT_EQ(drawer->findChild<QWidget*>(QStringLiteral("presetDrawerShadow")), nullptr);
    EXPECT_EQ(child<QWidget>(drawer, "presetPanelSurface")->geometry(), QRect(0, 0, 500, 700));

    QSignalSpy finished(drawer, &QDialog::finished);
    QTest::keyClick(drawer, Qt::Key_Escape);
    // Polls the count because finished.wait() only sees signals emitted after it is called and
    // would miss one sent during keyClick.
    EXPECT_TRUE(QTest::qWaitFor([&] { return finished.count() == 1; }, 500));
    EXPECT_FALSE(drawer->isVisible());
    delete drawer;
}

TEST_F(PresetDrawerWindowTest, ShadowFadesOutwardFromThePanel)
{
    ui::PresetPanelDialog* drawer = openDrawer();
    auto* shadow = child<QWidget>(drawer, "presetDrawerShadow");
    ASSERT_EQ(shadow->width(), 38);
    QImage image(shadow->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Leaving out DrawWindowBackground keeps the window's background out of the image, so the
    // alpha read below is the shadow's own.
    shadow->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);

    struct Case {
        int column;
        double opacity;
    };
    // Column 37 touches the panel; 27 and 20 are about 10 and 17 px from it.
    const Case cases[] = {{37, 0.120}, {27, 0.080}, {20, 0.047}, {0, 0.004}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        // All three rows must match, as the fade runs sideways only. The tolerance is just over
        // one alpha step (1/255, about 0.0039).
        for (int y : {0, image.height() / 2, image.height() - 1})
            EXPECT_NEAR(qAlpha(image.pixel(c.column, y)) / 255.0, c.opacity, 0.005);
    }
    // Equal neighbours are allowed: 8-bit alpha has only about 30 levels between the two ends,
    // fewer than the 37 steps across the strip.
    for (int x = 1; x < image.width(); ++x)
        EXPECT_GE(qAlpha(image.pixel(x, 10)), qAlpha(image.pixel(x - 1, 10))) << x;
}

TEST_F(PresetDrawerWindowTest, EscapeOnTheDetailPageGoesBackBeforeItCloses)
{
    addPreset("a", "Alpha", 1000);
    ui::PresetPanelDialog* drawer = openDrawer();
    QSignalSpy finished(drawer, &QDialog::finished);
    drawer->loadDetailValues(QStringLiteral("a"));
    ASSERT_EQ(stack(drawer)->currentIndex(), 1);
    child<QSpinBox>(drawer, "presetLightness")->setValue(40);

    // Must exist before the key is sent, because the box for the unsaved edit opens and is
    // answered inside keyClick.
    ModalScript script({click("pushButton_alternate")}); // DISCARD
    QTest::keyClick(drawer, Qt::Key_Escape);
    EXPECT_EQ(script.seen(), 1);
    EXPECT_EQ(stack(drawer)->currentIndex(), 0);
    QTest::qWait(250);
    EXPECT_TRUE(drawer->isVisible());
    EXPECT_EQ(finished.count(), 0);

    QTest::keyClick(drawer, Qt::Key_Escape);
    // This wait works because the slide-out delays finished until after keyClick has returned.
    ASSERT_TRUE(finished.wait(1000));
    EXPECT_EQ(finished.at(0).at(0).toInt(), 0);
    EXPECT_FALSE(drawer->isVisible());
}

// Escape typed right after opening reaches the drawer, before the main
// window's own Escape shortcut, and the keyboard is the main window's again
// once the drawer has closed.
TEST_F(PresetDrawerWindowTest, TheDrawerTakesTheKeyboardAndGivesItBack)
{
    int hostEscapes = 0;
    // By default a QShortcut answers while its parent's window is active, so the count rises if
    // Escape goes to the host.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), host.get());
    QObject::connect(escape, &QShortcut::activated, [&] { ++hostEscapes; });
    host->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
    ui::PresetPanelDialog* drawer = openDrawer();
    QSignalSpy finished(drawer, &QDialog::finished);
    // focusWidget() is null while no window of the application is active, so activation has to
    // come first.
    ASSERT_TRUE(QTest::qWaitForWindowActive(drawer));
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->window(), drawer);
    QTest::keyClick(focused, Qt::Key_Escape);
    ASSERT_TRUE(finished.wait(1000));
    EXPECT_EQ(hostEscapes, 0);
    EXPECT_TRUE(QTest::qWaitForWindowActive(host.get()));
}

// Qt hands an unaccepted press on to the parent widget, so one on the panel can still reach the
// drawer, which must not take it for a press on the strip.
TEST_F(PresetDrawerWindowTest, PressesInsideThePanelKeepItOpen)
{
    addPreset("a", "Alpha", 1000);
    ui::PresetPanelDialog* drawer = openDrawer();
    QSignalSpy finished(drawer, &QDialog::finished);
    auto* surface = child<QWidget>(drawer, "presetPanelSurface");
    QTest::mousePress(surface, Qt::LeftButton, {}, QPoint(surface->width() / 2, surface->height() - 10));
    QTest::mouseRelease(surface, Qt::LeftButton, {}, QPoint(surface->width() / 2, surface->height() - 10));
    QTest::mouseClick(child<QWidget>(drawer, "presetPanelTitle"), Qt::LeftButton);
    QTest::qWait(250);
    EXPECT_TRUE(drawer->isVisible());
    EXPECT_EQ(finished.count(), 0);
}

TEST_F(PresetDrawerWindowTest, PressesOutsideThePanelCloseItAndStopThere)
{
    struct Case {
        const char* name;
        std::function<void(ui::PresetPanelDialog*, QWindow*)> press;
    };
    // (10, 200) lies in the 38 px strip. (100, 600) is below the 300 x 300 container, so it hits
    // the main window and not the embedded one.
    const Case cases[] = {
        {"shadow strip",
         [](ui::PresetPanelDialog* d, QWindow*) { QTest::mousePress(d, Qt::LeftButton, {}, QPoint(10, 200)); }},
        {"main window",
         [this](ui::PresetPanelDialog*, QWindow*) {
             QTest::mousePress(host.get(), Qt::LeftButton, {}, QPoint(100, 600));
         }},
        {"embedded window",
         [](ui::PresetPanelDialog*, QWindow* embedded) {
             QTest::mousePress(embedded, Qt::LeftButton, {}, QPoint(20, 20));
         }},
    };
    auto* embedded = new QWindow;
    // The container takes ownership of the window and is a child of the host, so neither is
    // deleted here.
    QWidget* container = QWidget::createWindowContainer(embedded, host.get());
    container->setGeometry(0, 0, 300, 300);
    container->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(embedded));
    int embeddedPresses = 0;
    // Counts presses that get as far as the embedded window. Filters on the application object run
    // earlier, so a press stopped there is not counted.
    struct Counter : QObject {
        int* count;
        explicit Counter(int* c) : count(c) {}
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::MouseButtonPress)
                ++*count;
            return false;
        }
    } counter(&embeddedPresses);
    embedded->installEventFilter(&counter);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui::PresetPanelDialog* drawer = openDrawer();
        QSignalSpy finished(drawer, &QDialog::finished);
        const int hostBefore = host->presses;
        c.press(drawer, embedded);
        ASSERT_TRUE(finished.wait(1000));
        EXPECT_EQ(finished.at(0).at(0).toInt(), 0);
        EXPECT_EQ(host->presses, hostBefore);
        EXPECT_EQ(embeddedPresses, 0);
        delete drawer;
        // The cases only press, so the button is released here before the next one starts.
        QTest::mouseRelease(host.get(), Qt::LeftButton, {}, QPoint(100, 600));
    }
}

TEST_F(PresetDrawerWindowTest, PressesElsewhereDoNotCloseItWhileItsBoxIsOpen)
{
    addPreset("a", "Alpha", 1000);
    ui::PresetPanelDialog* drawer = openDrawer();
    QSignalSpy finished(drawer, &QDialog::finished);
    // Runs while deletePreset() waits on its box; the cancel at the end lets that call return.
    ModalScript script({[this](QDialog* box) {
        QTest::mousePress(host.get(), Qt::LeftButton, {}, QPoint(100, 600));
        QTest::mouseRelease(host.get(), Qt::LeftButton, {}, QPoint(100, 600));
        clickBoxButton(box, "pushButton_cancel");
    }});
    drawer->deletePreset(QStringLiteral("a"));
    EXPECT_EQ(script.seen(), 1);
    QTest::qWait(250);
    EXPECT_TRUE(drawer->isVisible());
    EXPECT_EQ(finished.count(), 0);
}

TEST_F(PresetDrawerWindowTest, MinimisingTheMainWindowHidesItAndRestoringSlidesItInOnTheSamePage)
{
    addPreset("a", "Alpha", 1000);
    ui::PresetPanelDialog* drawer = openDrawer();
    drawer->loadDetailValues(QStringLiteral("a"));
    ASSERT_EQ(stack(drawer)->currentIndex(), 1);

    host->showMinimized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !drawer->isVisible(); }, 2000));

    host->showNormal();
    ASSERT_TRUE(QTest::qWaitFor([&] { return drawer->isVisible(); }, 2000));
    // Has to be read as soon as the drawer is visible, because the offset is above 0 only while
    // the slide-in is running.
    EXPECT_GT(drawer->slideOffset(), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return drawer->slideOffset() == 0; }, 2000));
    EXPECT_EQ(stack(drawer)->currentIndex(), 1);
}

// The request goes out during the click, while finished waits for the slide-out. From the click on
// the outcome is fixed: later presses, keys, closes and loads change neither the result nor the
// signal counts.
TEST_F(PresetDrawerWindowTest, LoadReportsAtOnceAndEndsOnceAfterTheSlideOut)
{
    addPreset("a", "Alpha", 1000);
    addPreset("b", "Beta", 2000);
    ui::PresetPanelDialog* drawer = openDrawer();
    QSignalSpy loads(drawer, &ui::PresetPanelDialog::loadRequested);
    QSignalSpy finished(drawer, &QDialog::finished);

    QElapsedTimer clock;
    clock.start();
    // The newest preset comes first, so card 0 is Beta (2000) and card 1 is Alpha (1000).
    QPushButton* load = cards(drawer).at(1)->loadButton();
    QTest::mouseClick(load, Qt::LeftButton);
    ASSERT_EQ(loads.count(), 1);
    EXPECT_EQ(loads.at(0).at(0).toString(), QStringLiteral("a"));
    EXPECT_EQ(drawer->selectedPresetId(), QStringLiteral("a"));
    EXPECT_EQ(finished.count(), 0);

    // During the slide-out: another press, Escape, a close and a load.
    QTest::mousePress(host.get(), Qt::LeftButton, {}, QPoint(100, 600));
    QTest::mouseRelease(host.get(), Qt::LeftButton, {}, QPoint(100, 600));
    QTest::keyClick(drawer, Qt::Key_Escape);
    drawer->closeDrawer();
    // close() returns false when the close event is refused, which leaves the slide-out to finish.
    EXPECT_FALSE(drawer->close());
    drawer->requestLoad(QStringLiteral("b"));
    EXPECT_EQ(finished.count(), 0);

    ASSERT_TRUE(finished.wait(1000));
    EXPECT_GE(clock.elapsed(), 140);
    // Leaves time for a second finished from one of the extra closes above.
    QTest::qWait(300);
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.at(0).at(0).toInt(), 1);
    EXPECT_EQ(drawer->result(), 1);
    EXPECT_EQ(loads.count(), 1);
    EXPECT_EQ(host->presses, 0);
}

// requestLoad() itself has to refuse, not just the button, since it can be called directly. The
// last call has loading enabled, so only the empty id can stop it.
TEST_F(PresetDrawerWindowTest, DisabledLoadRequestsNothing)
{
    addPreset("a", "Alpha", 1000);
    ui::PresetPanelDialog* drawer = openDrawer();
    QSignalSpy loads(drawer, &ui::PresetPanelDialog::loadRequested);
    drawer->setLoadEnabled(false);
    QPushButton* load = cards(drawer).at(0)->loadButton();
    EXPECT_FALSE(load->isEnabled());
    EXPECT_EQ(load->cursor().shape(), Qt::ArrowCursor);
    drawer->requestLoad(QStringLiteral("a"));
    drawer->requestLoad(QString());
    EXPECT_EQ(loads.count(), 0);

    drawer->setLoadEnabled(true);
    EXPECT_TRUE(load->isEnabled());
    EXPECT_EQ(load->cursor().shape(), Qt::PointingHandCursor);
    drawer->requestLoad(QString());
    EXPECT_EQ(loads.count(), 0);
}

// A style sheet's own minimum sizes and padding can override sizes set in code, so they are
// measured under the real sheet in both themes.
TEST_F(PresetDrawerWindowTest, ButtonsAndFieldsKeepTheirSizesUnderTheStyleSheet)
{
    addPreset("a", "Alpha", 1000);
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        qApp->setStyleSheet(korvane::app::ui::theme::buildApplicationStyleSheet(dark, QString()));
        ui::PresetPanelDialog* drawer = openDrawer(dark);
        EXPECT_EQ(cards(drawer).at(0)->loadButton()->size(), QSize(70, 26));
        EXPECT_EQ(child<QToolButton>(drawer, "presetDeleteButton")->size(), QSize(24, 24));
        // The list page is measured before this call and the detail page after it, while each is
        // the page on show.
        drawer->loadDetailValues(QStringLiteral("a"));
        QTest::qWait(50);
        for (const char* name : {"presetBackButton", "presetDetailDelete"})
            EXPECT_EQ(child<QWidget>(drawer, name)->size(), QSize(24, 24)) << name;
        for (QToolButton* close : drawer->findChildren<QToolButton*>(QStringLiteral("presetPanelClose")))
            EXPECT_EQ(close->size(), QSize(24, 24));
        for (const char* name : {"presetNameEdit", "presetExposure", "presetWb", "presetResolution", "presetRatio"})
            EXPECT_EQ(child<QWidget>(drawer, name)->height(), 34) << name;
        EXPECT_EQ(child<QWidget>(drawer, "presetSaveButton")->height(), 36);
        EXPECT_EQ(child<QWidget>(drawer, "presetDetailLoadButton")->height(), 32);
        delete drawer;
    }
}

// With no host to stand against, the dialog has a fixed starting size, no strip and no slide, and
// the panel fills it.
TEST_F(PresetDrawerWindowTest, WithoutAParentItIsAPlainDialog)
{
    ui::PresetPanelDialog drawer(nullptr, false, store.get());
    EXPECT_EQ(drawer.size(), QSize(520, 620));
    EXPECT_EQ(drawer.findChild<QWidget*>(QStringLiteral("presetDrawerShadow")), nullptr);
    drawer.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&drawer));
    EXPECT_EQ(drawer.slideOffset(), 0);
    EXPECT_EQ(child<QWidget>(&drawer, "presetPanelSurface")->geometry(), drawer.rect());
}

} // namespace
} // namespace presets_test
