// The file-name completer of the choosers: a window of its own, drawn on
// the screen in the look's surface and text colours, light and dark.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdlib>

#include "app/ui/theme/StyleSheet.h"
#include "app/ui/theme/ThemePalette.h"

namespace theme = korvane::app::ui::theme;

namespace {

// The application's palette and style sheet of one look, as the window
// sets them; both go at the end.
struct Look {
    QPalette before = QApplication::palette();
    explicit Look(bool dark)
    {
        QPalette palette = before;
        const theme::ThemePalette colors = theme::currentPalette(dark);
        palette.setColor(QPalette::Window, colors.SURFACE);
        palette.setColor(QPalette::Base, colors.SURFACE);
        palette.setColor(QPalette::Text, colors.TEXT);
        palette.setColor(QPalette::WindowText, colors.TEXT);
        QApplication::setPalette(palette);
        qApp->setStyleSheet(theme::buildApplicationStyleSheet(dark, QString()));
    }
    ~Look()
    {
        qApp->setStyleSheet(QString());
        QApplication::setPalette(before);
    }
};

int lightness(QRgb pixel)
{
    return QColor(pixel).lightness();
}

} // namespace

TEST(CompleterPopup, TheChoosersFileNameCompleterFollowsTheLook)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const char* name : {"clip_a.krvc", "clip_b.krvc", "clip_c.krvc"}) {
        QFile file(QDir(dir.path()).filePath(QLatin1String(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const Look look(dark);
        const theme::ThemePalette colors = theme::currentPalette(dark);
        QFileDialog dialog(nullptr, QStringLiteral("Import"), dir.path());
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setGeometry(100, 100, 820, 500);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_TRUE(edit && edit->completer());
        QAbstractItemView* popup = edit->completer()->popup();
        // The folder's model fills as its thread reads the folder.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                edit->setFocus();
                if (!popup->isVisible()) {
                    edit->clear();
                    QTest::keyClicks(edit, QStringLiteral("cl"));
                }
                return popup->isVisible() && popup->model()->rowCount() == 3;
            },
            5000));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));
        QTest::qWait(50);

        EXPECT_EQ(popup->palette().color(QPalette::Base).name(QColor::HexArgb), colors.SURFACE.name(QColor::HexArgb));
        EXPECT_EQ(popup->palette().color(QPalette::Text).name(QColor::HexArgb), colors.TEXT.name(QColor::HexArgb));
        // What the screen shows: the surface around the rows, the names in
        // the text colour on it.
        const QRect area(popup->mapToGlobal(QPoint(0, 0)), popup->size());
        const QImage shot = QGuiApplication::primaryScreen()
                                ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                                .toImage();
        ASSERT_FALSE(shot.isNull());
        const QRgb background = shot.pixel(shot.width() - 8, shot.height() / 2);
        EXPECT_EQ(QColor(background).name(), colors.SURFACE.name());
        int inked = lightness(background);
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width() / 2; ++x)
                inked = dark ? std::max(inked, lightness(shot.pixel(x, y)))
                             : std::min(inked, lightness(shot.pixel(x, y)));
        }
        // The names stand out from the surface as the look's text does.
        EXPECT_GT(std::abs(inked - lightness(background)), 100);
        popup->hide();
        dialog.reject();
    }
}
