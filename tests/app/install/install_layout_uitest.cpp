// The installed layout (program, desktop entry, MIME type, icon, licence
// notices) and the About box's notice links, followed from the build folder
// and from an installed prefix.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <unistd.h>

#include "app/ui/mainwindow/MainWindowTestAccess.h"
#include "app/ui/widgets/ConfirmDialog.h"
#include "support/ChildProcess.h"

namespace {

using korvane::test::ChildCommand;
using korvane::test::readFileBytes;
using korvane::test::runChild;

QString buildDir()
{
    return QFileInfo(QStringLiteral(KORVANE_RURO_BIN)).absolutePath();
}

// Installs the build into prefix; empty text on success, else what went wrong.
QString installInto(const QString& prefix)
{
    const QString cmake = QStandardPaths::findExecutable(QStringLiteral("cmake"));
    if (cmake.isEmpty())
        return QStringLiteral("cmake not found");
    const auto result = runChild(ChildCommand{cmake, {"--install", buildDir(), "--prefix", prefix}, {}, {}, 120000});
    if (result.exitCode != 0)
        return QString::fromUtf8(result.out + result.err);
    return {};
}

// Places this test program in dir under another name (a hard link, else a
// copy), so that it runs with dir as its program folder.
QString placeThisProgramIn(const QString& dir)
{
    const QString target = QDir(dir).filePath(QStringLiteral("about-notices-check"));
    QFile::remove(target);
    const QByteArray from = QFile::encodeName(QCoreApplication::applicationFilePath());
    if (::link(from.constData(), QFile::encodeName(target).constData()) != 0 &&
        !QFile::copy(QCoreApplication::applicationFilePath(), target))
        return {};
    return target;
}

// The local files the About box's links point at, read from inside its modal loop.
QStringList aboutLinkTargets()
{
    QStringList targets;
    MainWindow window;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<korvane::app::ui::ConfirmDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        static const QRegularExpression link(QStringLiteral("href='(file:[^']*)'"));
        for (QLabel* label : dialog->findChildren<QLabel*>()) {
            for (const auto& match : link.globalMatch(label->text()))
                targets << QUrl(match.captured(1)).toLocalFile();
        }
        dialog->accept();
    });
    MainWindowTestAccess::about(window);
    return targets;
}

// Run as a child from a program folder of its own; also by itself, from the
// test folder, whose parent is the build folder.
TEST(AboutNotices, LinksOfThisProgramOpenExistingNotices)
{
    const QStringList targets = aboutLinkTargets();
    ASSERT_EQ(targets.size(), 2);
    const struct {
        const char* name;
        const char* licenceLine;
    } notices[] = {
        {"QT_OPEN_SOURCE_LICENSES.txt", "GNU LESSER GENERAL PUBLIC LICENSE"},
        {"FFMPEG_COPYING.LGPLv2.1.txt", "Version 2.1, February 1999"},
    };
    for (const auto& notice : notices) {
        SCOPED_TRACE(notice.name);
        const auto at = std::find_if(targets.begin(), targets.end(),
                                     [&](const QString& t) { return t.endsWith(QLatin1String(notice.name)); });
        ASSERT_NE(at, targets.end()) << targets.join(' ').toStdString();
        EXPECT_TRUE(readFileBytes(*at).contains(notice.licenceLine)) << at->toStdString();
    }
}

