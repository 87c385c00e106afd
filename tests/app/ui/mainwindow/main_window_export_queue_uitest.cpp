// From clips to exports: the render-settings dialog's records are queued in
// steps of four with the open clip's live range, a missing folder queues
// nothing, the queue is exported whole or by selection through the export
// dialog (end to end with this build's exporters), every road gives each
// item its own clip's output size, fit rule and desqueeze, the dialogs get
// their providers, and the folders come back at start-up.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QSettings>

#include <filesystem>
#include <map>

#include "MainWindowTestAccess.h"
#include "app/export/run/ExportDispatch.h"
#include "app/export/run/ExportManager.h"
#include "app/ui/export/ExportDialog.h"
#include "app/ui/export/RenderSettingsDialog.h"
#include "app/ui/widgets/ExportDirectories.h"
#include "support/GLTestContext.h"
#include "support/LogCheck.h"

using Access = MainWindowTestAccess;
using korvane::test::LogCheck;
namespace fs = std::filesystem;

namespace {

// Valid frame indices run from 0 to 7. Both ends of a range belong to it, so a full range is 0 to
// kClipFrames - 1.
constexpr int kClipFrames = 8;

// Removes the stored folders and bad-pixel settings a new window would start from. It has to run
// before a window is built, because a window that already exists has taken its values.
void clearFolderKeys()
{
    QSettings settings;
    for (const char* key : {"lastImportDir", "lastExportDir", "lastExportDirUserSelected",
                            "badPixelCorrection/threshold", "badPixelCorrection/detectHot"})
        settings.remove(QLatin1String(key));
    settings.sync();
}

// Accepts the render-settings dialog with `action` (1 queue, 2 export now)
// into `folder`; `afterAccept` runs once the dialog has accepted.
std::function<int(QDialog&)> acceptRenderDialog(const QString& folder, int action,
                                                std::function<void()> afterAccept = {},
                                                std::function<int(ExportDialog&)> exportRunner = {})
{
    // The captures are copies, so the returned function may outlive this call; whatever the two
    // callbacks refer to must still be alive when a dialog opens. One runner serves both dialogs
    // of an Export Now: the render-settings dialog first, then the export dialog. An action other
    // than 1 takes the Export Now branch.
    return [=](QDialog& dialog) {
        if (auto* render = qobject_cast<korvane::app::ui::RenderSettingsDialog*>(&dialog)) {
            // The folder is filled in before the slot runs, so the dialog accepts with this folder
            // and not with its own suggestion.
            render->findChild<QLineEdit*>(QStringLiteral("outputRootEdit"))->setText(folder);
            if (action == 1)
                render->onAddToQueueClicked();
            else
                render->onExportNowClicked();
            // Runs before the result goes back to the window, so a test can change the disk
            // between the dialog's acceptance and the window's next step.
            if (afterAccept)
                afterAccept();
            return render->result();
        }
        // Without an exportRunner the export dialog returns 0, the value of QDialog::Rejected, and
        // no export starts.
        if (auto* exporter = qobject_cast<ExportDialog*>(&dialog))
            return exportRunner ? exportRunner(*exporter) : 0;
        return 0;
    };
}

// Starts the dialog's export and waits for its end.
int runExportToTheEnd(ExportDialog& dialog)
{
    // The confirmation is answered in code and must be set before the start; a real modal question
    // would wait for a user.
    dialog.setConfirmRunner([](korvane::app::ui::ConfirmDialog&) { return int(QDialog::Accepted); });
    dialog.on_pushButton_startpause_clicked();
    // Waiting runs the event loop, which the export needs to report its progress. Failed ends the
    // wait too, so a broken export shows up at once and not after the 180 seconds; the check below
    // then tells the two ends apart.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return dialog.state() == ExportDialog::Finished || dialog.state() == ExportDialog::Failed; }, 180000));
    EXPECT_EQ(dialog.state(), ExportDialog::Finished);
    // The value only satisfies the runner's signature. Success is judged by the expectations
    // above, so callers cannot read the outcome from it.
    return 0;
}

// Gives each test its own window and two temporary folders, one for source clips and one for
// exports. A test that needs start-up settings writes them first and then replaces the window.
class MainWindowExportQueue : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must come before freshWindow, which reads these keys while the window is being built.
        clearFolderKeys();
        ASSERT_TRUE(clips.isValid());
        ASSERT_TRUE(out.isValid());
        window = mwtest::freshWindow();
        model = Access::queueModel(*window);
    }
    void TearDown() override
    {
        // The window goes first, so that it cannot write a key again after the keys have been
        // cleared.
        window.reset();
        clearFolderKeys();
    }
    // Writes clip0.krvc, clip1.krvc and so on, and returns their paths in row order. The list must
    // be empty beforehand, since its whole count is compared with `count`. EXPECT is used because
    // ASSERT does not compile in a function that returns a value.
    QStringList importClips(int count)
    {
        QStringList paths;
        for (int i = 0; i < count; ++i)
            paths << mwtest::writeClip(QDir(clips.path()), QStringLiteral("clip%1.krvc").arg(i), kClipFrames);
        window->importFiles(paths);
        EXPECT_TRUE(mwtest::waitUntilIdle(*window));
        EXPECT_EQ(importList()->count(), count);
        return paths;
    }
    QListWidget* importList() { return Access::ui(*window).listWidget_import; }
    QListWidget* queueList() { return Access::ui(*window).listWidget_queue; }
    // Builds a queue item by hand, bypassing the dialog and the import list. The file need not
    // exist, which the test of missing files relies on. The 64x32 size has to agree with the
    // default size of mwtest::writeClip, and start and end are both included: 0 to 3 is four
    // frames.
    ExportItem queuedItem(const QString& clip, int formatId, int start, int end)
    {
        ExportItem item;
        item.filePath = clip.toStdString();
        item.fileName = QFileInfo(clip).fileName().toStdString();
        item.formatId = formatId;
        item.rangeStart = start;
        item.rangeEnd = end;
        item.rangeInitialized = true;
        item.sourceFrameCount = kClipFrames;
        item.sourceWidth = 64;
        item.sourceHeight = 32;
        item.uiParams.fps = 25.0f;
        item.outputDir = out.path().toStdString();
        return item;
    }
    QTemporaryDir clips;
    QTemporaryDir out;
    std::unique_ptr<MainWindow> window;
    // Belongs to the current window and is not owned here. After replacing `window`, fetch it
    // again before use.
    ExportQueueModel* model = nullptr;
};

