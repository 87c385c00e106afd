/*
 * Builds the cards of the preset list, their summary text and the drawer's shadow. Settings become
 * three plain lines, which the card turns into escaped rich text for its summary label. The name
 * is elided while painting, so the label still holds it in full. Selection is a dynamic property
 * that the style reads, and a press on the card runs the stored callback.
 */
#include "app/ui/presets/PresetCards.h"

#include <cmath>

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/ui/presets/PresetSettings.h"
#include "app/ui/theme/ThemePalette.h"
#include "app/ui/theme/ThemedIcon.h"

namespace korvane::app::ui {

namespace {

const QString kDot = QStringLiteral(" \u00B7 ");

// Two decimals (one for the tint) with a "+" for values above zero.
QString signedNumber(double value, int decimals)
{
    const QString text = QString::number(value, 'f', decimals);
    return value > 0.0 ? QLatin1Char('+') + text : text;
}

QString imageLine(const PresetSettings& s, bool longForm)
{
    // Both patterns have the same six placeholders in the same order, so one chain of arg() calls
    // fills either. A value added to one form must be added to the other.
    const QString pattern = longForm
        ? QStringLiteral("Image: Exposure %1 EV · Lightness %2 · WB %3K · Tint %4 · Contrast %5 · Saturation %6")
        : QStringLiteral("Image: %1 EV · %2 · %3K · %4 · %5 · %6");
    return pattern.arg(signedNumber(s.exposureCompensation, 2))
        .arg(s.lightness)
        .arg(s.wb)
        .arg(signedNumber(s.tint, 1))
        .arg(std::lround(s.contrast))
        .arg(std::lround(s.saturation));
}

QString frameLine(const PresetSettings& s)
{
    // A width or height below 1 stands for the source size. With 1920, 1080 and fitRule 1 the line
    // reads "Frame: 1920 × 1080 · Fill"; values other than 1 and 2 read as Fit.
    QString line = (s.outputWidth < 1 || s.outputHeight < 1)
        ? QStringLiteral("Frame: Source")
        : QStringLiteral("Frame: %1 \u00D7 %2").arg(s.outputWidth).arg(s.outputHeight);
    switch (s.fitRule) {
    case 1: return line + kDot + QStringLiteral("Fill");
    case 2: return line + kDot + QStringLiteral("Crop");
    default: return line + kDot + QStringLiteral("Fit");
    }
}

QString lensLine(const PresetSettings& s)
{
    if (s.anamorphicDirection == 0)
        return QStringLiteral("Lens: Off");
    // Direction 1 is vertical and any other nonzero value horizontal: 2 with a factor of 1.33
    // gives "Lens: Horizontal 1.33".
    const QString axis = s.anamorphicDirection == 1 ? QStringLiteral("Vertical") : QStringLiteral("Horizontal");
    return QStringLiteral("Lens: %1 %2").arg(axis, QString::number(s.anamorphicSqueezeFactor, 'f', 2));
}

// Each line a paragraph with its head (up to and with the first ":") in bold;
// the last paragraph has no bottom margin.
QString summaryRichText(const QString& summary)
{
    const QStringList lines = summary.split(QLatin1Char('\n'));
    QString html;
    for (int i = 0; i < lines.size(); ++i) {
        const QString& line = lines.at(i);
        const int colon = line.indexOf(QLatin1Char(':'));
        // A line without a colon goes whole into the normal part and leaves the bold part empty.
        const QString head = colon < 0 ? QString() : line.left(colon + 1);
        const QString rest = colon < 0 ? line : line.mid(colon + 1);
        const QString margin = i + 1 == lines.size() ? QStringLiteral("0px") : QStringLiteral("6px");
        // The texts are escaped after the cut, so markup characters show literally. The
        // three-argument arg() fills the placeholders in one pass, so a "%1" inside a line is not
        // taken for one.
        html += QStringLiteral("<p style='margin:0 0 %1 0'><b>%2</b>%3</p>")
                    .arg(margin, head.toHtmlEscaped(), rest.toHtmlEscaped());
    }
    return html;
}

void repolish(QWidget* widget)
{
    // Qt does not re-evaluate property selectors of a style sheet when a dynamic property changes;
    // unpolishing and polishing again applies the matching rule.
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

} // namespace

QString presetSummaryLines(const PresetSettings& settings, bool longForm)
{
    return imageLine(settings, longForm) + QLatin1Char('\n') + frameLine(settings) + QLatin1Char('\n')
        + lensLine(settings);
}

QString plainToolTip(const QString& text)
{
    // Qt tooltips detect rich text by themselves. A name such as "<b>x" is therefore escaped
    // inside a span of our own, where white-space:pre keeps its spaces and line breaks. Text with
    // an ampersand takes the same route: "A&B" is sent as "A&amp;B" and shows as typed.
    if (!Qt::mightBeRichText(text) && !text.contains(QLatin1Char('&')))
        return text;
    return QStringLiteral("<span style='white-space:pre'>%1</span>").arg(text.toHtmlEscaped());
}

QToolButton* makePresetDeleteButton(QWidget* parent, bool dark)
{
    // The parent owns the button. No click handler is connected here.
    auto* button = new QToolButton(parent);
    button->setObjectName(QStringLiteral("presetDeleteButton"));
    button->setFixedSize(24, 24);
    button->setIconSize(QSize(22, 14));
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setToolTip(QObject::tr("Delete preset"));
    button->setAccessibleName(QObject::tr("Delete preset"));
    button->setIcon(theme::themedIcon(QStringLiteral(":/KORVANE/icon/action_remove.svg"), dark));
    return button;
}

PresetCard::PresetCard(const QString& presetId, const QString& name, const QString& summary,
                       const QString& tooltip, QWidget* parent)
    : QFrame(parent)
    , id(presetId)
{
    setObjectName(QStringLiteral("presetCard"));
    // Set from the start, so that a style selector on the property has a value to match before the
    // first selection.
    setProperty("selected", false);
    setCursor(Qt::PointingHandCursor);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(15, 15, 15, 15);
    column->setSpacing(7);
    setMinimumHeight(127);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(9);
    header->addWidget(new PresetNameLabel(name, this), 1);
    load = new QPushButton(tr("LOAD"), this);
    load->setObjectName(QStringLiteral("presetLoadButton"));
    load->setProperty("primaryAction", true);
    load->setCursor(Qt::PointingHandCursor);
    load->setFocusPolicy(Qt::NoFocus);
    header->addWidget(load, 0, Qt::AlignVCenter);
    column->addLayout(header, 0);
    column->setAlignment(header, Qt::AlignTop);

    auto* summaryLabel = new PresetSummaryLabel(this);
    summaryLabel->setObjectName(QStringLiteral("presetSummary"));
    // Without text interaction the label ignores mouse presses, and they travel on to the card's
    // mousePressEvent.
    summaryLabel->setTextInteractionFlags(Qt::NoTextInteraction);
    summaryLabel->setTextFormat(Qt::RichText);
    summaryLabel->setText(summaryRichText(summary));
    summaryLabel->setWordWrap(true);
    summaryLabel->setToolTip(tooltip);
    summaryLabel->setAccessibleDescription(tooltip);
    summaryLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    auto* body = new QHBoxLayout;
    body->setSpacing(8);
    body->addWidget(summaryLabel, 1);
    body->addWidget(makePresetDeleteButton(this, false), 0, Qt::AlignBottom);
    column->addLayout(body, 1);

    // Maximum makes the size hint the upper limit, so a card does not stretch when the list has
    // height to spare.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
}

PresetCard::~PresetCard() = default;

void PresetCard::setSelected(bool selected)
{
    // An unchanged state returns early, which spares the restyling and the immediate repaint.
    if (property("selected").toBool() == selected)
        return;
    setProperty("selected", selected);
    repolish(this);
    repaint();
}

void PresetCard::mousePressEvent(QMouseEvent* event)
{
    QFrame::mousePressEvent(event);
    // The callback runs last, and nothing of the card is used after it. Presses on the LOAD and
    // delete buttons are accepted by those buttons and do not arrive here.
    if (event->button() == Qt::LeftButton && activation)
        activation();
}

PresetNameLabel::PresetNameLabel(const QString& text, QWidget* parent)
    : QLabel(parent)
{
    setObjectName(QStringLiteral("presetName"));
    setTextFormat(Qt::PlainText);
    setText(text);
    // Ignored keeps the width of a long name out of the layout, so the name cannot widen the card;
    // the tooltip carries the full text.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setToolTip(plainToolTip(text));
    setFixedHeight(32);
}

PresetNameLabel::~PresetNameLabel() = default;

void PresetNameLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));
    const QRect area = contentsRect();
    // Elided at paint time from the current width, so a resize needs no change to the stored text.
    // drawText without a mnemonic flag also shows an ampersand literally.
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
    painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

