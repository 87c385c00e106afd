#include "app/ui/widgets/CompleterPopup.h"

#include <QAbstractItemView>
#include <QEvent>

namespace korvane::app::ui {

CompleterPopupNamer::~CompleterPopupNamer() = default;

bool CompleterPopupNamer::eventFilter(QObject* watched, QEvent* event)
{
    // A Polish reaches the filter before the widget takes its style sheet.
    if (event->type() != QEvent::Polish || !watched->isWidgetType())
        return false;
    auto* view = qobject_cast<QAbstractItemView*>(watched);
    // A combo box's list lies inside its popup container, never a window.
    if (view && view->windowType() == Qt::Popup && !view->parentWidget() && view->objectName().isEmpty())
        view->setObjectName(QLatin1String(kCompleterPopupName));
    return false;
}

} // namespace korvane::app::ui
