// The one-line label that shortens its text with an ellipsis, and lists of
// fields shortened whole.

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>

#include "app/ui/widgets/ElidedLabel.h"
#include "app/ui/widgets/FieldElision.h"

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

// A name with a marker after it, at every width from the marker's own to
// the whole text: the marker shows whole, the name before it is shortened in
// its middle, and what shows fits. A text without the marker elides as usual.
TEST(ElidedLabel, AKeptTailShowsWholeWhileTheNameBeforeItShortens)
{
    const QString name = QStringLiteral("A001_C002_0917AB_Interview_Wide_4608x3072.krvc");
    const QString tail = QStringLiteral(" [Missing]");
    ElidedLabel label;
    label.setElideMode(Qt::ElideMiddle);
    label.setKeptTail(tail);
    label.setText(name + tail);
    const QFontMetrics metrics = label.fontMetrics();
    const int whole = metrics.horizontalAdvance(name + tail);
    for (int width = metrics.horizontalAdvance(tail) + metrics.horizontalAdvance(QStringLiteral("A…c")); width <= whole + 4;
         width += 3) {
        SCOPED_TRACE(width);
        label.resize(width, 24);
        const QString shown = label.shownText();
        EXPECT_LE(metrics.horizontalAdvance(shown), width);
        ASSERT_TRUE(shown.endsWith(tail)) << shown.toStdString();
        const QString kept = shown.chopped(tail.size());
        if (width >= whole) {
            EXPECT_EQ(shown, name + tail);
        } else {
            EXPECT_TRUE(kept.contains(QChar(0x2026))) << shown.toStdString();
            EXPECT_TRUE(name.startsWith(kept.section(QChar(0x2026), 0, 0)));
            EXPECT_TRUE(name.endsWith(kept.section(QChar(0x2026), 1)));
        }
        EXPECT_EQ(label.text(), name + tail);
    }

    label.setText(name);
    label.resize(metrics.horizontalAdvance(name) / 2, 24);
    EXPECT_EQ(label.shownText(), metrics.elidedText(name, Qt::ElideMiddle, label.width()));
}

// Every width from nothing to the whole text: what shows is whole fields
// with ", …" after them, or the first field's whole words with "…", and it
// fits; the digits of a size or a range are never split.
TEST(FieldElision, ShortensAListOnlyBetweenFieldsOrWords)
{
    const QString text = QStringLiteral("DNG Sequence, DNG, 24FPS, 1920x1080, Frames 0-11 (12 frames)");
    const QFontMetrics metrics(QFont(QStringLiteral("DejaVu Sans"), 10));
    const QString ellipsis(QChar(0x2026));
    const QStringList fields = text.split(QStringLiteral(", "));
    const int whole = metrics.horizontalAdvance(text);
    for (int width = 0; width <= whole + 5; ++width) {
        SCOPED_TRACE(width);
        const QString shown = korvane::app::ui::elideFieldList(text, metrics, width);
        if (width >= whole) {
            EXPECT_EQ(shown, text);
            continue;
        }
        ASSERT_TRUE(shown.endsWith(ellipsis)) << shown.toStdString();
        const QString kept = shown.chopped(1);
        if (kept.endsWith(QStringLiteral(", "))) {
            const QStringList keptFields = kept.chopped(2).split(QStringLiteral(", "));
            EXPECT_EQ(keptFields, fields.mid(0, keptFields.size()));
            EXPECT_LE(metrics.horizontalAdvance(shown), width);
        } else if (!kept.isEmpty()) {
            EXPECT_TRUE(QStringLiteral("DNG Sequence ").startsWith(kept + QLatin1Char(' '))) << shown.toStdString();
            EXPECT_LE(metrics.horizontalAdvance(shown), width);
        }
    }
    EXPECT_EQ(korvane::app::ui::elideFieldList(text, metrics, metrics.horizontalAdvance(text) - 1),
              QStringLiteral("DNG Sequence, DNG, 24FPS, 1920x1080, ") + ellipsis);
}

} // namespace
