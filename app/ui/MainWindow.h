#pragma once
// The main window. For now an empty shell that keeps the start-up options and
// the files handed to it by the operating system or a second instance.

#include <QMainWindow>
#include <QString>
#include <QStringList>

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Start-up options, applied by main before the window is shown.
    void setPboMode(const QString& mode);
    void setShowFps(bool show);
    void setStartupIspFragment(const QString& fragment);
    void setStartupFrame(int frame);
    void setStartupServoMode(int mode);
    void setStartupIsoOverride(int iso);
    void setFalseColorEnabled(bool enabled);
    void setTargetFps(double fps);
    void startAutoPlay();

    // Files to open (absolute paths); kept until the initial clip list exists.
    void openFilesFromOS(const QStringList& files);

    const QStringList& pendingOsOpenFiles() const { return pendingOsOpenFiles_; }

private:
    void refreshWindowTitle();

    bool showFps_ = false;
    QString startupIspFragment_ = QStringLiteral("3x3");
    int startupFrame_ = -1;
    int startupServoMode_ = -1;
    int startupIsoOverride_ = -1;
    bool falseColorEnabled_ = false;
    double targetFps_ = -1.0;
    bool autoPlayArmed_ = false;
    QStringList pendingOsOpenFiles_;
};
