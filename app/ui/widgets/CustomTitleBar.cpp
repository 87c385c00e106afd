/*
 * Builds a one-row caption from an icon, a menu bar, an elidable title, trailing actions and three
 * window buttons, and turns button clicks into signals. The setters store a mode flag or the title
 * parts, then re-derive whatever depends on them: style sheets, margins, geometry or the fitted
 * text. Fitting needs the bar's width, so it runs again on each resize from the stored name and
 * separator, not from the label's text. In title-only mode the label is laid over the whole bar
 * after the layout has run, so both the relayout and the resize paths repeat that step.
 */
#include "app/ui/widgets/CustomTitleBar.h"

#include "app/ui/widgets/TitleBarButton.h"
#include "app/ui/widgets/Toast.h"

#include <algorithm>

#include <QApplication>
#include <QFile>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenuBar>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QStyle>

namespace {

// Left and right padding of the title in its style sheet.
constexpr int kTitlePadding = 12;

// The members point at string literals, so a copy stays valid for the life of the program.
struct TitleBarColors {
    const char* background;
    const char* bottomBorder;
    const char* title;
    const char* menuText;
    const char* menuSelected;
};

// Native window controls replace only the background and the border. The text and menu colours
// depend on the theme alone.
TitleBarColors colorsFor(bool dark, bool nativeWindowControls)
{
    TitleBarColors c = dark ? TitleBarColors{"#252526", "#333333", "#999999", "#B8B8B8", "#3E3E42"}
                            : TitleBarColors{"#F3F3F3", "#E1E1E1", "#888888", "#4F4F4F", "#E1E1E1"};
    if (nativeWindowControls) {
        c.background = "rgba(0, 0, 0, 0)";
        c.bottomBorder = "transparent";
    }
    return c;
}

} // namespace

// Widgets are added in their left-to-right order. The style sheets come last because they are set
// on the icon, menu bar and title, which must exist by then.
CustomTitleBar::CustomTitleBar(QWidget* parent) : QWidget(parent)
{
    setFixedHeight(32);
    korvane::app::ui::Toast::markTitleRow(this);
    setMouseTracking(true);
    // A QWidget subclass does not paint its style sheet's background by itself; this attribute
    // makes it do so.
    setAttribute(Qt::WA_StyledBackground, true);

    layout_ = new QHBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    layout_->addSpacing(4);

    iconLabel_ = new QLabel(this);
    iconLabel_->setObjectName(QStringLiteral("titleBarIcon"));
    iconLabel_->setFixedSize(30, 32);
    iconLabel_->setAlignment(Qt::AlignCenter);
    // Mouse events pass through the icon to the bar, so a press on it counts as a press on the
    // caption. The title label does the same.
    iconLabel_->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    layout_->addWidget(iconLabel_, 0, Qt::AlignVCenter);
    layout_->addSpacing(2);

    menuBar_ = new QMenuBar(this);
    menuBar_->setObjectName(QStringLiteral("titleBarMenu"));
    // Keeps the menu inside this row on platforms that would move it to a system-wide menu bar.
    menuBar_->setNativeMenuBar(false);
    // Maximum stops the menu bar from growing past its size hint, so spare width goes to the title
    // and the stretches.
    menuBar_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    menuBar_->setCursor(Qt::ArrowCursor);
    menuBar_->setMouseTracking(true);
    layout_->addWidget(menuBar_, 0, Qt::AlignVCenter);

    layout_->addStretch();
    titleLabel_ = new QLabel(defaultTitle_, this);
    titleLabel_->setObjectName(QStringLiteral("titleBarTitle"));
    titleLabel_->setAlignment(Qt::AlignCenter);
    titleLabel_->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    titleLabel_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    titleLabel_->setFixedHeight(32);
    layout_->addWidget(titleLabel_, 0, Qt::AlignVCenter);
    layout_->addStretch();

    trailingActions_ = new QWidget(this);
    trailingActions_->setObjectName(QStringLiteral("titleBarTrailingActions"));
    trailingActions_->setAttribute(Qt::WA_StyledBackground, true);
    trailingActions_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    trailingLayout_ = new QHBoxLayout(trailingActions_);
    trailingLayout_->setContentsMargins(0, 0, 8, 0);
    trailingLayout_->setSpacing(6);
    layout_->addWidget(trailingActions_, 0, Qt::AlignVCenter);

    minimizeButton_ = new TitleBarButton(TitleBarButton::Minimize, this);
    maximizeButton_ = new TitleBarButton(TitleBarButton::Maximize, this);
    closeButton_ = new TitleBarButton(TitleBarButton::Close, this);
    layout_->addWidget(minimizeButton_);
    layout_->addWidget(maximizeButton_);
    layout_->addWidget(closeButton_);
    connect(minimizeButton_, &QPushButton::clicked, this, &CustomTitleBar::minimizeClicked);
    // The middle button has two meanings, so it goes through a slot that picks the signal; the
    // other two forward their click directly.
    connect(maximizeButton_, &QPushButton::clicked, this, &CustomTitleBar::onMiddleButtonClicked);
    connect(closeButton_, &QPushButton::clicked, this, &CustomTitleBar::closeClicked);

    loadIcon();
    applyStyleSheets();
}

