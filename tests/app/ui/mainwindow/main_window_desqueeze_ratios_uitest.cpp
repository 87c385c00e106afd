// Desqueeze ratios in the window: the stored custom ratios and what loading
// drops, the selector's entries, committing and removing ratios, and the
// custom ratio popup run by the window.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QSignalBlocker>

#include "MainWindowTestAccess.h"
#include "app/ui/widgets/ExpandingTabWidget.h"
#include "app/ui/theme/StyleSheet.h"
#include "app/ui/widgets/CustomRatioPopup.h"

using Access = MainWindowTestAccess;

namespace {

// The settings entry shared by the window and the tests. The tests write and read it directly to
// see what was really stored.
const QString kKey = QStringLiteral("anamorphic/customSqueezeFactors");
// Ascending, with two decimals, exactly as the selector keeps them in its item data. They are
// compared as text, so "1.5" would not match "1.50". The positions matter too: 1.33 is at index 3
// and 2.00 at index 8.
const QStringList kPresets = {"1.00", "1.25", "1.30", "1.33", "1.50", "1.65", "1.80", "1.85", "2.00"};

// Reads the item data, not the labels, so the " (Custom)" suffix does not show up here and the
// last entry appears as its marker "__add_custom__".
QStringList entryData(const QComboBox* combo)
{
    QStringList list;
    for (int i = 0; i < combo->count(); ++i)
        list << combo->itemData(i).toString();
    return list;
}

class MainWindowDesqueezeRatios : public ::testing::Test {
protected:
    void SetUp() override { window = mwtest::freshWindow(); }
    // The popup is closed while its window still exists. The settings entry goes last, so whatever
    // the window might write while being destroyed does not reach the next test.
    void TearDown() override
    {
        Access::closeTransientPopup(*window);
        window.reset();
        QSettings().remove(kKey);
    }
    QComboBox* selector() { return Access::ui(*window).comboBox_AnamorphicFactor; }
    // Stored ratios, loaded as at start-up.
    void store(const QStringList& ratios)
    {
        // Order matters: the settings are written first, loading reads them into the window's
        // list, and only then is the selector refilled from that list.
        QSettings().setValue(kKey, ratios);
        Access::loadCustomRatios(*window);
        Access::populateRatioCombo(*window);
    }
    // Shows another entry without the window's reaction to it.
    void select(const QString& ratio)
    {
        // Blocks the selector's signals until the function returns, so the shown entry changes
        // while the applied ratio stays. findData() gives -1 for an unknown ratio, which would
        // leave nothing selected.
        const QSignalBlocker block(selector());
        selector()->setCurrentIndex(selector()->findData(ratio));
    }
    std::unique_ptr<MainWindow> window;
};

TEST_F(MainWindowDesqueezeRatios, StoredRatiosAreCleanedSortedAndLabelled)
{
    store({});
    EXPECT_EQ(entryData(selector()), kPresets + QStringList{"__add_custom__"});
    EXPECT_EQ(selector()->itemText(selector()->count() - 1), QStringLiteral("Custom..."));
    EXPECT_EQ(selector()->currentData().toString(), QStringLiteral("1.00"));

    // Six inputs leave two: "2.4" becomes 2.40, "abc" is no number, "0.9" is too small, "1.33" is
    // a preset, and "1.420" is 1.42 again after rounding to two decimals.
    store({"1.42", "2.4", "abc", "0.9", "1.33", "1.420"});
    EXPECT_EQ(Access::customRatios(*window), (QStringList{"1.42", "2.40"}));
    QStringList expected = kPresets;
    // Index 4 lies between 1.33 at 3 and 1.50, which moves to 5. The 2.40 is larger than every
    // preset, so it comes after 2.00 and before the marker.
    expected.insert(4, "1.42");
    expected << "2.40" << "__add_custom__";
    EXPECT_EQ(entryData(selector()), expected);
    EXPECT_EQ(selector()->itemText(4), QStringLiteral("1.42 (Custom)"));
    EXPECT_EQ(selector()->itemText(3), QStringLiteral("1.33"));

    // "1.5" is dropped because it becomes the preset 1.50; the comparison with the presets works
    // on the normalised text. The nine presets take rows 0 to 8, so 2.10 lands on row 9.
    store({"1.5", "2.10", "x"});
    EXPECT_EQ(Access::customRatios(*window), QStringList{"2.10"});
    EXPECT_EQ(selector()->itemText(9), QStringLiteral("2.10 (Custom)"));
    EXPECT_EQ(selector()->itemData(8).toString(), QStringLiteral("2.00"));
    Access::saveCustomRatios(*window);
    // Saving replaces the three raw strings with the cleaned list.
    EXPECT_EQ(QSettings().value(kKey).toStringList(), QStringList{"2.10"});
}

TEST_F(MainWindowDesqueezeRatios, CommittingARatioStoresOnlyNewCustomOnes)
{
    store({"2.4", "1.42"});
    // The typed "1.7" is normalised to 1.70 and sorted in between the stored 1.42 and 2.40,
    // although those were stored in the opposite order.
    EXPECT_TRUE(Access::commitRatio(*window, "1.7", true));
    EXPECT_EQ(QSettings().value(kKey).toStringList(), (QStringList{"1.42", "1.70", "2.40"}));
    EXPECT_EQ(selector()->currentData().toString(), QStringLiteral("1.70"));
    EXPECT_EQ(selector()->currentText(), QStringLiteral("1.70 (Custom)"));
    EXPECT_FLOAT_EQ(Access::currentSqueezeFactor(*window), 1.7f);
    // Committing a known ratio succeeds again but must not add a second copy.
    EXPECT_TRUE(Access::commitRatio(*window, "1.70", true));
    EXPECT_EQ(Access::customRatios(*window).count("1.70"), 1);

    // A preset is accepted and selected, yet the stored list stays as it was.
    EXPECT_TRUE(Access::commitRatio(*window, "1.25", true));
    EXPECT_EQ(selector()->currentData().toString(), QStringLiteral("1.25"));
    EXPECT_EQ(QSettings().value(kKey).toStringList(), (QStringList{"1.42", "1.70", "2.40"}));

    // Rejected: the previous ratio is selected again, nothing is stored.
    for (const char* bad : {"2.6", "abc", "0.99", ""}) {
        // Shows 2.00 while 1.25 is still the applied ratio. Without this step the selector would
        // already stand on 1.25 and the test could not tell a restored selection from an untouched
        // one.
        select("2.00");
        EXPECT_FALSE(Access::commitRatio(*window, QString::fromLatin1(bad), true)) << bad;
        EXPECT_EQ(selector()->currentData().toString(), QStringLiteral("1.25")) << bad;
        EXPECT_FLOAT_EQ(Access::currentSqueezeFactor(*window), 1.25f);
    }
    EXPECT_EQ(QSettings().value(kKey).toStringList(), (QStringList{"1.42", "1.70", "2.40"}));

    // More than two decimals: stored rounded, the parsed value applied.
    EXPECT_TRUE(Access::commitRatio(*window, "1.234", false));
    EXPECT_EQ(selector()->currentData().toString(), QStringLiteral("1.23"));
    // The entry reads 1.23 but the factor in use keeps the third decimal, so the factor must not
    // be read back from the selector's text.
    EXPECT_FLOAT_EQ(Access::currentSqueezeFactor(*window), 1.234f);

    // Nothing on the queue tab.
    Access::ui(*window).tabWidget->setCurrentIndex(1);
    // 1.9 would be valid on the other page, so the refusal comes from the tab alone.
    EXPECT_FALSE(Access::commitRatio(*window, "1.9", true));
    EXPECT_FALSE(Access::customRatios(*window).contains("1.90"));
}

TEST_F(MainWindowDesqueezeRatios, RemovingTheCurrentRatioSelectsItsNeighbourOrFallsBack)
{
    // With 1.70 removed from index 6, 1.80 moves into its place and is selected. With 2.10 or 2.40
    // removed from the end, only the marker follows, so the choice goes back to 2.00. Without the
    // neighbour flag it falls to 1.00, and removing a ratio that is not current leaves the
    // selection alone.
    const struct {
        QStringList stored;
        const char* current;
        const char* removed;
        bool neighbour;
        const char* selected;
    } cases[] = {
        {{"2.10"}, "2.10", "2.10", true, "2.00"},
        {{"2.10"}, "2.10", "2.10", false, "1.00"},
        {{"1.70"}, "1.70", "1.70", true, "1.80"},
        {{"1.70", "2.40"}, "2.40", "2.40", true, "2.00"},
        {{"1.70", "2.40"}, "1.33", "1.70", true, "1.33"},
        {{"1.70"}, "1.70", "1.33", true, "1.70"}, // a preset is never removed
    };
    // All cases share one window; store() replaces the custom list each time, so nothing carries
    // over from the row before.
    for (const auto& c : cases) {
        store(c.stored);
        Access::commitRatio(*window, QString::fromLatin1(c.current), false);
        Access::removeRatio(*window, QString::fromLatin1(c.removed), c.neighbour);
        EXPECT_EQ(selector()->currentData().toString(), QString::fromLatin1(c.selected))
            << c.removed << " neighbour=" << c.neighbour;
        EXPECT_FALSE(Access::customRatios(*window).contains(QString::fromLatin1(c.removed)));
    }
    // Checked after the loop, so it belongs to the last row, where the refused removal must also
    // leave the applied 1.7 in force.
    EXPECT_FLOAT_EQ(Access::currentSqueezeFactor(*window), 1.7f);
}

TEST_F(MainWindowDesqueezeRatios, WhileCustomIsChosenTheCurrentRatioIsTheLastApplied)
{
    store({});
    // The last entry holds the marker and not a number, so the current ratio has to come from what
    // was applied last.
    selector()->setCurrentIndex(selector()->count() - 1);
    EXPECT_EQ(Access::currentRatioText(*window), QStringLiteral("1.00"));
    Access::commitRatio(*window, "1.85", false);
    selector()->setCurrentIndex(selector()->count() - 1);
    EXPECT_EQ(Access::currentRatioText(*window), QStringLiteral("1.85"));
}

class MainWindowRatioPopup : public MainWindowDesqueezeRatios {
protected:
    // Shows the window and opens the popup through it. The result may be null, because an ASSERT
    // cannot be used in a function that returns a value; callers therefore assert it themselves.
    // The popup deletes itself on closing, so the pointer is good only until then.
    korvane::app::ui::CustomRatioPopup* open()
    {
        window->resize(1280, 800);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        Access::showRatioPopup(*window);
        auto* popup = qobject_cast<korvane::app::ui::CustomRatioPopup*>(Access::transientPopup(*window));
        EXPECT_NE(popup, nullptr);
        return popup;
    }
};

TEST_F(MainWindowRatioPopup, OpensBesideTheSelectorWithEveryRatioListed)
{
    store({"2.10"});
    Access::commitRatio(*window, "1.33", false);
    auto* popup = open();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->size(), QSize(460, 418));
    EXPECT_EQ(popup->parentWidget(), window.get());
    EXPECT_TRUE(popup->testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_EQ(popup->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(popup->input()->text(), QStringLiteral("1.33"));
    QListWidget* list = popup->ratioList();
    // Nine presets and one custom ratio; the selector's "Custom..." entry has no row in this list.
    ASSERT_EQ(list->count(), 10);
    EXPECT_EQ(list->item(9)->text(), QStringLiteral("2.10 (Custom)"));
    EXPECT_TRUE(list->item(9)->data(korvane::app::ui::CustomRatioPopup::kDeletableRole).toBool());
    EXPECT_FALSE(list->item(3)->data(korvane::app::ui::CustomRatioPopup::kDeletableRole).toBool());
    EXPECT_EQ(list->currentRow(), 3);
    // Row 3 is the preset 1.33, which is not deletable, so the button stays off until a custom row
    // is current.
    EXPECT_FALSE(popup->deleteButton()->isEnabled());
    // Inside the window's visible area by at least 8 px.
    const QRect area(window->mapToGlobal(QPoint(0, 0)), window->size());
    // For a window of 1280 by 800 the allowed area is 1264 by 784, which leaves room for the
    // popup's 460 by 418. The frame geometry is used, so a window frame would count too.
    EXPECT_TRUE(area.adjusted(8, 8, -8, -8).contains(popup->frameGeometry())) << popup->x() << "," << popup->y();

    // A second opening replaces the first.
    QPointer<QWidget> first = popup;
    Access::showRatioPopup(*window);
    EXPECT_NE(Access::transientPopup(*window), first.data());
    // A deferred deletion waits for the event loop, which does not run here by itself. Sending
    // those events by hand makes the QPointer check meaningful.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
}

TEST_F(MainWindowRatioPopup, AddDeleteAndDoubleClickChangeTheRatios)
{
    store({"1.42", "2.40"});
    auto* popup = open();
    ASSERT_NE(popup, nullptr);
    QListWidget* list = popup->ratioList();

    popup->input()->setText(QStringLiteral("1.7"));
    QTest::mouseClick(popup->addButton(), Qt::LeftButton);
    EXPECT_EQ(selector()->currentData().toString(), QStringLiteral("1.70"));
    // Adding refills the list, so the current item is fetched again and not kept from before. It
    // must already be the new ratio in its normalised form.
    EXPECT_EQ(list->currentItem()->data(Qt::UserRole).toString(), QStringLiteral("1.70"));
    EXPECT_EQ(popup->input()->text(), QStringLiteral("1.70"));
    EXPECT_TRUE(popup->deleteButton()->isEnabled());

    // Delete the current 1.70: the same row of the refilled list, 1.80.
    const int row = list->currentRow();
    // The list holds 1.42 at row 4 and therefore 1.70 at row 7; once that is gone, 1.80 has moved
    // up to row 7.
    QTest::mouseClick(popup->deleteButton(), Qt::LeftButton);
    EXPECT_EQ(list->currentRow(), row);
    EXPECT_EQ(list->currentItem()->data(Qt::UserRole).toString(), QStringLiteral("1.80"));
    EXPECT_EQ(popup->input()->text(), QStringLiteral("1.80"));
    EXPECT_EQ(selector()->currentData().toString(), QStringLiteral("1.80"));
    EXPECT_FALSE(Access::customRatios(*window).contains("1.70"));

    // The last row deleted: the new last row.
    list->setCurrentRow(list->count() - 1);
    // The last row is 2.40 at row 10. After the deletion the list ends at row 9 with 2.00, a
    // preset, so the current row has to move up by one.
    QTest::mouseClick(popup->deleteButton(), Qt::LeftButton);
    EXPECT_EQ(list->currentRow(), list->count() - 1);
    EXPECT_EQ(list->currentItem()->data(Qt::UserRole).toString(), QStringLiteral("2.00"));

    // A double click on a preset applies it without storing anything.
    const QStringList before = Access::customRatios(*window);
    // The exact match goes by the label, which for a preset is the bare number. value(0) gives
    // null for an empty result instead of reading past the end.
    QListWidgetItem* preset = list->findItems(QStringLiteral("1.25"), Qt::MatchExactly).value(0);
    ASSERT_NE(preset, nullptr);
    const QPoint at = list->visualItemRect(preset).center();
    // Item rectangles are in viewport coordinates, so the events go to the viewport. The single
    // click comes first because the view reports a double click only for the item that was pressed
    // before.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(selector()->currentData().toString(), QStringLiteral("1.25"));
    EXPECT_EQ(popup->input()->text(), QStringLiteral("1.25"));
    EXPECT_EQ(Access::customRatios(*window), before);

    // Done closes it and the window forgets it.
    QPointer<QWidget> guard = popup;
    QTest::mouseClick(popup->doneButton(), Qt::LeftButton);
    // The window must drop its pointer on closing, before the popup is actually deleted by the
    // events sent next.
    EXPECT_EQ(Access::transientPopup(*window), nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());
}

// Under the application's style sheet the popup's panel follows the
// appearance, and the window keeps it inside while it is open.
TEST_F(MainWindowRatioPopup, ThePanelFollowsTheAppearance)
{
    store({"2.10"});
    for (const bool dark : {false, true}) {
        // Set before the popup is opened, so that it is built and polished under the sheet for
        // this appearance.
        qApp->setStyleSheet(korvane::app::ui::theme::buildApplicationStyleSheet(dark, QString()));
        auto* popup = open();
        ASSERT_NE(popup, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));
        const QImage image = popup->grab().toImage();
        // The images are written only when the variable names a folder; the check on the colour
        // does not depend on them.
        if (const QString dir = qEnvironmentVariable("KORVANE_GRAB_DIR"); !dir.isEmpty()) {
            const QString suffix = dark ? QStringLiteral("dark") : QStringLiteral("light");
            image.save(dir + QStringLiteral("/window_ratio_popup_") + suffix + QStringLiteral(".png"));
            window->grab().save(dir + QStringLiteral("/window_with_popup_") + suffix + QStringLiteral(".png"));
        }
        // One pixel in the middle column, 30 px above the bottom edge: x 230, y 388 at the popup's
        // usual size. Lightness runs from 0 to 255, so 128 splits dark from light without tying
        // the test to an exact colour.
        const QColor panel = image.pixelColor(popup->width() / 2, popup->height() - 30);
        EXPECT_EQ(panel.lightness() < 128, dark) << panel.name().toStdString();
        Access::closeTransientPopup(*window);
    }
    // The style sheet belongs to the application and would otherwise stay on for the tests that
    // run afterwards.
    qApp->setStyleSheet(QString());
}

TEST_F(MainWindowRatioPopup, NothingOpensOnTheQueueTab)
{
    Access::ui(*window).tabWidget->setCurrentIndex(1);
    // Called directly and not through open(), which expects a popup and would report a failure
    // here.
    Access::showRatioPopup(*window);
    EXPECT_EQ(Access::transientPopup(*window), nullptr);
}

} // namespace
