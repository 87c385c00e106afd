// Export folders from the standard locations and the settings store, and the
// font fitting of workflow buttons, in a widget application with a temporary
// home folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "app/ui/widgets/ExportDirectories.h"
#include "app/ui/widgets/WorkflowButtonFont.h"

namespace ui = korvane::app::ui;

namespace {

// Gives each test its own temporary folder and ini file, so that a folder stored by one test never
// shows up in another.
class ExportFolders : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        settings = std::make_unique<QSettings>(dir.filePath("settings.ini"), QSettings::IniFormat);
    }
    QTemporaryDir dir;
    // Declared after the folder and so destroyed before it: QSettings writes pending changes in
    // its destructor, while the folder still exists.
    std::unique_ptr<QSettings> settings;
};

TEST_F(ExportFolders, DefaultLiesUnderTheMoviesFolder)
{
    const QString movies = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    ASSERT_FALSE(movies.isEmpty());
    EXPECT_EQ(ui::defaultExportDirectory(), QDir(movies).filePath("KORVANE-Export"));
    EXPECT_TRUE(ui::defaultExportDirectory().startsWith(QDir::homePath()));
    EXPECT_EQ(ui::downloadsExportDirectory(),
              QDir(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation))
                  .filePath("KORVANE-Export"));
}

TEST_F(ExportFolders, RememberedFolder)
{
    const QString fallback = ui::defaultExportDirectory();
    // A stored home folder or downloads export folder gives way to the default unless the user
    // flag is set. With the flag, the home folder comes back as stored, trailing slash included.
    const struct {
        const char* label;
        QString stored; // empty: nothing stored
        bool userSelected;
        QString expected;
    } cases[] = {
        {"empty store", QString(), false, fallback},
        {"home folder", QDir::homePath(), false, fallback},
        {"home folder with a trailing slash", QDir::homePath() + "/", false, fallback},
        {"downloads export folder", ui::downloadsExportDirectory(), false, fallback},
        {"home folder chosen by the user", QDir::homePath() + "/", true, QDir::homePath() + "/"},
        {"another folder", "/srv/exports", false, "/srv/exports"},
    };
    for (const auto& c : cases) {
        // Drops the user flag along with the folder; left over from the fifth row, it would mark
        // the sixth row's folder as chosen too.
        settings->clear();
        if (!c.stored.isEmpty()) {
            settings->setValue("lastExportDir", c.stored);
            if (c.userSelected)
                settings->setValue("lastExportDirUserSelected", true);
        }
        // Starts as true so that the check below holds only if the call itself writes false.
        bool expired = true;
        EXPECT_EQ(ui::lastExportDirectory(*settings, &expired), c.expected) << c.label;
        EXPECT_FALSE(expired) << c.label;
        EXPECT_EQ(ui::lastExportDirectory(*settings), c.expected) << c.label;
    }
}

TEST_F(ExportFolders, SavedFolderCountsAsChosen)
{
    // The home folder is the telling choice: without the flag that saving must set, reading it
    // back would give the default.
    ASSERT_TRUE(ui::saveLastExportDirectory(*settings, QDir::homePath()));
    QSettings reread(dir.filePath("settings.ini"), QSettings::IniFormat);
    EXPECT_EQ(reread.value("lastExportDir").toString(), QDir::homePath());
    EXPECT_TRUE(reread.value("lastExportDirUserSelected").toBool());
    EXPECT_EQ(ui::lastExportDirectory(reread), QDir::homePath());
}

class WorkflowButton : public ::testing::Test {
protected:
    void SetUp() override
    {
        button.setText("Export all clips in the queue");
        button.show();
    }
    void setBase(double points)
    {
        QFont font = button.font();
        font.setPointSizeF(points);
        button.setFont(font);
    }
    void setWidth(int width) { button.setFixedWidth(width); }
    QPushButton button;
};

TEST_F(WorkflowButton, ShrinksInHalfPointsToEightAtMost)
{
    // Steps of 0.5 are taken while the size is still above 8: 10.0 goes through 9.5, 9.0 and 8.5
    // to 8.0, 8.3 takes one step to 7.8, and 8.0 takes none.
    const struct {
        double base;
        double smallest;
    } cases[] = {{10.0, 8.0}, {8.3, 7.8}, {8.0, 8.0}};
    for (const auto& c : cases) {
        // An invalid QVariant removes the property, so that the base remembered for the previous
        // row cannot replace the new one.
        button.setProperty("workflowBaseFont", QVariant());
        setBase(c.base);
        setWidth(20);
        ui::fitWorkflowButtonFont(&button);
        EXPECT_DOUBLE_EQ(button.font().pointSizeF(), c.smallest) << c.base;
    }
}

TEST_F(WorkflowButton, StopsAtTheFirstSizeThatFitsAndRegainsTheBase)
{
    setBase(10.0);
    const int full = button.sizeHint().width();
    setWidth(full - 4);
    ui::fitWorkflowButtonFont(&button);
    const double fitted = button.font().pointSizeF();
    // Only a range is checked, since the size that fits depends on the metrics of the font in use.
    EXPECT_LT(fitted, 10.0);
    EXPECT_GE(fitted, 8.0);

    setWidth(full + 40);
    ui::fitWorkflowButtonFont(&button);
    // Growing back to 10.0 shows that the fit starts from the remembered base, not from the
    // shrunken size.
    EXPECT_DOUBLE_EQ(button.font().pointSizeF(), 10.0);
}

TEST_F(WorkflowButton, ZeroWidthOnlyRemembersTheBaseAndPixelFontsStay)
{
    setBase(11.0);
    setWidth(0);
    ui::fitWorkflowButtonFont(&button);
    EXPECT_EQ(button.property("workflowBaseFont").value<QFont>().pointSizeF(), 11.0);
    EXPECT_DOUBLE_EQ(button.font().pointSizeF(), 11.0);

    QPushButton pixels("Export all clips in the queue");
    QFont font = pixels.font();
    // A pixel size leaves the font without a point size (pointSizeF() is then -1), so there is
    // nothing to shrink in half points.
    font.setPixelSize(14);
    pixels.setFont(font);
    pixels.setFixedWidth(20);
    ui::fitWorkflowButtonFont(&pixels);
    EXPECT_EQ(pixels.font().pixelSize(), 14);
    ui::fitWorkflowButtonFont(nullptr);
}

} // namespace
