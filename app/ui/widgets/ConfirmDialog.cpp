/*
 * Runs a frameless message dialog whose height follows its message up to a bound, after which the
 * message scrolls. The stored message keeps its palette tokens; applyTheme renders it into the
 * label, and setMessage then measures the laid-out result to choose the size. Mouse events reach
 * the dialog through an event filter that moves the window, and the buttons end it with accepted,
 * rejected or the alternate result. Dynamic properties carry the error and card looks to the style
 * sheet, so widgets are polished again after these change.
 */
#include "app/ui/widgets/ConfirmDialog.h"

#include <algorithm>

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>

#include "app/ui/theme/ThemePalette.h"

namespace korvane::app::ui {

namespace {

constexpr int kDragInset = 8;

// Style sheet rules that select on a dynamic property are not evaluated again when the property
// changes; unpolishing and polishing forces that.
void restyle(QWidget* widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

// Clamps v to [lo, hi] unless the range is empty.
int clampIfRoom(int v, int lo, int hi)
{
    // std::clamp is undefined when lo exceeds hi. That happens with a dialog almost as wide as its
    // owner: right edge 499 and width 490 give lo 8 and hi 499 - 490 - 8 = 1, and v passes
    // unchanged.
    return lo <= hi ? std::clamp(v, lo, hi) : v;
}

} // namespace

ConfirmDialog::ConfirmDialog(QWidget* parent, bool dark)
    : QDialog(parent)
    , dark(dark)
{
    form.setupUi(this);

    // A plain QWidget needs this attribute to paint a background from the style sheet.
    form.contentWidget->setAttribute(Qt::WA_StyledBackground);
    form.headerWidget->setAttribute(Qt::WA_StyledBackground);
    form.verticalLayout_content->setContentsMargins(1, 1, 1, 1);

    // A widget can hold only one top-level layout, so one that setupUi has already installed is
    // reused.
    if (QLayout* existing = layout()) {
        existing->setContentsMargins(0, 0, 0, 0);
        existing->addWidget(form.contentWidget);
    } else {
        auto* outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);
        outer->setSpacing(0);
        outer->addWidget(form.contentWidget);
    }

    setObjectName(QStringLiteral("DialogConfirm"));
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);

    form.headerWidget->installEventFilter(this);
    form.headerWidget->setCursor(Qt::OpenHandCursor);

    form.pushButton_confirm->setCursor(Qt::PointingHandCursor);
    // Buttons in a dialog are auto-default unless told otherwise, and Enter would press this one.
    // keyPressEvent accepts Enter itself when confirm is the only button.
    form.pushButton_confirm->setDefault(false);
    form.pushButton_confirm->setAutoDefault(false);
    form.pushButton_cancel->setCursor(Qt::PointingHandCursor);

    form.label_message->setOpenExternalLinks(true);
    form.label_message->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse
                                                | Qt::LinksAccessibleByKeyboard);
    form.label_message->setContextMenuPolicy(Qt::NoContextMenu);

    form.scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    form.scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Room the dialog gains goes to the message, not to the spacer below it.
    form.verticalLayout_body->setStretchFactor(form.scrollArea, 1);

    // The form's own text becomes the stored message, so the first applyTheme has something to
    // render.
    message = form.label_message->text();
    applyTheme(dark);
}

ConfirmDialog::~ConfirmDialog() = default;

void ConfirmDialog::setTitle(const QString& title)
{
    // Without a native frame the header label is what shows the title inside the dialog; the
    // window title goes to the window system.
    form.label_title->setText(title);
    setWindowTitle(title);
}

void ConfirmDialog::setLabelText(const QString& text)
{
    if (form.label_message->text() != text)
        form.label_message->setText(text);
}

void ConfirmDialog::applyTheme(bool darkAppearance)
{
    dark = darkAppearance;
    const theme::ThemePalette palette = theme::currentPalette(dark);
    // Rendering starts from the stored message, not from the label, whose tokens are already
    // replaced by colours. That is what lets the theme change again and again.
    QString rendered = message;
    rendered.replace(QStringLiteral("{{THEME_SECONDARY}}"), theme::cssColor(palette.TEXT_SECONDARY));
    rendered.replace(QStringLiteral("{{THEME_ERROR}}"), theme::cssColor(palette.ERROR));
    rendered.replace(QStringLiteral("{{THEME_ACCENT}}"), theme::cssColor(palette.ACTIVE_FOREGROUND));
    setLabelText(rendered);
    update();
}

