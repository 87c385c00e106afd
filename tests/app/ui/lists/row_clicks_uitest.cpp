// Presses on the card rows of both lists: select-mode toggles, Shift and
// Control ranges, clicks outside select mode, rows that cannot be checked,
// the edit button, the anchor helpers and hover under the real pointer.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCursor>
#include <QScrollBar>
#include <QSignalSpy>
#include <QToolButton>

#include "ListFixtures.h"
#include "app/ui/lists/ListRowRoles.h"
#include "app/ui/lists/ListSelectionAnchor.h"

namespace ui = korvane::app::ui;
using korvane::test::ListsWindow;
using korvane::test::queueEntry;
using korvane::test::settle;

namespace {

// The two lists use different row widget classes but must react to presses alike, so the tests
// below take the kind as their parameter.
enum class RowKind { Clip, Queue };

// One list of either row kind with `rows` rows, shown.
struct RowList {
    ListsWindow w;
    RowKind kind;
    // Points at one of the two lists in w, which owns it.
    QListWidget* list = nullptr;

    // Adds the rows before setting the mode, since setSelectMode reaches only rows that exist, and
    // shows the window last.
    RowList(RowKind k, int rows, bool selectMode) : kind(k)
    {
        list = kind == RowKind::Clip ? w.importList : w.queueList;
        // Several rows must be selectable at once; otherwise selectAll() and expected selections
        // such as ".sss." would be impossible.
        list->setSelectionMode(QAbstractItemView::ExtendedSelection);
        for (int i = 0; i < rows; ++i) {
            if (kind == RowKind::Clip)
                w.addClip(QStringLiteral("clip%1.krvc").arg(i));
            else
                w.addQueued(queueEntry(std::to_string(i), "take" + std::to_string(i) + ".krvc"));
        }
        setSelectMode(selectMode);
        w.show();
    }

    QWidget* row(int i) const { return list->itemWidget(list->item(i)); }
    // Switches the widgets directly, row by row, so each row has to have its widget already.
    void setSelectMode(bool on)
    {
        for (int i = 0; i < list->count(); ++i) {
            if (kind == RowKind::Clip)
                w.clipRow(i)->setCheckBoxVisible(on);
            else
                w.queueRow(i)->setCheckBoxVisible(on);
        }
    }
    // Presses and releases at one point, a third across and half way down. With a target, such as
    // the check box, the point is measured in that child and the press goes to it instead of the
    // row.
    void press(int i, Qt::KeyboardModifiers modifiers = Qt::NoModifier, QWidget* target = nullptr)
    {
        QWidget* widget = target ? target : row(i);
        QTest::mousePress(widget, Qt::LeftButton, modifiers, QPoint(widget->width() / 3, widget->height() / 2));
        QTest::mouseRelease(widget, Qt::LeftButton, modifiers, QPoint(widget->width() / 3, widget->height() / 2));
        settle();
    }
    void setChecked(const std::vector<int>& rows)
    {
        for (int r : rows)
            list->item(r)->setCheckState(Qt::Checked);
    }
    // One character per row: with rows 0 and 2 of four checked it gives "x.x.". A mismatch then
    // shows the whole list at a glance.
    QString checks() const
    {
        QString s;
        for (int i = 0; i < list->count(); ++i)
            s += list->item(i)->checkState() == Qt::Checked ? QLatin1Char('x') : QLatin1Char('.');
        return s;
    }
    QString selection() const
    {
        QString s;
        for (int i = 0; i < list->count(); ++i)
            s += list->item(i)->isSelected() ? QLatin1Char('s') : QLatin1Char('.');
        return s;
    }
};

// Each test of this suite runs once per row kind.
class RowClicks : public ::testing::TestWithParam<RowKind> {};

} // namespace

