// The export dialog without a running worker: its window, sizing, dragging
// and overlay; the item texts, the current-clip card and the removal
// requests; the button states and keys; the task rows and their menu; and
// the progress, error and summary reports, driven through its slots.
#include <gtest/gtest.h>

#include <functional>

#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QProgressBar>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>
#include <QUrl>

#include "app/ui/widgets/ChooserStart.h"
#include "app/ui/widgets/FileExplorerReveal.h"
#include "app/ui/widgets/PopupActionCard.h"
#include "support/LogSince.h"
#include "ExportDialogFixtures.h"

using namespace export_dialog_test;

namespace {

// Opened file URLs, seen through Qt's URL handler hook.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    // Qt calls the handler by slot name through the meta-object, which is why this class needs
    // Q_OBJECT, a public slot and the moc include at the end of the file. The registration is
    // process-wide, so opening a file URL anywhere during the recorder's lifetime lands in urls
    // and starts no desktop program.
    UrlRecorder() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "openUrl"); }
    // The handler must go before the object does, or Qt would keep a receiver that no longer
    // exists.
    ~UrlRecorder() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QList<QUrl> urls;
public slots:
    void openUrl(const QUrl& url) { urls << url; }
};

// Installs itself as the reveal backend for as long as it lives, and sets the backend to null on
// destruction so that no pointer to a dead recorder stays behind.
class RevealRecorder : public korvane::app::ui::FileRevealBackend {
public:
    RevealRecorder() { korvane::app::ui::setFileRevealBackend(this); }
    ~RevealRecorder() override { korvane::app::ui::setFileRevealBackend(nullptr); }
    bool showItems(const QUrl& item) override
    {
        // Returning true reports the reveal as done. Calls to openFolder are not recorded, so an
        // entry in shown proves that showItems was the route taken.
        shown << item;
        return true;
    }
    void openFolder(const QUrl&) override {}
    QList<QUrl> shown;
};

class ExportDialogTest : public ::testing::Test {
protected:
    // The dialog writes real settings such as export/removeAfterExport and lastExportDir. Clearing
    // before and after keeps a value left by one test from changing the next.
    void SetUp() override { QSettings().clear(); }
    void TearDown() override { QSettings().clear(); }

