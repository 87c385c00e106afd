// What the window tells the user in place: the message standing in the
// video area, the inline hint under a settings input and the input's state
// property; and the hand-over of edits to the active queue item, which the
// queue does not take. GUI thread only.
#include "app/ui/mainwindow/MainWindow.h"

#include <QLabel>
#include <QStyle>
#include <QTimer>

#include <algorithm>

namespace {

constexpr int kHintGap = 6;
constexpr int kHintMargin = 12;
constexpr int kHintMaxWidth = 260;

void repolish(QWidget* widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

} // namespace

QString MainWindow::showFileNotFound(const QString& fileName) const
{
    return fileName.isEmpty() ? tr("File Not Found") : tr("File Not Found:\n%1").arg(fileName);
}

// Queue items keep their own settings: no edit of the window reaches them.
bool MainWindow::applyToActiveQueueItem(const std::function<void(ExportItem&)>& /*modifier*/)
{
    return false;
}

void MainWindow::setInputState(QWidget* input, const QString& state)
{
    if (!input || input->property("inputState").toString() == state)
        return;
    input->setProperty("inputState", state);
    repolish(input);
}

void MainWindow::showSettingsInputHint(QWidget* input, const QString& text, bool isError, int durationMs)
{
    if (!input || text.isEmpty() || !input->isVisible()) {
        hideInputHint(input);
        return;
    }
    QWidget* host = input->window() ? input->window() : this;
    if (!host->isVisible())
        return;
    if (!inputHintLabel) {
        inputHintLabel = new QLabel(host);
        inputHintLabel->setObjectName(QStringLiteral("settingsInputHint"));
        inputHintLabel->setAttribute(Qt::WA_TransparentForMouseEvents, true);
        inputHintLabel->setWordWrap(true);
        inputHintLabel->setTextFormat(Qt::PlainText);
        inputHintLabel->hide();
    } else if (inputHintLabel->parentWidget() != host) {
        inputHintLabel->hide();
        inputHintLabel->setParent(host);
    }
    if (!inputHintTimer) {
        inputHintTimer = new QTimer(this);
        inputHintTimer->setSingleShot(true);
        connect(inputHintTimer, &QTimer::timeout, this, [this] {
            if (inputHintLabel)
                inputHintLabel->hide();
            inputHintAnchor = nullptr;
        });
    }
    inputHintAnchor = input;
    QLabel* label = inputHintLabel;
    label->setProperty("isError", isError);
    repolish(label);
    label->setText(text);
    label->adjustSize();

    const QPoint below = input->mapTo(host, QPoint(0, input->height() + kHintGap));
    label->setMaximumWidth(std::max(1, std::min(host->width() - 2 * kHintMargin, kHintMaxWidth)));
    label->adjustSize();
    int x = below.x();
    if (x + label->width() > host->width() - kHintMargin)
        x = host->width() - label->width() - kHintMargin;
    int y = below.y();
    if (y + label->height() > host->height() - kHintMargin)
        y = input->mapTo(host, QPoint(0, -label->height() - kHintGap)).y();
    label->move(std::max(x, kHintMargin), std::max(y, kHintMargin));
    label->raise();
    label->show();
    if (durationMs > 0)
        inputHintTimer->start(durationMs);
    else
        inputHintTimer->stop();
}

// Without an anchor any hint goes; with one only that input's hint.
void MainWindow::hideInputHint(QWidget* anchor)
{
    if (!inputHintLabel)
        return;
    if (anchor && inputHintAnchor && inputHintAnchor != anchor)
        return;
    if (inputHintTimer && inputHintTimer->isActive())
        inputHintTimer->stop();
    inputHintLabel->hide();
    inputHintAnchor = nullptr;
}