TEST_P(RowClicks, SelectModePlainClickTogglesMakesCurrentAndKeepsTheScrollValues)
{
    RowList l(GetParam(), 12, true);
    // Low enough that twelve rows do not fit, which gives the scroll bar the range the test needs.
    l.w.window.resize(760, 160);
    settle();
    QScrollBar* bar = l.list->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(bar->maximum() / 2);
    settle();
    const int scrolled = bar->value();
    // Takes whichever row lies at the middle of the viewport, so the test does not depend on the
    // row height.
    const QModelIndex visible = l.list->indexAt(QPoint(10, l.list->viewport()->height() / 2));
    ASSERT_TRUE(visible.isValid());
    const int target = visible.row();
    // Makes some other row current, so that the press has a change to make. This can scroll the
    // list to that row, which is why the scroll value is put back before the press.
    l.list->setCurrentRow(target == 0 ? 1 : 0);
    bar->setValue(scrolled);
    settle();

    l.press(target);
    EXPECT_EQ(l.list->item(target)->checkState(), Qt::Checked);
    EXPECT_EQ(l.list->currentRow(), target);
    EXPECT_TRUE(l.list->item(target)->isSelected());
    EXPECT_EQ(l.list->selectedItems().size(), 1);
    // Making the target current must not scroll the list, and the value recorded in the item has
    // to be the same one.
    EXPECT_EQ(bar->value(), scrolled);
    EXPECT_TRUE(l.list->property(ui::kPreserveViewportProperty).toBool());
    EXPECT_TRUE(l.list->item(target)->data(ui::PreserveViewportRole).toBool());
    EXPECT_EQ(l.list->item(target)->data(ui::ViewportScrollYRole).toInt(), scrolled);
    EXPECT_EQ(l.list->property(ui::kSelectionAnchorProperty).toInt(), target);

    // A second plain click on the now current row unchecks it again.
    l.press(target);
    EXPECT_EQ(l.list->item(target)->checkState(), Qt::Unchecked);
    EXPECT_EQ(l.list->currentRow(), target);
}

