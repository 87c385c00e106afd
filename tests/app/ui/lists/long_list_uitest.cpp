// A clip list too long for a widget on every row: rows get their widget when
// they come near the view and lose it further away, so a row scrolled into
// view must show its own clip's state (name, missing mark, badge, detail,
// check and select-mode look), and the number of row widgets stays bounded.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QScrollBar>

#include "ListFixtures.h"
#include "app/export/model/ExportQueueModel.h"
#include "app/ui/lists/QueuePanelWidget.h"
#include "app/ui/lists/ListRowRoles.h"
#include "app/ui/widgets/VisibleRowWidgets.h"
#include "app/ui/theme/ThemePalette.h"

namespace ui = korvane::app::ui;
using korvane::test::ListsWindow;
using korvane::test::settle;

namespace {

// Must stay above the fixed rows named in the tests (up to 281) and above
// VisibleRowWidgets::kEveryRowLimit, because a list within that limit gets a widget on every row
// and would prove nothing here.
constexpr int kRows = 300;

// Pads the row number to four digits, so row 7 gives C0007.krvc. Each row gets its own name, which
// lets a widget showing another row's clip be told apart.
QString clipName(int row)
{
    return QStringLiteral("C%1.krvc").arg(row, 4, 10, QLatin1Char('0'));
}

// True for rows 3, 10, 17 and so on. Since 7 is odd, missing rows fall on both badge kinds: row 3
// has DNG, row 10 has KRVC.
bool isMissingRow(int row)
{
    return row % 7 == 3;
}

// A long list as the window's import and restore leave it: badges from the
// source type, every seventh clip's file gone.
struct LongList : ListsWindow {
    // Sets the detail and badge roles before setupImportItem, and the missing state after it, so a
    // missing row takes the path of a clip whose file goes away once its row exists. The window is
    // shown last, with the list already full.
    LongList()
    {
        window.resize(760, 420);
        for (int row = 0; row < kRows; ++row) {
            // Giving the list as parent appends the item and hands its ownership to the list.
            auto* item = new QListWidgetItem(clipName(row), importList);
            item->setData(ui::DetailTextRole, QStringLiteral("Imported 2026-01-02 03:04:%1").arg(row % 60));
            item->setData(ui::BadgeTextRole, row % 2 ? QStringLiteral("DNG") : QStringLiteral("KRVC"));
            controller->setupImportItem(item);
            if (isMissingRow(row)) {
                item->setData(ui::DisplayNameRole, QString(ui::kMissingPrefix) + clipName(row));
                item->setData(ui::AvailableRole, false);
                // The name and availability changed after setup, so a widget made there would
                // still show the plain name without this refresh.
                controller->refreshItemWidget(item);
            }
        }
        show();
    }

    // The rows whose card the viewport shows.
    QList<int> rowsInView() const
    {
        QList<int> rows;
        const QRect view = importList->viewport()->rect();
        for (int row = 0; row < importList->count(); ++row) {
            // Both rectangles are in viewport coordinates. A row cut by the top or bottom edge
            // counts as in view, so it needs a correct widget too.
            if (importList->visualItemRect(importList->item(row)).intersects(view))
                rows << row;
        }
        return rows;
    }

    // Centres the row so that it has neighbours on both sides where the list allows it, then
    // settles, because the checks that follow read the widgets at the new position.
    void scrollTo(int row)
    {
        importList->scrollToItem(importList->item(row), QAbstractItemView::PositionAtCenter);
        settle();
    }

