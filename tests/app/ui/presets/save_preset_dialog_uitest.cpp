// The save-preset dialog: the name checks as the user types, the buttons'
// results, and dragging the dialog by its surface.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>

#include "app/ui/presets/SavePresetDialog.h"
#include "app/ui/theme/StyleSheet.h"
#include "support/QStringPrinter.h"

namespace ui = korvane::app::ui;

namespace {

// Drives SavePresetDialog through its own widgets, looked up by object name, and compares the
// visible error, the save button, presetName and the dialog's result code with what is expected.
// Each test builds its dialogs inside the test body, so SetUp has already installed the
// application style sheet by then. The typing and validation tests do not show their dialog, while
// the button and drag tests show it and wait for it to be exposed before sending input. The two
// table tests make a new dialog for each row, so no text, error or result carries over.
class SavePresetDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qApp->setStyleSheet(korvane::app::ui::theme::buildApplicationStyleSheet(false, QString()));
    }
    // The QApplication outlives the fixture, so the sheet is cleared here to keep it from styling
    // tests that run later in the same program.
    void TearDown() override { qApp->setStyleSheet(QString()); }

    template <typename T>
    static T* child(QWidget* dialog, const char* name)
    {
        // findChild matches the object name and the type together, so renaming a widget in the
        // dialog or changing its class breaks the lookup. The name is streamed into the failure to
        // tell which one is missing.
        T* found = dialog->findChild<T*>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // The error shown, empty when the label is hidden.
    static QString shownError(ui::SavePresetDialog& dialog)
    {
        auto* label = child<QLabel>(&dialog, "errorLabel");
        // isHidden reports the label's own state. isVisible would be false for every child of a
        // dialog that has not been shown, which is the case in the typing test.
        return label->isHidden() ? QString() : label->text();
    }
};

