/*
 * Shows a short text in a frameless window that fades in over its parent's window and closes
 * itself after a time. There is at most one current toast: showMessage and showLastingMessage both
 * lead to showToast, which closes the old one, builds and sizes the new one and starts
 * showAnimated. An event filter on the parent's window makes the toast follow its moves and go
 * away with it. Closing a toast also deletes it, so currentToast is just a weak pointer.
 */
#include "app/ui/widgets/Toast.h"

#include <algorithm>
#include <climits>

#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTimer>

#include "app/ui/theme/Appearance.h"
#include "app/ui/theme/ThemePalette.h"

namespace korvane::app::ui {

namespace {

constexpr int kFadeMs = 120;
constexpr int kTopOffset = 20;
// The gap between a window's title row and a toast below it.
constexpr int kBelowTitleRow = 8;
const char* const kTitleRowProperty = "korvaneTitleRow";
constexpr int kHorizontalPadding = 24; // the layout's left and right margins
const QRect kFallbackScreen(0, 0, 1920, 1080);

QPointer<Toast> currentToast;
// The address currentToast was last set to, as a plain QObject.
const QObject* currentToastObject = nullptr;

// The animation belongs to the toast and cannot outlive it. A fade to 0.0 ends in close(), which
// deletes the toast through WA_DeleteOnClose.
void fade(Toast* toast, double from, double to)
{
    auto* animation = new QPropertyAnimation(toast, "windowOpacity", toast);
    animation->setDuration(kFadeMs);
    animation->setStartValue(from);
    animation->setEndValue(to);
    if (to == 0.0)
        QObject::connect(animation, &QPropertyAnimation::finished, toast, &QWidget::close);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace

Toast* Toast::current()
{
    return currentToast.data();
}

// Over the same window, a lasting text that has not expired is kept above the new one. If a 10000
// ms notice has run for 4000 ms, a 3000 ms message is shown with it for the remaining 6000 ms.
// Only the lasting part is handed on, so a third message replaces the second instead of piling up.
void Toast::showMessage(QWidget* parent, const QString& text, int durationMs)
{
    const Toast* old = currentToast.data();
    QWidget* window = parent ? parent->window() : nullptr;
    if (old && !old->lastingText.isEmpty() && !old->lastingEnd.hasExpired() && old->trackedWindow == window) {
        const QString lasting = old->lastingText;
        const QDeadlineTimer end = old->lastingEnd;
        const auto remaining = static_cast<int>(std::min<qint64>(end.remainingTime(), INT_MAX));
        showToast(parent, lasting + QLatin1Char('\n') + text, std::max(durationMs, remaining), lasting, end);
        return;
    }
    showToast(parent, text, durationMs, QString(), QDeadlineTimer());
}

void Toast::showLastingMessage(QWidget* parent, const QString& text, int durationMs)
{
    showToast(parent, text, durationMs, text, QDeadlineTimer(durationMs));
}

void Toast::showToast(QWidget* parent, const QString& text, int durationMs, const QString& lasting,
                      QDeadlineTimer lastingEnd)
{
    // close() merely schedules the deletion, so the old toast lives on for a moment: its filter is
    // removed to stop it reacting to the window, and the pointer is cleared by hand.
    if (Toast* old = currentToast.data()) {
        if (old->trackedWindow)
            old->trackedWindow->removeEventFilter(old);
        old->hide();
        old->close();
        currentToast = nullptr;
    }

    auto* toast = new Toast(parent, text);
    toast->lastingText = lasting;
    toast->lastingEnd = lastingEnd;
    currentToast = toast;
    currentToastObject = toast;

    // Measured with the label's own style sheet (bold) in effect, line by line.
    toast->label->ensurePolished();
    const QFontMetrics metrics = toast->label->fontMetrics();
    const QStringList lines = text.split(QLatin1Char('\n'));
    int widest = 0;
    for (const QString& line : lines)
        widest = std::max(widest, metrics.horizontalAdvance(line));
    const int needed = widest + kHorizontalPadding;
    int bound = 0;
    if (parent) {
        // A parent 1000 wide allows 850; one 200 wide allows 200, not 170.
        bound = std::max(200, static_cast<int>(parent->width() * 0.85));
    } else {
        const QScreen* screen = QGuiApplication::primaryScreen();
        bound = (screen ? screen->availableGeometry().width() : kFallbackScreen.width()) - 120;
    }
    // Lines are shortened one by one, so a long message leaves the lasting text above it readable.
    if (needed > bound) {
        QStringList elided;
        for (const QString& line : lines)
            elided << metrics.elidedText(line, Qt::ElideRight, bound - kHorizontalPadding);
        toast->label->setText(elided.join(QLatin1Char('\n')));
        toast->setFixedWidth(bound);
    } else {
        toast->setFixedWidth(needed);
    }

    // The handler runs inside ~QWidget, when the object is no longer a Toast:
    // only its plain QObject address may be compared.
    connect(toast, &QObject::destroyed, [](QObject* gone) {
        // An old toast can be destroyed after the new one is registered; the address check keeps
        // its late signal from clearing the new pointer.
        if (currentToastObject == gone) {
            currentToastObject = nullptr;
            currentToast = nullptr;
        }
    });

    toast->adjustSize();
    toast->showAnimated(durationMs);
}

Toast::Toast(QWidget* parent, const QString& text)
    : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint)
    , label(new QLabel(this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_DeleteOnClose);

    trackedWindow = parent ? parent->window() : nullptr;
    if (trackedWindow)
        trackedWindow->installEventFilter(this);

    // Names and paths show as they are, and a message below a lasting
    // notice on a line of its own.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(false);
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->addWidget(label);

    // This name must match the selector in applyTheme, or the text loses its colour and weight.
    label->setObjectName(QStringLiteral("toast_label"));
    setObjectName(QStringLiteral("Toast"));
    setAttribute(Qt::WA_StyledBackground);

    applyTheme(theme::isDarkAppearance());
}

Toast::~Toast() = default;

void Toast::applyTheme(bool dark)
{
    const theme::ThemePalette palette = theme::currentPalette(dark);
    background = palette.SURFACE;
    border = palette.BORDER;
    label->setStyleSheet(QStringLiteral("QLabel#toast_label { background: transparent; color: %1; font-weight: 600; }")
                             .arg(theme::cssColor(palette.TEXT)));
    update();
}

QRect Toast::anchorRect() const
{
    QWidget* anchor = trackedWindow ? trackedWindow.data() : parentWidget();
    if (anchor)
        return QRect(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        return screen->availableGeometry();
    return kFallbackScreen;
}

// Works in global coordinates, as the toast is a top-level window. With the window's top at 100
// and its title row ending at 140, top is max(120, 148) = 148; a 300-wide toast over a 1000-wide
// window starts 350 from its left.
void Toast::reposition()
{
    const QRect r = anchorRect();
    int top = r.top() + kTopOffset;
    if (const QWidget* row = titleRowOf(trackedWindow ? trackedWindow.data() : parentWidget()))
        top = std::max(top, row->mapToGlobal(QPoint(0, row->height())).y() + kBelowTitleRow);
    move(r.left() + (r.width() - width()) / 2, top);
}

void Toast::markTitleRow(QWidget* row)
{
    row->setProperty(kTitleRowProperty, true);
}

QWidget* Toast::titleRowOf(QWidget* window)
{
    if (!window)
        return nullptr;
    // Dialogs are the window's children too: only its own rows count.
    for (QWidget* child : window->findChildren<QWidget*>()) {
        // A hidden title row is passed over; if no other is found, the plain top offset applies.
        if (child->property(kTitleRowProperty).toBool() && child->window() == window && child->isVisible())
            return child;
    }
    return nullptr;
}

// Position and zero opacity are set before show() so that the toast does not flash up in the wrong
// place. The time counts from the start of the fade-in, so with 3000 ms the toast is gone at about
// 3120. The timer is bound to the toast and lapses if it is destroyed earlier.
void Toast::showAnimated(int durationMs)
{
    reposition();
    setWindowOpacity(0.0);
    show();
    raise();
    fade(this, 0.0, 1.0);
    QTimer::singleShot(durationMs, this, [this] { fade(this, 1.0, 0.0); });
}

bool Toast::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == trackedWindow.data()) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
            reposition();
            break;
        // The filter sees Close before the window does, so the toast goes even if the window then
        // refuses to close.
        case QEvent::Hide:
        case QEvent::Close:
            close();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void Toast::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(border, 1, Qt::SolidLine));
    painter.setBrush(background);
    // One pixel is taken off the width and height so that the border's right and bottom edges stay
    // inside the widget.
    painter.drawRoundedRect(rect().adjusted(0, 0, -1, -1), 12, 12, Qt::AbsoluteSize);
}

} // namespace korvane::app::ui
