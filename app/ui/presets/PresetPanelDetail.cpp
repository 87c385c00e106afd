// The drawer's detail page: the editors of one preset, the snapshot that tells
// unsaved edits apart, the unsaved-changes guard and saving.
#include "app/ui/presets/PresetPanelDialog.h"

#include <cmath>

#include <QComboBox>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/ui/WindowActivation.h"
#include "app/ui/presets/PresetCards.h"
#include "app/ui/presets/PresetStore.h"
#include "app/ui/theme/ThemedIcon.h"
#include "app/ui/widgets/ConfirmDialog.h"
#include "app/ui/widgets/NumberInput.h"
#include "app/ui/widgets/StyledTooltip.h"

namespace korvane::app::ui {

namespace {

// Serves as the item data of the Custom entry, where the other entries carry a "WxH" text. It
// marks the case in which the two number boxes supply the size.
const QString kCustomResolution = QStringLiteral("custom");
constexpr int kRefusedKeyHintMs = 1400;
// An ASCII control character between the parts keeps neighbouring values apart: "1" and "23"
// joined must not look like "12" and "3".
constexpr QChar kSnapshotSeparator(0x1F);

// A framed group of editors that never shrinks below its given height.
class PresetParameterGroup : public QFrame {
public:
    PresetParameterGroup(QWidget* parent, const QString& name, int minimum)
        : QFrame(parent)
        , minimumHeight(minimum)
    {
        setObjectName(name);
        setProperty("presetParameterGroup", true);
    }
    ~PresetParameterGroup() override = default;

    // Raises the content's own minimum to the group's floor but does not cap it: with a floor of
    // 104, content needing 90 reports 104 and content needing 130 reports 130.
    QSize minimumSizeHint() const override
    {
        QSize hint = QFrame::minimumSizeHint();
        hint.setHeight(std::max(hint.height(), minimumHeight));
        return hint;
    }

private:
    // Inside this class the name hides QWidget::minimumHeight(), so the bare word means this
    // floor.
    int minimumHeight;
};

QLabel* sectionLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("presetSectionLabel"));
    return label;
}

// A field label above its editor.
QVBoxLayout* field(const QString& label, QWidget* editor, QWidget* parent)
{
    // Created without a parent, so the caller must add it to a layout, which then takes ownership.
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* text = new QLabel(label, parent);
    text->setObjectName(QStringLiteral("presetFieldLabel"));
    column->addWidget(text);
    column->addWidget(editor);
    return column;
}

// A group with its title and a two-column grid of fields.
QGridLayout* parameterGroup(QWidget* page, const QString& name, const QString& title, int minimum,
                            QVBoxLayout** groupColumn)
{
    auto* group = new PresetParameterGroup(page, name, minimum);
    auto* column = new QVBoxLayout(group);
    column->setContentsMargins(11, 11, 11, 11);
    column->setSpacing(12);
    column->addWidget(sectionLabel(title, group));
    auto* grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(10);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    column->addLayout(grid);
    // Appends to the page's existing layout, so the page needs one before the first call, and
    // groups appear in call order.
    page->layout()->addWidget(group);
    // A caller that wants further rows below the grid asks for the column; the frame group puts
    // its custom size row there.
    if (groupColumn)
        *groupColumn = column;
    return grid;
}

QSpinBox* intEditor(QWidget* parent, const char* name, int lo, int hi, int step, int value = 0)
{
    auto* box = new QSpinBox(parent);
    box->setObjectName(QLatin1String(name));
    // The range must precede the value: a fresh QSpinBox spans 0 to 99, so 6500 set first would be
    // cut to 99. The default value 0 is likewise moved to the nearest bound if the range excludes
    // it.
    box->setRange(lo, hi);
    box->setSingleStep(step);
    box->setValue(value);
    return box;
}