    // The confirm runner is replaced when a recorder is given, so message boxes are recorded
    // instead of waiting for a user. Tests declare the recorder before the dialog, so the dialog
    // is destroyed first.
    static std::unique_ptr<ExportDialog> makeDialog(BoxRecorder* boxes = nullptr, QWidget* parent = nullptr,
                                                    uint8_t theme = 0)
    {
        auto dialog = std::make_unique<ExportDialog>(parent, nullptr, theme);
        if (boxes)
            dialog->setConfirmRunner(boxes->runner());
        return dialog;
    }
    template <typename T>
    static T* child(QObject* dialog, const char* name)
    {
        // A wrong object name is reported with that name. EXPECT is used because a fatal ASSERT
        // returns void and would not compile in a function that returns a value.
        T* found = dialog->findChild<T*>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    static QListWidget* taskList(ExportDialog& d) { return child<QListWidget>(&d, "taskStatusList"); }
    static QWidget* row(ExportDialog& d, int i)
    {
        QListWidget* list = taskList(d);
        // This is null for a row that has no widget at the moment, which the long-run test relies
        // on. pill() goes through this widget, so call it for rows that have one.
        return list->itemWidget(list->item(i));
    }
    static QToolButton* pill(ExportDialog& d, int i)
    {
        return row(d, i)->findChild<QToolButton*>(QStringLiteral("taskStatusValue"));
    }
    // The state is read from the list item's data and not from its widget, so it can be checked
    // for a row without a widget too.
    static QString status(ExportDialog& d, int i) { return taskList(d)->item(i)->data(Qt::UserRole).toString(); }
};

TEST_F(ExportDialogTest, WindowFormAndInitialTexts)
{
    auto d = makeDialog();
    EXPECT_EQ(d->objectName(), "DialogExport");
    EXPECT_EQ(d->windowTitle(), "Exporting");
    EXPECT_TRUE(d->windowFlags() & Qt::FramelessWindowHint);
    // The removal box starts hidden and appears once SetOutPath hands over a batch.
    EXPECT_TRUE(child<QCheckBox>(d.get(), "checkBox_removeAfterExport")->isHidden());
    EXPECT_EQ(child<QLabel>(d.get(), "label_timea")->text(), QString::fromUtf8("Elapsed --:-- \u00b7 Remaining --:--"));
    EXPECT_EQ(taskList(*d)->viewport()->objectName(), "taskStatusViewport");
    EXPECT_EQ(child<QLabel>(d.get(), "label_filename")->textFormat(), Qt::PlainText);

    // The folder carries spaces on both sides on purpose; the field must show it trimmed, as
    // /exports.
    d->SetOutPath(makeItems(2), QStringLiteral("  /exports  "), true, -1);
    EXPECT_EQ(d->property("exportState").toString(), "ready");
    EXPECT_EQ(trimmedText(*d, "pushButton_startpause"), "Start Export");
    EXPECT_EQ(trimmedText(*d, "pushButton_cancel"), "Cancel");
    EXPECT_EQ(child<QLineEdit>(d.get(), "lineEdit_path")->text(), "/exports");
    EXPECT_FALSE(child<QCheckBox>(d.get(), "checkBox_removeAfterExport")->isHidden());
    EXPECT_EQ(child<QLabel>(d.get(), "label_run_count")->text(), "0 of 2 files completed");

    // Geometry is checked after the window is exposed, because a layout has settled sizes only
    // once the window has been shown.
    d->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(d.get()));
    EXPECT_EQ(d->minimumSize(), QSize(760, 502));
    EXPECT_EQ(child<QScrollArea>(d.get(), "scrollArea")->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QFrame* accent = child<QFrame>(d.get(), "currentAccent");
    EXPECT_EQ(accent->geometry(), QRect(0, 0, 3, child<QFrame>(d.get(), "statusContainer")->height()));
}

// With an empty folder argument the field takes the first item's own outputDir, trimmed, and the
// tool tip carries the same text. A second SetOutPath on the same dialog must also hide the
// removal box again.
TEST_F(ExportDialogTest, FolderFieldFallsBackToTheFirstItemsFolder)
{
    auto items = makeItems(2);
    items[0].outputDir = " /own/folder ";
    auto d = makeDialog();
    d->SetOutPath(items, QString(), true, -1);
    auto* path = child<QLineEdit>(d.get(), "lineEdit_path");
    EXPECT_EQ(path->text(), "/own/folder");
    EXPECT_EQ(path->toolTip(), "/own/folder");
    d->SetOutPath(makeItems(1, kH264, false), QString(), false, 0);
    EXPECT_TRUE(child<QCheckBox>(d.get(), "checkBox_removeAfterExport")->isHidden());
}

TEST_F(ExportDialogTest, FitArithmeticOnGivenScreens)
{
    // One row of input and expected result for the fit: the available screen, the parent's size
    // (an invalid QSize means no parent), and the height the content asks for.
    struct Case {
        QRect screen;
        QSize parent;
        int wanted;
        QSize minimum;
        QSize size;
        bool scrolls;
    };
    // The usable area is the screen less 16 each way. 700x500 leaves 684x484, below the usual
    // minimum of 760x502, so the minimum shrinks to it. 300x200 would leave 284x184, where the
    // floor of 320x240 takes over. In the third row 520 fits, so nothing scrolls. In the fourth,
    // 600 - 16 = 584 is less than the wanted 700, so the height is cut and the content scrolls.
    const Case cases[] = {
        {QRect(0, 0, 700, 500), QSize(), 600, QSize(684, 484), QSize(684, 484), true},
        {QRect(0, 0, 300, 200), QSize(), 600, QSize(320, 240), QSize(320, 240), true},
        {QRect(0, 0, 1920, 1080), QSize(), 520, QSize(760, 502), QSize(840, 520), false},
        // The parent's contents less 16 bound the height once they hold the minimum.
        {QRect(0, 0, 1920, 1080), QSize(1000, 600), 700, QSize(760, 502), QSize(840, 584), true},
        // A parent too small for the minimum bounds nothing.
        {QRect(0, 0, 1920, 1080), QSize(700, 400), 700, QSize(760, 502), QSize(840, 700), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screen.width());
        // The last two arguments are the preferred and the minimum width: a roomy screen gives a
        // size 840 wide with a minimum of 760.
        const ExportDialogFit fit = exportDialogFit(c.screen, c.parent, c.wanted, 840, 760);
        EXPECT_EQ(fit.minimum, c.minimum);
        EXPECT_EQ(fit.size, c.size);
        EXPECT_EQ(fit.scrolls, c.scrolls);
    }
}

TEST_F(ExportDialogTest, HeaderDragStopsEightPixelsInsideTheParent)
{
    QWidget host;
    host.setGeometry(100, 100, 1400, 900);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    auto d = makeDialog(nullptr, &host);
    d->SetOutPath(makeItems(1), QStringLiteral("/out"), false, 0);
    d->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(d.get()));
    // The frame positions read below must be final, so pending events are worked off first.
    settle();
    QWidget* header = child<QWidget>(d.get(), "headerWidget");
    // Events go straight to the header. The local position is worked out from the global one at
    // each send, because the header moves along with the dialog and an earlier local point would
    // be stale.
    auto send = [&](QEvent::Type type, QPoint global, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent event(type, header->mapFromGlobal(QPointF(global)), QPointF(global), button, buttons,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(header, &event);
    };
    const QPoint grab = header->mapToGlobal(QPoint(40, 10));
    // A drag keeps the distance between the cursor and the dialog's corner. Sending the cursor to
    // (300, 300) + offset must therefore put the corner at exactly (300, 300).
    const QPoint offset = grab - d->frameGeometry().topLeft();
    const QRect frame = host.frameGeometry();

    send(QEvent::MouseButtonPress, grab, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, QPoint(5000, 5000), Qt::NoButton, Qt::LeftButton);
    // QRect::right() is left + width - 1, and the expected value builds on that. With a frame from
    // 100 that is 1400 wide, right() is 1499, so a dialog 840 wide stops at x = 1499 - 840 - 8 =
    // 651.
    EXPECT_EQ(d->pos(), QPoint(frame.right() - d->width() - 8, frame.bottom() - d->height() - 8));
    send(QEvent::MouseMove, QPoint(-5000, -5000), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(d->pos(), QPoint(frame.left() + 8, frame.top() + 8));
    // After both clamped moves the dialog must follow the cursor again, which shows that clamping
    // does not alter the stored grab offset.
    send(QEvent::MouseMove, QPoint(300, 300) + offset, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(d->pos(), QPoint(300, 300));
    send(QEvent::MouseButtonRelease, QPoint(300, 300) + offset, Qt::LeftButton, Qt::NoButton);
    const QPoint before = d->pos();
    // A move after the release, with no button held, must leave the dialog where it is.
    send(QEvent::MouseMove, QPoint(900, 900), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(d->pos(), before);
}

TEST_F(ExportDialogTest, OverlayCoversTheHostButThePreview)
{
    QWidget host;
    host.setGeometry(50, 50, 1200, 800);
    auto* preview = new QWidget(&host);
    // The dialog finds the preview by this object name; its geometry becomes the hole in the
    // overlay.
    preview->setObjectName(QStringLiteral("glContainer"));
    preview->setGeometry(100, 60, 500, 300);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    auto d = makeDialog(nullptr, &host);
    d->SetOutPath(makeItems(1), QStringLiteral("/out"), false, 0);
    d->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(d.get()));
    settle();
    // The overlay is a child of the host and not of the dialog, so it is looked up from the host.
    auto* overlay = host.findChild<QWidget*>(QStringLiteral("DialogExportOverlay"));
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(overlay->geometry(), host.rect());
    // The mask is the full 1200x800 host less the preview's 500x300 at (100, 60), which leaves the
    // preview uncovered.
    EXPECT_EQ(overlay->mask(), QRegion(host.rect()).subtracted(QRegion(100, 60, 500, 300)));
    host.resize(1300, 850);
    settle();
    EXPECT_EQ(overlay->geometry(), host.rect());
    // No events are processed between reject() and the lookup, so the overlay must have left the
    // host's children by the time reject() returns. A deletion merely put off to the event loop
    // would still be found here.
    d->reject();
    EXPECT_EQ(host.findChild<QWidget*>(QStringLiteral("DialogExportOverlay")), nullptr);
}

TEST_F(ExportDialogTest, SummaryTextsOfItems)
{
    ExportItem video = makeItem("a.krvc", kH264);
    video.outputWidth = 3840;
    video.outputHeight = 2160;
    // Both ends of the range count, so 0 to 99 is 100 frames.
    video.rangeEnd = 99;
    EXPECT_EQ(ExportDialog::formatSummaryText(video), "H.264 (MP4), 3840x2160, 25FPS, Frames 0-99 (100 frames)");

    ExportItem dng = makeItem("b.krvc", kDng);
    dng.sourceWidth = 4096;
    dng.sourceHeight = 2160;
    // A range that ends before it starts drops the frames part, and this format shows no frame
    // rate. A zero output size would read as Original, with the source size in brackets.
    dng.rangeStart = 5;
    dng.rangeEnd = 2;
    EXPECT_EQ(ExportDialog::formatSummaryText(dng), "DNG Sequence, Original (4096x2160)");

    // A positive fps wins over the preset and is rounded, so 29.97 with preset 0 gives 30FPS. With
    // fps at 0 the preset decides: 3 gives 50FPS and 9 gives 24FPS.
    struct Rate {
        float fps;
        int preset;
        const char* ends;
    };
    for (const Rate& r : {Rate{0.0f, 9, "24FPS"}, Rate{29.97f, 0, "30FPS"}, Rate{0.0f, 3, "50FPS"}}) {
        ExportItem item = makeItem("c.krvc", kH264);
        // An end of -1 removes the frames part, which leaves the rate as the last piece of text
        // and lets endsWith check it.
        item.rangeEnd = -1;
        item.uiParams.fps = r.fps;
        item.uiParams.emsubFPS = r.preset;
        EXPECT_TRUE(ExportDialog::formatSummaryText(item).endsWith(QLatin1String(r.ends)))
            << ExportDialog::formatSummaryText(item).toStdString();
    }
    // An unlisted format is shown by its number and without a rate. A source width of 0 leaves the
    // size out after Original. The range 0-9 is the one makeItem sets.
    ExportItem unknown = makeItem("d.krvc", 42);
    unknown.sourceWidth = 0;
    EXPECT_EQ(ExportDialog::formatSummaryText(unknown), "Format 42, Original, Frames 0-9 (10 frames)");
}

TEST_F(ExportDialogTest, DurationTexts)
{
    // Hours appear from 3600 seconds on, so 3599 is still 59:59. The larger value splits as 12 *
    // 3600 + 34 * 60 + 56 = 45296. A negative count means the time is unknown and gives dashes.
    // Both formatters must agree on each value.
    const std::pair<int, const char*> cases[] = {
        {0, "00:00"}, {59, "00:59"}, {3599, "59:59"}, {3600, "01:00:00"}, {45296, "12:34:56"}, {-1, "--:--"}};
    for (const auto& [secs, text] : cases) {
        EXPECT_EQ(ExportDialog::formatDuration(secs), text) << secs;
        EXPECT_EQ(ExportDialog::formatRemaining(secs), text) << secs;
    }
}

TEST_F(ExportDialogTest, CurrentItemFollowsIndexSelectionAndInspection)
{
    auto d = makeDialog();
    auto* name = child<QLabel>(d.get(), "label_filename");
    struct Case {
        bool batch;
        int selected;
        int index;
        const char* shown;
    };
    // A valid index wins, as the last row shows. Index 7 is out of range for three items: a single
    // export then falls back to its selected item, clamped into the list (5 becomes 2, -1 becomes
    // 0), while a batch falls back to item 0 and ignores the selection.
    const Case cases[] = {
        {false, 5, 7, "clip2.krvc"},
        {false, -1, 7, "clip0.krvc"},
        {true, 5, 7, "clip0.krvc"},
        {false, 5, 1, "clip1.krvc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        d->SetOutPath(makeItems(3), QStringLiteral("/out"), c.batch, c.selected);
        d->updateCurrentItemView(c.index);
        EXPECT_EQ(name->property("fullText").toString(), c.shown);
        EXPECT_EQ(name->toolTip(), QDir(QStringLiteral("/out")).filePath(QLatin1String(c.shown)));
    }

    // A left click on row 1 inspects it; the card keeps showing it while the
    // current item moves on, and a second click ends the inspection.
    d->SetOutPath(makeItems(3), QStringLiteral("/out"), true, -1);
    QWidget* row1 = row(*d, 1);
    QTest::mouseClick(row1, Qt::LeftButton);
    // The current item moves to 2 while row 1 is inspected. The card must not follow yet, but the
    // move has to be remembered, since ending the inspection below shows clip2 at once.
    d->updateCurrentItemView(2);
    EXPECT_EQ(name->property("fullText").toString(), "clip1.krvc");
    EXPECT_EQ(child<QLabel>(d.get(), "label_2")->text(), "SELECTED TASK");
    EXPECT_TRUE(row1->property("selectedTask").toBool());
    QTest::mouseClick(row1, Qt::LeftButton);
    EXPECT_EQ(name->property("fullText").toString(), "clip2.krvc");
    EXPECT_EQ(child<QLabel>(d.get(), "label_2")->text(), "CURRENT CLIP");

    // A reported target replaces the folder-plus-name tool tip.
    d->handle_show_export_target(2, QStringLiteral("/elsewhere/clip2_out.mp4"));
    EXPECT_EQ(name->toolTip(), "/elsewhere/clip2_out.mp4");
}

TEST_F(ExportDialogTest, CompletedBatchItemsAreRequestedOnce)
{
    auto items = makeItems(4);
    // Item 3 loses its id so that the second half can check how an item without one is requested.
    items[3].id.clear();
    auto d = makeDialog();
    d->SetOutPath(items, QStringLiteral("/out"), true, -1);
    QSignalSpy spy(d.get(), &ExportDialog::RemoveQueueItemsRequested);
    // Two successes and one failure: the request must name items 0 and 1 and leave out the failed
    // item 2. Ids and paths travel as two lists in the same order.
    d->handle_file_completed(0, true);
    d->handle_file_completed(1, true);
    d->handle_file_completed(2, false);
    d->removeCompletedItems();
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy[0][0].toStringList(), (QStringList{"id-0", "id-1"}));
    EXPECT_EQ(spy[0][1].toStringList(), (QStringList{"/clips/clip0.krvc", "/clips/clip1.krvc"}));
    // Items already asked for are not asked for again, so a repeated call emits nothing.
    d->removeCompletedItems();
    EXPECT_EQ(spy.count(), 1);

    // An id-less item is named by its path; unchecked, nothing is asked
    // until the box is checked again.
    auto* box = child<QCheckBox>(d.get(), "checkBox_removeAfterExport");
    box->setChecked(false);
    EXPECT_FALSE(QSettings().value(QStringLiteral("export/removeAfterExport")).toBool());
    // This completion arrives while the box is unchecked. It must stay pending instead of being
    // dropped, so that checking the box later still requests it, and without items 0 and 1 coming
    // along again.
    d->handle_file_completed(3, true);
    settle();
    d->removeCompletedItems();
    EXPECT_EQ(spy.count(), 1);
    box->setChecked(true);
    d->removeCompletedItems();
    ASSERT_EQ(spy.count(), 2);
    // The marker fills the id's place, which keeps the id list as long as the path list; the path
    // then identifies the item.
    EXPECT_EQ(spy[1][0].toStringList(), QStringList{"__PATH_FALLBACK__"});
    EXPECT_EQ(spy[1][1].toStringList(), QStringList{"/clips/clip3.krvc"});
}

TEST_F(ExportDialogTest, SingleItemRemovalIsRequestedOnce)
{
    auto d = makeDialog();
    d->SetOutPath({makeItem("x.krvc", kH264, "X")}, QStringLiteral("/out"), false, 0);
    QSignalSpy one(d.get(), &ExportDialog::RemoveQueueItemRequested);
    QSignalSpy many(d.get(), &ExportDialog::RemoveQueueItemsRequested);
    // In a single-item export the completion itself emits the request, through the one-item
    // signal. The same completion reported twice must still give one request.
    d->handle_file_completed(0, true);
    d->handle_file_completed(0, true);
    ASSERT_EQ(one.count(), 1);
    EXPECT_EQ(one[0][0].toString(), "X");
    d->removeCompletedItems(); // never for a single-item export
    EXPECT_EQ(many.count(), 0);
    EXPECT_EQ(d->state(), ExportDialog::Finished);

    // A new SetOutPath starts over, so item 0 can be requested again. Without an id the request
    // goes through the list signal, because that one also carries the path.
    d->SetOutPath({makeItem("y.krvc", kH264)}, QStringLiteral("/out"), false, 0);
    d->handle_file_completed(0, true);
    ASSERT_EQ(many.count(), 1);
    EXPECT_EQ(many[0][0].toStringList(), QStringList{"__PATH_FALLBACK__"});
}

TEST_F(ExportDialogTest, NoFolderShowsTheRequiredBoxAndKeysPressNothing)
{
    BoxRecorder boxes;
    auto d = makeDialog(&boxes);
    d->SetOutPath(makeItems(2), QString(), true, -1);
    d->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(d.get()));
    auto* start = child<QPushButton>(d.get(), "pushButton_startpause");
    // Any key that got through would show: Start would record a box, since no folder is set, and
    // Cancel would close the dialog. The two checks after the loop cover both.
    for (const char* name : {"pushButton_startpause", "pushButton_cancel", "pushButton_browse"})
        for (Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter})
            QTest::keyClick(child<QPushButton>(d.get(), name), key);
    QTest::keyClick(d.get(), Qt::Key_Space);
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_TRUE(d->isVisible());

    // The mouse does press the button, so the silence above comes from how keys are handled and
    // not from a disabled button.
    QTest::mouseClick(start, Qt::LeftButton);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].title, "Export Folder Required");
    EXPECT_EQ(boxes.boxes[0].message, "Please choose an export folder before exporting.");
    EXPECT_FALSE(boxes.boxes[0].cancelVisible);
    EXPECT_EQ(boxes.boxes[0].confirmText, "OK");
    EXPECT_EQ(boxes.boxes[0].confirmWidth, 120);
    // A refused start leaves the dialog ready, and the manager must not have begun a run.
    EXPECT_EQ(d->state(), ExportDialog::Ready);
    EXPECT_FALSE(managerOf(*d)->isRunning());

    // Without items the box shows as well; Escape with no run rejects.
    d->SetOutPath({}, QString(), true, -1);
    QTest::mouseClick(start, Qt::LeftButton);
    // The recorder keeps the first box, so the count goes from 1 to 2.
    EXPECT_EQ(boxes.boxes.size(), 2u);
    QTest::keyClick(d.get(), Qt::Key_Escape);
    EXPECT_FALSE(d->isVisible());
}

