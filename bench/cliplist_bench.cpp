// The clip list at scale: the import of N clips into a real main window, the
// restore of the saved list by the next window, a clip switch in the
// restored list, and there Select and Done, Select All, Render Selected and
// its Add to Export Queue, the queue's Select and Done, Export All and the
// export of the first queued items, for several N. Each N runs in its own child process (the
// bench calls itself with --one N), so that memory and caches of one size do
// not carry into the next. Each figure is printed beside its ratio to the
// figure at the reference size (1,000 clips when measured), and beside two
// yardsticks measured in the same child on the same clips: a stat of every
// clip file and a parse of the saved clip-list file. Both grow linearly with
// N, so a step's ratio that runs ahead of theirs means work that grows faster
// than the list.
//
//   cliplist_bench                   500, 1000 and 3000 clips
//   cliplist_bench --counts 20,40    other sizes (the short run of the tests)
//   cliplist_bench --one N           one size, one line of figures (internal)
//
// Clips are 64x32 with 2 frames, written by the test clip writer into a
// temporary folder; the window runs with a temporary home and settings. It
// draws (its preview is GL, a QGuiApplication on the X server): run it under
// xvfb-run -a -s "-screen 0 1920x1080x24".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <malloc.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/export/model/ExportQueueModel.h"
#include "app/export/run/ExportManager.h"
#include "app/files/FileInstanceDirs.h"
#include "app/files/FileInstanceManager.h"
#include "app/ui/export/ExportDialog.h"
#include "app/ui/export/RenderSettingsDialog.h"
#include "app/ui/lists/QueuePanelWidget.h"
#include "app/ui/mainwindow/MainWindow.h"
#include "app/ui/mainwindow/MainWindowTestAccess.h"
#include "support/KrvcClipWriter.h"
#include "support/TestEnvironment.h"

namespace {

using Clock = std::chrono::steady_clock;
using Access = MainWindowTestAccess;

double msSince(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Heap memory in use in KiB (what the allocator handed out and has not got
// back: unlike the resident size, memory freed by one window and reused by
// the next does not blur it).
long heapInUseKiB()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<long>((info.uordblks + info.hblkhd) / 1024);
}

void pointEnvironmentAt(const QString& home)
{
    qputenv("HOME", QFile::encodeName(home));
    for (const char* folder : {".config", ".local/share", ".cache", ".local/state"}) {
        const QString path = QDir(home).filePath(QString::fromLatin1(folder));
        QDir().mkpath(path);
    }
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + "/.config"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home + "/.local/share"));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home + "/.cache"));
    qputenv("XDG_STATE_HOME", QFile::encodeName(home + "/.local/state"));
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(home) + "/no-session-bus");
}

