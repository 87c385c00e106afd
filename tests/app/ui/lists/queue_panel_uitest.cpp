// The export-queue panel on a real queue model: empty state, the append path
// and full reloads, removal of the current entry, select mode with its labels
// and confirmation texts, Select All, and sources that go missing and return.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "ListFixtures.h"
#include "app/export/model/ExportQueueModel.h"
#include "app/ui/lists/ListRowRoles.h"
#include "app/ui/lists/QueuePanelWidget.h"
#include "app/ui/widgets/WorkflowButtonFont.h"

namespace ui = korvane::app::ui;
using korvane::test::queueEntry;
using korvane::test::settle;

namespace {

// An em space. The footer captions start with it, so a comparison without it would fail.
const QString kEm(QChar(0x2003));

// Holds a model and a panel that are not yet connected: tests call setModel themselves, some
// before and some after adding entries. The model is declared before the panel, so it is still
// alive when the panel is destroyed.
struct Panel {
    korvane::test::FakeColorScheme scheme{ui::theme::ColorScheme::Light};
    ExportQueueModel model;
    QueuePanelWidget panel;
    // One string per question, as title|message|confirm text, so a single comparison covers all
    // three.
    QStringList confirmations;
    bool confirmAnswer = true;

    Panel()
    {
        // Takes the place of the modal message box, which would block the click until somebody
        // answered. The value returned decides whether the panel goes on to emit removeRequested.
        panel.setRemoveConfirmFunction([this](QWidget*, bool, const QString& title, const QString& message,
                                              const QString& confirmText) {
            confirmations << title + QLatin1Char('|') + message + QLatin1Char('|') + confirmText;
            return confirmAnswer;
        });
        panel.resize(420, 520);
        panel.move(40, 40);
    }
    void show()
    {
        panel.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&panel));
        settle();
    }
    // Looks a child up by object name, a button unless another type is given. The result is null
    // when no child of that type has the name, and many callers use it unchecked.
    template <typename T = QPushButton>
    T* child(const char* name) const
    {
        return panel.findChild<T*>(QLatin1String(name));
    }
    QListWidget* list() const { return panel.listWidget(); }
    QString label() const { return child<QLabel>("label_current_task")->text(); }
    // Joins the ids as the list items hold them, in row order, such as "a,b". It does not ask the
    // model, so it can reveal a list that has drifted from it.
    QString ids() const
    {
        QStringList out;
        for (int i = 0; i < list()->count(); ++i)
            out << list()->item(i)->data(ui::QueueItemIdRole).toString();
        return out.join(QLatin1Char(','));
    }
    // Adds all entries with one AddItems call, naming "a" as a.krvc, and settles so the rows are
    // there when it returns.
    void addEntries(std::initializer_list<const char*> ids)
    {
        std::vector<ExportItem> items;
        for (const char* id : ids)
            items.push_back(queueEntry(id, std::string(id) + ".krvc"));
        model.AddItems(items);
        settle();
    }
};

} // namespace

