// The window under the application style sheet, in both appearances, as a
// user sees it with a clip open: every transport button shows its drawing and
// every settings label and value box shows its whole text. With
// KORVANE_GRAB_DIR set the window is also saved there as PNG files.
#include <QAbstractSpinBox>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "ShownWindowTest.h"

using A = MainWindowTestAccess;

namespace {

class MainWindowLook : public mwtest::ShownWindowTest {
protected:
    void SetUp() override
    {
        mwtest::useProgramFont();
        mwtest::ShownWindowTest::SetUp();
        window->resize(1632, 918);
        importAndWait({mwtest::writeClip(QDir(dir.path()), QStringLiteral("look.krvc"))});
    }
    void TearDown() override
    {
        window.reset();
        qApp->setProperty("appFontFamily", QVariant());
        qApp->setStyleSheet(QString());
    }

    void showAppearance(bool dark)
    {
        A::chooseAppearance(*window, dark ? QStringLiteral("dark") : QStringLiteral("light"));
        QTest::qWait(50);
        QCoreApplication::processEvents();
        if (const QString grabDir = qEnvironmentVariable("KORVANE_GRAB_DIR"); !grabDir.isEmpty())
            window->grab().save(grabDir + QStringLiteral("/main_window_") +
                                (dark ? QStringLiteral("dark") : QStringLiteral("light")) + QStringLiteral(".png"));
    }
};

// True when some pixel of the drawing is not transparent.
bool drawsSomething(const QIcon& icon, const QSize& size)
{
    const QImage image = icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0)
                return true;
    return false;
}

} // namespace

TEST_F(MainWindowLook, EveryTransportButtonShowsItsDrawing)
{
    MainWindowUI& ui = A::ui(*window);
    for (const bool dark : {false, true}) {
        showAppearance(dark);
        for (QPushButton* button : {ui.pushButton_to1, ui.pushButton_is1, ui.pushButton_back1, ui.pushButton_playpause,
                                    ui.pushButton_forward1, ui.pushButton_is2, ui.pushButton_to2}) {
            ASSERT_NE(button, nullptr);
            EXPECT_TRUE(drawsSomething(button->icon(), button->iconSize()))
                << button->objectName().toStdString() << (dark ? " dark" : " light");
        }
    }
}

TEST_F(MainWindowLook, SettingsLabelsAndValuesShowTheirWholeText)
{
    MainWindowUI& ui = A::ui(*window);
    QStringList headerSheets;
    QStringList labelSheets;
    for (const bool dark : {false, true}) {
        showAppearance(dark);
        // The labels' own colours follow an appearance change.
        headerSheets << ui.label_image_settings_section->styleSheet();
        labelSheets << ui.label_Exposure->styleSheet();
        for (QLabel* label : {ui.label_Exposure, ui.label_Lightness, ui.label_WB, ui.label_Tint, ui.label_Contrast,
                              ui.label_Saturation, ui.label_frame_resolution, ui.label_frame_fit_rule,
                              ui.label_AnamorphicDirection, ui.label_AnamorphicFactor}) {
            ASSERT_NE(label, nullptr);
            EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width())
                << label->objectName().toStdString() << (dark ? " dark" : " light");
        }
        // The widest value each box can hold must fit its text field.
        const struct {
            QAbstractSpinBox* box;
            const char* widest;
        } boxes[] = {
            {ui.lineEdit_Exposure, "-5.00"}, {ui.lineEdit_Lightness, "-100"}, {ui.lineEdit_WB, "11000"},
            {ui.lineEdit_Tint, "-16.0"},     {ui.lineEdit_Contrast, "-100"},  {ui.lineEdit_Saturation, "-100"},
        };
        for (const auto& b : boxes) {
            ASSERT_NE(b.box, nullptr);
            const QLineEdit* field = b.box->findChild<QLineEdit*>();
            ASSERT_NE(field, nullptr);
            EXPECT_LE(field->fontMetrics().horizontalAdvance(QString::fromLatin1(b.widest)),
                      field->contentsRect().width() - 4)
                << b.box->objectName().toStdString() << (dark ? " dark" : " light");
        }
    }
    EXPECT_NE(headerSheets.value(0), headerSheets.value(1));
    EXPECT_NE(labelSheets.value(0), labelSheets.value(1));
}
