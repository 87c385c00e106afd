// One session as a person has it, with the real engine, preview and
// exporters on a 64x32 clip: open it and press play at once, watch the
// frame counter move, type an exposure, queue the clip as a DNG sequence,
// export it from the export dialog, close the window, and find the clip and
// its value again in a new window on the same data folder; two clips of
// different sizes written each at the frame resolution the window shows for
// it; two clips recorded at 23.976 written at that rate, or at the rate the
// user chose instead; and an export in flight when the program shuts down (a SIGTERM ends the
// event loop), which leaves nothing of its unfinished file behind.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSettings>

#include <filesystem>

#include "MainWindowTestAccess.h"
#include "app/ui/export/ExportDialog.h"
#include "app/ui/export/RenderSettingsDialog.h"
#include "support/EncoderTestFrames.h"
#include "support/GLTestContext.h"
#include "support/KrvcClipWriter.h"
#include "support/LogSince.h"

using Access = MainWindowTestAccess;
using korvane::test::LogSince;
namespace fs = std::filesystem;

namespace {

// The render-settings dialog as the user fills it: the DNG sequence format,
// the folder, Add to Export Queue.
int queueAsDng(QDialog& dialog, const QString& folder)
{
    auto* render = qobject_cast<korvane::app::ui::RenderSettingsDialog*>(&dialog);
    if (!render)
        return 0;
    auto* formats = render->findChild<QComboBox*>(QStringLiteral("formatCombo"));
    auto* containers = render->findChild<QComboBox*>(QStringLiteral("containerCombo"));
    for (int i = 0; i < formats->count() && containers->currentText() != QLatin1String("DNG"); ++i)
        formats->setCurrentIndex(i);
    EXPECT_EQ(containers->currentText(), "DNG");
    render->findChild<QLineEdit*>(QStringLiteral("outputRootEdit"))->setText(folder);
    render->findChild<QPushButton*>(QStringLiteral("addToQueueButton"))->click();
    return render->result();
}

// The export dialog: Start Export, then wait for the run's end.
int runExport(ExportDialog& dialog)
{
    dialog.setConfirmRunner([](korvane::app::ui::ConfirmDialog&) { return int(QDialog::Accepted); });
    dialog.findChild<QPushButton*>(QStringLiteral("pushButton_startpause"))->click();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return dialog.state() == ExportDialog::Finished || dialog.state() == ExportDialog::Failed; }, 120000));
    EXPECT_EQ(dialog.state(), ExportDialog::Finished);
    return 0;
}

// The render-settings dialog with H.264 in MP4, Add to Export Queue.
int queueAsH264(QDialog& dialog, const QString& folder)
{
    auto* render = qobject_cast<korvane::app::ui::RenderSettingsDialog*>(&dialog);
    if (!render)
        return 0;
    auto* formats = render->findChild<QComboBox*>(QStringLiteral("formatCombo"));
    auto* containers = render->findChild<QComboBox*>(QStringLiteral("containerCombo"));
    formats->setCurrentIndex(formats->findData(0));
    containers->setCurrentIndex(containers->findText(QStringLiteral("MP4")));
    EXPECT_EQ(formats->currentText(), "H.264");
    EXPECT_EQ(containers->currentText(), "MP4");
    render->findChild<QLineEdit*>(QStringLiteral("outputRootEdit"))->setText(folder);
    render->findChild<QPushButton*>(QStringLiteral("addToQueueButton"))->click();
    return render->result();
}

// Every clip ticked, Render Selected with H.264 in MP4 into the queue, then
// Export All.
void renderAllSelectedAsH264(MainWindow& window, const QString& folder)
{
    QListWidget* list = Access::ui(window).listWidget_import;
    for (int row = 0; row < list->count(); ++row)
        list->item(row)->setCheckState(Qt::Checked);
    QPushButton* renderSelected = Access::renderSelectedButton(window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return renderSelected->isEnabled(); }, 2000));

    Access::setModalRunner(window, [&](QDialog& dialog) {
        if (auto* exporter = qobject_cast<ExportDialog*>(&dialog))
            return runExport(*exporter);
        return queueAsH264(dialog, folder);
    });
    renderSelected->click();
    ExportQueueModel* queue = Access::queueModel(window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return queue->Count() == list->count(); }, 5000));
    Access::exportAll(window);
}

