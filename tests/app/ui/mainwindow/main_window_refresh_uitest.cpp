// The central refresh and the clip header: captions with counts of checked
// rows, the empty queue tab, a Full refresh asked for inside a light one, and
// what the header and the window title say for a loaded, a header-less and
// a missing clip.
#include <gtest/gtest.h>

#include <QFile>
#include <QTabWidget>

#include "MainWindowTestAccess.h"
#include "ShownWindowTest.h"
#include "support/GLTestContext.h"
#include "app/ui/lists/ImportQueuePanelController.h"
#include "app/ui/lists/ListRowMarks.h"
#include "support/EnvScope.h"
#include "support/LogSince.h"

using Access = MainWindowTestAccess;
using korvane::test::LogSince;

namespace {

const QString kEm = QStringLiteral("\u2003");

class MainWindowRefresh : public mwtest::ShownWindowTest {
protected:
    // The refresh works on the disk's word at once.
    void SetUp() override
    {
        mwtest::ShownWindowTest::SetUp();
        if (window)
            Access::checkFilesInline(*window);
    }
    QStringList import(int n)
    {
        QStringList paths;
        for (int i = 0; i < n; ++i)
            paths << mwtest::writeClip(QDir(dir.path()), QStringLiteral("clip%1.krvc").arg(i), 4);
        window->importFiles(paths);
        EXPECT_TRUE(mwtest::waitUntilIdle(*window));
        QCoreApplication::processEvents();
        return paths;
    }
    MainWindowUI& ui() { return Access::ui(*window); }
    QString caption(QPushButton* b) { return b ? b->text() : QString(); }
    QPushButton* renderSelected()
    {
        return window->findChild<QPushButton*>(QStringLiteral("pushButton_render_selected_import"));
    }

};

TEST_F(MainWindowRefresh, CheckedRowCaptionsCountOnlyUsableRows)
{
    // A row is unusable once its file is gone: the full refresh checks the disk.
    const QStringList paths = import(3);
    QListWidget* list = ui().listWidget_import;
    for (int r = 0; r < 3; ++r)
        list->item(r)->setCheckState(Qt::Checked);
    ASSERT_TRUE(QFile::remove(paths[1]));
    korvane::app::ui::setRowAvailability(list->item(1), false, QStringLiteral("File not found"));
    Access::refresh(*window);
    EXPECT_EQ(caption(ui().pushButton_addtoqueue), kEm + "Add Selected to Queue (2)");
    EXPECT_EQ(caption(renderSelected()), kEm + "Render Selected (2)");
    EXPECT_EQ(caption(ui().pushButton_delete_import), kEm + "Remove (3)");
    EXPECT_EQ(caption(ui().pushButton_exportone), kEm + "Export Selected (2)");

    for (int r : {0, 2}) {
        ASSERT_TRUE(QFile::remove(paths[r]));
        korvane::app::ui::setRowAvailability(list->item(r), false, QStringLiteral("File not found"));
    }
    Access::refresh(*window);
    EXPECT_EQ(caption(ui().pushButton_exportone), kEm + "Export Selected");
    EXPECT_EQ(caption(ui().pushButton_addtoqueue), kEm + "Add Selected to Queue");
    EXPECT_FALSE(ui().pushButton_addtoqueue->isEnabled());

    for (int r = 0; r < 3; ++r)
        list->item(r)->setCheckState(Qt::Unchecked);
    Access::refresh(*window);
    EXPECT_EQ(caption(ui().pushButton_exportone), kEm + "Export Current");
    EXPECT_EQ(caption(ui().pushButton_delete_import), kEm + "Remove");
}

TEST_F(MainWindowRefresh, AnEmptyQueueTabShowsNothingLoaded)
{
    import(1);
    ASSERT_TRUE(Access::clipReady(*window));
    ui().tabWidget->setCurrentIndex(1);
    QCoreApplication::processEvents();
    EXPECT_FALSE(Access::clipReady(*window));
    EXPECT_FALSE(ui().pushButton_exportall->isEnabled());
    EXPECT_FALSE(ui().pushButton_playpause->isEnabled());
    auto* footer = window->findChild<QLabel*>(QStringLiteral("label_current_clip"));
    ASSERT_NE(footer, nullptr);
    EXPECT_EQ(footer->text(), "No Clips");
    EXPECT_TRUE(ui().label_frame->text().isEmpty());
}

// A handler that runs while a light refresh changes the widgets asks for a
// Full refresh, twice: it runs once, after the light one.
class RefreshOnEnabledChange : public QObject {
public:
    explicit RefreshOnEnabledChange(MainWindow& w) : window(w) {}
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::EnabledChange) {
            Access::refresh(window);
            Access::refresh(window);
        }
        return false;
    }
    MainWindow& window;
};

TEST_F(MainWindowRefresh, AFullRefreshAskedForInsideALightOneRunsOnceAfterIt)
{
    import(1);
    const korvane::test::SwitchScope env({{"KORVANE_TRACE_TAB_SWITCH", "1"}});
    QPushButton* exportAll = ui().pushButton_exportall;
    exportAll->setEnabled(true); // the empty queue disables it again
    RefreshOnEnabledChange filter(*window);
    exportAll->installEventFilter(&filter);
    LogSince log;
    Access::refreshActiveOnly(*window);
    exportAll->removeEventFilter(&filter);
    EXPECT_EQ(log.count("[TabSwitch] stage=updateUI mode=active-only"), 1);
    // Each dropped request still reports its (empty) stage.
    const int dropped = log.count("[TabSwitch] stage=updateUI mode=full");
    EXPECT_EQ(dropped, 2);
    QCoreApplication::processEvents();
    EXPECT_EQ(log.count("[TabSwitch] stage=updateUI mode=full"), dropped + 1);
}

TEST_F(MainWindowRefresh, TheHeaderDescribesTheOpenClip)
{
    const QStringList paths = import(1);
    CINEMADNG_HEADER& header = Access::header(*window);
    header.nFps = 24;
    header.nISO = 7; // no ISO derived from it
    Access::setCurrentIso(*window, 0);
    Access::infoPanel(*window);
    const QString loaded = ui().label_metadata->text();
    EXPECT_TRUE(loaded.contains("4 frames")) << loaded.toStdString();
    EXPECT_TRUE(loaded.contains("Recorded 24 FPS"));
    EXPECT_TRUE(loaded.contains("ISO 7"));
    EXPECT_TRUE(loaded.contains(" | 00:00.")) << loaded.toStdString(); // the duration
    EXPECT_EQ(ui().label_filename->text(), "clip0.krvc");
    EXPECT_EQ(Access::baseWindowTitle(*window), QStringLiteral("KORVANE Ruro \u2014 clip0.krvc [Import]"));

    header.nFps = 0;
    Access::infoPanel(*window);
    const QString noRate = ui().label_metadata->text();
    EXPECT_TRUE(noRate.contains("Recorded 0 FPS"));
    EXPECT_FALSE(noRate.contains(" | 00:00.")) << noRate.toStdString();

    // Missing and no longer loaded.
    QFile::remove(paths[0]);
    Access::setClipReady(*window, false);
    Access::infoPanel(*window);
    EXPECT_EQ(ui().label_filename->text(), "clip0.krvc [Missing]");
    EXPECT_EQ(ui().label_metadata->text(), "File missing");
    EXPECT_EQ(Access::baseWindowTitle(*window), QStringLiteral("KORVANE Ruro \u2014 clip0.krvc [Import] [Missing]"));
}

} // namespace
