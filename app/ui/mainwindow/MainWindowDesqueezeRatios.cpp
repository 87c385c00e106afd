// Anamorphic desqueeze ratios: the preset and custom ratio texts, the store
// of custom ratios, the ratio selector's entries, committing a typed ratio,
// removing a custom one and applying a ratio to the open clip.
// GUI thread only.
#include "app/ui/mainwindow/MainWindow.h"

#include <QComboBox>
#include <QSettings>
#include <QSignalBlocker>

#include <algorithm>

#include "app/ui/mainwindow/OutputFramingRules.h"
#include "app/ui/view/GLViewWindow.h"

using namespace korvane::app::ui;

namespace {

const QString kSettingsKey = QStringLiteral("anamorphic/customSqueezeFactors");
// Item data of the selector's last entry, which stands for typing a ratio. It is no number, so it
// can't be mistaken for the data of a ratio entry.
const QString kAddCustomValue = QStringLiteral("__add_custom__");
const QString kDefaultRatio = QStringLiteral("1.00");
constexpr int kRatioErrorHintMs = 1400;

// A ratio as a parsed number inside 1.00..2.50, or false.
bool parseRatio(const QString& text, double* value)
{
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (!ok || v < 1.0 || v > 2.5)
        return false;
    *value = v;
    return true;
}

// Shows a ratio without the selector's change signal, so callers apply the factor themselves. A
// ratio that isn't listed leaves the selection as it was.
void selectRatioBlocked(QComboBox* combo, const QString& ratio)
{
    const int index = combo->findData(ratio);
    if (index < 0)
        return;
    const QSignalBlocker block(combo);
    combo->setCurrentIndex(index);
}

} // namespace

bool MainWindow::isPresetSqueezeRatio(const QString& text)
{
    return presetSqueezeRatios().contains(text);
}

// The label is for display only: each ratio entry keeps the bare ratio as its item data, and
// lookups go by that data.
QString MainWindow::ratioDisplayLabel(const QString& ratio) const
{
    if (customSqueezeFactors.contains(ratio) && !isPresetSqueezeRatio(ratio))
        return tr("%1 (Custom)").arg(ratio);
    return ratio;
}

// While "Custom..." is selected no ratio can be read from the entry, so the factor in force
// answers instead.
QString MainWindow::currentSqueezeRatioText() const
{
    QComboBox* combo = ui.comboBox_AnamorphicFactor;
    if (!combo)
        return QString();
    const QVariant data = combo->currentData();
    if (data.toString() == kAddCustomValue)
        return squeezeRatioText(currentSqueezeFactor);
    return data.isValid() ? data.toString() : combo->currentText();
}

// Stored texts are brought to the form squeezeRatioText gives before they are compared, so two
// spellings of one ratio yield a single entry. Unparsable, out-of-range and preset values are
// dropped from memory; the settings aren't rewritten here.
void MainWindow::loadCustomSqueezeFactors()
{
    const QStringList stored = QSettings().value(kSettingsKey).toStringList();
    customSqueezeFactors.clear();
    for (const QString& text : stored) {
        double value = 0.0;
        if (!parseRatio(text, &value))
            continue;
        const QString ratio = squeezeRatioText(value);
        if (isPresetSqueezeRatio(ratio) || customSqueezeFactors.contains(ratio))
            continue;
        customSqueezeFactors.append(ratio);
    }
}

void MainWindow::saveCustomSqueezeFactors()
{
    // A copy is sorted by numeric value, so the member keeps the order in which ratios were added.
    QStringList sorted = customSqueezeFactors;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const QString& a, const QString& b) { return a.toDouble() < b.toDouble(); });
    QSettings().setValue(kSettingsKey, sorted);
}

