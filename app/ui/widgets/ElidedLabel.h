#pragma once
// A one-line label that ends its text with an ellipsis when the text is wider
// than the label, instead of cutting it off; text() stays the whole text.
// A kept tail (a marker such as " [Missing]" after a name) always shows
// whole: only the text before it is shortened. GUI thread only.

#include <QLabel>

namespace korvane::app::ui {

class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    // Any width will do: the text is shortened to fit.
    QSize minimumSizeHint() const override;

    // Where the ellipsis goes (at the end unless told).
    void setElideMode(Qt::TextElideMode mode);
    // The tail that is never shortened when the text ends with it; empty for
    // none.
    void setKeptTail(const QString& tail);
    QString keptTail() const { return tail_; }

    // The text as painted: whole, or shortened to the label's width.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Qt::TextElideMode mode_ = Qt::ElideRight;
    QString tail_;
};

} // namespace korvane::app::ui