// Row 0 is the open clip and row 2 has an unusable stored range; the others are plain. Five clips
// are one more than a step holds, so a second step is needed.
TEST_F(MainWindowExportQueue, FiveCheckedClipsAreQueuedInStepsWithTheOpenClipsLiveRange)
{
    importClips(5);
    FileInstance* reversed = Access::files(*window)->fileAt(2);
    ASSERT_NE(reversed, nullptr);
    // The start lies after the end although the range is marked as initialized. The queued item is
    // expected to fall back to the full range, 0 to 7.
    reversed->rangeStart = 6;
    reversed->rangeEnd = 2;
    reversed->rangeInitialized = true;
    // The live range 2 to 5 must win over whatever the record of row 0 holds.
    Access::setOpenClip(*window, 0, 2, 5);
    for (int row = 0; row < importList()->count(); ++row)
        importList()->item(row)->setCheckState(Qt::Checked);
    Access::setModalRunner(*window, acceptRenderDialog(out.path(), 1));

    ASSERT_TRUE(Access::addToQueue(*window));
    // Collects the progress texts as they change, skipping repeats because the wait below polls
    // far more often than the text changes. The dialog may already be gone when it is polled,
    // hence the null check.
    QStringList texts;
    const auto note = [&] {
        if (auto* dialog = Access::progressDialog(*window))
            if (texts.isEmpty() || texts.back() != dialog->textWidget()->text())
                texts << dialog->textWidget()->text();
    };
    // Catches the text that stands when addToQueue returns, before the event loop can run the next
    // step and replace it.
    note();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Noted before the toast is tested, so a text still on show in the final poll is not
            // lost.
            note();
            return mwtest::toastText() == QLatin1String("5 item(s) added to export queue");
        },
        5000));
    // Five clips in steps of four: the first step ends at 4, the second takes the one left and
    // ends at 5.
    EXPECT_EQ(texts, (QStringList{"Adding 4/5", "Adding 5/5"}));
    EXPECT_EQ(Access::progressDialog(*window), nullptr);

    ASSERT_EQ(model->Count(), 5);
    ASSERT_EQ(queueList()->count(), 5);
    const std::vector<ExportItem> items = model->Items();
    for (int row = 0; row < 5; ++row) {
        EXPECT_FALSE(items[row].id.empty());
        // The list row carries the model's id in its user role; this checks that rows and items
        // agree in order as well as in number.
        EXPECT_EQ(queueList()->item(row)->data(Qt::UserRole).toString().toStdString(), items[row].id);
    }
    EXPECT_EQ(items[0].rangeStart, 2);
    EXPECT_EQ(items[0].rangeEnd, 5);
    EXPECT_EQ(items[2].rangeStart, 0);
    EXPECT_EQ(items[2].rangeEnd, kClipFrames - 1);
    EXPECT_EQ(items[2].sourceWidth, 64);
    // Item 4 comes from the second step, so this also shows that the chosen folder carries over
    // between steps.
    EXPECT_EQ(items[4].outputDir, out.path().toStdString());
    EXPECT_EQ(Access::lastExportDir(*window), out.path());
}