TEST_F(ExportDialogTest, BrowseWritesTheFolderAndAnnouncesIt)
{
    QTemporaryDir dir;
    auto d = makeDialog();
    // Neither gone nor deeper exists, so the chooser must start at the nearest folder above them
    // that does, which is the temporary directory.
    d->SetOutPath(makeItems(1), dir.filePath(QStringLiteral("gone/deeper")), false, 0);
    QString startSeen;
    QString answer;
    // The answer is captured by reference, so the same chooser first returns an empty string,
    // meaning cancelled, and after the assignment below a folder.
    d->setFolderChooser([&](QWidget*, const QString& title, const QString& start) {
        EXPECT_EQ(title, "Select export directory");
        startSeen = start;
        return answer;
    });
    QSignalSpy spy(d.get(), &ExportDialog::OutPathSelected);
    child<QPushButton>(d.get(), "pushButton_browse")->click();
    EXPECT_EQ(startSeen, QFileInfo(dir.path()).absoluteFilePath());
    // A cancelled chooser announces nothing and stores no last folder.
    EXPECT_EQ(spy.count(), 0);
    EXPECT_FALSE(QSettings().contains(QStringLiteral("lastExportDir")));

    answer = dir.path();
    // An accepted folder must reach four places: the signal, the two settings keys and the field's
    // tool tip.
    child<QPushButton>(d.get(), "pushButton_browse")->click();
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy[0][0].toString(), dir.path());
    EXPECT_EQ(QSettings().value(QStringLiteral("lastExportDir")).toString(), dir.path());
    EXPECT_TRUE(QSettings().value(QStringLiteral("lastExportDirUserSelected")).toBool());
    EXPECT_EQ(child<QLineEdit>(d.get(), "lineEdit_path")->toolTip(), dir.path());
    // No path at all starts at the home directory. For a path whose parents are missing the climb
    // stops at the root.
    EXPECT_EQ(korvane::app::ui::ChooserStart(QString()).folder(), QDir::homePath());
    EXPECT_EQ(korvane::app::ui::ChooserStart(QStringLiteral("/no-such-root-folder/x")).folder(),
              QStringLiteral("/"));
}

