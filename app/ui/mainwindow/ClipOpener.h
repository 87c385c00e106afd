#pragma once
// Opening a clip off the GUI thread: its file's check, and its decoder's
// open (which reads the header), run on a thread of their own, so that a
// share that stops answering holds that thread, never the window. The window
// starts an open (`open`), may wait a short while for it (`waitFor`), and
// hears of a late answer (`answered`, queued to the GUI thread), which it
// takes with `take`. A path is never opened twice at once: an open of a path
// whose open is under way joins it.
//
// The object and all its functions belong to the GUI thread; the probe and
// the decoder factory run on the open's thread and must not touch the window.
// A thread stuck on a share is left behind when the object goes (it ends when
// its file system answers).

#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/ui/mainwindow/ClipAvailabilityChecker.h"

namespace korvane::core {
class Decoder;
}

namespace korvane::app::ui {

struct ClipOpenResult {
    ClipAvailability availability;
    // When the check began (ClipAvailabilityChecker::lookTimeNs()), so that
    // the window keeps this answer only if no later look has answered.
    qint64 lookedAtNs = 0;
    // The opened decoder; empty when the file is not there or cannot be used
    // (availability says why) or did not open.
    std::shared_ptr<korvane::core::Decoder> decoder;
};

class ClipOpener : public QObject {
    Q_OBJECT
public:
    using Probe = std::function<ClipAvailability(const QString& path)>;
    using Factory = std::function<std::shared_ptr<korvane::core::Decoder>(const std::string& path)>;

    explicit ClipOpener(Probe probe, QObject* parent = nullptr);
    ~ClipOpener() override;

    // Starts opening `path`: the check, then `cached` when it is given (the
    // file was found again), else a decoder from `factory`, opened. Joins an
    // open of the same path under way.
    void open(const QString& path, std::shared_ptr<korvane::core::Decoder> cached, Factory factory);
    // The answer of the open of `path`, waiting at most `ms` for it; taken
    // from the opener. None while it is under way (it is then announced by
    // `answered`) or when no open of `path` was started.
    std::optional<ClipOpenResult> waitFor(const QString& path, int ms);
    // The answer of `path` when it has arrived, taken from the opener.
    std::optional<ClipOpenResult> take(const QString& path);
    bool isOpening(const QString& path) const;

signals:
    // The open of `path` answered after its caller stopped waiting.
    void answered(const QString& path);

private:
    struct Open;
    struct Shared;
    void deliver(const QString& path);

    std::shared_ptr<Shared> shared;
    QHash<QString, std::shared_ptr<Open>> opens;
};

} // namespace korvane::app::ui