std::vector<fs::path> filesOf(const QString& folder, const std::string& extension)
{
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder.toStdString()))
        if (entry.is_regular_file() && entry.path().extension() == extension)
            found.push_back(entry.path());
    return found;
}

int countFiles(const QString& folder, const std::string& extension)
{
    int n = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder.toStdString()))
        n += entry.is_regular_file() && entry.path().extension() == extension ? 1 : 0;
    return n;
}

TEST(MainWindowEndToEnd, PlayAdjustExportAndFindItAllAgainAfterARestart)
{
    QSettings().remove(QStringLiteral("renderSettings"));
    korvane::test::registerQtPlatformGL();
    QTemporaryDir clips;
    QTemporaryDir out;
    ASSERT_TRUE(clips.isValid() && out.isValid());
    const QString path = mwtest::writeClip(QDir(clips.path()), QStringLiteral("session.krvc"), 48);

    auto window = mwtest::freshWindow();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    MainWindowUI& ui = Access::ui(*window);
    LogSince log;
    window->importFiles({path});
    // Play as soon as the clip shows, without waiting for the preview.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Access::clipReady(*window); }, 10000));
    ui.pushButton_playpause->click();
    const QRegularExpression counter(QStringLiteral("Current (\\d+) - Total 48"));
    const auto shownFrame = [&] { return counter.match(ui.label_frame->text()).captured(1).toInt(); };
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownFrame() >= 5; }, 10000)) << ui.label_frame->text().toStdString();
    EXPECT_FALSE(log.contains("play() ignored"));
    ui.pushButton_playpause->click();
    ASSERT_FALSE(Access::engine(*window)->isPlaying());

    // Typed into the box; leaving it commits the value.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    ui.lineEdit_Exposure->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui.lineEdit_Exposure->hasFocus(); }, 1000));
    QLineEdit* exposure = ui.lineEdit_Exposure->findChild<QLineEdit*>();
    exposure->selectAll();
    QTest::keyClicks(exposure, QStringLiteral("1.25"));
    window->centralWidget()->setFocus(Qt::OtherFocusReason);
    QCoreApplication::processEvents();
    ASSERT_FLOAT_EQ(Access::snapshot(*window).exposureCompensation, 1.25f);

    Access::setModalRunner(*window, [&](QDialog& dialog) {
        if (auto* exporter = qobject_cast<ExportDialog*>(&dialog))
            return runExport(*exporter);
        return queueAsDng(dialog, out.path());
    });
    ui.pushButton_addtoqueue->click();
    ExportQueueModel* queue = Access::queueModel(*window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return queue->Count() == 1; }, 5000));
    EXPECT_FLOAT_EQ(queue->Items()[0].uiParams.exposureCompensation, 1.25f);
    Access::exportAll(*window);
    EXPECT_EQ(countFiles(out.path(), ".DNG") + countFiles(out.path(), ".dng"), 48);
    EXPECT_EQ(countFiles(out.path(), ".txt"), 1);

    Access::setExitConfirmation(*window, [] { return true; });
    window->close();
    window.reset();

    // A new window restores the same data folder.
    auto again = std::make_unique<MainWindow>();
    again->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(again.get()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Access::initialPopulationDone(*again); }, 5000));
    ASSERT_TRUE(mwtest::waitUntilIdle(*again));
    QListWidget* list = Access::ui(*again).listWidget_import;
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(QFileInfo(Access::files(*again)->fileAt(0)->filePath.c_str()).fileName(), "session.krvc");
    ASSERT_TRUE(QTest::qWaitFor([&] { return Access::clipReady(*again); }, 10000));
    EXPECT_EQ(Access::ui(*again).lineEdit_Exposure->text(), "1.25");
    EXPECT_FLOAT_EQ(Access::snapshot(*again).exposureCompensation, 1.25f);
}