TEST_F(MainWindowExportQueue, AFolderGoneAfterTheDialogQueuesNothing)
{
    importClips(1);
    Access::setOpenClip(*window, 0, 0, 3);
    QTemporaryDir gone;
    const QString path = gone.path();
    // The folder exists while the dialog accepts it and is removed before the window acts on the
    // result, so the window's own check is what must catch it.
    Access::setModalRunner(*window, acceptRenderDialog(path, 1, [&] { gone.remove(); }));
    EXPECT_FALSE(Access::addToQueue(*window));
    EXPECT_EQ(mwtest::toastText(), "Export folder not found or inaccessible");
    // Items are added through the event loop. Without this pause, an empty queue could simply mean
    // that the adding had not started yet.
    QTest::qWait(50);
    EXPECT_EQ(model->Count(), 0);
    EXPECT_EQ(queueList()->count(), 0);
}

TEST_F(MainWindowExportQueue, NothingToQueueIsToldAndNoDialogOpens)
{
    importClips(1);
    // The imported clip opens on its own; the current row must have no clip open.
    QCoreApplication::processEvents();
    // Cleared after the events above have run; in the other order, the automatic opening could set
    // it again.
    Access::clipReady(*window) = false;
    int dialogs = 0;
    // The comma operator counts the call and then returns 0, so an unexpected dialog is recorded
    // without blocking the test.
    Access::setModalRunner(*window, [&](QDialog&) { return ++dialogs, 0; });
    struct Case {
        int currentRow;
        const char* toast;
    };
    for (const Case& c : {Case{-1, "please choose export file"}, Case{0, "Cannot export: File error"}}) {
        {
            // Keeps the row change from opening the clip, which would make row 0 exportable. The
            // inner scope ends the blocking before addToQueue is called.
            const QSignalBlocker block(importList());
            importList()->setCurrentRow(c.currentRow);
        }
        EXPECT_FALSE(Access::addToQueue(*window)) << c.toast;
        EXPECT_EQ(mwtest::toastText(), c.toast);
    }
    EXPECT_EQ(dialogs, 0);
    Access::exportAll(*window);
    EXPECT_EQ(mwtest::toastText(), "The output list is empty");
    EXPECT_EQ(dialogs, 0);
}

TEST_F(MainWindowExportQueue, ExportAllWritesAVideoADngSequenceAndATrimmedClip)
{
    // The exporters reach OpenGL through the process-wide interface, as main registers it.
    korvane::test::registerQtPlatformGL();
    const QString clip = mwtest::writeClip(QDir(clips.path()), QStringLiteral("source.krvc"), kClipFrames);
    // Format 1 gives the .mp4, format 0 one DNG per frame and format 6 a .krvc. Ranges differ so
    // that the DNG count can be checked: 0 to 1 means two files.
    model->AddItems({queuedItem(clip, 1, 0, 3), queuedItem(clip, 0, 0, 1), queuedItem(clip, 6, 2, 5)});
    ASSERT_EQ(model->Count(), 3);
    Access::setModalRunner(*window, acceptRenderDialog(QString(), 0, {}, runExportToTheEnd));
    Access::exportAll(*window);

    std::map<std::string, int> files;
    int dngFolders = 0;
    // The walk is recursive because the DNG frames lie in a subfolder. The source clip is in the
    // other temporary folder, so a .krvc found here was exported.
    for (const auto& entry : fs::recursive_directory_iterator(out.path().toStdString())) {
        if (entry.is_regular_file())
            ++files[entry.path().extension().string()];
        else if (entry.is_directory())
            ++dngFolders;
    }
    EXPECT_EQ(files[".mp4"], 1);
    // Either spelling of the extension counts. Reading a missing key of the map yields 0, so the
    // sum is right whichever one is used.
    EXPECT_EQ(files[".DNG"] + files[".dng"], 2);
    EXPECT_EQ(dngFolders, 1);
    EXPECT_EQ(files[".krvc"], 1);
}

