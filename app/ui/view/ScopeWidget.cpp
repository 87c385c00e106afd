/*
 * Builds the scope panel and passes user choices and incoming records on to its canvas. The
 * constructor creates the controls first and connects them last, because the handlers use the
 * canvas and toggles. Mode, source and toggle changes go through handlers that also adjust the
 * other controls, while the brightness slider drives the canvas directly. Records arrive through
 * the setters, and a raw one also refreshes the diagnostics line while RAW is selected. Show and
 * hide events are reported as signals.
 */
#include "app/ui/view/ScopeWidget.h"

#include "app/ui/view/ScopeCanvas.h"
#include "core/isp/ScopeSampling.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace korvane::app::ui {

namespace {

const char* const kPreviewToggleTexts[4] = {"R", "G", "B", "G2"};
// The position in these tables is the canvas channel index, so the third toggle means B for the
// preview and G2 for raw.
const char* const kRawToggleTexts[4] = {"R", "G1", "G2", "B"};

QString toggleStyle(const QColor& colour)
{
    // The checked state uses the channel colour for the border and a darker shade of it for the
    // background.
    return QStringLiteral("QToolButton { border:1px solid #51545a; border-radius:8px; color:#aeb1b7; "
                          "background:#34363b; padding:0; font-size:8px; font-weight:normal; }"
                          "QToolButton:hover { border-color:#777a81; color:#e0e2e5; }"
                          "QToolButton:checked { border-color:%1; color:#f4f5f6; background:%2; }")
        .arg(colour.name(QColor::HexRgb), colour.darker(118).name(QColor::HexRgb));
}

} // namespace

QString rawScopeInfoText(const core::RawScopeData& data)
{
    const uint64_t sum = std::accumulate(data.histogram.begin(), data.histogram.end(), uint64_t(0));
    // The lower bound of 1 avoids a division by zero for an empty histogram. With 2000 samples, 50
    // of them below black, the line shows 2.5%.
    const double total = static_cast<double>(std::max<uint64_t>(1, sum));
    return ScopeWidget::tr("%1-bit · BL %2 · WL %3 · <BL %4% · Clip %5%")
        .arg(data.bitDepth)
        .arg(data.blackLevel[0])
        .arg(data.whiteLevel)
        .arg(data.belowBlackCount * 100.0 / total, 0, 'f', 1)
        .arg(data.clippedCount * 100.0 / total, 0, 'f', 1);
}

ScopeWidget::ScopeWidget(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("scopeWidget"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setMinimumHeight(262);
    setMaximumHeight(328);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 2);
    layout->setSpacing(6);
    buildHeader(layout);
    buildDisplay(layout);

    // Connected only after both build steps: filling a combo box already changes its index, and
    // the handlers would then meet a null canvas_.
    connect(sourceCombo_, qOverload<int>(&QComboBox::currentIndexChanged), this, &ScopeWidget::onSourceChanged);
    connect(modeCombo_, qOverload<int>(&QComboBox::currentIndexChanged), this, &ScopeWidget::onModeChanged);
    for (int i = 0; i < 4; ++i)
        connect(toggles_[i], &QToolButton::toggled, this, [this, i](bool on) { onChannelToggled(i, on); });
    connect(brightnessSlider_, &QSlider::valueChanged, canvas_, &ScopeCanvas::setBrightness);
}