    // Every row in view has a widget that shows that row's clip.
    void expectRowsInViewShowTheirClip()
    {
        const QList<int> rows = rowsInView();
        // An empty list of rows would let the loop below pass without checking anything. A failed
        // ASSERT here leaves this helper, not the test that called it.
        ASSERT_FALSE(rows.isEmpty());
        const ui::theme::ThemePalette palette = ui::theme::currentPalette(false);
        for (int row : rows) {
            SCOPED_TRACE(row);
            ui::CheckNameItemWidget* widget = clipRow(row);
            ASSERT_NE(widget, nullptr);
            // The binding is checked besides the texts, because badges and details repeat between
            // rows and could match by chance.
            EXPECT_EQ(widget->boundItem(), importList->item(row));
            auto* name = widget->findChild<QLabel*>(QStringLiteral("rowNameLabel"));
            auto* detail = widget->findChild<QLabel*>(QStringLiteral("rowDetailLabel"));
            auto* badge = widget->findChild<QLabel*>(QStringLiteral("rowBadgeLabel"));
            ASSERT_TRUE(name && detail && badge);
            const QString expected = isMissingRow(row) ? QString(ui::kMissingPrefix) + clipName(row) : clipName(row);
            EXPECT_EQ(name->text(), expected);
            // Checked in both directions: a missing row must carry the error colour, and a present
            // one must not have kept it from some earlier state.
            EXPECT_EQ(name->styleSheet().contains(ui::theme::cssColor(palette.ERROR)), isMissingRow(row));
            // The seconds differ from row to row but are not compared; this only shows that the
            // detail line is filled.
            EXPECT_TRUE(detail->text().startsWith(QLatin1String("Imported 2026-01-02")));
            EXPECT_EQ(badge->text(), row % 2 ? QStringLiteral("DNG") : QStringLiteral("KRVC"));
            EXPECT_EQ(widget->height(), 54);
        }
    }
};

TEST(LongClipList, RowsScrolledIntoViewShowTheirClipAndWidgetsStayFew)
{
    LongList w;
    w.expectRowsInViewShowTheirClip();
    // The allowance is fixed once, at the first position, and reused after each scroll. With 7
    // rows in view it is 3 * (7 + 2) = 27 widgets, far below the 300 rows.
    const int bound = 3 * (static_cast<int>(w.rowsInView().size()) + 2);
    EXPECT_LE(w.controller->importRowWidgetCount(), bound);

    // Jumps to the middle, the end, back up and then to the top, so rows are entered from both
    // directions. Ending at row 0 leaves the last row as far from the view as possible for the
    // check after the loop.
    for (int row : {150, kRows - 1, 73, 0}) {
        SCOPED_TRACE(row);
        w.scrollTo(row);
        w.expectRowsInViewShowTheirClip();
        EXPECT_LE(w.controller->importRowWidgetCount(), bound) << "rows far from the view give up their widget";
    }
    // A row far from the view has no widget until asked for one.
    ASSERT_EQ(w.clipRow(kRows - 1), nullptr);
    // clipRow only looks a widget up and has just returned null for this row; importRowWidget
    // makes one on request, even out of view.
    ui::CheckNameItemWidget* asked = w.controller->importRowWidget(w.importList->item(kRows - 1));
    ASSERT_NE(asked, nullptr);
    EXPECT_EQ(asked->boundItem(), w.importList->item(kRows - 1));
}

TEST(LongClipList, SelectModeChecksAndTheCurrentRowSurviveScrolling)
{
    LongList w;
    // Set while rows further down have no widget, so widgets made later must pick up the mode as
    // well.
    w.controller->setImportCheckBoxesVisible(true);
    w.importList->item(5)->setCheckState(Qt::Checked);
    w.importList->item(250)->setCheckState(Qt::Checked);
    // NoUpdate moves the current row without changing the selection.
    w.importList->setCurrentRow(251, QItemSelectionModel::NoUpdate);

    w.scrollTo(250);
    for (int row : w.rowsInView()) {
        SCOPED_TRACE(row);
        auto* box = w.clipRow(row)->findChild<QCheckBox*>(QStringLiteral("rowCheckBox"));
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(w.clipRow(row)->isCheckBoxVisible());
        // Row 250 was checked through its item while out of view, so its widget has to read the
        // state from there. Its neighbours must show no check.
        EXPECT_EQ(box->isChecked(), row == 250);
        auto* badge = w.clipRow(row)->findChild<QLabel*>(QStringLiteral("rowBadgeLabel"));
        EXPECT_TRUE(badge->styleSheet().contains(QLatin1String("border-radius: 3px"))) << "the badge has its look";
    }
    w.scrollTo(5);
    // Coming back to the top must bring back the check of row 5 without spreading it to row 6.
    EXPECT_TRUE(w.clipRow(5)->findChild<QCheckBox*>(QStringLiteral("rowCheckBox"))->isChecked());
    EXPECT_FALSE(w.clipRow(6)->findChild<QCheckBox*>(QStringLiteral("rowCheckBox"))->isChecked());

    // Done: the rows in view and the rows made later hide their boxes.
    w.controller->setImportCheckBoxesVisible(false);
    EXPECT_FALSE(w.clipRow(5)->isCheckBoxVisible());
    w.scrollTo(251);
    EXPECT_FALSE(w.clipRow(251)->isCheckBoxVisible());
    // Nothing has set the current row since 251 was chosen, so making and dropping widgets must
    // not have moved it.
    EXPECT_EQ(w.importList->currentRow(), 251);
    EXPECT_EQ(w.importList->item(250)->checkState(), Qt::Checked) << "checks live in the items";
}

TEST(LongClipList, AShortListKeepsAWidgetOnEveryRow)
{
    ListsWindow w;
    // Fills the list exactly to the limit, so a list of that size still counts as short. The
    // widget must exist right after addClip, before the window is shown.
    for (int row = 0; row < ui::VisibleRowWidgets::kEveryRowLimit; ++row) {
        w.addClip(clipName(row));
        ASSERT_NE(w.clipRow(row), nullptr);
    }
    w.show();
    for (int row = 0; row < w.importList->count(); ++row)
        EXPECT_NE(w.clipRow(row), nullptr) << row << ": set up at once, also out of view";
}

TEST(LongExportQueue, RowsScrolledIntoViewShowTheirEntryAndUpdatesReachRowsOutOfView)
{
    // Declared first and so destroyed last: the colour scheme stays in force for the whole life of
    // the panel. The model likewise outlives the panel that points to it.
    korvane::test::FakeColorScheme scheme{ui::theme::ColorScheme::Light};
    ExportQueueModel model;
    QueuePanelWidget panel;
    panel.resize(420, 520);
    panel.setModel(&model);
    std::vector<ExportItem> entries;
    for (int row = 0; row < kRows; ++row)
        entries.push_back(korvane::test::queueEntry("id" + std::to_string(row), clipName(row).toStdString()));
    // Added after setModel, so the panel has to take all 300 entries from a model change and not
    // from its first load.
    model.AddItems(entries);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    settle();
    QListWidget* list = panel.listWidget();
    ASSERT_EQ(list->count(), kRows);
    // Null for a row without a widget, as qobject_cast passes null through. nameOf uses the result
    // unchecked, so rowAt is asserted before each call to it.
    auto rowAt = [&](int row) { return qobject_cast<ui::QueueItemWidget*>(list->itemWidget(list->item(row))); };
    auto nameOf = [&](int row) {
        return rowAt(row)->findChild<QLabel*>(QStringLiteral("rowNameLabel"))->text();
    };
    int widgets = 0;
    for (int row = 0; row < kRows; ++row)
        widgets += rowAt(row) ? 1 : 0;
    // A panel 520 high fits fewer than ten whole rows of 54, so 60 leaves generous room for rows
    // near the view and is still far from 300.
    EXPECT_LT(widgets, 60) << "widgets only on the rows in and near the view";

    // An entry far from the view changes: its row takes it without a reload.
    ExportItem renamed = entries[280];
    renamed.fileName = "RENAMED.krvc";
    // Kept to compare identity: a full reload would put a new item at row 280.
    QListWidgetItem* before = list->item(280);
    model.UpdateItem(280, renamed);
    settle();
    EXPECT_EQ(list->item(280), before) << "no full reload for a row out of view";
    // Read from the item, since a row this far from the view need not have a widget yet. The label
    // is checked after scrolling there.
    EXPECT_EQ(list->item(280)->data(ui::DisplayNameRole).toString(), "RENAMED.krvc");

    list->scrollToItem(list->item(280), QAbstractItemView::PositionAtCenter);
    settle();
    ASSERT_NE(rowAt(280), nullptr);
    EXPECT_EQ(nameOf(280), "RENAMED.krvc");
    ASSERT_NE(rowAt(281), nullptr);
    // The neighbour keeps its own name, so the update went to one row only.
    EXPECT_EQ(nameOf(281), clipName(281));
}

} // namespace
