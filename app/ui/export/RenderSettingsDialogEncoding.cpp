// Encoding choices of the render settings dialog: the format, container,
// profile and quality lists and the bit-rate hint under them.

#include <algorithm>

#include <QComboBox>
#include <QLabel>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QStringList>
#include <QTimer>

#include "app/export/model/ExportEncoderSettings.h"
#include "app/export/model/ExportFormats.h"
#include "app/export/model/HevcSampleDepth.h"
#include "app/export/video/ffmpeg/EncoderBitrate.h"
#include "app/ui/export/RenderSettingsDialog.h"

namespace korvane::app::ui {

namespace {

// Compared with currentFormat(), which is the codecIndex kept as item data and not the row in the
// list.
constexpr int kH264 = 0;
constexpr int kH265 = 1;
constexpr int kHevcMain10 = 3; // profile number of H.265 Main10

// The numbers have to agree with containerExtension(), which picks the file suffix from the same
// container index: 1 is MOV here and .mov there.
QString containerDisplayName(int id)
{
    switch (id) {
    case 0: return QStringLiteral("MP4");
    case 1: return QStringLiteral("MOV");
    case 2: return QStringLiteral("DNG");
    case 3: return QStringLiteral("KRVC");
    default: return QStringLiteral("Unknown");
    }
}

// The position in the table is the profile number, so an entry put in the middle would rename all
// those after it. Number 3 gives Main10, in step with kHevcMain10; 14 is past the end and gives
// Unknown.
QString profileDisplayName(int id)
{
    static const char* const names[] = {"High",  "Main",   "Baseline", "Main10", "Main",
                                        "422 Proxy", "422 LT", "422", "422 HQ", "4444",
                                        "4444 XQ", "DNG Sequence", "KORVANE Legacy DNG", "N/A"};
    return id >= 0 && id < static_cast<int>(std::size(names)) ? QString::fromLatin1(names[id])
                                                               : QStringLiteral("Unknown");
}

// The first four entries are the tiers 0 to 3, best first, that updateBitrateEstimate() lists by
// number.
QString qualityDisplayName(int id)
{
    static const char* const names[] = {"Very High", "High", "Medium", "Small File", "High", "N/A", "Unknown"};
    return id >= 0 && id < static_cast<int>(std::size(names)) ? QString::fromLatin1(names[id])
                                                               : QStringLiteral("Unknown");
}

// Rounded to whole megabits: 12,400,000 bits give "12". Two tiers with slightly different rates
// can therefore read the same in the hint.
QString mbps(double bits)
{
    return QString::number(bits / 1000000.0, 'f', 0);
}

// A rate in Mbit/s with its unit, joined by a no-break space so that a
// wrapped hint never parts the figure from its unit.
QString mbpsWithUnit(double bits)
{
    return mbps(bits) + QChar(0x00A0) + QStringLiteral("Mbps");
}

// `text` with no-break spaces for its blanks: a wrapped hint keeps it on one
// line.
QString unbroken(QString text)
{
    return text.replace(QLatin1Char(' '), QChar(0x00A0));
}

// The invalid QVariant marks the row as no choice: comboChoice() then uses its fallback, and
// currentExtension() turns to the first record's container.
void addPlaceholder(QComboBox* combo)
{
    combo->addItem(RenderSettingsDialog::tr("N/A"), QVariant());
}

// The limit itself still passes: 4096×2304 is false, while 3840×2400 is true by its height alone.
bool exceedsH264HighOnlySize(int width, int height)
{
    return width > 4096 || height > 2304;
}

} // namespace

// An output width of 0 or less means the clip keeps its source width. Clips with output 0, source
// 3840 and with output 1920, source 6000 give 3840. Without records the result is 0.
int RenderSettingsDialog::maxOutputWidth() const
{
    int best = 0;
    for (const RenderTaskSettings& r : records_)
        best = std::max(best, r.outputWidth > 0 ? r.outputWidth : r.sourceWidth);
    return best;
}

// Taken apart from the width, so the two may come from different clips: 3840×2160 and 2160×3840
// together count as 3840×3840.
int RenderSettingsDialog::maxOutputHeight() const
{
    int best = 0;
    for (const RenderTaskSettings& r : records_)
        best = std::max(best, r.outputHeight > 0 ? r.outputHeight : r.sourceHeight);
    return best;
}

// Never below 24, even when every clip is slower or there are no records.
double RenderSettingsDialog::maxFrameRate() const
{
    double best = 24.0;
    for (const RenderTaskSettings& r : records_)
        best = std::max(best, static_cast<double>(core::effectiveFrameRate(r.uiParams)));
    return best;
}

int RenderSettingsDialog::currentFormat() const
{
    return formatCombo_->currentData().toInt();
}

// One estimate for the whole batch, made from the largest width, height and frame rate of its
// clips. A smaller clip has no figure of its own in the hint.
int64_t RenderSettingsDialog::tierBitrate(int tier) const
{
    const int format = currentFormat();
    const int w = maxOutputWidth();
    const int h = maxOutputHeight();
    const double f = maxFrameRate();
    return static_cast<int64_t>(core::estimateTierBitrate(format, w, h, f, crfForQuality(format == kH264, tier, w, f)));
}

// The lists are refilled with their signals blocked, so nothing that listens to them runs by
// itself. The estimate and the name hints are therefore called by hand, after the lists, because
// they read the new quality, profile and container.
void RenderSettingsDialog::onFormatChanged(int)
{
    populateContainers();
    populateProfiles();
    populateQualities();
    updateBitrateEstimate();
    updateOutputNameHints();
}

void RenderSettingsDialog::populateFormats()
{
    const QSignalBlocker block(formatCombo_);
    formatCombo_->clear();
    for (const ExportCodecInfo& entry : exportCodecLabels) {
        const ExportFormatInfo* row = exportFormatById(entry.formatId);
        // Leaves out formats without a table row, ProRes, and video encoders hidden from the GUI.
        // A hidden format that does not encode video is still listed.
        if (!row || (!row->visibleInGui && entry.encodesVideo) || row->codec == ExportCodec::ProRes)
            continue;
        formatCombo_->addItem(QString::fromUtf8(entry.label), entry.codecIndex);
    }
}

void RenderSettingsDialog::populateContainers()
{
    const QSignalBlocker block(containerCombo_);
    containerCombo_->clear();
    if (const ExportCodecInfo* entry = findExportCodec(currentFormat())) {
        for (const ExportContainerOption& c : entry->containers)
            containerCombo_->addItem(containerDisplayName(c.containerIndex), c.containerIndex);
    }
    // Reached with an empty list when the format is unknown or names no container. The placeholder
    // keeps the box from being blank.
    if (containerCombo_->count() == 0)
        addPlaceholder(containerCombo_);
    // A single entry is no choice, so the box is greyed but still shows it.
    containerCombo_->setEnabled(containerCombo_->count() > 1);
}

void RenderSettingsDialog::populateProfiles()
{
    const QSignalBlocker block(profileCombo_);
    profileCombo_->clear();
    // The note about sizes over 4K may be left from the previous format.
    profileCombo_->setToolTip(QString());
    const ExportCodecInfo* entry = findExportCodec(currentFormat());
    if (!entry) {
        addPlaceholder(profileCombo_);
        profileCombo_->setEnabled(false);
        return;
    }
    // Above the size limit High is the only row, and the codec's own profile list is skipped. At
    // 6144×3456 the box shows High, disabled, with the reason in its tooltip.
    if (currentFormat() == kH264 && exceedsH264HighOnlySize(maxOutputWidth(), maxOutputHeight())) {
        profileCombo_->addItem(profileDisplayName(0), 0);
        profileCombo_->setCurrentIndex(0);
        profileCombo_->setEnabled(false);
        profileCombo_->setToolTip(
            tr("Resolution over 4K (4096×2304): H.264 only supports the High profile at this size. Main and "
               "Baseline are unavailable and have been hidden."));
        return;
    }
    for (const ExportCodecOption& p : entry->profiles) {
        profileCombo_->addItem(profileDisplayName(p.index), p.index);
        // The row just added is the last one, hence count() - 1. Without a default the first row
        // stays current, since a combo box selects the first item it is given.
        if (p.isDefault)
            profileCombo_->setCurrentIndex(profileCombo_->count() - 1);
    }
    if (profileCombo_->count() == 0)
        addPlaceholder(profileCombo_);
    profileCombo_->setEnabled(profileCombo_->count() > 1);
}

void RenderSettingsDialog::populateQualities()
{
    const QSignalBlocker block(qualityCombo_);
    qualityCombo_->clear();
    const int format = currentFormat();
    const ExportCodecInfo* entry = findExportCodec(format);
    if (!entry) {
        addPlaceholder(qualityCombo_);
        qualityCombo_->setEnabled(false);
        return;
    }
    for (const ExportCodecOption& q : entry->qualities) {
        qualityCombo_->addItem(qualityDisplayName(q.index), q.index);
        if (q.isDefault)
            qualityCombo_->setCurrentIndex(qualityCombo_->count() - 1);
    }
    if (qualityCombo_->count() == 0)
        addPlaceholder(qualityCombo_);
    auto* model = qobject_cast<QStandardItemModel*>(qualityCombo_->model());
    // Row i is taken for tier i below, which holds only with all four tiers in the list.
    if ((format == kH264 || format == kH265) && qualityCombo_->count() == 4 && model) {
        int64_t tiers[4];
        for (int i = 0; i < 4; ++i)
            tiers[i] = tierBitrate(i);
        for (int i = 0; i < 3; ++i) {
            // Where neighbouring tiers come to the same rate, the upper one is disabled and the
            // last of the run stays. Rates of 80, 80, 50 and 20 disable row 0 only; four equal
            // rates leave just row 3. Row 3 is never disabled.
            if (tiers[i] == tiers[i + 1])
                model->item(i)->setEnabled(false);
        }
    }
    qualityCombo_->setEnabled(qualityCombo_->count() > 1);
}

// Rebuilds the hint from the current choices, and moves the quality selection when it rests on a
// disabled row. estimateBusy_ turns away a nested call while the lines are being put together.
void RenderSettingsDialog::updateBitrateEstimate()
{
    if (!encodingHint_ || estimateBusy_)
        return;
    estimateBusy_ = true;
    const int format = currentFormat();
    const int w = maxOutputWidth();
    const int h = maxOutputHeight();
    const double f = maxFrameRate();
    QStringList lines;
    if (format == kH264 || format == kH265) {
        const auto cap = core::codecBitrateCap(format, w, h, f);
        const auto floor = core::codecBitrateFloor(format);
        auto* model = qobject_cast<QStandardItemModel*>(qualityCombo_->model());
        const int current = qualityCombo_->currentIndex();
        // populateQualities() may disable the very row it made current. The selection then goes to
        // the first enabled row from the top, with signals blocked so that this correction does
        // not set off the change handlers.
        if (model && (current < 0 || current >= model->rowCount() || !model->item(current)->isEnabled())) {
            for (int row = 0; row < model->rowCount(); ++row) {
                if (model->item(row)->isEnabled()) {
                    const QSignalBlocker block(qualityCombo_);
                    qualityCombo_->setCurrentIndex(row);
                    break;
                }
            }
        }
        bool limited = false;
        QStringList tiers;
        for (int i = 0; i < 4; ++i) {
            const int64_t value = tierBitrate(i);
            QString text = qualityDisplayName(i) + QStringLiteral(" ≈") + mbps(static_cast<double>(value)) +
                           QStringLiteral(" Mbps");
            // The cap is tested before the floor, so a tier is never marked as both.
            if (value >= cap) {
                text += QStringLiteral(" (capped)");
                limited = true;
            } else if (value <= floor) {
                text += QStringLiteral(" (floor)");
                limited = true;
            }
            tiers << unbroken(text);
        }
        // The hint wraps between the tiers only, each separator staying
        // with the tier before it.
        lines << unbroken(tr("Target bitrate: ").trimmed()) + QLatin1Char(' ') +
                     tiers.join(unbroken(QStringLiteral("  ·")) + QStringLiteral("  "));
        if (limited)
            lines << tr("Some quality tiers share the codec bitrate limit; duplicate tiers are disabled.");
        if (format == kH265) {
            lines << tr("H.265 · max %1").arg(mbpsWithUnit(static_cast<double>(cap)));
        } else {
            const int level = core::h264LevelFor(w, h, f);
            // Level 52 is written as 5.2, the others by their distance from 60: 61 gives 6.1 and
            // 62 gives 6.2.
            const QString levelText =
                level == 52 ? QStringLiteral("5.2") : QStringLiteral("6.%1").arg(level - 60);
            lines << tr("H.264 Level %1 · max %2").arg(levelText, mbpsWithUnit(static_cast<double>(cap)));
            if (level >= 61)
                lines << tr("H.264 Level 6.1+ may have limited player compatibility at high frame rates; H.265 "
                            "is recommended.");
        }
    }
    if (format == kH264 && exceedsH264HighOnlySize(w, h))
        lines << tr("Above 4K (4096x2304), H.264 supports High profile only; High was selected automatically.");
    // Shown only while Main10 is chosen, as the other H.265 profiles lose nothing at this size.
    if (format == kH265 && profileCombo_->currentData().toInt() == kHevcMain10 && exceedsHevcTenBitSize(w, h))
        lines << tr("Above 4K (4096x2304), H.265 is written 8-bit (Main).");
    estimateBusy_ = false;

    // Only H.264 and H.265 add lines, so the hint is hidden for every other format. The label has
    // room for the first and the last line; the tooltip holds them all. With a bit-rate line, a
    // limit note and a level line, the label leaves out the limit note.
    if (!lines.isEmpty()) {
        encodingHint_->setToolTip(lines.join(QLatin1Char('\n')));
        encodingHint_->setText(lines.size() == 1 ? lines.front()
                                                 : lines.front() + QLatin1Char('\n') + lines.back());
        encodingHint_->show();
    } else {
        encodingHint_->clear();
        encodingHint_->hide();
    }
    // Left to the next turn of the event loop, when the changed hint has reached the layout. With
    // the dialog as context, the call is dropped if the dialog is destroyed first.
    QTimer::singleShot(0, this, [this] { fitToContents(); });
}

} // namespace korvane::app::ui