TEST(AboutNotices, LinksWorkFromTheBuildFolderAndFromAnInstalledPrefix)
{
    QTemporaryDir prefix(QStringLiteral(KORVANE_TEST_BINARY_DIR "/install-XXXXXX"));
    ASSERT_TRUE(prefix.isValid());
    ASSERT_EQ(installInto(prefix.path()), QString());
    const struct {
        const char* where;
        QString programDir;
        QString legalDir;
    } places[] = {
        {"build folder", buildDir(), buildDir() + "/share/korvane-ruro/legal"},
        {"installed prefix", prefix.path() + "/bin", prefix.path() + "/share/korvane-ruro/legal"},
    };
    for (const auto& place : places) {
        SCOPED_TRACE(place.where);
        const QString program = placeThisProgramIn(place.programDir);
        ASSERT_FALSE(program.isEmpty());
        const auto result =
            runChild(ChildCommand{program, {"--gtest_filter=AboutNotices.LinksOfThisProgramOpenExistingNotices"}, {}, {}, 120000});
        QFile::remove(program);
        EXPECT_EQ(result.exitCode, 0) << result.out.toStdString() << result.err.toStdString();
        EXPECT_TRUE(result.out.contains("[  PASSED  ] 1 test")) << result.out.toStdString();
        EXPECT_TRUE(QFileInfo(place.legalDir + "/FFMPEG_COPYING.LGPLv2.1.txt").isFile());
    }
}

TEST(InstallLayout, PrefixHoldsProgramDesktopEntryMimeTypeIconAndNotices)
{
    QTemporaryDir prefix(QStringLiteral(KORVANE_TEST_BINARY_DIR "/install-XXXXXX"));
    ASSERT_TRUE(prefix.isValid());
    ASSERT_EQ(installInto(prefix.path()), QString());
    const QDir root(prefix.path());

    const QFileInfo program(root.filePath("bin/korvane_ruro"));
    EXPECT_TRUE(program.isFile() && program.isExecutable());

    // The entry opens every chosen file in one instance and names the
    // installed icon and MIME type.
    const QString entryPath = root.filePath("share/applications/korvane-ruro.desktop");
    const QString validator = QStandardPaths::findExecutable("desktop-file-validate");
    ASSERT_FALSE(validator.isEmpty()) << "desktop-file-utils is missing";
    const auto validation = runChild(ChildCommand{validator, {entryPath}, {}, {}});
    EXPECT_EQ(validation.exitCode, 0);
    EXPECT_EQ(validation.out + validation.err, QByteArray()) << (validation.out + validation.err).toStdString();
    const QStringList entry = QString::fromUtf8(readFileBytes(entryPath)).split('\n');
    EXPECT_TRUE(entry.contains("Exec=korvane_ruro %F"));
    EXPECT_TRUE(entry.contains("MimeType=application/x-krvc;"));
    EXPECT_TRUE(entry.contains("Icon=korvane-ruro"));

    // The MIME package is what the MIME database accepts: the compiled globs
    // map "*.krvc" to the type of the entry.
    const QString mimeDir = root.filePath("share/mime");
    EXPECT_TRUE(QFileInfo(mimeDir + "/packages/korvane-ruro.xml").isFile());
    const QString updater = QStandardPaths::findExecutable("update-mime-database");
    ASSERT_FALSE(updater.isEmpty()) << "shared-mime-info is missing";
    const auto update = runChild(ChildCommand{updater, {mimeDir}, {}, {}});
    EXPECT_EQ(update.exitCode, 0) << update.err.toStdString();
    EXPECT_TRUE(readFileBytes(mimeDir + "/globs").contains("application/x-krvc:*.krvc\n"));

    const QImage icon(root.filePath("share/icons/hicolor/256x256/apps/korvane-ruro.png"));
    EXPECT_EQ(icon.size(), QSize(256, 256));
    EXPECT_EQ(icon, QImage(":/KORVANE/icon/korvane_ruro_icon.png").convertToFormat(icon.format()));

    for (const char* notice : {"QT_OPEN_SOURCE_LICENSES.txt", "FFMPEG_COPYING.LGPLv2.1.txt"}) {
        SCOPED_TRACE(notice);
        const QByteArray text = readFileBytes(root.filePath(QString("share/korvane-ruro/legal/") + notice));
        EXPECT_TRUE(text.contains("GNU LESSER GENERAL PUBLIC LICENSE"));
        // The same notice as the build folder's.
        EXPECT_EQ(text, readFileBytes(buildDir() + "/share/korvane-ruro/legal/" + notice));
    }
}

} // namespace
