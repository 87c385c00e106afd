// The card rows of both lists: heights, badge and gaps, the two text lines of
// a queue row, elision, plain-text names, missing-source colours and style
// sheets that are only set when they change.
#include <gtest/gtest.h>

#include <algorithm>

#include <QEvent>
#include <QLabel>
#include <QLayout>
#include <QSpacerItem>

#include "ListFixtures.h"
#include "app/ui/lists/ListRowRoles.h"
#include "app/ui/theme/ThemePalette.h"
#include "app/ui/widgets/CheckListStyle.h"

namespace ui = korvane::app::ui;
using korvane::test::ListsWindow;
using korvane::test::queueEntry;
using korvane::test::settle;

namespace {

// The search covers the whole subtree of the row, so nested widgets and layouts do not matter. The
// result is null when no label has that object name, so a renamed label shows up here first.
QLabel* label(QWidget* row, const char* name)
{
    return row->findChild<QLabel*>(QLatin1String(name));
}

// Takes what stands between the first "color: " and the next semicolon: "color: #C62828;" gives at
// = 0, the semicolon at 14, and so 14 - 0 - 7 = 7 characters, "#C62828". A "background-color: "
// ahead of the text colour would match first.
QString colorOf(const QLabel* label)
{
    const QString sheet = label->styleSheet();
    const int at = sheet.indexOf(QLatin1String("color: "));
    return at < 0 ? QString() : sheet.mid(at + 7, sheet.indexOf(QLatin1Char(';'), at) - at - 7);
}

class StyleChangeCounter : public QObject {
public:
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::StyleChange)
            ++count;
        // False passes the event on, so a watched label still restyles itself while it is being
        // counted.
        return false;
    }
};

// Looks only at the item directly in front of the widget. The result is null if the widget is
// first, is not in this layout (index -1), or follows something other than a spacer.
QSpacerItem* spacerBefore(QWidget* row, QWidget* widget)
{
    QLayout* layout = row->layout();
    const int at = layout->indexOf(widget);
    return at > 0 ? layout->itemAt(at - 1)->spacerItem() : nullptr;
}

} // namespace

// Each height is checked on the row widget and on its list item, because the list places rows by
// the item's size hint: if the two differ, rows overlap or leave gaps.
TEST(ListRowLook, HeightsOfBothRowKindsInAList)
{
    ListsWindow w;
    w.addClip(QStringLiteral("plain.krvc"));
    w.addClip(QStringLiteral("detailed.krvc"), QStringLiteral("Imported 12:00"));
    w.addQueued(queueEntry("a"));
    w.show();

    EXPECT_EQ(w.clipRow(0)->sizeHint().height(), 42);
    EXPECT_EQ(w.importList->item(0)->sizeHint().height(), 42);
    EXPECT_TRUE(label(w.clipRow(0), "rowDetailLabel")->isHidden());
    EXPECT_EQ(w.clipRow(1)->sizeHint().height(), 54);
    EXPECT_EQ(w.importList->item(1)->sizeHint().height(), 54);
    EXPECT_FALSE(label(w.clipRow(1), "rowDetailLabel")->isHidden());
    EXPECT_EQ(w.clipRow(0)->objectName(), QStringLiteral("checkNameItemWidget"));

    EXPECT_EQ(w.queueRow(0)->objectName(), QStringLiteral("queueItemWidget"));
    EXPECT_EQ(w.queueRow(0)->sizeHint().height(), 54);
    EXPECT_EQ(w.queueList->item(0)->sizeHint().height(), 54);
}

TEST(ListRowLook, BadgeWidthAndTheGapOfAHiddenCheckBox)
{
    ListsWindow w;
    w.addClip(QStringLiteral("clip.krvc"));
    w.show();
    ui::CheckNameItemWidget* row = w.clipRow(0);
    QLabel* badge = label(row, "rowBadgeLabel");
    ASSERT_NE(badge, nullptr);
    // The spacer is looked up once and read again after every switch below, so the row has to
    // resize this same item rather than put a new one in its place.
    QSpacerItem* badgeGap = spacerBefore(row, badge);
    ASSERT_NE(badgeGap, nullptr);

    EXPECT_TRUE(badge->isHidden());
    row->setBadgeText(QStringLiteral("KRVC"));
    EXPECT_FALSE(badge->isHidden());
    EXPECT_EQ(badge->width(), badge->fontMetrics().horizontalAdvance(QStringLiteral("KRVC")) + 8);
    row->setBadgeText(QString());
    EXPECT_TRUE(badge->isHidden());
    // The badge is shown again here so that the gap checks below run on a row that has one.
    row->setBadgeText(QStringLiteral("DNG"));

    const int checkWidth = ui::boundedSizeHint(row->findChild<QCheckBox*>(), 18, 2).width();
    // The gap shrinks by what the check box takes beyond 16 pixels, down to 8 at least: a width of
    // 16 gives 16, 18 gives 14, and 24 or more gives 8.
    EXPECT_EQ(row->layout()->spacing(), std::max(8, 16 - std::max(0, checkWidth - 16)));
    EXPECT_EQ(badgeGap->sizeHint().width(), 0);

    row->setCheckBoxVisible(false);
    EXPECT_TRUE(row->findChild<QCheckBox*>()->isHidden());
    // Without the check box the layout spacing drops to 0 and the spacer before the badge carries
    // the 16 pixels instead. One of the two is zero in either state, so the gap is not counted
    // twice.
    EXPECT_EQ(row->layout()->spacing(), 0);
    EXPECT_EQ(badgeGap->sizeHint().width(), 16);

    row->setCheckBoxVisible(true);
    EXPECT_EQ(badgeGap->sizeHint().width(), 0);
    EXPECT_GT(row->layout()->spacing(), 0);
}