void CustomTitleBar::onMiddleButtonClicked()
{
    // The window state may have changed behind the stored flag (a double
    // click on the caption, a keyboard shortcut): ask the window itself.
    if (window()->isMaximized())
        emit restoreClicked();
    else
        emit maximizeClicked();
}

// Keeps the name and separator whole, so that a later resize can fit them again and a widened bar
// regains the full name.
void CustomTitleBar::setTitle(const QString& documentName)
{
    documentName_ = documentName;
    separator_ = QStringLiteral(" \u2014 ");
    fitTitle();
}

// The blank belongs to the separator and not to the page. A page such as "[Start]" therefore does
// not match the trailer pattern in fitTitle, which wants a blank before the bracket, and is
// shortened like a name.
void CustomTitleBar::setPageTitle(const QString& page)
{
    documentName_ = page;
    separator_ = QStringLiteral(" ");
    fitTitle();
}

// A title wider than the room left beside the icon, menu and buttons keeps
// the product name and the bracketed markers at its end (page, reverse,
// missing) and the diagnostics after " | "; only the document name in
// between is shortened, in its middle.
void CustomTitleBar::fitTitle()
{
    if (documentName_.isEmpty()) {
        titleLabel_->setText(defaultTitle_);
        return;
    }
    const QString full = defaultTitle_ + separator_ + documentName_;
    // The font size comes from the style sheet, so the label must be polished before its font is
    // measured.
    titleLabel_->ensurePolished();
    const QFontMetrics metrics(titleLabel_->font());
    int room = width();
    for (int i = 0; i < layout_->count(); ++i) {
        QLayoutItem* item = layout_->itemAt(i);
        // isHidden is true only for widgets hidden explicitly, so the buttons of a bar that is not
        // shown yet still take their room.
        if (item->widget() == titleLabel_ || (item->widget() && item->widget()->isHidden()))
            continue;
        // The stretches can shrink to nothing and count as 0; the fixed gaps of 4 and 2 px count
        // in full.
        room -= item->spacerItem() && item->expandingDirections() ? 0 : item->sizeHint().width();
    }
    const QMargins margins = layout_->contentsMargins() + titleLabel_->contentsMargins();
    // With native controls the layout's left margin of 78 and the padding of 2 * 12 already take
    // 102 px.
    room -= margins.left() + margins.right() + 2 * kTitlePadding;
    // A bar without a width has nothing to fit into, so the full text is set and the next resize
    // fits it.
    if (width() <= 0 || metrics.horizontalAdvance(full) <= room) {
        titleLabel_->setText(full);
        return;
    }
    // Both groups are optional, so the pattern matches at least the empty end and tailAt is a
    // valid position. "clip.mov [2/5] [R] | 24 fps" splits into "clip.mov" and " [2/5] [R] | 24
    // fps"; a bracket followed by other text, as in "a [x] b", stays in the name.
    static const QRegularExpression trailer(QStringLiteral("(( \\[[^\\]]*\\])+)?( \\| .*)?$"));
    const qsizetype tailAt = trailer.match(documentName_).capturedStart();
    const QString name = documentName_.left(tailAt);
    const QString head = defaultTitle_ + separator_;
    const QString tail = documentName_.mid(tailAt);
    // With a room of 400, a head of 120 and a tail of 80, the name gets 200 px. The result is
    // negative when head and tail alone are too wide, hence the clamp to 0 below.
    const int nameRoom = room - metrics.horizontalAdvance(head) - metrics.horizontalAdvance(tail);
    const QString shortName = metrics.elidedText(name, Qt::ElideMiddle, std::max(nameRoom, 0));
    // Head and tail are kept even when they do not fit; a lone ellipsis then marks the place of
    // the name.
    titleLabel_->setText(head + (shortName.isEmpty() ? QStringLiteral("\u2026") : shortName) + tail);
}

