// Output folder, commit and edit mode of the render settings dialog: Browse,
// the folder check, what a commit stores, and editing one queued item.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include "app/ui/export/RenderSettingsDialog.h"
#include "app/ui/widgets/ExportDirectories.h"
#include "RenderDialogFixtures.h"

namespace ui = korvane::app::ui;
using korvane::test::renderClip;
using korvane::test::renderClips;

namespace {

// Drives the dialog through its child widgets, looked up by object name, and reads the outcome in
// three places: result() with action(), the records from renderSettings(), and the keys in
// QSettings. The actions seen here are 0 for no commit, 1 for adding to the queue, 2 for exporting
// now and 3 for saving an edited item. Each test gets its own temporary folder as a valid target,
// while the folder chooser and the settings outlive a single dialog.
class RenderSettingsCommitTest : public korvane::test::RenderDialogTest {
protected:
    void SetUp() override
    {
        RenderDialogTest::SetUp();
        // A failed assert in SetUp makes gtest skip the test body but still run TearDown, so no
        // test types an empty path by accident.
        ASSERT_TRUE(folder.isValid());
    }
    void TearDown() override
    {
        // The chooser is static and outlives each dialog. The Browse test installs a lambda that
        // captures its locals by reference, so leaving it installed would let a later test call
        // into a dead stack frame.
        ui::RenderSettingsDialog::setFolderChooser({});
        RenderDialogTest::TearDown();
    }

    static QLineEdit* folderField(QWidget* dialog) { return child<QLineEdit>(dialog, "outputRootEdit"); }
    static QPushButton* button(QWidget* dialog, const char* name) { return child<QPushButton>(dialog, name); }
    // True only when all three signs agree: the label is not hidden, its text matches exactly, and
    // the field carries the pathError property. A false result therefore means that at least one
    // sign is missing.
    static bool pathErrorShown(QWidget* dialog, const QString& text = QStringLiteral("Path not found"))
    {
        // isHidden() is asked instead of isVisible() because most dialogs here are never shown,
        // and a child of an unshown window is never visible.
        return !child<QLabel>(dialog, "outputRootError")->isHidden()
               && child<QLabel>(dialog, "outputRootError")->text() == text
               && folderField(dialog)->property("pathError").toBool();
    }
    // Looks for the keys rather than their values, since a stored 0 would read the same as a
    // missing key through toInt(). It needs settings without these keys beforehand, so a test that
    // has committed must clear them first.
    static void expectNothingStored()
    {
        QSettings settings;
        for (const char* key : {"lastExportDir", "lastExportDirUserSelected", "renderSettings/lastFormat",
                                "renderSettings/lastContainer", "renderSettings/lastProfile",
                                "renderSettings/lastQuality"})
            EXPECT_FALSE(settings.contains(QLatin1String(key))) << key;
    }

