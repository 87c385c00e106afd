#pragma once
// What the main-window tests reach inside the window, and the fixtures they
// share: small clip files, a scripted file dialog, running posted steps.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>
#include <string>

#include "app/files/FileInstanceManager.h"
#include "app/ui/lists/QueuePanelWidget.h"
#include "app/ui/mainwindow/MainWindow.h"
#include "app/ui/widgets/BusyProgressDialog.h"
#include "app/ui/widgets/PreservingListWidget.h"
#include "app/ui/widgets/Toast.h"
#include "support/KrvcClipWriter.h"

struct MainWindowTestAccess {
    static MainWindowUI& ui(MainWindow& w) { return w.ui; }
    static FileInstanceManager* files(MainWindow& w) { return w.fileManager.get(); }
    static QTimer* pollTimer(MainWindow& w) { return w.missingFilePollTimer; }
    static QWidget* queuePanel(MainWindow& w) { return w.queuePanel; }
    static bool continuousRender(MainWindow& w) { return w.continuousRenderEnabled; }
    static bool darkAppearance(MainWindow& w) { return w.darkAppearance; }
    static bool importInProgress(MainWindow& w) { return w.importInProgress; }
    static bool restoreInProgress(MainWindow& w) { return w.restoreInProgress; }
    static bool initialPopulationDone(MainWindow& w) { return w.initialPopulationDone; }
    static const QStringList& pendingOsOpenPaths(MainWindow& w) { return w.pendingOsOpenPaths; }
    static korvane::app::ui::BusyProgressDialog* progressDialog(MainWindow& w) { return w.progressDialog; }
    static int progressKind(MainWindow& w) { return static_cast<int>(w.progressDialogKind); }
    static void importStep(MainWindow& w) { w.importNextBatch(); }
    static void restoreStep(MainWindow& w) { w.restoreNextBatch(); }
    static void cancel(MainWindow& w) { w.cancelImport(); }
    static void about(MainWindow& w) { w.handleAboutAction(false); }
    static void setController(MainWindow& w, korvane::app::ui::ImportQueuePanelController* c)
    {
        w.importQueueController = c;
    }
};

namespace mwtest {

// A scripted answer to the import button's file dialog.
class ScriptedFileDialogs : public korvane::app::ui::FileDialogProvider {
public:
    QStringList answer;
    QString askedCaption;
    QString askedFolder;
    QString askedFilter;
    int calls = 0;

    QStringList getOpenFileNames(QWidget*, const QString& caption, const QString& folder,
                                 const QString& filter) override
    {
        ++calls;
        askedCaption = caption;
        askedFolder = folder;
        askedFilter = filter;
        return answer;
    }
    QString getExistingDirectory(QWidget*, const QString&, const QString&, QFileDialog::Options) override
    {
        ++calls;
        return QString();
    }
};

// A valid 64 x 32 clip of `frames` frames.
inline QString writeClip(const QDir& dir, const QString& name, int frames = 2)
{
    korvane::test::KrvcClipWriter writer(64, 32);
    std::vector<korvane::test::KrvcFrame> list;
    for (int i = 0; i < frames; ++i)
        list.push_back(writer.randomFrame(static_cast<uint32_t>(i + 1)));
    const QString path = dir.filePath(name);
    EXPECT_TRUE(writer.writeClip(path.toStdString(), list)) << path.toStdString();
    return path;
}

inline QString writeBytes(const QDir& dir, const QString& name, qint64 size)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(static_cast<int>(size), 'x'));
    return path;
}

// Runs the event loop until the import or restore has ended.
inline bool waitUntilIdle(MainWindow& w, int timeoutMs = 10000)
{
    return QTest::qWaitFor(
        [&] { return !MainWindowTestAccess::importInProgress(w) && !MainWindowTestAccess::restoreInProgress(w); },
        timeoutMs);
}

inline QString toastText()
{
    korvane::app::ui::Toast* toast = korvane::app::ui::Toast::current();
    return toast ? toast->textLabel()->text() : QString();
}

// A window on a clip list of its own: the file-instances file is removed
// first, so that every test starts from an empty list.
inline std::unique_ptr<MainWindow> freshWindow()
{
    auto window = std::make_unique<MainWindow>();
    FileInstanceManager* files = MainWindowTestAccess::files(*window);
    EXPECT_NE(files, nullptr);
    while (files && files->fileCount() > 0)
        files->removeFile(0);
    return window;
}

} // namespace mwtest
