// The open clip vanishing and coming back, the row-scan counts of the central
// refresh and List Loop opening each row once.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QLineEdit>
#include <QSpinBox>

#include "MainWindowTestAccess.h"
#include "app/ui/lists/ListRowRoles.h"
#include "support/EnvScope.h"
#include "support/LogSince.h"

using Access = MainWindowTestAccess;
using korvane::test::LogSince;
using namespace korvane::app::ui;

namespace {

class MainWindowClipListActivation : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        window = mwtest::freshWindow();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    QStringList importClips(int n, int frames = 30)
    {
        QStringList paths;
        for (int i = 0; i < n; ++i)
            paths << mwtest::writeClip(QDir(dir.path()), QStringLiteral("clip%1.krvc").arg(i), frames);
        window->importFiles(paths);
        EXPECT_TRUE(mwtest::waitUntilIdle(*window));
        return paths;
    }
    QListWidget* list() { return Access::ui(*window).listWidget_import; }
    QString hintText()
    {
        auto* hint = window->findChild<QLabel*>("settingsInputHint");
        return hint && hint->isVisible() ? hint->text() : QString();
    }
    QTemporaryDir dir;
    std::unique_ptr<MainWindow> window;
};

TEST_F(MainWindowClipListActivation, TheOpenClipVanishesAndIsReopenedWhenItReturns)
{
    const QStringList paths = importClips(2);
    list()->setCurrentRow(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Access::clipReady(*window); }, 3000));
    ASSERT_TRUE(QFile::remove(paths[1]));
    Access::fileChanged(*window, paths[1]);
    EXPECT_FALSE(Access::clipReady(*window));
    EXPECT_EQ(Access::ui(*window).label_video->text(), "File Not Found:\nclip1.krvc");
    EXPECT_EQ(list()->item(1)->data(DisplayNameRole).toString(), "[Missing] clip1.krvc");

    LogSince log;
    mwtest::writeClip(QDir(dir.path()), "clip1.krvc", 30);
    Access::fileChanged(*window, paths[1]);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Access::clipReady(*window); }, 3000));
    EXPECT_TRUE(log.contains("[Watcher] Auto-recovering current file: " + paths[1].toStdString()));
    EXPECT_EQ(list()->item(1)->data(DisplayNameRole).toString(), "clip1.krvc");
    EXPECT_FALSE(Access::placeholderShown(*window));
}

TEST_F(MainWindowClipListActivation, TheTabSwitchTraceCountsScannedRows)
{
    korvane::test::EnvScope trace({{"KORVANE_TRACE_TAB_SWITCH", "1"}});
    importClips(5);
    LogSince log;
    list()->setCurrentRow(2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Access::clipReady(*window); }, 3000));
    bool activeOnly = false;
    for (const std::string& line : log.lines())
        activeOnly |= line.find("[TabSwitch] stage=updateUI mode=active-only") != std::string::npos &&
                      line.find("scanned_rows=1") != std::string::npos;
    EXPECT_TRUE(activeOnly);
}

TEST_F(MainWindowClipListActivation, ListLoopOpensEachRowOnceFromItsRangeStart)
{
    const QStringList paths = importClips(3);
    QFile::remove(paths[1]);
    list()->setCurrentRow(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Access::clipReady(*window); }, 3000));
    Access::scan(*window, list(), Access::ScanPolicy::Full);
    for (int expected : {2, 0}) {
        LogSince log;
        ASSERT_TRUE(Access::stepListLoop(*window, 1));
        ASSERT_TRUE(QTest::qWaitFor([&] { return Access::clipReady(*window); }, 3000));
        EXPECT_EQ(list()->currentRow(), expected);
        EXPECT_EQ(log.count("[StateSync] import_switch_restore_begin"), 1);
        EXPECT_EQ(Access::currentFrame(*window), Access::rangeStart(*window));
    }
}

} // namespace
