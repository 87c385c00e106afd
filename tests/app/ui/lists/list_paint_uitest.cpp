// What the lists look like under the application style sheet, light and
// dark: the cards of the queue panel and of the clip list. With
// KORVANE_GRAB_DIR set the grabs are also written there as PNG files.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>

#include "ListFixtures.h"
#include "app/export/model/ExportQueueModel.h"
#include "app/ui/lists/ListRowRoles.h"
#include "app/ui/lists/QueuePanelWidget.h"
#include "app/ui/theme/Appearance.h"
#include "app/ui/theme/StyleSheet.h"
#include "app/ui/theme/ThemePalette.h"

namespace ui = korvane::app::ui;
using korvane::test::queueEntry;
using korvane::test::settle;

namespace {

// Switches the appearance and the style sheet of the whole application for the life of the object.
// The destructor does not restore earlier values but goes to an empty sheet and the "system" mode,
// so two of these must not be nested.
class AppearanceScope {
public:
    explicit AppearanceScope(bool dark)
    {
        ui::theme::setAppearanceMode(dark ? QStringLiteral("dark") : QStringLiteral("light"));
        qApp->setStyleSheet(ui::theme::buildApplicationStyleSheet(dark, QString()));
    }
    ~AppearanceScope()
    {
        qApp->setStyleSheet(QString());
        ui::theme::setAppearanceMode(QStringLiteral("system"));
    }
};

void saveGrab(const QImage& image, const QString& name)
{
    // Without the variable nothing is written and the checks run just the same. The directory has
    // to exist already, as QImage::save() does not create one.
    const QByteArray dir = qgetenv("KORVANE_GRAB_DIR");
    if (!dir.isEmpty())
        image.save(QDir(QString::fromLocal8Bit(dir)).filePath(name + QStringLiteral(".png")));
}

QImage grabOf(QWidget* widget)
{
    // RGB32 has no alpha channel, so pixels can be compared by red, green and blue alone.
    return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The card colour a few pixels into the row, away from text and accent bar.
QColor cardFill(const QImage& image, QWidget* row, QWidget* grabbed)
{
    // The image shows the grabbed widget, so a point in the row has to be mapped into that widget
    // first; mapTo() needs it to be an ancestor of the row.
    const QPoint at = row->mapTo(grabbed, QPoint(row->width() / 2, 3));
    return image.pixelColor(at);
}

QColor at(const QImage& image, QWidget* row, QWidget* grabbed, QPoint local)
{
    return image.pixelColor(row->mapTo(grabbed, local));
}

// Allows a difference of 6 in each channel, so 250 against 244 passes and 250 against 243 does
// not. This leaves room for small rendering differences.
bool near(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) <= 6 && std::abs(a.green() - b.green()) <= 6 &&
           std::abs(a.blue() - b.blue()) <= 6;
}

// The parameter is the appearance: true for dark, false for light.
class ListPaint : public ::testing::TestWithParam<bool> {};

} // namespace

