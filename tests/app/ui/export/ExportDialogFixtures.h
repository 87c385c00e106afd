#pragma once
// Shared pieces of the export dialog tests: items, a recorder in place of the
// message boxes, waiting on the event loop, and exporters that a test scripts
// and holds at a gate, so that the dialog's own manager runs its real worker.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QString>
#include <gtest/gtest.h>

#include "app/export/run/ExportDispatch.h"
#include "app/export/run/ExportManager.h"
#include "app/ui/export/ExportDialog.h"
#include "app/ui/widgets/ConfirmDialog.h"

namespace export_dialog_test {

namespace fs = std::filesystem;

constexpr int kDng = 0;
constexpr int kH264 = 1;

inline ExportItem makeItem(const std::string& name, int formatId = kH264, const std::string& id = {})
{
    ExportItem item;
    item.filePath = "/clips/" + name;
    item.fileName = name;
    item.id = id;
    item.formatId = formatId;
    item.sourceWidth = 64;
    item.sourceHeight = 32;
    item.rangeStart = 0;
    item.rangeEnd = 9;
    item.rangeInitialized = true;
    item.sourceFrameCount = 10;
    item.uiParams.fps = 25.0f;
    return item;
}

inline std::vector<ExportItem> makeItems(int count, int formatId = kH264, bool withIds = true)
{
    std::vector<ExportItem> items;
    for (int i = 0; i < count; ++i)
        items.push_back(makeItem("clip" + std::to_string(i) + ".krvc", formatId,
                                 withIds ? "id-" + std::to_string(i) : std::string()));
    return items;
}

// Processes events until `done` holds or `timeoutMs` has passed.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Lets the event loop deliver what is queued (zero-delay shots included).
inline void settle(int ms = 30)
{
    waitUntil([] { return false; }, ms);
}

inline QString trimmedText(ExportDialog& dialog, const char* button)
{
    return dialog.findChild<QPushButton*>(QLatin1String(button))->text().trimmed();
}

// Every message box the dialog would have run, in order.
struct BoxRecorder {
    struct Box {
        QString title;
        QString message;
        bool cancelVisible = true;
        QString confirmText;
        int confirmWidth = 0;
    };
    std::vector<Box> boxes;

    ExportDialog::ConfirmRunner runner()
    {
        return [this](korvane::app::ui::ConfirmDialog& dialog) {
            Box box;
            box.title = dialog.windowTitle();
            if (auto* label = dialog.findChild<QLabel*>(QStringLiteral("label_message")))
                box.message = label->text();
            if (auto* cancel = dialog.findChild<QPushButton*>(QStringLiteral("pushButton_cancel")))
                box.cancelVisible = !cancel->isHidden();
            if (auto* confirm = dialog.findChild<QPushButton*>(QStringLiteral("pushButton_confirm"))) {
                box.confirmText = confirm->text();
                box.confirmWidth = confirm->minimumWidth() == confirm->maximumWidth() ? confirm->maximumWidth() : 0;
            }
            boxes.push_back(box);
            return int(QDialog::Accepted);
        };
    }
    int count(const QString& title) const
    {
        return static_cast<int>(std::count_if(boxes.begin(), boxes.end(), [&](const Box& b) { return b.title == title; }));
    }
};

// A gate the scripted exporter waits at until the test opens it (or the run
// is cancelled, when `honourCancel` is set).
class Gate {
public:
    void open()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    void waitOpen()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait_for(lock, std::chrono::seconds(20), [this] { return open_; });
    }
    void arrive()
    {
        arrived_.fetch_add(1);
    }
    int arrivals() const { return arrived_.load(); }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
    std::atomic<int> arrived_{0};
};

// What one scripted video export does: progress to 100 (item and, for the
// run's last file, overall), optionally wait at the gate, then return.
struct VideoScript {
    std::atomic<int> calls{0};
    Gate* gate = nullptr;        // waited at after the last report of a gated item
    int gatedIndex = -1;         // the item that waits; -1 none
    bool failAfterLastReport = false;
    int failIndex = -1;          // the one item that fails after its last report; -1 none
    std::string failText = "flush failed";
};

inline korvane::app::ExportManagerServices scriptedServices(VideoScript& script)
{
    korvane::app::ExportManagerServices s;
    s.exportVideo = [&script](const korvane::app::VideoExportContext& c, int index, ExportProgressCallback progress,
                              ExportOverallProgressCallback overall, uint64_t before, uint64_t total, auto) {
        script.calls.fetch_add(1);
        const uint64_t frames = c.plannedFrames;
        progress(50, "5/10", 1, 1);
        overall(static_cast<int>((before + frames / 2) * 100 / total), index, 1, 1);
        progress(100, "10/10", 2, 0);
        overall(static_cast<int>((before + frames) * 100 / total), index, 2, 0);
        if (index == script.gatedIndex && script.gate) {
            script.gate->arrive();
            script.gate->waitOpen();
        }
        korvane::app::VideoExportResult r;
        r.framesDelivered = r.plannedFrames = frames;
        r.outputPath = c.outputPath;
        if (script.failAfterLastReport || index == script.failIndex) {
            r.failed = true;
            r.errorText = script.failText;
        }
        return r;
    };
    s.folderWriteTest = [](int, const fs::path&, std::string& error) {
        error.clear();
        return true;
    };
    s.spaceProbe = [](const fs::path&, std::error_code& ec) {
        ec.clear();
        constexpr uintmax_t big = uintmax_t(1) << 40;
        return fs::space_info{big, big, big};
    };
    return s;
}

// A tiny clip file the manager's checks accept (they read only its name and
// kind; the exporters are scripted).
inline void writeClipFile(const fs::path& path)
{
    std::ofstream(path, std::ios::binary) << std::string(4096 + 64, '\0');
}

inline korvane::app::ExportManager* managerOf(ExportDialog& dialog)
{
    return dialog.findChild<korvane::app::ExportManager*>();
}

} // namespace export_dialog_test
