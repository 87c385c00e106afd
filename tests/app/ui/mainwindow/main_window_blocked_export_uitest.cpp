// The window closed while its export waits on a share whose server stopped
// answering (cancelled first, or still running): the window's process ends
// within a few seconds, and a start made meanwhile becomes the window. The
// window runs in a child process of this test program, as its end is the
// process's; the share is the parent's, so that it is let go on whatever
// the child does.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <csignal>
#include <cstdio>

#include "MainWindowTestAccess.h"
#include "app/export/run/BlockedRunsExit.h"
#include "app/instance/SingleInstanceGuard.h"
#include "app/instance/SingleInstanceServer.h"
#include "app/startup/ShutdownDeadline.h"
#include "app/ui/export/ExportDialog.h"
#include "app/ui/export/RenderSettingsDialog.h"
#include "support/ChildProcess.h"
#include "support/KrvcClipWriter.h"
#include "support/LogSince.h"
#include "support/ProgramEnd.h"
#include "support/StoppableShare.h"

using Access = MainWindowTestAccess;

namespace {

constexpr char kClipVariable[] = "KORVANE_TEST_BLOCKED_CLIP";
constexpr char kGoVariable[] = "KORVANE_TEST_BLOCKED_GO";
constexpr char kOutVariable[] = "KORVANE_TEST_BLOCKED_OUT";
// The runtime folder and user of the lock (the test program sets its own).
constexpr char kRuntimeVariable[] = "KORVANE_TEST_BLOCKED_RUNTIME";
constexpr char kUserVariable[] = "KORVANE_TEST_BLOCKED_USER";
// Longer than the window's end may take; the share then answers again, so
// that a window that waits for it ends late (and fails) rather than hangs.
constexpr int kShareLimitMs = 15000;

void say(const char* line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// The child: a window with the single-instance lock and server of its
// runtime folder, the share's clip queued and its export dialog open; once
// the parent has stopped the share, the export starts, is cancelled (or
// not), and the window closes and ends as main ends it.
void runWindowUntilItsEnd(bool cancelFirst)
{
    korvane::app::SingleInstanceGuard lock(qEnvironmentVariable(kUserVariable), qEnvironmentVariable(kRuntimeVariable));
    ASSERT_TRUE(lock.holdsLock()) << lock.problem().toStdString();
    std::unique_ptr<QLocalServer> server = korvane::app::startSingleInstanceServer(lock);
    auto window = mwtest::freshWindow();
    MainWindow* shown = window.get();
    korvane::app::connectHandOverReceiver(
        server.get(), [shown](const QStringList& files) { shown->openFilesFromOS(files); }, [] {});
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->importFiles({qEnvironmentVariable(kClipVariable)});
    ASSERT_TRUE(QTest::qWaitFor([&] { return Access::clipReady(*window); }, 10000));

    // The export dialog's run, as the user has it: started once the share
    // has stopped, then cancelled and closed, or left running when the
    // window closes (the dialog's own loop then ends with the window's).
    bool ran = false;
    Access::setModalRunner(*window, [&](QDialog& dialog) {
        auto* render = qobject_cast<korvane::app::ui::RenderSettingsDialog*>(&dialog);
        if (render) {
            render->findChild<QLineEdit*>(QStringLiteral("outputRootEdit"))->setText(qEnvironmentVariable(kOutVariable));
            render->findChild<QPushButton*>(QStringLiteral("addToQueueButton"))->click();
            return render->result();
        }
        auto* exporter = qobject_cast<ExportDialog*>(&dialog);
        if (!exporter)
            return 0;
        exporter->setConfirmRunner([](korvane::app::ui::ConfirmDialog&) { return int(QDialog::Accepted); });
        say("CHILD-READY");
        if (!QTest::qWaitFor([] { return QFile::exists(qEnvironmentVariable(kGoVariable)); }, 20000))
            return 0;
        korvane::test::LogSince log;
        exporter->findChild<QPushButton*>(QStringLiteral("pushButton_startpause"))->click();
        if (!QTest::qWaitFor([&] { return log.contains("ExportManager: preparing decoder for path="); }, 10000))
            return 0;
        QTest::qWait(300);
        if (cancelFirst) {
            exporter->findChild<QPushButton*>(QStringLiteral("pushButton_cancel"))->click();
            if (!QTest::qWaitFor([&] { return exporter->state() == ExportDialog::Finished; }, 3000))
                return 0;
            exporter->findChild<QPushButton*>(QStringLiteral("pushButton_cancel"))->click();
        }
        ran = true;
        return 0;
    });
    Access::ui(*window).pushButton_addtoqueue->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Access::queueModel(*window)->Count() == 1; }, 5000));
    Access::exportAll(*window);
    ASSERT_TRUE(ran);
    Access::setExitConfirmation(*window, [] { return true; });
    say("CHILD-CLOSING");
    window->close();
    QCoreApplication::processEvents();
    // As main ends the window mode once its event loop has ended.
    const korvane::app::ShutdownDeadline deadline(std::chrono::milliseconds(4000), [] { return 0; });
    window.reset();
    korvane::app::endProcessIfExportRunsBlocked([] { return 0; }, [&server] { server.reset(); });
    say("CHILD-ENDED-IN-TURN");
}