// The exporter of a scripted run records what its dialog handed the manager.
struct ProviderProbe {
    std::vector<korvane::core::BadPixelCorrectionParams> badPixels;
    std::vector<bool> rawProcessors;

    // The returned function refers to this probe, which must therefore outlive the export. It
    // swaps the manager's services before starting, then waits for the end as a real run does.
    std::function<int(ExportDialog&)> runner()
    {
        return [this](ExportDialog& dialog) {
            korvane::app::ExportManagerServices services;
            services.exportVideo = [this](const korvane::app::VideoExportContext& c, int, ExportProgressCallback,
                                          ExportOverallProgressCallback, uint64_t, uint64_t, auto) {
                badPixels.push_back(c.badPixelParams);
                rawProcessors.push_back(static_cast<bool>(c.rawPostProcessor));
                korvane::app::VideoExportResult r;
                // Reporting the planned number of frames as delivered lets the manager finish
                // normally although nothing is encoded or written.
                r.framesDelivered = r.plannedFrames = c.plannedFrames;
                r.outputPath = c.outputPath;
                return r;
            };
            dialog.findChild<korvane::app::ExportManager*>()->setServices(services);
            return runExportToTheEnd(dialog);
        };
    }
};

TEST_F(MainWindowExportQueue, QueueExportsFollowTheBadPixelControlsAndExportNowTakesTheDefaults)
{
    // Stored after SetUp has built its window, so a second window is needed to pick it up. 150
    // differs from the default of 100, which makes the two sources distinguishable below.
    QSettings().setValue(QStringLiteral("badPixelCorrection/threshold"), 150);
    window = mwtest::freshWindow();
    model = Access::queueModel(*window);
    const QStringList paths = importClips(1);
    Access::setOpenClip(*window, 0, 0, 1);

    ProviderProbe probe;
    // Action 2 takes the render-settings dialog to Export Now; the export dialog that follows goes
    // to the probe.
    Access::setModalRunner(*window, acceptRenderDialog(out.path(), 2, {}, probe.runner()));
    ASSERT_TRUE(Access::addToQueue(*window));
    model->AddItems({queuedItem(paths.front(), 1, 0, 1)});
    Access::exportAll(*window);

    // One entry from Export Now and one from Export All. Had Export Now also put its clip in the
    // queue, Export All would have exported two items and the count would be 3.
    ASSERT_EQ(probe.badPixels.size(), 2u);
    // Export now: the manager's own settings; export all: the window's.
    EXPECT_EQ(probe.badPixels[0].threshold, 100);
    EXPECT_EQ(probe.badPixels[1].threshold, 150);
    for (const auto& params : probe.badPixels)
        EXPECT_FALSE(params.enabled);
    EXPECT_EQ(probe.rawProcessors, (std::vector<bool>{false, false}));
}