TEST_F(ExportDialogTest, SameStateTwiceChangesNothing)
{
    auto d = makeDialog();
    d->SetOutPath(makeItems(1), QStringLiteral("/out"), false, 0);
    // Polish events that reach the dialog are counted as the sign of a restyle. The filter returns
    // false so that each event still takes its normal course.
    int polishes = 0;
    struct Counter : QObject {
        int* n;
        explicit Counter(int* c) : n(c) {}
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Polish)
                ++*n;
            return false;
        }
    } counter(&polishes);
    d->installEventFilter(&counter);
    d->updateButtonState(ExportDialog::Cancelling);
    // The first change may polish the dialog any number of times. What matters is that repeating
    // the state adds nothing to this count.
    const int afterFirst = polishes;
    EXPECT_EQ(d->property("exportState").toString(), "cancelling");
    EXPECT_FALSE(child<QPushButton>(d.get(), "pushButton_cancel")->isEnabled());
    EXPECT_EQ(trimmedText(*d, "pushButton_cancel"), "Cancelling...");
    d->updateButtonState(ExportDialog::Cancelling);
    EXPECT_EQ(polishes, afterFirst);
    // A value outside the known states is treated as ready.
    d->updateButtonState(99);
    EXPECT_EQ(d->property("exportState").toString(), "ready");
}

