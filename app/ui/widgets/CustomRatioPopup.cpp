/*
 * Shows a modal popup with a list of squeeze ratios and a field for adding one. The popup does not
 * change the list itself: adding, deleting, choosing and finishing go out as signals. Each text
 * change is recorded and checked again, which sets the field's error look and enables the add and
 * step buttons, while refused keystrokes and Enter on invalid text show a timed hint. The free
 * functions hold the text rule and the position arithmetic, apart from any popup instance.
 */
#include "app/ui/widgets/CustomRatioPopup.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "app/ui/widgets/NumberInput.h"

namespace korvane::app::ui {

namespace {

// Both limits are themselves allowed, and they serve the validator, the text check and the step
// buttons alike.
constexpr double kMinRatio = 1.0;
constexpr double kMaxRatio = 2.5;
constexpr int kEdgeMargin = 8;

// Keeps a position inside [low, high]; the low edge wins when the range is
// empty.
int keepInside(int value, int low, int high)
{
    // Unlike std::clamp, this order of min and max is defined for an empty range: 50 with low 8
    // and high 2 becomes 2, then 8.
    return std::max(low, std::min(value, high));
}

void repolish(QWidget* widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

} // namespace

// Returns the message to show, or an empty string when the text is a valid ratio; callers test for
// emptiness.
QString validateSqueezeRatioText(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^\\d(?:\\.\\d{1,2})?$"));
    const QString trimmed = text.trimmed();
    bool ok = false;
    const double value = trimmed.toDouble(&ok);
    if (trimmed.isEmpty() || !ok || !pattern.match(trimmed).hasMatch())
        return CustomRatioPopup::tr("Ratio must be a number with up to 2 decimals");
    if (value < kMinRatio || value > kMaxRatio)
        return CustomRatioPopup::tr("Ratio must be 1.00-2.50");
    return QString();
}

// Puts the popup to the left of the anchor, centred vertically on the selector, then pulls it into
// the area. With an anchor at 800, a popup of 460 by 418 and a selector at top 200 with height 30,
// x is 800 - 460 - 8 = 332 and y is 200 - 194 = 6, which an area starting at 0 raises to 8.
QPoint customRatioPopupPosition(const QRect& area, const QSize& popup, int anchorLeft, const QRect& selector)
{
    int x = anchorLeft - popup.width() - kEdgeMargin;
    int y = selector.top() + (selector.height() - popup.height()) / 2;
    // These edges lie one past the last pixel; QRect::right() and bottom() would give one less.
    const int right = area.left() + area.width();
    const int bottom = area.top() + area.height();
    if (area.width() < popup.width())
        x = area.left() + kEdgeMargin;
    else
        x = keepInside(x, area.left() + kEdgeMargin, right - popup.width() - kEdgeMargin);
    if (area.height() < popup.height())
        y = area.top() + kEdgeMargin;
    else
        y = keepInside(y, area.top() + kEdgeMargin, bottom - popup.height() - kEdgeMargin);
    return {x, y};
}

// Limits a dragged popup to the bounds with the edge margin. An axis without enough room keeps the
// target value, whereas the opening position is pinned to the low edge.
QPoint clampedPopupDragPosition(const QPoint& target, const QSize& popup, const QRect& bounds)
{
    if (!bounds.isValid())
        return target;
    QPoint p = target;
    const int maxX = bounds.x() + bounds.width() - popup.width() - kEdgeMargin;
    const int maxY = bounds.y() + bounds.height() - popup.height() - kEdgeMargin;
    // Bounds 1000 wide from 0 and a popup 460 wide allow x from 8 to 532. With bounds only 470
    // wide, maxX is 2, below the low edge of 8, so x stays free.
    if (maxX >= bounds.left() + kEdgeMargin)
        p.setX(std::clamp(p.x(), bounds.left() + kEdgeMargin, maxX));
    if (maxY >= bounds.top() + kEdgeMargin)
        p.setY(std::clamp(p.y(), bounds.top() + kEdgeMargin, maxY));
    return p;
}

CustomRatioPopup::CustomRatioPopup(QWidget* parent, const QString& initialText) : QDialog(parent)
{
    setObjectName(QStringLiteral("CustomRatioPopup"));
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    setWindowModality(Qt::ApplicationModal);
    setAttribute(Qt::WA_TranslucentBackground, true);
    setMinimumSize(360, 300);
    resize(460, 418);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* content = new QWidget(this);
    content->setObjectName(QStringLiteral("contentWidget"));
    // A plain QWidget paints its style sheet background only with this attribute, and the window
    // behind it is translucent.
    content->setAttribute(Qt::WA_StyledBackground, true);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    outer->addWidget(content);

    // The builders run in the order of the column from top to bottom, and all three must finish
    // before the connections below, which use the widgets they create.
    buildHeader(content);
    buildBody(content, initialText);
    buildFooter(content);

    connect(input_, &QLineEdit::inputRejected, this, &CustomRatioPopup::showRejectionHint);
    // The recorded text is the last one the field took on; showRejectionHint falls back on it when
    // a refusal has no stated reason.
    connect(input_, &QLineEdit::textChanged, this, [this](const QString& text) {
        acceptedText_ = text;
        refreshInputState();
    });
    connect(minus_, &QToolButton::clicked, this, [this] { stepValue(-0.01); });
    connect(plus_, &QToolButton::clicked, this, [this] { stepValue(0.01); });
    connect(list_, &QListWidget::currentItemChanged, this, [this] { updateDeleteButton(); });
    // The signal carries the item's stored data, not the label the list shows.
    connect(list_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        if (item)
            emit itemCommitRequested(item->data(Qt::UserRole).toString());
    });
    connect(add_, &QPushButton::clicked, this, [this] { emit addRequested(input_->text()); });
    connect(delete_, &QPushButton::clicked, this, &CustomRatioPopup::deleteRequested);
    connect(done_, &QPushButton::clicked, this, &CustomRatioPopup::doneRequested);
}

void CustomRatioPopup::buildHeader(QWidget* content)
{
    header_ = new QWidget(content);
    header_->setObjectName(QStringLiteral("headerWidget"));
    header_->setAttribute(Qt::WA_StyledBackground, true);
    header_->setCursor(Qt::OpenHandCursor);
    auto* row = new QHBoxLayout(header_);
    row->setContentsMargins(12, 0, 12, 0);
    auto* title = new QLabel(tr("Desqueeze Ratios"), header_);
    title->setObjectName(QStringLiteral("label_title"));
    title->setAlignment(Qt::AlignCenter);
    row->addWidget(title, 1);
    content->layout()->addWidget(header_);
}

void CustomRatioPopup::buildBody(QWidget* content, const QString& initialText)
{
    body_ = new QWidget(content);
    body_->setObjectName(QStringLiteral("bodyWidget"));
    body_->setAttribute(Qt::WA_StyledBackground, true);
    auto* column = new QVBoxLayout(body_);
    column->setContentsMargins(16, 14, 16, 10);
    column->setSpacing(8);
    column->addWidget(new QLabel(tr("Available ratios:"), body_));
    list_ = new QListWidget(body_);
    list_->setObjectName(QStringLiteral("listWidget_AnamorphicRatios"));
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    column->addWidget(list_, 1);
    column->addWidget(new QLabel(tr("Add custom ratio (1.00-2.50, up to 2 decimals):"), body_));

    auto* inputRow = new QWidget(body_);
    inputRow->setObjectName(QStringLiteral("ratioInputRow"));
    inputRow->setFixedHeight(28);
    auto* rowLayout = new QHBoxLayout(inputRow);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(6);
    minus_ = new QToolButton(inputRow);
    minus_->setObjectName(QStringLiteral("ratioStepButton"));
    minus_->setText(QStringLiteral("-"));
    auto* frame = new QFrame(inputRow);
    frame->setObjectName(QStringLiteral("ratioInputFrame"));
    frame->setFixedHeight(28);
    auto* frameLayout = new QHBoxLayout(frame);
    frameLayout->setContentsMargins(1, 1, 1, 1);
    frameLayout->setSpacing(0);
    input_ = new QLineEdit(frame);
    input_->setObjectName(QStringLiteral("lineEdit_AnamorphicRatioCustom"));
    input_->setFixedHeight(26);
    input_->setFrame(false);
    input_->setContextMenuPolicy(Qt::NoContextMenu);
    input_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // One whole digit and up to two decimals, a point or a comma.
    validator_ = new NumberValidator({2, kMinRatio, kMaxRatio}, input_);
    input_->setValidator(validator_);
    // The filter sees Enter before the line edit does.
    input_->installEventFilter(this);
    input_->setText(initialText);
    // textChanged is not connected yet at this point, so the starting text is recorded by hand.
    acceptedText_ = initialText;
    frameLayout->addWidget(input_);
    plus_ = new QToolButton(inputRow);
    plus_->setObjectName(QStringLiteral("ratioStepButton"));
    plus_->setText(QStringLiteral("+"));
    rowLayout->addWidget(minus_);
    rowLayout->addWidget(frame, 1);
    rowLayout->addWidget(plus_);
    column->addWidget(inputRow);

    // Floats over the body, outside its layout.
    hint_ = new QLabel(body_);
    hint_->setObjectName(QStringLiteral("settingsInputHint"));
    // Clicks pass through the hint to the widgets it covers.
    hint_->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    hint_->setProperty("isError", true);
    hint_->setWordWrap(false);
    hint_->setTextFormat(Qt::PlainText);
    hint_->hide();
    hintTimer_ = new QTimer(this);
    // Starting a running timer again restarts its period, so a newer hint gets its full time on
    // screen.
    hintTimer_->setSingleShot(true);
    connect(hintTimer_, &QTimer::timeout, hint_, &QLabel::hide);
    content->layout()->addWidget(body_);
    // The cast relies on the constructor having given the content widget a QVBoxLayout. The
    // stretch hands spare height to the body.
    static_cast<QVBoxLayout*>(content->layout())->setStretchFactor(body_, 1);
}

void CustomRatioPopup::buildFooter(QWidget* content)
{
    auto* footer = new QWidget(content);
    footer->setObjectName(QStringLiteral("ratioFooterWidget"));
    footer->setAttribute(Qt::WA_StyledBackground, true);
    footer->setFixedHeight(58);
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(16, 12, 16, 14);
    add_ = new QPushButton(tr("Add"), footer);
    delete_ = new QPushButton(tr("Delete"), footer);
    done_ = new QPushButton(tr("Done"), footer);
    // Dialog buttons are auto-default unless told otherwise, and Enter would then press one of
    // them.
    for (QPushButton* b : {add_, delete_, done_})
        b->setAutoDefault(false);
    row->addWidget(add_);
    row->addWidget(delete_);
    row->addStretch(1);
    row->addWidget(done_);
    content->layout()->addWidget(footer);
}

void CustomRatioPopup::setInputText(const QString& text)
{
    input_->setText(text);
    // With everything selected, the next typed character replaces the text.
    input_->selectAll();
}

void CustomRatioPopup::updateDeleteButton()
{
    QListWidgetItem* item = list_->currentItem();
    // Without a current item there is nothing to delete, and an item lacking the role's value
    // reads as false, so both cases disable the button.
    delete_->setEnabled(item && item->data(kDeletableRole).toBool());
}

void CustomRatioPopup::setInputErrorState(const QString& message)
{
    const QString state = message.isEmpty() ? QString() : QStringLiteral("error");
    // An unset property also reads as an empty string, so the validity test makes the first call
    // set it even without an error. After that the field is polished only when the state changes,
    // not at each keystroke.
    if (input_->property("inputState").toString() != state || !input_->property("inputState").isValid()) {
        input_->setProperty("inputState", state);
        repolish(input_);
    }
    // A change of text makes an older hint out of date, so it goes at once rather than when the
    // timer ends.
    hint_->hide();
}

void CustomRatioPopup::refreshInputState()
{
    const QString message = validateSqueezeRatioText(input_->text());
    setInputErrorState(message);
    const bool valid = message.isEmpty();
    add_->setEnabled(valid);
    const double value = input_->text().trimmed().toDouble();
    // Each step button is off at its own limit: at 1.00 only plus works, at 2.50 only minus.
    // Invalid text turns both off.
    minus_->setEnabled(valid && value > kMinRatio);
    plus_->setEnabled(valid && value < kMaxRatio);
}

// Enter adds the typed ratio as "Add" does; text that cannot be added says
// why.
bool CustomRatioPopup::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == input_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (add_->isEnabled())
                add_->click();
            else
                showHint(validateSqueezeRatioText(input_->text()));
            // The key is consumed in both cases, so it does not travel on to the dialog.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void CustomRatioPopup::showRejectionHint()
{
    QString text;
    switch (validator_->lastRefusal()) {
    case InputRefusal::Decimals:
        text = tr("Desqueeze Ratio supports up to 2 decimals");
        break;
    case InputRefusal::Digits:
        text = tr("Ratio must be 1.00-2.50");
        break;
    case InputRefusal::Character:
        text = tr("Ratio must be a number with up to 2 decimals");
        break;
    case InputRefusal::None:
        // With no reason recorded, the last accepted text is checked instead; if that is valid,
        // the decimals message is the fallback.
        text = validateSqueezeRatioText(acceptedText_);
        if (text.isEmpty())
            text = tr("Desqueeze Ratio supports up to 2 decimals");
        break;
    }
    showHint(text);
}

void CustomRatioPopup::showHint(const QString& text)
{
    hint_->setText(text);
    // The style sheet can change the font and padding, so the hint is polished before it is
    // measured.
    repolish(hint_);
    hint_->adjustSize();
    // The cap leaves 32 pixels of the body's width free but never falls below 180. The second
    // adjustSize then measures under the new cap.
    hint_->setMaximumWidth(std::max(body_->width() - 32, 180));
    hint_->adjustSize();

    // The position is worked out in the body's coordinates, since the hint is a child of the body
    // while the field sits deeper, in its own frame.
    const QPoint below = input_->mapTo(body_, QPoint(0, input_->height() + 6));
    int x = below.x();
    int y = below.y();
    // The hint keeps 12 pixels from the right edge: in a body 460 wide, a hint of 380 starting at
    // 100 would end at 480, past 448, so it moves to 68.
    if (x + hint_->width() > body_->width() - 12)
        x = body_->width() - 12 - hint_->width();
    x = std::max(x, 12);
    // If fewer than 12 pixels would remain under the hint, it goes 6 pixels above the field
    // instead.
    if (y + hint_->height() > body_->height() - 12) {
        const QPoint above = input_->mapTo(body_, QPoint(0, -hint_->height() - 6));
        x = above.x();
        y = above.y();
    }
    hint_->move(x, y);
    hint_->show();
    // Raising puts the hint on top of its siblings in the body.
    hint_->raise();
    hintTimer_->start(kHintMs);
}

void CustomRatioPopup::stepValue(double delta)
{
    bool ok = false;
    const double value = input_->text().trimmed().toDouble(&ok);
    if (!ok) {
        showHint(validateSqueezeRatioText(input_->text()));
        return;
    }
    // The result is held within the limits and written with two decimals, so "1.5" steps down to
    // "1.49" and repeated steps gather no binary remainder. A changed text passes through
    // textChanged, which refreshes the buttons.
    setInputText(QString::number(std::clamp(value + delta, kMinRatio, kMaxRatio), 'f', 2));
}

} // namespace korvane::app::ui