// A decimal editor reads a point or a comma and shows a point on every
// machine; a value typed outside the range becomes the nearest bound, and a
// refused key is explained next to the editor.
QDoubleSpinBox* doubleEditor(QWidget* parent, const char* name, const QString& label, double lo, double hi,
                             double step, int decimals, const bool* dark)
{
    auto* box = new DecimalSpinBox(parent);
    box->setObjectName(QLatin1String(name));
    // Precision comes before the range because QDoubleSpinBox rounds its bounds to the current
    // number of decimals.
    box->setDecimals(decimals);
    box->setRange(lo, hi);
    box->setSingleStep(step);
    box->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    // The inner line edit is looked up as a child because QAbstractSpinBox keeps its lineEdit()
    // accessor protected.
    if (QLineEdit* edit = box->findChild<QLineEdit*>()) {
        // The theme flag is captured as a pointer, so a hint shown after a theme switch reads the
        // new value. The flag must therefore outlive the box; here it is a member of the dialog
        // that holds the editors.
        QObject::connect(edit, &QLineEdit::inputRejected, box, [box, label, dark] {
            const QString text = numberRefusalText(label, {box->decimals(), box->minimum(), box->maximum()},
                                                   box->lastRefusal());
            showStyledTooltip(box, box->mapToGlobal(QPoint(0, box->height())), text, *dark);
            // Passing the box as context cancels the delayed call if the box is destroyed within
            // the delay.
            QTimer::singleShot(kRefusedKeyHintMs, box, [] { hideStyledTooltip(); });
        });
    }
    return box;
}

QComboBox* comboEditor(QWidget* parent, const char* name)
{
    auto* combo = new QComboBox(parent);
    combo->setObjectName(QLatin1String(name));
    // These three settings let the combo shrink to its grid column. Otherwise the longest entry,
    // such as a resolution with its size, would dictate the width of the page, which has no
    // horizontal scroll bar.
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    combo->setMinimumContentsLength(1);
    combo->setMinimumWidth(0);
    return combo;
}

// Selects the entry carrying the given data. A value without an entry falls back to the first one:
// a fit rule of 7 would show as Fit, and saving would then store 0.
void selectData(QComboBox* combo, const QVariant& data)
{
    const int index = combo->findData(data);
    combo->setCurrentIndex(index < 0 ? 0 : index);
}

QToolButton* headerButton(QWidget* parent, const char* name, const QString& tip, int iconSize)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setCursor(Qt::PointingHandCursor);
    // Keeps the button out of the Tab order and leaves the focus in the current editor on a click.
    button->setFocusPolicy(Qt::NoFocus);
    button->setAutoRaise(true);
    button->setFixedSize(24, 24);
    button->setIconSize(QSize(iconSize, iconSize));
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    return button;
}

} // namespace