TEST_F(MainWindowExportQueue, ASelectionLeavesOutRowsWhoseFileIsGone)
{
    const QString clip = mwtest::writeClip(QDir(clips.path()), QStringLiteral("here.krvc"), kClipFrames);
    // The second path is never written, so its row is in the queue without a file behind it.
    model->AddItems({queuedItem(clip, 1, 0, 1), queuedItem(clips.filePath("gone.krvc"), 1, 0, 1)});
    // The tab decides what exportOne works on: with tab 1 in front it takes the checked rows of
    // the queue, as source=queue in the log confirms.
    Access::ui(*window).tabWidget->setCurrentIndex(1);
    QListWidget* panelList = static_cast<QueuePanelWidget*>(Access::queuePanel(*window))->listWidget();
    int dialogs = 0;
    Access::setModalRunner(*window, [&](QDialog&) { return ++dialogs, 0; });

    LogCheck log;
    panelList->item(0)->setCheckState(Qt::Checked);
    panelList->item(1)->setCheckState(Qt::Checked);
    Access::exportOne(*window);
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(log.count("MainWindow: launching ExportDialog export selection outpath="), 1);
    // Two rows are checked but the count is 1: the missing file is dropped and the rest still goes
    // to the dialog.
    EXPECT_EQ(log.count(" count=1 batch=0 source=queue"), 1);

    panelList->item(0)->setCheckState(Qt::Unchecked);
    panelList->item(1)->setCheckState(Qt::Checked);
    Access::exportOne(*window);
    // Still 1 from the first export: with nothing left to export, the toast replaces the dialog.
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(mwtest::toastText(), "Cannot export: File error");
}

// The items that reach the video exporter of a scripted run.
struct ItemProbe {
    std::vector<ExportItem> items;

    // Works like ProviderProbe::runner but keeps a copy of each item, so the items can be examined
    // after the dialog and its manager are gone.
    std::function<int(ExportDialog&)> runner()
    {
        return [this](ExportDialog& dialog) {
            korvane::app::ExportManagerServices services;
            services.exportVideo = [this](const korvane::app::VideoExportContext& c, int, ExportProgressCallback,
                                          ExportOverallProgressCallback, uint64_t, uint64_t, auto) {
                items.push_back(c.item);
                korvane::app::VideoExportResult r;
                r.framesDelivered = r.plannedFrames = c.plannedFrames;
                r.outputPath = c.outputPath;
                return r;
            };
            dialog.findChild<korvane::app::ExportManager*>()->setServices(services);
            return runExportToTheEnd(dialog);
        };
    }
};

// The framing an item should carry: output size, fit rule and desqueeze.
struct Framing {
    // A width and height of 0 mean Original, the clip's own size, and are expected to reach the
    // item as 0 rather than as resolved pixels.
    int width;
    int height;
    int fit;
    int direction;
    float factor;
};

UiParams framingParams(const Framing& f)
{
    UiParams p;
    p.outputWidth = f.width;
    p.outputHeight = f.height;
    p.fitRule = f.fit;
    p.anamorphicDirection = f.direction;
    p.anamorphicSqueezeFactor = f.factor;
    return p;
}