TEST(ListRowLook, QueueRowTextLines)
{
    ListsWindow w;
    ExportItem ranged = queueEntry("a", "A001_C002.krvc");
    ExportItem unranged = queueEntry("b", "B.krvc");
    // The start lies after the end, which stands for no range: the detail line is expected to
    // leave out its "Frames" part.
    unranged.rangeStart = 50;
    unranged.rangeEnd = 10;
    ExportItem unnamed = queueEntry("c", "fallback.krvc");
    w.addQueued(ranged);
    w.addQueued(unranged);
    w.addQueued(unnamed)->setData(ui::DisplayNameRole, QString());
    // Hiding the import side and widening the window gives the queue rows room for their full
    // text. Elided text would fail the exact comparisons below, and the empty tool tip confirms
    // that nothing was cut.
    w.importList->hide();
    w.importAll->hide();
    w.window.resize(900, 240);
    w.show();
    // The display name of this row was emptied after it was added, so setting the item again makes
    // the row choose its name anew, now from the file name.
    w.queueRow(2)->setItem(unnamed);

    // Both ends of the range count: 0 to 99 is 99 - 0 + 1 = 100 frames.
    EXPECT_EQ(label(w.queueRow(0), "rowDetailLabel")->text(),
              QStringLiteral("H.264 High, MP4, 24FPS, 1920x1080, Frames 0-99 (100 frames)"));
    EXPECT_EQ(label(w.queueRow(0), "rowNameLabel")->text(), QStringLiteral("A001_C002.krvc"));
    EXPECT_EQ(label(w.queueRow(1), "rowDetailLabel")->text(), QStringLiteral("H.264 High, MP4, 24FPS, 1920x1080"));
    EXPECT_EQ(label(w.queueRow(2), "rowNameLabel")->text(), QStringLiteral("fallback.krvc"));
    EXPECT_TRUE(label(w.queueRow(0), "rowDetailLabel")->toolTip().isEmpty());

    // H.265 Main10 above 4K names the 8-bit profile it is written with.
    ExportItem large = queueEntry("d", "D.krvc");
    large.formatId = 2;
    large.profile = "main10";
    large.outputWidth = 4608;
    large.outputHeight = 3072;
    w.queueRow(2)->setItem(large);
    EXPECT_EQ(label(w.queueRow(2), "rowDetailLabel")->text(),
              QStringLiteral("H.265 Main, MP4, 24FPS, 4608x3072, Frames 0-99 (100 frames)"));
}

TEST(ListRowLook, LongNamesAreElidedWithTheFullNameAsToolTipAndMarkupShowsAsTyped)
{
    ListsWindow w;
    const QString longName = QStringLiteral("A_very_long_clip_name_that_cannot_fit_in_the_row_%1.krvc").arg(QString(40, 'x'));
    w.addQueued(queueEntry("long", longName.toStdString()));
    w.addQueued(queueEntry("tag", "<b>x.krvc"));
    w.addClip(QStringLiteral("<b>take.krvc"));
    w.show();

    QLabel* longLabel = label(w.queueRow(0), "rowNameLabel");
    EXPECT_NE(longLabel->text(), longName);
    EXPECT_TRUE(longLabel->text().endsWith(QChar(0x2026)));
    // With the ellipsis chopped off, the rest must be the beginning of the full name, which shows
    // that the cut is made at the right end.
    EXPECT_TRUE(longName.startsWith(longLabel->text().chopped(1)));
    EXPECT_EQ(longLabel->toolTip(), longName);

    // Showing or hiding the check box narrows or widens the text: elided anew.
    for (bool visible : {false, true, false}) {
        w.queueRow(0)->setCheckBoxVisible(visible);
        // The label's width is only up to date once the layout has run, so the text is measured
        // after settling.
        settle();
        EXPECT_LE(longLabel->fontMetrics().horizontalAdvance(longLabel->text()), longLabel->width()) << visible;
        EXPECT_TRUE(longLabel->text().endsWith(QChar(0x2026)));
    }

    for (QLabel* tagged : {label(w.queueRow(1), "rowNameLabel"), label(w.clipRow(0), "rowNameLabel")}) {
        // A label left to detect the format itself would take "<b>" for markup and swallow it, so
        // the format is fixed to plain text.
        EXPECT_EQ(tagged->textFormat(), Qt::PlainText);
        EXPECT_TRUE(tagged->text().startsWith(QLatin1String("<b>")));
        EXPECT_TRUE(tagged->toolTip().isEmpty());
    }
    EXPECT_EQ(label(w.queueRow(0), "rowDetailLabel")->textFormat(), Qt::PlainText);
    EXPECT_EQ(label(w.clipRow(0), "rowDetailLabel")->textFormat(), Qt::PlainText);
}

