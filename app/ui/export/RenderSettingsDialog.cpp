/*
 * Builds the frameless render settings dialog, presets its controls from the first record and the
 * saved settings, and sizes the window to what they need. The constructor runs its stages in a
 * fixed order (widgets, provisional size, choices, final fit), because later stages use what
 * earlier ones set up. The body sits in a scroll area between the header and the button bar, so a
 * small screen shortens only the body. Clip rows are built on demand from the records the dialog
 * owns. The encoding signals are connected while the combo boxes are still empty, so presetting
 * them already runs the slots.
 */
#include "app/ui/export/RenderSettingsDialog.h"

#include <algorithm>

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QStyle>
#include <QVBoxLayout>

#include "app/ui/export/RenderDialogSizing.h"
#include "app/ui/theme/ThemePalette.h"
#include "app/ui/theme/ThemedIcon.h"
#include "app/ui/widgets/ElidedLabel.h"
#include "app/ui/widgets/ExportDirectories.h"
#include "app/ui/widgets/VisibleRowWidgets.h"
#include "app/ui/widgets/Toast.h"

namespace korvane::app::ui {

namespace {

// Leading gap that keeps the Browse and Cancel labels clear of the icons applyTheme puts before
// them.
const QChar kEmSpace(0x2003);

// Makes a container that style sheet rules can select by object name; WA_StyledBackground lets the
// style sheet paint the background of a plain QWidget. Callers that pass no parent rely on a later
// layout insertion to give the widget its owner.
QWidget* styledWidget(const char* name, QWidget* parent = nullptr)
{
    auto* widget = new QWidget(parent);
    widget->setObjectName(QLatin1String(name));
    widget->setAttribute(Qt::WA_StyledBackground, true);
    widget->setAutoFillBackground(false);
    return widget;
}

QLabel* sectionTitle(const QString& text)
{
    auto* label = new QLabel(text);
    label->setObjectName(QStringLiteral("sectionTitle"));
    label->setFixedHeight(24);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

// Takes the widget's own width hint out of the layout, so long contents cannot push the dialog
// wider. The body needs this because its scroll area has no horizontal bar to reach anything cut
// off.
void setIgnoredWidth(QWidget* widget)
{
    widget->setMinimumWidth(0);
    widget->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

// Stacks a caption over the field and adds the pair to the layout. The caption gets no parent
// here; it is adopted through the layout, which is already installed on a widget at each call in
// this file.
void addLabeledField(QBoxLayout* layout, const QString& label, QWidget* field, int stretch = 0)
{
    auto* pair = new QVBoxLayout;
    pair->setSpacing(2);
    auto* fieldLabel = new QLabel(label);
    fieldLabel->setObjectName(QStringLiteral("fieldLabel"));
    pair->addWidget(fieldLabel);
    pair->addWidget(field);
    layout->addLayout(pair, stretch);
}

// The box is returned empty. Without a focus policy it takes no keyboard focus from the line edits
// when clicked or tabbed past.
QComboBox* addLabeledCombo(QBoxLayout* layout, const QString& label, const char* name)
{
    auto* combo = new QComboBox;
    combo->setObjectName(QLatin1String(name));
    combo->setFocusPolicy(Qt::NoFocus);
    addLabeledField(layout, label, combo, 1);
    return combo;
}

QPushButton* makeDialogButton(const QString& text, bool primary, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setCursor(Qt::PointingHandCursor);
    // Push buttons inside a QDialog are auto-default unless told otherwise, and Return in a line
    // edit could then click one of them.
    button->setAutoDefault(false);
    button->setDefault(false);
    button->setFocusPolicy(Qt::NoFocus);
    button->setMinimumHeight(36);
    button->setMinimumWidth(primary ? 156 : 100);
    return button;
}

// Drops the cached size hints of the widget and of everything below it. Invalidating only the
// outer layout could leave stale hints in nested ones, and fitToContents would then measure old
// heights.
void invalidateLayoutsRecursively(QWidget* widget)
{
    if (QLayout* layout = widget->layout())
        layout->invalidate();
    widget->updateGeometry();
    // Direct children only, because the recursion itself reaches the deeper levels; a full search
    // would visit them repeatedly.
    for (QWidget* child : widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        invalidateLayoutsRecursively(child);
}

QRect availableArea(const QWidget* widget)
{
    if (QScreen* screen = widget->screen())
        return screen->availableGeometry();
    if (QScreen* primary = QGuiApplication::primaryScreen())
        return primary->availableGeometry();
    // A default QRect is invalid, which the sizing functions take as having no screen.
    return {};
}

} // namespace

// Takes seconds since the epoch, with 0 reserved for an unknown time. On a machine set to UTC,
// time 86400 with mode 0 gives "Imported 1970-01-02 00:00:00"; a mode above 0 says "Copied"
// instead.
QString clipTimeText(int64_t importTime, int importMode)
{
    if (importTime == 0)
        return RenderSettingsDialog::tr("Import time unavailable");
    const QString how = importMode > 0 ? RenderSettingsDialog::tr("Copied") : RenderSettingsDialog::tr("Imported");
    const QString when = QDateTime::fromSecsSinceEpoch(importTime).toLocalTime().toString(
        QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // Both texts go in with one arg call, so a percent sign in the first cannot be mistaken for a
    // place marker of the second.
    return RenderSettingsDialog::tr("%1 %2").arg(how, when);
}

// typedNames_ gets one empty entry per record. Its size is read from records_, not from the
// moved-from parameter, which works because records_ is declared earlier in the class and so is
// initialized first.
RenderSettingsDialog::RenderSettingsDialog(std::vector<RenderTaskSettings> records, int themeMode,
                                           QWidget* parent, bool editMode)
    : QDialog(parent), records_(std::move(records)), themeMode_(static_cast<unsigned char>(themeMode)),
      editMode_(editMode), typedNames_(records_.size())
{
    setObjectName(QStringLiteral("DialogRenderSettings"));
    setWindowFlag(Qt::FramelessWindowHint, true);
    setAttribute(Qt::WA_TranslucentBackground, true);
    setWindowTitle(tr("Render Settings"));
    // Holds only until fitToContents sets its own minimum, which can be lower on a small screen.
    setMinimumSize(640, 480);

    buildUi();
    setInitialSize();
    // loadInitialChoices reads the first record, so an empty list has to skip it.
    if (!records_.empty())
        loadInitialChoices();
    fitToContents();
}

// Members are destroyed before the QWidget base deletes its children, so a row maker left to that
// later clean-up would outlive records_. Without records clipRows_ is still null, and deleting
// null does nothing.
RenderSettingsDialog::~RenderSettingsDialog()
{
    // The row maker reads the records: it goes before they do.
    delete clipRows_;
    clipRows_ = nullptr;
    removeOverlay();
}

// Stacks header, divider, scrolling body and button bar without margins or spacing. Only the
// scroll area has a stretch factor, so it takes up the changes in window height.
void RenderSettingsDialog::buildUi()
{
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(buildHeader());

    auto* divider = new QFrame(this);
    divider->setObjectName(QStringLiteral("headerDivider"));
    divider->setFrameShape(QFrame::NoFrame);
    divider->setFixedHeight(1);
    root->addWidget(divider);

    scrollArea_ = new QScrollArea(this);
    // The body follows the viewport's width, which is why its height can be asked for at that
    // width in fitToContents.
    scrollArea_->setWidgetResizable(true);
    scrollArea_->setFrameShape(QFrame::NoFrame);
    scrollArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Off only during construction; setInitialSize may switch it to as-needed, and fitToContents
    // does so in the end.
    scrollArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    // Created without a parent because setWidget below hands ownership to the scroll area.
    bodyWidget_ = new QWidget;
    bodyWidget_->setObjectName(QStringLiteral("bodyWidget"));
    setIgnoredWidth(bodyWidget_);
    auto* body = new QVBoxLayout(bodyWidget_);
    body->setContentsMargins(20, 6, 20, 8);
    body->setSpacing(6);
    // With no records the clip section is left out, and clipTable_ and clipRows_ stay null.
    if (!records_.empty()) {
        body->addWidget(buildClipsSection());
        body->addWidget(makeSectionDivider());
    }
    body->addWidget(buildOutputSection());
    body->addWidget(makeSectionDivider());
    body->addWidget(buildEncodingSection());
    // Collects spare height at the bottom, so the sections stay together at the top.
    body->addStretch(1);
    scrollArea_->setWidget(bodyWidget_);
    root->addWidget(scrollArea_, 1);

    root->addWidget(buildButtonBar());
    // The name field exists only once the output section is built, so it is connected after that.
    connectNameField();
    // Comes last because applyTheme sets icons on buttons from both the output section and the
    // button bar, with no null checks.
    applyTheme(themeMode_);
}

// The native frame is switched off, so this row stands where a title bar would be. Its events pass
// through the dialog's eventFilter first.
QWidget* RenderSettingsDialog::buildHeader()
{
    QWidget* header = styledWidget("headerWidget", this);
    header->setFixedHeight(34);
    Toast::markTitleRow(header);
    header->installEventFilter(this);
    auto* layout = new QHBoxLayout(header);
    layout->setContentsMargins(20, 0, 20, 0);
    layout->setSpacing(8);

    titleLabel_ = new QLabel(editMode_ ? tr("Edit Render Task") : tr("Export / Render"), header);
    titleLabel_->setObjectName(QStringLiteral("titleLabel"));
    titleLabel_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QFont font = titleLabel_->font();
    font.setPointSize(12);
    font.setWeight(QFont::Normal);
    titleLabel_->setFont(font);
    layout->addWidget(titleLabel_, 1);

    const int count = static_cast<int>(records_.size());
    // Only a count of exactly one takes the singular; zero gives "0 Clips".
    clipCountLabel_ = new QLabel(count == 1 ? tr("1 Clip") : tr("%1 Clips").arg(count), header);
    clipCountLabel_->setObjectName(QStringLiteral("clipCountLabel"));
    clipCountLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(clipCountLabel_);
    return header;
}

// Builds a header row above a list without a header of its own. The header repeats the margins of
// 12, the spacing of 8 and the 3 to 2 stretch of makeClipRow; change them together or the columns
// drift apart.
QWidget* RenderSettingsDialog::buildClipsSection()
{
    auto* section = new QWidget;
    section->setObjectName(QStringLiteral("renderClipsSection"));
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(sectionTitle(tr("RENDER CLIPS")));

    QWidget* tableHeader = styledWidget("clipsTableHeader");
    tableHeader->setAutoFillBackground(true);
    tableHeader->setFixedHeight(32);
    auto* headerLayout = new QHBoxLayout(tableHeader);
    headerLayout->setContentsMargins(12, 0, 12, 0);
    headerLayout->setSpacing(8);
    auto* nameHead = new QLabel(tr("FILENAME"));
    nameHead->setObjectName(QStringLiteral("clipsTableHeaderLabel"));
    auto* timeHead = new QLabel(tr("CREATED"));
    timeHead->setObjectName(QStringLiteral("clipsTableHeaderLabel"));
    timeHead->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    headerLayout->addWidget(nameHead, 3);
    headerLayout->addWidget(timeHead, 2);
    layout->addWidget(tableHeader);

    // One to four rows are shown at 36 pixels each: three records give a list of 108 in a frame of
    // 110, while seven give 144 in 146 and scroll.
    const int rows = std::clamp(static_cast<int>(records_.size()), 1, 4);
    auto* frame = new QFrame;
    frame->setObjectName(QStringLiteral("clipsTableFrame"));
    auto* frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(0, 0, 1, 1);
    frameLayout->setSpacing(0);
    frame->setFixedHeight(rows * 36 + 2);

    clipTable_ = new QListWidget(frame);
    clipTable_->setObjectName(QStringLiteral("clipsTable"));
    clipTable_->setFrameShape(QFrame::NoFrame);
    clipTable_->setFixedHeight(rows * 36);
    clipTable_->setContentsMargins(0, 0, 0, 0);
    clipTable_->setSpacing(0);
    clipTable_->setStyleSheet(QStringLiteral("QListWidget::item { margin: 0px; padding: 0px; }"));
    clipTable_->setUniformItemSizes(true);
    clipTable_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    clipTable_->setSelectionMode(QAbstractItemView::SingleSelection);
    clipTable_->setFocusPolicy(Qt::NoFocus);
    frameLayout->addWidget(clipTable_);
    populateClipTable();
    {
        // Selects the first row without emitting a change signal; currentClipIndex_ already starts
        // at 0, so nothing has to react.
        const QSignalBlocker block(clipTable_);
        clipTable_->setCurrentRow(0);
    }
    layout->addWidget(frame, 0, Qt::AlignTop);
    return section;
}

// Fills the list with one bare item per record, in record order. makeClipRow relies on that order,
// since it uses an item's row as the index into records_.
void RenderSettingsDialog::populateClipTable()
{
    clipTable_->clear();
    // The row maker and its scroll connection are made once and kept, so filling the table again
    // does not connect twice.
    if (!clipRows_) {
        // A long selection gets row widgets only near the table's view.
        clipRows_ = new VisibleRowWidgets(clipTable_, [this](QListWidgetItem* item) { return makeClipRow(item); });
        connect(clipTable_->verticalScrollBar(), &QScrollBar::valueChanged, clipRows_, &VisibleRowWidgets::update);
    }
    for (size_t i = 0; i < records_.size(); ++i) {
        auto* item = new QListWidgetItem(clipTable_);
        // The item has no widget to measure until its row is built, so the height is given here.
        // It must match the 36 pixels of makeClipRow and of the table's height.
        item->setSizeHint(QSize(0, 36));
        clipRows_->adopt(item);
    }
    // Up to four records fit the table exactly; from the fifth on a scroll bar may appear.
    clipTable_->setVerticalScrollBarPolicy(records_.size() < 5 ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
}

// Builds the widget for one list item from its record as it is now. It can run long after the
// table was filled, when scrolling brings a row into view.
QWidget* RenderSettingsDialog::makeClipRow(QListWidgetItem* item)
{
    const int i = clipTable_->row(item);
    // row() gives -1 for an item that is not in the list; such an item gets no widget.
    if (i < 0 || i >= static_cast<int>(records_.size()))
        return nullptr;
    const RenderTaskSettings& record = records_[static_cast<size_t>(i)];
    QWidget* row = styledWidget("clipTableRow");
    row->setFixedHeight(36);
    // Lets clicks fall through to the list underneath, which does the selecting; otherwise the row
    // widget would catch them.
    row->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 0, 12, 0);
    layout->setSpacing(8);
    layout->setAlignment(Qt::AlignVCenter);

    // A long name ends in an ellipsis at the width its column gets.
    auto* name = new ElidedLabel(row);
    name->setText(QString::fromStdString(record.fileName));
    name->setObjectName(QStringLiteral("clipTableFilename"));
    // File names are shown literally; automatic detection could read one containing tags as rich
    // text.
    name->setTextFormat(Qt::PlainText);
    name->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // With its width hint ignored, the name gets its share of the row and elides there instead of
    // widening the row.
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(name, 3);

    auto* time = new QLabel(clipTimeText(record.importedAt, record.sourceImportIndex), row);
    time->setObjectName(QStringLiteral("clipTableCell"));
    time->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    time->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    layout->addWidget(time, 2);

    // Worked out at build time, so a row first made after the selection moved still starts with
    // the right state.
    row->setProperty("selectedClip", i == currentClipIndex_);
    row->setToolTip(item->toolTip());
    return row;
}

// Takes 11 pixels of height: 8 above the line, the line itself and 2 below.
QWidget* RenderSettingsDialog::makeSectionDivider()
{
    QWidget* container = styledWidget("sectionDividerContainer");
    auto* layout = new QVBoxLayout(container);
    layout->setContentsMargins(0, 8, 0, 2);
    auto* line = new QFrame(container);
    line->setObjectName(QStringLiteral("sectionDivider"));
    line->setFrameShape(QFrame::NoFrame);
    line->setFixedHeight(1);
    layout->addWidget(line);
    return container;
}

// Builds the folder row and the file name card. The error and hint labels are created up front but
// hidden, and hidden widgets take no room in a layout, so they add height only while shown.
QWidget* RenderSettingsDialog::buildOutputSection()
{
    QWidget* section = styledWidget("outputLocationSection");
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(sectionTitle(tr("OUTPUT LOCATION")));

    auto* rootRow = new QWidget;
    rootRow->setObjectName(QStringLiteral("outputRootRow"));
    auto* rowLayout = new QHBoxLayout(rootRow);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(8);
    outputRootEdit_ = new QLineEdit(rootRow);
    outputRootEdit_->setObjectName(QStringLiteral("outputRootEdit"));
    outputRootEdit_->setPlaceholderText(tr("Choose an export folder..."));
    rowLayout->addWidget(outputRootEdit_, 1);
    browseButton_ = new QPushButton(QString(kEmSpace) + tr("Browse"), rootRow);
    browseButton_->setObjectName(QStringLiteral("browseButton"));
    browseButton_->setIconSize(QSize(14, 14));
    browseButton_->setCursor(Qt::PointingHandCursor);
    browseButton_->setAutoDefault(false);
    browseButton_->setDefault(false);
    browseButton_->setFocusPolicy(Qt::NoFocus);
    rowLayout->addWidget(browseButton_);
    connect(browseButton_, &QPushButton::clicked, this, &RenderSettingsDialog::onBrowseClicked);
    addLabeledField(layout, tr("Output root"), rootRow);

    outputRootError_ = new QLabel(tr("Path not found"), section);
    outputRootError_->setObjectName(QStringLiteral("outputRootError"));
    outputRootError_->hide();
    layout->addWidget(outputRootError_);

    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("filenameCard"));
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(0, 0, 0, 0);
    cardLayout->setSpacing(2);
    filenameEdit_ = new QLineEdit(card);
    filenameEdit_->setObjectName(QStringLiteral("filenameCardEdit"));
    filenameEdit_->setPlaceholderText(tr("Enter output filename…"));
    cardLayout->addWidget(filenameEdit_);
    filenameHint_ = new ElidedLabel(card);
    filenameHint_->setObjectName(QStringLiteral("filenameHint"));
    filenameHint_->setWordWrap(false);
    filenameHint_->hide();
    cardLayout->addWidget(filenameHint_);
    filenameError_ = new QLabel(
        tr("Invalid file name. Avoid these characters: / \\ : * ? \" < > |. It cannot be \".\" or \"..\" and "
           "must be 255 characters or fewer."),
        card);
    filenameError_->setObjectName(QStringLiteral("filenameError"));
    // Wrapping makes this label's height depend on its width, one reason why the dialog's height
    // is measured at the real viewport width.
    filenameError_->setWordWrap(true);
    filenameError_->hide();
    cardLayout->addWidget(filenameError_);
    addLabeledField(layout, tr("Output file"), card);
    return section;
}

// Builds the format box and, indented below it, the panel with the three boxes that refine it. The
// boxes stay empty here; loadInitialChoices starts filling them.
QWidget* RenderSettingsDialog::buildEncodingSection()
{
    QWidget* section = styledWidget("encodingSettingsSection");
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(sectionTitle(tr("ENCODING SETTINGS")));
    formatCombo_ = addLabeledCombo(layout, tr("Format"), "formatCombo");

    QWidget* optionsRow = styledWidget("encodingOptionsRow");
    // The width hint is ignored at each level from this row down to the fields, since a single
    // level left out would pass its contents' width back up.
    setIgnoredWidth(optionsRow);
    auto* rowLayout = new QHBoxLayout(optionsRow);
    rowLayout->setContentsMargins(16, 0, 0, 0);
    rowLayout->setSpacing(0);
    auto* panel = new QFrame(optionsRow);
    panel->setObjectName(QStringLiteral("encodingOptionsPanel"));
    setIgnoredWidth(panel);
    auto* panelLayout = new QHBoxLayout(panel);
    panelLayout->setContentsMargins(0, 10, 12, 10);
    panelLayout->setSpacing(12);
    auto* accent = new QFrame(panel);
    accent->setObjectName(QStringLiteral("encodingOptionsAccent"));
    accent->setFixedWidth(3);
    accent->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    panelLayout->addWidget(accent);

    QWidget* content = styledWidget("encodingContentWidget", panel);
    setIgnoredWidth(content);
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(6);
    QWidget* fields = styledWidget("encodingFieldsWidget", content);
    setIgnoredWidth(fields);
    auto* fieldsLayout = new QHBoxLayout(fields);
    fieldsLayout->setContentsMargins(0, 0, 0, 0);
    fieldsLayout->setSpacing(8);
    containerCombo_ = addLabeledCombo(fieldsLayout, tr("Container"), "containerCombo");
    profileCombo_ = addLabeledCombo(fieldsLayout, tr("Type / Profile"), "profileCombo");
    qualityCombo_ = addLabeledCombo(fieldsLayout, tr("Quality"), "qualityCombo");
    contentLayout->addWidget(fields);

    encodingHint_ = new QLabel(content);
    encodingHint_->setObjectName(QStringLiteral("encodingHint"));
    encodingHint_->setWordWrap(true);
    QSizePolicy hintPolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // A new QSizePolicy starts with height-for-width off, and assigning it would drop the flag
    // that word wrapping depends on, so it is set explicitly.
    hintPolicy.setHeightForWidth(true);
    encodingHint_->setSizePolicy(hintPolicy);
    encodingHint_->hide();
    contentLayout->addWidget(encodingHint_);
    panelLayout->addWidget(content, 1);
    rowLayout->addWidget(panel, 1);
    layout->addWidget(optionsRow);

    // Changes made by code emit this signal too, so filling or presetting the boxes also reaches
    // these slots.
    connect(formatCombo_, &QComboBox::currentIndexChanged, this, &RenderSettingsDialog::onFormatChanged);
    connect(qualityCombo_, &QComboBox::currentIndexChanged, this, [this] { updateBitrateEstimate(); });
    connect(profileCombo_, &QComboBox::currentIndexChanged, this, [this] { updateBitrateEstimate(); });
    return section;
}

// Puts Cancel at the left edge and the two committing buttons at the right, with the stretch
// between them.
QWidget* RenderSettingsDialog::buildButtonBar()
{
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("buttonBar"));
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(20, 14, 20, 18);
    layout->setSpacing(10);
    cancelButton_ = makeDialogButton(QString(kEmSpace) + tr("Cancel"), false, bar);
    cancelButton_->setObjectName(QStringLiteral("cancelButton"));
    cancelButton_->setIconSize(QSize(22, 14));
    addToQueueButton_ = makeDialogButton(QStringLiteral(" ") + tr("Add to Export Queue"), true, bar);
    addToQueueButton_->setObjectName(QStringLiteral("addToQueueButton"));
    addToQueueButton_->setIconSize(QSize(14, 14));
    exportNowButton_ = makeDialogButton(QStringLiteral(" ") + tr("Export Now"), true, bar);
    exportNowButton_->setObjectName(QStringLiteral("exportNowButton"));
    exportNowButton_->setIconSize(QSize(30, 16));
    layout->addWidget(cancelButton_);
    layout->addStretch(1);
    layout->addWidget(addToQueueButton_);
    layout->addWidget(exportNowButton_);
    // QDialog::reject ends in the virtual done, so cancelling also goes through this class's
    // override of it.
    connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);
    connect(addToQueueButton_, &QPushButton::clicked, this, &RenderSettingsDialog::onAddToQueueClicked);
    connect(exportNowButton_, &QPushButton::clicked, this, &RenderSettingsDialog::onExportNowClicked);
    return bar;
}

// Gives the window a plausible size before its content is known; fitToContents corrects it
// afterwards. On an available area of 1366 x 768, two clips open at 800 x 655.
void RenderSettingsDialog::setInitialSize()
{
    const QRect avail = availableArea(this);
    bool scrolls = false;
    const int height = renderDialogInitialHeight(static_cast<int>(records_.size()), avail, &scrolls);
    if (scrolls)
        scrollArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    resize(renderDialogInitialWidth(avail), height);
}

// Presets the controls from the first record, which speaks for all the clips. For a new export the
// choices remembered in QSettings then override the record's encoding choices; in edit mode the
// record's own values stand.
void RenderSettingsDialog::loadInitialChoices()
{
    const RenderTaskSettings& first = records_.front();
    QSettings settings;
    if (!first.outputDir.empty()) {
        outputRootEdit_->setText(QString::fromStdString(first.outputDir));
    } else {
        // Used only when the record names no folder. If this is empty as well, the field keeps its
        // placeholder.
        const QString last = lastExportDirectory(settings);
        if (!last.isEmpty())
            outputRootEdit_->setText(last);
    }
    if (first.useOutputNameOverride && !first.outputNameOverride.empty()) {
        // Signals are blocked so that showing the stored name does not count as a new entry.
        const QSignalBlocker block(filenameEdit_);
        filenameEdit_->setText(QString::fromStdString(first.outputNameOverride));
    }

    populateFormats();
    // Entries are matched by their data, not their position. A value the box does not offer leaves
    // the current choice alone, so an outdated setting does no harm.
    const auto selectByData = [](QComboBox* combo, int value) {
        const int index = combo->findData(value);
        if (index >= 0)
            combo->setCurrentIndex(index);
    };
    if (!editMode_ && settings.contains(QStringLiteral("renderSettings/lastFormat")))
        selectByData(formatCombo_, settings.value(QStringLiteral("renderSettings/lastFormat")).toInt());
    // Called directly because a box emits no signal when the selected index is already current,
    // and the format's dependent state would then not be set up.
    onFormatChanged(formatCombo_->currentIndex());
    // The format is settled before the other three boxes are set; if this changes it, the signal
    // runs onFormatChanged again before they get their values.
    if (editMode_)
        selectByData(formatCombo_, first.codecIndex);
    selectByData(containerCombo_, first.containerIndex);
    selectByData(profileCombo_, first.profileIndex);
    selectByData(qualityCombo_, first.qualityIndex);
    // Comes after the record's values so that a remembered one wins where it is offered. With
    // quality 1 in the record and 2 remembered, the box ends on 2, or stays on 1 if it has no
    // entry for 2.
    if (!editMode_) {
        const std::pair<const char*, QComboBox*> remembered[] = {
            {"renderSettings/lastContainer", containerCombo_},
            {"renderSettings/lastProfile", profileCombo_},
            {"renderSettings/lastQuality", qualityCombo_},
        };
        for (const auto& [key, combo] : remembered) {
            if (settings.contains(QLatin1String(key)))
                selectByData(combo, settings.value(QLatin1String(key)).toInt());
        }
    }
    // Refreshed once more at the end, when the folder, name and encoding choices are all in place.
    updateOutputNameHints();
    updateBitrateEstimate();
}

// Sizes the window in two passes, because wrapped labels have a height only once their width is
// known. The first pass settles the width from size hints; the second measures the body at the
// resulting viewport width and corrects the height. Then the window is centred and kept on the
// screen.
void RenderSettingsDialog::fitToContents()
{
    auto* root = qobject_cast<QBoxLayout*>(layout());
    if (!root || !scrollArea_->widget())
        return;
    invalidateLayoutsRecursively(bodyWidget_);
    if (bodyWidget_->layout())
        bodyWidget_->layout()->activate();
    root->invalidate();
    root->activate();

    // Adds up everything except the scroll area. With buttons at their minimum of 36 that is 34
    // for the header, 1 for the divider and 68 for the button bar, 103 in all.
    int chrome = root->contentsMargins().top() + root->contentsMargins().bottom();
    int items = 0;
    for (int i = 0; i < root->count(); ++i) {
        QLayoutItem* item = root->itemAt(i);
        if (item->isEmpty())
            continue;
        ++items;
        if (item->widget() != scrollArea_)
            chrome += item->sizeHint().height();
    }
    // Visible items have one gap fewer than their number, so four would add three spacings; with
    // the root's spacing of 0 nothing is added.
    if (items >= 2 && root->spacing() > 0)
        chrome += (items - 1) * root->spacing();
    // The body's hint stands in for the scroll area's own, which Qt caps and which would
    // understate a tall body.
    const int desired = chrome + bodyWidget_->sizeHint().height();

    const QRect avail = availableArea(this);
    // Stays invalid without a parent, and so imposes no limit.
    QSize parentContents;
    QWidget* parentWindow = parentWidget() ? parentWidget()->window() : nullptr;
    if (parentWindow)
        parentContents = parentWindow->contentsRect().size();
    const DialogSizeLimits limits = renderDialogSizeLimits(avail, parentContents, width(), desired);
    // Must come before resize, which cannot go below the minimum in force; the 640 x 480 from the
    // constructor would otherwise hold on a small screen.
    setMinimumSize(limits.minWidth, limits.minHeight);
    const int h0 = std::max(limits.minHeight, std::min(desired, limits.maxHeight));
    const int w = std::max(limits.minWidth, std::min(limits.maxWidth, width()));
    resize(w, std::min(h0, limits.maxHeight));

    // Lays the window out at its new width now, so that the viewport width read below is current.
    root->activate();
    QLayout* bodyLayout = bodyWidget_->layout();
    const int body = bodyLayout && bodyLayout->hasHeightForWidth()
                         ? bodyLayout->totalHeightForWidth(scrollArea_->viewport()->width())
                         : bodyWidget_->sizeHint().height();
    scrollArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // For example, a chrome of 103 and a body of 500 give 603; if a label wraps onto another line
    // of 16 pixels at the real width, the result is 619, within the limits.
    resize(w, std::max(limits.minHeight, std::min(limits.maxHeight, body + chrome)));

    QRect frame = frameGeometry();
    // Centred on the parent window if there is one, otherwise on the available screen area.
    if (parentWindow)
        frame.moveCenter(parentWindow->frameGeometry().center());
    else if (avail.isValid())
        frame.moveCenter(avail.center());
    if (avail.isValid()) {
        // Right and bottom are corrected first, left and top last, so that the top-left corner
        // wins if the frame is larger than the area. A frame 900 wide on a screen from 0 to 799
        // moves to -100, then back to 0.
        if (frame.right() > avail.right())
            frame.moveRight(avail.right());
        if (frame.bottom() > avail.bottom())
            frame.moveBottom(avail.bottom());
        if (frame.left() < avail.left())
            frame.moveLeft(avail.left());
        if (frame.top() < avail.top())
            frame.moveTop(avail.top());
    }
    move(frame.topLeft());
}

// Can be called again on a finished dialog: it replaces the button icons and schedules a repaint,
// leaving choices and size untouched. The buttons must already exist.
void RenderSettingsDialog::applyTheme(int themeMode)
{
    themeMode_ = static_cast<unsigned char>(themeMode);
    // Zero means light; any other stored value means dark.
    const bool dark = themeMode_ != 0;
    const theme::ThemePalette palette = theme::currentPalette(dark);
    browseButton_->setIcon(theme::themedIcon(QStringLiteral(":/KORVANE/icon/action_folder.svg"), dark));
    cancelButton_->setIcon(theme::themedIcon(QStringLiteral(":/KORVANE/icon/action_close.svg"), dark));
    // When editing a queued item this button saves rather than queues, so it carries the check
    // icon instead.
    addToQueueButton_->setIcon(theme::themedIcon(
        editMode_ ? palette.brandIcons[theme::ActionCheckBrandIcon] : QStringLiteral(":/KORVANE/icon/action_queue_add.svg"),
        dark));
    exportNowButton_->setIcon(theme::themedIcon(palette.brandIcons[theme::ActionExportCompactBrandIcon], dark));
    update();
}

} // namespace korvane::app::ui