void CustomTitleBar::setDarkTheme(bool dark)
{
    dark_ = dark;
    applyStyleSheets();
}

// Changes the button's kind only. The signal a click emits is chosen in onMiddleButtonClicked from
// the window's real state.
void CustomTitleBar::setMaximized(bool maximized)
{
    maximized_ = maximized;
    maximizeButton_->setKind(maximized ? TitleBarButton::Restore : TitleBarButton::Maximize);
}

int CustomTitleBar::barHeight() const
{
    return nativeWindowControls_ ? 28 : 32;
}

void CustomTitleBar::setNativeWindowControls(bool on)
{
    if (nativeWindowControls_ == on)
        return;
    // The flag must change first, because barHeight and applyStyleSheets read it.
    nativeWindowControls_ = on;
    setFixedHeight(barHeight());
    // The label has a fixed height of its own, which would otherwise stay at the old bar's height.
    titleLabel_->setFixedHeight(barHeight());
    for (TitleBarButton* button : {minimizeButton_, maximizeButton_, closeButton_})
        button->setVisible(!on);
    QMargins margins = layout_->contentsMargins();
    // fitTitle reads this margin back from the layout, so the title's room follows it.
    margins.setLeft(on ? 78 : 0);
    layout_->setContentsMargins(margins);
    trailingLayout_->setContentsMargins(0, 0, 8, on ? 4 : 0);
    applyStyleSheets();
    refreshLayout();
}

void CustomTitleBar::setTitleOnly(bool on)
{
    if (titleOnly_ == on)
        return;
    titleOnly_ = on;
    iconLabel_->setVisible(!on);
    menuBar_->setVisible(!on);
    applyStyleSheets();
    refreshLayout();
}

// The layout must be activated before the title is stretched, or it would put the label back into
// its cell afterwards. Raised above its siblings, the label still lets clicks through to them.
void CustomTitleBar::refreshLayout()
{
    layout_->invalidate();
    layout_->activate();
    updateGeometry();
    if (titleOnly_) {
        titleLabel_->setGeometry(rect());
        titleLabel_->raise();
    }
    update();
}

// Excludes the controls and accepts the rest, so the icon, the title and empty stretches all drag.
// isVisibleTo asks whether a child would show with the bar, which also works while the bar itself
// is hidden.
bool CustomTitleBar::isCaptionPoint(const QPoint& p) const
{
    for (const TitleBarButton* button : {minimizeButton_, maximizeButton_, closeButton_}) {
        if (button->isVisibleTo(this) && button->geometry().contains(p))
            return false;
    }
    for (int i = 0; i < trailingLayout_->count(); ++i) {
        const QWidget* w = trailingLayout_->itemAt(i)->widget();
        // These widgets are children of the trailing container, so p is mapped into each one's own
        // coordinates. Testing them singly leaves the gaps between them draggable.
        if (w && w->isVisibleTo(this) && w->rect().contains(w->mapFrom(this, p)))
            return false;
    }
    if (titleOnly_)
        return true;
    // The menu bar's whole rectangle is excluded, including any part without an item.
    if (menuBar_->isVisibleTo(this) && menuBar_->geometry().contains(p))
        return false;
    return true;
}