TEST(QueuePanel, EmptyModel)
{
    Panel p;
    p.panel.setModel(&p.model);
    p.show();
    // Two spaces separate the title from the count.
    EXPECT_EQ(p.child<QLabel>("label_export_queue_title")->text(), QStringLiteral("Export  0"));
    for (const char* name : {"pushButton_queue_select", "pushButton_queue_select_all", "pushButton_queue_export_all"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(p.child(name)->isEnabled());
        EXPECT_EQ(p.child(name)->cursor().shape(), Qt::ArrowCursor);
    }
    EXPECT_EQ(p.label(), QStringLiteral("No Exports"));
    EXPECT_FALSE(p.child("pushButton_queue_remove")->isEnabled());
    EXPECT_FALSE(p.child("pushButton_queue_export_selected")->isEnabled());
    EXPECT_FALSE(p.panel.isSelectMode());
}

TEST(QueuePanel, AppendWithoutCurrentRowActivatesRowZeroOnce)
{
    Panel p;
    p.panel.setModel(&p.model);
    p.show();
    // Created before the first append, because it is that append which activates row 0.
    QSignalSpy activated(&p.panel, &QueuePanelWidget::rowActivated);
    QListWidgetItem* firstItem = nullptr;

    p.model.AddItem(queueEntry("a"));
    settle();
    ASSERT_EQ(p.list()->count(), 1);
    firstItem = p.list()->item(0);
    EXPECT_EQ(p.list()->currentRow(), 0);
    ASSERT_EQ(activated.count(), 1);
    EXPECT_EQ(activated.at(0).at(0).toInt(), 0);
    EXPECT_EQ(p.child<QLabel>("label_export_queue_title")->text(), QStringLiteral("Export  1"));
    EXPECT_EQ(p.label(), QStringLiteral("Current Export"));
    EXPECT_TRUE(p.child("pushButton_queue_select")->isEnabled());
    EXPECT_EQ(p.child("pushButton_queue_select")->cursor().shape(), Qt::PointingHandCursor);

    // A second append keeps the first row (no reload) and activates nothing.
    p.model.AddItem(queueEntry("b"));
    settle();
    EXPECT_EQ(p.ids(), QStringLiteral("a,b"));
    // The same item object as before, which a reload would have replaced.
    EXPECT_EQ(p.list()->item(0), firstItem);
    EXPECT_EQ(activated.count(), 1);
    // The id is held under RowEntryIdRole as well as under the QueueItemIdRole that ids() reads,
    // so both have to be filled on an appended row.
    EXPECT_EQ(p.list()->item(1)->data(ui::RowEntryIdRole).toString(), QStringLiteral("b"));
    EXPECT_EQ(p.list()->item(1)->data(ui::PathRole).toString(), QStringLiteral("/nonexistent/take.krvc"));
}

TEST(QueuePanel, InsertionsAndStaleRowsReloadEverything)
{
    Panel p;
    p.panel.setModel(&p.model);
    p.addEntries({"a", "b"});
    p.show();
    // Kept for its address alone. The reload below replaces the items, so it must not be
    // dereferenced afterwards.
    QListWidgetItem* firstItem = p.list()->item(0);

    // The list was told of an insertion it cannot append: rebuilt from the model.
    p.model.ReplaceAll({queueEntry("x"), queueEntry("a"), queueEntry("b")});
    settle();
    EXPECT_EQ(p.ids(), QStringLiteral("x,a,b"));
    EXPECT_NE(p.list()->item(0), firstItem);

    // Rows whose ids no longer match the model, then an ItemsAdded at the end.
    p.list()->item(1)->setData(ui::QueueItemIdRole, QStringLiteral("stale"));
    p.model.AddItem(queueEntry("c"));
    settle();
    // Plain appending would have given x,stale,b,c. Getting "a" back at row 1 takes a reload from
    // the model.
    EXPECT_EQ(p.ids(), QStringLiteral("x,a,b,c"));

    // An ItemsAdded that does not start at the end of the list.
    p.panel.onModelItemsAdded(1, 1);
    // The model did not change, so taking the call at its word would show an entry twice. There is
    // no settle() here: the reload must be done when the call returns.
    EXPECT_EQ(p.ids(), QStringLiteral("x,a,b,c"));
    EXPECT_EQ(p.list()->count(), p.model.Count());
}

TEST(QueuePanel, RemovingTheCurrentEntryKeepsItsIndexWithoutActivation)
{
    // Removing b from a,b,c leaves a,c, and row 1 stays current although it now holds c. Removing
    // c takes away index 2 itself, so the current row falls back to 1, the new last row.
    const struct {
        const char* remove;
        int current;
        int expected;
    } cases[] = {{"b", 1, 1}, {"c", 2, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.remove);
        // A fresh panel for each case, so that neither the removed entry nor the current row
        // carries over.
        Panel p;
        p.panel.setModel(&p.model);
        p.addEntries({"a", "b", "c"});
        p.show();
        p.panel.setCurrentRow(c.current);
        settle();
        // Created after setCurrentRow, so an activation from that call is not counted against the
        // removal.
        QSignalSpy activated(&p.panel, &QueuePanelWidget::rowActivated);
        p.model.RemoveItemById(c.remove);
        settle();
        EXPECT_EQ(p.list()->count(), 2);
        EXPECT_EQ(p.list()->currentRow(), c.expected);
        EXPECT_EQ(activated.count(), 0);
    }
}

TEST(QueuePanel, SelectModeCountsAndConfirmations)
{
    Panel p;
    p.panel.setModel(&p.model);
    p.addEntries({"a", "b", "c", "d", "e"});
    p.show();
    QSignalSpy removals(&p.panel, &QueuePanelWidget::removeRequested);
    QSignalSpy exports(&p.panel, &QueuePanelWidget::exportSelectedRequested);
    // The count of 1 expected after entering select mode also shows that choosing a row and
    // removing outside select mode ask for no new layout.
    QSignalSpy layout(&p.panel, &QueuePanelWidget::layoutRequirementsChanged);

    // Outside select mode both footer buttons act on the current row, here row 1.
    p.panel.setCurrentRow(1);
    EXPECT_EQ(p.child("pushButton_queue_remove")->text(), kEm + QStringLiteral("Remove"));
    EXPECT_EQ(p.child("pushButton_queue_export_selected")->text(), kEm + QStringLiteral("Export Current"));
    p.child("pushButton_queue_remove")->click();
    ASSERT_EQ(p.confirmations.size(), 1);
    EXPECT_EQ(p.confirmations.last(),
              QStringLiteral("Remove Queue Items?|Remove this queue item? Edited settings will not be saved.|Remove"));
    ASSERT_EQ(removals.count(), 1);
    // The panel only asks for the removal and passes the row indices. The model is untouched here,
    // so all five rows remain for the steps below.
    EXPECT_EQ(removals.at(0).at(0).value<QList<int>>(), QList<int>({1}));

    p.child("pushButton_queue_select")->click();
    settle();
    EXPECT_TRUE(p.panel.isSelectMode());
    EXPECT_EQ(layout.count(), 1);
    EXPECT_TRUE(p.child("pushButton_queue_select")->isHidden());
    EXPECT_FALSE(p.child("pushButton_queue_select_all")->isHidden());
    EXPECT_FALSE(p.child("pushButton_queue_done")->isHidden());
    // Leaves out row 1, which is still current, so the counts and rows below can come only from
    // the checks.
    for (int row : {0, 2, 4})
        p.list()->item(row)->setCheckState(Qt::Checked);
    settle();
    EXPECT_EQ(p.child("pushButton_queue_remove")->text(), kEm + QStringLiteral("Remove (3)"));
    EXPECT_EQ(p.child("pushButton_queue_export_selected")->text(), kEm + QStringLiteral("Export Selected (3)"));
    EXPECT_EQ(p.label(), QStringLiteral("Export Selected (3)"));
    EXPECT_EQ(p.panel.selectedRows(), QList<int>({0, 2, 4}));

    // From here on the question is answered with no: it is still asked, but the removal count has
    // to stay at 1.
    p.confirmAnswer = false;
    p.child("pushButton_queue_remove")->click();
    EXPECT_EQ(p.confirmations.last(),
              QStringLiteral("Remove Queue Items?|Remove 3 queue items? Edited settings will not be saved.|Remove"));
    EXPECT_EQ(removals.count(), 1);
    // Goes through although confirmAnswer is still false, so exporting does not depend on that
    // answer.
    p.child("pushButton_queue_export_selected")->click();
    ASSERT_EQ(exports.count(), 1);
    EXPECT_EQ(exports.at(0).at(0).value<QList<int>>(), QList<int>({0, 2, 4}));

    // Done leaves select mode and drops every check.
    p.child("pushButton_queue_done")->click();
    settle();
    EXPECT_FALSE(p.panel.isSelectMode());
    EXPECT_TRUE(p.panel.selectedRows().isEmpty());
    // The current row survives select mode, so the remove caption returns to its form without a
    // count.
    EXPECT_EQ(p.list()->currentRow(), 1);
    EXPECT_EQ(p.child("pushButton_queue_remove")->text(), kEm + QStringLiteral("Remove"));
}

TEST(QueuePanel, ShiftClickRangesShowInEveryRowOfTheRange)
{
    Panel p;
    p.panel.setModel(&p.model);
    p.addEntries({"a", "b", "c", "d", "e"});
    p.show();
    p.panel.setSelectMode(true);
    auto row = [&](int i) { return p.list()->itemWidget(p.list()->item(i)); };
    QTest::mouseClick(row(1), Qt::LeftButton, Qt::NoModifier, QPoint(60, 20));
    // The plain click on row 1 checks it and makes it the start of the range; the Shift click on
    // row 3 then checks rows 1 to 3.
    QTest::mouseClick(row(3), Qt::LeftButton, Qt::ShiftModifier, QPoint(60, 20));
    settle();
    EXPECT_EQ(p.panel.selectedRows(), QList<int>({1, 2, 3}));
    // Row 2 was never clicked, so its check box shows that a check set on the item reaches the
    // row's widget.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(row(i)->findChild<QCheckBox*>()->isChecked(), i >= 1 && i <= 3) << i;
    EXPECT_EQ(p.label(), QStringLiteral("Export Selected (3)"));
}

TEST(QueuePanel, SelectAllChecksTheCheckableRowsOrClearsThemAll)
{
    Panel p;
    p.panel.setModel(&p.model);
    p.addEntries({"a", "b", "c"});
    p.show();
    p.panel.setSelectMode(true);
    QListWidgetItem* locked = p.list()->item(2);
    // Without this flag the user cannot check the row, and Select All has to respect that.
    locked->setFlags(locked->flags() & ~Qt::ItemIsUserCheckable);

    p.child("pushButton_queue_select_all")->click();
    EXPECT_EQ(p.panel.selectedRows(), QList<int>({0, 1}));
    EXPECT_EQ(locked->checkState(), Qt::Unchecked);
    // Rows 0 and 1 are checked and row 2 cannot be, so everything checkable is already checked and
    // the button clears. Counting row 2 as unchecked would make clearing impossible.
    p.child("pushButton_queue_select_all")->click();
    EXPECT_TRUE(p.panel.selectedRows().isEmpty());
    p.list()->item(0)->setCheckState(Qt::Checked);
    // With just row 0 checked, the button completes the set; it clears only when no checkable row
    // is left.
    p.child("pushButton_queue_select_all")->click();
    EXPECT_EQ(p.panel.selectedRows(), QList<int>({0, 1}));
}

TEST(QueuePanel, EveryRowFollowsSelectModeNotOnlyThoseInView)
{
    Panel p;
    p.panel.setModel(&p.model);
    p.addEntries({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n"});
    p.panel.resize(420, 260);
    p.show();
    auto row = [&](int i) { return qobject_cast<ui::QueueItemWidget*>(p.list()->itemWidget(p.list()->item(i))); };
    // Guards the premise that some rows lie out of view. Without a scroll range the test would say
    // nothing about them.
    ASSERT_GT(p.list()->verticalScrollBar()->maximum(), 0);

    p.panel.setSelectMode(true);
    EXPECT_TRUE(row(0)->isSelectMode());
    // The last row is still below the view here, and its widget must have changed mode all the
    // same.
    EXPECT_TRUE(row(13)->isSelectMode());

    // A row scrolled into view then takes a plain click as a check toggle.
    p.list()->scrollToBottom();
    settle();
    // Set through the item, as row 0 is now out of view. The click on row 13 must add to this
    // check and not replace it.
    p.list()->item(0)->setCheckState(Qt::Checked);
    QTest::mouseClick(row(13), Qt::LeftButton, Qt::NoModifier, QPoint(40, 20));
    settle();
    EXPECT_EQ(p.panel.selectedRows(), QList<int>({0, 13}));
}

TEST(QueuePanel, RowsReachTheViewportWidthAndEditsComeFromTheModel)
{
    Panel p;
    p.panel.setModel(&p.model);
    p.addEntries({"a", "b"});
    p.show();
    const int width = p.list()->viewport()->contentsRect().width();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(p.list()->itemWidget(p.list()->item(i))->width(), width);
        // The size hint has to follow the viewport's width, not just the widget, since the list
        // lays its rows out by the hint.
        EXPECT_EQ(p.list()->item(i)->sizeHint(), QSize(width, 54));
    }

    // A narrow panel elides the summary line and keeps it whole in the tool tip.
    p.panel.resize(260, 520);
    settle();
    auto* detail = p.list()->itemWidget(p.list()->item(0))->findChild<QLabel*>(QStringLiteral("rowDetailLabel"));
    // U+2026, the ellipsis character that ends a shortened text.
    EXPECT_TRUE(detail->text().endsWith(QChar(0x2026)));
    EXPECT_EQ(detail->toolTip(), QStringLiteral("H.264 High, MP4, 24FPS, 1920x1080, Frames 0-99 (100 frames)"));

    QSignalSpy edits(&p.panel, &QueuePanelWidget::editRequested);
    auto* row = qobject_cast<ui::QueueItemWidget*>(p.list()->itemWidget(p.list()->item(1)));
    emit row->EditClicked(QStringLiteral("b"), row->item());
    // Sent with the item of row b but an id the model does not have. The id decides, so no edit
    // request follows and the count stays at 1.
    emit row->EditClicked(QStringLiteral("unknown"), row->item());
    ASSERT_EQ(edits.count(), 1);
    EXPECT_EQ(edits.at(0).at(0).toInt(), 1);
    EXPECT_EQ(edits.at(0).at(1).value<ExportItem>().id, "b");

    emit row->OutputNameOverrideChanged(QStringLiteral("b"), QStringLiteral("renamed"));
    ExportItem stored;
    // GetItem fills a copy. There is no settle() before it, so the new name must reach the model
    // while the signal is being handled.
    ASSERT_TRUE(p.model.GetItem(1, &stored));
    EXPECT_EQ(stored.outputNameOverride, "renamed");
    EXPECT_TRUE(stored.useOutputNameOverride);
    // A name of nothing but spaces switches the override off.
    emit row->OutputNameOverrideChanged(QStringLiteral("b"), QStringLiteral("  "));
    ASSERT_TRUE(p.model.GetItem(1, &stored));
    EXPECT_FALSE(stored.useOutputNameOverride);

    // An update with a new name reaches the row without a reload.
    QListWidgetItem* item = p.list()->item(1);
    // stored was read again just above, so the update differs from the model's entry in the file
    // name alone.
    stored.fileName = "b_new.krvc";
    p.model.UpdateItem(1, stored);
    settle();
    EXPECT_EQ(p.list()->item(1), item);
    EXPECT_EQ(item->data(ui::DisplayNameRole).toString(), QStringLiteral("b_new.krvc"));
    EXPECT_EQ(p.list()->itemWidget(item)->findChild<QLabel*>(QStringLiteral("rowNameLabel"))->text(),
              QStringLiteral("b_new.krvc"));
}

TEST(QueuePanel, MissingSourcesAreMarkedOnceAndUnmarkedWhenBack)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("clip.krvc"));
    // Creates an empty file; the test needs it to exist, not to be readable as a clip. A failed
    // ASSERT leaves only this lambda.
    auto touch = [&] {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    };
    touch();
    Panel p;
    ExportItem entry = queueEntry("a", "clip.krvc");
    entry.filePath = path.toStdString();
    // Added before setModel, so here the panel loads a model that already has an entry.
    p.model.AddItem(entry);
    p.panel.setModel(&p.model);
    p.show();
    // Used across all the rebuildRows calls below, which therefore have to update the items in
    // place. Replacing them would leave this pointer dangling.
    QListWidgetItem* item = p.list()->item(0);
    // Fetches the widget anew on each call, so the check holds even if the row was given another
    // one.
    auto nameLabel = [&] {
        return p.list()->itemWidget(item)->findChild<QLabel*>(QStringLiteral("rowNameLabel"))->text();
    };

    p.panel.rebuildRows();
    EXPECT_EQ(item->data(ui::DisplayNameRole).toString(), QStringLiteral("clip.krvc"));
    EXPECT_TRUE(item->data(ui::AvailableRole).toBool());

    ASSERT_TRUE(QFile::remove(path));
    p.panel.rebuildRows();
    // The second run meets a name that already has its mark; adding it blindly would give
    // "[Missing] [Missing] clip.krvc".
    p.panel.rebuildRows();
    EXPECT_EQ(item->data(ui::DisplayNameRole).toString(), QStringLiteral("[Missing] clip.krvc"));
    EXPECT_FALSE(item->data(ui::AvailableRole).toBool());
    EXPECT_EQ(item->data(ui::UnavailableReasonRole).toString(), QStringLiteral("File not found"));
    EXPECT_EQ(nameLabel(), QStringLiteral("[Missing] clip.krvc"));

    touch();
    p.panel.rebuildRows();
    EXPECT_EQ(item->data(ui::DisplayNameRole).toString(), QStringLiteral("clip.krvc"));
    EXPECT_TRUE(item->data(ui::AvailableRole).toBool());
    // The reason must go along with the mark, or the row would be available and still carry "File
    // not found".
    EXPECT_TRUE(item->data(ui::UnavailableReasonRole).toString().isEmpty());
    EXPECT_EQ(nameLabel(), QStringLiteral("clip.krvc"));

    // Another status text stays when the file returns.
    item->setData(ui::UnavailableReasonRole, QStringLiteral("Decoder failed"));
    item->setData(ui::AvailableRole, false);
    // The file exists at this point, so a check of the disk alone would make the row available
    // again. The reason is not "File not found", which is why the row stays as it is.
    p.panel.rebuildRows();
    EXPECT_EQ(item->data(ui::UnavailableReasonRole).toString(), QStringLiteral("Decoder failed"));
    EXPECT_FALSE(item->data(ui::AvailableRole).toBool());
}

