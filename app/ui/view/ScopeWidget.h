#pragma once
// The "Scopes" panel of the main window: display-mode and source selectors,
// the raw diagnostics line, the canvas with its channel toggles and the
// trace-brightness slider. It shows the records it receives and never
// computes scope data itself. GUI thread.

#include "core/isp/ScopeData.h"

#include <QWidget>

class QComboBox;
class QLabel;
class QSlider;
class QToolButton;
class QVBoxLayout;

namespace korvane::app::ui {

class ScopeCanvas;

class ScopeWidget : public QWidget {
    Q_OBJECT
public:
    explicit ScopeWidget(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    int heightForWidth(int width) const override;

    // Visible with its window: the window is shown and so is the panel in it.
    bool isEffectivelyVisible() const;
    // heightForWidth of the current width within the minimum and maximum height.
    int fittedHeight() const;

    ScopeCanvas* canvas() const { return canvas_; }

public slots:
    void setScopeData(korvane::core::ScopeData data);
    void setRawScopeData(korvane::core::RawScopeData data);
    void clearScopeData();

signals:
    void rawSourceSelected(bool enabled);
    void scopeVisibilityChanged(bool visible);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void buildHeader(QVBoxLayout* layout);
    void buildDisplay(QVBoxLayout* layout);
    QToolButton* makeToggle(int index);
    void onModeChanged(int index);
    void onSourceChanged(int index);
    void onChannelToggled(int index, bool on);
    bool rawSelected() const;
    void updateRawInfo(const core::RawScopeData& data);

    ScopeCanvas* canvas_ = nullptr;
    QComboBox* modeCombo_ = nullptr;
    QComboBox* sourceCombo_ = nullptr;
    QSlider* brightnessSlider_ = nullptr;
    QLabel* brightnessIcon_ = nullptr;
    QToolButton* toggles_[4] = {};
};

// The raw diagnostics line of a record: bit depth, black and white level,
// share below black and clipped.
QString rawScopeInfoText(const core::RawScopeData& data);

} // namespace korvane::app::ui