TEST_F(ExportDialogTest, TaskListHeightAndActiveRow)
{
    auto d = makeDialog();
    d->SetOutPath(makeItems(10), QStringLiteral("/out"), true, -1);
    QListWidget* list = taskList(*d);
    EXPECT_EQ(list->count(), 10);
    // Ten rows do not make the list taller than 190, which is five times the 38 an empty list
    // keeps as its maximum; further rows are reached by scrolling.
    EXPECT_EQ(list->height(), 190);
    EXPECT_EQ(list->maximumHeight(), 190);
    // SetOutPath makes row 0 both the active and the selected one before anything runs.
    EXPECT_TRUE(row(*d, 0)->property("activeTask").toBool());
    EXPECT_TRUE(row(*d, 0)->property("selectedTask").toBool());
    EXPECT_FALSE(row(*d, 1)->property("selectedTask").toBool());
    EXPECT_EQ(pill(*d, 3)->text(), "WAITING");
    EXPECT_EQ(pill(*d, 3)->toolTip(), "Waiting to export");

    d->SetOutPath({}, QStringLiteral("/out"), true, -1);
    EXPECT_TRUE(list->isHidden());
    EXPECT_EQ(list->maximumHeight(), 38);
}

TEST_F(ExportDialogTest, RowStatesAndErrorPills)
{
    BoxRecorder boxes;
    auto d = makeDialog(&boxes);
    d->SetOutPath(makeItems(5), QStringLiteral("/out"), true, -1);

    d->updateTaskStatusRow(0, QStringLiteral("DONE"), QStringLiteral("done"));
    // A finished row is final: a late running report must change neither its stored state nor its
    // pill.
    d->updateTaskStatusRow(0, QStringLiteral("Exporting"), QStringLiteral("running"));
    EXPECT_EQ(status(*d, 0), "done");
    EXPECT_EQ(pill(*d, 0)->text(), "DONE");
    EXPECT_EQ(pill(*d, 0)->toolTip(), "Export completed successfully");

    // The reported message is kept with the row. That is what enables the pill and lets a click
    // open the details.
    d->handle_export_error(1, QStringLiteral("bad <b>frame</b> & more"));
    EXPECT_EQ(status(*d, 1), "failed");
    EXPECT_TRUE(pill(*d, 1)->isEnabled());
    EXPECT_TRUE(pill(*d, 1)->toolTip().startsWith("Click to view error details:"));
    pill(*d, 1)->click();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].title, "Export Error");
    // The box message is HTML. Rendering it and reading back the plain text shows that the markup
    // in the error was escaped and appears as typed.
    QTextDocument shown;
    shown.setHtml(boxes.boxes[0].message);
    EXPECT_EQ(shown.toPlainText(), "bad <b>frame</b> & more");

    // This row fails without a stored message, so there is nothing to open: the pill stays
    // disabled and its tool tip is just the row text.
    d->updateTaskStatusRow(2, QStringLiteral("ERROR"), QStringLiteral("failed"));
    EXPECT_FALSE(pill(*d, 2)->isEnabled());
    EXPECT_EQ(pill(*d, 2)->toolTip(), "ERROR");
    EXPECT_EQ(pill(*d, 2)->property("taskState").toString(), "failed");

    // Counting starts here, so log lines from the updates above do not matter. With five rows, -1
    // and 5 lie just outside the valid range 0 to 4, and each must be dropped with one log line.
    korvane::test::LogSince log;
    d->updateTaskStatusRow(-1, QStringLiteral("DONE"), QStringLiteral("done"));
    d->updateTaskStatusRow(5, QStringLiteral("DONE"), QStringLiteral("done"));
    EXPECT_EQ(log.count("ExportDialog: updateTaskStatusRow dropped out-of-range index="), 2);

    // Inspecting row 3 ends when row 4 becomes active, not when row 3 does.
    QTest::mouseClick(row(*d, 3), Qt::LeftButton);
    d->setActiveTask(3);
    EXPECT_TRUE(row(*d, 3)->property("inspectedTask").toBool());
    d->setActiveTask(4);
    EXPECT_FALSE(row(*d, 3)->property("inspectedTask").toBool());
    EXPECT_TRUE(row(*d, 4)->property("selectedTask").toBool());
}

