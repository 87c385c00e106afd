// The file-name completer of the choosers: a window of its own, drawn in
// the look's surface and text colours, light and dark.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>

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

std::string argb(const QColor& colour)
{
    return colour.name(QColor::HexArgb).toStdString();
}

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

        EXPECT_EQ(argb(popup->palette().color(QPalette::Base)), argb(colors.SURFACE));
        EXPECT_EQ(argb(popup->palette().color(QPalette::Text)), argb(colors.TEXT));
        // What the popup draws of itself (other test programs' windows may
        // lie over it on the shared screen): the surface around the names,
        // the colour most of its right part shows (a row under the pointer
        // may be lit), and the names in the text colour on it.
        const QImage shot = popup->grab().toImage();
        ASSERT_FALSE(shot.isNull());
        std::map<QRgb, int> counts;
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = shot.width() * 3 / 4; x < shot.width() - 2; ++x)
                ++counts[shot.pixel(x, y)];
        }
        const QRgb background =
            std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                return a.second < b.second;
            })->first;
        EXPECT_EQ(argb(QColor::fromRgba(background)), argb(colors.SURFACE));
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
