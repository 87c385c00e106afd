#pragma once
// Whether the clips' files are there, asked off the GUI thread. The window
// asks for a path (`request`), reads the last answer (`known`) and hears of
// new answers (`answered`, queued to the GUI thread). A share that stops
// answering must cost the window nothing but its own clips, so the checks run
// on one worker thread per mount point (at most kMaxLanes, the rest share
// one), a path is never queued twice while its check is outstanding, and a
// path whose check has not answered keeps its last answer (none at first).
// A check runs on the worker of the mount the clip really lives on: a worker
// follows the path's links only as far as they stay on its own mount and
// hands the rest to the worker of the mount they lead to. An answer older
// than the one remembered (a check that looked before the caller's own) is
// dropped.
//
// The object and all its functions belong to the GUI thread; the probe runs
// on the workers and must not touch the window. A worker stuck in a check is
// left behind when the object goes (it ends when its check returns).

#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvane::app::ui {

struct ClipAvailability {
    bool exists = false;       // anything is at the path
    bool folderExists = false; // its folder is there
    qint64 size = 0;           // the file's size, 0 when missing
    QString reason;            // why the clip cannot be used; empty when it can
    // Size is left out: a clip still being written is no change of state.
    bool sameState(const ClipAvailability& other) const
    {
        return exists == other.exists && folderExists == other.folderExists && reason == other.reason;
    }
};

class ClipAvailabilityChecker : public QObject {
    Q_OBJECT
public:
    using Probe = std::function<ClipAvailability(const QString& path)>;
    static constexpr int kMaxLanes = 16;

    explicit ClipAvailabilityChecker(Probe probe, QObject* parent = nullptr);
    ~ClipAvailabilityChecker() override;

    // Queues a check of `path` unless one is outstanding. An empty path is
    // answered at once (there is nothing to ask the disk).
    void request(const QString& path);
    // The last answer for `path`; none before the first one arrived.
    std::optional<ClipAvailability> known(const QString& path) const;
    // An answer found by the caller itself (an activation that just opened
    // the file): stored as the last answer, no signal.
    void remember(const QString& path, const ClipAvailability& availability);
    // The same for a look that began at `lookedAtNs` (lookTimeNs() taken
    // before it, on any thread): kept unless a later look has answered.
    void remember(const QString& path, const ClipAvailability& availability, qint64 lookedAtNs);
    // Now on the clock that orders the answers; any thread.
    static qint64 lookTimeNs();
    // Answers for paths outside `paths` are dropped.
    void keepOnly(const QStringList& paths);
    bool isOutstanding(const QString& path) const { return outstanding.contains(path); }
    int outstandingCount() const { return static_cast<int>(outstanding.size()); }
    // The worker of `path`'s mount has been inside one check for longer than
    // `ms`: its share does not answer at the moment.
    bool stalled(const QString& path, int ms);
    // Checks run on the calling thread, answers stored without a signal
    // (tests of the row logic that want the disk's word at once).
    void setInline(bool value) { inlineChecks = value; }

signals:
    // A check answered; `changed` when the answer differs from the one
    // before (or is the first for the path).
    void answered(const QString& path, bool changed);

private:
    struct Lane;
    struct Shared;
    struct Job;
    struct Outcome;
    struct Known {
        ClipAvailability availability;
        qint64 lookedAtNs = 0;       // when the check began to look, on the steady clock
        std::shared_ptr<Lane> lane; // the lane that answered last, if one did
    };
    using MountTable = std::shared_ptr<const std::vector<std::string>>;
    void deliver(std::vector<Outcome>& outcomes);
    void deliverAnswer(Outcome& outcome);
    void queue(Job job, const std::shared_ptr<Lane>& lane);
    const MountTable& currentMounts();
    std::shared_ptr<Lane> laneOfMount(const std::string& mount);
    std::shared_ptr<Lane> laneOfCheck(const QString& path);

    std::shared_ptr<Shared> shared;
    std::vector<std::shared_ptr<Lane>> lanes;
    MountTable mountTable;
    qint64 mountTableReadMs = -1;
    QHash<QString, std::shared_ptr<Lane>> firstLanes; // until the mount table is read again
    QHash<QString, Known> answers;
    QHash<QString, std::shared_ptr<Lane>> outstanding;
    bool inlineChecks = false;
};

} // namespace korvane::app::ui