// Every road from the window to a file gives each item its own clip's frame
// resolution, fit rule and desqueeze, as the window shows them for that clip:
// the open clip's from the controls, the other clip's from its record. Two
// clips of different sizes: a resolution chosen for one never sizes the
// other, and the hidden export resolution selector sizes neither.
TEST_F(MainWindowExportQueue, EveryRoadToAFileTakesEachClipsOwnSizeFitAndDesqueeze)
{
    struct Scenario {
        const char* name;
        Framing other;          // chosen while the other clip (96x48) was open
        Framing controls;       // then chosen on the open clip (64x32)
        const char* exportSize; // the hidden export resolution selector when set
    };
    const Scenario scenarios[] = {
        {"each clip its own resolution", {1280, 720, 2, 1, 1.33f}, {2048, 1080, 1, 2, 1.5f}, nullptr},
        {"another clip's choice leaves an Original clip at its size", {1280, 720, 2, 1, 1.33f},
         {0, 0, 2, 0, 1.0f}, nullptr},
        {"the open clip's choice leaves the other at its size", {0, 0, 0, 2, 2.0f}, {2048, 1080, 1, 0, 1.0f},
         nullptr},
        {"the hidden export selector sizes neither", {0, 0, 0, 2, 2.0f}, {0, 0, 2, 0, 1.0f}, "1920x1080"},
    };
    for (const Scenario& sc : scenarios) {
        SCOPED_TRACE(sc.name);
        // Settings saved by one scenario's dialogs would otherwise be the starting point of the
        // next.
        QSettings().remove(QStringLiteral("renderSettings"));
        window = mwtest::freshWindow();
        model = Access::queueModel(*window);
        const QDir dir(clips.path());
        // The two sizes, 64x32 and 96x48, let later checks tell from the item alone which clip it
        // came from.
        window->importFiles({mwtest::writeClip(dir, QStringLiteral("clip0.krvc"), kClipFrames),
                             mwtest::writeClip(dir, QStringLiteral("clip1.krvc"), kClipFrames, 96, 48)});
        ASSERT_TRUE(mwtest::waitUntilIdle(*window));
        ASSERT_EQ(importList()->count(), 2);
        MainWindowUI& ui = Access::ui(*window);
        // Format 1 goes through exportVideo, the one service that ItemProbe replaces; another
        // format would not reach the probe.
        ui.comboBox_export_format_main->setCurrentIndex(ui.comboBox_export_format_main->findData(1));
        QComboBox* resolution = ui.comboBox_frame_resolution;
        // Opens a row as a click does and picks its frame resolution as the
        // user does, after its fit rule and desqueeze.
        const auto openAndChoose = [&](int row, const QString& original, const Framing& f) {
            // An ASSERT inside this lambda leaves only the lambda, not the test. Readiness alone
            // could still be that of the previous clip, so the wait also requires the new clip's
            // size in the Original entry.
            importList()->setCurrentRow(row);
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return Access::clipReady(*window) && resolution->itemText(0) == original; }, 10000));
            QTest::qWait(100);
            ASSERT_EQ(importList()->currentRow(), row);
            // The parameters carry a size of 0x0, so they go in before the resolution is picked;
            // applied afterwards they would undo the choice.
            Access::applyParams(*window, framingParams({0, 0, f.fit, f.direction, f.factor}));
            if (f.width > 0)
                resolution->setCurrentIndex(resolution->findData(QStringLiteral("%1x%2").arg(f.width).arg(f.height)));
            // The entry's data is the size as text, for example "1280x720", and "0x0" for
            // Original.
            ASSERT_EQ(resolution->currentData().toString(),
                      QStringLiteral("%1x%2").arg(std::max(f.width, 0)).arg(std::max(f.height, 0)));
        };
        // Row 1 comes first so that row 0 ends up as the open clip. From here on clip1's choices
        // live in its record and clip0's in the controls.
        openAndChoose(1, QStringLiteral("Original (96x48)"), sc.other);
        openAndChoose(0, QStringLiteral("Original (64x32)"), sc.controls);
        if (sc.exportSize) {
            QComboBox* exportSize = ui.comboBox_export_resolution_main;
            exportSize->setCurrentIndex(exportSize->findData(QString::fromLatin1(sc.exportSize)));
            ASSERT_EQ(exportSize->currentData().toString(), QString::fromLatin1(sc.exportSize));
        }
        FileInstance* other = Access::files(*window)->fileAt(1);
        ASSERT_NE(other, nullptr);
        // The size must have reached the record through the user's own steps, so it is checked.
        // The three values after it are written directly, which fixes what the record holds before
        // the exports begin.
        ASSERT_EQ(other->uiParams.outputWidth, sc.other.width);
        other->uiParams.fitRule = sc.other.fit;
        other->uiParams.anamorphicDirection = sc.other.direction;
        other->uiParams.anamorphicSqueezeFactor = sc.other.factor;

        // `open` says for each expected item whether it is the open clip, which selects the
        // framing to compare with. The sizes are asserted first because both vectors are indexed
        // together.
        const auto expect = [&](const std::vector<ExportItem>& items, const std::vector<bool>& open,
                                const char* road) {
            ASSERT_EQ(items.size(), open.size()) << road;
            for (size_t i = 0; i < items.size(); ++i) {
                const Framing& f = open[i] ? sc.controls : sc.other;
                const ExportItem& item = items[i];
                EXPECT_EQ(item.fileName, open[i] ? "clip0.krvc" : "clip1.krvc") << road;
                EXPECT_EQ(item.sourceWidth, open[i] ? 64 : 96) << road << " item " << i;
                EXPECT_EQ(item.outputWidth, f.width) << road << " item " << i;
                EXPECT_EQ(item.outputHeight, f.height) << road << " item " << i;
                EXPECT_EQ(item.uiParams.fitRule, f.fit) << road << " item " << i;
                EXPECT_EQ(item.uiParams.anamorphicDirection, f.direction) << road << " item " << i;
                // A tolerance is used because a factor such as 1.33 may pass through a control and
                // come back slightly rounded.
                EXPECT_NEAR(item.uiParams.anamorphicSqueezeFactor, f.factor, 0.001) << road << " item " << i;
            }
        };
        // With no row checked, the buttons work on the current row, clip0; with both checked, on
        // the two clips in row order. The events are run so that the buttons can follow the new
        // check marks.
        const auto check = [&](bool both) {
            for (int row = 0; row < importList()->count(); ++row)
                importList()->item(row)->setCheckState(both ? Qt::Checked : Qt::Unchecked);
            QCoreApplication::processEvents();
        };
        // Returns the items this click added and leaves out earlier ones, as the queue keeps
        // growing within a scenario. A disabled button ignores click(), hence the wait before it.
        const auto queued = [&](QPushButton* button, bool both) {
            const int before = model->Count();
            check(both);
            Access::setModalRunner(*window, acceptRenderDialog(out.path(), 1));
            EXPECT_TRUE(QTest::qWaitFor([&] { return button->isEnabled(); }, 2000));
            button->click();
            // The click returns before the adding is over, so the count is awaited: one more item
            // for the current clip, two for both.
            EXPECT_TRUE(QTest::qWaitFor([&] { return model->Count() == before + (both ? 2 : 1); }, 5000));
            const std::vector<ExportItem> all = model->Items();
            return std::vector<ExportItem>(all.begin() + before, all.end());
        };
        // No wait is needed after the click, since the export runs to its end inside the modal
        // runner. That runner refers to the local probe, so the next step has to install its own
        // before it opens a dialog.
        const auto exportedNow = [&](QPushButton* button, bool both) {
            check(both);
            ItemProbe probe;
            Access::setModalRunner(*window, acceptRenderDialog(out.path(), 2, {}, probe.runner()));
            EXPECT_TRUE(QTest::qWaitFor([&] { return button->isEnabled(); }, 2000));
            button->click();
            return probe.items;
        };
        QPushButton* renderSelected = Access::renderSelectedButton(*window);
        expect(queued(ui.pushButton_addtoqueue, false), {true}, "Add Current");
        expect(queued(ui.pushButton_addtoqueue, true), {true, false}, "Add Selected");
        expect(queued(renderSelected, true), {true, false}, "Render Selected to the queue");
        expect(exportedNow(renderSelected, true), {true, false}, "Render Selected, Export Now");
        expect(exportedNow(ui.pushButton_exportone, false), {true}, "Export Current");

        // A queue row's edit saved unchanged keeps the item's framing.
        ExportItem first;
        // Item 0 was added by Add Current, so it belongs to the open clip.
        ASSERT_TRUE(model->GetItem(0, &first));
        Access::setModalRunner(*window, [](QDialog& dialog) {
            dialog.findChild<QPushButton*>(QStringLiteral("addToQueueButton"))->click();
            return dialog.result();
        });
        Access::editQueueItem(*window, 0, first);
        ExportItem edited;
        ASSERT_TRUE(model->GetItem(0, &edited));
        // The same id shows that the edit replaced the item in place and did not queue a new one.
        EXPECT_EQ(edited.id, first.id);
        expect({edited}, {true}, "a queue row's edit");

        // Export Selected on the queue tab hands the queued items on as they are.
        check(false);
        // The three queue steps added 1, 2 and 2 items. The expected flags are derived from the
        // file names: open, open, other, open, other.
        const std::vector<ExportItem> inQueue = model->Items();
        ui.tabWidget->setCurrentIndex(1);
        QListWidget* panelList = static_cast<QueuePanelWidget*>(Access::queuePanel(*window))->listWidget();
        for (int row = 0; row < panelList->count(); ++row)
            panelList->item(row)->setCheckState(Qt::Checked);
        ItemProbe probe;
        Access::setModalRunner(*window, acceptRenderDialog(QString(), 0, {}, probe.runner()));
        Access::exportOne(*window);
        std::vector<bool> open;
        for (const ExportItem& item : inQueue)
            open.push_back(item.fileName == "clip0.krvc");
        expect(probe.items, open, "Export Selected");
    }
}