int CustomTitleBar::buttonAreaLeft() const
{
    int left = width();
    for (const TitleBarButton* button : {minimizeButton_, maximizeButton_, closeButton_}) {
        if (button->isVisibleTo(this))
            left = std::min(left, button->geometry().left());
    }
    return left;
}

// The first source with an icon wins: the window, the application, then the two resource paths in
// order. With none, the pixmap is null and the label stays blank.
void CustomTitleBar::loadIcon()
{
    QIcon icon = window()->windowIcon();
    if (icon.isNull())
        icon = QApplication::windowIcon();
    for (const char* path : {":/KORVANE/icon/logo.ico", ":/KORVANE/icon/1-16.png"}) {
        if (!icon.isNull())
            break;
        if (QFile::exists(QLatin1String(path)))
            icon = QIcon(QLatin1String(path));
    }
    iconPixmap_ = icon.isNull() ? QPixmap() : icon.pixmap(26, 26);
    iconLabel_->setPixmap(iconPixmap_);
}

void CustomTitleBar::applyStyleSheets()
{
    const TitleBarColors c = colorsFor(dark_, nativeWindowControls_);
    const TitleBarColors byAppearance = colorsFor(dark_, false);
    setStyleSheet(QStringLiteral("CustomTitleBar { background: %1; border-bottom: 1px solid %2; }")
                      .arg(QLatin1String(c.background), QLatin1String(c.bottomBorder)));
    // Layout queries may already have cached the previous sheet's rules for
    // the bar while it was not polished yet; drop them.
    style()->unpolish(this);
    style()->polish(this);
    iconLabel_->setStyleSheet(
        QStringLiteral("QLabel#titleBarIcon { background: transparent; border: none; }"));
    // The horizontal padding must stay the kTitlePadding that fitTitle subtracts. Native mode
    // yields "0px 12px 2px 12px", whose bottom padding lifts the larger text a little.
    titleLabel_->setStyleSheet(
        QStringLiteral("QLabel#titleBarTitle { color: %1; font-size: %2pt; font-weight: 500; "
                       "background: transparent; border: none; padding: %3; }")
            .arg(QLatin1String(byAppearance.title))
            .arg(nativeWindowControls_ ? 12 : 9)
            .arg(nativeWindowControls_ ? QStringLiteral("0px %1px 2px %1px").arg(kTitlePadding)
                                       : QStringLiteral("0px %1px").arg(kTitlePadding)));
    menuBar_->setStyleSheet(
        QStringLiteral("QMenuBar#titleBarMenu { background: transparent; color: %1; border: none; "
                       "padding: 0px 0px; margin: 0px; font-size: 9pt; font-weight: 400; }"
                       "QMenuBar#titleBarMenu::item { padding: 3px 6px; margin: 0px 1px; "
                       "border-radius: 4px; background: transparent; }"
                       "QMenuBar#titleBarMenu::item:selected { background-color: %2; }")
            .arg(QLatin1String(byAppearance.menuText), QLatin1String(byAppearance.menuSelected)));
    loadIcon();
    update();
}

// QWidget's handler ignores the press, so it travels on to the parent widget.
void CustomTitleBar::mousePressEvent(QMouseEvent* event)
{
    QWidget::mousePressEvent(event);
}

// QWidget's default passes a double click to mousePressEvent, so it ends the same way.
void CustomTitleBar::mouseDoubleClickEvent(QMouseEvent* event)
{
    QWidget::mouseDoubleClickEvent(event);
}

void CustomTitleBar::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
}

void CustomTitleBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    fitTitle();
    // The layout has already placed the label in its cell for the new size, so title-only mode has
    // to spread it again.
    if (titleOnly_) {
        titleLabel_->setGeometry(rect());
        titleLabel_->raise();
    }
}

// The window or application icon may have been set after the bar was built, so it is looked up
// again here.
void CustomTitleBar::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    loadIcon();
}
