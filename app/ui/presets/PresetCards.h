#pragma once
// The pieces of the preset drawer's list page: one card per preset with its
// elided name, its summary and its LOAD and delete buttons, the summary text
// itself, and the shadow strip on the drawer's left edge. GUI thread only.

#include <functional>

#include <QFrame>
#include <QLabel>
#include <QString>

class QPushButton;
class QToolButton;

namespace korvane::app {
struct PresetSettings;
}

namespace korvane::app::ui {

// Three lines ("Image: ...", "Frame: ...", "Lens: ...") joined by "\n"; the
// long form names every image value.
QString presetSummaryLines(const PresetSettings& settings, bool longForm);

// The delete tool button of a card and of the detail page.
QToolButton* makePresetDeleteButton(QWidget* parent, bool dark);

// A name shown as plain text, so that no name can be taken for markup.
QString plainToolTip(const QString& text);

class PresetCard : public QFrame {
    Q_OBJECT

public:
    PresetCard(const QString& id, const QString& name, const QString& summary, const QString& tooltip,
               QWidget* parent);
    ~PresetCard() override;

    QString presetId() const { return id; }
    QPushButton* loadButton() const { return load; }
    void setSelected(bool selected);
    // Runs on a left press on the card or its labels.
    void setActivationCallback(std::function<void()> callback) { activation = std::move(callback); }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::function<void()> activation;
    QString id;
    QPushButton* load = nullptr;
};

// One line, elided at the right, painted as plain text.
class PresetNameLabel : public QLabel {
    Q_OBJECT

public:
    PresetNameLabel(const QString& text, QWidget* parent);
    ~PresetNameLabel() override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The rich-text summary; grows to its wrapped height.
class PresetSummaryLabel : public QLabel {
    Q_OBJECT

public:
    using QLabel::QLabel;
    ~PresetSummaryLabel() override;

protected:
    void resizeEvent(QResizeEvent* event) override;
};

// The soft shadow left of the drawer's panel: a Gaussian edge in the light
// palette's text colour, darkest next to the panel.
class PresetDrawerShadow : public QWidget {
    Q_OBJECT

public:
    explicit PresetDrawerShadow(QWidget* parent);
    // The opacity at `distance` pixels from the panel's edge.
    static double opacityAt(double distance);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace korvane::app::ui
