#pragma once
// Keeps the time bar's range label ("[start, end] • Current n - Total m") on
// one line: in the header row beside the playback options while that row
// holds both, else on a line of its own under the row, aligned right. It
// re-decides whenever the header is resized or the label's text changes its
// width. GUI thread only.

#include <QObject>

class QBoxLayout;
class QLabel;
class QWidget;

namespace korvane::app::ui {

class RangeLabelPlacement : public QObject {
public:
    // label sits last in header's row; column holds header and receives the
    // label under it (at the index after header) when the row is too narrow.
    // The placement is a child of header.
    RangeLabelPlacement(QLabel* label, QWidget* header, QBoxLayout* column);

    // Moves the label where it belongs now; nothing when it is there already.
    void place();
    bool besideOptions() const { return inRow; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int rowWidthNeeded() const;

    QLabel* label;
    QWidget* header;
    QBoxLayout* column;
    bool inRow = true;
    bool placing = false;
};

} // namespace korvane::app::ui
