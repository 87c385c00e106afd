// Deleting a preset from the drawer: the confirmation and error boxes, run
// over the drawer's dimmed panel, and the hover reset around every box.
#include "app/ui/presets/PresetPanelDialog.h"

#include <algorithm>

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QHoverEvent>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>

#include "app/ui/WindowActivation.h"
#include "app/ui/presets/PresetStore.h"
#include "app/ui/theme/ThemePalette.h"
#include "app/ui/widgets/ConfirmDialog.h"

namespace korvane::app::ui {

namespace {

// Dims the drawer's panel while one of its boxes is open.
class DrawerModalBackdrop : public QWidget {
public:
    DrawerModalBackdrop(QWidget* parent, bool dark)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("presetModalBackdrop"));
        // The fill is translucent, so no background of its own may cover the panel beneath.
        setAttribute(Qt::WA_NoSystemBackground);
        setAutoFillBackground(false);
        const theme::ThemePalette palette = theme::currentPalette(dark);
        fill = dark ? palette.SURFACE : palette.TEXT;
        fill.setAlpha(140);
        setFocusPolicy(Qt::StrongFocus);
    }
    ~DrawerModalBackdrop() override = default;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), fill);
    }

private:
    QColor fill;
};

// Runs one dialog over the host: the host dimmed, the dialog kept centred on
// the visible part of the host and narrowed to fit it, and rejected when the
// host's window is hidden or minimised. Lives for one run.
class ScopedDrawerModal : public QObject {
public:
    ScopedDrawerModal(QWidget* host, QObject* target, bool dark)
        : host(host)
        , target(target)
    {
        backdrop = new DrawerModalBackdrop(host, dark);
        // The property goes on before the buttons are polished again, so that style rules
        // depending on it take effect on them.
        target->setProperty("drawerModal", true);
        if (target->isWidgetType()) {
            for (QPushButton* button : static_cast<QWidget*>(target)->findChildren<QPushButton*>()) {
                button->style()->unpolish(button);
                button->style()->polish(button);
            }
        }
        // Installed on the application because the host, its ancestors and the dialog all have to
        // be watched; eventFilter discards the other objects.
        qApp->installEventFilter(this);
        backdrop->setGeometry(host->rect());
        backdrop->show();
        backdrop->raise();
    }

    ~ScopedDrawerModal() override
    {
        qApp->removeEventFilter(this);
        // The backdrop is a child of the host and may have been destroyed with it; the pointer is
        // then null and the delete does nothing.
        delete backdrop.data();
    }

    int exec()
    {
        auto* dialog = qobject_cast<QDialog*>(target.data());
        if (!dialog)
            return 0;
        dialog->setModal(true);
        // Shown before the first reposition, which skips an invisible dialog. exec() then runs the
        // event loop on a box already in place.
        dialog->show();
        reposition();
        return dialog->exec();
    }

    void reposition()
    {
        auto* dialog = qobject_cast<QWidget*>(target.data());
        if (!host || !dialog || !backdrop || !dialog->isVisible())
            return;
        // The changes below send move and resize events straight back through eventFilter; the
        // flag stops them from scheduling another pass.
        repositioning = true;
        backdrop->setGeometry(host->rect());
        backdrop->raise();
        // Applies pending layout changes, so that the sizes read below are current.
        if (QLayout* layout = dialog->layout())
            layout->activate();
        // The content widget is what gets centred, since the dialog may have a margin around it.
        // Without such a child the dialog itself is used.
        QWidget* content = dialog->findChild<QWidget*>(QStringLiteral("contentWidget"));
        if (!content)
            content = dialog;

        const QRect hostGlobal(host->mapToGlobal(QPoint(0, 0)), host->size());
        const QRect area = hostGlobal.intersected(host->window()->geometry());
        const int available = std::max(1, area.width() - 32);
        if (content->width() > available) {
            // The 32 pixels leave 16 on each side. With an area 300 wide, content of 320 and a
            // dialog of 360, available is 268 and the dialog becomes 268 + 360 - 320 = 308, so the
            // 40 pixels around the content remain.
            dialog->resize(available + dialog->width() - content->width(), dialog->height());
            if (QLayout* layout = dialog->layout())
                layout->activate();
        }
        // Read after the resize, as the layout may have shifted the content. With an area at 100
        // and 400 wide, content of 300 and an inset of 20, the dialog goes to 100 + 50 - 20 = 130,
        // which puts the content at 150.
        const QPoint inset = content->mapTo(dialog, QPoint(0, 0));
        const QPoint at(area.left() + (area.width() - content->width()) / 2 - inset.x(),
                        area.top() + (area.height() - content->height()) / 2 - inset.y());
        if (dialog->pos() != at)
            dialog->move(at);
        repositioning = false;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!host || !target || !watched->isWidgetType())
            return false;
        auto* widget = static_cast<QWidget*>(watched);
        const bool isTarget = watched == target;
        // Ancestors count too, because moving or hiding one moves or hides the host with it.
        const bool hostLine = widget == host.data()
            || (widget->window() == host->window() && widget->isAncestorOf(host));
        if (!isTarget && !hostLine)
            return false;
        const QEvent::Type type = event->type();
        if (!isTarget && (type == QEvent::Hide || (type == QEvent::WindowStateChange && widget->isMinimized()))) {
            // Ends the nested loop of exec() with a rejected result; otherwise a modal box would
            // keep blocking input with its host out of sight.
            if (auto* dialog = qobject_cast<QDialog*>(target.data()))
                dialog->reject();
        }
        if (type == QEvent::Move || type == QEvent::Resize || type == QEvent::Show || type == QEvent::LayoutRequest)
            scheduleReposition();
        // The filter just observes, so each event still reaches its receiver.
        return false;
    }