// Runs the event loop until `done` holds; false after `timeoutMs`.
template <typename Done>
bool runUntil(Done done, double timeoutMs)
{
    const auto t0 = Clock::now();
    while (!done()) {
        if (msSince(t0) > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Events already posted, and the ones they post, up to a short quiet spell.
void drainPostedEvents()
{
    for (int i = 0; i < 4; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

QStringList writeClips(const QDir& dir, int count)
{
    korvane::test::KrvcClipWriter writer(64, 32);
    const std::vector<korvane::test::KrvcFrame> frames = {writer.randomFrame(1), writer.randomFrame(2)};
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        const QString path = dir.filePath(QStringLiteral("C%1.krvc").arg(i, 5, 10, QLatin1Char('0')));
        if (!writer.writeClip(path.toStdString(), frames))
            return {};
        paths << path;
    }
    return paths;
}

struct Figures {
    double statMs = 0;
    double parseMs = 0;
    double importMs = 0;
    double loadMs = 0;    // the second window's construction, which loads the saved list
    double restoreMs = 0; // its restore of the rows, to the restore's end
    double switchMedianMs = 0;
    double switchMaxMs = 0;
    long rowsKiB = 0;     // heap the restored window holds beyond an empty one (KiB)
    // The restored list's select mode, the queue of all its clips and the
    // export of the first queued items.
    double selectMs = 0;
    double doneMs = 0;
    double selectAllMs = 0;
    double renderOpenMs = 0; // Render Selected to the dialog's start
    double queueAddMs = 0;   // the dialog's Add to Export Queue to the last row
    double queueSelectMs = 0;
    double queueDoneMs = 0;
    double exportOpenMs = 0; // Export All to the dialog's start
    double exportItemMs = 0; // one queued item exported, the first item's start-up left out
    long queuedKiB = 0;      // heap the queue of every clip holds (KiB)
};

double statAll(const QStringList& paths)
{
    const auto t0 = Clock::now();
    int found = 0;
    for (const QString& path : paths)
        found += QFileInfo::exists(path) ? 1 : 0;
    const double ms = msSince(t0);
    return found == paths.size() ? ms : -1;
}

double parseClipList()
{
    const QString path = QDir(QString::fromStdString(korvane::app::fileInstancesConfigDir()))
                             .filePath(QStringLiteral("file_instances_v2.json"));
    const auto t0 = Clock::now();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    const double ms = msSince(t0);
    return doc.isObject() ? ms : -1;
}

// Down key presses in the middle of the list, each to the opened clip.
void timeSwitches(MainWindow& window, Figures& out)
{
    QListWidget* list = Access::ui(window).listWidget_import;
    list->setFocus();
    list->setCurrentRow(list->count() / 2);
    drainPostedEvents();
    std::vector<double> times;
    for (int i = 0; i < 15 && list->currentRow() + 1 < list->count(); ++i) {
        const int before = list->currentRow();
        const auto t0 = Clock::now();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
        QCoreApplication::sendEvent(list, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Down, Qt::NoModifier);
        QCoreApplication::sendEvent(list, &release);
        drainPostedEvents();
        times.push_back(msSince(t0));
        if (list->currentRow() != before + 1)
            std::fprintf(stderr, "switch %d did not move the current row\n", i);
    }
    if (times.empty())
        return;
    std::sort(times.begin(), times.end());
    out.switchMedianMs = times[times.size() / 2];
    out.switchMaxMs = times.back();
}

double timed(const std::function<void()>& action)
{
    const auto t0 = Clock::now();
    action();
    drainPostedEvents();
    return msSince(t0);
}

// Exports the first queued items through Export All and cancels the rest;
// the figure is the time between the first and the last of them.
int runExportAll(ExportDialog& dialog, const Clock::time_point& clicked, Figures& out)
{
    out.exportOpenMs = msSince(clicked);
    constexpr int kItems = 4;
    std::vector<Clock::time_point> finished;
    const QPointer<korvane::app::ExportManager> manager = dialog.findChild<korvane::app::ExportManager*>();
    if (manager)
        QObject::connect(manager, &korvane::app::ExportManager::SendFileCompleted, &dialog,
                         [&finished](int, bool) { finished.push_back(Clock::now()); });
    dialog.setConfirmRunner([](korvane::app::ui::ConfirmDialog&) { return int(QDialog::Accepted); });
    dialog.on_pushButton_startpause_clicked();
    runUntil([&] { return finished.size() >= kItems || dialog.state() == ExportDialog::Finished ||
                          dialog.state() == ExportDialog::Failed; },
             600e3);
    if (finished.size() >= 2)
        out.exportItemMs = std::chrono::duration<double, std::milli>(finished.back() - finished.front()).count() /
                           double(finished.size() - 1);
    if (dialog.state() == ExportDialog::Running) {
        dialog.on_pushButton_cancel_clicked();
        // A cancelled run closes the dialog and leaves its state as it was:
        // the run has settled once its manager no longer runs.
        runUntil([&] { return !manager || !manager->isRunning(); }, 120e3);
        drainPostedEvents();
    }
    return 0;
}

void timeListActions(MainWindow& window, const QString& outDir, Figures& out)
{
    out.selectMs = timed([&] { Access::enterSelectMode(window); });
    out.doneMs = timed([&] { Access::leaveSelectMode(window); });
    Access::enterSelectMode(window);
    drainPostedEvents();
    out.selectAllMs = timed([&] { Access::toggleAllClipsChecked(window); });

    Clock::time_point clicked;
    Clock::time_point accepted;
    Access::setModalRunner(window, [&](QDialog& dialog) {
        if (auto* render = qobject_cast<korvane::app::ui::RenderSettingsDialog*>(&dialog)) {
            out.renderOpenMs = msSince(clicked);
            render->findChild<QLineEdit*>(QStringLiteral("outputRootEdit"))->setText(outDir);
            render->onAddToQueueClicked();
            accepted = Clock::now();
            return render->result();
        }
        if (auto* exporter = qobject_cast<ExportDialog*>(&dialog))
            return runExportAll(*exporter, clicked, out);
        return 0;
    });
    const long before = heapInUseKiB();
    clicked = Clock::now();
    if (!Access::addToQueue(window))
        std::fprintf(stderr, "Render Selected queued nothing\n");
    runUntil([&] { return !Access::queueingActive(window); }, 1800e3);
    drainPostedEvents();
    out.queueAddMs = msSince(accepted);
    out.queuedKiB = heapInUseKiB() - before;
    if (Access::queueModel(window)->Count() != Access::ui(window).listWidget_import->count())
        std::fprintf(stderr, "the queue holds %d of %d clips\n", Access::queueModel(window)->Count(),
                     Access::ui(window).listWidget_import->count());
    Access::leaveSelectMode(window);
    drainPostedEvents();
    // The queue as a user works with it: on its own tab.
    Access::ui(window).tabWidget->setCurrentIndex(1);
    drainPostedEvents();

    if (auto* panel = qobject_cast<QueuePanelWidget*>(Access::queuePanel(window))) {
        out.queueSelectMs = timed([&] { panel->onSelectToggled(); });
        out.queueDoneMs = timed([&] { panel->onDoneSelect(); });
    }
    clicked = Clock::now();
    Access::exportAll(window);
    drainPostedEvents();
}

int runOne(int count)
{
    QTemporaryDir home;
    QTemporaryDir clipDir;
    QTemporaryDir outDir;
    if (!home.isValid() || !clipDir.isValid() || !outDir.isValid())
        return 1;
    pointEnvironmentAt(home.path());
    QStandardPaths::setTestModeEnabled(true);
    int argc = 1;
    char name[] = "cliplist_bench";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName("KORVANE");
    QCoreApplication::setApplicationName("KORVANE Ruro");

    const QStringList paths = writeClips(QDir(clipDir.path()), count);
    if (paths.size() != count)
        return 1;
    Figures f;
    f.statMs = statAll(paths);

    // Import into a window with an empty list.
    {
        auto window = std::make_unique<MainWindow>();
        window->resize(1600, 900);
        window->show();
        if (!runUntil([&] { return Access::initialPopulationDone(*window); }, 5000))
            return 2;
        const auto t0 = Clock::now();
        window->importFiles(paths);
        if (!runUntil([&] { return !Access::importInProgress(*window); }, 1800e3))
            return 3;
        f.importMs = msSince(t0);
        if (Access::ui(*window).listWidget_import->count() != count)
            return 4;
    }
    f.parseMs = parseClipList();

    // An empty window first, for the memory the rows take.
    const long emptyBefore = heapInUseKiB();
    long emptyWindow = 0;
    {
        QDir config(QString::fromStdString(korvane::app::fileInstancesConfigDir()));
        const QString saved = config.filePath(QStringLiteral("file_instances_v2.json"));
        const QString aside = saved + QStringLiteral(".aside");
        QFile::rename(saved, aside);
        {
            auto window = std::make_unique<MainWindow>();
            window->resize(1600, 900);
            window->show();
            runUntil([&] { return Access::initialPopulationDone(*window); }, 5000);
            drainPostedEvents();
            emptyWindow = heapInUseKiB() - emptyBefore;
        }
        QFile::remove(saved);
        QFile::rename(aside, saved);
    }

    // The next start restores the saved list.
    {
        const long before = heapInUseKiB();
        const auto t0 = Clock::now();
        auto window = std::make_unique<MainWindow>();
        f.loadMs = msSince(t0);
        window->resize(1600, 900);
        window->show();
        const auto t1 = Clock::now();
        if (!runUntil([&] { return !Access::restoreInProgress(*window) &&
                                   Access::ui(*window).listWidget_import->count() == count; },
                      1800e3))
            return 5;
        f.restoreMs = msSince(t1);
        runUntil([&] { return Access::initialPopulationDone(*window); }, 5000);
        drainPostedEvents();
        f.rowsKiB = heapInUseKiB() - before - emptyWindow;
        timeSwitches(*window, f);
        timeListActions(*window, outDir.path(), f);
    }
    std::printf("ONE %d %.2f %.2f %.1f %.1f %.1f %.2f %.2f %ld %.1f %.1f %.1f %.1f %.1f %.1f %.1f %.1f %.1f %ld\n",
                count, f.statMs, f.parseMs, f.importMs, f.loadMs, f.restoreMs, f.switchMedianMs, f.switchMaxMs,
                f.rowsKiB, f.selectMs, f.doneMs, f.selectAllMs, f.renderOpenMs, f.queueAddMs, f.queueSelectMs,
                f.queueDoneMs, f.exportOpenMs, f.exportItemMs, f.queuedKiB);
    std::fflush(stdout);
    return 0;
}

std::vector<int> parseCounts(const char* text)
{
    std::vector<int> counts;
    for (const QByteArray& part : QByteArray(text).split(',')) {
        bool ok = false;
        const int n = part.trimmed().toInt(&ok);
        if (ok && n > 0)
            counts.push_back(n);
    }
    return counts;
}

double loadAverage()
{
    double load = -1;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1)
            load = -1;
        std::fclose(f);
    }
    return load;
}

std::string ratio(double value, double reference)
{
    char text[32];
    if (reference > 0)
        std::snprintf(text, sizeof text, "(%.2fx)", value / reference);
    else
        std::snprintf(text, sizeof text, "(-)");
    return text;
}

int runAll(const char* self, const std::vector<int>& counts)
{
    std::map<int, Figures> results;
    for (int n : counts) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QString::fromLocal8Bit(self), {QStringLiteral("--one"), QString::number(n)});
        if (!child.waitForFinished(-1) || child.exitCode() != 0) {
            std::fprintf(stderr, "the run of %d clips failed (exit %d)\n", n, child.exitCode());
            return 1;
        }
        const QByteArray out = child.readAllStandardOutput();
        const int at = out.indexOf("ONE ");
        Figures f;
        int got = 0;
        if (at < 0 ||
            std::sscanf(out.constData() + at,
                        "ONE %d %lf %lf %lf %lf %lf %lf %lf %ld %lf %lf %lf %lf %lf %lf %lf %lf %lf %ld", &got,
                        &f.statMs, &f.parseMs, &f.importMs, &f.loadMs, &f.restoreMs, &f.switchMedianMs,
                        &f.switchMaxMs, &f.rowsKiB, &f.selectMs, &f.doneMs, &f.selectAllMs, &f.renderOpenMs,
                        &f.queueAddMs, &f.queueSelectMs, &f.queueDoneMs, &f.exportOpenMs, &f.exportItemMs,
                        &f.queuedKiB) != 19) {
            std::fprintf(stderr, "no figures from the run of %d clips\n", n);
            return 1;
        }
        results[n] = f;
    }
    const int reference = results.count(1000) ? 1000 : counts.front();
    const Figures& r = results[reference];
    std::printf("clip list bench: 64x32 clips of 2 frames, ratios to %d clips, load average %.1f\n", reference,
                loadAverage());
    std::printf("%7s %16s %16s %18s %16s %18s %16s %16s\n", "clips", "stat (ms)", "parse (ms)", "import (ms)",
                "load (ms)", "restore (ms)", "switch p50/max", "held (MiB)");
    for (const auto& [n, f] : results) {
        char sw[48];
        std::snprintf(sw, sizeof sw, "%.1f/%.1f", f.switchMedianMs, f.switchMaxMs);
        std::printf("%7d %8.1f %7s %8.1f %7s %10.0f %7s %8.0f %7s %10.0f %7s %16s %16.1f\n", n, f.statMs,
                    ratio(f.statMs, r.statMs).c_str(), f.parseMs, ratio(f.parseMs, r.parseMs).c_str(), f.importMs,
                    ratio(f.importMs, r.importMs).c_str(), f.loadMs, ratio(f.loadMs, r.loadMs).c_str(), f.restoreMs,
                    ratio(f.restoreMs, r.restoreMs).c_str(), sw, double(f.rowsKiB) / 1024);
    }
    std::printf("\n%7s %14s %14s %14s %14s %16s %16s %14s %16s %14s\n", "clips", "select (ms)", "done (ms)",
                "sel. all (ms)", "render dlg (ms)", "add to queue (ms)", "queue sel/done", "export dlg (ms)",
                "export item (ms)", "queued (KiB/item)");
    for (const auto& [n, f] : results) {
        char queueSelect[48];
        std::snprintf(queueSelect, sizeof queueSelect, "%.1f/%.1f", f.queueSelectMs, f.queueDoneMs);
        std::printf("%7d %14.1f %14.1f %14.1f %14.1f %16.1f %16s %14.1f %16.1f %14.1f\n", n, f.selectMs, f.doneMs,
                    f.selectAllMs, f.renderOpenMs, f.queueAddMs, queueSelect, f.exportOpenMs, f.exportItemMs,
                    double(f.queuedKiB) / n);
    }
    // Memory per clip from the growth between the reference and the largest
    // size: what an empty window and the process itself hold cancels out.
    const auto& [largest, top] = *results.rbegin();
    if (largest != reference)
        std::printf("memory per clip (%d to %d clips): %.1f KiB\n", reference, largest,
                    double(top.rowsKiB - r.rowsKiB) / (largest - reference));
    std::printf("size ratio against %d: ", reference);
    for (const auto& [n, f] : results)
        std::printf(" %d:%.2f", n, double(n) / reference);
    std::printf("\n");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    korvane::test::setTestEnvironment();
    std::vector<int> counts = {500, 1000, 3000};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--one" && i + 1 < argc)
            return runOne(std::atoi(argv[i + 1]));
        if (arg == "--counts" && i + 1 < argc)
            counts = parseCounts(argv[++i]);
    }
    if (counts.empty()) {
        std::fprintf(stderr, "usage: cliplist_bench [--counts N,N,...]\n");
        return 2;
    }
    return runAll(argv[0], counts);
}
