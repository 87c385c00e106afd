// The GUI thread's share of one round of the clip-availability checks with
// thousands of clips listed and as many queued: the two-second poll of every
// row, the one-second check of the open clip and the full refresh with its
// row scan, timed where they run (the GUI thread is held that long), then
// the GUI thread's CPU time for taking the answers in. The yardstick is a
// stat of every row's file, measured in the same run.
//
//   availability_bench              3000 clips listed and queued, 5 rounds
//   availability_bench --clips N    another size (the short run of the tests)
//
// Clips are 64x32 with 2 frames in a temporary folder on the local disk; the
// window runs with a temporary home. It draws (its preview is GL, a
// QGuiApplication on the X server): run it
// under xvfb-run -a -s "-screen 0 1920x1080x24".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QListWidget>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/export/model/ExportQueueModel.h"
#include "app/ui/mainwindow/MainWindow.h"
#include "app/ui/mainwindow/MainWindowTestAccess.h"
#include "support/GLTestContext.h"
#include "support/KrvcClipWriter.h"
#include "support/TestEnvironment.h"

namespace {

using Clock = std::chrono::steady_clock;
using Access = MainWindowTestAccess;

double msSince(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Runs the event loop for `ms` of wall time, sleeping while it has nothing
// to do.
void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

int run(int count, int rounds)
{
    QTemporaryDir home, clips;
    if (!home.isValid() || !clips.isValid())
        return 1;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath("config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath("data")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home.filePath("cache")));
    QStandardPaths::setTestModeEnabled(true);
    int argc = 1;
    char name[] = "availability_bench";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName("KORVANE");
    QCoreApplication::setApplicationName("KORVANE Ruro");
    korvane::test::registerQtPlatformGL();

    korvane::test::KrvcClipWriter writer(64, 32);
    const std::vector<korvane::test::KrvcFrame> frames = {writer.randomFrame(1), writer.randomFrame(2)};
    QStringList paths;
    std::vector<ExportItem> queued;
    for (int i = 0; i < count; ++i) {
        const QString path = QDir(clips.path()).filePath(QStringLiteral("A%1.krvc").arg(i, 5, 10, QLatin1Char('0')));
        if (!writer.writeClip(path.toStdString(), frames))
            return 1;
        paths << path;
        ExportItem item;
        item.filePath = path.toStdString();
        item.fileName = QFileInfo(path).fileName().toStdString();
        queued.push_back(item);
    }

    auto window = std::make_unique<MainWindow>();
    window->resize(1600, 900);
    window->show();
    runFor(300);
    window->importFiles(paths);
    const auto importStart = Clock::now();
    while (Access::importInProgress(*window) && msSince(importStart) < 1800e3)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    Access::queueModel(*window)->AddItems(queued);
    runFor(1000);
    const int listed = Access::ui(*window).listWidget_import->count();
    const int inQueue = Access::ui(*window).listWidget_queue->count();
    if (listed != count || inQueue != count) {
        std::fprintf(stderr, "listed %d and queued %d of %d clips\n", listed, inQueue, count);
        return 2;
    }
    Access::ui(*window).listWidget_import->setCurrentRow(0);
    runFor(1000);

    std::vector<double> stat, held, pollHeld, checkHeld, answers;
    for (int r = 0; r < rounds; ++r) {
        const auto s0 = Clock::now();
        int found = 0;
        for (int i = 0; i < 2; ++i)
            for (const QString& path : paths)
                found += QFileInfo::exists(path) ? 1 : 0;
        stat.push_back(msSince(s0));
        if (found != 2 * count)
            return 3;

        const auto t0 = Clock::now();
        Access::poll(*window);
        const auto t1 = Clock::now();
        Access::checkOpenClip(*window);
        const auto t2 = Clock::now();
        Access::refresh(*window);
        held.push_back(msSince(t0));
        pollHeld.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        checkHeld.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
        const double cpu0 = threadCpuMs();
        runFor(1500);
        answers.push_back(threadCpuMs() - cpu0);
    }
    std::printf("availability bench: %d clips listed and %d queued, median of %d rounds\n", listed, inQueue, rounds);
    std::printf("  stat of every row's file (yardstick): %8.1f ms\n", median(stat));
    std::printf("  GUI thread held by the round's calls: %8.1f ms (poll %.1f, open-clip check %.1f, the rest in the"
                " refresh)\n",
                median(held), median(pollHeld), median(checkHeld));
    std::printf("  GUI thread CPU in the 1.5 s after it: %8.1f ms\n", median(answers));
    window.reset();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    korvane::test::setTestEnvironment();
    int count = 3000;
    int rounds = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--clips" && i + 1 < argc) {
            count = std::atoi(argv[++i]);
            rounds = 2;
        }
    }
    if (count < 1) {
        std::fprintf(stderr, "usage: availability_bench [--clips N]\n");
        return 2;
    }
    return run(count, rounds);
}
