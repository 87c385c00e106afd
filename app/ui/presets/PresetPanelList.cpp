// The drawer's list page: the header, the empty text, the scroll area of
// cards, rebuilding the cards and the selected card.
#include "app/ui/presets/PresetPanelDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/ui/presets/PresetCards.h"
#include "app/ui/presets/PresetStore.h"
#include "app/ui/theme/ThemedIcon.h"

namespace korvane::app::ui {

// Creates the widgets that rebuildCards later fills and switches. The empty text and the scroll
// area share the column with the same stretch, and since rebuildCards shows just one of them, the
// visible one takes the whole height under the header.
QWidget* PresetPanelDialog::buildListPage(QWidget* parent)
{
    auto* page = new QWidget(parent);
    page->setObjectName(QStringLiteral("presetListPage"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(28, 28, 28, 24);
    column->setSpacing(14);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(8);
    auto* title = new QLabel(tr("Presets"), page);
    title->setObjectName(QStringLiteral("presetPanelTitle"));
    title->setFixedHeight(34);
    header->addWidget(title);
    header->addStretch();
    listCloseButton = new QToolButton(page);
    listCloseButton->setObjectName(QStringLiteral("presetPanelClose"));
    listCloseButton->setCursor(Qt::PointingHandCursor);
    listCloseButton->setFocusPolicy(Qt::NoFocus);
    listCloseButton->setAutoRaise(true);
    listCloseButton->setFixedSize(24, 24);
    listCloseButton->setIconSize(QSize(16, 16));
    listCloseButton->setToolTip(tr("Close presets"));
    listCloseButton->setAccessibleName(tr("Close presets"));
    connect(listCloseButton, &QToolButton::clicked, this, &PresetPanelDialog::closeDrawer);
    header->addWidget(listCloseButton);
    column->addLayout(header);

    emptyLabel = new QLabel(tr("No saved presets yet. Adjust Settings, then use the save icon to create one."), page);
    emptyLabel->setObjectName(QStringLiteral("presetEmptyLabel"));
    emptyLabel->setWordWrap(true);
    emptyLabel->setAlignment(Qt::AlignCenter);
    column->addWidget(emptyLabel, 1);

    cardScroll = new QScrollArea(page);
    cardScroll->setObjectName(QStringLiteral("presetScroll"));
    cardScroll->setWidgetResizable(true);
    cardScroll->setFrameShape(QFrame::NoFrame);
    cardScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Made without a parent because setWidget below hands it to the scroll area, which owns it
    // from then on.
    cardHost = new QWidget;
    cardHost->setObjectName(QStringLiteral("presetCardHost"));
    cardLayout = new QVBoxLayout(cardHost);
    cardLayout->setContentsMargins(0, 0, 0, 0);
    cardLayout->setSpacing(12);
    // The stretch packs the cards at the top and has to stay the last item: rebuildCards removes
    // items until one is left and inserts new cards in front of it.
    cardLayout->addStretch(1);
    cardScroll->setWidget(cardHost);
    column->addWidget(cardScroll, 1);
    return page;
}

void PresetPanelDialog::rebuildCards()
{
    // cardLayout is null until buildListPage has run; such an early call, or one without a store,
    // leaves the page as it is.
    if (!store || !cardLayout)
        return;
    // The old cards go later from the event loop: this may run inside the
    // clicked handler of one of their buttons.
    while (cardLayout->count() > 1) {
        // takeAt gives up only the layout item, so the widget and the item each need their own
        // deletion. Taking index 0 while more than one item is left spares the stretch at the end.
        QLayoutItem* item = cardLayout->takeAt(0);
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
    // Drops the pointers to cards that are waiting for deletion, which applyCardSelection would
    // otherwise still touch.
    cards.clear();
    // A sorted copy, newest first, so front() further down is the most recently modified preset.
    const std::vector<Preset> presets = store->presets();

    bool found = false;
    for (const Preset& preset : presets) {
        // The handlers below capture this id by value, since the presets copy is gone by the time
        // a button is clicked.
        const QString id = QString::fromStdString(preset.id);
        auto* card = new PresetCard(id, QString::fromStdString(preset.name),
                                    presetSummaryLines(preset.settings, false),
                                    presetSummaryLines(preset.settings, true), cardHost);
        if (auto* remove = card->findChild<QToolButton*>(QStringLiteral("presetDeleteButton"))) {
            remove->setProperty("presetDeleteAction", true);
            remove->setIcon(theme::themedIcon(QStringLiteral(":/KORVANE/icon/action_remove.svg"), dark));
            connect(remove, &QToolButton::clicked, this, [this, id] { deletePreset(id); });
        }
        card->setSelected(selectedId == id);
        found = found || selectedId == id;
        connect(card->loadButton(), &QPushButton::clicked, this, [this, id] { requestLoad(id); });
        card->setActivationCallback([this, id] { loadDetailValues(id); });
        // Index count() - 1 is the stretch's place: with two cards the count is 3, so the third
        // card goes in at index 2 and the order of the presets is kept.
        cardLayout->insertWidget(cardLayout->count() - 1, card);
        cards.append(card);
    }
    // The selected preset no longer exists, or none was selected yet. The newest one takes over,
    // or the empty id when the list is empty, and the finished cards are updated to match.
    if (!found) {
        selectedId = presets.empty() ? QString() : QString::fromStdString(presets.front().id);
        applyCardSelection();
    }
    setLoadEnabled(loadEnabled);
    cardScroll->setVisible(!presets.empty());
    emptyLabel->setVisible(presets.empty());
}

// The cards are rebuilt first; then, if the preset in currentId is no longer in the store, the
// list page replaces the detail page. Passing null to findPreset asks only whether the preset
// exists.
void PresetPanelDialog::reloadPresets()
{
    rebuildCards();
    if (!currentId.isEmpty() && !findPreset(currentId, nullptr))
        showListPage();
}

// The id is not checked against the store. An unknown one leaves no card selected until the next
// rebuildCards falls back to the newest preset.
void PresetPanelDialog::setSelectedPreset(const QString& id)
{
    selectedId = id;
    applyCardSelection();
}

void PresetPanelDialog::applyCardSelection()
{
    for (PresetCard* card : std::as_const(cards))
        card->setSelected(card->presetId() == selectedId);
}

// Searches a fresh sorted copy of the store's list on every call. `preset` is left untouched when
// nothing matches.
bool PresetPanelDialog::findPreset(const QString& id, Preset* preset) const
{
    if (!store || id.isEmpty())
        return false;
    for (const Preset& candidate : store->presets()) {
        if (QString::fromStdString(candidate.id) == id) {
            if (preset)
                *preset = candidate;
            return true;
        }
    }
    return false;
}

} // namespace korvane::app::ui