void ScopeWidget::buildHeader(QVBoxLayout* layout)
{
    auto* first = new QHBoxLayout;
    first->setContentsMargins(0, 0, 0, 0);
    first->setSpacing(8);
    auto* title = new QLabel(tr("Scopes"), this);
    title->setObjectName(QStringLiteral("scopeSectionTitle"));
    QFont font = title->font();
    font.setPointSize(std::max(font.pointSize() + 2, 13));
    font.setWeight(QFont::DemiBold);
    title->setFont(font);
    first->addWidget(title);
    first->addStretch();

    modeCombo_ = new QComboBox(this);
    modeCombo_->setObjectName(QStringLiteral("comboBox_scope_mode"));
    modeCombo_->setFocusPolicy(Qt::TabFocus);
    modeCombo_->setFixedHeight(28);
    modeCombo_->setMinimumWidth(180);
    modeCombo_->setMaximumWidth(205);
    modeCombo_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The item data is the mode value that onModeChanged() passes on. The first item becomes
    // current and matches the canvas's initial mode, so no initial call is needed.
    modeCombo_->addItem(tr("Waveform · Overlay"), ScopeWaveformOverlay);
    modeCombo_->addItem(tr("Waveform · Separate"), ScopeWaveformSeparate);
    modeCombo_->addItem(tr("Histogram · Overlay"), ScopeHistogramOverlay);
    modeCombo_->addItem(tr("Histogram · Separate"), ScopeHistogramSeparate);
    modeCombo_->setToolTip(tr("Scope display mode"));
    first->addWidget(modeCombo_);
    layout->addLayout(first);

    auto* second = new QHBoxLayout;
    second->setContentsMargins(0, 0, 0, 0);
    second->setSpacing(8);
    sourceCombo_ = new QComboBox(this);
    sourceCombo_->setObjectName(QStringLiteral("comboBox_scope_source"));
    sourceCombo_->setFixedHeight(28);
    // The item data is the raw flag that rawSelected() and onSourceChanged() read back.
    sourceCombo_->addItem(tr("Preview"), false);
    sourceCombo_->addItem(tr("RAW"), true);
    sourceCombo_->setToolTip(tr("Scope signal source"));
    second->addWidget(sourceCombo_);
    auto* info = new QLabel(this);
    // No member keeps this label; the other methods look it up by this object name, so the name
    // must stay the same in all of them.
    info->setObjectName(QStringLiteral("scopeRawInfo"));
    info->setTextFormat(Qt::PlainText);
    info->setToolTip(tr("RAW sensor-code diagnostics"));
    info->hide();
    second->addWidget(info, 1);
    // Without raw scopes the selector is hidden and disabled at Preview, so the user cannot switch
    // to RAW. The stretch fills the row in place of the hidden label.
    if (!core::rawScopesRequested()) {
        sourceCombo_->hide();
        sourceCombo_->setEnabled(false);
        second->addStretch();
    }
    layout->addLayout(second);
}

QToolButton* ScopeWidget::makeToggle(int index)
{
    auto* button = new QToolButton(this);
    button->setCheckable(true);
    // Checked from the start, matching the canvas, where all four channels begin enabled.
    button->setChecked(true);
    button->setFixedSize(16, 16);
    button->setCursor(Qt::PointingHandCursor);
    button->setText(QString::fromLatin1(kPreviewToggleTexts[index]));
    button->setToolTip(tr("Toggle %1 channel").arg(button->text()));
    // Only three preview colours exist, so the fourth toggle shares the third one's.
    button->setStyleSheet(toggleStyle(previewScopeColour(std::min(index, 2))));
    return button;
}

void ScopeWidget::buildDisplay(QVBoxLayout* layout)
{
    auto* container = new QFrame(this);
    container->setObjectName(QStringLiteral("scopeDisplayContainer"));
    container->setAttribute(Qt::WA_StyledBackground);
    auto* row = new QHBoxLayout(container);
    row->setContentsMargins(7, 7, 7, 7);
    row->setSpacing(6);
    canvas_ = new ScopeCanvas(container);
    row->addWidget(canvas_, 1);

    auto* side = new QVBoxLayout;
    side->setContentsMargins(0, 2, 0, 2);
    side->setSpacing(6);
    for (int i = 0; i < 4; ++i) {
        toggles_[i] = makeToggle(i);
        side->addWidget(toggles_[i], 0, Qt::AlignHCenter);
    }
    // The preview has three channels; onSourceChanged() shows the fourth toggle for raw.
    toggles_[3]->hide();

    brightnessIcon_ = new QLabel(QString(QChar(0x2600)), container);
    brightnessIcon_->setObjectName(QStringLiteral("scopeBrightnessIcon"));
    brightnessIcon_->setAttribute(Qt::WA_TranslucentBackground);
    brightnessIcon_->setAlignment(Qt::AlignCenter);
    brightnessIcon_->setToolTip(tr("Trace brightness"));
    side->addWidget(brightnessIcon_, 0, Qt::AlignHCenter);

    brightnessSlider_ = new QSlider(Qt::Vertical, container);
    brightnessSlider_->setObjectName(QStringLiteral("scopeBrightnessSlider"));
    brightnessSlider_->setCursor(Qt::PointingHandCursor);
    brightnessSlider_->setRange(0, 100);
    // Must equal the canvas's initial brightness, because this value is set before the slider is
    // connected and is not forwarded.
    brightnessSlider_->setValue(30);
    brightnessSlider_->setFixedWidth(16);
    brightnessSlider_->setMinimumHeight(64);
    brightnessSlider_->setMaximumHeight(104);
    brightnessSlider_->setToolTip(tr("Waveform brightness"));
    side->addWidget(brightnessSlider_, 0, Qt::AlignHCenter);
    side->addStretch();
    row->addLayout(side);
    layout->addWidget(container, 1);
}

