/*
 * Keeps a single tooltip window, created at the first non-empty text and reused from then on.
 * Showing it sets text, font and theme first, then measures, then places the window inside the
 * screen area. Hiding or re-theming before the window exists does nothing, so callers need not
 * check.
 */
#include "app/ui/widgets/StyledTooltip.h"

#include <algorithm>

#include <QApplication>
#include <QColor>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include "app/ui/theme/ThemePalette.h"

namespace korvane::app::ui {

namespace {

class StyledTooltipPopup : public QWidget {
public:
    StyledTooltipPopup()
        : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint)
        , label(new QLabel(this))
    {
        setObjectName(QStringLiteral("styledTooltipPopup"));
        setAttribute(Qt::WA_ShowWithoutActivating);
        // The tooltip lets mouse events through and, by the attribute above, does not take
        // activation, so the widget under it keeps both.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_TranslucentBackground);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(7, 4, 7, 4);
        layout->setSpacing(0);
        label->setWordWrap(false);
        label->setTextInteractionFlags(Qt::NoTextInteraction);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        layout->addWidget(label);
    }
    ~StyledTooltipPopup() override = default;

    void applyTheme(bool dark)
    {
        const theme::ThemePalette palette = theme::currentPalette(dark);
        background = palette.SURFACE;
        border = palette.BORDER;
        const QString sheet =
            QStringLiteral("QLabel { background: transparent; color: %1; }").arg(theme::cssColor(palette.TEXT));
        // Setting a style sheet makes Qt style the label again, so it is skipped when the text
        // colour has not changed.
        if (label->styleSheet() != sheet)
            label->setStyleSheet(sheet);
        update();
    }

    QLabel* label;
    QColor background;
    QColor border;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QWidget::paintEvent(event);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(border, 1, Qt::SolidLine));
        painter.setBrush(background);
        // The rectangle is one pixel smaller so that the border's right and bottom edges are not
        // cut off.
        painter.drawRoundedRect(rect().adjusted(0, 0, -1, -1), 6, 6);
    }
};

// Becomes null by itself if the window is destroyed; tooltip() then creates a new one.
QPointer<StyledTooltipPopup> sharedTooltip;

StyledTooltipPopup* tooltip()
{
    if (!sharedTooltip)
        sharedTooltip = new StyledTooltipPopup;
    return sharedTooltip.data();
}

QRect screenAreaFor(QWidget* anchor, const QPoint& p)
{
    QScreen* screen = anchor ? anchor->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::screenAt(p);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // Without any screen an assumed area starting at the point gives the caller something to clamp
    // to.
    return screen ? screen->availableGeometry() : QRect(p, QSize(1920, 1080));
}

} // namespace

void showStyledTooltip(QWidget* anchor, const QPoint& globalPos, const QString& text, bool dark)
{
    if (text.isEmpty()) {
        hideStyledTooltip();
        return;
    }
    StyledTooltipPopup* tip = tooltip();
    tip->label->setText(text);
    tip->label->setFont(QApplication::font());
    tip->applyTheme(dark);
    // Has to follow text, font and style sheet, since the size depends on all three.
    tip->adjustSize();

    const QRect r = screenAreaFor(anchor, globalPos);
    const QSize size = tip->sizeHint();
    // The right limit is applied first and the left one last, so a tooltip wider than the area
    // keeps its beginning visible. With an area from 0 to 1919, a width of 200 and the pointer at
    // 1900, x is min(1912, 1715) = 1715.
    const int x = std::max(r.left() + 4, std::min(globalPos.x() + 12, r.right() - size.width() - 4));
    const int y = std::max(r.top() + 4, std::min(globalPos.y() + 18, r.bottom() - size.height() - 4));
    tip->move(x, y);
    tip->show();
    tip->raise();
}

void hideStyledTooltip()
{
    if (sharedTooltip)
        sharedTooltip->hide();
}

void setStyledTooltipDarkTheme(bool dark)
{
    if (sharedTooltip)
        sharedTooltip->applyTheme(dark);
}

QWidget* styledTooltipWindow()
{
    return sharedTooltip.data();
}

} // namespace korvane::app::ui
