// The one-line label that shortens its text with an ellipsis.

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>

#include "app/ui/widgets/ElidedLabel.h"

namespace {

using korvane::app::ui::ElidedLabel;

QImage paintOf(QLabel& label)
{
    return label.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

TEST(ElidedLabel, ShortensTheShownTextOnlyWhenItDoesNotFit)
{
    const QString text = QStringLiteral("Default output name: source name + frame range + recorded FPS");
    ElidedLabel elided;
    elided.setText(text);
    EXPECT_EQ(elided.minimumSizeHint().width(), 0);
    EXPECT_GT(elided.minimumSizeHint().height(), 0);

    QLabel plain;
    plain.setTextFormat(Qt::PlainText);
    for (const int width : {90, elided.sizeHint().width() + 20}) {
        SCOPED_TRACE(width);
        elided.resize(width, 24);
        plain.resize(width, 24);
        plain.setText(plain.fontMetrics().elidedText(text, Qt::ElideRight, width));
        EXPECT_EQ(paintOf(elided), paintOf(plain));
        EXPECT_EQ(elided.text(), text);
    }
    EXPECT_TRUE(plain.text() == text);

    // Markup in the text is shown as written.
    elided.setText(QStringLiteral("<b>x</b>"));
    EXPECT_EQ(elided.textFormat(), Qt::PlainText);
}

} // namespace