QSize ScopeWidget::sizeHint() const
{
    // The hint follows the parent's width, so the panel asks for the height that suits the space
    // it sits in; without a parent 260 is assumed.
    const int p = parentWidget() ? parentWidget()->width() : 260;
    return QSize(std::max(220, p), heightForWidth(p));
}

int ScopeWidget::heightForWidth(int width) const
{
    if (width <= 0)
        return 235;
    // Width 400 gives 382 / 2.3 = 166 and a height of 250. The clamp keeps the result between 219
    // and 374.
    const int scaled = static_cast<int>(std::lround(std::max(width - 18, 1) / 2.3));
    return std::clamp(scaled, 135, 290) + 84;
}

bool ScopeWidget::isEffectivelyVisible() const
{
    const QWidget* w = window();
    // isVisibleTo() can be true while the window itself is hidden, so the window is checked as
    // well.
    return w && w->isVisible() && isVisibleTo(w);
}

int ScopeWidget::fittedHeight() const
{
    // The result of heightForWidth() can lie outside the widget's limits: width 400 gives 250,
    // raised to 262, and width 600 gives 337, cut to 328.
    return std::max(std::min(heightForWidth(width()), maximumHeight()), minimumHeight());
}

void ScopeWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The state is computed rather than assumed true, since it also depends on the window;
    // hideEvent() can report false directly.
    emit scopeVisibilityChanged(isEffectivelyVisible());
}

void ScopeWidget::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    emit scopeVisibilityChanged(false);
}

bool ScopeWidget::rawSelected() const { return sourceCombo_->currentData().toBool(); }

void ScopeWidget::onModeChanged(int index)
{
    const int mode = modeCombo_->itemData(index).toInt();
    canvas_->setMode(mode);
    const bool waveform = mode < ScopeHistogramOverlay;
    // Hiding the slider does not reset its value, and the raw histogram still takes its opacity
    // from it.
    brightnessIcon_->setVisible(waveform);
    brightnessSlider_->setVisible(waveform);
}

void ScopeWidget::onSourceChanged(int index)
{
    const bool raw = sourceCombo_->itemData(index).toBool();
    // Directly connected receivers run before the canvas switches, but rawSelected() already gives
    // the new source, so a raw record delivered from here also updates the diagnostics line.
    emit rawSourceSelected(raw);
    canvas_->setRawMode(raw);
    if (auto* info = findChild<QLabel*>(QStringLiteral("scopeRawInfo")))
        info->setVisible(raw);
    const char* const* texts = raw ? kRawToggleTexts : kPreviewToggleTexts;
    for (int i = 0; i < 4; ++i) {
        toggles_[i]->setText(QString::fromLatin1(texts[i]));
        toggles_[i]->setToolTip(tr("Toggle %1 channel").arg(toggles_[i]->text()));
    }
    // Has to precede the loop below, which skips hidden toggles.
    toggles_[3]->setVisible(raw);
    // Hands the toggle states to the canvas again for the channels of the new source. isHidden()
    // is tested because isVisible() would be false for every toggle while the window is not shown.
    for (int i = 0; i < 4; ++i)
        if (!toggles_[i]->isHidden())
            canvas_->setChannelEnabled(i, toggles_[i]->isChecked());
}

void ScopeWidget::onChannelToggled(int index, bool on)
{
    const bool raw = rawSelected();
    // The fourth channel counts only for raw; its state is passed on when the source changes to
    // RAW.
    if ((raw && index <= 3) || (!raw && index <= 2))
        canvas_->setChannelEnabled(index, on);
}

void ScopeWidget::setScopeData(korvane::core::ScopeData data) { canvas_->setPreviewData(data); }

void ScopeWidget::setRawScopeData(korvane::core::RawScopeData data)
{
    // Stored even while Preview is selected, so the canvas has a record to paint as soon as the
    // source changes. The text is refreshed only for RAW.
    canvas_->setRawData(data);
    if (rawSelected())
        updateRawInfo(data);
}

void ScopeWidget::updateRawInfo(const core::RawScopeData& data)
{
    if (auto* info = findChild<QLabel*>(QStringLiteral("scopeRawInfo")))
        info->setText(rawScopeInfoText(data));
}

void ScopeWidget::clearScopeData()
{
    // Drops the preview and raw records together, and the diagnostics text with them, so no
    // figures remain for a record that is gone.
    canvas_->clear();
    if (auto* info = findChild<QLabel*>(QStringLiteral("scopeRawInfo")))
        info->clear();
}

} // namespace korvane::app::ui