TEST_P(ListPaint, QueuePanelCards)
{
    const bool dark = GetParam();
    const QString suffix = dark ? QStringLiteral("dark") : QStringLiteral("light");
    AppearanceScope appearance(dark);
    // The model is declared before the panel and so outlives it.
    ExportQueueModel model;
    QueuePanelWidget panel;
    panel.applyTheme(dark);
    panel.setModel(&model);
    panel.resize(420, 360);
    panel.move(40, 40);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    settle(60);
    saveGrab(grabOf(&panel), QStringLiteral("queue_panel_empty_") + suffix);

    ExportItem unranged = queueEntry("b", "B002_C010_0412.krvc");
    unranged.rangeEnd = -1;
    ExportItem tagged = queueEntry("c", "<b>tagged.krvc");
    model.AddItems({queueEntry("a", "A001_C002_0411JK.krvc"), unranged, tagged,
                    queueEntry("d", "D004_a_very_long_clip_name_from_a_card_that_does_not_fit.krvc")});
    settle(60);
    QListWidget* list = panel.listWidget();
    list->item(1)->setData(ui::DisplayNameRole, QStringLiteral("[Missing] B002_C010_0412.krvc"));
    list->item(1)->setData(ui::AvailableRole, false);
    // Changing the item's roles is followed by two explicit calls on the row: refreshName() for
    // the new display name and syncFromListItem() for the rest. The grab comes after both and a
    // further wait, so that it shows the missing clip.
    qobject_cast<ui::QueueItemWidget*>(list->itemWidget(list->item(1)))->refreshName();
    qobject_cast<ui::QueueItemWidget*>(list->itemWidget(list->item(1)))->syncFromListItem();
    settle(60);
    const QImage rows = grabOf(&panel);
    saveGrab(rows, QStringLiteral("queue_panel_rows_") + suffix);

    const ui::theme::ThemePalette palette = ui::theme::currentPalette(dark);
    // Row 0 is expected in the active colours without having been selected here, so the panel has
    // to make the first row current by itself. Row 2 is neither current nor checked and stands for
    // the plain card.
    QWidget* current = list->itemWidget(list->item(0));
    QWidget* plain = list->itemWidget(list->item(2));
    EXPECT_TRUE(near(cardFill(rows, plain, &panel), palette.SURFACE)) << cardFill(rows, plain, &panel).name().toStdString();
    EXPECT_TRUE(near(cardFill(rows, current, &panel), palette.ACTIVE_SURFACE));
    // One pixel from the left edge, at half height, lies in the accent bar, which has the border
    // colour and not the fill.
    EXPECT_TRUE(near(at(rows, current, &panel, QPoint(1, current->height() / 2)), palette.ACTIVE_BORDER));

    panel.setSelectMode(true);
    // The same card that was plain above must turn active by its check alone. The pointer from
    // before is used again, so select mode has to keep the existing row widgets.
    list->item(2)->setCheckState(Qt::Checked);
    list->item(3)->setCheckState(Qt::Checked);
    settle(60);
    const QImage select = grabOf(&panel);
    saveGrab(select, QStringLiteral("queue_panel_select_") + suffix);
    EXPECT_TRUE(near(cardFill(select, plain, &panel), palette.ACTIVE_SURFACE));
    // The panel lets go of the model while both are still alive.
    panel.setModel(nullptr);
}

TEST_P(ListPaint, ClipListCards)
{
    const bool dark = GetParam();
    AppearanceScope appearance(dark);
    korvane::test::ListsWindow w;
    w.addClip(QStringLiteral("A001_C002_0411JK.krvc"), QStringLiteral("Imported 2026-12-17 09:41"));
    w.addClip(QStringLiteral("[Missing] B002_C010_0412.krvc"), QStringLiteral("Imported 2026-12-17 09:43"));
    w.addClip(QStringLiteral("<b>take.krvc"));
    w.addClip(QStringLiteral("C003_a_very_long_clip_name_from_a_card_that_does_not_fit_at_all.krvc"),
              QStringLiteral("Imported 2026-12-17 10:02"));
    for (int i = 0; i < 4; ++i) {
        w.clipRow(i)->setBadgeText(QStringLiteral("KRVC"));
        // Rows 1 and 3 show their check box and rows 0 and 2 do not, so one grab holds both
        // layouts.
        w.clipRow(i)->setCheckBoxVisible(i % 2 == 0 ? false : true);
        w.clipRow(i)->applyTheme(dark);
    }
    // With the queue side hidden the clip list gets the whole width of the 420 pixel window.
    w.queueList->hide();
    w.queueAll->hide();
    // Two ways to an active card are set up: row 0 is current and row 3 is checked. Row 2 is
    // neither and must keep the plain surface colour.
    w.importList->setCurrentRow(0);
    w.importList->item(3)->setCheckState(Qt::Checked);
    w.window.resize(420, 300);
    w.show();
    settle(60);
    const QImage image = grabOf(&w.window);
    saveGrab(image, QStringLiteral("clip_list_") + (dark ? QStringLiteral("dark") : QStringLiteral("light")));

    const ui::theme::ThemePalette palette = ui::theme::currentPalette(dark);
    EXPECT_TRUE(near(cardFill(image, w.clipRow(0), &w.window), palette.ACTIVE_SURFACE));
    EXPECT_TRUE(near(cardFill(image, w.clipRow(2), &w.window), palette.SURFACE));
    EXPECT_TRUE(near(cardFill(image, w.clipRow(3), &w.window), palette.ACTIVE_SURFACE));
}

// Runs each test twice and ends its name in Light or Dark, so a failure names the appearance.
INSTANTIATE_TEST_SUITE_P(Appearances, ListPaint, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Dark" : "Light"; });
