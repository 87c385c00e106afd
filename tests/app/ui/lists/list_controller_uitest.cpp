// The list controller: select-all boxes, keyboard navigation with Shift,
// clicks on empty list space, viewport-width reports, one-time decorations
// and shutdown.
#include <gtest/gtest.h>

#include <QScrollBar>
#include <QSignalSpy>

#include "ListFixtures.h"
#include "app/ui/lists/ListRowRoles.h"
#include "app/ui/lists/WidgetOnlyItemDelegate.h"

namespace ui = korvane::app::ui;
using korvane::test::ListsWindow;
using korvane::test::queueEntry;
using korvane::test::settle;

namespace {

// A scroll bar that tells how many connections its valueChanged has.
class CountingScrollBar : public QScrollBar {
public:
    using QScrollBar::QScrollBar;
    // QObject::receivers() is protected, which is why counting needs a subclass of the scroll bar.
    int valueChangedReceivers() const { return receivers(SIGNAL(valueChanged(int))); }
};

// Writes the check states as one character per row, from the top: ".x." means that only the middle
// of three rows is checked. A partially checked row would also read as a dot.
QString checks(QListWidget* list)
{
    QString s;
    for (int i = 0; i < list->count(); ++i)
        s += list->item(i)->checkState() == Qt::Checked ? QLatin1Char('x') : QLatin1Char('.');
    return s;
}

} // namespace

TEST(ListController, SelectAllBoxFollowsTheCheckableRows)
{
    ListsWindow w;
    for (int i = 0; i < 3; ++i)
        w.addClip(QStringLiteral("clip%1.krvc").arg(i));
    w.show();
    // The spy starts after the rows are set up and shown, so its count holds only what the steps
    // below cause.
    QSignalSpy changed(w.controller.get(), &ui::ImportQueuePanelController::checkedSelectionChanged);
    EXPECT_TRUE(w.importAll->isTristate());

    w.importList->item(1)->setCheckState(Qt::Checked);
    EXPECT_EQ(w.importAll->checkState(), Qt::PartiallyChecked);
    EXPECT_EQ(changed.count(), 1);

    // From the partial state a click checks everything. Rows 0 and 2 both change here, yet the
    // count goes from 1 to 2: one click is one report, not one per row.
    w.importAll->click();
    EXPECT_EQ(checks(w.importList), QStringLiteral("xxx"));
    EXPECT_EQ(w.importAll->checkState(), Qt::Checked);
    EXPECT_EQ(changed.count(), 2);

    w.importAll->click();
    EXPECT_EQ(checks(w.importList), QStringLiteral("..."));
    EXPECT_EQ(w.importAll->checkState(), Qt::Unchecked);

    // Rows that are disabled or cannot be checked do not count and end unchecked.
    w.importList->item(0)->setFlags(w.importList->item(0)->flags() & ~Qt::ItemIsEnabled);
    w.importList->item(2)->setFlags(w.importList->item(2)->flags() & ~Qt::ItemIsUserCheckable);
    // Row 0 is now disabled and row 2 not checkable, so one row is left that counts. The click
    // below checks it, and as one of one is all, the box shows Checked and not PartiallyChecked. A
    // plain tristate box would step from unchecked to partial, so the controller has to set the
    // state itself.
    EXPECT_EQ(w.controller->rowCount(w.importList), 1);
    w.importAll->click();
    EXPECT_EQ(checks(w.importList), QStringLiteral(".x."));
    EXPECT_EQ(w.importAll->checkState(), Qt::Checked);
    EXPECT_EQ(w.controller->checkedRows(w.importList), QList<int>({1}));
}

