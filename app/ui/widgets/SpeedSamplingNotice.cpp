/*
 * Passes its painting to the style through PE_Widget, because a plain QWidget subclass with its
 * own paintEvent gets style sheet backgrounds and borders only by asking for them.
 */
#include "app/ui/widgets/SpeedSamplingNotice.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOption>

namespace korvane::app::ui {

SpeedSamplingNotice::SpeedSamplingNotice(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("speedSamplingNotice"));
    setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground, true);
}

void SpeedSamplingNotice::paintEvent(QPaintEvent*)
{
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

} // namespace korvane::app::ui
