#pragma once
// The preset drawer: a frameless tool window that slides in at the right edge
// of its main window with a soft shadow strip, follows that window, lists the
// stored presets as cards, edits one on its detail page, deletes presets after
// a confirmation over its dimmed panel, and reports a load request. GUI thread
// only.

#include <QDialog>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QString>

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPropertyAnimation;
class QPushButton;
class QScrollArea;
class QSpinBox;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
class QLineEdit;

namespace korvane::app {
class PresetStore;
struct Preset;
} // namespace korvane::app

namespace korvane::app::ui {

class PresetCard;
class PresetDrawerShadow;

class PresetPanelDialog : public QDialog {
    Q_OBJECT
    Q_PROPERTY(int slideOffset READ slideOffset WRITE setSlideOffset)

public:
    // Width of the shadow strip on the drawer's left edge.
    static constexpr int kShadowWidth = 38;
    static constexpr int kMinPanelWidth = 320;
    static constexpr int kMaxPanelWidth = 520;
    static constexpr int kSlideInMs = 180;
    static constexpr int kSlideOutMs = 160;

    // `store` is not owned and may be null. Without a parent the drawer is a
    // plain 520 x 620 dialog: no shadow, no slide, no placement.
    PresetPanelDialog(QWidget* parent, bool dark, PresetStore* store);
    ~PresetPanelDialog() override;

    // Enables the LOAD buttons of the cards and of the detail page.
    void setLoadEnabled(bool on);
    void applyTheme(bool dark);
    QString selectedPresetId() const { return selectedId; }

    int slideOffset() const { return offset; }
    void setSlideOffset(int value);

    // Slides out and ends the dialog (result 1 after a load, else 0), once the
    // unsaved-changes guard lets it.
    void closeDrawer();
    void requestLoad(const QString& id);

    // Size and position against the main window, then the inner geometry.
    void updatePlacement();
    void placeDrawer();
    void schedulePlacementRefresh();

    // List page.
    void rebuildCards();
    void reloadPresets();
    void setSelectedPreset(const QString& id);
    // False without a store or for an empty id; copies the preset when found.
    bool findPreset(const QString& id, Preset* preset) const;

    // Asks, then removes the preset; store failures are reported in a box.
    void deletePreset(const QString& id);

    // Detail page.
    void loadDetailValues(const QString& id);
    // The editors' values as one text; unsaved = differs from the clean one.
    QString detailSnapshot() const;
    // True when the caller may leave the detail page (nothing unsaved, saved
    // or discarded).
    bool confirmLeaveUnsaved();
    void showListPage();
    void saveChanges();
    // What is wrong with `name` (trimmed) as the open preset's name, or an
    // empty text when it may be saved.
    QString presetNameProblem(const QString& name) const;
    // A shown name error follows the name as it is typed and goes once the
    // name is valid.
    void clearNameErrorWhenValid();

signals:
    void loadRequested(const QString& presetId);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void setVisible(bool visible) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildListPage(QWidget* parent);
    QScrollArea* buildDetailPage(QWidget* parent);
    void buildParameterGroups(QWidget* page);
    void followHost(QEvent* event);
    bool closesOnOutsidePress(QObject* watched, QEvent* event);
    int shadowStripWidth() const;
    int runDeletionBox(QDialog* box);
    void applyCardSelection();

    QWidget* surface = nullptr;
    int offset = 0;
    bool hiddenWithHost = false;
    bool placing = false;
    double widthRatio = 0.0;
    QPointer<PresetDrawerShadow> shadow;
    PresetStore* store = nullptr;
    QStackedWidget* stack = nullptr;

    // List page.
    QLabel* emptyLabel = nullptr;
    QScrollArea* cardScroll = nullptr;
    QWidget* cardHost = nullptr;
    QVBoxLayout* cardLayout = nullptr;
    QList<PresetCard*> cards;
    QToolButton* listCloseButton = nullptr;

    // Detail page.
    QLabel* detailTitle = nullptr;
    QLineEdit* nameEdit = nullptr;
    QDoubleSpinBox* exposureEdit = nullptr;
    QSpinBox* lightnessEdit = nullptr;
    QSpinBox* wbEdit = nullptr;
    QDoubleSpinBox* tintEdit = nullptr;
    QSpinBox* contrastEdit = nullptr;
    QSpinBox* saturationEdit = nullptr;
    QComboBox* resolutionCombo = nullptr;
    QSpinBox* customWidthEdit = nullptr;
    QSpinBox* customHeightEdit = nullptr;
    QComboBox* fitCombo = nullptr;
    QComboBox* desqueezeCombo = nullptr;
    QDoubleSpinBox* ratioEdit = nullptr;
    QPushButton* detailLoadButton = nullptr;
    QLabel* errorLabel = nullptr;
    bool errorIsAboutName = false; // the shown error is presetNameProblem's
    QToolButton* backButton = nullptr;
    QToolButton* detailCloseButton = nullptr;

    QString selectedId;
    QString currentId;
    bool loadEnabled = true;
    bool dark = false;
    // Translucent windows are blended over the main window.
    bool blends = true;
    bool closing = false;
    QPropertyAnimation* slide = nullptr;
    QString cleanSnapshot;
    bool placementRefreshPending = false;
    QMetaObject::Connection screenConnection;
    bool loadAccepted = false;
};

// Clears the pressed and hover state of every button under `root`; with
// `restore` the button under the cursor gets its hover state back (unless a
// modal box is still open). Used around every box the drawer runs.
void resetButtonHover(QWidget* root, bool restore);

// Enables the desqueeze editors unless the fit rule is Fill; their values
// are never changed.
void updateDesqueezeHint(QComboBox* fit, QComboBox* desqueeze, QDoubleSpinBox* ratio);

} // namespace korvane::app::ui