PresetSummaryLabel::~PresetSummaryLabel() = default;

void PresetSummaryLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    const int h = heightForWidth(width());
    // Setting the minimum height starts another layout pass, which can resize the label again; the
    // comparison ends that cycle once the height fits. A wider label lowers its minimum the same
    // way. A negative result means that no height depends on the width.
    if (h >= 0 && h != minimumHeight())
        setMinimumHeight(h);
}

PresetDrawerShadow::PresetDrawerShadow(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("presetDrawerShadow"));
    // Lets clicks on the strip reach the widget beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
}

double PresetDrawerShadow::opacityAt(double distance)
{
    constexpr double sigma = 14.0;
    // Half of erfc falls from 1 to 0 around distance 10, so the opacity nears 0.16 on the inner
    // side, is 0.08 at 10 and about 0.025 at 24, one sigma further out.
    return 0.16 * 0.5 * std::erfc((distance - 10.0) / (sigma * std::sqrt(2.0)));
}

void PresetDrawerShadow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QColor base = theme::currentPalette(false).TEXT;
    const int w = width();
    for (int i = 0; i < w; ++i) {
        QColor color = base;
        // Sampled at the middle of each pixel column: in a strip 40 wide the distance runs from
        // 39.5 at the left to 0.5 next to the panel.
        color.setAlphaF(static_cast<float>(opacityAt(w - i - 0.5)));
        painter.fillRect(QRect(i, 0, 1, height()), color);
    }
}

} // namespace korvane::app::ui
