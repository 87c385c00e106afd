#pragma once
// One look for every combo box's popup: Qt's popup container re-dressed as a
// frameless, rounded, themed surface whose height fits its rows or the screen,
// placed below or above the combo box. GUI thread only.

#include <QGraphicsEffect>
#include <QObject>
#include <QPointer>
#include <QStyledItemDelegate>

class QComboBox;

namespace korvane::app::ui {

// Dresses the popup of `combo` for the appearance (properties, palette,
// flags, surface, corner mask, row delegate) and fits it. The surface, mask
// and delegate are added once; the rest is applied on every call. Nothing
// happens for null or while the popup container does not exist yet.
void installUnifiedComboPopup(QComboBox* combo, bool dark);

// Sizes the popup to its rows (at most ten counted) or to the room on the
// screen, whichever is smaller, and places it below the combo box, or above
// when there is more room there. Sets the list view's "comboPopupFits" and
// "comboPopupContentHeight".
void fitComboPopupToScreen(QComboBox* combo);

// Application-wide event filter that dresses every combo box when it is
// polished, laid out or shown, and refits a popup when it is shown.
class ComboPopupInstaller : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~ComboPopupInstaller() override;
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// Paints the popup container: the surface colour and a rounded outline.
class ComboPopupSurface : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~ComboPopupSurface() override;
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// Cuts the popup container's pixels to a rounded rectangle.
class ComboPopupCorners : public QGraphicsEffect {
    Q_OBJECT
public:
    using QGraphicsEffect::QGraphicsEffect;
    ~ComboPopupCorners() override;

protected:
    void draw(QPainter* painter) override;
};

// Paints the popup rows: the current item, hover and selection in the
// theme's colours, separators as a thin line, full labels on request.
class ComboPopupDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    ComboPopupDelegate(QComboBox* combo, QObject* parent);
    ~ComboPopupDelegate() override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    QPointer<QComboBox> combo_;
};

} // namespace korvane::app::ui
