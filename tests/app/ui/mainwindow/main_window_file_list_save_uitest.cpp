// The clip list reaches its file soon after an edit, with the window still
// open: what a crash or a power cut would leave is the edited list. A drag
// of a slider is one write.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include "MainWindowTestAccess.h"
#include "ShownWindowTest.h"
#include "app/files/FileInstanceDirs.h"
#include "support/LogSince.h"

using Access = MainWindowTestAccess;
using korvane::test::LogSince;

namespace {

class MainWindowFileListSave : public mwtest::ShownWindowTest {
protected:
    // The stored record of `path`, or null when the file does not hold it.
    static nlohmann::json storedRecord(const QString& path)
    {
        QFile f(QDir(QString::fromStdString(korvane::app::fileInstancesConfigDir()))
                    .filePath(QStringLiteral("file_instances_v2.json")));
        if (!f.open(QIODevice::ReadOnly))
            return nullptr;
        const nlohmann::json root = nlohmann::json::parse(f.readAll().toStdString(), nullptr, false);
        if (!root.is_object() || !root.contains("fileInstances"))
            return nullptr;
        for (const auto& record : root["fileInstances"])
            if (record.value("filePath", std::string()) == path.toStdString())
                return record;
        return nullptr;
    }
    static double storedExposure(const QString& path)
    {
        const nlohmann::json r = storedRecord(path);
        return r.is_object() ? r["uiParams"].value("fExposureCompensation", -100.0) : -100.0;
    }
    // Milliseconds until `done` holds, -1 when it does not within 2 s.
    template <typename F>
    static qint64 msUntil(F done)
    {
        QElapsedTimer timer;
        timer.start();
        return QTest::qWaitFor(done, 2000) ? timer.elapsed() : -1;
    }
};

TEST_F(MainWindowFileListSave, EditsReachTheFileWithinTwoSecondsAndADragIsOneWrite)
{
    const QString first = mwtest::writeClip(QDir(dir.path()), "a.krvc", 10);
    const QString open = mwtest::writeClip(QDir(dir.path()), "b.krvc", 10);
    importAndWait({first, open});
    MainWindowUI& form = Access::ui(*window);
    const QString canonicalOpen = QFileInfo(open).canonicalFilePath();
    ASSERT_DOUBLE_EQ(storedExposure(canonicalOpen), 0.0);

    // A typed value.
    form.lineEdit_Exposure->setValue(1.25);
    EXPECT_GE(msUntil([&] { return storedExposure(canonicalOpen) == 1.25; }), 0);

    // A drag of twenty steps: one write, of where the drag ended.
    QTest::qWait(100);
    LogSince log;
    for (int p = 1; p <= 20; ++p) {
        Access::exposureSliderMoved(*window, p);
        QCoreApplication::processEvents();
    }
    EXPECT_GE(msUntil([&] { return storedExposure(canonicalOpen) == 1.0; }), 0);
    QTest::qWait(1500);
    EXPECT_EQ(log.count("[FileManager] Saved to: "), 1);

    // A frame step while paused.
    Access::forward(*window);
    EXPECT_GE(msUntil([&] { return storedRecord(canonicalOpen).value("currentFrame", -1) == 1; }), 0);
}

} // namespace