TEST(ListController, SelectAllWithoutCheckableRowsStaysUncheckedAndStillReports)
{
    ListsWindow w;
    for (int i = 0; i < 2; ++i) {
        QListWidgetItem* item = w.addClip(QStringLiteral("clip%1.krvc").arg(i));
        item->setFlags(item->flags() & ~Qt::ItemIsUserCheckable);
    }
    w.show();
    QSignalSpy changed(w.controller.get(), &ui::ImportQueuePanelController::checkedSelectionChanged);
    // With nothing to check, the box must fall back to Unchecked after each click. The second
    // round shows that the first left no state behind that would turn the next click around. Each
    // click still sends its report, so the count ends at 2.
    for (int click = 0; click < 2; ++click) {
        w.importAll->click();
        EXPECT_EQ(w.importAll->checkState(), Qt::Unchecked);
        EXPECT_EQ(checks(w.importList), QStringLiteral(".."));
    }
    EXPECT_EQ(changed.count(), 2);
}

TEST(ListController, SetAllCheckedMovesTheAnchorToAUsableCurrentRow)
{
    ListsWindow w;
    for (int i = 0; i < 3; ++i)
        w.addQueued(queueEntry(std::to_string(i)));
    w.show();
    QSignalSpy changed(w.controller.get(), &ui::ImportQueuePanelController::checkedSelectionChanged);
    w.queueList->setCurrentRow(2);
    // Called from code, setAllChecked() changes the rows and their check boxes but sends no
    // checkedSelectionChanged, unlike a click on the select-all box. The anchor for later Shift
    // ranges moves to the current row, 2.
    w.controller->setAllChecked(w.queueList, Qt::Checked);
    EXPECT_EQ(checks(w.queueList), QStringLiteral("xxx"));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(w.queueList->property(ui::kSelectionAnchorProperty).toInt(), 2);
    EXPECT_TRUE(w.queueRow(0)->findChild<QCheckBox*>()->isChecked());

    // The current row can no longer be checked and so cannot serve as an anchor. The property is
    // then removed, which is tested with isValid(), because toInt() on a missing property gives 0
    // and would look like row 0.
    w.queueList->item(2)->setFlags(w.queueList->item(2)->flags() & ~Qt::ItemIsUserCheckable);
    w.controller->setAllChecked(w.queueList, Qt::Unchecked);
    EXPECT_FALSE(w.queueList->property(ui::kSelectionAnchorProperty).isValid());
}

TEST(ListController, NavigationKeysAndTheirCheckMeaning)
{
    ListsWindow w;
    for (int i = 0; i < 5; ++i)
        w.addClip(QStringLiteral("clip%1.krvc").arg(i));
    w.importList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    w.show();
    w.importList->setFocus();
    w.importList->setCurrentRow(1);
    settle();

    // Shift extends the checks from the anchor to the new current row: starting at row 1, one step
    // down checks rows 1 and 2.
    QTest::keyClick(w.importList, Qt::Key_Down, Qt::ShiftModifier);
    settle();
    EXPECT_EQ(w.importList->currentRow(), 2);
    EXPECT_EQ(checks(w.importList), QStringLiteral(".xx.."));

    // The anchor is set by hand to a row that is not the current one, so that it shows whether the
    // Ctrl step touches it. Ctrl+Down moves the current row from 2 to 3 and leaves both the anchor
    // and the checks alone.
    w.importList->setProperty(ui::kSelectionAnchorProperty, 0);
    QTest::keyClick(w.importList, Qt::Key_Down, Qt::ControlModifier);
    settle();
    EXPECT_EQ(w.importList->currentRow(), 3);
    EXPECT_EQ(w.importList->property(ui::kSelectionAnchorProperty).toInt(), 0);
    EXPECT_EQ(checks(w.importList), QStringLiteral(".xx.."));

    // Without a modifier the anchor follows to the new current row, 4, and the checks still stay.
    // So only the Shift step in this test changes checks.
    QTest::keyClick(w.importList, Qt::Key_Down);
    settle();
    EXPECT_EQ(w.importList->currentRow(), 4);
    EXPECT_EQ(w.importList->property(ui::kSelectionAnchorProperty).toInt(), 4);
    EXPECT_EQ(checks(w.importList), QStringLiteral(".xx.."));
}