TEST(MainWindowBlockedExport, TheCloseEndsTheProcessAndTheNextStartIsTheWindow)
{
    const QString part = korvane::test::testChildPart();
    if (!part.isEmpty()) {
        runWindowUntilItsEnd(part == QLatin1String("cancel"));
        return;
    }
    korvane::test::StoppableShare share("korvane_blocked_export");
    if (!share.mounted())
        GTEST_SKIP() << "no FUSE mount to stop here: " << share.problem();
    korvane::test::KrvcClipWriter writer(64, 32);
    ASSERT_TRUE(writer.writeClip((share.source() / "shared.krvc").string(), {writer.randomFrame(1)}, 0, 12));
    const QString shared = QString::fromStdString((share.mountPoint() / "shared.krvc").string());

    for (const char* variant : {"cancel", "running"}) {
        SCOPED_TRACE(variant);
        QTemporaryDir tmp;
        ASSERT_TRUE(tmp.isValid());
        const QString runtime = tmp.filePath("runtime");
        ASSERT_TRUE(QDir().mkpath(runtime) && QDir().mkpath(tmp.filePath("out")));
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString local = tmp.filePath("local.krvc");
        ASSERT_TRUE(writer.writeClip(local.toStdString(), {writer.randomFrame(2)}, 0, 6));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", runtime);
        env.insert("USER", QStringLiteral("blocked-export-%1").arg(::getpid()));
        env.insert("TMPDIR", tmp.path());
        env.insert("KORVANE_CRASH_DUMP_DIR", tmp.filePath("crashes"));
        QProcessEnvironment childEnv = env;
        childEnv.insert(kClipVariable, shared);
        childEnv.insert(kOutVariable, tmp.filePath("out"));
        childEnv.insert(kGoVariable, tmp.filePath("go"));
        childEnv.insert("KORVANE_TEST_CHILD_PART", variant);
        childEnv.insert(kRuntimeVariable, env.value("XDG_RUNTIME_DIR"));
        childEnv.insert(kUserVariable, env.value("USER"));
        QProcess window;
        window.setProcessEnvironment(childEnv);
        window.setProcessChannelMode(QProcess::MergedChannels);
        window.start(QCoreApplication::applicationFilePath(),
                     {"--gtest_filter=MainWindowBlockedExport.TheCloseEndsTheProcessAndTheNextStartIsTheWindow"});
        ASSERT_TRUE(window.waitForStarted(10000));
        QByteArray seen;
        ASSERT_TRUE(korvane::test::readOutputUntil(window, seen, "CHILD-READY", 60000)) << seen.constData();
        share.stop(kShareLimitMs);
        QFile(tmp.filePath("go")).open(QIODevice::WriteOnly);
        ASSERT_TRUE(korvane::test::readOutputUntil(window, seen, "CHILD-CLOSING", 20000)) << seen.constData();
        QElapsedTimer closing;
        closing.start();

        // A start made while the window ends, with a list of its own.
        QProcessEnvironment nextEnv = env;
        nextEnv.insert("KORVANE_LOG_FILE", tmp.filePath("next.log"));
        nextEnv.insert("XDG_DATA_HOME", tmp.filePath("data"));
        nextEnv.insert("XDG_CONFIG_HOME", tmp.filePath("config"));
        nextEnv.insert("QT_QPA_PLATFORM", "offscreen");
        QProcess next;
        next.setProcessEnvironment(nextEnv);
        next.setWorkingDirectory(tmp.path());
        next.start(QStringLiteral(KORVANE_RURO_BIN), {local});

        // The end of its work (support/ProgramEnd.h); the exit code once the
        // share answers.
        ASSERT_TRUE(korvane::test::waitForProgramEnd(window, kShareLimitMs + 10000));
        const qint64 endMs = closing.elapsed();
        std::printf("%s: the window's process ended %lld ms after its close\n", variant,
                    static_cast<long long>(endMs));
        EXPECT_LT(endMs, 6000);
        EXPECT_FALSE(share.watchdogFired()) << "the window's end waited for the stopped share";

        const auto nextLog = [&] { return QString::fromUtf8(korvane::test::readFileBytes(tmp.filePath("next.log"))); };
        const bool isWindow = QTest::qWaitFor(
            [&] { return nextLog().contains("this start becomes the window") || next.state() == QProcess::NotRunning; },
            20000);
        EXPECT_TRUE(isWindow && nextLog().contains("this start becomes the window")) << nextLog().toStdString();
        if (next.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(next.processId()), SIGTERM);
            if (!next.waitForFinished(10000))
                next.kill();
        }
        next.waitForFinished(5000);
        share.resume();
        ASSERT_TRUE(window.state() == QProcess::NotRunning || window.waitForFinished(20000));
        seen += window.readAll();
        EXPECT_EQ(window.exitStatus(), QProcess::NormalExit) << seen.constData();
        EXPECT_EQ(window.exitCode(), 0) << seen.constData();
    }
}

} // namespace
