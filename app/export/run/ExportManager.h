#pragma once
// Runs a list of export items on a worker thread of its own, one item after
// the other, with pause, resume and cancel, and reports progress, targets,
// errors and completions through six signals (emitted on the worker thread,
// received queued).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <QObject>
#include <QString>

#include "app/export/run/ExportDispatch.h"
#include "app/export/model/ExportItem.h"
#include "app/export/model/ExportRunControl.h"
#include "app/export/model/ExportTargetPath.h"
#include "core/correction/BadPixelCorrectionParams.h"
#include "core/correction/RawPostProcessor.h"

class ExportQueueModel;

namespace korvane::platform {
class NameClaim;
}

namespace korvane::app {

// Frames an item produces: its cached count when set; 1 for a range whose end
// lies before its start; the range length for formats that are not rendered;
// ceil(length / speed) with the speed clamped to 1..16 for video formats.
uint64_t outputFrameCountForItem(const ExportItem& item);

class ExportManager : public QObject {
    Q_OBJECT
public:
    explicit ExportManager(std::shared_ptr<ExportQueueModel> queueModel, QObject* parent = nullptr);
    ~ExportManager() override;

    // Setters for the owner's thread, before a run starts.
    void setOutputDir(const QString& outputRoot, bool multipleInputs, int outputDirMode);
    // The output root as the caller's check (holdExportFolder) held it: the
    // run makes its files in that folder, whatever its path leads to later.
    void setHeldOutputRoot(std::shared_ptr<const korvane::common::HeldFolder> folder);
    void setExportItems(const std::vector<ExportItem>& items);
    void addExportItem(const ExportItem& item);
    void setRawPostProcessor(std::shared_ptr<korvane::core::RawPostProcessor> processor);
    void setBadPixelCorrectionParams(korvane::core::BadPixelCorrectionParams params);
    void setOutputSizeOverride(int width, int height);
    // Exporters and file-system services; empty members keep the defaults.
    void setServices(ExportManagerServices services);

    // The pause flag, toggled at once by startPause on the calling thread.
    bool isPaused() const { return pauseFlag_.load(); }
    // From the first startPause of a run until its worker loop has ended;
    // a cancel leaves it set until then, or until the run is let go.
    bool isRunning() const { return runActive_.load(); }
    // A cancelled run whose worker did not end in time (its source or output
    // does not answer): the manager reported the run's end itself and dropped
    // its receivers; the worker ends on its own later, removing only what it
    // made. No new run starts until it has.
    bool runLetGo() const { return letGo_.load(); }
    // The item of a run let go whose unfinished output its worker still held
    // then: its file index, -1 when none. What that item made stays in its
    // folder until the worker goes on (its folder answers) and removes it, or,
    // when the process ends before, until a later export there sweeps it.
    // Owner's thread.
    int letGoWithOutputOf() const { return letGoWithOutput_; }
    // The item of a run let go that its worker had taken and not ended then,
    // its output made or not yet (the worker may wait in the folder's check
    // or the claim of its name): its file index, -1 when none. Whatever the
    // worker makes of it once it goes on, it removes. Owner's thread.
    int letGoWithItemOf() const { return letGoWithItem_; }
    // What the worker of a run let go waits on, for the lines that say what
    // it leaves: "a file system that does not answer", or, when a
    // sequence's files moved file by file during the cancel and the steps
    // after that move outlasted the bound, that file system's slow steps.
    // Owner's thread.
    std::string letGoWaitsOn() const;

    // How long a cancelled run may take to end before it is let go: while the
    // item in flight has made nothing yet, and once it has (its exporter
    // removing what it made); a sequence moving into its final folder file
    // by file gets the second from its last file moved.
    static constexpr int kCancelLetGoMs = 750;
    static constexpr int kCancelLetGoWithOutputMs = 5000;
    // The latter once a termination signal came (the process ends soon).
    static constexpr int kCancelLetGoAfterSignalMs = 1000;
    // How long the program's shutdown waits for stopped runs to wind down.
    static constexpr int kShutdownWindDownMs = 2500;

signals:
    void SendSaveSig(int nValue, QString label, int elapsedSec, int remainSec);
    void SendSaveAllSig(int nValue, int fileIndex, int elapsedSec, int remainSec);
    // `outputKept`: the item's output stands under its final name (every
    // success, and a clip whose comparison pass was cancelled or failed).
    void SendFileCompleted(int fileIndex, bool success, bool outputKept);
    void SendExportTarget(int fileIndex, QString outdir);
    void SendExportError(int fileIndex, QString errorMsg);
    void SendExportFinished();

public slots:
    // First call of a run starts the worker; later calls pause and resume.
    void startPause();
    // Sets the cancel flag for the worker; on the manager's own thread with an
    // event loop also arms the let-go of a run that does not end in time.
    void cancel();
    // Cancels (by default) and deletes the manager: at once when no worker
    // runs, else after the worker has ended, on the manager's own thread.
    void deleteWhenFinished(bool cancelFirst = true);

public:
    // For the program's shutdown: waits until every run handed to
    // deleteWhenFinished has ended (a cancelled one has removed what its
    // unfinished item made), serving the exporters' calls to this thread
    // meanwhile, and deletes those managers. Gives up after
    // kShutdownWindDownMs (once given up, later calls return at once), and
    // does not wait for a run let go: false when runs are still blocked
    // then, and the process must end without them (their managers stay
    // alive for them). Application thread only.
    static bool waitForRunsWindingDown();
    // Runs handed to deleteWhenFinished whose worker has not ended. Any thread.
    static int runsWindingDown();

private:
    struct RunCounters;
    // What the run reads of any exporter's result.
    struct ItemOutcome {
        int outputKind = 0;         // 0 DNG sequence, 1 video, 2 KRVC clip
        uint64_t framesDone = 0;
        uint64_t framesExpected = 0;
        bool cancelled = false;
        bool failed = false;
        std::string errorText;
        std::string resultPath;     // video only
        uint64_t outputBytes = 0;   // video only
        korvane::platform::FileIdentity written; // the file a video or clip commit named
        bool outputKept = false; // an incomplete item's output stays under its name
    };