TEST(ListController, ClicksOnEmptyListSpaceAreSwallowedAndRowClicksKeepTheViewport)
{
    ListsWindow w;
    for (int i = 0; i < 2; ++i)
        w.addClip(QStringLiteral("clip%1.krvc").arg(i));
    w.show();
    w.importList->setCurrentRow(1);
    settle();
    QWidget* viewport = w.importList->viewport();
    // Two rows do not fill the list, so a point five pixels above the lower edge lies under them.
    // The assertion makes sure of it, since a hit on a row would turn this into another test.
    const QPoint below(20, viewport->height() - 5);
    ASSERT_EQ(w.importList->itemAt(below), nullptr);

    // Both a plain click and a Shift click on the empty space must leave the current row and the
    // selection as they were. Row 1 is current rather than row 0, so a jump to the first row would
    // be noticed.
    for (Qt::KeyboardModifiers modifiers : {Qt::KeyboardModifiers(Qt::NoModifier), Qt::KeyboardModifiers(Qt::ShiftModifier)}) {
        QTest::mouseClick(viewport, Qt::LeftButton, modifiers, below);
        settle();
        EXPECT_EQ(w.importList->currentRow(), 1);
        ASSERT_EQ(w.importList->selectedItems().size(), 1);
        EXPECT_EQ(w.importList->selectedItems().first(), w.importList->item(1));
    }

    // A plain press that reaches an item of the list marks the viewport kept.
    const QPoint onRow = w.importList->visualItemRect(w.importList->item(0)).center();
    // The press is sent straight to the viewport, so it reaches the list although a row widget
    // lies over that point. It leaves two marks, one on the list and one on the pressed item.
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, onRow);
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, onRow);
    EXPECT_TRUE(w.importList->property(ui::kPreserveViewportProperty).toBool());
    EXPECT_TRUE(w.importList->item(0)->data(ui::PreserveViewportRole).toBool());
}

TEST(ListController, ViewportResizeIsReportedOneTurnLaterAndNotAfterShutdown)
{
    // The signal carries a QListWidget pointer, and the type is registered so that the spy can
    // store it and value() can give it back.
    qRegisterMetaType<QListWidget*>();
    QListWidget importList, queueList;
    queueList.setObjectName(QStringLiteral("listWidget_queue"));
    // The select-all boxes are optional and may be null. The controller is declared after the
    // lists, so it is destroyed before them.
    ui::ImportQueuePanelController controller(&importList, &queueList, nullptr, nullptr);
    controller.installListDecorations(&queueList);
    queueList.resize(300, 200);
    queueList.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&queueList));
    // Showing the list resizes its viewport as well. Settling first lets those reports pass before
    // the spy starts to count.
    settle();
    QSignalSpy widths(&controller, &ui::ImportQueuePanelController::listViewportWidthChanged);

    queueList.resize(340, 200);
    // Right after the resize nothing has been sent yet; the report comes from the event loop. A
    // receiver therefore does not run in the middle of the resize.
    EXPECT_EQ(widths.count(), 0);
    settle();
    ASSERT_EQ(widths.count(), 1);
    EXPECT_EQ(widths.at(0).at(0).value<QListWidget*>(), &queueList);

    widths.clear();
    queueList.resize(380, 200);
    // The shutdown comes while the report of the resize to 380 is still pending, and that report
    // must be dropped too. The second shutdown() below shows that the call may be repeated, and
    // the resize to 420 that nothing is reported later on.
    controller.shutdown();
    settle();
    EXPECT_EQ(widths.count(), 0);

    controller.shutdown();
    queueList.resize(420, 200);
    settle();
    EXPECT_EQ(widths.count(), 0);
}