// Frame -> Resolution "720p (1280x720)" on one clip, then a second clip of
// another size opened, which shows "Original (96x48)"; both checked, Render
// Selected, H.264 MP4 into the queue, Export All: ffprobe reads 1280x720 and
// 96x48, each clip at its own size.
TEST(MainWindowEndToEnd, RenderSelectedWritesEachClipsOwnFrameResolution)
{
    QSettings().remove(QStringLiteral("renderSettings"));
    korvane::test::registerQtPlatformGL();
    QTemporaryDir clips;
    QTemporaryDir out;
    ASSERT_TRUE(clips.isValid() && out.isValid());
    const QDir dir(clips.path());
    const QString sized = mwtest::writeClip(dir, QStringLiteral("sized.krvc"), 12);
    const QString plain = mwtest::writeClip(dir, QStringLiteral("plain.krvc"), 12, 96, 48);

    auto window = mwtest::freshWindow();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    MainWindowUI& ui = Access::ui(*window);
    window->importFiles({sized, plain});
    ASSERT_TRUE(mwtest::waitUntilIdle(*window));
    QListWidget* list = ui.listWidget_import;
    ASSERT_EQ(list->count(), 2);
    QComboBox* resolution = ui.comboBox_frame_resolution;
    const auto open = [&](int row, const QString& original) {
        list->setCurrentRow(row);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return Access::clipReady(*window) && resolution->itemText(0) == original; }, 10000));
    };
    open(0, QStringLiteral("Original (64x32)"));
    resolution->setCurrentIndex(resolution->findData(QStringLiteral("1280x720")));
    ASSERT_EQ(resolution->currentText(), "720p (1280x720)");
    open(1, QStringLiteral("Original (96x48)"));
    ASSERT_EQ(resolution->currentText(), "Original (96x48)");
    ASSERT_NO_FATAL_FAILURE(renderAllSelectedAsH264(*window, out.path()));

    const std::vector<fs::path> videos = filesOf(out.path(), ".mp4");
    ASSERT_EQ(videos.size(), 2u);
    for (const fs::path& video : videos) {
        const bool isSized = video.filename().string().rfind("sized", 0) == 0;
        SCOPED_TRACE(video.filename().string());
        const nlohmann::json probe = korvane::test::probeFile(video.string());
        ASSERT_TRUE(probe.contains("streams") && !probe["streams"].empty()) << probe.dump();
        EXPECT_EQ(probe["streams"][0]["width"], isSized ? 1280 : 96);
        EXPECT_EQ(probe["streams"][0]["height"], isSized ? 720 : 48);
        EXPECT_EQ(probe["streams"][0]["codec_name"], "h264");
    }
    Access::setExitConfirmation(*window, [] { return true; });
}

// Two clips recorded at 23.976 (a whole 24 and the exact rate in the
// header): one left at "24 FPS", the entry its rate rounds to, the other set
// to "25 FPS"; Render Selected, H.264 MP4, Export All. The first is written
// at 24000/1001 and named with 23.976 as the command line names it, the
// second at the 25 chosen.
TEST(MainWindowEndToEnd, AClipIsWrittenAtItsExactRecordedRateUnlessAnotherIsChosen)
{
    QSettings().remove(QStringLiteral("renderSettings"));
    korvane::test::registerQtPlatformGL();
    QTemporaryDir clips;
    QTemporaryDir out;
    ASSERT_TRUE(clips.isValid() && out.isValid());
    korvane::test::KrvcClipWriter writer(64, 32);
    writer.header().nFps = 24;
    writer.header().fFps = 23.976f;
    std::vector<korvane::test::KrvcFrame> frames;
    for (uint32_t i = 1; i <= 12; ++i)
        frames.push_back(writer.randomFrame(i));
    const QString own = clips.filePath("own.krvc");
    const QString chosen = clips.filePath("chosen.krvc");
    ASSERT_TRUE(writer.writeClip(own.toStdString(), frames));
    ASSERT_TRUE(writer.writeClip(chosen.toStdString(), frames));

    auto window = mwtest::freshWindow();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    MainWindowUI& ui = Access::ui(*window);
    window->importFiles({own, chosen});
    ASSERT_TRUE(mwtest::waitUntilIdle(*window));
    QListWidget* list = ui.listWidget_import;
    ASSERT_EQ(list->count(), 2);
    list->setCurrentRow(1);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return Access::clipReady(*window) && Access::files(*window)->currentFileIndex() == 1; }, 10000));
    EXPECT_EQ(ui.comboBox_FPS->currentText(), "24 FPS");
    ui.comboBox_FPS->setCurrentIndex(ui.comboBox_FPS->findText(QStringLiteral("25 FPS")));
    ASSERT_NO_FATAL_FAILURE(renderAllSelectedAsH264(*window, out.path()));

    const std::vector<fs::path> videos = filesOf(out.path(), ".mp4");
    ASSERT_EQ(videos.size(), 2u);
    for (const fs::path& video : videos) {
        const std::string name = video.filename().string();
        SCOPED_TRACE(name);
        const bool isOwn = name.rfind("own", 0) == 0;
        EXPECT_NE(name.find(isOwn ? "_23.976fps_23.976fps_" : "_23.976fps_25fps_"), std::string::npos);
        const nlohmann::json probe = korvane::test::probeFile(video.string());
        ASSERT_TRUE(probe.contains("streams") && !probe["streams"].empty()) << probe.dump();
        EXPECT_EQ(probe["streams"][0]["r_frame_rate"], isOwn ? "24000/1001" : "25/1");
        EXPECT_EQ(probe["streams"][0]["nb_read_frames"], "12");
    }
    Access::setExitConfirmation(*window, [] { return true; });
}