TEST_P(RowClicks, ShiftAndControlRanges)
{
    // An empty QVariant means no anchor, and -1 means no current row or no locked row. In the
    // fourth case the anchor is 4, the click is on 1 and row 3 is locked: rows 1, 2 and 4 get
    // checked and the earlier check on row 0 goes, giving ".xx.x". An anchor of 9 lies outside the
    // five rows, so only the clicked row is taken.
    const struct {
        const char* name;
        Qt::KeyboardModifiers modifiers;
        QVariant anchor;
        int current;
        std::vector<int> prechecked;
        int notCheckable;
        int click;
        const char* checks;
        const char* selection;
    } cases[] = {
        {"shift without usable anchor or current row", Qt::ShiftModifier, QVariant(), -1, {0, 4}, -1, 2, "..x..",
         "..s.."},
        {"shift with an anchor out of range", Qt::ShiftModifier, QVariant(9), -1, {0}, -1, 3, "...x.", "...s."},
        {"shift from the current row", Qt::ShiftModifier, QVariant(), 1, {4}, -1, 3, ".xxx.", ".sss."},
        {"shift from the anchor skips rows that cannot be checked", Qt::ShiftModifier, QVariant(4), 0, {0}, 3, 1,
         ".xx.x", ".ss.s"},
        {"control and shift act as shift", Qt::ShiftModifier | Qt::ControlModifier, QVariant(1), 4, {}, -1, 3,
         ".xxx.", ".sss."},
        {"control toggles one row and selects the checked rows", Qt::ControlModifier, QVariant(), 0, {0, 4}, -1, 2,
         "x.x.x", "s.s.s"},
        {"control unchecks a checked row", Qt::ControlModifier, QVariant(), 0, {0, 4}, -1, 4, "x....", "s...."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RowList l(GetParam(), 5, true);
        l.setChecked(c.prechecked);
        // Starts with everything selected, so the expected selection also proves that the press
        // dropped the old one.
        l.list->selectAll();
        if (c.notCheckable >= 0)
            l.list->item(c.notCheckable)->setFlags(l.list->item(c.notCheckable)->flags() & ~Qt::ItemIsUserCheckable);
        // NoUpdate keeps the full selection made above while the current row is set.
        l.list->setCurrentRow(c.current, QItemSelectionModel::NoUpdate);
        // Set last, so the anchor is exactly the case's own. An invalid QVariant removes the
        // property.
        l.list->setProperty(ui::kSelectionAnchorProperty, c.anchor);

        l.press(c.click, c.modifiers);
        EXPECT_EQ(l.checks(), QLatin1String(c.checks));
        EXPECT_EQ(l.selection(), QLatin1String(c.selection));
        EXPECT_EQ(l.list->currentRow(), c.click);
        // Control alone moves the anchor to the clicked row. Shift, with or without Control,
        // leaves it in place, so a further Shift click would start from the same row.
        if (c.modifiers == Qt::ControlModifier)
            EXPECT_EQ(l.list->property(ui::kSelectionAnchorProperty).toInt(), c.click);
        else
            EXPECT_EQ(l.list->property(ui::kSelectionAnchorProperty), c.anchor);
    }
}

TEST_P(RowClicks, OutsideSelectModeAClickUnchecksAllAndSelectsOne)
{
    RowList l(GetParam(), 4, false);
    l.setChecked({0, 2, 3});
    l.list->selectAll();
    // Row 1 is the one row left unchecked. The press selects it but does not check it, and it
    // clears the checks of the others.
    l.press(1);
    EXPECT_EQ(l.checks(), QLatin1String("...."));
    EXPECT_EQ(l.selection(), QLatin1String(".s.."));
    EXPECT_EQ(l.list->currentRow(), 1);
}

TEST_P(RowClicks, APressOnTheCheckBoxOfARowThatCannotBeCheckedChangesNothing)
{
    RowList l(GetParam(), 3, true);
    l.list->item(1)->setFlags(l.list->item(1)->flags() & ~Qt::ItemIsUserCheckable);
    l.list->setCurrentRow(0);
    auto* box = l.row(1)->findChild<QCheckBox*>();
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->isEnabled());
    // Created after the flags were changed, because setFlags itself makes the list emit
    // itemChanged.
    QSignalSpy changed(l.list, &QListWidget::itemChanged);

    // Sent to the check box itself. The row must not treat it as a press of its own, so the
    // current row stays at 0.
    l.press(1, Qt::NoModifier, box);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(l.checks(), QLatin1String("..."));
    EXPECT_EQ(l.selection(), QLatin1String("s.."));
    EXPECT_EQ(l.list->currentRow(), 0);

    // Elsewhere on such a row the press still selects it.
    l.press(1);
    EXPECT_EQ(l.list->currentRow(), 1);
    EXPECT_EQ(l.checks(), QLatin1String("..."));
}

TEST_P(RowClicks, HoverFollowsThePointerAndScrolling)
{
    RowList l(GetParam(), 12, false);
    l.w.window.resize(760, 160);
    settle();
    // Tries the clip widget first and otherwise takes the row as a queue widget; the row must have
    // a widget of one of these two classes.
    auto hovered = [&](int i) {
        QWidget* w = l.row(i);
        if (auto* clip = qobject_cast<ui::CheckNameItemWidget*>(w))
            return clip->isHovered();
        return qobject_cast<ui::QueueItemWidget*>(w)->isHovered();
    };
    // Moves the real pointer, since isCursorOverWidget and the hover after scrolling depend on
    // where it rests, not on a simulated event.
    QCursor::setPos(l.row(0)->mapToGlobal(QPoint(30, l.row(0)->height() / 2)));
    settle(80);
    EXPECT_TRUE(hovered(0));
    EXPECT_TRUE(ui::isCursorOverWidget(l.row(0)));
    EXPECT_FALSE(ui::isCursorOverWidget(l.row(1)));

    // The rows move under the resting pointer.
    l.list->verticalScrollBar()->setValue(l.list->verticalScrollBar()->maximum());
    settle(80);
    EXPECT_FALSE(hovered(0));
    // Works out which row has come to lie under the pointer, which itself has not moved, and
    // expects the hover there.
    const QModelIndex under = l.list->indexAt(l.list->viewport()->mapFromGlobal(QCursor::pos()));
    ASSERT_TRUE(under.isValid());
    EXPECT_TRUE(hovered(under.row()));

    // A point above and to the left of the window, so no row may stay hovered.
    QCursor::setPos(l.w.window.mapToGlobal(QPoint(-20, -20)));
    settle(80);
    for (int i = 0; i < l.list->count(); ++i)
        EXPECT_FALSE(hovered(i)) << i;
}

