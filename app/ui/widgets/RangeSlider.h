#pragma once
// A simple two-handle slider over an integer range (lower and upper value),
// painted with the small handle images. GUI thread only.

#include <QColor>
#include <QRectF>
#include <QWidget>

class RangeSlider : public QWidget {
    Q_OBJECT
public:
    enum Option : int { NoHandle = 0, LowerHandle = 1, UpperHandle = 2, DoubleHandles = 3 };

    // Horizontal, no handle shown.
    explicit RangeSlider(QWidget* parent = nullptr);
    RangeSlider(Qt::Orientation orientation, int options, QWidget* parent = nullptr,
                bool alternateImages = false);

    int minimum() const { return minimum_; }
    int maximum() const { return maximum_; }
    int lowerValue() const { return lowerValue_; }
    int upperValue() const { return upperValue_; }
    // setMinimum, then setMaximum.
    void setRange(int minimum, int maximum);

    QSize minimumSizeHint() const override;

signals:
    void lowerValueChanged(int aLowerValue);
    void upperValueChanged(int aUpperValue);
    void rangeChanged(int aMin, int aMax);
    // nIsLower 1 with the lower value, 0 with the upper value.
    void releasemouse(int nIsLower, int value);

public slots:
    // Clamped to the bounds (not to the other handle); the signal every time.
    void setLowerValue(int value);
    void setUpperValue(int value);
    // Crossed bounds are swapped; both values are reset to the bounds.
    void setMinimum(int aMinimum);
    void setMaximum(int aMaximum);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    int interval() const;
    int length() const;
    int handlePosition(int value) const;
    QRectF handleRect(int position) const;
    QRectF grooveRect() const;
    int axisPosition(const QPointF& p) const;
    void boundsChanged();

    int minimum_ = 0;
    int maximum_ = 100;
    int lowerValue_ = 0;
    int upperValue_ = 100;
    bool lowerPressed_ = false;
    bool upperPressed_ = false;
    int interval_ = 100;
    int pressOffset_ = 0;
    QColor enabledColor_ = Qt::white;
    QColor disabledColor_ = Qt::white;
    QColor currentColor_ = Qt::white;
    Qt::Orientation orientation_ = Qt::Horizontal;
    int options_ = NoHandle;
    bool alternateImages_ = false;
};