    void workerMain();
    void runExport();
    void armLetGo();
    // Reports the end of a cancelled run still blocked, on the owner's thread.
    void letGoOfBlockedRun(bool outputMayBeBusy);
    void joinWorkerThread();
    // Serves queued calls to this thread (an exporter's hops to the GUI
    // thread) until the worker has ended.
    void waitForWorkerServingQueuedCalls();

    // What the checks of an item found out for its run.
    struct ItemPlan {
        uint64_t sourceBytes = 0;
        bool rawCorrection = false;
        ExportTargetPaths paths;
        // Holds a file target's name from the folder step to the item's end.
        std::shared_ptr<korvane::platform::NameClaim> nameClaim;
    };
    // Each export root of the run, held from its first check on, and the
    // outcomes of that check and of its write test, by root.
    struct CheckedRoot {
        std::shared_ptr<const korvane::common::HeldFolder> folder;
        std::string holdError;
        std::string writeError;
    };
    using WriteTestCache = std::unordered_map<std::string, CheckedRoot>;

    ExportRunControl runControl();
    void waitWhilePausedBeforeItem(RunCounters& run, const ExportItem& item);
    // Checks the item and readies its output folder; the reason it cannot
    // run, empty when it can. Fits the item's range to its clip.
    // `plan.sourceBytes` is set by the caller.
    QString prepareItem(ExportItem& item, int fileIndex, ItemPlan& plan, WriteTestCache& writeTests);
    // Runs the item's exporter and accounts for its outcome; false when it
    // threw (what it left at the target is removed).
    bool runItem(const ExportItem& item, int fileIndex, const ItemPlan& plan, RunCounters& run);
    ItemOutcome dispatchItem(const ExportItem& item, int fileIndex, const ExportTargetPaths& paths,
                             uint64_t sourceBytes, bool rawCorrection, RunCounters& run);
    void reportItemFailure(RunCounters& run, const ExportItem& item, int fileIndex,
                           const QString& message);
    void finishItem(RunCounters& run, const ItemOutcome& outcome, const ExportItem& item,
                    int fileIndex, const ExportTargetPaths& paths);
    void forwardFileProgress(int percent, const std::string& label, int elapsedSec, int remainSec);
    void forwardOverallProgress(int percent, int fileIndex, int elapsedSec, int remainSec);

    std::shared_ptr<ExportQueueModel> queueModel_;
    QString outputRoot_;
    // outputRoot_ as the caller's own check held it, when it did.
    std::shared_ptr<const korvane::common::HeldFolder> heldOutputRoot_;
    bool multipleInputs_ = false;
    int outputDirMode_ = 0;
    // Written by the owner's thread and by the worker's finish step.
    std::atomic<bool> started_{false};
    std::thread worker_;
    std::mutex threadMutex_;
    std::atomic<bool> cancelFlag_{false};
    std::atomic<bool> pauseFlag_{false};
    std::mutex pauseMutex_;
    std::condition_variable pauseCondition_;
    std::vector<ExportItem> items_;
    mutable std::mutex itemsMutex_;
    std::shared_ptr<korvane::core::RawPostProcessor> rawPostProcessor_;
    korvane::core::BadPixelCorrectionParams badPixelParams_;
    int overrideWidth_ = 0;
    int overrideHeight_ = 0;
    ExportManagerServices services_;
    std::atomic<bool> workerActive_{false};
    // Set with the worker's start, cleared before SendExportFinished.
    std::atomic<bool> runActive_{false};
    std::atomic<bool> letGo_{false};
    // The file index of the item in flight from the claim of its output
    // until its end, else -1.
    std::atomic<int> itemWithOutput_{-1};
    // The file index of the item in flight from the worker's taking it,
    // before any call on its output folder, until its end, else -1.
    std::atomic<int> itemTaken_{-1};
    // Owner's thread only.
    bool letGoArmed_ = false;
    // When the let-go was armed (the cancel): a move of files gives the
    // let-go time only when it ran since then.
    std::chrono::steady_clock::time_point letGoArmedAt_{};
    int letGoWithOutput_ = -1;
    int letGoWithItem_ = -1;
    bool letGoAfterFileMove_ = false; // the let-go came after such a move's end
};

} // namespace korvane::app
