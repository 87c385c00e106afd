// The render settings dialog: its window, clip table and sizing, the offered
// formats and the bit-rate hint, and closing with Escape.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QScrollArea>
#include <QSettings>
#include <QStandardItemModel>
#include <QRegularExpression>
#include <QTest>
#include <QTextLayout>

#include <memory>

#include "app/ui/export/RenderDialogSizing.h"
#include "app/ui/export/RenderSettingsDialog.h"
#include "app/ui/widgets/ElidedLabel.h"
#include "RenderDialogFixtures.h"

namespace ui = korvane::app::ui;

namespace {

using korvane::test::renderClips;
using RenderSettingsDialogTest = korvane::test::RenderDialogTest;

// The defaults give a 1920x1080 clip at 24 frames a second, so a test passes only the values its
// case depends on.
RenderTaskSettings clip(const std::string& name, int width = 1920, int height = 1080, float fps = 24.0f)
{
    return korvane::test::renderClip(name, width, height, fps);
}

std::vector<RenderTaskSettings> clips(int count)
{
    return renderClips(count);
}

// `text` laid out as a word-wrapping label lays it out at `width` pixels, a
// line each.
QStringList wrappedLines(const QString& text, const QFont& font, int width)
{
    QTextLayout layout(text, font);
    QTextOption option;
    // With word wrap, a word too wide for the line runs over it instead of being split, so text
    // joined by no-break spaces stays whole even at the narrowest widths tried.
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    // The width has to be set before the next createLine call, since it decides where the current
    // line ends and so where the next one starts. createLine gives an invalid line once the text
    // is used up, which ends the loop. The pieces keep their trailing spaces, so joined together
    // they give the whole text again.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        lines << text.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    return lines;
}

// The dialog is built but not shown here, so the heights must already follow from the number of
// clips when the constructor returns.
TEST_F(RenderSettingsDialogTest, WindowAndClipTableFollowTheRecordCount)
{
    struct Case {
        int records;
        const char* count;
        int frameHeight;
        Qt::ScrollBarPolicy scroll;
    };
    // The table is 2 px lower than its frame: 38 - 2 = 36 for one clip and 146 - 2 = 144 for
    // seven. 144 is four times 36, not seven times, which goes with the scroll bar being allowed
    // only for the longer list.
    const Case cases[] = {
        {1, "1 Clip", 38, Qt::ScrollBarAlwaysOff},
        {7, "7 Clips", 146, Qt::ScrollBarAsNeeded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        ui::RenderSettingsDialog dialog(clips(c.records), 1, nullptr);
        EXPECT_EQ(dialog.objectName(), "DialogRenderSettings");
        EXPECT_EQ(dialog.windowTitle(), "Render Settings");
        EXPECT_TRUE(dialog.windowFlags() & Qt::FramelessWindowHint);
        EXPECT_EQ(child<QLabel>(&dialog, "titleLabel")->text(), "Export / Render");
        EXPECT_EQ(child<QLabel>(&dialog, "clipCountLabel")->text(), c.count);
        EXPECT_EQ(child<QFrame>(&dialog, "clipsTableFrame")->height(), c.frameHeight);
        auto* table = child<QListWidget>(&dialog, "clipsTable");
        EXPECT_EQ(table->count(), c.records);
        EXPECT_EQ(table->height(), c.frameHeight - 2);
        EXPECT_EQ(table->verticalScrollBarPolicy(), c.scroll);
        EXPECT_EQ(table->currentRow(), 0);
        // No button has been pressed yet, so the action is still 0.
        EXPECT_EQ(dialog.action(), 0);
    }
}

// A long selection keeps clip-row widgets near the table's view only; the
// row of a clip chosen far down shows its name, output tip and mark.
TEST_F(RenderSettingsDialogTest, ALongSelectionMakesClipRowsNearTheViewOnly)
{
    constexpr int kRecords = 300;
    auto records = clips(kRecords);
    // The number in the name is the row, so the text clip250.krvc further down proves that the
    // widget found belongs to row 250.
    for (int i = 0; i < kRecords; ++i)
        records[static_cast<size_t>(i)].fileName = "clip" + std::to_string(i) + ".krvc";
    ui::RenderSettingsDialog dialog(std::move(records), 0, nullptr);
    dialog.show();
    // Which rows are near the view depends on the table's size and scroll position, so the shown
    // dialog gets to handle its pending events before the rows are counted.
    QCoreApplication::processEvents();
    auto* table = child<QListWidget>(&dialog, "clipsTable");
    // itemWidget is null for an item without a row widget, so this counts the rows that have one
    // at the moment of the call.
    const auto widgets = [table] {
        int count = 0;
        for (int i = 0; i < table->count(); ++i)
            count += table->itemWidget(table->item(i)) ? 1 : 0;
        return count;
    };
    // The bound is far below the 300 clips but leaves room for some rows just outside the view.
    EXPECT_LT(widgets(), 48);
    constexpr int kFar = 250;
    EXPECT_EQ(table->itemWidget(table->item(kFar)), nullptr);
    table->setCurrentRow(kFar);
    table->scrollToItem(table->item(kFar));
    // A row widget may be made only while pending events run, so it is looked up after them and
    // not straight after the scroll.
    QCoreApplication::processEvents();
    QWidget* row = table->itemWidget(table->item(kFar));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("clipTableFilename"))->text(), "clip250.krvc");
    EXPECT_TRUE(row->property("selectedClip").toBool());
    EXPECT_FALSE(row->toolTip().isEmpty());
    // The tip is held by the list item as well as by the row widget, and the two have to agree.
    EXPECT_EQ(row->toolTip(), table->item(kFar)->toolTip());
    // The row above may or may not have a widget after the scroll, so its mark is checked only if
    // it has one.
    if (QWidget* neighbour = table->itemWidget(table->item(kFar - 1)))
        EXPECT_FALSE(neighbour->property("selectedClip").toBool());
    // Counted again after the jump, so widgets left over from the top of the list would count
    // against the same bound.
    EXPECT_LT(widgets(), 48);
}

