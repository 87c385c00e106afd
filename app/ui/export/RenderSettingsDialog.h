#pragma once
// The modal dialog in which the output of one or more clips is prepared
// before they are queued or exported, or one queued item is edited. It edits
// its own copies of the records; the caller reads them and the chosen action
// after exec. GUI thread only.

#include <vector>

#include <QDialog>
#include <QPoint>
#include <QString>

#include "app/export/model/RenderTaskSettings.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QScrollArea;
class QWidget;

namespace korvane::app::ui {

class RenderSettingsDialog : public QDialog {
    Q_OBJECT

public:
    RenderSettingsDialog(std::vector<RenderTaskSettings> records, int themeMode, QWidget* parent,
                         bool editMode = false);
    ~RenderSettingsDialog() override;

    // 0 until a commit; then 1 add to queue, 2 export now, 3 save changes.
    int action() const { return action_; }
    const std::vector<RenderTaskSettings>& renderSettings() const { return records_; }

    void applyTheme(int themeMode);

    // Largest output size and frame rate over the records (the rate never
    // below 24).
    int maxOutputWidth() const;
    int maxOutputHeight() const;
    double maxFrameRate() const;

public slots:
    void onFormatChanged(int index);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    void buildUi();
    QWidget* buildHeader();
    QWidget* buildClipsSection();
    QWidget* buildOutputSection();
    QWidget* buildEncodingSection();
    QWidget* buildButtonBar();
    QWidget* makeSectionDivider();
    void setInitialSize();
    void loadInitialChoices();
    void populateClipTable();
    void fitToContents();
    void updateOverlayGeometry();
    void createOverlay();
    void removeOverlay();

    void populateFormats();
    void populateContainers();
    void populateProfiles();
    void populateQualities();
    void updateBitrateEstimate();
    int currentFormat() const;
    int64_t tierBitrate(int tier) const;

    std::vector<RenderTaskSettings> records_;
    int action_ = 0;
    unsigned char themeMode_ = 0;
    bool editMode_ = false;
    int currentClipIndex_ = 0;
    bool suppressNameEvents_ = false;
    bool estimateBusy_ = false;
    QString defaultNamePlaceholder_;
    bool dragging_ = false;
    QPoint dragOffset_;
    QWidget* overlay_ = nullptr;
    QWidget* watchedWindow_ = nullptr;

    QLabel* titleLabel_ = nullptr;
    QLabel* clipCountLabel_ = nullptr;
    QListWidget* clipTable_ = nullptr;
    QScrollArea* scrollArea_ = nullptr;
    QWidget* bodyWidget_ = nullptr;
    QLineEdit* outputRootEdit_ = nullptr;
    QPushButton* browseButton_ = nullptr;
    QLabel* outputRootError_ = nullptr;
    QLineEdit* filenameEdit_ = nullptr;
    QLabel* filenameHint_ = nullptr;
    QLabel* filenameError_ = nullptr;
    QComboBox* formatCombo_ = nullptr;
    QComboBox* containerCombo_ = nullptr;
    QComboBox* profileCombo_ = nullptr;
    QComboBox* qualityCombo_ = nullptr;
    QLabel* encodingHint_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* addToQueueButton_ = nullptr;
    QPushButton* exportNowButton_ = nullptr;
};

// "Import time unavailable" for time 0, else "Copied" or "Imported" and the
// local date-time.
QString clipTimeText(int64_t importTime, int importMode);

} // namespace korvane::app::ui