TEST(ListController, DecorationsInstallOneDelegateAndOneScrollHook)
{
    QListWidget list;
    list.setObjectName(QStringLiteral("listWidget_import"));
    auto* bar = new CountingScrollBar(Qt::Vertical);
    list.setVerticalScrollBar(bar);
    ui::ImportQueuePanelController controller(&list, nullptr, nullptr, nullptr);
    // The base count is taken after the controller is built, since the list view connects to its
    // scroll bar itself. Only the difference made by the decorations is of interest.
    const int before = bar->valueChangedReceivers();

    controller.installListDecorations(&list);
    QAbstractItemDelegate* delegate = list.itemDelegate();
    const int hooked = bar->valueChangedReceivers();
    EXPECT_EQ(hooked, before + 1);
    EXPECT_TRUE(list.property(ui::kWidgetDelegateProperty).toBool());
    EXPECT_TRUE(list.property(ui::kHoverScrollHookedProperty).toBool());

    // A repeated call must change nothing: the same delegate object stays, no second one is left
    // as a child of the list, and the scroll bar gains no connection. A second hook would run the
    // hover work twice for each scroll step.
    controller.installListDecorations(&list);
    EXPECT_EQ(list.itemDelegate(), delegate);
    EXPECT_EQ(list.findChildren<ui::WidgetOnlyItemDelegate*>().size(), 1);
    EXPECT_EQ(bar->valueChangedReceivers(), hooked);
    EXPECT_EQ(list.spacing(), 4);
    EXPECT_EQ(list.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // This list is named listWidget_import, yet its sheet holds the rule for listWidget_queue: the
    // sheet is not cut down to the list it is set on.
    EXPECT_TRUE(list.styleSheet().contains(QLatin1String("QListWidget#listWidget_queue::item:selected:!active")));
}

TEST(ListController, QueueItemSetUpWritesRolesAndBindsTheRow)
{
    ListsWindow w;
    ExportItem entry = queueEntry("q1", "one.krvc");
    entry.filePath = "/media/card/one.krvc";
    QListWidgetItem* item = new QListWidgetItem(QStringLiteral("one.krvc"), w.queueList);
    item->setData(Qt::UserRole, QStringLiteral("q1"));
    // Text and tooltip are filled in so that the set-up can be seen to clear them. The name then
    // lives in DisplayNameRole, and the row widget draws it in place of the item's own text.
    item->setToolTip(QStringLiteral("tip"));
    QString renamedId, renamedTo;
    QListWidgetItem* expanded = nullptr;
    w.controller->setupQueueItem(
        item, &entry, [&](const QString& id, const QString& name) { renamedId = id, renamedTo = name; },
        [&](QListWidgetItem* i) { expanded = i; });
    w.show();

    EXPECT_TRUE(item->text().isEmpty());
    EXPECT_TRUE(item->toolTip().isEmpty());
    EXPECT_EQ(item->data(ui::DisplayNameRole).toString(), QStringLiteral("one.krvc"));
    EXPECT_EQ(item->data(ui::PathRole).toString(), QStringLiteral("/media/card/one.krvc"));
    EXPECT_TRUE(item->data(ui::AvailableRole).toBool());
    EXPECT_TRUE(item->flags() & Qt::ItemIsUserCheckable);
    EXPECT_EQ(item->sizeHint(), QSize(0, 54));
    ui::QueueItemWidget* row = w.queueRow(0);
    EXPECT_EQ(row->itemId(), QStringLiteral("q1"));
    // The row's signals are emitted by hand to stand for a rename and an expansion.
    // ExpandedChanged carries only a bool, so the item handed to the second callback has to come
    // from the binding made in setupQueueItem().
    emit row->OutputNameOverrideChanged(QStringLiteral("q1"), QStringLiteral("new"));
    emit row->ExpandedChanged(true);
    EXPECT_EQ(renamedTo, QStringLiteral("new"));
    EXPECT_EQ(expanded, item);

    // Empty callbacks are fine.
    QListWidgetItem* bare = new QListWidgetItem(QStringLiteral("two.krvc"), w.queueList);
    // The entry may be null as well: the row widget is still created, as the two emits on
    // queueRow(1) need it.
    w.controller->setupQueueItem(bare, nullptr);
    emit w.queueRow(1)->ExpandedChanged(false);
    emit w.queueRow(1)->OutputNameOverrideChanged(QString(), QString());
}
