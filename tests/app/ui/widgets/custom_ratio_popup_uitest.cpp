// The custom ratio popup on its own: ratio validation, the input's error
// state and buttons, stepping, refused keys with their hint, the "Delete"
// rule, where it opens and where a header drag may take it, and its look.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include "app/ui/theme/StyleSheet.h"
#include "app/ui/widgets/CustomRatioPopup.h"
#include "support/DecimalCommaLocale.h"

namespace ui = korvane::app::ui;

namespace {

// An empty message means the ratio is accepted. Form is checked before range: "0.5" and "3" are
// well formed and get the range message, while "10", "1." and "1.333" fail on form, so two digits
// before the point never reach the range check. Spaces around the number are ignored, as " 2.5 "
// shows. A comma is refused here, so the input has to turn it into a point before the text gets
// this far.
TEST(CustomRatioValidation, NamesWhatIsWrongWithATypedRatio)
{
    const QString number = QStringLiteral("Ratio must be a number with up to 2 decimals");
    const QString range = QStringLiteral("Ratio must be 1.00-2.50");
    const struct {
        const char* text;
        QString message;
    } cases[] = {
        {"1.33", {}},     {" 2.5 ", {}},   {"1", {}},       {"1.0", {}},      {"2.50", {}},
        {"0.5", range},   {"2.7", range},  {"3", range},    {"2.51", range},  {"0.99", range},
        {".", number},    {"", number},    {"  ", number},  {"1.333", number}, {"10", number},
        {"1.", number},   {"abc", number}, {"-1.2", number}, {"1,5", number},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::validateSqueezeRatioText(QString::fromLatin1(c.text)), c.message) << c.text;
}

// The selector's middle sets the height: in the first case 500 + (26 - 418) / 2 = 304, with x =
// 1500 - 460 - 8 = 1032. When the area is too small the near edge wins over the far one: in the
// last case the right-hand limit would be 200 + 400 - 460 - 8 = 132, yet x must be 208, so the
// left and top limits have to take precedence.
TEST(CustomRatioPlacement, OpensLeftOfThePanelCentredOnTheSelectorAndInsideTheArea)
{
    const QSize popup(460, 418);
    const struct {
        QRect area;
        int anchorLeft;
        QRect selector;
        QPoint expected;
    } cases[] = {
        // Room enough: 8 px left of the panel, centred on the selector.
        {{0, 0, 1920, 1080}, 1500, {1520, 500, 200, 26}, {1500 - 460 - 8, 500 + (26 - 418) / 2}},
        // Pushed inside from the left and the top.
        {{0, 0, 1920, 1080}, 300, {320, 20, 200, 26}, {8, 8}},
        // Pushed inside from the bottom.
        {{100, 50, 1200, 700}, 1000, {1020, 720, 200, 26}, {1000 - 468, 50 + 700 - 418 - 8}},
        // An area narrower (and lower) than the popup: its left and top edge plus 8.
        {{200, 100, 400, 300}, 500, {520, 200, 100, 26}, {208, 108}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::customRatioPopupPosition(c.area, popup, c.anchorLeft, c.selector), c.expected)
            << c.area.x() << "," << c.area.y() << " " << c.anchorLeft;
}

// For the 460 x 418 popup the furthest corner is x = 832, y = 424. Each axis is judged by itself,
// and one that is too long for the bounds keeps the target unchanged, unlike the opening position,
// which pins such a popup to the left and top edges.
TEST(CustomRatioPlacement, AHeaderDragStaysEightPixelsInsideUnlessThePopupIsTooLarge)
{
    const QRect bounds(100, 50, 1200, 800);
    const QSize popup(460, 418);
    const struct {
        QPoint target;
        QSize size;
        QPoint expected;
    } cases[] = {
        {{500, 300}, popup, {500, 300}},
        {{0, 0}, popup, {108, 58}},
        {{5000, 5000}, popup, {100 + 1200 - 460 - 8, 50 + 800 - 418 - 8}},
        // Wider than the bounds: that axis moves freely, the other is kept.
        {{-300, 9000}, {1300, 418}, {-300, 50 + 800 - 418 - 8}},
        {{9000, -40}, {460, 900}, {100 + 1200 - 460 - 8, -40}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::clampedPopupDragPosition(c.target, c.size, bounds), c.expected);
}

// Each test gets a freshly built popup that is already on screen, so no text, hint or list row
// carries over from one test to the next.
class CustomRatioPopupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // There is no parent widget, so the unique_ptr is the sole owner and destroys the popup
        // with the fixture.
        popup = std::make_unique<ui::CustomRatioPopup>(nullptr, QStringLiteral("1.33"));
        // Qt ignores a change of modality while a window is visible, so this has to come before
        // show().
        popup->setWindowModality(Qt::NonModal);
        popup->refreshInputState();
        popup->show();
        // A fatal failure in SetUp keeps the test body from running, so no test sends keys or
        // clicks to a window that never appeared.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(popup.get()));
    }
    // Sends real key events one character at a time, so the input's own key handling applies,
    // which setText() would bypass. Half-typed texts such as "2." occur on the way to "2.49". An
    // empty text just leaves the input cleared.
    void type(const QString& text)
    {
        popup->input()->setFocus();
        popup->input()->clear();
        QTest::keyClicks(popup->input(), text);
    }
    // A property that was never set and one holding an empty string both read as empty here, and
    // both mean there is no error.
    QString inputState() const { return popup->input()->property("inputState").toString(); }
    std::unique_ptr<ui::CustomRatioPopup> popup;
};

TEST_F(CustomRatioPopupTest, OpensWithItsTreeAndSize)
{
    EXPECT_EQ(popup->objectName(), QStringLiteral("CustomRatioPopup"));
    EXPECT_EQ(popup->size(), QSize(460, 418));
    EXPECT_EQ(popup->minimumSize(), QSize(360, 300));
    EXPECT_TRUE(popup->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(popup->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(popup->input()->text(), QStringLiteral("1.33"));
    EXPECT_EQ(popup->header()->objectName(), QStringLiteral("headerWidget"));
    EXPECT_EQ(popup->header()->cursor().shape(), Qt::OpenHandCursor);
    EXPECT_EQ(popup->ratioList()->objectName(), QStringLiteral("listWidget_AnamorphicRatios"));
    EXPECT_EQ(popup->minusButton()->objectName(), QStringLiteral("ratioStepButton"));
    EXPECT_EQ(popup->plusButton()->objectName(), QStringLiteral("ratioStepButton"));
    EXPECT_EQ(popup->findChild<QLabel*>(QStringLiteral("label_title"))->text(), QStringLiteral("Desqueeze Ratios"));
    EXPECT_EQ(popup->findChild<QWidget*>(QStringLiteral("ratioFooterWidget"))->height(), 58);
    EXPECT_FALSE(popup->hintLabel()->isVisible());
    EXPECT_TRUE(popup->addButton()->isEnabled());
}

// At a limit only the button leading out of the range is off: minus at 1.00, plus at 2.5. An
// invalid text turns off both step buttons and "Add".
TEST_F(CustomRatioPopupTest, TypedTextSetsTheErrorStateAndTheButtons)
{
    const struct {
        const char* text;
        bool valid;
        bool minus;
        bool plus;
    } cases[] = {
        {"1.33", true, true, true}, {"1.00", true, false, true}, {"2.5", true, true, false},
        {"0.5", false, false, false}, {".", false, false, false}, {"", false, false, false},
    };
    for (const auto& c : cases) {
        type(QString::fromLatin1(c.text));
        // Out-of-range and unfinished texts such as "0.5" and "." must stay in the input as typed;
        // they are flagged, not refused key by key.
        EXPECT_EQ(popup->input()->text(), QString::fromLatin1(c.text));
        EXPECT_EQ(inputState(), c.valid ? QString() : QStringLiteral("error")) << c.text;
        EXPECT_EQ(popup->addButton()->isEnabled(), c.valid) << c.text;
        EXPECT_EQ(popup->minusButton()->isEnabled(), c.minus) << c.text;
        EXPECT_EQ(popup->plusButton()->isEnabled(), c.plus) << c.text;
    }
}

TEST_F(CustomRatioPopupTest, StepsByAHundredthInsideTheRange)
{
    type(QStringLiteral("2.49"));
    QTest::mouseClick(popup->plusButton(), Qt::LeftButton);
    EXPECT_EQ(popup->input()->text(), QStringLiteral("2.50"));
    // The new value is left selected, so the next typed key replaces it.
    EXPECT_EQ(popup->input()->selectedText(), QStringLiteral("2.50"));
    EXPECT_FALSE(popup->plusButton()->isEnabled());
    // Called directly because the disabled button would swallow a click; this shows that the step
    // itself stops at 2.50.
    popup->stepValue(0.01);
    EXPECT_EQ(popup->input()->text(), QStringLiteral("2.50"));

    type(QStringLiteral("1.01"));
    QTest::mouseClick(popup->minusButton(), Qt::LeftButton);
    EXPECT_EQ(popup->input()->text(), QStringLiteral("1.00"));
    EXPECT_FALSE(popup->minusButton()->isEnabled());

    // A text that is no number is not stepped: the hint says why.
    type(QStringLiteral("."));
    // Both step buttons are off for this text, so the direct call is the way to reach the hint.
    popup->stepValue(0.01);
    EXPECT_EQ(popup->input()->text(), QStringLiteral("."));
    EXPECT_TRUE(popup->hintLabel()->isVisible());
    EXPECT_EQ(popup->hintLabel()->text(), QStringLiteral("Ratio must be a number with up to 2 decimals"));
}

// Each case types an accepted text and then one key that must leave it unchanged. The hint depends
// on what the key would have produced: "1.257" has too many decimals, "17" is out of range, and a
// letter or a minus sign is no part of a number. Note that "17" gets the range hint here, although
// the validation function answers "10" with the number message.
TEST_F(CustomRatioPopupTest, RefusedKeysShowAHintNamingTheirRuleBelowTheInputForAWhile)
{
    const struct {
        const char* typed;
        char key;
        const char* hint;
    } cases[] = {
        {"1.25", '7', "Desqueeze Ratio supports up to 2 decimals"},
        {"1", '7', "Ratio must be 1.00-2.50"},
        {"1.2", 'a', "Ratio must be a number with up to 2 decimals"},
        {"", '-', "Ratio must be a number with up to 2 decimals"},
    };
    for (const auto& c : cases) {
        type(QString::fromLatin1(c.typed));
        // Hides a hint left by the previous case, so a visible one must come from the key pressed
        // next.
        popup->hintLabel()->hide();
        QTest::keyClick(popup->input(), c.key);
        EXPECT_EQ(popup->input()->text(), QString::fromLatin1(c.typed));
        QLabel* hint = popup->hintLabel();
        ASSERT_TRUE(hint->isVisible()) << c.typed;
        EXPECT_EQ(hint->text(), QString::fromLatin1(c.hint)) << c.typed;
        EXPECT_TRUE(hint->property("isError").toBool());
        // Below the input when that leaves 12 px to the body's bottom, else
        // above it; at the input's left edge either way.
        const QPoint inputTop = popup->input()->mapTo(popup->body(), QPoint(0, 0));
        // The hint keeps a gap of 6 px to the input, on whichever side it lands.
        const int below = inputTop.y() + popup->input()->height() + 6;
        const bool fitsBelow = below + hint->height() <= popup->body()->height() - 12;
        EXPECT_EQ(hint->y(), fitsBelow ? below : inputTop.y() - 6 - hint->height());
        EXPECT_EQ(hint->x(), inputTop.x());
        EXPECT_LE(hint->geometry().right(), popup->body()->width() - 12);
    }
    // qWaitFor keeps the event loop running, so the hint can time out; it has to vanish by itself
    // within three seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !popup->hintLabel()->isVisible(); }, 3000));
}

TEST_F(CustomRatioPopupTest, ACommaIsTheDecimalPointUnderAnyLocale)
{
    // SetUp has already built the popup by now, so the result must not depend on the locale in
    // force during construction.
    const korvane::test::DecimalCommaLocale commaLocale;
    for (const char* typed : {"1.5", "1,5"}) {
        type(QString::fromLatin1(typed));
        // The comma is replaced in the input itself, which is what lets the text pass validation,
        // since that refuses "1,5".
        EXPECT_EQ(popup->input()->text(), QStringLiteral("1.5")) << typed;
        EXPECT_TRUE(popup->addButton()->isEnabled()) << typed;
        EXPECT_FALSE(popup->hintLabel()->isVisible()) << typed;
    }
}

TEST_F(CustomRatioPopupTest, EnterAddsTheTypedRatioAsAddDoes)
{
    QSignalSpy adds(popup.get(), &ui::CustomRatioPopup::addRequested);
    type(QStringLiteral("1,85"));
    // The main Return key is tried with a valid ratio and the keypad's Enter with an invalid one
    // further down.
    QTest::keyClick(popup->input(), Qt::Key_Return);
    ASSERT_EQ(adds.count(), 1);
    EXPECT_EQ(adds.at(0).at(0).toString(), QStringLiteral("1.85"));
    // A ratio that cannot be added says why instead.
    type(QStringLiteral("3"));
    QTest::keyClick(popup->input(), Qt::Key_Enter);
    EXPECT_EQ(adds.count(), 1);
    EXPECT_TRUE(popup->hintLabel()->isVisible());
    EXPECT_EQ(popup->hintLabel()->text(), QStringLiteral("Ratio must be 1.00-2.50"));
}

TEST_F(CustomRatioPopupTest, DeleteIsOfferedForCustomRatiosOnly)
{
    QListWidget* list = popup->ratioList();
    for (const auto& [text, deletable] : {std::pair{"1.33", false}, std::pair{"2.10 (Custom)", true}}) {
        // Passing the list as parent appends the item and hands its ownership to the list.
        auto* item = new QListWidgetItem(QString::fromLatin1(text), list);
        item->setData(ui::CustomRatioPopup::kDeletableRole, deletable);
    }
    list->setCurrentRow(0);
    EXPECT_FALSE(popup->deleteButton()->isEnabled());
    list->setCurrentRow(1);
    EXPECT_TRUE(popup->deleteButton()->isEnabled());
    // Row -1 clears the current item, and with nothing chosen there is nothing to delete.
    list->setCurrentRow(-1);
    EXPECT_FALSE(popup->deleteButton()->isEnabled());
}

TEST_F(CustomRatioPopupTest, ButtonsAndDoubleClickAskTheOwner)
{
    QSignalSpy add(popup.get(), &ui::CustomRatioPopup::addRequested);
    QSignalSpy remove(popup.get(), &ui::CustomRatioPopup::deleteRequested);
    QSignalSpy commit(popup.get(), &ui::CustomRatioPopup::itemCommitRequested);
    QSignalSpy done(popup.get(), &ui::CustomRatioPopup::doneRequested);
    auto* item = new QListWidgetItem(QStringLiteral("1.85"), popup->ratioList());
    item->setData(Qt::UserRole, QStringLiteral("1.85"));
    item->setData(ui::CustomRatioPopup::kDeletableRole, true);
    // "Delete" is enabled only while a deletable item is current; without this the click below
    // would do nothing.
    popup->ratioList()->setCurrentItem(item);
    // Differs from the list item's 1.85, so the values carried by the add and commit signals
    // cannot be confused.
    type(QStringLiteral("1.7"));

    QTest::mouseClick(popup->addButton(), Qt::LeftButton);
    QTest::mouseClick(popup->deleteButton(), Qt::LeftButton);
    QTest::mouseClick(popup->doneButton(), Qt::LeftButton);
    // Lets pending layout work finish before the item's rectangle is read.
    QCoreApplication::processEvents();
    const QRect rect = popup->ratioList()->visualItemRect(item);
    ASSERT_TRUE(rect.isValid());
    // Item rectangles are in viewport coordinates, so the clicks go to the viewport. A single
    // click comes first, and the count of one commit below shows that only the double click asks
    // for it.
    QTest::mouseClick(popup->ratioList()->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(popup->ratioList()->viewport(), Qt::LeftButton, {}, rect.center());

    ASSERT_EQ(add.size(), 1);
    EXPECT_EQ(add.at(0).at(0).toString(), QStringLiteral("1.7"));
    EXPECT_EQ(remove.size(), 1);
    EXPECT_EQ(done.size(), 1);
    ASSERT_EQ(commit.size(), 1);
    EXPECT_EQ(commit.at(0).at(0).toString(), QStringLiteral("1.85"));
}

// The rounded panel carries the theme's colours and the error state shows
// on the input, light and dark.
TEST_F(CustomRatioPopupTest, LooksThemedLightAndDark)
{
    for (const bool dark : {false, true}) {
        // The style sheet applies to the whole application, which is why the test resets it at the
        // end.
        qApp->setStyleSheet(korvane::app::ui::theme::buildApplicationStyleSheet(dark, QString()));
        // Deletes the rows of the previous pass, which would otherwise pile up.
        popup->ratioList()->clear();
        for (const char* text : {"1.00", "1.33", "2.00", "2.10 (Custom)"})
            new QListWidgetItem(QString::fromLatin1(text), popup->ratioList());
        popup->ratioList()->setCurrentRow(1);
        type(QStringLiteral("0.5"));
        QCoreApplication::processEvents();
        const QImage image = popup->grab().toImage();
        // The pictures are written only when this variable names a folder; save() does not create
        // one that is missing.
        if (const QString dir = qEnvironmentVariable("KORVANE_GRAB_DIR"); !dir.isEmpty())
            image.save(dir + (dark ? QStringLiteral("/custom_ratio_popup_dark.png")
                                   : QStringLiteral("/custom_ratio_popup_light.png")));
        // Samples the middle of the popup 30 px above its bottom edge, at (230, 388) for the
        // default size. Lightness runs from 0 to 255, so 128 separates a dark panel from a light
        // one.
        const QColor panel = image.pixelColor(popup->width() / 2, popup->height() - 30);
        EXPECT_EQ(panel.lightness() < 128, dark) << panel.name().toStdString();
        // The corner outside the rounded panel stays see-through.
        EXPECT_LT(image.pixelColor(0, 0).alpha(), 255);
        EXPECT_EQ(inputState(), QStringLiteral("error"));
    }
    qApp->setStyleSheet(QString());
}

} // namespace
