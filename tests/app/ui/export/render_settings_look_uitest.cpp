// The render settings dialog under the application style sheets: focus and
// error borders of its fields and the icon of the edit-mode button, light and
// dark.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "app/ui/export/RenderSettingsDialog.h"
#include "app/ui/theme/StyleSheet.h"
#include "RenderDialogFixtures.h"

namespace ui = korvane::app::ui;
using korvane::test::renderClip;
using korvane::test::renderClips;

namespace {

// Runs its tests once per style sheet, with the parameter true for dark. The parameter interface
// is added to the common dialog fixture, so the helpers of that fixture stay usable here.
class RenderSettingsLookTest : public korvane::test::RenderDialogTest,
                               public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        RenderDialogTest::SetUp();
        // Set on the application before a test builds its dialog, so the dialog is styled from the
        // start.
        qApp->setStyleSheet(ui::theme::buildApplicationStyleSheet(dark(), qApp->font().family()));
    }
    void TearDown() override
    {
        // The application object outlives the test, so a style sheet left in place would carry
        // over into the tests that follow.
        qApp->setStyleSheet(QString());
        RenderDialogTest::TearDown();
    }
    static bool dark() { return GetParam(); }

    // Colour of the field's top border line, half way along.
    static QColor topBorder(QWidget* dialog, QWidget* field)
    {
        // The whole dialog is grabbed and the field's corner is mapped into it, so the border is
        // read as drawn in its place. Widget positions serve as pixel positions, which holds at a
        // device pixel ratio of 1.
        const QImage image = dialog->grab().toImage();
        const QPoint topLeft = field->mapTo(dialog, QPoint(0, 0));
        return image.pixelColor(topLeft.x() + field->width() / 2, topLeft.y());
    }
};

TEST_P(RenderSettingsLookTest, FocusedFieldsShowTheAccentAndErrorsStayRed)
{
    QTemporaryDir folder;
    ui::RenderSettingsDialog dialog(renderClips(1), dark() ? 1 : 0, nullptr);
    // This folder exists, so the refusal further down comes from the file name and not from the
    // folder.
    child<QLineEdit>(&dialog, "outputRootEdit")->setText(folder.path());
    dialog.show();
    // A field gets the keyboard focus only in an active window, so being exposed is not enough
    // here.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    if (const QString grabDir = qEnvironmentVariable("KORVANE_GRAB_DIR"); !grabDir.isEmpty())
        dialog.grab().save(grabDir + QStringLiteral("/render_settings_") +
                           (dark() ? QStringLiteral("dark") : QStringLiteral("light")) + QStringLiteral(".png"));
    auto* name = child<QLineEdit>(&dialog, "filenameCardEdit");
    name->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return name->hasFocus(); }));
    EXPECT_EQ(topBorder(&dialog, name).name(), "#ff4800");

    typeName(&dialog, "a|b");
    child<QPushButton>(&dialog, "addToQueueButton")->click();
    // The field still has the focus, so the red read next shows that the error border wins over
    // the accent.
    ASSERT_TRUE(name->hasFocus());
    EXPECT_EQ(topBorder(&dialog, name).name(), dark() ? "#e05a5a" : "#c83b3b");
    dialog.reject();
}

TEST_P(RenderSettingsLookTest, SaveChangesCarriesALightCheckOnThePrimaryButton)
{
    // The dialog has no parent to delete it, so the test owns it.
    std::unique_ptr<ui::RenderSettingsDialog> dialog(
        ui::RenderSettingsDialog::enterEditMode(renderClip("queued"), dark() ? 1 : 0, nullptr));
    auto* save = child<QPushButton>(dialog.get(), "addToQueueButton");
    const QImage icon = save->icon().pixmap(QSize(14, 14)).toImage();
    // Starts at alpha 0, so the first visible pixel replaces it. The scan ends with the most
    // opaque pixel, which shows the colour of the stroke better than its smoothed edges do.
    QColor strongest(Qt::transparent);
    for (int y = 0; y < icon.height(); ++y)
        for (int x = 0; x < icon.width(); ++x)
            if (icon.pixelColor(x, y).alpha() > strongest.alpha())
                strongest = icon.pixelColor(x, y);
    EXPECT_GT(strongest.alpha(), 200);
    // rgb() leaves the alpha out, so a pixel that is not fully opaque can still match white.
    EXPECT_EQ(strongest.rgb(), QColor(Qt::white).rgb());

    // The dialog is not shown, so it is given a size before its button is grabbed. The pixel read
    // is 4 px in from the left at half height, on the face of the button.
    dialog->resize(800, 600);
    const QImage face = save->grab().toImage();
    EXPECT_EQ(face.pixelColor(4, face.height() / 2).name(), "#ff4800");
}

TEST_P(RenderSettingsLookTest, EveryPressedButtonOfAFailedFolderCheckTurnsRed)
{
    const QString face = dark() ? "#8b3434" : "#fce3e3";
    QTemporaryDir folder;
    // filePath only joins the names and creates nothing, so this folder does not exist.
    const QString missing = folder.filePath("missing");
    {
        ui::RenderSettingsDialog dialog(renderClips(1), dark() ? 1 : 0, nullptr);
        dialog.resize(800, 600);
        child<QLineEdit>(&dialog, "outputRootEdit")->setText(missing);
        // Both buttons are pressed in the same dialog, so the second has to turn red even after
        // the first has already failed.
        for (const char* name : {"exportNowButton", "addToQueueButton"}) {
            SCOPED_TRACE(name);
            auto* pressed = child<QPushButton>(&dialog, name);
            pressed->click();
            const QImage image = pressed->grab().toImage();
            EXPECT_EQ(image.pixelColor(4, image.height() / 2).name(), face);
        }
    }
    std::unique_ptr<ui::RenderSettingsDialog> edit(
        ui::RenderSettingsDialog::enterEditMode(renderClip("queued"), dark() ? 1 : 0, nullptr));
    edit->resize(800, 600);
    child<QLineEdit>(edit.get(), "outputRootEdit")->setText(missing);
    auto* save = child<QPushButton>(edit.get(), "addToQueueButton");
    save->click();
    const QImage image = save->grab().toImage();
    EXPECT_EQ(image.pixelColor(4, image.height() / 2).name(), face);
}

// The last argument turns the parameter into a readable ending, so the test names end in Light or
// Dark.
INSTANTIATE_TEST_SUITE_P(Appearance, RenderSettingsLookTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Dark" : "Light"; });

} // namespace