void MainWindow::populateCustomRatioCombo()
{
    QComboBox* combo = ui.comboBox_AnamorphicFactor;
    if (!combo)
        return;
    // Read before the clear below, which takes the selection with it.
    const QString remembered = currentSqueezeRatioText();
    {
        const QSignalBlocker block(combo);
        combo->clear();
        for (const QString& ratio : sortedSqueezeRatios(customSqueezeFactors))
            combo->addItem(ratioDisplayLabel(ratio), ratio);
        combo->addItem(tr("Custom..."), kAddCustomValue);
        // A remembered ratio that is no longer listed, such as one just removed, falls back to
        // 1.00. Signals are blocked, so this changes the selection but not currentSqueezeFactor.
        int index = combo->findData(remembered.isEmpty() ? kDefaultRatio : remembered);
        if (index < 0)
            index = combo->findData(kDefaultRatio);
        if (index >= 0)
            combo->setCurrentIndex(index);
    }
    fitDisplayFonts(combo);
}

bool MainWindow::commitCustomRatio(const QString& text, bool showError)
{
    QComboBox* combo = ui.comboBox_AnamorphicFactor;
    if (queueTabCurrent() || !combo)
        return false;
    double value = 0.0;
    if (!parseRatio(text, &value)) {
        if (showError)
            showSettingsInputHint(combo, tr("Ratio must be 1.00-2.50 with up to 2 decimals"), true,
                                  kRatioErrorHintMs);
        // A refused text puts the selector back on the ratio in force; nothing is stored or
        // applied.
        selectRatioBlocked(combo, squeezeRatioText(currentSqueezeFactor));
        fitDisplayFonts(combo);
        return false;
    }
    const QString ratio = squeezeRatioText(value);
    if (!customSqueezeFactors.contains(ratio) && !isPresetSqueezeRatio(ratio)) {
        customSqueezeFactors.append(ratio);
        saveCustomSqueezeFactors();
        // The rebuild has to come before the selection below, which ignores a ratio that has no
        // entry yet.
        populateCustomRatioCombo();
    }
    selectRatioBlocked(combo, ratio);
    const int index = combo->findData(ratio);
    if (index >= 0)
        combo->setItemText(index, ratioDisplayLabel(ratio));
    // The list was fitted to the ratio shown before; the new one may be
    // longer ("1.43 (Custom)").
    fitDisplayFonts(combo);
    applyAnamorphicFactorToActiveItem(static_cast<float>(value));
    return true;
}

void MainWindow::removeCustomRatio(const QString& ratio, bool selectNeighbour)
{
    QComboBox* combo = ui.comboBox_AnamorphicFactor;
    if (!combo)
        return;
    // Taken before the removal, because the position is what finds the neighbour afterwards.
    const int position = static_cast<int>(sortedSqueezeRatios(customSqueezeFactors).indexOf(ratio));
    // A ratio that isn't a stored custom one ends here, with nothing saved or rebuilt.
    if (!customSqueezeFactors.removeOne(ratio))
        return;
    // Must be asked before the rebuild, which moves the selection off the removed ratio.
    const bool wasCurrent = currentSqueezeRatioText() == ratio;
    saveCustomSqueezeFactors();
    populateCustomRatioCombo();
    if (!selectNeighbour || !wasCurrent)
        return;
    const QStringList remaining = sortedSqueezeRatios(customSqueezeFactors);
    // The same position now holds the next larger ratio. With 1.43, 1.60 and 2.10 sorted, removing
    // 1.60 (position 1) picks 2.10; removing 2.10 (position 2) is clamped to 1 and picks 1.60.
    const QString next =
        remaining.isEmpty() ? kDefaultRatio : remaining.at(std::clamp(position, 0, int(remaining.size()) - 1));
    selectRatioBlocked(combo, next);
    fitDisplayFonts(combo);
    applyAnamorphicFactorToActiveItem(next.toFloat());
}

void MainWindow::applyAnamorphicFactorToActiveItem(float ratio)
{
    if (queueTabCurrent())
        return;
    applyToActiveQueueItem([ratio](ExportItem& item) { item.uiParams.anamorphicSqueezeFactor = ratio; });
    // Set ahead of the calls below, so that whatever they read from this member is already the new
    // ratio.
    currentSqueezeFactor = ratio;
    syncCurrentFileState();
    populateResolutionCombo(true);
    updatePreviewAspect();
    pushAdjustmentsToPreview();
    if (glViewWindow)
        glViewWindow->requestUpdate();
}