void ConfirmDialog::setMessage(const QString& text, bool isError)
{
    message = text;
    // An empty message hides the whole scroll area, not just the label.
    form.scrollArea->setVisible(!text.isEmpty());
    applyTheme(dark);

    form.label_message->setProperty("isError", isError);
    restyle(form.label_message);
    form.label_message->setWordWrap(true);
    form.label_message->setMaximumWidth(680);

    adjustSize();
    // Qt's hints stop short of a long message: a word-wrapped label guesses
    // about 80 characters of width, a scroll area about 24 lines of height.
    // Widen for the longest unbreakable run (the label stays capped) and
    // count the whole message's height at that width; the bounds below then
    // apply.
    QLabel* label = form.label_message;
    // For a wrapped label the minimum hint is about as wide as its longest unbreakable run. With a
    // dialog of 500, a label of 440 and a run of 600, the dialog grows by 160 to 660.
    const int widest = std::min(label->minimumSizeHint().width(), label->maximumWidth());
    const int w = std::clamp(width() + std::max(0, widest - label->width()), 480, 700);
    int bound = 720;
    if (QScreen* s = screen())
        bound = std::min(s->availableGeometry().height() - 24, 720);
    // The floor wins over the screen: 300 available pixels give 276, which is raised to 320.
    bound = std::max(bound, 320);
    setMaximumHeight(bound);
    // The final width has to be set before measuring, since the height of wrapped text depends on
    // it.
    resize(w, height());
    // The text's height as if the scroll bar stood beside it: a scroll area
    // whose bar shows while it is laid out keeps it when the text fits only
    // without it.
    const QSize viewport = messageViewportNow();
    const int textWidth = viewport.width() - form.scrollArea->verticalScrollBar()->sizeHint().width();
    QLayout* scrolled = form.verticalLayout_scroll;
    const int needed = scrolled->hasHeightForWidth() ? scrolled->totalHeightForWidth(textWidth)
                                                     : scrolled->totalSizeHint().height();
    // The dialog changes by the difference between the text's height and the viewport's: at height
    // 400 with a viewport of 250, text of 330 gives 480, while text of 700 would give 850 and
    // stops at the bound, where the message scrolls.
    resize(w, std::min(height() + needed - viewport.height(), bound));
}

QSize ConfirmDialog::messageViewportNow()
{
    // A dialog not shown yet lays its widgets out only when it is shown:
    // until then they keep their first sizes. Lay out the layouts down to
    // the scroll area at the dialog's size now.
    for (QLayout* l : {layout(), static_cast<QLayout*>(form.verticalLayout_content),
                       static_cast<QLayout*>(form.verticalLayout_body)}) {
        if (!l || !l->parentWidget())
            continue;
        // The layouts are taken from the outside in, because each one sets the size of the widget
        // that holds the next.
        l->activate();
        l->setGeometry(l->parentWidget()->contentsRect());
    }
    // This size assumes hidden scroll bars, which is why setMessage subtracts the bar's width
    // itself.
    return form.scrollArea->maximumViewportSize();
}

void ConfirmDialog::setConfirmText(const QString& text)
{
    if (form.pushButton_confirm)
        form.pushButton_confirm->setText(text);
}

void ConfirmDialog::setCancelText(const QString& text)
{
    if (form.pushButton_cancel)
        form.pushButton_cancel->setText(text);
}

void ConfirmDialog::setCancelVisible(bool visible)
{
    if (form.pushButton_cancel)
        form.pushButton_cancel->setVisible(visible);
}

void ConfirmDialog::setAlternateText(const QString& text)
{
    // Later calls reuse the button, so the click is connected once and the button keeps its place
    // just before confirm.
    if (!alternateButton) {
        alternateButton = new QPushButton(form.bodyWidget);
        alternateButton->setObjectName(QStringLiteral("pushButton_alternate"));
        alternateButton->setAutoDefault(false);
        const int at = form.horizontalLayout_buttons->indexOf(form.pushButton_confirm);
        form.horizontalLayout_buttons->insertWidget(at, alternateButton);
        // done() closes the dialog and makes exec() return AlternateResult. This button is created
        // after setupUi, so it needs a connection of its own.
        connect(alternateButton, &QPushButton::clicked, this, [this] { done(AlternateResult); });
    }
    alternateButton->setText(text);
    alternateButton->setVisible(!text.isEmpty());
}

void ConfirmDialog::makeCancelDefault()
{
    form.pushButton_confirm->setAutoDefault(false);
    form.pushButton_confirm->setDefault(false);
    form.pushButton_cancel->setDefault(true);
    // Focus has to move as well: in a dialog, a focused auto-default button takes over as the
    // default.
    form.pushButton_cancel->setFocus(Qt::OtherFocusReason);
}

