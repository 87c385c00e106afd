#pragma once
// A short, non-blocking notice centred near the top of a window, below the
// window's title row where it has one (markTitleRow): it fades in, stays for
// a given time, fades out and deletes itself. At most one exists at a time;
// it takes no mouse input or focus and follows its window. A lasting notice
// is not cut short by the messages after it: they show on a line below it.
// GUI thread only.

#include <QColor>
#include <QDeadlineTimer>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

class QLabel;

namespace korvane::app::ui {

class Toast : public QWidget {
    Q_OBJECT

public:
    // Replaces any toast on screen (at once, without fading) by a new one for
    // `text` over `parent`'s window (the primary screen without a parent),
    // fully visible from 120 ms to `durationMs`, gone at `durationMs` + 120.
    // While a lasting notice over the same window is up, the new toast shows
    // it on its first line and `text` below, and stays to the notice's end
    // at least.
    static void showMessage(QWidget* parent, const QString& text, int durationMs);
    // A notice that stays for `durationMs` whatever is shown after it (see
    // showMessage); it replaces any toast on screen as showMessage does.
    static void showLastingMessage(QWidget* parent, const QString& text, int durationMs);
    // The toast on screen, or null.
    static Toast* current();
    // `row` is its window's title row (a title bar, a dialog's header): a
    // toast over the window shows below it.
    static void markTitleRow(QWidget* row);
    // The visible title row of `window` itself; null when it has none.
    static QWidget* titleRowOf(QWidget* window);

    Toast(QWidget* parent, const QString& text);
    ~Toast() override;

    void applyTheme(bool dark);
    // The global rectangle the toast is centred in.
    QRect anchorRect() const;
    void reposition();
    void showAnimated(int durationMs);

    QLabel* textLabel() const { return label; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Shows `text` for `durationMs`; `lasting` is the lasting notice it
    // carries (empty: none), up until `lastingEnd`.
    static void showToast(QWidget* parent, const QString& text, int durationMs, const QString& lasting,
                          QDeadlineTimer lastingEnd);

    QLabel* label = nullptr;
    QString lastingText;
    QDeadlineTimer lastingEnd;
    QPointer<QWidget> trackedWindow;
    QColor background;
    QColor border;
};

} // namespace korvane::app::ui
