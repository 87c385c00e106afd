#pragma once
// Keeps the item widgets of a card list on the rows in and near its view
// only, so that a list of thousands of rows holds a few dozen row widgets:
// a row gets its widget from the factory when it comes within a page of the
// view and loses it when it moves further away. The rows' state lives in
// their items, so a row made again shows what the old one showed. Short
// lists keep a widget on every row. GUI thread only.

#include <functional>
#include <vector>

#include <QObject>
#include <QPersistentModelIndex>
#include <QPointer>

class QListWidget;
class QListWidgetItem;
class QWidget;

namespace korvane::app::ui {

class VisibleRowWidgets : public QObject {
    Q_OBJECT
public:
    // Makes and binds the row widget of an item (parent: the list); it
    // becomes the item's widget.
    using Factory = std::function<QWidget*(QListWidgetItem* item)>;

    // Lists of up to this many rows keep a widget on every row.
    static constexpr int kEveryRowLimit = 48;

    // Child of `list`; follows its size and rows from now on.
    VisibleRowWidgets(QListWidget* list, Factory factory);
    ~VisibleRowWidgets() override;

    // A row just set up: its widget now in a short list, else at the next
    // pass if it is near the view.
    void adopt(QListWidgetItem* item);
    // The widget of `item` now (made when it has none), wherever the row is.
    QWidget* widgetFor(QListWidgetItem* item);
    // Widgets on the rows in and within a page of the view, none elsewhere.
    // The owner calls it from the vertical scroll bar's valueChanged, so that
    // rows scrolled into view have their widget before the viewport paints.
    void update();
    // update() one event-loop turn later, once for any number of calls.
    void scheduleUpdate();
    // Row widgets this keeps now.
    int liveCount() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* make(QListWidgetItem* item);
    // The row whose card lies at height y of the viewport, looking up to a
    // row gap further in direction `step` (+1 down, -1 up); -1 for none.
    int rowNear(int y, int step) const;
    void dropRowsOutside(int first, int last);

    QPointer<QListWidget> list;
    // The list's viewport, only ever compared, never followed.
    const QObject* viewport = nullptr;
    Factory factory;
    std::vector<QPersistentModelIndex> live;
    bool pending = false;
    bool running = false;
};

} // namespace korvane::app::ui
