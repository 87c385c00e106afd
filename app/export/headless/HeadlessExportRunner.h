#pragma once
// The --headless-export mode: exports clips without a window, writes its
// progress to the log and ends the event loop with the exit code (0 when
// every item succeeded, else 2; 128 + the signal when SIGINT, SIGTERM or
// SIGHUP stopped it).
//
// The program entry constructs the runner from the headless-export options,
// calls prepare() and, when that succeeds, schedules start() on the event
// loop, whose result becomes the process exit code.

#include "app/startup/LaunchOptions.h"
#include "app/export/run/ExportDispatch.h"
#include "app/export/model/ExportItem.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>

#include <vector>

namespace korvane::app {

class ExportManager;

class HeadlessExportRunner : public QObject {
    Q_OBJECT
public:
    explicit HeadlessExportRunner(const HeadlessExportOptions& options, QObject* parent = nullptr);

    // Checks the options, builds one item per input and the export manager;
    // false with `errorText` set when the export cannot run.
    [[nodiscard]] bool prepare(QString* errorText);

    // Starts the export; called once from the event loop after prepare.
    void start();

    // Stops the run for SIGINT, SIGTERM or SIGHUP: the item in flight is
    // cancelled (the export removes its output), the items already finished
    // are kept and listed in the log, and the mode ends with 128 + signal
    // (130, 143, 129).
    // A later signal is only logged.
    void stopForSignal(int signal);

    // Exporters and file-system services in place of the system's own (for
    // tests); empty members keep the defaults. Takes effect in prepare.
    void setExportServices(ExportManagerServices services);

    // The --format text (trimmed, any case) as a row of the export format
    // table, or -1.
    static int parseFormatName(const QString& name);
    // False with the reason when this build or this machine cannot export
    // the format; asks the encoder probe for H.264 and H.265.
    static bool checkFormatAvailable(int id, QString* errorText);

    // Opens one input and fills the item with its range and the adjustments
    // of the options; `item` starts as a default item.
    [[nodiscard]] bool buildItemForInput(const QString& input, ExportItem* item, QString* errorText) const;

    const std::vector<ExportItem>& items() const { return items_; }

private:
    void finish(int code);
    void logOutputLeftByLetGo() const;
    void onExportTarget(int fileIndex, const QString& folder);
    void onExportError(int fileIndex, const QString& message);
    void onFileCompleted(int fileIndex, bool success, bool outputKept);
    void onExportFinished();
    void handleFileProgress(int percent, const QString& label, int elapsedSec, int remainSec);
    void handleOverallProgress(int percent, int fileIndex, int elapsedSec, int remainSec);
    void logMessage(const QString& text);

    HeadlessExportOptions options_;
    ExportManagerServices services_;
    ExportManager* manager_ = nullptr;
    std::vector<ExportItem> items_;
    int completedFiles_ = 0;
    int exitCode_ = 0;
    bool started_ = false;
    bool finished_ = false;
    int stopSignal_ = 0;
    // Each item's target, by file index, and the targets of finished items.
    std::vector<QString> targets_;
    QStringList kept_;
    int lastFilePercent_ = -1;
    int lastOverallPercent_ = -1;
    QElapsedTimer fpsTimer_;
    int lastFpsFrames_ = -1;
};

// "[tag] percent%" and, when detail is not empty, " detail".
QString formatProgressLine(const QString& tag, int percent, const QString& detail);

// Logs "EXPORT_ACTUAL_FPS: " with the rate since the last logged count: the
// first call only starts the timer; later calls log when the count grew and
// at least 250 ms passed (or force is set and any time passed).
void logActualExportFps(QElapsedTimer* timer, int* lastFrames, int frames, bool force);

// Ends the application's event loop with the code from a zero-delay timer.
void scheduleApplicationExit(int code);

// 1 "file-derived", 2 "decoder", 3 "both", anything else "default".
QString krvcCountModeName(int mode);

} // namespace korvane::app