TEST(QueuePanel, ANullModelEmptiesThePanelAndLeavesSelectMode)
{
    Panel p;
    p.panel.setModel(&p.model);
    p.addEntries({"a", "b"});
    p.show();
    p.panel.setSelectMode(true);
    // Called in the middle of select mode, and the checks follow without settle(), so leaving the
    // mode and emptying the list must both happen inside setModel.
    p.panel.setModel(nullptr);
    EXPECT_FALSE(p.panel.isSelectMode());
    EXPECT_EQ(p.list()->count(), 0);
    EXPECT_EQ(p.label(), QStringLiteral("No Exports"));
    // The Select button is hidden in select mode, so its return shows that the header was reset
    // too.
    EXPECT_FALSE(p.child("pushButton_queue_select")->isHidden());
    // The old model no longer reaches the panel.
    p.model.AddItem(queueEntry("c"));
    settle();
    EXPECT_EQ(p.list()->count(), 0);
}

TEST(QueuePanel, TheDefaultConfirmationIsTheModalMessageBox)
{
    Panel p;
    // An empty function removes the recorder that Panel's constructor installed and brings back
    // the default message box.
    p.panel.setRemoveConfirmFunction({});
    p.panel.setModel(&p.model);
    p.addEntries({"a", "b"});
    p.show();
    p.panel.setCurrentRow(0);
    QSignalSpy removals(&p.panel, &QueuePanelWidget::removeRequested);

    // Declines first and accepts second on the same panel. Neither answer changes the model, so
    // row 0 is there both times, and the single removal expected at the end comes from the second
    // pass.
    for (bool accept : {false, true}) {
        QStringList seen;
        // The click below does not return while the message box is open. The timer fires inside
        // the box's own event loop and gives the answer from there.
        QTimer answer;
        answer.setInterval(10);
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            // The box is not open yet; the next tick tries again.
            if (!dialog)
                return;
            for (QLabel* l : dialog->findChildren<QLabel*>())
                seen << l->text();
            // Stopped before answering, so no further tick collects the texts again or answers
            // another dialog.
            answer.stop();
            accept ? dialog->accept() : dialog->reject();
        });
        answer.start();
        p.child("pushButton_queue_remove")->click();
        // The question may be part of a longer label, so it is searched for in the joined text.
        // The title has to be a label of its own.
        EXPECT_TRUE(seen.join(QLatin1Char('\n')).contains(QStringLiteral("Remove this queue item?"))) << accept;
        EXPECT_TRUE(seen.contains(QStringLiteral("Remove Queue Items?"))) << accept;
    }
    ASSERT_EQ(removals.count(), 1);
    EXPECT_EQ(removals.at(0).at(0).value<QList<int>>(), QList<int>({0}));
}

