#pragma once
// The --headless-export mode: exports clips without a window and ends the
// event loop with the exit code (0 when every item succeeded, else 2).

#include "app/LaunchOptions.h"

#include <QObject>
#include <QString>

namespace korvane::app {

class HeadlessExportRunner : public QObject {
    Q_OBJECT
public:
    explicit HeadlessExportRunner(const HeadlessExportOptions& options, QObject* parent = nullptr);

    // Checks the options and builds the export; false with `errorText` set
    // when the export cannot run.
    bool prepare(QString* errorText);

public slots:
    // Starts the export; called once from the event loop after prepare.
    void start();

private:
    HeadlessExportOptions options_;
    int exitCode_ = 0;
};

} // namespace korvane::app