private:
    void scheduleReposition()
    {
        if (repositioning || repositionPending)
            return;
        repositionPending = true;
        // A burst of events leads to one pass, run after the current event has been handled. With
        // this object as context, the call is dropped if the run ends first.
        QTimer::singleShot(0, this, [this] {
            repositionPending = false;
            reposition();
        });
    }

    // Guarded pointers, since the nested event loop can destroy any of these widgets during the
    // run.
    QPointer<QWidget> host;
    QPointer<QObject> target;
    QPointer<DrawerModalBackdrop> backdrop;
    bool repositioning = false;
    bool repositionPending = false;
};

void sendLeave(QAbstractButton* button, const QPointF& global)
{
    // Both kinds are sent because widgets react to Leave while styles track HoverLeave. The hover
    // position (-1, -1) lies outside the button.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(button, &leave);
    QHoverEvent hoverLeave(QEvent::HoverLeave, QPointF(-1, -1), global, button->mapFromGlobal(global));
    QApplication::sendEvent(button, &hoverLeave);
}

void sendEnter(QAbstractButton* button, const QPointF& global)
{
    // The enter event needs the cursor in three systems: the button's, its window's and the
    // screen's.
    const QPointF local = button->mapFromGlobal(global);
    const QPointF inWindow = button->window()->mapFromGlobal(global);
    QEnterEvent enter(local, inWindow, global);
    QApplication::sendEvent(button, &enter);
    QHoverEvent hoverEnter(QEvent::HoverEnter, local, global, QPointF(-1, -1));
    QApplication::sendEvent(button, &hoverEnter);
}

} // namespace

void resetButtonHover(QWidget* root, bool restore)
{
    if (!root)
        return;
    const QPointF cursor = QCursor::pos();
    QWidget* under = nullptr;
    // While a modal widget is still active the buttons beneath cannot be used, so none gets its
    // hover back.
    if (restore && !QApplication::activeModalWidget())
        under = QApplication::widgetAt(cursor.toPoint());
    for (QAbstractButton* button : root->findChildren<QAbstractButton*>()) {
        button->setDown(false);
        // Cleared before the events go out, so that code asking underMouse() during them gets the
        // new state.
        button->setAttribute(Qt::WA_UnderMouse, false);
        sendLeave(button, cursor);
        // The widget under the cursor may be a child of the button, hence the ancestor test.
        if (under && button->isVisible() && button->isEnabled() && (button == under || button->isAncestorOf(under))) {
            button->setAttribute(Qt::WA_UnderMouse, true);
            sendEnter(button, cursor);
        }
        button->repaint();
    }
}

int PresetPanelDialog::runDeletionBox(QDialog* box)
{
    // The box runs a nested event loop in which the panel can be destroyed; self then becomes null
    // and no member is touched afterwards.
    QPointer<PresetPanelDialog> self(this);
    resetButtonHover(this, false);
    int result = 0;
    {
        // The block ends before hover is restored: the modal goes first and takes the backdrop
        // with it, then the keyboard object. A backdrop still present would be the widget found
        // under the cursor.
        const KeyboardReturn keyboard(this);
        ScopedDrawerModal modal(surface, box, dark);
        result = modal.exec();
    }
    if (self)
        resetButtonHover(this, true);
    return result;
}

void PresetPanelDialog::deletePreset(const QString& id)
{
    if (!store || id.isEmpty() || closing)
        return;
    QPointer<PresetPanelDialog> self(this);

    // The box is a child of the panel, so destroying the panel destroys it too; the guarded
    // pointer keeps the delete below from running twice on it.
    QPointer<ConfirmDialog> ask = new ConfirmDialog(this, dark);
    ask->setProperty("presetDeleteRole", QStringLiteral("confirmation"));
    ask->setCardStyle(true);
    ask->setTitle(tr("Delete this preset?"));
    ask->setMessage(QString(), false);
    ask->setCancelText(tr("CANCEL"));
    ask->setConfirmText(tr("DELETE"));
    ask->makeCancelDefault();
    const int answer = runDeletionBox(ask);
    delete ask.data();
    // self is tested first because the lines after it use members. Only an answer of 1, QDialog's
    // accepted code, goes on to the removal; a box rejected because its host was hidden leaves the
    // preset alone.
    if (!self || answer != 1)
        return;

    const PresetStoreResult removed = store->remove(id.toStdString());
    if (removed.ok) {
        // The removed preset was the current one, so its id and snapshot are dropped and the stack
        // returns to page 0 before the cards are rebuilt.
        if (id == currentId) {
            currentId.clear();
            cleanSnapshot.clear();
            errorLabel->hide();
            stack->setCurrentIndex(0);
        }
        rebuildCards();
        return;
    }

    // Reached when the store refused the removal; the cards and the current preset stay as they
    // were. No member is used after this box closes, so self needs no second test.
    QPointer<ConfirmDialog> report = new ConfirmDialog(this, dark);
    report->setProperty("presetDeleteRole", QStringLiteral("error"));
    report->setCardStyle(true);
    report->setTitle(tr("Unable to delete preset"));
    // Plain text: a fixed first line, the store's text after the break.
    report->setMessage(tr("Could not delete this preset.\n%1").arg(QString::fromStdString(removed.error)), false);
    report->setConfirmText(tr("OK"));
    report->setCancelVisible(false);
    runDeletionBox(report);
    delete report.data();
}

} // namespace korvane::app::ui