// Builds the page once and stores its editors in members that loading, snapshot and saving read
// later. The page's column layout has to exist before buildParameterGroups, which appends to it.
QScrollArea* PresetPanelDialog::buildDetailPage(QWidget* parent)
{
    auto* scroll = new QScrollArea(parent);
    scroll->setObjectName(QStringLiteral("presetDetailScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("presetDetailPage"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(28, 24, 28, 24);
    column->setSpacing(10);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(8);
    backButton = headerButton(page, "presetBackButton", tr("Back to presets"), 15);
    backButton->setIcon(theme::themedIcon(QStringLiteral(":/KORVANE/icon/back_to_presets.svg"), dark));
    connect(backButton, &QToolButton::clicked, this, &PresetPanelDialog::showListPage);
    header->addWidget(backButton);
    detailTitle = new QLabel(page);
    detailTitle->setObjectName(QStringLiteral("presetDetailTitle"));
    // Names are typed by the user; automatic format detection could otherwise render markup-like
    // text as rich text.
    detailTitle->setTextFormat(Qt::PlainText);
    detailTitle->setFixedHeight(38);
    header->addWidget(detailTitle);
    header->addStretch();
    QToolButton* remove = makePresetDeleteButton(page, dark);
    remove->setObjectName(QStringLiteral("presetDetailDelete"));
    remove->setProperty("presetDeleteAction", true);
    // The id is read at click time, so the one button serves whichever preset the page currently
    // shows.
    connect(remove, &QToolButton::clicked, this, [this] { deletePreset(currentId); });
    header->addWidget(remove);
    // Gets no icon here; applyTheme sets it, which the constructor calls once both pages exist.
    detailCloseButton = headerButton(page, "presetPanelClose", tr("Close presets"), 16);
    connect(detailCloseButton, &QToolButton::clicked, this, &PresetPanelDialog::closeDrawer);
    header->addWidget(detailCloseButton);
    column->addLayout(header);

    auto* nameBlock = new QWidget(page);
    nameBlock->setFixedHeight(58);
    auto* nameColumn = new QVBoxLayout(nameBlock);
    nameColumn->setContentsMargins(0, 0, 0, 0);
    nameColumn->setSpacing(4);
    nameColumn->addWidget(sectionLabel(tr("PRESET NAME"), nameBlock));
    nameEdit = new QLineEdit(nameBlock);
    nameEdit->setObjectName(QStringLiteral("presetNameEdit"));
    // QLineEdit applies the limit to setText as well, so a 34-character name would arrive here cut
    // to 30 while the title shows it whole.
    nameEdit->setMaxLength(30);
    connect(nameEdit, &QLineEdit::textChanged, this, &PresetPanelDialog::clearNameErrorWhenValid);
    nameColumn->addWidget(nameEdit);
    column->addWidget(nameBlock);

    buildParameterGroups(page);

    errorLabel = new QLabel(page);
    errorLabel->setObjectName(QStringLiteral("presetErrorLabel"));
    errorLabel->setTextFormat(Qt::PlainText);
    errorLabel->setWordWrap(true);
    errorLabel->hide();
    column->addWidget(errorLabel);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(10);
    auto* save = new QPushButton(tr("SAVE CHANGES"), page);
    save->setObjectName(QStringLiteral("presetSaveButton"));
    save->setCursor(Qt::PointingHandCursor);
    connect(save, &QPushButton::clicked, this, &PresetPanelDialog::saveChanges);
    buttons->addWidget(save, 1);
    detailLoadButton = new QPushButton(tr("LOAD"), page);
    detailLoadButton->setObjectName(QStringLiteral("presetDetailLoadButton"));
    detailLoadButton->setProperty("primaryAction", true);
    detailLoadButton->setCursor(Qt::PointingHandCursor);
    // Goes through requestLoad, whose guard asks about unsaved edits first; the edits on screen
    // are not loaded unless they are saved.
    connect(detailLoadButton, &QPushButton::clicked, this, [this] { requestLoad(currentId); });
    buttons->addWidget(detailLoadButton, 1);
    column->addLayout(buttons);
    column->addStretch(1);

    // The scroll area takes ownership of the page, which was created without a parent.
    scroll->setWidget(page);
    return scroll;
}

// Creates the three groups of editors and wires the dependencies between them: the resolution
// choice shows or hides the custom size row, and the fit and desqueeze choices together decide
// which lens editors are usable.
void PresetPanelDialog::buildParameterGroups(QWidget* page)
{
    QGridLayout* image = parameterGroup(page, QStringLiteral("presetRawGroup"), tr("Image"), 238, nullptr);
    exposureEdit = doubleEditor(page, "presetExposure", tr("Exposure"), -5.0, 12.0, 0.05, 2, &dark);
    lightnessEdit = intEditor(page, "presetLightness", -100, 100, 1);
    wbEdit = intEditor(page, "presetWb", 2000, 11000, 100, 6500);
    tintEdit = doubleEditor(page, "presetTint", tr("CC"), -16.0, 16.0, 0.1, 1, &dark);
    contrastEdit = intEditor(page, "presetContrast", -100, 100, 1);
    saturationEdit = intEditor(page, "presetSaturation", -100, 100, 1);
    image->addLayout(field(tr("Exposure"), exposureEdit, page), 0, 0);
    image->addLayout(field(tr("Lightness"), lightnessEdit, page), 0, 1);
    image->addLayout(field(tr("WB / K"), wbEdit, page), 1, 0);
    image->addLayout(field(tr("CC"), tintEdit, page), 1, 1);
    image->addLayout(field(tr("Contrast"), contrastEdit, page), 2, 0);
    image->addLayout(field(tr("Saturation"), saturationEdit, page), 2, 1);

    QVBoxLayout* frameColumn = nullptr;
    QGridLayout* frame = parameterGroup(page, QStringLiteral("presetFrameGroup"), tr("FRAME"), 104, &frameColumn);
    resolutionCombo = comboEditor(page, "presetResolution");
    // "0x0" follows the same pattern as the real sizes, so a preset with width 0 and height 0
    // finds Source by the ordinary lookup.
    resolutionCombo->addItem(tr("Source"), QStringLiteral("0x0"));
    const struct {
        const char* text;
        int width;
        int height;
    } sizes[] = {
        {QT_TR_NOOP("4K UHD (%1x%2)"), 3840, 2160}, {QT_TR_NOOP("DCI 4K (%1x%2)"), 4096, 2160},
        {QT_TR_NOOP("1080p (%1x%2)"), 1920, 1080},  {QT_TR_NOOP("DCI 2K (%1x%2)"), 2048, 1080},
        {QT_TR_NOOP("720p (%1x%2)"), 1280, 720},
    };
    // QT_TR_NOOP only marks the texts for translation, and tr() here does the work. The label
    // becomes "1080p (1920x1080)" and the data "1920x1080", the exact form that loadDetailValues
    // searches for and saveChanges splits.
    for (const auto& size : sizes)
        resolutionCombo->addItem(tr(size.text).arg(size.width).arg(size.height),
                                 QStringLiteral("%1x%2").arg(size.width).arg(size.height));
    resolutionCombo->addItem(tr("Custom"), kCustomResolution);
    fitCombo = comboEditor(page, "presetFit");
    // The numbers are the stored fitRule values, and updateDesqueezeHint tests for 1, so they must
    // not be renumbered with the order of the entries.
    fitCombo->addItem(tr("Fit"), 0);
    fitCombo->addItem(tr("Fill"), 1);
    fitCombo->addItem(tr("Crop"), 2);
    frame->addLayout(field(tr("Resolution"), resolutionCombo, page), 0, 0);
    frame->addLayout(field(tr("Fit"), fitCombo, page), 0, 1);

    auto* customRow = new QWidget(page);
    customRow->setObjectName(QStringLiteral("presetCustomResolution"));
    auto* customLayout = new QHBoxLayout(customRow);
    customLayout->setContentsMargins(0, 0, 0, 0);
    customLayout->setSpacing(12);
    // The step of 2 governs the arrows, not typing: from 1920 they go to 1922, while a typed 1921
    // is accepted by the editor itself.
    customWidthEdit = intEditor(customRow, "presetCustomWidth", 1280, 4608, 2, 1920);
    customWidthEdit->setAccessibleName(tr("Custom width"));
    customHeightEdit = intEditor(customRow, "presetCustomHeight", 720, 3072, 2, 1080);
    customHeightEdit->setAccessibleName(tr("Custom height"));
    customLayout->addWidget(customWidthEdit, 1);
    customLayout->addWidget(new QLabel(QStringLiteral("\u00D7"), customRow));
    customLayout->addWidget(customHeightEdit, 1);
    // Hidden by hand because the first entry, Source, is already current and the connection below
    // reacts only to later changes.
    customRow->hide();
    frameColumn->addWidget(customRow);
    connect(resolutionCombo, &QComboBox::currentIndexChanged, customRow, [this, customRow] {
        customRow->setVisible(resolutionCombo->currentData().toString() == kCustomResolution);
    });

    QGridLayout* lens = parameterGroup(page, QStringLiteral("presetLensGroup"), tr("ANAMORPHIC LENS"), 104, nullptr);
    desqueezeCombo = comboEditor(page, "presetDesqueeze");
    desqueezeCombo->addItem(tr("Off"), 0);
    desqueezeCombo->addItem(tr("Vertical"), 1);
    desqueezeCombo->addItem(tr("Horizontal"), 2);
    ratioEdit = doubleEditor(page, "presetRatio", tr("Ratio"), 1.0, 2.5, 0.01, 2, &dark);
    ratioEdit->setEnabled(false);
    lens->addLayout(field(tr("Desqueeze"), desqueezeCombo, page), 0, 0);
    lens->addLayout(field(tr("Ratio"), ratioEdit, page), 0, 1);
    // Both combos run the same update because the ratio depends on the two of them together.
    const auto hint = [this] { updateDesqueezeHint(fitCombo, desqueezeCombo, ratioEdit); };
    connect(fitCombo, &QComboBox::currentIndexChanged, this, hint);
    connect(desqueezeCombo, &QComboBox::currentIndexChanged, this, hint);
    // Adding the first entries changed the indices before the connections existed, so the initial
    // state has to be set once directly.
    hint();
}

// Fills the editors from a preset, records the result as the unedited state and turns to the
// detail page. An unknown id leaves the page and the current preset as they were.
void PresetPanelDialog::loadDetailValues(const QString& id)
{
    Preset preset;
    if (!stack || !findPreset(id, &preset))
        return;
    // Must be set before the name editor is filled: its change handler may check the name for
    // duplicates, and that check skips the preset with currentId. With the old id, the preset's
    // own name would count as taken.
    currentId = id;
    setSelectedPreset(id);
    const QString name = QString::fromStdString(preset.name);
    detailTitle->setText(name);
    nameEdit->setText(name);

    const PresetSettings& s = preset.settings;
    exposureEdit->setValue(s.exposureCompensation);
    lightnessEdit->setValue(s.lightness);
    wbEdit->setValue(s.wb);
    tintEdit->setValue(s.tint);
    // The editor holds whole numbers while the setting is fractional; std::lround takes halves
    // away from zero, so 12.5 shows as 13 and -12.5 as -13.
    contrastEdit->setValue(static_cast<int>(std::lround(s.contrast)));
    saturationEdit->setValue(static_cast<int>(std::lround(s.saturation)));

    // Three cases follow: 1920x1080 is in the list and gets selected, 2000x1500 is not and goes to
    // the custom boxes, and a size with a zero side such as 1920x0 falls back to Source.
    const int sized = resolutionCombo->findData(QStringLiteral("%1x%2").arg(s.outputWidth).arg(s.outputHeight));
    if (sized >= 0) {
        resolutionCombo->setCurrentIndex(sized);
    } else if (s.outputWidth > 0 && s.outputHeight > 0) {
        // The boxes limit what they take, so a stored width of 1000 shows as 1280.
        customWidthEdit->setValue(s.outputWidth);
        customHeightEdit->setValue(s.outputHeight);
        resolutionCombo->setCurrentIndex(resolutionCombo->findData(kCustomResolution));
    } else {
        resolutionCombo->setCurrentIndex(0);
    }
    selectData(fitCombo, static_cast<int>(s.fitRule));
    selectData(desqueezeCombo, static_cast<int>(s.anamorphicDirection));
    ratioEdit->setValue(s.anamorphicSqueezeFactor);
    updateDesqueezeHint(fitCombo, desqueezeCombo, ratioEdit);

    errorLabel->clear();
    // Hiding the label is enough to silence clearNameErrorWhenValid, even if errorIsAboutName is
    // still set from the previous preset.
    errorLabel->hide();
    // Taken from the filled editors, not from the preset, because the editors round and clamp. A
    // contrast of 12.4 shows as 12, and comparing with the stored value would report an edit
    // nobody made.
    cleanSnapshot = detailSnapshot();
    stack->setCurrentIndex(1);
}

// Joins the editor contents into one text, so that "has anything changed" becomes a string
// comparison with cleanSnapshot. An editor added to the page must be added here too, or its
// changes would be lost without a question.
QString PresetPanelDialog::detailSnapshot() const
{
    const auto number = [](double v) { return QString::number(v, 'g', 16); };
    QStringList parts{
        nameEdit->text(),
        number(exposureEdit->value()),
        number(tintEdit->value()),
        number(ratioEdit->value()),
        QString::number(lightnessEdit->value()),
        QString::number(wbEdit->value()),
        QString::number(contrastEdit->value()),
        QString::number(saturationEdit->value()),
        resolutionCombo->currentData().toString(),
        fitCombo->currentData().toString(),
        desqueezeCombo->currentData().toString(),
    };
    // The custom size counts only while Custom is chosen, so numbers left in the hidden row are no
    // edit. The typed text is used instead of the value: with 1920 replaced by an unfinished "19",
    // the value is still 1920 but the text already differs.
    if (resolutionCombo->currentData().toString() == kCustomResolution)
        parts << customWidthEdit->text() << customHeightEdit->text();
    return parts.join(kSnapshotSeparator);
}

// Returns true when the caller may leave the page. It asks only if the detail page is showing and
// differs from its snapshot, and it may run a nested event loop, so callers must recheck state
// they tested before the call.
bool PresetPanelDialog::confirmLeaveUnsaved()
{
    if (!stack || stack->currentIndex() != 1 || detailSnapshot() == cleanSnapshot)
        return true;
    // The dialog can be destroyed while the box runs its event loop; the guarded pointers turn
    // null then, whereas plain ones would dangle.
    QPointer<PresetPanelDialog> self(this);
    QPointer<ConfirmDialog> box = new ConfirmDialog(this, dark);
    box->setTitle(tr("Unsaved preset changes"));
    box->setMessage(tr("Save your changes before leaving this preset?"), false);
    box->setCancelText(tr("CANCEL"));
    box->setAlternateText(tr("DISCARD"));
    box->setConfirmText(tr("SAVE"));
    box->makeCancelDefault();
    resetButtonHover(this, false);
    int answer = 0;
    {
        // The scope ends this helper as soon as the box has closed, before the box is deleted.
        const KeyboardReturn keyboard(this);
        answer = box->exec();
    }
    // No member may be touched on this path, since the dialog no longer exists.
    if (!self)
        return false;
    resetButtonHover(this, true);
    // The box is a child of this dialog and would otherwise stay alive until the dialog goes.
    delete box.data();

    // Answer 0 stays on the page, 1 saves, and any other answer discards.
    if (answer == 0)
        return false;
    if (answer == 1) {
        saveChanges();
        // A successful save ends on the list page, index 0. A failed one stays on the detail page
        // with its message showing, so leaving is refused.
        return stack->currentIndex() == 0;
    }
    // Discarding accepts the current contents as unedited, without resetting the editors. This
    // matters to requestLoad, which passes the guard and then calls closeDrawer, which runs it
    // again: the second pass finds no difference and does not ask twice.
    cleanSnapshot = detailSnapshot();
    return true;
}

void PresetPanelDialog::showListPage()
{
    if (!confirmLeaveUnsaved())
        return;
    stack->setCurrentIndex(0);
    if (!selectedId.isEmpty())
        setSelectedPreset(selectedId);
}

// Applies the editors to a copy of the preset, checks it, writes it to the store and returns to
// the list. Each failure leaves the page open with the edits intact and a message under them.
void PresetPanelDialog::saveChanges()
{
    Preset preset;
    // Starting from the found preset preserves whatever has no editor here, such as the id.
    if (!store || currentId.isEmpty() || !findPreset(currentId, &preset))
        return;
    // Only errors flagged as being about the name are withdrawn while the name is being typed; a
    // settings or store error stays.
    const auto fail = [this](const QString& text, bool aboutName = false) {
        errorLabel->setText(text);
        errorLabel->show();
        errorIsAboutName = aboutName;
    };
    const QString name = nameEdit->text().trimmed();

    PresetSettings& s = preset.settings;
    s.exposureCompensation = static_cast<float>(exposureEdit->value());
    s.lightness = lightnessEdit->value();
    s.wb = wbEdit->value();
    s.tint = static_cast<float>(tintEdit->value());
    s.contrast = static_cast<float>(contrastEdit->value());
    s.saturation = static_cast<float>(saturationEdit->value());
    const QString resolution = resolutionCombo->currentData().toString();
    if (resolution == kCustomResolution) {
        // Commits text still being typed before the value is read. An unfinished "19" is below the
        // minimum and reverts to the box's previous value.
        customWidthEdit->interpretText();
        customHeightEdit->interpretText();
        s.outputWidth = customWidthEdit->value();
        s.outputHeight = customHeightEdit->value();
    } else if (const QStringList size = resolution.split(QLatin1Char('x')); size.size() == 2) {
        s.outputWidth = size.at(0).toInt();
        s.outputHeight = size.at(1).toInt();
    }
    s.fitRule = static_cast<uint32_t>(fitCombo->currentData().toInt());
    s.anamorphicDirection = static_cast<uint32_t>(desqueezeCombo->currentData().toInt());
    s.anamorphicSqueezeFactor = static_cast<float>(ratioEdit->value());

    // The order decides which message wins: a missing name comes first, then invalid settings,
    // then a name already in use. A preset with a bad setting and a duplicate name thus reports
    // the setting.
    if (name.isEmpty()) {
        fail(presetNameProblem(name), true);
        return;
    }
    if (const std::vector<std::string> problems = validatePresetSettings(s); !problems.empty()) {
        // Shows just the first problem; the next one appears on the following attempt.
        fail(tr("Cannot save preset: %1").arg(QString::fromStdString(problems.front())));
        return;
    }
    if (const QString problem = presetNameProblem(name); !problem.isEmpty()) {
        fail(problem, true);
        return;
    }

    preset.name = name.toStdString();
    preset.modifiedAtMs = static_cast<uint64_t>(QDateTime::currentMSecsSinceEpoch());
    if (const PresetStoreResult saved = store->upsert(preset); !saved.ok) {
        fail(tr("Failed to save preset: %1").arg(QString::fromStdString(saved.error)));
        return;
    }
    // Has to precede showListPage, whose guard would otherwise see the saved edits as unsaved and
    // ask about them.
    cleanSnapshot = detailSnapshot();
    // The cards are rebuilt first, so that the selection call works with the new ones.
    rebuildCards();
    setSelectedPreset(currentId);
    showListPage();
}

// Returns the message to show, or an empty text if the name is acceptable. Expects a trimmed name.
// The comparison ignores case, so "noon" clashes with "Noon".
QString PresetPanelDialog::presetNameProblem(const QString& name) const
{
    if (name.isEmpty())
        return tr("Enter a preset name.");
    if (!store)
        return QString();
    for (const Preset& other : store->presets()) {
        // Skipping the current preset lets it keep its name or change just the case of it.
        if (QString::fromStdString(other.id) != currentId
            && QString::fromStdString(other.name).compare(name, Qt::CaseInsensitive) == 0)
            return tr("A preset named \u201C%1\u201D already exists.").arg(name);
    }
    return QString();
}

// Runs on each change of the name field, but acts only while a name error is visible. It therefore
// corrects a message shown by a failed save and does not raise new ones during typing.
void PresetPanelDialog::clearNameErrorWhenValid()
{
    if (!errorIsAboutName || errorLabel->isHidden())
        return;
    if (const QString problem = presetNameProblem(nameEdit->text().trimmed()); !problem.isEmpty()) {
        // The kind of problem can change while typing: emptying a duplicate name swaps the message
        // for the one about a missing name.
        errorLabel->setText(problem);
        return;
    }
    errorLabel->clear();
    errorLabel->hide();
    errorIsAboutName = false;
}

// Derives the state of both lens editors from the two combo choices. The stored choices and the
// ratio are not altered, so they are back in use when Fill is left again.
void updateDesqueezeHint(QComboBox* fit, QComboBox* desqueeze, QDoubleSpinBox* ratio)
{
    if (!fit || !desqueeze || !ratio)
        return;
    const bool fill = fit->currentData().toInt() == 1;
    // Fit with Vertical enables both editors, Fit with Off enables the direction alone, and Fill
    // disables both whatever the direction.
    const bool ratioOn = !fill && desqueeze->currentData().toInt() != 0;
    desqueeze->setEnabled(!fill);
    ratio->setEnabled(ratioOn);
    const auto cursorFor = [](QWidget* editor, bool enabled) {
        if (enabled)
            editor->setCursor(Qt::PointingHandCursor);
        else
            editor->unsetCursor();
    };
    cursorFor(desqueeze, !fill);
    cursorFor(ratio, ratioOn);
    if (fill) {
        const QString tip =
            QObject::tr("Desqueeze is inactive in Fill mode. Choose Fit or Crop to apply desqueeze.");
        desqueeze->setToolTip(tip);
        ratio->setToolTip(tip);
    } else {
        desqueeze->setToolTip(QObject::tr("Choose which axis should be desqueezed for preview and RGB exports."));
        ratio->setToolTip(QObject::tr("Disabled while direction is Off; the stored ratio is retained."));
    }
}

} // namespace korvane::app::ui
