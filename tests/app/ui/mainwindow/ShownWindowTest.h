#pragma once
// A fresh main window shown on the test display, with a temporary folder for
// clips. GUI thread only.
#include <QApplication>
#include <QCoreApplication>
#include <QFont>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

#include "MainWindowTestAccess.h"
#include "support/GLTestContext.h"

namespace mwtest {

// The application font as the program sets it: its family at 10 pt, with
// the family the style sheets name.
inline void useProgramFont()
{
    QFont font(QApplication::font().family());
    font.setPointSize(10);
    QApplication::setFont(font);
    qApp->setProperty("appFontFamily", font.family());
}

class ShownWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        korvane::test::registerQtPlatformGL();
        window = freshWindow();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    // Imports the files and waits until the last one can play.
    void importAndWait(const QStringList& paths)
    {
        window->importFiles(paths);
        ASSERT_TRUE(waitUntilIdle(*window));
        QCoreApplication::processEvents();
        ASSERT_TRUE(waitUntilPlayable(*window));
    }

    QTemporaryDir dir;
    std::unique_ptr<MainWindow> window;
};

} // namespace mwtest
