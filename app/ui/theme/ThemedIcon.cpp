/*
 * Turns a compiled-in SVG into a QIcon that is drawn afresh from vector data at each requested
 * size. The first request for a palette name, appearance and path recolours the file three times
 * and hands the texts to an icon engine; later requests return the cached icon. The engine picks a
 * text by icon mode and fits it into the target by the proportions of the normal drawing. Cache
 * entries are never removed, since another theme or appearance simply uses another key.
 */
#include "app/ui/theme/ThemedIcon.h"

#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include <cmath>
#include <limits>

#include "app/ui/theme/Appearance.h"
#include "app/ui/theme/SvgRecolor.h"
#include "app/ui/theme/ThemePalette.h"

namespace korvane::app::ui::theme {

namespace {

// The view box wins over the default size because it keeps fractions. A text that does not parse
// gives an empty size, which makes the engine draw nothing.
QSizeF naturalSizeOf(const QByteArray& svg)
{
    QSvgRenderer renderer(svg);
    const QSizeF box = renderer.viewBoxF().size();
    return box.isEmpty() ? QSizeF(renderer.defaultSize()) : box;
}

// Clamps before the cast, because converting a double outside the int range is undefined. Halves
// round away from zero: 22.5 gives 23.
int roundedDimension(double value)
{
    const double rounded = std::round(value);
    if (rounded >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (rounded <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return int(rounded);
}

// Paints one of three SVG drawings (normal, disabled, active) at any size,
// keeping the drawing's aspect ratio.
class ThemeIconEngine final : public QIconEngine {
public:
    ThemeIconEngine(QByteArray normal, QByteArray disabled, QByteArray active)
        : normal_(std::move(normal)), disabled_(std::move(disabled)), active_(std::move(active)),
          naturalSize_(naturalSizeOf(normal_))
    {
    }
    ~ThemeIconEngine() override = default;

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        if (rect.isEmpty() || naturalSize_.isEmpty())
            return;
        QSvgRenderer renderer(bytesFor(mode));
        // A 24x12 drawing in a 32x32 rectangle becomes 32x16 and is then centred, leaving 8 units
        // free above and below.
        const QSizeF target = naturalSize_.scaled(QSizeF(rect.size()), Qt::KeepAspectRatio);
        QRectF area(QPointF(0, 0), target);
        area.moveCenter(QRectF(rect).center());
        renderer.render(painter, area);
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override
    {
        if (size.isEmpty() || naturalSize_.isEmpty())
            return {};
        const QSizeF scaled = naturalSize_.scaled(QSizeF(size), Qt::KeepAspectRatio);
        // Rounds up so that no fraction of the drawing is cut off: 24x10 fitted into 32x32 is
        // 32x13.33 and reports 32x14.
        return QSize(int(std::ceil(scaled.width())), int(std::ceil(scaled.height())));
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QIconEngine* clone() const override { return new ThemeIconEngine(normal_, disabled_, active_); }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        if (scale <= 0)
            return {};
        const QSize logical = actualSize(size, mode, state);
        if (logical.isEmpty())
            return {};
        QPixmap pixmap(roundedDimension(logical.width() * scale), roundedDimension(logical.height() * scale));
        // A new pixmap has undefined content, so it is cleared before the drawing goes on top.
        pixmap.fill(Qt::transparent);
        // Set before the painter opens, so that paint works in logical units: a 32x14 icon at
        // scale 1.5 fills 48x21 pixels.
        pixmap.setDevicePixelRatio(scale);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), logical), mode, state);
        return pixmap;
    }

private:
    // Selected uses the normal drawing, as does Active when no active drawing was given.
    const QByteArray& bytesFor(QIcon::Mode mode) const
    {
        if (mode == QIcon::Disabled)
            return disabled_;
        if (mode == QIcon::Active && !active_.isEmpty())
            return active_;
        return normal_;
    }

    QByteArray normal_;
    QByteArray disabled_;
    QByteArray active_;
    // Must stay declared after normal_, from which the constructor computes it.
    QSizeF naturalSize_;
};

QHash<QString, QIcon>& iconCache()
{
    static QHash<QString, QIcon> cache;
    return cache;
}

} // namespace

QIcon themedIcon(const QString& path, bool dark)
{
    if (!path.endsWith(QLatin1String(".svg"), Qt::CaseSensitive))
        return QIcon(path);
    const ThemePalette palette = currentPalette(dark);
    const QString key = palette.name + (dark ? QStringLiteral("/dark/") : QStringLiteral("/light/")) + path;
    QHash<QString, QIcon>& cache = iconCache();
    if (const auto it = cache.constFind(key); it != cache.constEnd())
        return *it;
    // The normal drawing doubles as the test for a readable file; on failure nothing is cached and
    // the other two are not attempted.
    QByteArray normal = recolorSvg(path, palette, false, false);
    if (normal.isEmpty())
        return {};
    // The QIcon takes ownership of the engine.
    QIcon icon(new ThemeIconEngine(std::move(normal), recolorSvg(path, palette, true, false),
                                   recolorSvg(path, palette, false, true)));
    cache.insert(key, icon);
    return icon;
}

// The colours of a returned icon are fixed, so callers must ask again after a change of
// appearance.
QIcon themedIconForCurrentAppearance(const QString& path)
{
    return themedIcon(path, isDarkAppearance());
}

QIconEngine* detail::newThemeIconEngine(const QByteArray& normal, const QByteArray& disabled,
                                        const QByteArray& active)
{
    return new ThemeIconEngine(normal, disabled, active);
}

} // namespace korvane::app::ui::theme
