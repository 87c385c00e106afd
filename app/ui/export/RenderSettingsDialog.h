#pragma once
// The modal dialog in which the output of one or more clips is prepared
// before they are queued or exported, or one queued item is edited. It edits
// its own copies of the records; the caller reads them and the chosen action
// after exec. GUI thread only.

#include <functional>
#include <vector>

#include <QDialog>
#include <QPoint>
#include <QString>
#include <QVariant>

#include "app/export/model/RenderTaskSettings.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QScrollArea;
class QWidget;

namespace korvane::app::ui {

class VisibleRowWidgets;

class RenderSettingsDialog : public QDialog {
    Q_OBJECT

public:
    RenderSettingsDialog(std::vector<RenderTaskSettings> records, int themeMode, QWidget* parent,
                         bool editMode = false);
    ~RenderSettingsDialog() override;

    // 0 until a commit; then 1 add to queue, 2 export now, 3 save changes.
    int action() const { return action_; }
    const std::vector<RenderTaskSettings>& renderSettings() const { return records_; }

    // The dialog for one queued item: titled "Edit Render Task", its own
    // choices preselected, and "Save Changes" in place of the queue button.
    static RenderSettingsDialog* enterEditMode(const RenderTaskSettings& record, int themeMode,
                                               QWidget* parent);

    // Asks for a folder: (parent, caption, start folder) -> the chosen folder,
    // empty when cancelled. The normal chooser is the platform folder dialog.
    using FolderChooser = std::function<QString(QWidget*, const QString&, const QString&)>;
    // Replaces the chooser of every dialog (an empty one restores the normal
    // chooser) and returns the previous one.
    static FolderChooser setFolderChooser(FolderChooser chooser);

    void applyTheme(int themeMode);

    // Largest output size and frame rate over the records (the rate never
    // below 24).
    int maxOutputWidth() const;
    int maxOutputHeight() const;
    double maxFrameRate() const;

public slots:
    void onFormatChanged(int index);
    void onBrowseClicked();
    void onAddToQueueClicked();
    void onExportNowClicked();
    void onSaveChangesClicked();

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
    // The row widget of a clip-table row, as its record and the current clip
    // show it now.
    QWidget* makeClipRow(QListWidgetItem* item);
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

    void connectNameField();
    QString currentExtension() const;
    QString defaultOutputName(const RenderTaskSettings& record) const;
    QString defaultNameOf(int index) const;
    QString normalizedOutputName(const QString& typed) const;
    int clampedClipIndex() const;
    void storeOutputName(int index);
    void updateOutputNameHints();
    void updateClipRowTooltip(int index);
    void onClipRowChanged(int row);
    void onNameEdited();
    void onNameEditingFinished();
    bool validateOutputName(QWidget* trigger);
    bool validateTypedNames(QWidget* trigger);
    void showFilenameError(QWidget* trigger);
    void clearFilenameError();

    bool probeFolderWritable(QWidget* trigger);
    void showPathError(QWidget* trigger, const QString& message);
    void clearPathError();
    void collectSettings();
    void rememberChoices(const QString& folder) const;
    void commitAndAccept(int action, QWidget* trigger);
    void turnIntoEditor();

    // Sets a dynamic property the style sheets key on and re-polishes the
    // widget when the value changed.
    static void setStyleFlag(QWidget* widget, const char* name, const QVariant& value);

    std::vector<RenderTaskSettings> records_;
    int action_ = 0;
    unsigned char themeMode_ = 0;
    bool editMode_ = false;
    int currentClipIndex_ = 0;
    bool suppressNameEvents_ = false;
    bool estimateBusy_ = false;
    QString defaultNamePlaceholder_;
    // What was typed for each record (trimmed, before the extension is
    // applied); empty where nothing was typed. Checked again at commit.
    std::vector<QString> typedNames_;
    bool dragging_ = false;
    QPoint dragOffset_;
    QWidget* overlay_ = nullptr;
    QWidget* watchedWindow_ = nullptr;

    QLabel* titleLabel_ = nullptr;
    QLabel* clipCountLabel_ = nullptr;
    QListWidget* clipTable_ = nullptr;
    VisibleRowWidgets* clipRows_ = nullptr;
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