void ConfirmDialog::setCardStyle(bool card)
{
    const QString style = card ? QStringLiteral("card") : QString();
    // Both properties are set before repolishAll at the end, which makes the style sheet see the
    // new values.
    setProperty("confirmStyle", style);
    form.headerWidget->setProperty("confirmStyle", style);

    // In the plain look, expanding spacers of equal width on both sides keep the title centred; in
    // the card look they shrink to nothing and the title aligns left.
    const auto side = card ? QSizePolicy::Minimum : QSizePolicy::Expanding;
    const int sideWidth = card ? 0 : 40;
    form.horizontalSpacer_headerLeft->changeSize(sideWidth, 20, side, QSizePolicy::Minimum);
    form.horizontalSpacer_headerRight->changeSize(sideWidth, 20, side, QSizePolicy::Minimum);
    form.horizontalSpacer_buttons->changeSize(sideWidth, 20, side, QSizePolicy::Minimum);
    form.label_title->setAlignment(card ? (Qt::AlignLeft | Qt::AlignVCenter) : Qt::AlignCenter);

    if (card)
        form.verticalLayout_content->setContentsMargins(28, 28, 28, 24);
    else
        form.verticalLayout_content->setContentsMargins(1, 1, 1, 1);
    form.horizontalLayout_header->setContentsMargins(0, 0, card ? 0 : 12, 0);

    // In the card look the content and body can be dragged too. Removing the filters first leaves
    // only the header draggable after a return to the plain look; its filter comes from the
    // constructor and stays.
    form.contentWidget->removeEventFilter(this);
    form.bodyWidget->removeEventFilter(this);
    if (card) {
        form.contentWidget->installEventFilter(this);
        form.bodyWidget->installEventFilter(this);
        form.verticalLayout_body->setContentsMargins(0, 0, 0, 0);
        form.verticalLayout_body->setSpacing(0);
    } else {
        form.verticalLayout_body->setContentsMargins(24, 20, 24, 24);
    }
    form.verticalSpacer_body->changeSize(0, card ? 11 : 10, QSizePolicy::Minimum, QSizePolicy::Fixed);

    QString text = message;
    if (card)
        text.replace(QStringLiteral("<br/>"), QStringLiteral("<p style=\"margin-top:12px\">"));
    setLabelText(text);

    QHBoxLayout* row = form.horizontalLayout_buttons;
    if (row && form.pushButton_cancel && form.pushButton_confirm) {
        // Equal stretch with expanding policies lets cancel and confirm share the row's width in
        // the card look; a stretch of 0 returns them to their own sizes.
        const int stretch = card ? 1 : 0;
        row->setStretchFactor(form.pushButton_cancel, stretch);
        row->setStretchFactor(form.pushButton_confirm, stretch);
        if (card)
            row->setSpacing(10);
        const auto horizontal = card ? QSizePolicy::Expanding : QSizePolicy::Minimum;
        for (QPushButton* b : {form.pushButton_cancel, form.pushButton_confirm})
            b->setSizePolicy(horizontal, b->sizePolicy().verticalPolicy());
        // Resizing a spacer does not tell its layout, so the cached sizes are dropped here.
        row->invalidate();
    }

    repolishAll();
    // Activating applies the new margins at once instead of at the next layout event.
    form.verticalLayout_content->activate();
    form.verticalLayout_body->activate();
}

void ConfirmDialog::repolishAll()
{
    restyle(this);
    // The children are polished too, since a style sheet rule can select them through a property
    // of an ancestor.
    for (QWidget* w : findChildren<QWidget*>())
        restyle(w);
}

bool ConfirmDialog::eventFilter(QObject* watched, QEvent* event)
{
    const bool surface = watched == form.headerWidget || watched == form.contentWidget || watched == form.bodyWidget;
    if (surface && event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            // The offset from the frame's corner to the pointer stays fixed during a drag: a press
            // at (500, 300) on a frame at (400, 280) stores (100, 20), and a pointer at (530, 310)
            // then moves the frame to (430, 290).
            dragOffset = mouse->globalPosition().toPoint() - frameGeometry().topLeft();
            return true;
        }
    } else if (surface && event->type() == QEvent::MouseMove) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->buttons() & Qt::LeftButton) {
            QPoint p = mouse->globalPosition().toPoint() - dragOffset;
            if (QWidget* owner = parentWidget()) {
                const QRect r = owner->window()->frameGeometry();
                if (r.isValid()) {
                    // The dialog stays inside its owner's window: with an owner spanning 0 to 999
                    // and a dialog 500 wide, x is held between 8 and 999 - 500 - 8 = 491.
                    p.setX(clampIfRoom(p.x(), r.left() + kDragInset, r.right() - width() - kDragInset));
                    p.setY(clampIfRoom(p.y(), r.top() + kDragInset, r.bottom() - height() - kDragInset));
                }
            }
            move(p);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void ConfirmDialog::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy) && form.label_message->hasSelectedText()) {
        QGuiApplication::clipboard()->setText(form.label_message->selectedText(), QClipboard::Clipboard);
        event->accept();
        return;
    }
    // A box whose only button is OK takes Enter; a question keeps the
    // dialog's own handling, so Enter never confirms it.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // isHidden reports a widget's own hiding, not that of its parents, so the test concerns the
    // buttons alone.
    const bool onlyConfirm = form.pushButton_confirm && !form.pushButton_confirm->isHidden() &&
                             form.pushButton_confirm->isEnabled() &&
                             (!form.pushButton_cancel || form.pushButton_cancel->isHidden()) &&
                             (!alternateButton || alternateButton->isHidden());
    if (enter && onlyConfirm) {
        event->accept();
        accept();
        return;
    }
    // The base class handles the remaining keys: Escape rejects, and Enter clicks the default
    // button if there is one.
    QDialog::keyPressEvent(event);
}

// setupUi connects this slot by its name, on_<object>_<signal>, so renaming the slot or the button
// would silently cut the click off. The cancel slot works the same way.
void ConfirmDialog::on_pushButton_confirm_clicked()
{
    accept();
}

void ConfirmDialog::on_pushButton_cancel_clicked()
{
    reject();
}

} // namespace korvane::app::ui