TEST_F(RenderSettingsDialogTest, ClipNamesShowAsTypedAndTimesAsLocal)
{
    auto records = clips(2);
    // A label that guesses its text format could take this name for markup and hide the tag, hence
    // the check for plain text below.
    records[0].fileName = "<b>x";
    // 86400 seconds is one day after the epoch. In local time that is 1 or 2 January 1970,
    // depending on the time zone, so the text expected below stops before the last digit of the
    // day.
    records[1].importedAt = 86400;
    records[1].sourceImportIndex = 1;
    ui::RenderSettingsDialog dialog(std::move(records), 0, nullptr);
    const auto names = dialog.findChildren<QLabel*>(QStringLiteral("clipTableFilename"));
    ASSERT_EQ(names.size(), 2);
    EXPECT_EQ(names[0]->text(), "<b>x");
    EXPECT_EQ(names[0]->textFormat(), Qt::PlainText);
    // A time of 0 counts as unknown. With a known time, the second argument picks the word: 1
    // gives "Copied" and 0 gives "Imported".
    EXPECT_EQ(ui::clipTimeText(0, 0), "Import time unavailable");
    EXPECT_TRUE(ui::clipTimeText(86400, 1).startsWith("Copied 1970-01-0"));
    EXPECT_TRUE(ui::clipTimeText(86400, 0).startsWith("Imported "));
}