    // gtest builds a new fixture for each test, so the folder starts out empty, and its destructor
    // deletes it with whatever the test left inside.
    QTemporaryDir folder;
};

TEST_F(RenderSettingsCommitTest, FolderThatCannotTakeFilesStopsTheCommit)
{
    // An existing path that is no folder: it must fail like a missing one, so a bare existence
    // check would not be enough.
    QFile file(folder.filePath("plain.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // The rows alternate between the two buttons, so both ways to commit are seen to pass through
    // the folder check. Only the last row names an existing folder, hence its different message.
    const struct {
        const char* what;
        QString path;
        const char* trigger;
        const char* message;
    } cases[] = {
        {"empty", "", "addToQueueButton", "Path not found"},
        {"blank", "   ", "exportNowButton", "Path not found"},
        {"missing", folder.filePath("missing"), "addToQueueButton", "Path not found"},
        {"a file", file.fileName(), "exportNowButton", "Path not found"},
        // Root ignores mode bits; this file system refuses new files for anyone.
        {"refusing new files", "/proc", "addToQueueButton", "Folder is not writable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ui::RenderSettingsDialog dialog(renderClips(1), 0, nullptr);
        folderField(&dialog)->setText(c.path);
        button(&dialog, c.trigger)->click();
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.action(), 0);
        EXPECT_TRUE(pathErrorShown(&dialog, QLatin1String(c.message)));
        EXPECT_TRUE(button(&dialog, c.trigger)->property("pathError").toBool());
        // The record still has no folder, so a refused commit leaves the records alone instead of
        // filling them before the check.
        EXPECT_TRUE(dialog.renderSettings()[0].outputDir.empty());
        expectNothingStored();

        // Any change of the folder text clears the marks of field and buttons.
        folderField(&dialog)->setText(folder.path());
        EXPECT_FALSE(pathErrorShown(&dialog, QLatin1String(c.message)));
        // Both buttons are checked although only one was clicked, because either could carry the
        // mark from its own failed commit.
        EXPECT_FALSE(button(&dialog, "addToQueueButton")->property("pathError").toBool());
        EXPECT_FALSE(button(&dialog, "exportNowButton")->property("pathError").toBool());
    }
}

TEST_F(RenderSettingsCommitTest, FolderCheckRunsBeforeTheNameCheck)
{
    ui::RenderSettingsDialog dialog(renderClips(1), 0, nullptr);
    folderField(&dialog)->setText(folder.filePath("missing"));
    // Folder and name are both bad here, so the one error that shows tells which check came first.
    // With an acceptable name, the hidden filenameError would prove nothing about the order.
    typeName(&dialog, "a|b");
    button(&dialog, "addToQueueButton")->click();
    EXPECT_TRUE(pathErrorShown(&dialog));
    EXPECT_TRUE(child<QLabel>(&dialog, "filenameError")->isHidden());
}

TEST_F(RenderSettingsCommitTest, PassedProbeLeavesNoFileBehind)
{
    ui::RenderSettingsDialog dialog(renderClips(1), 0, nullptr);
    folderField(&dialog)->setText(folder.path());
    button(&dialog, "exportNowButton")->click();
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.action(), 2);
    // Hidden and System widen the listing so that a dot-named leftover would be found too. Without
    // NoDotAndDotDot the list would hold "." and ".." and never be empty.
    EXPECT_TRUE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                    .isEmpty());
}

// A fresh home has neither the suggested folder nor the Movies folder above
// it: both are made on first use. A missing folder the user names is not.
TEST_F(RenderSettingsCommitTest, SuggestedFolderIsMadeOnFirstUseOtherMissingFoldersAreNot)
{
    const QString suggested = ui::defaultExportDirectory();
    const QString parent = QFileInfo(suggested).path();
    // Guards the recursive removal at the end: the assert leaves the test before anything outside
    // the home folder could be deleted. The added slash keeps a sibling such as /home/ab from
    // matching a home of /home/a.
    ASSERT_TRUE(suggested.startsWith(QDir::homePath() + "/")) << "the test home only";
    ASSERT_FALSE(QFileInfo::exists(suggested));
    // rmdir() removes empty folders only, so a parent with contents survives and stops the test at
    // the next assert instead of losing files.
    QDir().rmdir(parent); // only when another test left it empty
    ASSERT_FALSE(QFileInfo::exists(parent)) << "a fresh home";
    // Opens a fresh dialog for each path, so no error mark carries over from the call before. What
    // an accepted call stored in the settings does carry over.
    const auto commitTo = [&](const QString& path) {
        ui::RenderSettingsDialog dialog(renderClips(1), 0, nullptr);
        folderField(&dialog)->setText(path);
        button(&dialog, "addToQueueButton")->click();
        return dialog.result() == QDialog::Accepted && !pathErrorShown(&dialog);
    };
    // Runs while the parent is still missing, so the next line can show that a refused path does
    // not create folders on the way.
    EXPECT_FALSE(commitTo(QDir(parent).filePath("Other")));
    EXPECT_FALSE(QFileInfo::exists(parent));
    // With the trailing slash the text differs from the suggested path but names the same folder,
    // so it must still count as the suggestion. Both levels are missing at this point and both get
    // made.
    EXPECT_TRUE(commitTo(suggested + "/"));
    EXPECT_TRUE(QFileInfo(suggested).isDir());
    EXPECT_TRUE(commitTo(suggested)) << "an existing folder is simply used";
    EXPECT_FALSE(commitTo(QDir(parent).filePath("Other"))) << "not even beside the made one";
    EXPECT_FALSE(QFileInfo::exists(QDir(parent).filePath("Other")));

    // Puts the home back to its fresh state, which the asserts at the top need on the next run.
    // EXPECT failures above do not skip this line, but a failed ASSERT does.
    QDir(parent).removeRecursively();
}

TEST_F(RenderSettingsCommitTest, BrowseAsksFromTheFieldOrTheDefaultFolder)
{
    QStringList starts;
    // The lambda below captures this by reference, so assigning it later changes what the next
    // Browse returns. An empty string stands for a cancelled chooser.
    QString answer = folder.path();
    ui::RenderSettingsDialog::setFolderChooser([&](QWidget* parent, const QString& caption, const QString& start) {
        EXPECT_NE(parent, nullptr);
        EXPECT_EQ(caption, "Choose Export Folder");
        starts << start;
        return answer;
    });
    ui::RenderSettingsDialog dialog(renderClips(1), 0, nullptr);
    QLineEdit* field = folderField(&dialog);
    // An empty field gives Browse no folder to start from, which sends it to the default export
    // folder.
    field->clear();
    button(&dialog, "browseButton")->click();
    ASSERT_EQ(starts.size(), 1);
    // The default folder is not made yet: the chooser opens at the nearest
    // folder above it.
    EXPECT_TRUE(QFileInfo(starts[0]).isDir()) << starts[0].toStdString();
    EXPECT_FALSE(starts[0].endsWith("KORVANE-Export")) << starts[0].toStdString();
    EXPECT_EQ(field->text(), folder.path());

    // A shown path error goes with the new folder; cancelling changes nothing.
    field->setText(folder.filePath("missing"));
    button(&dialog, "addToQueueButton")->click();
    ASSERT_TRUE(pathErrorShown(&dialog));
    answer = folder.path();
    button(&dialog, "browseButton")->click();
    EXPECT_EQ(starts.last(), folder.path()) << "the folder above the missing one";
    EXPECT_FALSE(pathErrorShown(&dialog));
    answer.clear();
    button(&dialog, "browseButton")->click();
    EXPECT_EQ(field->text(), folder.path());
    // Three Browse clicks and one refused commit have passed, and none of them may finish the
    // dialog.
    EXPECT_EQ(dialog.result(), 0);
}

TEST_F(RenderSettingsCommitTest, ExecGivesOneOnlyThroughACommit)
{
    {
        ui::RenderSettingsDialog dialog(renderClips(1), 0, nullptr);
        folderField(&dialog)->setText(folder.path());
        // exec() blocks in its own event loop, so the click has to be queued beforehand and fires
        // once that loop runs. Passing the dialog as context drops the call if the dialog is gone
        // first.
        QTimer::singleShot(0, &dialog, [&] { button(&dialog, "addToQueueButton")->click(); });
        EXPECT_EQ(dialog.exec(), 1);
        EXPECT_EQ(dialog.action(), 1);
        EXPECT_TRUE(QSettings().contains("lastExportDir"));
    }
    // The accepted commit above stored its choices; without this, expectNothingStored() in the
    // next two blocks would find those keys.
    QSettings().clear();
    {
        ui::RenderSettingsDialog dialog(renderClips(1), 0, nullptr);
        folderField(&dialog)->setText(folder.path());
        QTimer::singleShot(0, &dialog, [&] { button(&dialog, "cancelButton")->click(); });
        EXPECT_EQ(dialog.exec(), 0);
        EXPECT_EQ(dialog.action(), 0);
        expectNothingStored();
    }
    {
        // A failed check keeps the dialog open; closing it afterwards gives 0.
        ui::RenderSettingsDialog dialog(renderClips(1), 0, nullptr);
        folderField(&dialog)->setText(folder.filePath("missing"));
        // The click must leave the dialog open, so close() is what ends exec() here. Without it
        // the test would hang.
        QTimer::singleShot(0, &dialog, [&] {
            button(&dialog, "exportNowButton")->click();
            EXPECT_TRUE(dialog.isVisible());
            dialog.close();
        });
        EXPECT_EQ(dialog.exec(), 0);
        EXPECT_EQ(dialog.action(), 0);
        expectNothingStored();
    }
}

TEST_F(RenderSettingsCommitTest, CommitStoresTheChoicesInEveryRecordAndTheSettings)
{
    ui::RenderSettingsDialog dialog(renderClips(3), 0, nullptr);
    // The blanks around the path must be gone both in the records and in lastExportDir, which are
    // compared with the bare path below.
    folderField(&dialog)->setText("  " + folder.path() + "  ");
    // The format comes first because the container and profile lists depend on it; choosing them
    // earlier would pick from the lists of the previous format.
    chooseFormat(&dialog, "H.265 / HEVC");
    choose(&dialog, "containerCombo", "MOV");
    choose(&dialog, "profileCombo", "Main");
    choose(&dialog, "qualityCombo", "Very High");
    button(&dialog, "addToQueueButton")->click();
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.action(), 1);