// A long run keeps task-row widgets near the list's view only; a row updated
// while it had none shows its state, pill and active mark when scrolled in.
TEST_F(ExportDialogTest, ALongRunMakesRowWidgetsNearTheViewOnly)
{
    constexpr int kItems = 400;
    BoxRecorder boxes;
    auto d = makeDialog(&boxes);
    d->SetOutPath(makeItems(kItems), QStringLiteral("/out"), true, -1);
    d->show();
    settle();
    QListWidget* list = taskList(*d);
    // itemWidget() is null for a row without a widget, so this counts the row widgets that exist
    // right now.
    const auto widgets = [list] {
        int count = 0;
        for (int i = 0; i < list->count(); ++i)
            count += list->itemWidget(list->item(i)) ? 1 : 0;
        return count;
    };
    EXPECT_LT(widgets(), 48);
    constexpr int kFar = 300;
    // The updates below are meant to hit rows that have no widget yet; without this check the test
    // could pass without covering that case.
    ASSERT_EQ(row(*d, kFar), nullptr);
    d->updateTaskStatusRow(kFar, QStringLiteral("DONE"), QStringLiteral("done"));
    d->handle_export_error(kFar + 1, QStringLiteral("bad frame"));
    // Activating row 302 brings it into view, and the widgets made for it and its neighbours must
    // pick up the states reported before.
    d->setActiveTask(kFar + 2);
    settle();
    for (int i : {kFar, kFar + 1, kFar + 2})
        ASSERT_NE(row(*d, i), nullptr) << i;
    EXPECT_EQ(status(*d, kFar), "done");
    EXPECT_EQ(pill(*d, kFar)->text(), "DONE");
    EXPECT_EQ(pill(*d, kFar)->toolTip(), "Export completed successfully");
    EXPECT_EQ(pill(*d, kFar)->property("taskState").toString(), "done");
    EXPECT_TRUE(pill(*d, kFar + 1)->isEnabled());
    EXPECT_TRUE(pill(*d, kFar + 1)->toolTip().startsWith("Click to view error details:"));
    EXPECT_TRUE(row(*d, kFar + 2)->property("activeTask").toBool());
    EXPECT_FALSE(row(*d, kFar)->property("activeTask").toBool());
    // Row 303 was never updated. It shows that a fresh widget starts as waiting and takes nothing
    // over from the updated rows beside it.
    EXPECT_EQ(pill(*d, kFar + 3)->text(), "WAITING");
    EXPECT_EQ(pill(*d, kFar + 3)->toolTip(), "Waiting to export");
    // Scrolling away must also release widgets: row 0 has lost its own, and the total stays under
    // the same bound as before.
    EXPECT_EQ(row(*d, 0), nullptr);
    EXPECT_LT(widgets(), 48);
}

TEST_F(ExportDialogTest, OutputMenuOnlyForDoneRowsWithAnExistingTarget)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("out.mp4"));
    // An empty file is enough, since only its existence counts. The temporary QFile closes it at
    // the end of this statement.
    QFile(target).open(QIODevice::WriteOnly);
    UrlRecorder urls;
    RevealRecorder reveals;
    auto d = makeDialog();
    d->SetOutPath(makeItems(2), dir.path(), true, -1);
    d->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(d.get()));
    QListWidget* list = taskList(*d);
    // The menu takes a point in the list's viewport, which is the coordinate system
    // visualItemRect() uses. The dialog has to be shown first so that the rows have positions.
    auto rowPoint = [&](int i) { return list->visualItemRect(list->item(i)).center(); };
    auto card = [&] { return d->findChild<korvane::app::ui::PopupActionCard*>(); };

    d->handle_show_export_target(0, target);
    // The target is known and exists on disk, so the row still running is the one reason for no
    // menu.
    d->showTaskOutputContextMenu(rowPoint(0)); // running
    EXPECT_EQ(card(), nullptr);
    d->handle_file_completed(0, true);
    d->showTaskOutputContextMenu(rowPoint(0));
    ASSERT_NE(card(), nullptr);
    // The card's signal is emitted directly instead of clicking an entry. Action 0 opens the file
    // through the URL handler, and action 1 reveals it through the backend.
    emit card()->actionTriggered(0);
    ASSERT_EQ(urls.urls.size(), 1);
    EXPECT_EQ(urls.urls[0], QUrl::fromLocalFile(QFileInfo(target).absoluteFilePath()));
    emit card()->actionTriggered(1);
    ASSERT_EQ(reveals.shown.size(), 1);
    EXPECT_EQ(reveals.shown[0], QUrl::fromLocalFile(QFileInfo(target).absoluteFilePath()));
    card()->close();
    // The old card has to be gone before the last check, or the lookup would find it and not the
    // absence of a new one.
    settle();

    // The row is still done, but its file no longer exists. The menu therefore checks the disk
    // when it is asked for and does not rely on the earlier completion.
    QFile::remove(target);
    d->showTaskOutputContextMenu(rowPoint(0));
    EXPECT_EQ(card(), nullptr);
}

