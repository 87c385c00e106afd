#pragma once
// A themed context menu: a frameless popup card with a column of text
// buttons that reports the chosen one and deletes itself when it closes.
// GUI thread only.

#include <QFrame>
#include <QPoint>
#include <QStringList>

namespace korvane::app::ui {

class PopupActionCard : public QFrame {
    Q_OBJECT

public:
    PopupActionCard(bool dark, const QStringList& actions, QWidget* parent = nullptr);
    ~PopupActionCard() override;

    void setDarkTheme(bool dark);
    // Shows the card at `globalPos` + (2, 4), raised and active.
    void showAt(const QPoint& globalPos);

    // The style sheet for an appearance, as setDarkTheme sets it.
    static QString styleSheetFor(bool dark);

signals:
    void actionTriggered(int actionIndex);
};

} // namespace korvane::app::ui
