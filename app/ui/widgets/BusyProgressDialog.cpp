/*
 * Builds a frameless dialog whose header, body and button are ordinary child widgets, styled by
 * one sheet that finds its main parts by object name. The constructor assembles and names the
 * parts, then applies the theme; the setters forward to the labels, bar and button. One flag,
 * shared by setCancelVisible and reject, decides whether the user may dismiss the window, and a
 * permitted dismissal is announced before the dialog hides.
 */
#include "app/ui/widgets/BusyProgressDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/ui/theme/ThemePalette.h"

namespace korvane::app::ui {

namespace {

// The markers are filled by styleSheetFor: %1 to %5 are surface, panel, border, text and primary,
// %6 and %7 the button's hover and pressed colours, %8 to %10 its disabled ones, %11 its focus
// border. A new marker needs a matching argument there. The bar's text colour is transparent, so
// its percentage stays invisible.
const char* const kTemplate =
    "QDialog#DialogBusyProgress QWidget#contentWidget { background: %1; border: 1px solid %3; border-radius: 12px; }"
    "QDialog#DialogBusyProgress QWidget#headerWidget { min-height: 28px; max-height: 28px; background: %1; border: "
    "none; border-top-left-radius: 12px; border-top-right-radius: 12px; border-bottom: 1px solid %3; }"
    "QDialog#DialogBusyProgress QWidget#bodyWidget { background: %2; border: none; border-bottom-left-radius: 10px; "
    "border-bottom-right-radius: 10px; }"
    "QDialog#DialogBusyProgress QLabel { color: %4; background: transparent; border: none; }"
    "QDialog#DialogBusyProgress QLabel#label_title { font-weight: 600; }"
    "QDialog#DialogBusyProgress QProgressBar { background: %1; border: 1px solid %3; border-radius: 5px; color: "
    "transparent; }"
    "QDialog#DialogBusyProgress QProgressBar::chunk { background: %5; border-radius: 4px; }"
    "QDialog#DialogBusyProgress QPushButton { background: transparent; color: %4; border: 1px solid %3; "
    "border-radius: 4px; padding: 0 16px; }"
    "QDialog#DialogBusyProgress QPushButton:hover { background: %6; }"
    "QDialog#DialogBusyProgress QPushButton:focus { border-color: %11; }"
    "QDialog#DialogBusyProgress QPushButton:pressed { background: %7; }"
    "QDialog#DialogBusyProgress QPushButton:disabled { background: %8; border-color: %9; color: %10; }";

QWidget* namedWidget(QWidget* parent, const char* name)
{
    auto* w = new QWidget(parent);
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

} // namespace

BusyProgressDialog::BusyProgressDialog(QWidget* parent, bool dark)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint)
{
    setObjectName(QStringLiteral("DialogBusyProgress"));
    setWindowModality(Qt::ApplicationModal);
    // Leaves the corners outside the content widget's 12px radius see-through instead of filling a
    // square window.
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedWidth(420);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    QWidget* content = namedWidget(this, "contentWidget");
    outer->addWidget(content);

    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(0);
    QWidget* header = namedWidget(content, "headerWidget");
    contentLayout->addWidget(header);
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(16, 0, 16, 0);
    titleLabel = new QLabel(header);
    titleLabel->setObjectName(QStringLiteral("label_title"));
    titleLabel->setAlignment(Qt::AlignCenter);
    headerLayout->addWidget(titleLabel, 1);

    QWidget* body = namedWidget(content, "bodyWidget");
    contentLayout->addWidget(body);
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(24, 20, 24, 20);
    bodyLayout->setSpacing(14);
    textLabel = new QLabel(body);
    textLabel->setObjectName(QStringLiteral("label_message"));
    textLabel->setWordWrap(true);
    bodyLayout->addWidget(textLabel);
    progressBar = new QProgressBar(body);
    progressBar->setObjectName(QStringLiteral("progressBar_busy"));
    progressBar->setTextVisible(true);
    progressBar->setFixedHeight(10);
    bodyLayout->addWidget(progressBar);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 4, 0, 0);
    buttons->addStretch(1);
    cancelButton = new QPushButton(tr("Cancel"), body);
    cancelButton->setObjectName(QStringLiteral("pushButton_cancel"));
    cancelButton->setCursor(Qt::PointingHandCursor);
    cancelButton->setFixedHeight(32);
    cancelButton->setMinimumWidth(96);
    buttons->addWidget(cancelButton);
    bodyLayout->addLayout(buttons);

    applyTheme(dark);
    // The button takes the same path as Escape and a close request, so reject is the one place
    // that decides and emits.
    connect(cancelButton, &QPushButton::clicked, this, &BusyProgressDialog::reject);
}

BusyProgressDialog::~BusyProgressDialog() = default;

void BusyProgressDialog::setTitle(const QString& title)
{
    // The frameless window has no title bar of its own, so the label shows the title; the window
    // title still serves the desktop.
    setWindowTitle(title);
    titleLabel->setText(title);
}

void BusyProgressDialog::setText(const QString& text)
{
    textLabel->setText(text);
}

void BusyProgressDialog::setRange(int minimum, int maximum)
{
    progressBar->setRange(minimum, maximum);
}

void BusyProgressDialog::setValue(int value)
{
    progressBar->setValue(value);
}

void BusyProgressDialog::setCancelVisible(bool visible)
{
    // Hiding the button alone would leave Escape working, so the choice is stored for reject to
    // test.
    cancelAllowed = visible;
    cancelButton->setVisible(visible);
}

void BusyProgressDialog::reset()
{
    // The range and the cancel setting survive a reset, so a caller reusing the dialog must set
    // them again if they differ.
    progressBar->reset();
    titleLabel->clear();
    textLabel->clear();
    setWindowTitle(QString());
}

QString BusyProgressDialog::styleSheetFor(bool dark)
{
    const theme::ThemePalette p = theme::currentPalette(dark);
    const auto c = [](const QColor& color) { return theme::cssColor(color); };
    // The first call fills %1 to %9 in one pass; the lowest markers left are then %10 and %11,
    // which the second call fills. The order of the arguments must follow the template's numbers.
    return QString::fromLatin1(kTemplate)
        .arg(c(p.SURFACE), c(p.PANEL), c(p.BORDER), c(p.TEXT), c(p.PRIMARY), c(p.NEUTRAL_HOVER),
             c(p.ACTIVE_SURFACE), c(p.DISABLED_SURFACE), c(p.DISABLED_BORDER))
        .arg(c(p.DISABLED_FOREGROUND), c(p.FOCUS));
}

void BusyProgressDialog::applyTheme(bool dark)
{
    setStyleSheet(styleSheetFor(dark));
    update();
}

void BusyProgressDialog::reject()
{
    // QDialog's close handling calls this too and ignores the close event if the dialog is still
    // visible afterwards, so returning early keeps it open.
    if (!cancelAllowed)
        return;
    // Directly connected slots run while the dialog is still shown; the base call then hides it
    // with the Rejected result.
    emit canceled();
    QDialog::reject();
}

} // namespace korvane::app::ui
