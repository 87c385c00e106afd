#include "app/ui/widgets/WorkflowButtonFont.h"

#include <QAbstractButton>
#include <QFont>
#include <QStyle>
#include <QStyleOptionButton>
#include <QVariant>

namespace korvane::app::ui {

namespace {

constexpr const char* kBaseFontProperty = "workflowBaseFont";
constexpr double kSmallestPointSize = 8.0;
constexpr double kStep = 0.5;

int neededWidth(const QAbstractButton* button)
{
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    option.icon = button->icon();
    option.iconSize = button->iconSize();
    const QSize contents = button->fontMetrics().size(Qt::TextShowMnemonic, button->text());
    return button->style()->sizeFromContents(QStyle::CT_PushButton, &option, contents, button).width();
}

bool fits(const QAbstractButton* button)
{
    return button->width() >= neededWidth(button);
}

} // namespace

void fitWorkflowButtonFont(QAbstractButton* button)
{
    if (!button)
        return;
    const QVariant stored = button->property(kBaseFontProperty);
    QFont base;
    if (stored.metaType() == QMetaType::fromType<QFont>()) {
        base = stored.value<QFont>();
    } else {
        base = button->font();
        button->setProperty(kBaseFontProperty, QVariant::fromValue(base));
    }
    if (button->width() <= 0)
        return;
    button->setFont(base);
    if (fits(button))
        return;
    // A pixel-sized font reports -1 and is never shrunk.
    QFont font = base;
    while (font.pointSizeF() > kSmallestPointSize) {
        font.setPointSizeF(font.pointSizeF() - kStep);
        button->setFont(font);
        if (fits(button))
            return;
    }
}

} // namespace korvane::app::ui