// Counts of four digits in the footer: the panel asks for a new width when
// they grow, and at the width it asks for both captions show whole in their
// full font.
TEST(QueuePanel, FooterCountsShowWholeAtTheWidthThePanelAsksFor)
{
    Panel p;
    p.panel.setModel(&p.model);
    std::vector<ExportItem> items;
    // 1500 entries, so that Select All produces counts of four digits.
    for (int i = 0; i < 1500; ++i)
        items.push_back(queueEntry("q" + std::to_string(i), "q" + std::to_string(i) + ".krvc"));
    p.model.AddItems(items);
    p.panel.resize(360, 520);
    p.show();
    p.panel.setSelectMode(true);
    // Created after entering select mode, which asks for a layout itself. What is counted here
    // comes from the captions growing.
    QSignalSpy asks(&p.panel, &QueuePanelWidget::layoutRequirementsChanged);
    p.child("pushButton_queue_select_all")->click();
    settle();
    EXPECT_GE(asks.count(), 1);
    // Does what the owner of the panel would do on the signal: takes the width asked for, but
    // never less than the 360 it started with.
    p.panel.resize(std::max(360, p.panel.headerContentWidth()), 520);
    settle();
    for (const char* name : {"pushButton_queue_remove", "pushButton_queue_export_selected"}) {
        QPushButton* button = p.child(name);
        ASSERT_NE(button, nullptr) << name;
        EXPECT_TRUE(button->text().contains(QStringLiteral("(1500)"))) << button->text().toStdString();
        // A button narrower than its full caption would have to shorten the text or shrink the
        // font.
        EXPECT_GE(button->width(), ui::workflowButtonFullWidth(button)) << name;
    }
}