// A name longer than its column keeps its beginning and ends in an
// ellipsis; a short one shows whole.
TEST_F(RenderSettingsDialogTest, ALongClipNameEndsInAnEllipsis)
{
    auto records = clips(2);
    // 17 + 100 + 5 = 122 characters, with a beginning that can be told from the filler after it.
    const std::string longName = "A001_C002_0917AB_" + std::string(100, 'x') + ".krvc";
    records[0].fileName = longName;
    ui::RenderSettingsDialog dialog(std::move(records), 0, nullptr);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // The shortened text depends on the label's width, so the layout has to be done before
    // shownText is read.
    QCoreApplication::processEvents();
    const auto names = dialog.findChildren<ui::ElidedLabel*>(QStringLiteral("clipTableFilename"));
    ASSERT_EQ(names.size(), 2);
    const QString shown = names[0]->shownText();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("A001_C002_0917AB_xxx"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    // Measured in the label's own font against the area inside its margins: the text has to fit
    // with the ellipsis included.
    EXPECT_LE(names[0]->fontMetrics().horizontalAdvance(shown), names[0]->contentsRect().width());
    // Only what is drawn gets shortened; text() still returns the full name.
    EXPECT_EQ(names[0]->text().toStdString(), longName);
    EXPECT_EQ(names[1]->shownText(), names[1]->text());
}

// These functions take plain rectangles and sizes, so no dialog is needed, and an empty QRect or
// QSize stands for no screen or no parent.
TEST_F(RenderSettingsDialogTest, SizingArithmetic)
{
    // Opening width by the screen's available width.
    EXPECT_EQ(ui::renderDialogInitialWidth(QRect(0, 0, 1920, 1040)), 800);
    // 32 px of the screen's width stay free: 832 - 32 = 800 just allows the full width, while 800
    // - 32 = 768 does not. An empty rectangle sets no limit, so the width stays 800.
    EXPECT_EQ(ui::renderDialogInitialWidth(QRect(0, 0, 832, 600)), 800);
    EXPECT_EQ(ui::renderDialogInitialWidth(QRect(0, 0, 800, 600)), 768);
    EXPECT_EQ(ui::renderDialogInitialWidth(QRect()), 800);

    // A 700-pixel parent caps the width at 684; a 500-pixel screen gives 480..484.
    const auto parentCapped = ui::renderDialogSizeLimits(QRect(0, 0, 1920, 1040), QSize(700, 900), 800, 700);
    // 700 - 16 = 684, so here the parent sets the limit and not the 1920 px screen.
    EXPECT_EQ(parentCapped.maxWidth, 684);
    // 500 - 16 = 484 caps the height well below the 900 passed in, and the minimum of 480 still
    // fits under it.
    const auto low = ui::renderDialogSizeLimits(QRect(0, 0, 1920, 500), QSize(), 800, 900);
    EXPECT_EQ(low.minHeight, 480);
    EXPECT_EQ(low.maxHeight, 484);
    // With neither screen nor parent, the maximums are the last two arguments, 800 and 700.
    const auto noScreen = ui::renderDialogSizeLimits(QRect(), QSize(), 800, 700);
    EXPECT_EQ(noScreen.minWidth, 640);
    EXPECT_EQ(noScreen.maxWidth, 800);
    EXPECT_EQ(noScreen.maxHeight, 700);

    // Header drags stay 8 px inside the parent frame left and top, 9 right and bottom.
    const QRect frame(100, 50, 1200, 900);
    // This size leaves room to move inside the frame. The 1190 px wide dialog tried last does not:
    // its x would have to be at least 108 and at most 1299 - 8 - 1190 = 101, so there is no
    // position to clamp to.
    const QSize size(800, 600);
    EXPECT_EQ(ui::clampDialogDragPosition(QPoint(0, 0), size, frame), QPoint(108, 58));
    // QRect::right() is the last pixel inside, 100 + 1200 - 1 = 1299, so x stops at 1299 - 8 - 800
    // = 491. The dialog then covers 491 to 1290 and leaves 9 px. In the same way y stops at 949 -
    // 8 - 600 = 341.
    EXPECT_EQ(ui::clampDialogDragPosition(QPoint(5000, 5000), size, frame),
              QPoint(frame.right() - 8 - 800, frame.bottom() - 8 - 600));
    // A frame less than 17 px wider than the dialog leaves x alone.
    EXPECT_EQ(ui::clampDialogDragPosition(QPoint(-40, 0), QSize(1190, 600), frame).x(), -40);
}

TEST_F(RenderSettingsDialogTest, OpensOverItsParentWithinTheScreen)
{
    QWidget parent(nullptr, Qt::FramelessWindowHint);
    parent.setGeometry(0, 0, 700, 900);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    auto* dialog = new ui::RenderSettingsDialog(clips(1), 1, &parent);
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    // The parent's 700 px less 16, as in the sizing arithmetic, here measured on a real window.
    EXPECT_EQ(dialog->width(), 684);
    auto* overlay = parent.findChild<QWidget*>(QStringLiteral("DialogRenderSettingsOverlay"));
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(overlay->geometry(), parent.rect());

    // The result is read after the dialog has closed, so closing must not delete the dialog; the
    // test does that itself at the end. The overlay is a child of the parent, so it would stay
    // over the parent's content if closing did not remove it.
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_EQ(dialog->result(), 0);
    EXPECT_EQ(parent.findChild<QWidget*>(QStringLiteral("DialogRenderSettingsOverlay")), nullptr);
    delete dialog;
}

TEST_F(RenderSettingsDialogTest, OverlayLeavesThePreviewUncovered)
{
    QWidget parent(nullptr, Qt::FramelessWindowHint);
    parent.setGeometry(0, 0, 1200, 900);
    auto* preview = new QWidget(&parent);
    preview->setObjectName(QStringLiteral("glContainer"));
    preview->setGeometry(100, 80, 400, 300);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    ui::RenderSettingsDialog dialog(clips(1), 0, &parent);
    dialog.show();
    auto* overlay = parent.findChild<QWidget*>(QStringLiteral("DialogRenderSettingsOverlay"));
    ASSERT_NE(overlay, nullptr);
    // The preview covers x 100 to 499 and y 80 to 379, so (150, 100) is inside it and must be cut
    // out of the mask, while (20, 20) is outside and stays. The overlay starts at the parent's top
    // left corner, so the parent's coordinates serve for the mask too.
    EXPECT_FALSE(overlay->mask().contains(QPoint(150, 100)));
    EXPECT_TRUE(overlay->mask().contains(QPoint(20, 20)));
}

TEST_F(RenderSettingsDialogTest, OffersFormatsWithoutProResAndIgnoresAnUnofferedLastFormat)
{
    // The value is stored before the dialog is built, because the format is already chosen when
    // the constructor returns. The stored 2 is not taken as a row of the list: row 2 is RAW, yet
    // the dialog opens on row 0, H.264.
    QSettings().setValue(QStringLiteral("renderSettings/lastFormat"), 2);
    ui::RenderSettingsDialog dialog(clips(1), 0, nullptr);
    auto* format = child<QComboBox>(&dialog, "formatCombo");
    EXPECT_EQ(comboTexts(format), QStringList({"H.264", "H.265 / HEVC", "RAW", "KRVC Clip"}));
    EXPECT_EQ(format->currentIndex(), 0);
    EXPECT_EQ(comboTexts(child<QComboBox>(&dialog, "containerCombo")), QStringList({"MP4", "MOV"}));
    EXPECT_EQ(child<QComboBox>(&dialog, "profileCombo")->currentText(), "High");
    EXPECT_EQ(child<QComboBox>(&dialog, "qualityCombo")->currentText(), "Medium");
}

TEST_F(RenderSettingsDialogTest, BitrateHintByFormatSizeAndRate)
{
    // Each tier is kept whole by no-break spaces, and so is the dot after it.
    const QString target1080 = QStringLiteral(
        "Target\u00a0bitrate: Very\u00a0High\u00a0≈22\u00a0Mbps\u00a0\u00a0·  High\u00a0≈19\u00a0Mbps\u00a0\u00a0·  "
        "Medium\u00a0≈16\u00a0Mbps\u00a0\u00a0·  Small\u00a0File\u00a0≈12\u00a0Mbps");
    {
        ui::RenderSettingsDialog dialog(clips(1), 0, nullptr);
        auto* hint = child<QLabel>(&dialog, "encodingHint");
        // The dialog is not shown, so isVisible would be false for the label in any case; isHidden
        // tells whether the label itself was hidden.
        EXPECT_FALSE(hint->isHidden());
        EXPECT_EQ(hint->text(), target1080 + "\nH.264 Level 5.2 · max 240\u00a0Mbps");
        chooseFormat(&dialog, "H.265 / HEVC");
        // For the same clip the smallest tier is 12 without a mark in H.264 and 8 with the floor
        // mark in H.265, so the hint has to be worked out again when the format changes.
        EXPECT_TRUE(hint->toolTip().contains("Small\u00a0File\u00a0≈8\u00a0Mbps\u00a0(floor)"));
        EXPECT_TRUE(hint->text().endsWith("\nH.265 · max 240\u00a0Mbps"));
        chooseFormat(&dialog, "RAW");
        EXPECT_TRUE(hint->isHidden());
        // RAW leaves no container to choose, so the box is disabled but still names the one used.
        EXPECT_FALSE(child<QComboBox>(&dialog, "containerCombo")->isEnabled());
        EXPECT_EQ(child<QComboBox>(&dialog, "containerCombo")->currentText(), "DNG");
        chooseFormat(&dialog, "KRVC Clip");
        EXPECT_TRUE(hint->isHidden());
    }
    {
        // At this size and rate the highest tier reaches 480, the same maximum that the level line
        // names, and is marked as capped.
        std::vector<RenderTaskSettings> records{clip("big", 7680, 4320, 60.0f)};
        ui::RenderSettingsDialog dialog(std::move(records), 0, nullptr);
        auto* hint = child<QLabel>(&dialog, "encodingHint");
        const QStringList lines = hint->toolTip().split('\n');
        ASSERT_EQ(lines.size(), 5);
        EXPECT_TRUE(lines[0].contains("Very\u00a0High\u00a0≈480\u00a0Mbps\u00a0(capped)"));
        EXPECT_TRUE(lines[1].startsWith("Some quality tiers share"));
        EXPECT_EQ(lines[2], "H.264 Level 6.1 · max 480\u00a0Mbps");
        EXPECT_TRUE(lines[3].startsWith("H.264 Level 6.1+ may have"));
        EXPECT_TRUE(lines[4].startsWith("Above 4K (4096x2304)"));
        // The label shows only the first and last of these five lines, while the tool tip keeps
        // them all. Checks that need the whole hint therefore read the tool tip.
        EXPECT_EQ(hint->text(), lines[0] + "\n" + lines[4]);
        auto* profile = child<QComboBox>(&dialog, "profileCombo");
        EXPECT_EQ(comboTexts(profile), QStringList({"High"}));
        // With a single profile left there is nothing to choose, so the box is disabled.
        EXPECT_FALSE(profile->isEnabled());
    }
    {
        // At 1280x720 the four tiers all sit on the floor. Rows 0 to 2 are disabled and only the
        // last, Small File, can be chosen, so it is selected in place of the Medium that a
        // 1920x1080 clip starts with.
        std::vector<RenderTaskSettings> records{clip("small", 1280, 720)};
        ui::RenderSettingsDialog dialog(std::move(records), 0, nullptr);
        auto* quality = child<QComboBox>(&dialog, "qualityCombo");
        // Whether a single entry is enabled is kept in the combo box's model, and the cast gives
        // access to its items. It gives null if the box uses another kind of model.
        auto* model = qobject_cast<QStandardItemModel*>(quality->model());
        ASSERT_NE(model, nullptr);
        for (int row = 0; row < 3; ++row)
            EXPECT_FALSE(model->item(row)->isEnabled()) << row;
        EXPECT_TRUE(model->item(3)->isEnabled());
        EXPECT_EQ(quality->currentText(), "Small File");
        EXPECT_EQ(child<QLabel>(&dialog, "encodingHint")->toolTip().count("(floor)"), 4);
    }
}

// Wherever the bitrate hint wraps, a figure stays on the line of its unit:
// its lines are laid out as the label lays them out, at every width from a
// narrow dialog to a wide one, for the formats and sizes with the longest
// figures.
TEST_F(RenderSettingsDialogTest, BitrateHintNeverPartsAFigureFromItsUnit)
{
    const struct {
        const char* format;
        int width;
        int height;
        float fps;
    } cases[] = {{"H.264", 1920, 1080, 24.0f}, {"H.264", 4608, 3072, 24.0f}, {"H.265 / HEVC", 7680, 4320, 60.0f}};
    // The space at which a line wraps stays at the end of the upper line, so white space may
    // follow the digit there.
    const QRegularExpression figureAtEnd(QStringLiteral("\\d\\s*$"));
    const QRegularExpression unitAtStart(QStringLiteral("^\\s*Mbps"));
    for (const auto& c : cases) {
        std::vector<RenderTaskSettings> records{clip("rate", c.width, c.height, c.fps)};
        ui::RenderSettingsDialog dialog(std::move(records), 0, nullptr);
        chooseFormat(&dialog, c.format);
        auto* hint = child<QLabel>(&dialog, "encodingHint");
        // Without a figure in the hint the loops below would find nothing, and the test would pass
        // without having checked anything.
        ASSERT_TRUE(hint->text().contains(QStringLiteral("Mbps"))) << c.format;
        QStringList parted;
        // QTextLayout lays out a single paragraph and does not start a new line at a newline
        // character, so the hint is split first. The tool tip is used because it can hold lines
        // that the label leaves out.
        for (const QString& paragraph : hint->toolTip().split(QLatin1Char('\n'))) {
            for (int width = 80; width <= 900; ++width) {
                const QStringList lines = wrappedLines(paragraph, hint->font(), width);
                // Starts at 1 because a line is compared with the one above it; a paragraph that
                // fits on one line has no pair to check.
                for (int i = 1; i < lines.size(); ++i) {
                    if (lines[i - 1].contains(figureAtEnd) && lines[i].contains(unitAtStart))
                        parted << QStringLiteral("%1 at %2 px: \"%3\" | \"%4\"")
                                      .arg(QLatin1String(c.format))
                                      .arg(width)
                                      .arg(lines[i - 1], lines[i]);
                }
            }
        }
        // Breaks from the 821 widths are gathered first and at most five are printed, so one fault
        // does not flood the log.
        EXPECT_TRUE(parted.isEmpty()) << parted.mid(0, 5).join(QLatin1Char('\n')).toStdString();
    }
}

// The bitrate hint as the label shows it wraps between its tiers only: at
// every width from a narrow dialog to a wide one, no line break falls inside
// "Target bitrate:" or inside a tier such as "Small File ≈12 Mbps (floor)".
// The cases are the sizes whose tiers sit on the floor, under the cap, and
// on it.
TEST_F(RenderSettingsDialogTest, BitrateHintWrapsOnlyBetweenItsTiers)
{
    const struct {
        const char* format;
        int width;
        int height;
        float fps;
    } cases[] = {{"H.264", 1280, 720, 24.0f},
                 {"H.264", 1920, 1080, 24.0f},
                 {"H.265 / HEVC", 1920, 1080, 24.0f},
                 {"H.264", 7680, 4320, 60.0f}};
    // With Unicode properties \s takes the no-break space too.
    const QRegularExpression whole(
        QStringLiteral(
            "Target\\sbitrate:|(Very\\sHigh|High|Medium|Small\\sFile)\\s≈\\d+\\sMbps(\\s\\((floor|capped)\\))?"),
        QRegularExpression::UseUnicodePropertiesOption);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.format << " " << c.width << "x" << c.height);
        std::vector<RenderTaskSettings> records{clip("rate", c.width, c.height, c.fps)};
        ui::RenderSettingsDialog dialog(std::move(records), 0, nullptr);
        chooseFormat(&dialog, c.format);
        auto* hint = child<QLabel>(&dialog, "encodingHint");
        // Only the first line of the hint holds the tiers; the lines after it may wrap between any
        // words.
        const QString target = hint->text().split(QLatin1Char('\n')).front();
        // Start and end of the pieces that must stay on one line, with the end just past the last
        // character.
        QList<std::pair<int, int>> spans;
        for (auto it = whole.globalMatch(target); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            spans << std::pair(static_cast<int>(m.capturedStart()), static_cast<int>(m.capturedEnd()));
        }
        // One heading and four tiers. A tier the pattern did not match would otherwise go
        // unchecked.
        ASSERT_EQ(spans.size(), 5) << target.toStdString();
        QStringList broken;
        for (int width = 80; width <= 900; ++width) {
            // Offset in the text at which the current line starts.
            int at = 0;
            for (const QString& line : wrappedLines(target, hint->font(), width)) {
                // A piece is broken if a line starts strictly inside it. "Target bitrate:" runs
                // from 0 to 15, so a line starting at 7 breaks it, while one starting at 0 or 15
                // does not.
                for (const auto& [start, end] : spans)
                    if (start < at && at < end)
                        broken << QStringLiteral("%1 px: \"%2\"").arg(width).arg(target.mid(start, end - start));
                // This stays in step with the text only because wrappedLines keeps the trailing
                // spaces of its lines.
                at += static_cast<int>(line.size());
            }
        }
        EXPECT_TRUE(broken.isEmpty()) << broken.size() << " breaks, first: "
                                      << broken.mid(0, 3).join(QLatin1String(" | ")).toStdString();
    }
}

