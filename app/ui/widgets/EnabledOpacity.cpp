/*
 * Switches a widget's enabled state, opacity and cursor in one call, reusing its graphics effect
 * if present.
 */
#include "app/ui/widgets/EnabledOpacity.h"

#include <QGraphicsOpacityEffect>
#include <QWidget>

namespace korvane::app::ui {

void setEnabledWithOpacity(QWidget* widget, bool enabled)
{
    if (!widget)
        return;
    widget->setEnabled(enabled);
    if (!widget->graphicsEffect())
        widget->setGraphicsEffect(new QGraphicsOpacityEffect(widget));
    // The cast yields null for another kind of effect, which stays untouched.
    if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect()))
        effect->setOpacity(enabled ? 1.0 : 0.4);
    if (enabled)
        widget->setCursor(Qt::PointingHandCursor);
    else
        widget->unsetCursor();
}

} // namespace korvane::app::ui
