// The message box: results of its buttons and keys, the third button, the
// sizing of short and long messages, palette tokens, copying, dragging and
// the card look, with the application style sheet installed.
#include <gtest/gtest.h>

#include <functional>

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include "app/ui/theme/StyleSheet.h"
#include "app/ui/theme/ThemePalette.h"
#include "app/ui/widgets/ConfirmDialog.h"

namespace ui = korvane::app::ui;
namespace theme = korvane::app::ui::theme;

namespace {

// Gives each test the light application sheet and removes it afterwards, because the sheet belongs
// to the one application object and would carry over into other tests.
class ConfirmDialogTest : public ::testing::Test {
protected:
    void SetUp() override { qApp->setStyleSheet(theme::buildApplicationStyleSheet(false, QString())); }
    void TearDown() override { qApp->setStyleSheet(QString()); }
};

// Runs the dialog modally and acts on it once it is on screen.
int execWith(ui::ConfirmDialog& dialog, const std::function<void(ui::ConfirmDialog&)>& act)
{
    // exec() blocks, so the action is queued first and runs inside the dialog's own event loop. It
    // must end by closing the dialog, or exec() does not return. The dialog is also the timer's
    // context, so nothing runs if it is destroyed first.
    QTimer::singleShot(0, &dialog, [&dialog, act] {
        if (QTest::qWaitForWindowExposed(&dialog))
            act(dialog);
    });
    return dialog.exec();
}

// Gives null when no push button has the name; the callers use the result unchecked.
QPushButton* button(ui::ConfirmDialog& d, const char* name)
{
    return d.findChild<QPushButton*>(QString::fromLatin1(name));
}

// One exact match is enough and alpha is ignored. Blended edge pixels do not match, so the colour
// looked for has to fill a flat area.
bool imageHasColor(const QImage& image, const QColor& color)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).rgb() == color.rgb())
                return true;
    return false;
}

// Takes the position in screen coordinates, so a drag keeps its path while the target moves with
// the dialog. For a move, button is NoButton and buttons holds what is pressed.
void sendMouse(QWidget* target, QEvent::Type type, const QPoint& global, Qt::MouseButton button,
               Qt::MouseButtons buttons)
{
    QMouseEvent event(type, QPointF(target->mapFromGlobal(global)), QPointF(global), button, buttons,
                      Qt::NoModifier);
    // sendEvent() delivers at once and does not take ownership, so the event can live on the stack
    // and the caller can check the result straight away.
    QApplication::sendEvent(target, &event);
}

} // namespace