    for (const RenderTaskSettings& r : dialog.renderSettings()) {
        SCOPED_TRACE(r.fileName);
        EXPECT_EQ(r.codecIndex, 1);
        EXPECT_EQ(r.containerIndex, 1);
        // Profile numbers are keys shared by all formats, not rows of the combo: Main of H.265 is
        // 4 here, while RAW gives 11 in the next test.
        EXPECT_EQ(r.profileIndex, 4);
        EXPECT_EQ(r.qualityIndex, 0);
        EXPECT_EQ(r.outputDir, folder.path().toStdString());
        EXPECT_TRUE(QString::fromStdString(r.outputNameOverride).endsWith(".mov"));
        // No name was typed, so the flag stays off even though outputNameOverride holds a name
        // whose ending follows the MOV container.
        EXPECT_FALSE(r.useOutputNameOverride);
    }
    QSettings settings;
    EXPECT_EQ(settings.value("lastExportDir").toString(), folder.path());
    EXPECT_EQ(settings.value("lastExportDirUserSelected").toBool(), true);
    EXPECT_EQ(settings.value("renderSettings/lastFormat").toInt(), 1);
    EXPECT_EQ(settings.value("renderSettings/lastContainer").toInt(), 1);
    EXPECT_EQ(settings.value("renderSettings/lastProfile").toInt(), 4);
    EXPECT_EQ(settings.value("renderSettings/lastQuality").toInt(), 0);
}

