// The drawer's list page: the empty text, the cards in store order with their
// selection across rebuilds, the summary lines, plain-text names, and old
// cards deleted only later from the event loop.
#include "PresetDrawerFixture.h"

#include <QImage>
#include <QLineEdit>
#include <QScrollArea>
#include <QTextDocument>
#include <QToolButton>

namespace presets_test {
namespace {

using PresetCardsTest = DrawerTest;

// The drawer is opened on an empty store and filled afterwards, so rebuildCards() has to swap the
// empty text for the list on a drawer that is already showing. isHidden() reads each widget's own
// hide flag, whereas isVisible() would also depend on its parents.
TEST_F(PresetCardsTest, EmptyStoreShowsTheTextInsteadOfTheList)
{
    ui::PresetPanelDialog* drawer = openDrawer();
    EXPECT_TRUE(cards(drawer).isEmpty());
    EXPECT_TRUE(child<QScrollArea>(drawer, "presetScroll")->isHidden());
    auto* empty = child<QLabel>(drawer, "presetEmptyLabel");
    EXPECT_FALSE(empty->isHidden());
    EXPECT_EQ(empty->text(), QStringLiteral("No saved presets yet. Adjust Settings, then use the save icon to create one."));
    EXPECT_TRUE(drawer->selectedPresetId().isEmpty());

    addPreset("a", "Alpha", 1000);
    drawer->rebuildCards();
    EXPECT_FALSE(child<QScrollArea>(drawer, "presetScroll")->isHidden());
    EXPECT_TRUE(empty->isHidden());
    // Nothing called setSelectedPreset(); with no earlier selection the rebuild selects the first
    // card.
    EXPECT_EQ(drawer->selectedPresetId(), QStringLiteral("a"));
}

TEST_F(PresetCardsTest, RebuildKeepsTheSelectedCardWhileItsPresetExists)
{
    // The store keeps the newest preset first, so the falling times 3000, 2000 and 1000 give the
    // order a, b, c.
    addPreset("a", "Alpha", 3000);
    addPreset("b", "Beta", 2000);
    addPreset("c", "Gamma", 1000);
    ui::PresetPanelDialog* drawer = openDrawer();
    QStringList order;
    for (ui::PresetCard* card : cards(drawer))
        order << card->presetId();
    EXPECT_EQ(order, (QStringList{"a", "b", "c"}));
    EXPECT_EQ(selectedIds(drawer), QStringList{"a"});

    drawer->setSelectedPreset(QStringLiteral("b"));
    EXPECT_EQ(selectedIds(drawer), QStringList{"b"});
    drawer->rebuildCards();
    EXPECT_EQ(selectedIds(drawer), QStringList{"b"});
    EXPECT_EQ(drawer->selectedPresetId(), QStringLiteral("b"));

    // The preset is removed straight from the store, so the drawer learns of it only in the next
    // rebuild. The selected id then has no card, and the selection falls back to the first one.
    ASSERT_TRUE(store->remove("b").ok);
    drawer->rebuildCards();
    EXPECT_EQ(cards(drawer).size(), 2);
    EXPECT_EQ(selectedIds(drawer), QStringList{"a"});
    EXPECT_EQ(drawer->selectedPresetId(), QStringLiteral("a"));
}

TEST_F(PresetCardsTest, OldCardsAreDeletedLaterFromTheEventLoop)
{
    addPreset("a", "Alpha", 2000);
    addPreset("b", "Beta", 1000);
    ui::PresetPanelDialog* drawer = openDrawer();
    // QPointer turns null when the card is destroyed, which lets the checks below tell a card that
    // is merely detached from one that is deleted.
    QPointer<ui::PresetCard> old = cards(drawer).at(0);
    drawer->rebuildCards();
    ASSERT_FALSE(old.isNull());
    EXPECT_EQ(old->parent(), nullptr);
    EXPECT_FALSE(old->isVisible());
    EXPECT_FALSE(cards(drawer).contains(old.data()));
    // Runs the pending deleteLater() calls at once. Until then the old card is alive but has no
    // parent, is hidden and is out of the layout.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(old.isNull());

    // A rebuild from the clicked handler of a card's own delete button.
    ModalScript script({click("pushButton_confirm")});
    // The click makes the drawer replace the very card whose button is still emitting clicked.
    // Deleting that card at once would destroy the sender in the middle of its own signal, hence
    // the deferred deletion.
    QToolButton* remove = cards(drawer).at(0)->findChild<QToolButton*>(QStringLiteral("presetDeleteButton"));
    QTest::mouseClick(remove, Qt::LeftButton);
    EXPECT_EQ(script.seen(), 1);
    ASSERT_EQ(cards(drawer).size(), 1);
    EXPECT_EQ(cards(drawer).at(0)->presetId(), QStringLiteral("b"));
}

TEST_F(PresetCardsTest, SummaryLinesShowTheValues)
{
    // Starts from default settings and applies one change, so a row names only the fields in which
    // it differs.
    const auto with = [](auto change) {
        PresetSettings s;
        change(s);
        return s;
    };
    struct Case {
        const char* name;
        PresetSettings settings;
        QString image;
        QString frame;
        QString lens;
    };
    // The image line lists exposure, lightness, white balance, tint, contrast and saturation. An
    // exposure of 0.004 prints as +0.00 because the sign is taken from the value before rounding,
    // while exactly 0 has no plus.
    const Case cases[] = {
        {"defaults", {}, "Image: 0.00 EV · 0 · 6500K · 0.0 · 0 · 0", "Frame: Source · Fit", "Lens: Off"},
        {"small exposure gets its plus", with([](PresetSettings& s) { s.exposureCompensation = 0.004f; }),
         "Image: +0.00 EV · 0 · 6500K · 0.0 · 0 · 0", "Frame: Source · Fit", "Lens: Off"},
        {"exposure, tint and rounded halves",
         with([](PresetSettings& s) {
             // Halves round away from zero: contrast 2.5 shows as 3 and saturation -2.5 as -3.
             s.exposureCompensation = 1.5f;
             s.tint = -2.3f;
             s.contrast = 2.5f;
             s.saturation = -2.5f;
             s.lightness = -7;
             s.wb = 3200;
         }),
         "Image: +1.50 EV · -7 · 3200K · -2.3 · 3 · -3", "Frame: Source · Fit", "Lens: Off"},
        {"width without height", with([](PresetSettings& s) { s.outputWidth = 1920; }),
         "Image: 0.00 EV · 0 · 6500K · 0.0 · 0 · 0", "Frame: Source · Fit", "Lens: Off"},
        {"sized fill, vertical lens",
         with([](PresetSettings& s) {
             // The frame line shows a size only when both numbers are set; the row above, with
             // width 1920 and no height, still reads Source.
             s.outputWidth = 3840;
             s.outputHeight = 2160;
             s.fitRule = 1;
             s.anamorphicDirection = 1;
             s.anamorphicSqueezeFactor = 1.33f;
         }),
         "Image: 0.00 EV · 0 · 6500K · 0.0 · 0 · 0", "Frame: 3840 × 2160 · Fill", "Lens: Vertical 1.33"},
        {"crop", with([](PresetSettings& s) { s.fitRule = 2; }), "Image: 0.00 EV · 0 · 6500K · 0.0 · 0 · 0",
         "Frame: Source · Crop", "Lens: Off"},
        {"unknown fit rule and direction",
         with([](PresetSettings& s) {
             // Values outside the known ones fall back instead of leaving a blank: rule 5 reads as
             // Fit and direction 7 as Horizontal.
             s.fitRule = 5;
             s.anamorphicDirection = 7;
             s.anamorphicSqueezeFactor = 2.0f;
         }),
         "Image: 0.00 EV · 0 · 6500K · 0.0 · 0 · 0", "Frame: Source · Fit", "Lens: Horizontal 2.00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ui::presetSummaryLines(c.settings, false).split(QLatin1Char('\n')),
                  (QStringList{c.image, c.frame, c.lens}));
    }
    PresetSettings s;
    s.exposureCompensation = -0.5f;
    s.contrast = 10.4f;
    // Passing true selects the form that names each value. Only the first line is compared, and
    // contrast 10.4 rounds down to 10.
    EXPECT_EQ(ui::presetSummaryLines(s, true).section(QLatin1Char('\n'), 0, 0),
              QStringLiteral("Image: Exposure -0.50 EV · Lightness 0 · WB 6500K · Tint 0.0 · Contrast 10 · Saturation 0"));
}

TEST_F(PresetCardsTest, CardShowsTheSummaryAsParagraphsWithBoldHeads)
{
    // Three kinds of line: text that needs escaping, a line without a colon, which gets an empty
    // bold head, and the last line, whose bottom margin is 0 instead of 6.
    ui::PresetCard card(QStringLiteral("x"), QStringLiteral("Name"),
                        QStringLiteral("Image: a < b\nno colon here\nLens: Off"), QStringLiteral("tip"), nullptr);
    auto* summary = card.findChild<QLabel*>(QStringLiteral("presetSummary"));
    ASSERT_NE(summary, nullptr);
    EXPECT_EQ(summary->text(),
              QStringLiteral("<p style='margin:0 0 6px 0'><b>Image:</b> a &lt; b</p>"
                             "<p style='margin:0 0 6px 0'><b></b>no colon here</p>"
                             "<p style='margin:0 0 0px 0'><b>Lens:</b> Off</p>"));
    EXPECT_EQ(summary->toolTip(), QStringLiteral("tip"));
    // Without text interaction the label ignores mouse presses, so they go on to the card beneath
    // it.
    EXPECT_EQ(summary->textInteractionFlags(), Qt::NoTextInteraction);
}

TEST_F(PresetCardsTest, NamesArePaintedAsPlainTextAndElided)
{
    const QString tags = QStringLiteral("<b>Bold</b><i>x</i>");
    addPreset("a", tags.toStdString(), 2000);
    addPreset("b", std::string(30, 'W'), 1000);
    ui::PresetPanelDialog* drawer = openDrawer();

    // Renders the label and returns one past the rightmost column that differs from the
    // background, or 0 if nothing is drawn. The top right pixel stands for the background, so text
    // must not reach that corner.
    const auto inkWidth = [](QWidget* label) {
        const QImage image = label->grab().toImage();
        const QRgb ground = image.pixel(image.width() - 1, 0);
        int right = -1;
        for (int x = 0; x < image.width(); ++x)
            for (int y = 0; y < image.height(); ++y)
                if (image.pixel(x, y) != ground)
                    right = std::max(right, x);
        return right + 1;
    };
    auto* tagged = cards(drawer).at(0)->findChild<QLabel*>(QStringLiteral("presetName"));
    ASSERT_NE(tagged, nullptr);
    const int literal = tagged->fontMetrics().horizontalAdvance(tags);
    // Drawn as rich text the name would shrink to the few letters between the tags. The slack of 4
    // pixels allows for the bearings of the outer glyphs.
    EXPECT_NEAR(inkWidth(tagged), literal, 4);
    QTextDocument tip;
    tip.setHtml(tagged->toolTip());
    EXPECT_EQ(tip.toPlainText(), tags);

    auto* wide = cards(drawer).at(1)->findChild<QLabel*>(QStringLiteral("presetName"));
    ASSERT_NE(wide, nullptr);
    // The name must really be too wide, or the elision check below would prove nothing. text()
    // still returns the whole name, since the shortening happens only in painting.
    ASSERT_GT(wide->fontMetrics().horizontalAdvance(wide->text()), wide->contentsRect().width());
    EXPECT_LE(inkWidth(wide), wide->contentsRect().width());
    EXPECT_EQ(wide->toolTip(), QString(30, QLatin1Char('W')));
}

TEST_F(PresetCardsTest, PlainToolTipsKeepEveryCharacter)
{
    for (const QString& text : {QStringLiteral("Plain name"), QStringLiteral("<b>x</b>"),
                                QStringLiteral("a &amp; b"), QStringLiteral("&lt;tag&gt;")}) {
        SCOPED_TRACE(text.toStdString());
        const QString tip = ui::plainToolTip(text);
        // Qt decides by this same function whether a tool tip is rich text, so each tip is read
        // back here the way it would be displayed.
        if (Qt::mightBeRichText(tip)) {
            QTextDocument doc;
            doc.setHtml(tip);
            EXPECT_EQ(doc.toPlainText(), text);
        } else {
            EXPECT_EQ(tip, text);
        }
    }
}

TEST_F(PresetCardsTest, PressingACardOpensItsPresetAndLoadButtonsFollowTheLoadFlag)
{
    addPreset("a", "Alpha", 2000);
    addPreset("b", "Beta", 1000);
    ui::PresetPanelDialog* drawer = openDrawer();
    // The flag is set before the rebuild, so the new cards have to take it over when they are
    // made.
    drawer->setLoadEnabled(false);
    drawer->rebuildCards();
    for (ui::PresetCard* card : cards(drawer)) {
        EXPECT_FALSE(card->loadButton()->isEnabled());
        EXPECT_EQ(card->loadButton()->cursor().shape(), Qt::ArrowCursor);
    }
    // The press lands on the summary label of the second card and has to reach the card itself; it
    // both opens Beta and moves the selection away from Alpha.
    QTest::mouseClick(cards(drawer).at(1)->findChild<QLabel*>(QStringLiteral("presetSummary")), Qt::LeftButton);
    EXPECT_EQ(stack(drawer)->currentIndex(), 1);
    EXPECT_EQ(child<QLineEdit>(drawer, "presetNameEdit")->text(), QStringLiteral("Beta"));
    EXPECT_EQ(selectedIds(drawer), QStringList{"b"});
}

} // namespace
} // namespace presets_test