// A fresh home has neither the suggested export folder nor the Movies folder
// above it: the first Render Selected, Add to Export Queue into the folder
// the dialog suggests makes both and queues the clip.
TEST_F(MainWindowExportQueue, TheFirstQueueAddInAFreshHomeMakesTheSuggestedFolder)
{
    const QString suggested = korvane::app::ui::defaultExportDirectory();
    const QString parent = QFileInfo(suggested).path();
    // Guards the recursive deletion below: the test stops here unless the folder lies inside the
    // home directory.
    ASSERT_TRUE(parent.startsWith(QDir::homePath() + "/")) << "the test home only";
    QDir(parent).removeRecursively();
    importClips(1);
    importList()->item(0)->setCheckState(Qt::Checked);
    QString shown;
    // acceptRenderDialog would overwrite the folder field, so this runner reads the suggestion
    // first and then accepts it untouched.
    Access::setModalRunner(*window, [&](QDialog& dialog) {
        auto* render = qobject_cast<korvane::app::ui::RenderSettingsDialog*>(&dialog);
        if (!render)
            return 0;
        shown = render->findChild<QLineEdit*>(QStringLiteral("outputRootEdit"))->text();
        render->onAddToQueueClicked();
        return render->result();
    });
    QPushButton* renderSelected = Access::renderSelectedButton(*window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return renderSelected->isEnabled(); }, 2000));
    renderSelected->click();
    EXPECT_EQ(shown, suggested);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->Count() == 1; }, 5000));
    EXPECT_TRUE(QFileInfo(suggested).isDir());
    EXPECT_EQ(QString::fromStdString(model->Items()[0].outputDir), suggested);
    // Leaves the home as bare as the test needs it at its start.
    QDir(parent).removeRecursively();
}

