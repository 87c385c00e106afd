/*
 * Measures buttons through their style and lowers the font size step by step until the current
 * width suffices. The first fitting stores the button's font in a property; later fittings and the
 * width functions read it back, so a shrunken font does not become the new starting point. Set the
 * intended font before that first call, because later changes to it are overridden.
 */
#include "app/ui/widgets/WorkflowButtonFont.h"

#include <QAbstractButton>
#include <QFont>
#include <QFontMetrics>
#include <QLayout>
#include <QStyle>
#include <QStyleOptionButton>
#include <QVariant>
#include <QWidget>

#include <algorithm>

namespace korvane::app::ui {

namespace {

constexpr const char* kBaseFontProperty = "workflowBaseFont";
constexpr double kSmallestPointSize = 8.0;
constexpr double kStep = 0.5;

// Measures with the given font, not the button's own, so a full-size width can be found without
// touching the button.
int neededWidth(const QAbstractButton* button, const QFont& font)
{
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    option.icon = button->icon();
    option.iconSize = button->iconSize();
    // As QPushButton measures its hint: the icon and its 4 px gap count.
    QSize contents = QFontMetrics(font).size(Qt::TextShowMnemonic, button->text());
    if (!button->icon().isNull())
        contents.rwidth() += button->iconSize().width() + 4;
    return button->style()->sizeFromContents(QStyle::CT_PushButton, &option, contents, button).width();
}

bool fits(const QAbstractButton* button)
{
    return button->width() >= neededWidth(button, button->font());
}

} // namespace

int workflowButtonFullWidth(const QAbstractButton* button)
{
    if (!button)
        return 0;
    const QVariant stored = button->property(kBaseFontProperty);
    // Before any fitting the property is absent and its type does not match, so the current font
    // counts as the full size.
    const QFont font = stored.metaType() == QMetaType::fromType<QFont>() ? stored.value<QFont>() : button->font();
    return neededWidth(button, font);
}

int workflowButtonRowWidth(const QLayout* layout)
{
    if (!layout)
        return 0;
    int width = layout->contentsMargins().left() + layout->contentsMargins().right();
    int shown = 0;
    for (int i = 0; i < layout->count(); ++i) {
        QWidget* w = layout->itemAt(i)->widget();
        // Spacers and nested layouts have no widget and add nothing. isHidden, unlike a test of
        // isVisible, still counts buttons whose window has not been shown yet.
        if (!w || w->isHidden())
            continue;
        const auto* button = qobject_cast<const QAbstractButton*>(w);
        width += button ? std::max(workflowButtonFullWidth(button), w->minimumWidth()) : w->sizeHint().width();
        ++shown;
    }
    // Three shown widgets with spacing 6 add 12; the clamps keep an empty row or a negative
    // spacing from reducing the width.
    return width + std::max(0, shown - 1) * std::max(0, layout->spacing());
}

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
    // Starting from the full size each time lets the text grow back when the button widens.
    button->setFont(base);
    if (fits(button))
        return;
    // A pixel-sized font reports -1 and is never shrunk.
    QFont font = base;
    while (font.pointSizeF() > kSmallestPointSize) {
        font.setPointSizeF(font.pointSizeF() - kStep);
        // The font must be set before the test, since fits reads it from the button. From 10 pt
        // the sizes tried are 9.5, 9, 8.5 and 8; the last stays even if the text is still too
        // wide.
        button->setFont(font);
        if (fits(button))
            return;
    }
}

} // namespace korvane::app::ui