TEST(ListRowLook, MissingSourceColours)
{
    // The expected colours are written out for the queue rows, while the clip row below is
    // compared with the palette's ERROR colour.
    const struct {
        bool dark;
        const char* missing;
    } cases[] = {{false, "#C62828"}, {true, "#FF7B72"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dark ? "dark" : "light");
        ListsWindow w;
        QListWidgetItem* unavailable = w.addQueued(queueEntry("gone", "gone.krvc"));
        QListWidgetItem* available = w.addQueued(queueEntry("here", "here.krvc"));
        for (QListWidgetItem* item : {unavailable, available})
            item->setData(ui::DisplayNameRole, QStringLiteral("[Missing] ") + item->data(ui::DisplayNameRole).toString());
        // Only the first queue row loses its source, so both of its lines turn to the missing
        // colour. The second has just the "[Missing] " prefix, which colours its name and leaves
        // the detail line secondary.
        unavailable->setData(ui::AvailableRole, false);
        QListWidgetItem* clip = w.addClip(QStringLiteral("[Missing] clip.krvc"));
        w.show();
        w.queueRow(0)->applyTheme(c.dark);
        w.queueRow(1)->applyTheme(c.dark);
        w.clipRow(0)->applyTheme(c.dark);
        const ui::theme::ThemePalette palette = ui::theme::currentPalette(c.dark);

        EXPECT_EQ(colorOf(label(w.queueRow(0), "rowNameLabel")), QLatin1String(c.missing));
        EXPECT_EQ(colorOf(label(w.queueRow(0), "rowDetailLabel")), QLatin1String(c.missing));
        EXPECT_EQ(colorOf(label(w.queueRow(1), "rowNameLabel")), QLatin1String(c.missing));
        EXPECT_EQ(colorOf(label(w.queueRow(1), "rowDetailLabel")), ui::theme::cssColor(palette.TEXT_SECONDARY));
        EXPECT_EQ(colorOf(label(w.clipRow(0), "rowNameLabel")), ui::theme::cssColor(palette.ERROR));
        EXPECT_EQ(colorOf(label(w.clipRow(0), "rowDetailLabel")), ui::theme::cssColor(palette.TEXT_SECONDARY));
        (void)clip;
    }
}

TEST(ListRowLook, RepeatedRefreshSendsTheLabelsNoStyleChange)
{
    ListsWindow w;
    w.addQueued(queueEntry("a"));
    w.addClip(QStringLiteral("clip.krvc"), QStringLiteral("detail"));
    w.clipRow(0)->setBadgeText(QStringLiteral("KRVC"));
    w.show();
    // The badge takes its colours at the first refresh after it is shown.
    w.clipRow(0)->refreshStyle();

    // Declared after the window, the counter is destroyed before it, and Qt drops a destroyed
    // filter object from the labels that it watched.
    StyleChangeCounter counter;
    const QList<QWidget*> labels = {label(w.queueRow(0), "rowNameLabel"), label(w.queueRow(0), "rowDetailLabel"),
                                    label(w.clipRow(0), "rowNameLabel"), label(w.clipRow(0), "rowDetailLabel"),
                                    label(w.clipRow(0), "rowBadgeLabel")};
    for (QWidget* l : labels)
        l->installEventFilter(&counter);
    for (int i = 0; i < 3; ++i) {
        w.queueRow(0)->refreshStyle();
        w.clipRow(0)->refreshStyle();
        w.queueRow(0)->syncFromListItem();
        w.clipRow(0)->syncFromListItem();
    }
    // Style work still waiting in the event loop has to run before a count of zero proves
    // anything.
    settle();
    EXPECT_EQ(counter.count, 0);

    // A real change of look still reaches them.
    w.queueList->item(0)->setData(ui::AvailableRole, false);
    // This guards against a zero above that comes from a filter which sees nothing: the same
    // counter has to react once the row's state really changes.
    w.queueRow(0)->refreshStyle();
    EXPECT_GT(counter.count, 0);
}