// SIGTERM, SIGINT or SIGHUP end the window's event loop during an export; the
// window then goes as main has it, with no event loop running: the export is
// stopped through its run control and waited for, and its unfinished file,
// temporaries and claim are gone once the window is. The export dialog goes
// with the window, or first, as the ending event loop deletes it and leaves
// its run to wind down.
TEST(MainWindowEndToEnd, AShutdownDuringAnExportLeavesNothingOfTheUnfinishedFile)
{
    QSettings().remove(QStringLiteral("renderSettings"));
    korvane::test::registerQtPlatformGL();
    QTemporaryDir clips;
    ASSERT_TRUE(clips.isValid());
    // Long enough to be in the middle of its export for some seconds.
    korvane::test::KrvcClipWriter writer(512, 256);
    const QString path = clips.filePath("long.krvc");
    ASSERT_TRUE(writer.writeClip(path.toStdString(), {writer.randomFrame(1), writer.randomFrame(2)}, 0, 400));

    for (const bool dialogFirst : {false, true}) {
        SCOPED_TRACE(dialogFirst ? "the dialog goes first" : "the dialog goes with the window");
        QTemporaryDir out;
        ASSERT_TRUE(out.isValid());
        auto window = mwtest::freshWindow();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->importFiles({path});
        ASSERT_TRUE(QTest::qWaitFor([&] { return Access::clipReady(*window); }, 10000));

        const auto entries = [&] {
            return QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        };
        bool underWay = false;
        Access::setModalRunner(*window, [&](QDialog& dialog) {
            auto* exporter = qobject_cast<ExportDialog*>(&dialog);
            if (!exporter)
                return queueAsH264(dialog, out.path());
            exporter->setConfirmRunner([](korvane::app::ui::ConfirmDialog&) { return int(QDialog::Accepted); });
            exporter->findChild<QPushButton*>(QStringLiteral("pushButton_startpause"))->click();
            // The claim and the file being written stand in the folder.
            underWay = QTest::qWaitFor(
                [&] {
                    return entries().filter(QStringLiteral(".korvane.claim")).size() == 1 && entries().size() >= 2;
                },
                30000);
            // The dialog's event loop ends with the application's.
            return 0;
        });
        Access::ui(*window).pushButton_addtoqueue->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return Access::queueModel(*window)->Count() == 1; }, 5000));
        Access::exportAll(*window);
        ASSERT_TRUE(underWay) << entries().join(' ').toStdString();

        LogSince log;
        if (dialogFirst) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            ASSERT_TRUE(window->findChildren<ExportDialog*>().isEmpty());
        }
        Access::setExitConfirmation(*window, [] { return true; });
        window.reset();
        EXPECT_TRUE(entries().isEmpty()) << entries().join(' ').toStdString();
        EXPECT_TRUE(log.contains("ExportManager: cancel requested"));
    }
}

} // namespace