// H.265 Main10 above 4096x2304 is written 8-bit: the hint says so before
// the export, for the profile shown and as soon as the profile changes.
TEST_F(RenderSettingsDialogTest, H265HintSaysMain10AboveFourKIsWrittenEightBit)
{
    const QString eightBit = QStringLiteral("Above 4K (4096x2304), H.265 is written 8-bit (Main).");
    struct Case {
        int width;
        int height;
        const char* profile;
        bool said;
    };
    // The limit applies to width and height separately, not to the number of pixels: 4098x2160 is
    // too wide and 2304x2306 too high, although both have fewer pixels than 4096x2304, which is
    // just within it. A picture higher than it is wide is not turned to fit.
    const Case cases[] = {
        {4608, 3072, "Main10", true}, {4098, 2160, "Main10", true}, {2304, 2306, "Main10", true},
        {4096, 2304, "Main10", false}, {4608, 3072, "Main", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " " << c.profile);
        std::vector<RenderTaskSettings> records{clip("c", c.width, c.height)};
        ui::RenderSettingsDialog dialog(std::move(records), 0, nullptr);
        chooseFormat(&dialog, "H.265 / HEVC");
        auto* profile = child<QComboBox>(&dialog, "profileCombo");
        // Main10 is already selected when H.265 is chosen, so the cases that ask for it test the
        // hint as it first appears, and the Main case tests that the hint follows a change of
        // profile.
        EXPECT_EQ(profile->currentText(), "Main10");
        choose(&dialog, "profileCombo", QString::fromLatin1(c.profile));
        auto* hint = child<QLabel>(&dialog, "encodingHint");
        EXPECT_EQ(hint->toolTip().split('\n').contains(eightBit), c.said);
        EXPECT_EQ(hint->text().endsWith("\n" + eightBit), c.said) << hint->text().toStdString();
    }
    // A batch with one clip above 4K says it too.
    std::vector<RenderTaskSettings> records{clip("hd"), clip("big", 4608, 3072)};
    ui::RenderSettingsDialog dialog(std::move(records), 0, nullptr);
    chooseFormat(&dialog, "H.265 / HEVC");
    // The first clip is 1920x1080 and would not bring the note by itself, so the hint has to look
    // beyond it.
    EXPECT_TRUE(child<QLabel>(&dialog, "encodingHint")->text().endsWith(eightBit));
}

} // namespace
