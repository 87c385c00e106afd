/*
 * Fills one style sheet template with the colours and images of a light or dark set and puts it on
 * a widget; separately, it works out how much room a check box needs. The two functions share no
 * changing state.
 */
#include "app/ui/widgets/CheckListStyle.h"

#include <QStyle>
#include <QWidget>

#include <algorithm>

namespace korvane::app::ui {

namespace {

struct CheckListColors {
    const char* border;
    const char* hoverBorder;
    const char* checkedImage;
    const char* partialImage;
    const char* disabledBorder;
};

constexpr CheckListColors kLight = {"#737B84", "#5D6772", ":/KORVANE/icon/list_check_light.svg",
                                    ":/KORVANE/icon/list_dash_light.svg", "#A8B0B8"};
constexpr CheckListColors kDark = {"#B9C0C9", "#D6DDE6", ":/KORVANE/icon/list_check_dark.svg",
                                   ":/KORVANE/icon/list_dash_dark.svg", "#676D74"};

// Rules of equal weight are settled by order. The checked and indeterminate rules set the border
// back to %1, so hover needs its combined selectors to outrank them, and the disabled rule comes
// last to win over both.
const char* const kCheckListTemplate =
    "QCheckBox {background: transparent;spacing: %6px;padding: 0px;margin: 0px;}"
    "QCheckBox::indicator {width: 14px;height: 14px;margin: 0px;padding: 0px;border: 1px solid %1;"
    "border-radius: 4px;background: transparent;image: none;}"
    "QCheckBox::indicator:hover,QCheckBox::indicator:checked:hover,QCheckBox::indicator:indeterminate:hover "
    "{border-color: %2;}"
    "QCheckBox::indicator:checked {border: 1px solid %1;background: transparent;image: url(%3);}"
    "QCheckBox::indicator:indeterminate {border: 1px solid %1;background: transparent;image: url(%4);}"
    "QCheckBox::indicator:disabled {border-color: %5;}";

} // namespace

void applyCheckListStyle(QWidget* widget, bool dark, int spacing)
{
    if (!widget)
        return;
    const CheckListColors& c = dark ? kDark : kLight;
    // Five strings go in at once, then the spacing takes the one marker left, %6.
    const QString sheet = QString::fromLatin1(kCheckListTemplate)
                              .arg(QLatin1String(c.border), QLatin1String(c.hoverBorder),
                                   QLatin1String(c.checkedImage), QLatin1String(c.partialImage),
                                   QLatin1String(c.disabledBorder))
                              .arg(spacing);
    // Setting a sheet restyles the widget and its children, which is wasted work when nothing
    // changed.
    if (widget->styleSheet() != sheet)
        widget->setStyleSheet(sheet);
}

QSize boundedSizeHint(QWidget* widget, int minimumExtent, int extraWidth)
{
    if (!widget)
        return QSize(minimumExtent, minimumExtent);
    const QSize hint = widget->sizeHint();
    const int indicatorWidth = widget->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, widget);
    const int indicatorHeight = widget->style()->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, widget);
    // The extra width is added after the largest value is taken: minimum 18, hint 20 x 16,
    // indicator 14 x 14 and 6 extra give 26 x 18.
    const int width = std::max({minimumExtent, hint.width(), indicatorWidth});
    const int height = std::max({minimumExtent, hint.height(), indicatorHeight});
    return QSize(width + extraWidth, height);
}

} // namespace korvane::app::ui
