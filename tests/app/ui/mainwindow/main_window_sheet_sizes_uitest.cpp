// The window's own button sizes hold once the theme pass installs the
// application style sheet (its generic button height is for dialogs).
#include <QApplication>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include "MainWindowTestAccess.h"

using A = MainWindowTestAccess;

TEST(MainWindowSheetSizes, OwnButtonSizesHoldUnderTheApplicationStyleSheet)
{
    QFont font(QApplication::font().family());
    font.setPointSize(10);
    QApplication::setFont(font);
    qApp->setProperty("appFontFamily", font.family());
    auto w = mwtest::freshWindow();
    QCoreApplication::processEvents();
    ASSERT_FALSE(qApp->styleSheet().isEmpty());
    MainWindowUI& ui = A::ui(*w);
    for (QToolButton* b : w->findChild<QWidget*>("settingsTabHeader")->findChildren<QToolButton*>())
        EXPECT_EQ(b->size(), QSize(34, 28));
    EXPECT_EQ(ui.pushButton_false_color->size(), QSize(116, 28));
    EXPECT_EQ(ui.pushButton_playpause->minimumSize(), QSize(44, 40));
    EXPECT_EQ(ui.pushButton_import->height(), 28);
    qApp->setProperty("appFontFamily", QVariant());
    qApp->setStyleSheet(QString());
}