TEST_F(RenderSettingsCommitTest, LastChoicesPreselectTheNextDialog)
{
    {
        ui::RenderSettingsDialog dialog(renderClips(1), 0, nullptr);
        folderField(&dialog)->setText(folder.path());
        // Only the format is picked, so the container 2, profile 11 and quality 5 checked below
        // are what RAW brings with it.
        chooseFormat(&dialog, "RAW");
        button(&dialog, "addToQueueButton")->click();
        ASSERT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.renderSettings()[0].containerIndex, 2);
        EXPECT_EQ(dialog.renderSettings()[0].profileIndex, 11);
        EXPECT_EQ(dialog.renderSettings()[0].qualityIndex, 5);
    }
    ui::RenderSettingsDialog next(renderClips(1), 0, nullptr);
    EXPECT_EQ(child<QComboBox>(&next, "formatCombo")->currentText(), "RAW");
    EXPECT_EQ(child<QComboBox>(&next, "profileCombo")->currentText(), "DNG Sequence");
    EXPECT_EQ(folderField(&next)->text(), folder.path());

    // Written directly to mix valid keys with one bad one. The bad profile must not drag the
    // others down: format 0, container 1 and quality 0 still show as H.264, MOV and Very High.
    QSettings().setValue("renderSettings/lastFormat", 0);
    QSettings().setValue("renderSettings/lastContainer", 1);
    QSettings().setValue("renderSettings/lastQuality", 0);
    QSettings().setValue("renderSettings/lastProfile", 99); // no such profile: the default stays
    ui::RenderSettingsDialog third(renderClips(1), 0, nullptr);
    EXPECT_EQ(child<QComboBox>(&third, "formatCombo")->currentText(), "H.264");
    EXPECT_EQ(child<QComboBox>(&third, "containerCombo")->currentText(), "MOV");
    EXPECT_EQ(child<QComboBox>(&third, "profileCombo")->currentText(), "High");
    EXPECT_EQ(child<QComboBox>(&third, "qualityCombo")->currentText(), "Very High");
}

TEST_F(RenderSettingsCommitTest, PlaceholdersCommitAsZeroAndMedium)
{
    ui::RenderSettingsDialog dialog(renderClips(1), 0, nullptr);
    folderField(&dialog)->setText(folder.path());
    auto* format = child<QComboBox>(&dialog, "formatCombo");
    format->addItem("Unknown", 42); // a key without catalogue entry
    format->setCurrentIndex(format->count() - 1);
    EXPECT_EQ(comboTexts(child<QComboBox>(&dialog, "containerCombo")), QStringList{"N/A"});
    EXPECT_FALSE(child<QComboBox>(&dialog, "qualityCombo")->isEnabled());
    button(&dialog, "addToQueueButton")->click();
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    const RenderTaskSettings& r = dialog.renderSettings()[0];
    // 42 is the data of the added item, not its row, so the codec is read from the item data.
    EXPECT_EQ(r.codecIndex, 42);
    EXPECT_EQ(r.containerIndex, 0);
    EXPECT_EQ(r.profileIndex, 0);
    EXPECT_EQ(r.qualityIndex, 2);
    QSettings settings;
    EXPECT_EQ(settings.value("renderSettings/lastContainer").toInt(), 0);
    EXPECT_EQ(settings.value("renderSettings/lastProfile").toInt(), 0);
    // The placeholder falls back differently in the two places: the record gets quality 2, the
    // settings get 0.
    EXPECT_EQ(settings.value("renderSettings/lastQuality").toInt(), 0);
}

