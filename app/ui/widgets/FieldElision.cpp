#include "app/ui/widgets/FieldElision.h"

#include <QStringList>

namespace korvane::app::ui {

namespace {

const QString kSeparator = QStringLiteral(", ");
const QString kEllipsis = QString(QChar(0x2026));

// The longest run of leading parts (joined by `separator`) that fits `width`
// with `tail` after it; empty when not even the first part does.
QString leadingParts(const QStringList& parts, const QString& separator, const QString& tail,
                     const QFontMetrics& metrics, int width)
{
    QString kept;
    for (const QString& part : parts) {
        const QString longer = kept.isEmpty() ? part : kept + separator + part;
        if (metrics.horizontalAdvance(longer + tail) > width)
            break;
        kept = longer;
    }
    return kept;
}

} // namespace

QString elideFieldList(const QString& text, const QFontMetrics& metrics, int width)
{
    if (metrics.horizontalAdvance(text) <= width)
        return text;
    const QStringList fields = text.split(kSeparator);
    if (const QString kept = leadingParts(fields, kSeparator, kSeparator + kEllipsis, metrics, width);
        !kept.isEmpty())
        return kept + kSeparator + kEllipsis;
    const QStringList words = fields.value(0).split(QLatin1Char(' '));
    const QString kept = leadingParts(words, QStringLiteral(" "), kEllipsis, metrics, width);
    return kept + kEllipsis;
}

} // namespace korvane::app::ui