TEST_F(ConfirmDialogTest, ButtonsKeysAndClosingGiveTheirResults)
{
    struct Case {
        const char* name;
        std::function<void(ui::ConfirmDialog&)> act;
        int result;
    };
    // The confirm button gives 1, the third button 2, and backing out by button, key or closing
    // gives 0.
    const Case cases[] = {
        {"confirm", [](ui::ConfirmDialog& d) { QTest::mouseClick(button(d, "pushButton_confirm"), Qt::LeftButton); }, 1},
        {"cancel", [](ui::ConfirmDialog& d) { QTest::mouseClick(button(d, "pushButton_cancel"), Qt::LeftButton); }, 0},
        {"escape", [](ui::ConfirmDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }, 0},
        {"close", [](ui::ConfirmDialog& d) { d.close(); }, 0},
        {"third button",
         [](ui::ConfirmDialog& d) { QTest::mouseClick(button(d, "pushButton_alternate"), Qt::LeftButton); }, 2},
        {"enter after cancel made default",
         [](ui::ConfirmDialog& d) {
             d.makeCancelDefault();
             // The dialog's own focus widget: the display is shared by test
             // programs, so the window may not be the active one.
             QWidget* focus = d.focusWidget();
             // With no focus widget the key goes to the dialog itself, so Return is tested either
             // way.
             QTest::keyClick(focus ? focus : static_cast<QWidget*>(&d), Qt::Key_Return);
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new dialog for each case keeps the earlier result and default button out of the next
        // one.
        ui::ConfirmDialog dialog(nullptr, false);
        dialog.setTitle(QStringLiteral("Unsaved preset changes"));
        dialog.setMessage(QStringLiteral("Keep editing?"), false);
        dialog.setAlternateText(QStringLiteral("DISCARD"));
        EXPECT_EQ(execWith(dialog, c.act), c.result);
    }
}

TEST_F(ConfirmDialogTest, EnterClosesABoxWhoseOnlyButtonIsOkAndConfirmsNoQuestion)
{
    // Only the box with neither cancel nor a third button may answer Enter with 1. The last row
    // shows that hiding cancel is not enough while a third button still offers a choice.
    const struct {
        const char* name;
        bool cancelShown;
        const char* alternate;
        int result;
    } cases[] = {
        {"notice", false, "", 1},
        {"question", true, "", 0},
        {"three-way", true, "DISCARD", 0},
        {"alternate without cancel", false, "DISCARD", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ui::ConfirmDialog dialog(nullptr, false);
        dialog.setTitle(QStringLiteral("Export Failed"));
        dialog.setMessage(QStringLiteral("The disk is full."), true);
        dialog.setCancelVisible(c.cancelShown);
        // An empty text means no third button.
        dialog.setAlternateText(QString::fromLatin1(c.alternate));
        // A question never takes Enter as its confirm answer.
        const int result = execWith(dialog, [&](ui::ConfirmDialog& d) {
            QTest::keyClick(&d, Qt::Key_Return);
            // If Enter left the box open, reject() ends it with 0 so that exec() can return. A
            // result of 0 therefore means that Enter did not confirm, whether it cancelled or did
            // nothing.
            if (d.isVisible())
                d.reject();
        });
        EXPECT_EQ(result, c.result);
    }
}

TEST_F(ConfirmDialogTest, ThirdButtonSitsBeforeConfirmAndHidesWhenEmpty)
{
    ui::ConfirmDialog dialog(nullptr, false);
    dialog.setCancelText(QStringLiteral("CANCEL"));
    dialog.setAlternateText(QStringLiteral("DISCARD"));
    dialog.setConfirmText(QStringLiteral("SAVE"));
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // Relies on the button row being the third item of the layout that holds it; an item added
    // above it changes this index.
    QLayout* row = button(dialog, "pushButton_confirm")->parentWidget()->layout()->itemAt(2)->layout();
    ASSERT_NE(row, nullptr);
    ASSERT_EQ(row->count(), 4);
    // The row starts with a spacer, so the buttons are items 1 to 3.
    EXPECT_NE(row->itemAt(0)->spacerItem(), nullptr);
    QStringList texts;
    for (int i = 1; i < 4; ++i)
        texts << static_cast<QPushButton*>(row->itemAt(i)->widget())->text();
    EXPECT_EQ(texts, (QStringList{"CANCEL", "DISCARD", "SAVE"}));
    QPushButton* alternate = button(dialog, "pushButton_alternate");
    // Checks the order on screen as well as in the layout; the positions are comparable because
    // the buttons share a parent.
    EXPECT_GT(alternate->x(), button(dialog, "pushButton_cancel")->x());
    EXPECT_LT(alternate->x(), button(dialog, "pushButton_confirm")->x());

    dialog.setAlternateText(QString());
    EXPECT_TRUE(alternate->isHidden());
    // findChildren also returns hidden widgets, so a count of one shows that setting the text
    // twice reused the button and did not add another.
    EXPECT_EQ(dialog.findChildren<QPushButton*>(QStringLiteral("pushButton_alternate")).size(), 1);
}

TEST_F(ConfirmDialogTest, MessageSizesTheDialogWithinItsBounds)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    // The height limit is the usable screen height less 24, at most 720 and at least 320. A usable
    // height of 1080 gives 720, 600 gives 576, and 300 gives 320.
    const int bound = std::max(320, std::min(screen->availableGeometry().height() - 24, 720));
    QStringList lines;
    // Even at the 720 px limit, 200 lines would have under 4 px each, so this text has to scroll.
    for (int i = 0; i < 200; ++i)
        lines << QStringLiteral("Line %1 of a long report").arg(i);

    struct Case {
        const char* name;
        QString text;
        int width;  // 0: not checked
        int height; // 0: not checked
        bool scrolls;
    };
    // The short text shows the smallest width, 480, and the line with no place to break shows the
    // largest, 700. The long report checks the height limit instead.
    const Case cases[] = {
        {"one word", QStringLiteral("Done."), 480, 0, false},
        {"wide unbreakable line", QString(400, QLatin1Char('W')), 700, 0, false},
        {"200 lines", lines.join(QStringLiteral("<br/>")), 0, bound, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui::ConfirmDialog dialog(nullptr, false);
        dialog.setTitle(QStringLiteral("Export Summary"));
        dialog.setMessage(c.text, false);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        if (c.width)
            EXPECT_EQ(dialog.width(), c.width);
        if (c.height)
            EXPECT_EQ(dialog.height(), c.height);
        auto* area = dialog.findChild<QScrollArea*>(QStringLiteral("scrollArea"));
        EXPECT_EQ(area->verticalScrollBar()->isVisible(), c.scrolls);
        // The unbreakable line must not bring up a horizontal bar either; the label has to stay
        // within 680 px, 20 less than the widest dialog.
        EXPECT_FALSE(area->horizontalScrollBar()->isVisible());
        EXPECT_LE(dialog.findChild<QLabel*>(QStringLiteral("label_message"))->width(), 680);
    }
}

// The message area is as tall as its text at the width the dialog gives
// it: a label holds its text in the middle of its height, so room beyond
// the text would stand as a band above it.
TEST_F(ConfirmDialogTest, MessageAreaIsAsTallAsItsTextWithNoBandAboveIt)
{
    // Nested blocks with their own margins, font sizes and line height, where a height estimated
    // from plain text would be wrong.
    const QString entry = QStringLiteral("<div style='margin-bottom: 12px;'><div style='font-weight: 600; font-size: "
                                         "13px;'>Item 1 of 3: clip0.krvc [H.264 (MP4), 64x32]</div><div "
                                         "style='font-size: 12px; margin-top: 2px; line-height: 1.4;'>Finished "
                                         "before the cancel; kept as clip0_f0-9_25fps_25fps_261226_033300443.mp4"
                                         "</div></div>");
    const struct {
        const char* name;
        QString text;
    } cases[] = {
        {"a summary", QStringLiteral("<html><body>Export cancelled: 1 of 3 kept.<br>%1<p style='font-size: 12px; "
                                     "margin-top: 8px;'>2 items were not started</p></body></html>")
                          .arg(entry)},
        {"a wrapped paragraph", QStringLiteral("The export folder could not be written. ").repeated(6)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ui::ConfirmDialog dialog(nullptr, false);
        dialog.setTitle(QStringLiteral("Export Summary"));
        dialog.setCancelVisible(false);
        dialog.setMessage(c.text, false);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        auto* label = dialog.findChild<QLabel*>(QStringLiteral("label_message"));
        auto* area = dialog.findChild<QScrollArea*>(QStringLiteral("scrollArea"));
        // With a scroll bar the label would be taller than the area, and the comparison below
        // would say nothing about spare room.
        EXPECT_FALSE(area->verticalScrollBar()->isVisible());
        // The height the text needs at the width the label really got, after layout.
        const int text = label->heightForWidth(label->width());
        // Half of the spare height stands above the centred text, and it must be less than one
        // line. With a line spacing of 16, a 100 px label for 80 px of text leaves 10 and passes;
        // a 120 px label leaves 20 and fails.
        EXPECT_LT((label->height() - text) / 2, label->fontMetrics().lineSpacing())
            << "label " << label->height() << " px tall for " << text << " px of text";
    }
}

TEST_F(ConfirmDialogTest, EmptyMessageHidesTheMessageArea)
{
    ui::ConfirmDialog dialog(nullptr, false);
    dialog.setCardStyle(true);
    dialog.setTitle(QStringLiteral("Delete this preset?"));
    dialog.setMessage(QString(), false);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_FALSE(dialog.findChild<QScrollArea*>(QStringLiteral("scrollArea"))->isVisible());
    EXPECT_TRUE(dialog.findChild<QLabel*>(QStringLiteral("label_title"))->isVisible());
    EXPECT_TRUE(button(dialog, "pushButton_confirm")->isVisible());
}

TEST_F(ConfirmDialogTest, ErrorTokenTakesThePaletteColourAndFollowsTheAppearance)
{
    ui::ConfirmDialog dialog(nullptr, false);
    // The non-breaking spaces give the span a flat area of background colour that the pixel search
    // can find. The unknown token checks that unrecognised names stay in the text as they are.
    dialog.setMessage(QStringLiteral("<p>Failed: <span style=\"background-color:{{THEME_ERROR}}\">"
                                     "&nbsp;&nbsp;&nbsp;&nbsp;</span> {{THEME_UNKNOWN}}</p>"),
                      false);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* label = dialog.findChild<QLabel*>(QStringLiteral("label_message"));
    EXPECT_TRUE(label->text().contains(QLatin1String("{{THEME_UNKNOWN}}")));
    // Both appearances are applied to the same dialog, so the colour must be filled in afresh each
    // time. If the token were replaced for good, the dark pass would still show the light colour.
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        dialog.applyTheme(dark);
        const QColor error = theme::currentPalette(dark).ERROR;
        EXPECT_TRUE(label->text().contains(theme::cssColor(error)));
        EXPECT_TRUE(imageHasColor(label->grab().toImage(), error));
        // Proves that the other appearance's colour is gone, which works only while the two
        // palettes have different error colours.
        EXPECT_FALSE(imageHasColor(label->grab().toImage(), theme::currentPalette(!dark).ERROR));
    }
}

TEST_F(ConfirmDialogTest, CopyTakesTheSelectionOnlyAndOtherwiseLeavesTheKeyToTheDialog)
{
    ui::ConfirmDialog dialog(nullptr, false);
    dialog.setMessage(QStringLiteral("Could not write the file."), false);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* label = dialog.findChild<QLabel*>(QStringLiteral("label_message"));
    QClipboard* clipboard = QGuiApplication::clipboard();

    // A known text makes a wrong copy visible: with nothing selected, Ctrl+C must neither
    // overwrite it nor close the dialog.
    clipboard->setText(QStringLiteral("before"));
    QTest::keyClick(&dialog, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard->text(), QStringLiteral("before"));
    EXPECT_TRUE(dialog.isVisible());

    // Characters 10 to 14 of the message are the word "write". The key is then sent to the dialog
    // and not to the label, so the dialog itself has to find the selection.
    label->setSelection(10, 5);
    QTest::keyClick(&dialog, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard->text(), QStringLiteral("write"));
}

TEST_F(ConfirmDialogTest, HeaderDragStopsEightPixelsInsideTheParentWindow)
{
    // Frameless, so that the frame used for the limits has no window decorations around it.
    QWidget parent(nullptr, Qt::FramelessWindowHint);
    parent.setGeometry(200, 150, 900, 700);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    ui::ConfirmDialog dialog(&parent, false);
    dialog.setMessage(QStringLiteral("Remove the selected clips?"), false);
    dialog.move(400, 300);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* header = dialog.findChild<QWidget*>(QStringLiteral("headerWidget"));
    const QRect frame = parent.frameGeometry();

    struct Case {
        const char* name;
        QPoint by;
        QPoint expected;
    };
    // QRect::right() is left + width - 1, here 200 + 900 - 1 = 1099, so a 480 px wide dialog would
    // stop at x = 1099 - 480 - 8 = 611. At the top left the limit is (208, 158).
    const Case cases[] = {
        {"past bottom right", {3000, 3000},
         {frame.right() - dialog.width() - 8, frame.bottom() - dialog.height() - 8}},
        {"past top left", {-3000, -3000}, {frame.left() + 8, frame.top() + 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken anew for each case as the point where the header is grabbed; the moves that follow
        // are offsets from it.
        const QPoint start = header->mapToGlobal(QPoint(30, 10));
        sendMouse(header, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
        // A small move first: 5 px from (400, 300) stays well inside the limits, so it shows plain
        // following before the clamped move.
        sendMouse(header, QEvent::MouseMove, start + QPoint(5, 5), Qt::NoButton, Qt::LeftButton);
        EXPECT_EQ(dialog.pos(), QPoint(405, 305)) << "follows the cursor inside the window";
        sendMouse(header, QEvent::MouseMove, start + c.by, Qt::NoButton, Qt::LeftButton);
        sendMouse(header, QEvent::MouseButtonRelease, start + c.by, Qt::LeftButton, Qt::NoButton);
        EXPECT_EQ(dialog.pos(), c.expected);
        // Puts the dialog back, since the next case again expects (405, 305) after its small move.
        dialog.move(400, 300);
    }
}

TEST_F(ConfirmDialogTest, CardTurnsLineBreaksIntoParagraphsTwelvePixelsApart)
{
    const QString text = QStringLiteral("Apply the current settings to every clip?<br/>This cannot be undone.");
    ui::ConfirmDialog plain(nullptr, false);
    plain.setMessage(text, false);
    ui::ConfirmDialog card(nullptr, false);
    card.setMessage(text, false);
    // Set after the message here, so the card look has to reformat a text that is already in
    // place.
    card.setCardStyle(true);
    auto* plainLabel = plain.findChild<QLabel*>(QStringLiteral("label_message"));
    auto* cardLabel = card.findChild<QLabel*>(QStringLiteral("label_message"));
    // One line break separates two paragraphs, so the 12 px margin appears once, on the second.
    EXPECT_EQ(cardLabel->text().count(QLatin1String("<p style=\"margin-top:12px\">")), 1);

    // The same font on both, so that only the paragraph gap differs.
    cardLabel->setStyleSheet(QStringLiteral("font-size: 13px;"));
    plainLabel->setStyleSheet(QStringLiteral("font-size: 13px;"));
    // Measured at the same width and font, the heights differ by the one paragraph margin.
    EXPECT_EQ(cardLabel->heightForWidth(600) - plainLabel->heightForWidth(600), 12);

    card.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&card));
    const QPushButton* cancel = card.findChild<QPushButton*>(QStringLiteral("pushButton_cancel"));
    const QPushButton* confirm = card.findChild<QPushButton*>(QStringLiteral("pushButton_confirm"));
    // An odd width cannot be halved evenly: 433 px split into 217 and 216, hence the tolerance of
    // one pixel.
    EXPECT_LE(std::abs(cancel->width() - confirm->width()), 1) << "the buttons share the row";
}

TEST_F(ConfirmDialogTest, OutsideTextShowsAsTypedInBothMessageForms)
{
    // Holds characters that mean something in HTML. Read as markup, the tag would vanish from the
    // visible text.
    const QString outside = QStringLiteral("<b>&x");
    // The first form is HTML and needs the outside text escaped; the second is plain text with a
    // newline and carries it raw. Both must show the same characters.
    const QString forms[] = {
        QStringLiteral("<p>Could not open this file.<br/>%1</p>").arg(outside.toHtmlEscaped()),
        QStringLiteral("Could not open this file.\n%1").arg(outside),
    };
    for (const QString& message : forms) {
        SCOPED_TRACE(message.toStdString());
        ui::ConfirmDialog dialog(nullptr, false);
        dialog.setMessage(message, true);
        auto* label = dialog.findChild<QLabel*>(QStringLiteral("label_message"));
        // Selects the whole message: 25 characters of the sentence, 1 for the line break and 5 of
        // outside text, 31 in all. The selection returns the text as displayed, not its HTML
        // source.
        label->setSelection(0, int(QStringLiteral("Could not open this file.").size() + 1 + outside.size()));
        EXPECT_TRUE(label->selectedText().contains(outside)) << label->selectedText().toStdString();
    }
}