TEST_F(MainWindowExportQueue, AFolderPickedInTheExportDialogIsRemembered)
{
    const QString clip = mwtest::writeClip(QDir(clips.path()), QStringLiteral("pick.krvc"), kClipFrames);
    model->AddItems({queuedItem(clip, 1, 0, 1)});
    const QString picked = out.path();
    Access::setModalRunner(*window, acceptRenderDialog(QString(), 0, {}, [&](ExportDialog& dialog) {
        // The chooser is replaced before the browse click, which would otherwise open a real
        // folder dialog. The runner then returns 0 without exporting, so the folder must be
        // remembered from the picking alone.
        dialog.setFolderChooser([&](QWidget*, const QString&, const QString&) { return picked; });
        dialog.on_pushButton_browse_clicked();
        return 0;
    }));
    Access::exportAll(*window);
    EXPECT_EQ(Access::lastExportDir(*window), picked);
    QSettings settings;
    EXPECT_EQ(settings.value(QStringLiteral("lastExportDir")).toString(), picked);
    EXPECT_TRUE(settings.value(QStringLiteral("lastExportDirUserSelected")).toBool());
}

TEST_F(MainWindowExportQueue, StartUpRestoresTheFoldersAndHoldsNoRawPostProcessor)
{
    // SetUp has cleared the stored folder, so the home directory is the fallback seen here.
    EXPECT_EQ(Access::lastImportDir(*window), QDir::homePath());
    EXPECT_FALSE(Access::hasRawPostProcessor(*window));

    QSettings settings;
    settings.setValue(QStringLiteral("lastImportDir"), clips.path());
    settings.setValue(QStringLiteral("lastExportDir"), out.path());
    settings.setValue(QStringLiteral("lastExportDirUserSelected"), true);
    // Both values differ from the defaults, or a window that ignored the settings could still
    // pass: the default threshold is 100.
    settings.setValue(QStringLiteral("badPixelCorrection/threshold"), 140);
    settings.setValue(QStringLiteral("badPixelCorrection/detectHot"), false);
    settings.sync();
    // The settings are read while a window is being built, so the one from SetUp cannot show them.
    window = mwtest::freshWindow();
    EXPECT_EQ(Access::lastImportDir(*window), clips.path());
    EXPECT_EQ(Access::lastExportDir(*window), out.path());
    EXPECT_EQ(Access::badPixelParams(*window).threshold, 140);
    EXPECT_FALSE(Access::badPixelParams(*window).detectHot);
    EXPECT_FALSE(Access::hasRawPostProcessor(*window));
}

} // namespace
