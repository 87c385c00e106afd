#pragma once
// A themed context menu: a frameless popup card with a column of text
// buttons that reports the chosen one and deletes itself when it closes.
// GUI thread only.

#include <QFrame>
#include <QPoint>
#include <QStringList>

class QVBoxLayout;

namespace korvane::app::ui {

class PopupActionCard : public QFrame {
    Q_OBJECT

public:
    PopupActionCard(bool dark, const QStringList& actions, QWidget* parent = nullptr);
    ~PopupActionCard() override;

    void setDarkTheme(bool dark);
    // Greys every action (a click does nothing) and says why under them:
    // what they act on did not answer.
    void setUnavailable(const QString& why);
    // Shows the card at `globalPos` + (2, 4), raised and active.
    void showAt(const QPoint& globalPos);

    // The style sheet for an appearance, as setDarkTheme sets it.
    static QString styleSheetFor(bool dark);

signals:
    void actionTriggered(int actionIndex);

private:
    QVBoxLayout* panelLayout_ = nullptr;
};

} // namespace korvane::app::ui
