/*
 * Draws a combo box popup in three parts that share one corner radius and the theme palette. An
 * event filter replaces a widget's own painting with the surface colour and a rounded border, a
 * graphics effect cuts its source to the same rounded shape, and an item delegate draws the rows.
 * The filter reads the "darkTheme" property from the widget it watches, the delegate from the
 * combo's view. Row data roles tell the delegate which rows are separators and which one adds a
 * custom value.
 */
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QPainter>
#include <QPixmap>

#include "app/ui/theme/ThemePalette.h"
#include "app/ui/widgets/ComboPopup.h"

namespace korvane::app::ui {

namespace {

// Used for both the border and the corner mask; the two curves part if only one of them changes.
constexpr qreal kCornerRadius = 6.0;
constexpr int kSeparatorInset = 8;
constexpr int kSeparatorHeight = 4;
const QLatin1String kAddCustomValue("__add_custom__");

const QColor& separatorColor()
{
    static const QColor color(128, 128, 128, 90);
    return color;
}

// Both paint and sizeHint rely on this test, so a row drawn as a line also gets the line's small
// height.
bool isSeparator(const QModelIndex& index)
{
    return index.data(Qt::AccessibleDescriptionRole).toString() == QLatin1String("separator");
}

void drawSeparatorLine(QPainter* painter, const QRect& rect, int y)
{
    painter->save();
    painter->setPen(separatorColor());
    painter->drawLine(rect.left() + kSeparatorInset, y, rect.right() - kSeparatorInset, y);
    painter->restore();
}

} // namespace

ComboPopupSurface::~ComboPopupSurface() = default;

bool ComboPopupSurface::eventFilter(QObject* watched, QEvent* event)
{
    // A paint event ends in returning true, which keeps the widget's own paintEvent from drawing
    // over this.
    if (event->type() != QEvent::Paint || !watched->isWidgetType())
        return false;
    auto* widget = static_cast<QWidget*>(watched);
    const theme::ThemePalette palette = theme::currentPalette(widget->property("darkTheme").toBool());
    QPainter painter(widget);
    painter.fillRect(widget->rect(), palette.SURFACE);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(palette.POPUP_BORDER, 1, Qt::SolidLine));
    painter.setBrush(Qt::NoBrush);
    // The half-pixel inset puts the 1-pixel pen on whole pixels: in a widget 100 wide the path
    // runs from 0.5 to 99.5, so the stroke fills columns 0 and 99.
    painter.drawRoundedRect(QRectF(widget->rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius, kCornerRadius);
    return true;
}

ComboPopupCorners::~ComboPopupCorners() = default;

void ComboPopupCorners::draw(QPainter* painter)
{
    QPoint offset;
    const QPixmap source = sourcePixmap(Qt::DeviceCoordinates, &offset, QGraphicsEffect::NoPad);
    if (source.isNull())
        return;
    QImage image = source.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage mask(image.size(), QImage::Format_ARGB32_Premultiplied);
    // With the image's ratio the mask is painted in logical units: 400 pixels at ratio 2 give a
    // rectangle 200 wide, and the radius of 6 covers 12 pixels.
    mask.setDevicePixelRatio(image.devicePixelRatio());
    mask.fill(Qt::transparent);
    {
        // The inner scope ends this painter before the mask is read as an image below.
        QPainter maskPainter(&mask);
        maskPainter.setRenderHint(QPainter::Antialiasing, true);
        maskPainter.setPen(Qt::NoPen);
        maskPainter.setBrush(Qt::white);
        maskPainter.drawRoundedRect(QRectF(QPointF(0, 0), QSizeF(image.size()) / image.devicePixelRatio()),
                                    kCornerRadius, kCornerRadius);
    }
    {
        QPainter imagePainter(&image);
        // DestinationIn keeps the image's pixels in proportion to the mask's alpha, so those
        // outside the rounded shape become transparent and the edge stays smooth.
        imagePainter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        imagePainter.drawImage(0, 0, mask);
    }
    // The pixmap is in device coordinates: draw it without the world transform.
    const QTransform transform = painter->worldTransform();
    painter->setWorldTransform(QTransform());
    painter->drawImage(offset, image);
    painter->setWorldTransform(transform);
}

namespace {

bool fullLabelFits(const QStyleOptionViewItem& opt, const QString& full)
{
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    // The measurement uses a copy, so the row keeps its own text when the full label turns out too
    // wide.
    QStyleOptionViewItem probe = opt;
    probe.text = full;
    const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &probe, widget);
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    // The margin counts on both sides: with a text area of 120 and a focus margin of 2, the label
    // may be at most 120 - 2 * 3 = 114 wide.
    return opt.fontMetrics.horizontalAdvance(full) <= textRect.width() - 2 * margin;
}

} // namespace

ComboPopupDelegate::ComboPopupDelegate(QComboBox* combo, QObject* parent)
    : QStyledItemDelegate(parent), combo_(combo)
{
}

ComboPopupDelegate::~ComboPopupDelegate() = default;

void ComboPopupDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem opt = option;
    // This fills the option from the index, text included, so it has to run before the full label
    // replaces that text.
    initStyleOption(&opt, index);
    if (combo_ && combo_->property("usePopupFullLabels").toBool()) {
        // The full label where it fits whole, else the row's own shorter
        // text: never one cut inside its numbers.
        const QString full = index.data(Qt::AccessibleTextRole).toString();
        if (!full.isEmpty() && fullLabelFits(opt, full))
            opt.text = full;
    }
    if (isSeparator(index)) {
        drawSeparatorLine(painter, opt.rect, opt.rect.center().y());
        return;
    }
    // This row gets a line along its top edge and is then drawn like an ordinary one.
    if (index.data(Qt::UserRole).toString() == kAddCustomValue)
        drawSeparatorLine(painter, opt.rect, opt.rect.top());

    int current = -1;
    if (combo_) {
        current = combo_->currentIndex();
        // While the row for adding a value is the combo's current one, no row is marked as
        // current.
        if (current < 0 || combo_->itemData(current, Qt::UserRole).toString() == kAddCustomValue)
            current = -1;
    }
    const bool enabled = opt.state.testFlag(QStyle::State_Enabled);
    const bool isCurrent = enabled && index.row() == current;
    const bool hovered = enabled && opt.state.testFlag(QStyle::State_MouseOver);
    const bool selected = enabled && opt.state.testFlag(QStyle::State_Selected);
    if (isCurrent || hovered || selected) {
        const bool dark = combo_ && combo_->view() ? combo_->view()->property("darkTheme").toBool() : false;
        const theme::ThemePalette palette = theme::currentPalette(dark);
        painter->fillRect(opt.rect, isCurrent ? palette.PRIMARY_SOFT : palette.NEUTRAL_HOVER);
        // With these states cleared the style does not paint its own highlight over the fill. The
        // row then counts as unselected, so its text colour is set through the Text role.
        opt.state &= ~(QStyle::State_Selected | QStyle::State_MouseOver);
        opt.backgroundBrush = Qt::NoBrush;
        opt.palette.setBrush(QPalette::All, QPalette::Text, isCurrent ? palette.ON_PRIMARY_SOFT : palette.TEXT);
    }
    // The base delegate's paint would initialise the option again and lose
    // the full label; draw the prepared option the way it does.
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
}

QSize ComboPopupDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    if (isSeparator(index))
        size.setHeight(kSeparatorHeight);
    return size;
}

} // namespace korvane::app::ui
