// The speed-sampling notice: docked in the time bar's header while hidden,
// a small floating tool window over the preview while shown. GUI thread.

#include "app/ui/mainwindow/MainWindow.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFontMetrics>
#include <QLabel>
#include <QTimer>

#include <algorithm>

#include "app/ui/mainwindow/SpeedNoticePlacement.h"
#include "app/ui/widgets/SpeedSamplingNotice.h"

namespace {

// Moves the speed notice between two homes: a child of the time range header while hidden, a
// frameless top-level tool window while visible. placeSpeedSamplingNotice() compares its
// visibility with speedNoticeFloating and changes the home when the two differ. A visible notice
// is then sized from its text, placed with regard to the rectangles of nearby controls, and
// raised. Those rectangles are in window coordinates, with no value for a missing or hidden
// control, and the chosen point becomes global just before the move.
std::optional<QRect> visibleRectIn(const QWidget* window, const QWidget* w)
{
    if (!w || !w->isVisible())
        return std::nullopt;
    return QRect(w->mapTo(window, QPoint(0, 0)), w->size());
}

void dockNotice(QWidget* notice, QWidget* header, QBoxLayout* headerLayout, QLabel* detail)
{
    notice->hide();
    notice->setWindowFlags(Qt::Widget);
    notice->setParent(header);
    // Lifts the fixed width that fitFloatingNotice() set, so the header layout can size the notice
    // again.
    notice->setMinimumWidth(0);
    notice->setMaximumWidth(QWIDGETSIZE_MAX);
    notice->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    if (detail)
        detail->setWordWrap(false);
    headerLayout->insertWidget(1, notice, 0, Qt::AlignLeft | Qt::AlignVCenter);
    headerLayout->invalidate();
}

void floatNotice(QWidget* notice)
{
    // Changing parent or window flags hides the widget, so the caller has to show it again
    // afterwards.
    notice->setParent(nullptr);
    notice->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::NoDropShadowWindowHint);
    notice->setAttribute(Qt::WA_ShowWithoutActivating, true);
    // Asking for the id forces the native window to exist before the notice is sized and moved.
    notice->winId();
}

// The notice's size from its detail text; sets the fixed sizes and returns it.
QSize fitFloatingNotice(QWidget* notice, QLabel* detail, int windowWidth)
{
    const QLayout* layout = notice->layout();
    const QMargins m = layout ? layout->contentsMargins() : QMargins(12, 6, 12, 6);
    int widest = 0;
    if (detail) {
        const QFontMetrics fm(detail->font());
        for (const QString& line : detail->text().split(QLatin1Char('\n')))
            widest = std::max(widest, fm.horizontalAdvance(line));
    }
    const int extra = layout ? m.left() + m.right() + 24 : 48;
    // The longest line sets the width, capped by the window less 24 and by 720. A 300 px line with
    // side margins of 12 gives 300 + 48 = 348; in a 200 px window the cap is 176.
    const int width = std::max(std::min({widest + extra, std::max(windowWidth - 24, 1), 720}), 1);
    const int lineSpacing = QFontMetrics(detail ? detail->font() : notice->font()).lineSpacing();
    if (detail) {
        detail->setWordWrap(false);
        detail->setFixedWidth(std::max(width - m.left() - m.right() - 24, 1));
        // The height is fixed at two text lines whatever the text holds, so it does not change
        // with the message.
        detail->setFixedHeight(2 * lineSpacing);
    }
    const int height = std::max(2 * lineSpacing + m.top() + m.bottom(), 1);
    notice->setFixedSize(width, height);
    return QSize(width, height);
}

} // namespace

void MainWindow::placeSpeedSamplingNotice()
{
    if (!speedNotice || !playbackOptionsPanel || !timeRangeHeader)
        return;
    auto* headerLayout = qobject_cast<QBoxLayout*>(timeRangeHeader->layout());
    if (!headerLayout)
        return;
    auto* detail = speedNotice->findChild<QLabel*>(QStringLiteral("speedSamplingNoticeDetail"));

    // Read before any change of home, because docking and floating both hide the notice.
    const bool visible = speedNotice->isVisible();
    const bool changed = visible != speedNoticeFloating;
    if (changed) {
        speedNoticeFloating = visible;
        headerLayout->removeWidget(speedNotice);
    }
    if (!visible) {
        if (changed)
            dockNotice(speedNotice, timeRangeHeader, headerLayout, detail);
        speedNotice->adjustSize();
        return;
    }
    if (changed)
        floatNotice(speedNotice);

    const QSize size = fitFloatingNotice(speedNotice, detail, width());
    const QRect area(12, 0, std::max(width() - 24, 1), std::max(height(), 1));
    korvane::app::ui::SpeedNoticeObstacles obstacles;
    obstacles.fpsGroup = visibleRectIn(this, findChild<QWidget*>(QStringLiteral("fpsControlGroup")));
    const std::optional<QRect> spin = visibleRectIn(this, speedSpinBox);
    const std::optional<QRect> toggle = visibleRectIn(this, speedToggle);
    if (spin && toggle)
        obstacles.speedControls = spin->united(*toggle);
    else
        obstacles.speedControls = spin ? spin : toggle;
    obstacles.frameLabel = visibleRectIn(this, ui.label_frame);
    const int headerTop = timeRangeHeader->mapTo(this, QPoint(0, 0)).y();
    const QPoint at = korvane::app::ui::chooseSpeedNoticePosition(area, size, headerTop, width(), obstacles);

    speedNotice->move(mapToGlobal(at));
    speedNotice->show();
    speedNotice->raise();
    if (changed) {
        // Measures and places again once the first show has been processed. This cannot repeat
        // itself: by then speedNoticeFloating matches the visibility, so changed is false.
        QTimer::singleShot(0, this, [this] {
            if (speedNotice && speedNotice->isVisible() && speedNoticeFloating)
                placeSpeedSamplingNotice();
        });
    }
}