TEST_F(ExportDialogTest, LateSmallerReportKeepsTheTaskAtItsPeak)
{
    auto d = makeDialog();
    d->SetOutPath(makeItems(2), QStringLiteral("/out"), true, -1);
    d->handle_show_export_target(0, QStringLiteral("/out/a.mp4"));
    d->handle_show_progressbar(100, QString(), 4, 0);
    // The value falls from 100 to 40 within the same file. The card must keep the highest value
    // seen.
    d->handle_show_progressbar(40, QString(), 5, 3);
    EXPECT_TRUE(child<QLabel>(d.get(), "label_current")->text().endsWith(QLatin1String("100%")));
}

TEST_F(ExportDialogTest, FinalizingShowsOnRowCardAndButton)
{
    auto d = makeDialog();
    d->SetOutPath(makeItems(2), QStringLiteral("/out"), true, -1);
    d->handle_show_export_target(0, QStringLiteral("/out/a.mp4"));
    // The last argument is the remaining time in seconds. -1 means unknown and shows dashes, while
    // -2, used below, marks the finalizing phase and replaces both the time and the button text.
    d->handle_show_progressbar(30, QString(), 2, -1);
    EXPECT_EQ(child<QLabel>(d.get(), "label_timec")->text(), "00:02 (--:--)");
    d->handle_show_progressbar(90, QString(), 3, -2);
    EXPECT_EQ(pill(*d, 0)->text(), "Finalizing");
    EXPECT_EQ(trimmedText(*d, "pushButton_startpause"), "Finalizing...");
    EXPECT_FALSE(child<QPushButton>(d.get(), "pushButton_startpause")->isEnabled());
    EXPECT_TRUE(child<QLabel>(d.get(), "label_current")->text().startsWith("Finalizing..."));
    EXPECT_TRUE(child<QLabel>(d.get(), "label_timec")->text().endsWith(" (Finalizing...)"));
}

