// Small window services: the window and title-bar caption, the reverse
// marker of clip titles, the font fitting of combo boxes, the switch into
// clip selection mode, the view transform of a queue item and the (inert)
// queue-item modifier slot. GUI thread only.
#include "app/ui/mainwindow/MainWindow.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionComboBox>

#include <algorithm>

#include "app/export/model/ExportQueueModel.h"
#include "app/ui/lists/ImportQueuePanelController.h"
#include "app/ui/widgets/PreservingListWidget.h"
#include "app/ui/view/GLViewWindow.h"
#include "app/ui/widgets/CustomTitleBar.h"

namespace {

const QString kProductPrefix = QStringLiteral("KORVANE Ruro \u2014 ");
// A title without a clip: the product title and the page context only.
const QString kProductContextPrefix = QStringLiteral("KORVANE Ruro [");
constexpr char kSkipDisplayFit[] = "skipDisplayFit";
constexpr char kBaseDisplayFont[] = "baseDisplayFont";

} // namespace

void MainWindow::updateWindowTitle()
{
    const QString diag = diagnosticsOverlayText();
    if (titleBar) {
        // The bar puts the product title in front itself; without a clip
        // the page follows it with no dash.
        const bool pageOnly = !baseWindowTitle.startsWith(kProductPrefix) &&
                              baseWindowTitle.startsWith(kProductContextPrefix);
        QString name = baseWindowTitle;
        if (name.startsWith(kProductPrefix))
            name = name.mid(kProductPrefix.size());
        else if (pageOnly)
            name = name.mid(kProductContextPrefix.size() - 1);
        if (!diag.isEmpty())
            name += QStringLiteral(" | ") + diag;
        if (pageOnly)
            titleBar->setPageTitle(name);
        else
            titleBar->setTitle(name);
        setWindowTitle(baseWindowTitle);
        return;
    }
    setWindowTitle(showFps ? baseWindowTitle + QStringLiteral(" | ") + diag : baseWindowTitle);
}

QString MainWindow::appendReverseSuffix(const QString& title, const UiParams* options)
{
    static const QString kSuffix = QStringLiteral(" [REV]");
    if (!options || options->playbackOrder != 1 || title.endsWith(kSuffix))
        return title;
    return title + kSuffix;
}

// Shrinks a combo's font until its current text fits the edit field, never
// below a floor; the open list keeps the unshrunk font.
void MainWindow::fitDisplayFonts(QComboBox* combo)
{
    if (!combo || combo->property(kSkipDisplayFit).toBool())
        return;
    QFont base;
    const QVariant stored = combo->property(kBaseDisplayFont);
    if (stored.isValid() && stored.canConvert<QFont>()) {
        base = stored.value<QFont>();
    } else {
        base = combo->font();
        combo->setProperty(kBaseDisplayFont, base);
    }
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.editable = combo->isEditable();
    option.currentText = combo->currentText();
    int width = combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo).width();
    if (width <= 0)
        width = std::max(combo->width() - 32, 0);

    const bool resolution = combo->objectName() == QLatin1String("comboBox_frame_resolution");
    const int minPoints = resolution ? 7 : 9;
    const int minPixels = resolution ? 9 : 11;
    QFont font = base;
    while (QFontMetrics(font).horizontalAdvance(combo->currentText()) > width) {
        if (font.pointSize() > 0) {
            if (font.pointSize() <= minPoints)
                break;
            font.setPointSize(font.pointSize() - 1);
        } else if (font.pixelSize() > 0) {
            if (font.pixelSize() <= minPixels)
                break;
            font.setPixelSize(font.pixelSize() - 1);
        } else {
            break;
        }
    }
    combo->setFont(font);
    if (QAbstractItemView* view = combo->view())
        view->setFont(base);
}

// Widens a combo, never narrows it, until each of its items shows whole in
// its unshrunk font: the font fitting above is the last resort, not the
// layout.
void MainWindow::reserveComboTextWidth(QComboBox* combo)
{
    if (!combo)
        return;
    combo->ensurePolished();
    const QVariant stored = combo->property(kBaseDisplayFont);
    const QFontMetrics metrics(stored.canConvert<QFont>() ? stored.value<QFont>() : combo->font());
    int text = 0;
    for (int i = 0; i < combo->count(); ++i)
        text = std::max(text, metrics.horizontalAdvance(combo->itemText(i)));
    // What the style leaves around the edit field (frame, padding, arrow).
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.editable = combo->isEditable();
    option.rect = QRect(0, 0, std::max(combo->width(), 200), std::max(combo->height(), 1));
    const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
    const int around = field.width() > 0 ? option.rect.width() - field.width() : 32;
    const int need = text + around;
    if (need > combo->minimumWidth()) {
        combo->setMinimumWidth(need);
        keepSettingsPanelWhole();
    }
}

void MainWindow::enterClipSelectMode()
{
    importSelectionMode = true;
    if (ui.label_import_name)
        ui.label_import_name->show();
    if (clipSelectButton)
        clipSelectButton->hide();
    if (clipSelectAllButton)
        clipSelectAllButton->show();
    if (clipDoneButton)
        clipDoneButton->show();
    if (QHBoxLayout* header = ui.horizontalLayout_import_header) {
        header->invalidate();
        header->activate();
    }
    applyLeftPanelRequirement();
    if (QListWidget* list = ui.listWidget_import) {
        {
            // A flag write changes no check: the per-row reaction (which
            // counts the whole list) is not needed; the box follows once.
            const QSignalBlocker blocker(list);
            for (int r = 0; r < list->count(); ++r) {
                QListWidgetItem* item = list->item(r);
                item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            }
        }
        if (importQueueController) {
            importQueueController->setImportCheckBoxesVisible(true);
            importQueueController->syncSelectAllCheckState(list, ui.checkBox_import_all);
        }
        list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    }
    updateClipsSelectedLabel();
    scheduleDeferredUiRefresh();
}


