// The headless modes without any display server (their own EGL contexts)
// write the same bytes as the same runs through Qt's GL contexts on the X
// server: every export format, the DNG previews on and off, and the render.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <vector>

#include "app/startup/CommandLine.h"
#include "app/export/headless/HeadlessExportRunner.h"
#include "app/export/headless/HeadlessRenderRunner.h"
#include "support/ChildProcess.h"
#include "support/EnvScope.h"
#include "support/GLTestContext.h"
#include "support/KrvcClipWriter.h"

using korvane::test::ChildCommand;
using korvane::test::ChildResult;
using korvane::test::readFileBytes;
using korvane::test::runChild;

namespace {

// Every file below `folder` by relative path. Output names carry the time of
// the run, so the two runs are compared in name order.
std::vector<QString> filesBelow(const QString& folder)
{
    std::vector<QString> files;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.push_back(it.next());
    // QDirIterator promises no order. The paths share the folder prefix, so sorting them whole
    // gives the order of the relative paths, and position i in one run's list can be paired with
    // position i in the other's.
    std::sort(files.begin(), files.end());
    return files;
}

// The mode run in this process, as the program entry runs it, with Qt's
// contexts on the X server. Returns the mode's exit code.
int runInProcess(const QStringList& args)
{
    // argv holds bare pointers into these byte arrays, so the vector is filled completely before
    // the first pointer is taken, and it lives until the mode has ended. The non-const data()
    // gives the parser writable strings.
    std::vector<QByteArray> bytes{QByteArray("korvane_ruro")};
    for (const QString& a : args)
        bytes.push_back(a.toUtf8());
    std::vector<char*> argv;
    for (QByteArray& b : bytes)
        argv.push_back(b.data());
    LaunchOptions options = parseCommandLine(static_cast<int>(argv.size()), argv.data());
    korvane::test::registerQtPlatformGL();
    // The render is called straight through and its bool mapped to 0 or 2; the export below runs
    // inside the event loop instead.
    if (options.headlessRender.enabled) {
        QString error;
        return HeadlessRenderRunner::run(options.headlessRender, &error) ? 0 : 2;
    }
    korvane::app::HeadlessExportRunner runner(options.headlessExport);
    QString error;
    // A failed preparation returns before exec(): start is not queued yet, so nothing would end
    // the loop.
    if (!runner.prepare(&error))
        return 2;
    // The zero timer holds start back until exec() is running. An exit() called before the loop
    // runs has no effect, and the loop would then never end. The runner is a local that outlives
    // the loop, and the code passed to exit() is what exec() returns.
    QTimer::singleShot(0, &runner, &korvane::app::HeadlessExportRunner::start);
    return QCoreApplication::exec();
}

TEST(HeadlessGLParity, OwnContextsWriteTheBytesOfQtContexts)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    korvane::test::KrvcClipWriter writer(64, 32);
    const QString clip = dir.filePath("clip.krvc");
    // Four frames keep both --range-start 1 and --frame 2 inside the clip.
    ASSERT_TRUE(writer.writeClip(clip.toStdString(), {writer.randomFrame(3), writer.randomFrame(4),
                                                      writer.randomFrame(5), writer.randomFrame(6)}));

    struct Case {
        const char* name;
        QStringList args;   // {out} stands for the output folder or file
        const char* preview; // KORVANE_DNG_RURO_PREVIEW
    };
    const std::vector<Case> cases = {
        {"DNG with previews", {"--headless-export", "--format", "dng", "--out", "{out}"}, "1"},
        {"DNG without previews", {"--headless-export", "--format", "dng", "--out", "{out}"}, "0"},
        {"H.264", {"--headless-export", "--format", "h264", "--out", "{out}", "--exposure", "0.5"}, "1"},
        {"H.265", {"--headless-export", "--format", "h265-mov", "--out", "{out}"}, "1"},
        {"KRVC", {"--headless-export", "--format", "krvc", "--out", "{out}", "--range-start", "1"}, "1"},
        {"PNG", {"--headless-render", "--frame", "2", "--render-output", "{out}/frame.png"}, "1"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString qtOut = dir.filePath(QString("qt%1").arg(n));
        // The number advances only after both names are built, so case 0 gets qt0 and egl0, case 1
        // qt1 and egl1. Fresh folders keep one case's files out of the next one's lists.
        const QString eglOut = dir.filePath(QString("egl%1").arg(n++));
        QDir().mkpath(qtOut);
        QDir().mkpath(eglOut);
        const auto argsFor = [&](const QString& out) {
            // Works on a copy, so the second call still finds the marker. The replacement also
            // acts inside longer strings: in the last case "{out}/frame.png" becomes a path ending
            // in qt5/frame.png.
            QStringList args = c.args;
            args.replaceInStrings("{out}", out);
            return args + QStringList{"--input", clip};
        };

        {
            // Lives for the in-process run alone; the child is given the same value through
            // command.env, so both sides run with one preview setting.
            const korvane::test::SwitchScope env({{"KORVANE_DNG_RURO_PREVIEW", c.preview}});
            ASSERT_EQ(runInProcess(argsFor(qtOut)), 0);
        }

        ChildCommand command;
        command.program = QStringLiteral(KORVANE_RURO_BIN);
        command.args = argsFor(eglOut);
        command.workDir = dir.path();
        command.timeoutMs = 120000;
        command.env = {{"DISPLAY", std::nullopt},
                       {"WAYLAND_DISPLAY", std::nullopt},
                       {"KORVANE_DNG_RURO_PREVIEW", QString::fromLatin1(c.preview)},
                       {"KORVANE_LOG_FILE", dir.filePath("logs/egl.log")},
                       {"KORVANE_HEADLESS_CRASH_DUMP_DIR", dir.filePath("crashes")},
                       {"KORVANE_CRASH_DUMP_DIR", dir.filePath("crashes")}};
        const ChildResult r = runChild(command);
        ASSERT_FALSE(r.crashed);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();

        const std::vector<QString> expected = filesBelow(qtOut);
        const std::vector<QString> actual = filesBelow(eglOut);
        // Two empty folders would otherwise pass, as the loop would compare nothing. The size
        // check is fatal too, because the loop indexes actual by the length of expected.
        ASSERT_FALSE(expected.empty());
        ASSERT_EQ(actual.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(expected[i].toStdString());
            EXPECT_EQ(QFileInfo(actual[i]).suffix(), QFileInfo(expected[i]).suffix());
            const QByteArray want = readFileBytes(expected[i]);
            // Without this, two files that both read as empty would count as equal. The comparison
            // after it is a plain bool, so a failure prints the path and not the contents of both
            // files.
            EXPECT_FALSE(want.isEmpty());
            EXPECT_TRUE(readFileBytes(actual[i]) == want) << actual[i].toStdString() << " differs";
        }
    }
}

} // namespace
