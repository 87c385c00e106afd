#pragma once
// A one-line label that ends its text with an ellipsis when the text is wider
// than the label, instead of cutting it off; text() stays the whole text.
// GUI thread only.

#include <QLabel>

namespace korvane::app::ui {

class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    // Any width will do: the text is shortened to fit.
    QSize minimumSizeHint() const override;

    // The text as painted: whole, or shortened at its end to the label's width.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace korvane::app::ui
