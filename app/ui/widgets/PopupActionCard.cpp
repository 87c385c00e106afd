/*
 * Builds the card from two nested frames: the outer one stays transparent so that the panel inside
 * can have rounded corners. Each button reports its position in the action list and then closes
 * the card. Closing also deletes it, so the card has to be created with new and no plain pointer
 * to it may be used afterwards. Colours come from one style sheet template, filled in again at
 * each theme change. setUnavailable belongs before showAt, which fits the size to the contents
 * present at that moment.
 */
#include "app/ui/widgets/PopupActionCard.h"

#include <QCursor>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/ui/theme/ThemePalette.h"

namespace korvane::app::ui {

namespace {

// The markers are filled by position in styleSheetFor: %1 panel, %2 text, %3 border, %4 hover, %5
// pressed, %6 disabled text and note. Reordering either side alone puts colours in the wrong
// place.
const char* const kActionCardTemplate =
    "QFrame#PopupActionCard { background-color: transparent; border: none; }"
    "QFrame#PopupActionPanel { background-color: %1; color: %2; border: 1px solid %3; border-radius: 6px; }"
    "QFrame#PopupActionPanel QPushButton#PopupActionButton { background: transparent; color: %2; border: none; "
    "border-radius: 4px; min-height: 24px; max-height: 24px; padding: 0px 8px; font-size: 10pt; text-align: left; }"
    "QFrame#PopupActionPanel QPushButton#PopupActionButton:hover { background-color: %4; }"
    "QFrame#PopupActionPanel QPushButton#PopupActionButton:pressed { background-color: %5; }"
    "QFrame#PopupActionPanel QPushButton#PopupActionButton:disabled { color: %6; }"
    "QFrame#PopupActionPanel QLabel#PopupActionNote { color: %6; padding: 0px 8px 4px 8px; font-size: 9pt; }";
// The widest a note makes the card, in pixels; a longer one is elided in
// the middle.
constexpr int kMaxNoteWidth = 360;

} // namespace

PopupActionCard::PopupActionCard(bool dark, const QStringList& actions, QWidget* parent)
    : QFrame(parent, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DeleteOnClose);
    setFrameShape(QFrame::NoFrame);
    setObjectName(QStringLiteral("PopupActionCard"));
    // The style sheet can be set before the children exist, because Qt applies it to widgets added
    // later as well.
    setDarkTheme(dark);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("PopupActionPanel"));
    panelLayout_ = new QVBoxLayout(panel);
    panelLayout_->setContentsMargins(1, 1, 1, 1);
    panelLayout_->setSpacing(6);

    QList<QPushButton*> buttons;
    for (int i = 0; i < actions.size(); ++i) {
        auto* button = new QPushButton(actions.at(i), this);
        button->setObjectName(QStringLiteral("PopupActionButton"));
        button->setCursor(Qt::PointingHandCursor);
        button->setFocusPolicy(Qt::NoFocus);
        button->setFixedHeight(24);
        button->setMinimumWidth(136);
        // The index is captured by value, so each button keeps its own. The signal goes out before
        // close, while the card is still open.
        connect(button, &QPushButton::clicked, this, [this, i] {
            emit actionTriggered(i);
            close();
        });
        buttons.append(button);
    }
    outer->addWidget(panel);
    // Adding a button to this layout moves it from the card to the panel, which the template's
    // "panel, then button" selectors need in order to match.
    for (QPushButton* button : buttons)
        panelLayout_->addWidget(button);
}

PopupActionCard::~PopupActionCard() = default;

QString PopupActionCard::styleSheetFor(bool dark)
{
    const theme::ThemePalette p = theme::currentPalette(dark);
    return QString::fromLatin1(kActionCardTemplate)
        .arg(theme::cssColor(p.SURFACE), theme::cssColor(p.TEXT), theme::cssColor(p.BORDER),
             theme::cssColor(p.NEUTRAL_HOVER), theme::cssColor(p.ACTIVE_SURFACE),
             theme::cssColor(p.DISABLED_FOREGROUND));
}

void PopupActionCard::setDarkTheme(bool dark)
{
    setStyleSheet(styleSheetFor(dark));
    update();
}

void PopupActionCard::setUnavailable(const QString& why)
{
    // The search is recursive, so it reaches the buttons although they are children of the panel.
    // They are not enabled again here, and each call adds one more note.
    for (QPushButton* button : findChildren<QPushButton*>(QStringLiteral("PopupActionButton"))) {
        button->setEnabled(false);
        button->setCursor(Qt::ArrowCursor);
    }
    auto* note = new QLabel(this);
    note->setObjectName(QStringLiteral("PopupActionNote"));
    note->setText(note->fontMetrics().elidedText(why, Qt::ElideMiddle, kMaxNoteWidth));
    // The tooltip keeps the full text when the label shows it shortened.
    note->setToolTip(why);
    panelLayout_->addWidget(note);
}

void PopupActionCard::showAt(const QPoint& globalPos)
{
    adjustSize();
    move(globalPos + QPoint(2, 4));
    show();
    raise();
    activateWindow();
}

} // namespace korvane::app::ui
