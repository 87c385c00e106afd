// The export dialog's run states: the published "exportState" and the texts,
// enabled states and cursors of the two buttons.

#include <QPushButton>
#include <QStyle>

#include "app/ui/export/ExportDialog.h"

namespace {

// Turns a run state into what the two buttons and the style sheet show. A table holds one entry
// per state, updateButtonState picks the entry and adjusts it while an item is finalizing, and a
// helper applies only the differences. The last applied values live in the dialog, so frequent
// calls with the same state cost little.
const QChar kButtonIndent(0x2003);

// The button texts are untranslated literals, marked for translation in the table and passed
// through tr only when used.
struct StateLook {
    // Published as a property value for style sheets to match, so it is never translated.
    const char* name;
    const char* startPause;
    bool startPauseEnabled;
    const char* cancel;
    bool cancelEnabled;
};

// Indexed by ExportDialog::ExportState.
constexpr StateLook kStates[] = {
    {"ready", QT_TRANSLATE_NOOP("ExportDialog", "Start Export"), true, QT_TRANSLATE_NOOP("ExportDialog", "Cancel"), true},
    {"running", QT_TRANSLATE_NOOP("ExportDialog", "Pause"), true, QT_TRANSLATE_NOOP("ExportDialog", "Cancel"), true},
    {"paused", QT_TRANSLATE_NOOP("ExportDialog", "Resume"), true, QT_TRANSLATE_NOOP("ExportDialog", "Cancel"), true},
    {"cancelling", QT_TRANSLATE_NOOP("ExportDialog", "Pause"), false,
     QT_TRANSLATE_NOOP("ExportDialog", "Cancelling..."), false},
    {"finished", QT_TRANSLATE_NOOP("ExportDialog", "Done"), true, QT_TRANSLATE_NOOP("ExportDialog", "Close"), true},
    {"failed", QT_TRANSLATE_NOOP("ExportDialog", "Failed"), true, QT_TRANSLATE_NOOP("ExportDialog", "Close"), true},
};

// Sets text, enabled state and cursor, each only when it changed.
void applyButton(QPushButton* button, const QString& text, bool enabled, QString& textCache, bool& enabledCache)
{
    // The cache starts empty and each text carries the indent, so the first call always sets it.
    if (text != textCache) {
        textCache = text;
        button->setText(text);
    }
    if (enabled != enabledCache) {
        enabledCache = enabled;
        button->setEnabled(enabled);
    }
    // Compared with the button's actual cursor, as no cached value exists for it.
    const Qt::CursorShape shape = enabled ? Qt::PointingHandCursor : Qt::ArrowCursor;
    if (button->cursor().shape() != shape)
        button->setCursor(shape);
}

} // namespace

void ExportDialog::updateButtonState(int state)
{
    // A value outside the table falls back to Ready, so 6 or -1 never indexes past it.
    if (state < Ready || state > Failed)
        state = Ready;
    exportState = static_cast<ExportState>(state);
    const StateLook& look = kStates[state];

    const QString name = QString::fromLatin1(look.name);
    if (name != exportStateName) {
        exportStateName = name;
        setProperty("exportState", name);
        // Style sheet rules that select on a property are not evaluated again when it changes;
        // unpolish and polish force that.
        style()->unpolish(this);
        style()->polish(this);
    }

    QString startText = tr(look.startPause);
    bool startEnabled = look.startPauseEnabled;
    // Only the start button changes here: it can't pause while finalizing, but Cancel stays
    // enabled.
    if (state == Running && itemFinalizing) {
        startText = tr("Finalizing...");
        startEnabled = false;
    }
    applyButton(ui.pushButton_startpause, kButtonIndent + startText, startEnabled, startPauseText, startPauseEnabled);
    applyButton(ui.pushButton_cancel, kButtonIndent + tr(look.cancel), look.cancelEnabled, cancelText, cancelEnabled);
}