// The suffix makes the kind readable in test names, as Clip or Queue in place of an index.
INSTANTIATE_TEST_SUITE_P(BothRowKinds, RowClicks, ::testing::Values(RowKind::Clip, RowKind::Queue),
                         [](const auto& info) { return info.param == RowKind::Clip ? "Clip" : "Queue"; });

TEST(QueueRowClicks, TheEditButtonOnlyEmitsEditClicked)
{
    ListsWindow w;
    const ExportItem entry = queueEntry("id-1", "one.krvc");
    w.addQueued(queueEntry("id-0", "zero.krvc"));
    w.addQueued(entry);
    w.queueList->setCurrentRow(0);
    // A press on a row outside select mode clears all checks, so this one would vanish if the
    // click on the edit button also reached the row.
    w.queueList->item(0)->setCheckState(Qt::Checked);
    w.show();
    QSignalSpy edits(w.queueRow(1), &ui::QueueItemWidget::EditClicked);
    QSignalSpy changed(w.queueList, &QListWidget::itemChanged);

    auto* edit = w.queueRow(1)->findChild<QToolButton*>(QStringLiteral("rowEditButton"));
    ASSERT_NE(edit, nullptr);
    QTest::mouseClick(edit, Qt::LeftButton);
    settle();
    ASSERT_EQ(edits.count(), 1);
    EXPECT_EQ(edits.at(0).at(0).toString(), QStringLiteral("id-1"));
    // The signal carries the whole entry besides its id.
    EXPECT_EQ(edits.at(0).at(1).value<ExportItem>().fileName, "one.krvc");
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(w.queueList->currentRow(), 0);
    EXPECT_EQ(w.queueList->item(0)->checkState(), Qt::Checked);
    EXPECT_FALSE(w.queueList->item(1)->isSelected());
}

TEST(ListSelectionAnchor, CurrentRowWithAnchorAndTheRawAnchor)
{
    QListWidget list;
    for (int i = 0; i < 3; ++i)
        new QListWidgetItem(QStringLiteral("row"), &list);

    ui::setCurrentRowWithAnchor(&list, 2);
    EXPECT_EQ(list.currentRow(), 2);
    EXPECT_EQ(list.property(ui::kSelectionAnchorProperty).toInt(), 2);
    // 3 is the first row past the end of three, -1 is no row and 50 is far outside. Row 1 is set
    // again each time, so a valid current row and anchor are there to be cleared.
    for (int outside : {3, -1, 50}) {
        ui::setCurrentRowWithAnchor(&list, 1);
        ui::setCurrentRowWithAnchor(&list, outside);
        EXPECT_EQ(list.currentRow(), -1) << outside;
        EXPECT_FALSE(list.property(ui::kSelectionAnchorProperty).isValid()) << outside;
    }
    for (int any : {7, -3, 0}) {
        // Unlike setCurrentRowWithAnchor, this stores the number without a range check: 7 stays 7
        // in a list of three rows. Code that reads the anchor has to check the range itself.
        ui::setSelectionAnchorRow(&list, any);
        EXPECT_EQ(list.property(ui::kSelectionAnchorProperty).toInt(), any);
    }
    // A null list must be accepted; returning without a crash is all these two calls have to do.
    ui::setCurrentRowWithAnchor(nullptr, 0);
    ui::setSelectionAnchorRow(nullptr, 0);
}