// A file that fails or is cancelled while it finalizes: the card and the
// overall line say how it ended, not that it still finalizes at 99 %.
TEST_F(ExportDialogTest, AFileEndingBadlyWhileItFinalizesSaysHowItEnded)
{
    struct Case {
        const char* what;
        bool batch;
        // Performs the ending under test on a dialog that is finalizing its last file, using the
        // slots a worker would reach.
        std::function<void(ExportDialog&)> end;
        const char* card;
        const char* overall;
    };
    // Failure is covered with and without a message before the completion. In the last row no
    // completion arrives for the file, so the end of the run has to turn it into cancelled.
    const Case cases[] = {
        {"single, error then completion", false,
         [](ExportDialog& d) {
             d.handle_export_error(0, QStringLiteral("The name is taken"));
             d.handle_file_completed(0, false);
         },
         "Failed", "Failed"},
        {"single, completion without a message", false, [](ExportDialog& d) { d.handle_file_completed(0, false); },
         "Failed", "Failed"},
        {"batch, the last file fails", true,
         [](ExportDialog& d) {
             d.handle_export_error(1, QStringLiteral("The name is taken"));
             d.handle_file_completed(1, false);
         },
         "Failed", "Failed"},
        {"batch, the worker ends before the last file", true, [](ExportDialog& d) { d.onExportFinished(); },
         "Cancelled", "Cancelled"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BoxRecorder boxes;
        auto d = makeDialog(&boxes);
        const int last = c.batch ? 1 : 0;
        d->SetOutPath(makeItems(last + 1), QStringLiteral("/out"), c.batch, c.batch ? -1 : 0);
        // In a batch the first file succeeds beforehand, so the bad ending falls on the last file
        // and nothing follows that could overwrite the texts.
        if (c.batch) {
            d->handle_show_export_target(0, QStringLiteral("/out/a.mp4"));
            d->handle_show_progressbar(100, QString(), 3, 0);
            d->handle_file_completed(0, true);
        }
        d->handle_show_export_target(last, QStringLiteral("/out/b.mp4"));
        d->handle_show_progressbar(99, QString(), 6, -2);
        d->handle_show_all_progressbar(99, last, 7, -2);
        // The finalizing text must really be on screen first, or its absence afterwards would
        // prove nothing.
        ASSERT_EQ(child<QLabel>(d.get(), "label_timea")->text().toStdString(), "00:07 (Finalizing...)");
        c.end(*d);
        settle();

        EXPECT_EQ(child<QLabel>(d.get(), "label_current")->text().toStdString(), c.card);
        EXPECT_EQ(child<QLabel>(d.get(), "label_overall_percent")->text().toStdString(), c.overall);
        // The elapsed time stays as last reported and only the bracketed part goes.
        EXPECT_EQ(child<QLabel>(d.get(), "label_timea")->text().toStdString(), "00:07");
        const QString cardTime = child<QLabel>(d.get(), "label_timec")->text();
        EXPECT_FALSE(cardTime.contains(QLatin1Char('('))) << cardTime.toStdString();
        EXPECT_NE(trimmedText(*d, "pushButton_startpause"), "Finalizing...");
        // The QLatin1String makes this a comparison of text; two plain char pointers would be
        // compared by address.
        EXPECT_EQ(status(*d, last), c.card == QLatin1String("Failed") ? "failed" : "cancelled");
    }
}

TEST_F(ExportDialogTest, OverallProgressLogsOnlyOnBigSteps)
{
    auto d = makeDialog();
    d->SetOutPath(makeItems(3), QStringLiteral("/out"), true, -1);
    // This first report sets the value later steps are measured from, and it comes before the log
    // capture so that its own line is not counted.
    d->handle_show_all_progressbar(0, 0, 0, -1);
    korvane::test::LogSince log;
    // 3 and 7 are too close to 0 to be logged. 12 is far enough and becomes the new reference, so
    // 13, one above it, stays silent.
    for (int v : {3, 7, 12, 13})
        d->handle_show_all_progressbar(v, 0, 1, 9);
    const auto lines = log.lines();
    int logged = 0;
    for (const std::string& l : lines)
        if (l.find("ExportDialog::handle_show_all_progressbar value=") != std::string::npos) {
            ++logged;
            EXPECT_NE(l.find("value=12 fileIndex=0"), std::string::npos) << l;
        }
    EXPECT_EQ(logged, 1);
    // The log is thinned out but the display is not: label and bar show 13, the last value, which
    // was not logged.
    EXPECT_EQ(child<QLabel>(d.get(), "label_overall_percent")->text(), "13%");
    EXPECT_EQ(child<QProgressBar>(d.get(), "progressBar_all")->value(), 13);
    // In the overall line a known remaining time is written with a leading minus.
    EXPECT_EQ(child<QLabel>(d.get(), "label_timea")->text(), "00:01 (-00:09)");
}

TEST_F(ExportDialogTest, ManyBatchErrorsGiveOneShortenedSummary)
{
    BoxRecorder boxes;
    auto d = makeDialog(&boxes);
    d->SetOutPath(makeItems(25), QStringLiteral("/out"), true, -1);
    d->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(d.get()));
    // In a batch the errors are collected and shown together when the run ends, not in a box for
    // each one.
    for (int i = 0; i < 25; ++i)
        d->handle_export_error(i, QStringLiteral("boom %1").arg(i));
    d->onExportFinished();
    settle();
    ASSERT_EQ(boxes.count("Export Summary"), 1);
    const QString message = boxes.boxes.back().message;
    EXPECT_TRUE(message.startsWith("<html><body>25 of 25 failed:<br>")) << message.toStdString();
    // The list stops after 20 entries, so 25 errors leave 25 - 20 = 5 for the closing line. The 25
    // of 25 in the heading still counts them all.
    EXPECT_EQ(message.count(QStringLiteral("Item ")), 20);
    EXPECT_TRUE(message.contains("... and 5 more issues"));
    EXPECT_TRUE(message.contains("[H.264 (MP4), 64x32]"));
    EXPECT_EQ(d->state(), ExportDialog::Failed);
    EXPECT_EQ(trimmedText(*d, "pushButton_startpause"), "Failed");
    EXPECT_EQ(child<QProgressBar>(d.get(), "progressBar_all")->property("progressState").toString(), "warning");

    // In the failed state the main button closes the dialog. Closing must not bring up the summary
    // a second time.
    child<QPushButton>(d.get(), "pushButton_startpause")->click();
    settle();
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(boxes.count("Export Summary"), 1);
}

TEST_F(ExportDialogTest, SummaryShowsNamesAndMessagesAsTyped)
{
    BoxRecorder boxes;
    auto items = makeItems(3);
    // The name holds characters that HTML would treat as markup, so both the row label and the
    // summary have to show them literally.
    items[0].fileName = "a<b&c.krvc";
    auto d = makeDialog(&boxes);
    d->SetOutPath(items, QStringLiteral("/out"), true, -1);
    EXPECT_EQ(row(*d, 0)->findChild<QLabel*>(QStringLiteral("taskStatusName"))->textFormat(), Qt::PlainText);
    d->handle_export_error(0, QStringLiteral("disk <full> & gone"));
    // Index -1 reports an error that belongs to no item. It ends the run by itself, with no call
    // to onExportFinished, and counts as one entry: with the error of item 0 that makes 2 of 3.
    d->handle_export_error(-1, QStringLiteral("worker died"));
    EXPECT_EQ(d->state(), ExportDialog::Failed);
    settle();
    ASSERT_EQ(boxes.count("Export Summary"), 1);
    QTextDocument shown;
    shown.setHtml(boxes.boxes.back().message);
    const QString text = shown.toPlainText();
    EXPECT_TRUE(text.startsWith("2 of 3 failed:")) << text.toStdString();
    EXPECT_TRUE(text.contains("Global export error")) << text.toStdString();
    // The name and its format tag stand apart.
    EXPECT_TRUE(text.contains("Item 1 of 3: a<b&c.krvc [H.264 (MP4), 64x32]")) << text.toStdString();
    EXPECT_TRUE(text.contains("disk <full> & gone")) << text.toStdString();
    // The global entry carries no format tag.
    EXPECT_FALSE(text.contains("Global export error["));
}

TEST_F(ExportDialogTest, ThemeSwitchReloadsIconsAndDivider)
{
    auto d = makeDialog(nullptr, nullptr, 0);
    auto* divider = child<QFrame>(d.get(), "headerDivider");
    // The style sheet is kept as text, so a changed string after the switch shows that the divider
    // was restyled for the new theme.
    const QString light = divider->styleSheet();
    d->applyTheme(1);
    EXPECT_NE(divider->styleSheet(), light);
    EXPECT_TRUE(divider->styleSheet().startsWith("QFrame#headerDivider { background: "));
    EXPECT_FALSE(child<QPushButton>(d.get(), "pushButton_startpause")->icon().isNull());
    EXPECT_FALSE(child<QPushButton>(d.get(), "pushButton_cancel")->icon().isNull());
}

} // namespace

#include "export_dialog_uitest.moc"
