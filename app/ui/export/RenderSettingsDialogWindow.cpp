// Window behaviour of the render settings dialog: the dimming overlay over
// the caller's window, dragging by the header, keys and closing.

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QShowEvent>
#include <QStyle>
#include <QStyleOption>
#include <QSettings>
#include <QTimer>

#include "app/ui/export/RenderDialogSizing.h"
#include "app/ui/export/RenderSettingsDialog.h"
#include "app/ui/widgets/ExportDirectories.h"

namespace korvane::app::ui {

void RenderSettingsDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    fitToContents();
    // Fitted a second time once the events pending at show have been handled, as the first sizes
    // may not be final.
    QTimer::singleShot(0, this, [this] { fitToContents(); });
    createOverlay();
    // After createOverlay(), which raises the overlay inside the caller's window; the dialog has
    // to end up in front of it.
    raise();
    activateWindow();
    // Only an empty field takes the last used folder, so a folder already set for the clips is
    // kept.
    if (outputRootEdit_->text().isEmpty()) {
        QSettings settings;
        const QString last = lastExportDirectory(settings);
        if (!last.isEmpty())
            outputRootEdit_->setText(last);
    }
}

void RenderSettingsDialog::createOverlay()
{
    QWidget* target = parentWidget() ? parentWidget()->window() : QApplication::activeWindow();
    // A dialog can be shown more than once; an overlay that is still there is kept, not doubled.
    if (!target || target == this || overlay_)
        return;
    watchedWindow_ = target;
    overlay_ = new QWidget(target);
    overlay_->setObjectName(QStringLiteral("DialogRenderSettingsOverlay"));
    // The overlay takes the mouse events itself, which keeps clicks from reaching the window
    // beneath it.
    overlay_->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    overlay_->setAttribute(Qt::WA_StyledBackground, true);
    updateOverlayGeometry();
    overlay_->show();
    overlay_->raise();
    // Lets eventFilter() see the window's moves and resizes, so that the overlay goes on covering
    // it.
    target->installEventFilter(this);
    QTimer::singleShot(0, this, [this] { updateOverlayGeometry(); });
}

void RenderSettingsDialog::updateOverlayGeometry()
{
    if (!overlay_ || !watchedWindow_)
        return;
    overlay_->setGeometry(watchedWindow_->rect());
    if (auto* preview = watchedWindow_->findChild<QWidget*>(QStringLiteral("glContainer"))) {
        // The preview is cut out of the mask and stays undimmed. A 1280×720 preview at (320, 80)
        // leaves a hole of that size there, in the window's own coordinates, which the overlay
        // shares because it starts at the window's origin.
        const QRect hole(preview->mapTo(watchedWindow_, QPoint(0, 0)), preview->size());
        overlay_->setMask(QRegion(overlay_->rect()).subtracted(QRegion(hole)));
    } else {
        overlay_->clearMask();
    }
    overlay_->raise();
    overlay_->update();
}

// May run twice for one closing, from closeEvent() and from done(). The pointers are cleared, so
// the second call does nothing.
void RenderSettingsDialog::removeOverlay()
{
    if (watchedWindow_)
        watchedWindow_->removeEventFilter(this);
    watchedWindow_ = nullptr;
    if (overlay_) {
        overlay_->hide();
        delete overlay_;
        overlay_ = nullptr;
    }
}

bool RenderSettingsDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == watchedWindow_) {
        const QEvent::Type type = event->type();
        if (type == QEvent::Move || type == QEvent::Resize || type == QEvent::Show)
            updateOverlayGeometry();
        // The window's events are only observed and passed on, never consumed.
        return QDialog::eventFilter(watched, event);
    }
    if (watched->objectName() == QLatin1String("headerWidget") && watched->parent()
        && static_cast<QWidget*>(watched)->window() == this) {
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton)
                break;
            dragging_ = true;
            // The grip point is kept relative to the frame. A press at (500, 300) on a frame at
            // (400, 280) stores (100, 20); a move to (560, 330) then asks for (460, 310), before
            // clamping.
            dragOffset_ = mouse->globalPosition().toPoint() - frameGeometry().topLeft();
            return true;
        }
        case QEvent::MouseMove:
            if (dragging_) {
                auto* mouse = static_cast<QMouseEvent*>(event);
                // Stays an empty rectangle when the dialog has no parent.
                QRect parentFrame;
                if (parentWidget())
                    parentFrame = parentWidget()->window()->frameGeometry();
                move(clampDialogDragPosition(mouse->globalPosition().toPoint() - dragOffset_, size(), parentFrame));
                return true;
            }
            break;
        case QEvent::MouseButtonRelease:
            if (dragging_) {
                dragging_ = false;
                return true;
            }
            break;
        default: break;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void RenderSettingsDialog::paintEvent(QPaintEvent* event)
{
    // The window is translucent, so nothing fills it: the style sheet's
    // rounded background and border are drawn here.
    Q_UNUSED(event);
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

void RenderSettingsDialog::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        // Ends in done(), which takes the overlay away.
        reject();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void RenderSettingsDialog::closeEvent(QCloseEvent* event)
{
    removeOverlay();
    QDialog::closeEvent(event);
}

// Accepting and rejecting both pass through here. The overlay goes first, so code that reacts to
// the dialog's result finds the window uncovered.
void RenderSettingsDialog::done(int result)
{
    removeOverlay();
    QDialog::done(result);
}

} // namespace korvane::app::ui