TEST_F(SavePresetDialogTest, NamesAreCheckedAsTheUserTypes)
{
    const QString empty = QStringLiteral("Preset name cannot be empty.");
    const QString taken = QStringLiteral("A preset with this name already exists. Choose a different name.");
    const QString tooLong = QStringLiteral("Preset name must be at most 30 characters.");
    struct Case {
        const char* name;
        QString typed;
        QString error;
        QString saved;
    };
    // The saved column is filled for refused names too, since presetName returns the trimmed text
    // whatever the check says. The limit itself is accepted: 30 letters pass and 31 do not. The
    // row of 31 x is also in the list of existing names, so it pins the length error ahead of the
    // duplicate error.
    const Case cases[] = {
        {"nothing", QString(), empty, QString()},
        {"blanks only", QStringLiteral("    "), empty, QString()},
        {"blanks around", QStringLiteral("  Night  "), QString(), QStringLiteral("Night")},
        {"30 characters", QString(30, QLatin1Char('n')), QString(), QString(30, QLatin1Char('n'))},
        {"31 characters", QString(31, QLatin1Char('n')), tooLong, QString(31, QLatin1Char('n'))},
        {"31 taken characters are too long first", QString(31, QLatin1Char('x')), tooLong, QString(31, QLatin1Char('x'))},
        {"stored name in other case", QStringLiteral("day exterior"), taken, QStringLiteral("day exterior")},
        // Final sigma folds to sigma; lower-casing alone would keep them apart.
        {"stored name after case folding", QStringLiteral("Οδος"), taken, QStringLiteral("Οδος")},
        {"one other character", QStringLiteral("Day Exterior 2"), QString(), QStringLiteral("Day Exterior 2")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui::SavePresetDialog dialog(nullptr, false);
        dialog.setExistingNames({QStringLiteral("Day Exterior"), QStringLiteral("ΟΔΟΣ"), QString(31, QLatin1Char('x'))});
        auto* field = child<QLineEdit>(&dialog, "nameEdit");
        field->setFocus();
        // QTest types ASCII only; other text goes in as one edit.
        bool ascii = true;
        // An empty text leaves the flag true and sends no key, while the Greek rows lie far above
        // 0x80 and take the insert path.
        for (QChar ch : c.typed)
            ascii = ascii && ch.unicode() < 0x80;
        if (ascii)
            QTest::keyClicks(field, c.typed);
        else
            field->insert(c.typed);
        // In the row with nothing typed no edit takes place, so the empty-name error must already
        // be up after construction and setExistingNames.
        EXPECT_EQ(shownError(dialog), c.error);
        EXPECT_EQ(child<QPushButton>(&dialog, "saveButton")->isEnabled(), c.error.isEmpty());
        EXPECT_EQ(dialog.presetName(), c.saved);
    }
}

TEST_F(SavePresetDialogTest, NewListOrProposedNameValidatesAgain)
{
    ui::SavePresetDialog dialog(nullptr, true);
    EXPECT_TRUE(dialog.property("darkTheme").toBool());
    dialog.setPresetName(QStringLiteral("Preset 1"));
    auto* field = child<QLineEdit>(&dialog, "nameEdit");
    // The proposed name arrives selected, so the first key the user types replaces it.
    EXPECT_EQ(field->selectedText(), QStringLiteral("Preset 1"));
    EXPECT_EQ(shownError(dialog), QString());
    // The field is not touched here. A new list alone must check the present name again, and
    // "preset 1" collides with "Preset 1" because case is ignored.
    dialog.setExistingNames({QStringLiteral("preset 1")});
    EXPECT_EQ(shownError(dialog), QStringLiteral("A preset with this name already exists. Choose a different name."));
    dialog.setPresetName(QStringLiteral("Preset 2"));
    EXPECT_EQ(shownError(dialog), QString());
}

TEST_F(SavePresetDialogTest, ButtonsGiveTheirResults)
{
    struct Case {
        const char* name;
        QString typed;
        const char* button;
        int result;
    };
    const Case cases[] = {
        {"save a valid name", QStringLiteral("Night"), "saveButton", QDialog::Accepted},
        {"cancel a valid name", QStringLiteral("Night"), "cancelButton", QDialog::Rejected},
        {"cancel while save is disabled", QString(), "cancelButton", QDialog::Rejected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui::SavePresetDialog dialog(nullptr, false);
        dialog.setPresetName(c.typed);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        EXPECT_TRUE(dialog.isModal());
        // QDialog::Rejected is 0, which is also the result of a new dialog. Starting from -1 makes
        // the cancel rows prove that the click set the result.
        dialog.setResult(-1);
        QTest::mouseClick(child<QPushButton>(&dialog, c.button), Qt::LeftButton);
        EXPECT_EQ(dialog.result(), c.result);
        EXPECT_FALSE(dialog.isVisible());
    }

    // A disabled SAVE does not accept, not even by Enter.
    ui::SavePresetDialog dialog(nullptr, false);
    dialog.setPresetName(QString());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    dialog.setResult(-1);
    QTest::mouseClick(child<QPushButton>(&dialog, "saveButton"), Qt::LeftButton);
    QTest::keyClick(child<QLineEdit>(&dialog, "nameEdit"), Qt::Key_Return);
    EXPECT_TRUE(dialog.isVisible());
    // The -1 is still there, so neither the click nor the Return key ended the dialog with any
    // code.
    EXPECT_EQ(dialog.result(), -1);
}

TEST_F(SavePresetDialogTest, DraggingTheSurfaceMovesTheDialog)
{
    ui::SavePresetDialog dialog(nullptr, false);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(dialog.width(), 440);
    auto* surface = child<QWidget>(&dialog, "contentWidget");
    const QPoint start = dialog.pos();
    const QPoint grab = surface->mapToGlobal(QPoint(10, 10));
    // The surface travels with the dialog, so the local point is worked out from the global one at
    // the moment each event is sent. For a move the changed button is NoButton and the held
    // buttons carry the left one; on release it is the other way round.
    const auto send = [surface](QEvent::Type type, const QPoint& global, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent event(type, QPointF(surface->mapFromGlobal(global)), QPointF(global), button, held, Qt::NoModifier);
        QApplication::sendEvent(surface, &event);
        return event.isAccepted();
    };
    send(QEvent::MouseButtonPress, grab, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, grab + QPoint(30, 20), Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, grab + QPoint(30, 20), Qt::LeftButton, Qt::NoButton);
    // The pointer went 30 right and 20 down from the grab point, and the dialog must have moved by
    // just that much, wherever the window system first placed it.
    EXPECT_EQ(dialog.pos(), start + QPoint(30, 20));
}

} // namespace
