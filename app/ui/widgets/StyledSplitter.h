#pragma once
// A splitter whose handles draw themselves: a hairline grip in a neutral grey
// that becomes a solid band of the accent focus colour under the pointer.
// Children cannot be collapsed. A hairline handle is grabbed over a few pixels
// of the pane after it only: the edge of the pane before it (a list's scroll
// bar) keeps the mouse. GUI thread only.

#include <QSplitter>
#include <QSplitterHandle>

namespace korvane::app::ui {

class StyledSplitter : public QSplitter {
    Q_OBJECT

public:
    explicit StyledSplitter(QWidget* parent = nullptr);
    StyledSplitter(Qt::Orientation orientation, QWidget* parent = nullptr);
    ~StyledSplitter() override;

protected:
    QSplitterHandle* createHandle() override;
};

class StyledSplitterHandle : public QSplitterHandle {
public:
    StyledSplitterHandle(Qt::Orientation orientation, QSplitter* parent);
    ~StyledSplitterHandle() override;

    bool isHovered() const { return hovered; }

protected:
    bool event(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void setHovered(bool value);

    bool hovered = false;
};

} // namespace korvane::app::ui