TEST_F(RenderSettingsCommitTest, EditModeSavesTheItemsOwnChoices)
{
    // Remembered choices of the add dialog must not reach an edited item.
    QSettings().setValue("renderSettings/lastFormat", 3);
    // Format 3 and quality 0 differ from the 1 and 3 of the record below, so a leak from the
    // settings would show up in the combos.
    QSettings().setValue("renderSettings/lastQuality", 0);
    RenderTaskSettings record = renderClip("queued");
    record.codecIndex = 1;
    record.containerIndex = 1;
    record.profileIndex = 4;
    record.qualityIndex = 3;
    record.outputDir = folder.path().toStdString();
    record.outputNameOverride = "kept.mov";
    record.useOutputNameOverride = true;
    // enterEditMode() hands back a raw pointer and there is no parent to delete the dialog, so the
    // unique_ptr takes ownership.
    std::unique_ptr<ui::RenderSettingsDialog> dialog(ui::RenderSettingsDialog::enterEditMode(record, 1, nullptr));

    EXPECT_EQ(child<QLabel>(dialog.get(), "titleLabel")->text(), "Edit Render Task");
    // Edit mode reuses the add button as its save button and hides the other one, so its object
    // name stays addToQueueButton. The action still tells the two uses apart: 3 here, 1 when
    // adding.
    QPushButton* save = button(dialog.get(), "addToQueueButton");
    EXPECT_EQ(save->text().trimmed(), "Save Changes");
    EXPECT_TRUE(save->property("primaryAction").toBool());
    EXPECT_FALSE(save->icon().isNull());
    EXPECT_EQ(save->iconSize(), QSize(14, 14));
    EXPECT_TRUE(button(dialog.get(), "exportNowButton")->isHidden());
    EXPECT_EQ(child<QComboBox>(dialog.get(), "formatCombo")->currentText(), "H.265 / HEVC");
    EXPECT_EQ(child<QComboBox>(dialog.get(), "containerCombo")->currentText(), "MOV");
    EXPECT_EQ(child<QComboBox>(dialog.get(), "profileCombo")->currentText(), "Main");
    EXPECT_EQ(child<QComboBox>(dialog.get(), "qualityCombo")->currentText(), "Small File");
    EXPECT_EQ(child<QLineEdit>(dialog.get(), "filenameCardEdit")->text(), "kept.mov");

    save->click();
    ASSERT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(dialog->action(), 3);
    ASSERT_EQ(dialog->renderSettings().size(), 1u);
    const RenderTaskSettings& saved = dialog->renderSettings()[0];
    EXPECT_EQ(saved.codecIndex, 1);
    EXPECT_EQ(saved.containerIndex, 1);
    EXPECT_EQ(saved.profileIndex, 4);
    EXPECT_EQ(saved.qualityIndex, 3);
    EXPECT_EQ(saved.outputNameOverride, "kept.mov");
    EXPECT_TRUE(saved.useOutputNameOverride);
    // The separation runs one way only: remembered choices stay out of the edited item, but saving
    // it does replace them, here turning format 3 into 1.
    EXPECT_EQ(QSettings().value("renderSettings/lastFormat").toInt(), 1);
}

TEST_F(RenderSettingsCommitTest, EditModeFallsBackWhereTheItemsChoiceIsNotOffered)
{
    // Each row holds what the queued item carries, the format the combo then shows, and what is
    // saved. For ProRes the codec goes from 2 to 0 and the profile from 8 to 0; for the legacy DNG
    // the codec stays 3 and only the profile moves from 12 to 11.
    const struct {
        const char* what;
        int codec, container, profile;
        const char* format;
        int savedCodec, savedProfile;
    } cases[] = {
        // ProRes is never offered: the first offered format is saved.
        {"ProRes", 2, 1, 8, "H.264", 0, 0},
        // The legacy DNG profile is not offered: the RAW default is saved.
        {"legacy DNG", 3, 2, 12, "RAW", 3, 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RenderTaskSettings record = renderClip("queued");
        record.codecIndex = c.codec;
        record.containerIndex = c.container;
        record.profileIndex = c.profile;
        record.outputDir = folder.path().toStdString();
        std::unique_ptr<ui::RenderSettingsDialog> dialog(ui::RenderSettingsDialog::enterEditMode(record, 0, nullptr));
        EXPECT_EQ(child<QComboBox>(dialog.get(), "formatCombo")->currentText(), c.format);
        button(dialog.get(), "addToQueueButton")->click();
        // Asserted before the records are read, since without a save they would not show the
        // fallback. A failure ends the whole test, not just this row.
        ASSERT_EQ(dialog->action(), 3);
        EXPECT_EQ(dialog->renderSettings()[0].codecIndex, c.savedCodec);
        EXPECT_EQ(dialog->renderSettings()[0].profileIndex, c.savedProfile);
    }
}

} // namespace
