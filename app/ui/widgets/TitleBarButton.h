#pragma once
// One caption button of the frameless window (minimise, maximise, restore or
// close), painted by hand in the look of the platform's own caption buttons.
// GUI thread only.

#include <QPushButton>

class QEnterEvent;

class TitleBarButton : public QPushButton {
    Q_OBJECT
public:
    enum Kind : int { Minimize = 0, Maximize = 1, Restore = 2, Close = 3 };

    explicit TitleBarButton(int kind, QWidget* parent = nullptr);

    int kind() const { return kind_; }
    // Stores the kind and repaints when it changed.
    void setKind(int kind);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool parentIsDark() const;
    QColor backgroundColor() const;

    int kind_;
    bool hovered_ = false;
    bool pressed_ = false;
};
