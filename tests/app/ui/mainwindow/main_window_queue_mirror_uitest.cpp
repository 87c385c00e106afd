// The hidden queue list mirrors the export-queue model: rows follow adds,
// removals and resets in model order and hold no row widget (the panel shows
// the queue), the selection follows a removal, and
// an edit finds its entry by id when rows have moved.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include "MainWindowTestAccess.h"
#include "app/ui/export/RenderSettingsDialog.h"
#include "app/ui/lists/ListRowRoles.h"

using Access = MainWindowTestAccess;

namespace {

class MainWindowQueueMirror : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = mwtest::freshWindow();
        model = Access::queueModel(*window);
        ASSERT_NE(model, nullptr);
    }
    QListWidget* list() { return Access::ui(*window).listWidget_queue; }
    void addItems(int n)
    {
        for (int i = 0; i < n; ++i) {
            ExportItem item;
            item.fileName = "clip" + std::to_string(i) + ".krvc";
            item.filePath = "/clips/" + item.fileName;
            model->AddItem(item);
        }
    }
    QStringList rowIds()
    {
        QStringList ids;
        for (int r = 0; r < list()->count(); ++r)
            ids << list()->item(r)->data(Qt::UserRole).toString();
        return ids;
    }
    QStringList modelIds()
    {
        QStringList ids;
        for (const ExportItem& i : model->Items())
            ids << QString::fromStdString(i.id);
        return ids;
    }
    std::unique_ptr<MainWindow> window;
    ExportQueueModel* model = nullptr;
};

TEST_F(MainWindowQueueMirror, RowsFollowTheModelInOrder)
{
    addItems(3);
    ASSERT_EQ(list()->count(), 3);
    EXPECT_EQ(rowIds(), modelIds());
    EXPECT_EQ(list()->item(1)->data(Qt::UserRole + 2).toString(), "/clips/clip1.krvc");
    for (int r = 0; r < 3; ++r) {
        QListWidgetItem* row = list()->item(r);
        EXPECT_EQ(list()->itemWidget(row), nullptr) << r;
        EXPECT_TRUE(row->flags() & Qt::ItemIsUserCheckable) << r;
        EXPECT_EQ(row->checkState(), Qt::Unchecked) << r;
        EXPECT_TRUE(row->data(korvane::app::ui::DisplayNameRole).toString().endsWith(QStringLiteral("clip%1.krvc").arg(r)))
            << r;
    }
    model->RemoveAt(1);
    EXPECT_EQ(rowIds(), modelIds());
    model->Clear();
    EXPECT_EQ(list()->count(), 0);
}

TEST_F(MainWindowQueueMirror, ItemsAddedWithNoCountChangesNothing)
{
    addItems(2);
    const QStringList before = rowIds();
    emit model->ItemsAdded(0, 0);
    emit model->ItemsAdded(0, -3);
    EXPECT_EQ(rowIds(), before);
}

TEST_F(MainWindowQueueMirror, SelectionFollowsARemoval)
{
    addItems(3);
    // The current last row goes: the new last row is current.
    list()->setCurrentRow(2);
    model->RemoveAt(2);
    EXPECT_EQ(list()->currentRow(), 1);
    EXPECT_EQ(Access::activeQueueIndex(*window), 1);

    // A row above the current one goes: the same item stays current.
    addItems(1);
    list()->setCurrentRow(2);
    const QString current = list()->item(2)->data(Qt::UserRole).toString();
    model->RemoveAt(0);
    ASSERT_EQ(list()->currentRow(), 1);
    EXPECT_EQ(list()->item(1)->data(Qt::UserRole).toString(), current);

    // The only row goes: no row is current.
    model->Clear();
    addItems(1);
    list()->setCurrentRow(0);
    model->RemoveAt(0);
    EXPECT_EQ(list()->count(), 0);
    EXPECT_EQ(list()->currentRow(), -1);
    EXPECT_EQ(Access::activeQueueIndex(*window), -1);
}

TEST_F(MainWindowQueueMirror, EditAfterAnotherRemovalUpdatesTheEntryById)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    addItems(3);
    ExportItem edited;
    ASSERT_TRUE(model->GetItem(2, &edited));
    edited.outputDir = folder.path().toStdString();
    ExportItem other;
    ASSERT_TRUE(model->GetItem(1, &other));
    model->RemoveAt(0); // the edited item moves to row 1
    // Save the dialog's changes from inside its modal loop.
    bool clicked = false;
    QTimer::singleShot(50, window.get(), [&] {
        if (QWidget* modal = QApplication::activeModalWidget())
            if (auto* save = modal->findChild<QPushButton*>(QStringLiteral("addToQueueButton"))) {
                clicked = true;
                save->click();
            }
    });
    Access::editQueueItem(*window, 2, edited);
    ASSERT_TRUE(clicked);
    ExportItem stored;
    ASSERT_TRUE(model->GetItem(1, &stored));
    EXPECT_EQ(stored.id, edited.id);
    EXPECT_EQ(stored.outputDir, edited.outputDir);
    ASSERT_TRUE(model->GetItem(0, &stored));
    EXPECT_EQ(stored.id, other.id);
    EXPECT_TRUE(stored.outputDir.empty());
    EXPECT_EQ(model->Count(), 2);
}

} // namespace
