// Output names of the render settings dialog: names typed per clip, the
// extension of the chosen container, the name rules, and the check of every
// clip's typed name at commit.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <ctime>

#include "app/ui/export/RenderSettingsDialog.h"
#include "support/ChildProcess.h"
#include "RenderDialogFixtures.h"

namespace ui = korvane::app::ui;
using korvane::test::renderClip;
using korvane::test::renderClips;

namespace {

// Each test gets a fresh fixture and so its own temporary folder, which is removed again when the
// fixture is destroyed. The static helpers look widgets up by object name, so renaming a widget in
// the dialog breaks the tests here.
class RenderSettingsNamesTest : public korvane::test::RenderDialogTest {
protected:
    void SetUp() override
    {
        // The base set-up runs first. The fatal assertion after it keeps the test body from
        // running without a folder, since a bad folder would make a commit fail for a reason that
        // has nothing to do with names.
        RenderDialogTest::SetUp();
        ASSERT_TRUE(folder.isValid());
    }

    // A dialog whose folder passes the check, so that only the names decide.
    std::unique_ptr<ui::RenderSettingsDialog> dialogFor(std::vector<RenderTaskSettings> records)
    {
        auto dialog = std::make_unique<ui::RenderSettingsDialog>(std::move(records), 0, nullptr);
        child<QLineEdit>(dialog.get(), "outputRootEdit")->setText(folder.path());
        return dialog;
    }
    static QLineEdit* nameField(QWidget* dialog) { return child<QLineEdit>(dialog, "filenameCardEdit"); }
    static QListWidget* table(QWidget* dialog) { return child<QListWidget>(dialog, "clipsTable"); }
    static void addToQueue(QWidget* dialog) { child<QPushButton>(dialog, "addToQueueButton")->click(); }
    static bool nameErrorShown(QWidget* dialog)
    {
        // The error must show in two places, the label and the field's property, and the result is
        // false as soon as one of them is off. The label is asked isHidden() rather than
        // isVisible(), because the children of a dialog that was not shown are never visible,
        // whatever their own state.
        return !child<QLabel>(dialog, "filenameError")->isHidden()
               && nameField(dialog)->property("filenameError").toBool();
    }

    QTemporaryDir folder;
};

TEST_F(RenderSettingsNamesTest, NamesTypedForTwoClipsStayWithTheirClips)
{
    auto dialog = dialogFor(renderClips(2));
    typeName(dialog.get(), "A");
    table(dialog.get())->setCurrentRow(1);
    // The row change must have loaded the second clip's name into the field. If "A.mp4" were still
    // there, typing "B" would say nothing about which clip the name belongs to.
    EXPECT_NE(nameField(dialog.get())->text(), "A.mp4");
    typeName(dialog.get(), "B");
    addToQueue(dialog.get());

    ASSERT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(dialog->action(), 1);
    const auto& records = dialog->renderSettings();
    EXPECT_EQ(records[0].outputNameOverride, "A.mp4");
    EXPECT_TRUE(records[0].useOutputNameOverride);
    EXPECT_EQ(records[1].outputNameOverride, "B.mp4");
    EXPECT_TRUE(records[1].useOutputNameOverride);
}

TEST_F(RenderSettingsNamesTest, SwitchingClipsShowsEachClipsNameAndMovesTheMark)
{
    auto dialog = dialogFor(renderClips(2));
    QLineEdit* field = nameField(dialog.get());
    // Before any typing the default name is both the text and the placeholder of the field, so the
    // placeholder can serve other tests as the source of the expected default.
    const QString firstDefault = field->text();
    EXPECT_TRUE(firstDefault.startsWith("clip0")) << firstDefault.toStdString();
    EXPECT_TRUE(firstDefault.endsWith(".mp4"));
    EXPECT_EQ(field->placeholderText(), firstDefault);

    typeName(dialog.get(), "A");
    QListWidget* list = table(dialog.get());
    EXPECT_EQ(list->item(0)->toolTip(), "<qt>Output: A.mp4</qt>");
    // The first row's mark is checked as well as the second's: the selectedClip property has to be
    // taken from the old row, not just set on the new one. Going back to row 0 then shows the
    // stored "A.mp4", not the bare "A" that was typed.
    list->setCurrentRow(1);
    EXPECT_TRUE(field->text().startsWith("clip1"));
    EXPECT_FALSE(list->itemWidget(list->item(0))->property("selectedClip").toBool());
    EXPECT_TRUE(list->itemWidget(list->item(1))->property("selectedClip").toBool());
    list->setCurrentRow(0);
    EXPECT_EQ(field->text(), "A.mp4");
    EXPECT_TRUE(child<QWidget>(dialog.get(), "filenameCard")->property("multiClip").toBool());
}

TEST_F(RenderSettingsNamesTest, TheDefaultTypedExactlyIsNoCustomName)
{
    auto dialog = dialogFor(renderClips(1));
    // The expected name is read from the dialog instead of being spelled out, so the test holds
    // however the default is put together. After the commit outputNameOverride is filled even for
    // a default name; only useOutputNameOverride tells a custom name from a default one.
    const QString fallback = nameField(dialog.get())->placeholderText();
    typeName(dialog.get(), fallback);
    addToQueue(dialog.get());
    ASSERT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(dialog->renderSettings()[0].outputNameOverride, fallback.toStdString());
    EXPECT_FALSE(dialog->renderSettings()[0].useOutputNameOverride);
}

TEST_F(RenderSettingsNamesTest, AnEmptyNameCommitsTheDefault)
{
    auto dialog = dialogFor(renderClips(1));
    const QString fallback = nameField(dialog.get())->placeholderText();
    // Clearing the field ends in the same record as typing the default: the fallback name is
    // stored and the flag stays false. An empty name is therefore no error.
    typeName(dialog.get(), "");
    addToQueue(dialog.get());
    ASSERT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(dialog->renderSettings()[0].outputNameOverride, fallback.toStdString());
    EXPECT_FALSE(dialog->renderSettings()[0].useOutputNameOverride);
}

TEST_F(RenderSettingsNamesTest, ContainerChangeReExtendsEveryNameAndTheField)
{
    auto dialog = dialogFor(renderClips(2));
    typeName(dialog.get(), "A");
    choose(dialog.get(), "containerCombo", "MOV");
    // The reference is taken once and read again after each later change, so the test counts on
    // renderSettings() handing out the dialog's live records. No commit is needed for them to
    // follow the container: "A.mp4" becomes "A.mov" at once, and the second clip's name changes
    // too while its flag stays false.
    const auto& records = dialog->renderSettings();
    EXPECT_EQ(records[0].outputNameOverride, "A.mov");
    EXPECT_TRUE(records[0].useOutputNameOverride);
    EXPECT_TRUE(QString::fromStdString(records[1].outputNameOverride).endsWith(".mov"));
    EXPECT_FALSE(records[1].useOutputNameOverride);
    EXPECT_EQ(nameField(dialog.get())->text(), "A.mov");

    // RAW names carry the DNG token and extension, clips the clip extension.
    chooseFormat(dialog.get(), "RAW");
    // A typed name only swaps its extension, "A.mov" to "A.dng", while the default name of the
    // second clip is built anew and also gains "_dng" before the extension.
    EXPECT_EQ(records[0].outputNameOverride, "A.dng");
    EXPECT_TRUE(QString::fromStdString(records[1].outputNameOverride).endsWith("_dng.dng"));
    chooseFormat(dialog.get(), "KRVC Clip");
    EXPECT_TRUE(QString::fromStdString(records[1].outputNameOverride).endsWith(".krvc"));
    EXPECT_TRUE(child<QLabel>(dialog.get(), "filenameHint")->text().startsWith("Default output name: source name + frame range. "));
}

TEST_F(RenderSettingsNamesTest, TypedNamesTakeTheContainerExtension)
{
    // What follows the last dot counts as an extension and is replaced, whether it is a known one
    // or not: "name.part1" loses ".part1". A leading dot does not start an extension, so ".hidden"
    // keeps its whole text and gets ".mp4" added. Outer spaces are trimmed.
    const struct {
        const char* typed;
        const char* stored;
    } cases[] = {
        {"name.part1", "name.mp4"},
        {"clip.mov", "clip.mp4"},
        {".hidden", ".hidden.mp4"},
        {"  spaced  ", "spaced.mp4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        auto dialog = dialogFor(renderClips(1));
        typeName(dialog.get(), c.typed);
        addToQueue(dialog.get());
        ASSERT_EQ(dialog->result(), QDialog::Accepted);
        EXPECT_EQ(dialog->renderSettings()[0].outputNameOverride, c.stored);
    }
}

TEST_F(RenderSettingsNamesTest, EditingFinishedShowsTheStoredName)
{
    auto dialog = dialogFor(renderClips(1));
    typeName(dialog.get(), "take.mov");
    // Return makes the line edit emit editingFinished, which puts the corrected name in the field.
    // In a dialog the same key can also press a default button, so the result of 0 checks that
    // finishing a name does not commit or close.
    QTest::keyClick(nameField(dialog.get()), Qt::Key_Return);
    EXPECT_EQ(nameField(dialog.get())->text(), "take.mp4");
    EXPECT_EQ(dialog->renderSettings()[0].outputNameOverride, "take.mp4");
    EXPECT_EQ(dialog->result(), 0);
}

TEST_F(RenderSettingsNamesTest, NameRules)
{
    // The length limit counts UTF-8 bytes, not characters: 85 of these make 85 * 3 = 255 bytes and
    // pass, 100 make 300 and fail. The ASCII pair pins the same edge at 255 and 256. Since 255
    // letters pass, the ".mp4" added later is not counted.
    const QString threeBytes(QChar(0x4E2D)); // three bytes in UTF-8
    const struct {
        QString name;
        bool valid;
    } cases[] = {
        {threeBytes.repeated(85), true},
        {threeBytes.repeated(100), false},
        {QString(255, QLatin1Char('a')), true},
        {QString(256, QLatin1Char('a')), false},
        {"a/b", false},
        {"a\\b", false},
        {"a:b", false},
        {"a*b", false},
        {"a?b", false},
        {"a\"b", false},
        {"a<b", false},
        {"a>b", false},
        {"a|b", false},
        {".", false},
        {"..", false},
        {"", true},
        {"take 1 (final)", true},
    };
    for (const auto& c : cases) {
        // The trace shows the first twelve characters and the length, which tells the long names
        // apart without flooding the log.
        SCOPED_TRACE(c.name.left(12).toStdString() + " (" + std::to_string(c.name.size()) + ")");
        // Settings outlive a dialog, so a lastExportDir left by an accepted case would make the
        // check of a later refused case fail. Clearing them in each round keeps the cases
        // independent of their order.
        QSettings().clear();
        auto dialog = dialogFor(renderClips(1));
        typeName(dialog.get(), c.name);
        addToQueue(dialog.get());
        EXPECT_EQ(dialog->result() == QDialog::Accepted, c.valid);
        EXPECT_EQ(nameErrorShown(dialog.get()), !c.valid);
        EXPECT_EQ(child<QPushButton>(dialog.get(), "addToQueueButton")->property("pathError").toBool(), !c.valid);
        if (!c.valid) {
            // A refused commit leaves no trace: the action keeps its value of 0 and the folder is
            // not remembered.
            EXPECT_EQ(dialog->action(), 0);
            EXPECT_FALSE(QSettings().contains("lastExportDir"));
        }
    }
}

TEST_F(RenderSettingsNamesTest, NameErrorClearsWhenTheNameChangesButTheButtonMarkStays)
{
    auto dialog = dialogFor(renderClips(1));
    typeName(dialog.get(), "a|b");
    addToQueue(dialog.get());
    ASSERT_TRUE(nameErrorShown(dialog.get()));
    // The two marks are cleared by different edits. A new name takes away the name error, but the
    // button keeps its pathError until the output folder text changes.
    typeName(dialog.get(), "ab");
    EXPECT_FALSE(nameErrorShown(dialog.get()));
    auto* button = child<QPushButton>(dialog.get(), "addToQueueButton");
    EXPECT_TRUE(button->property("pathError").toBool());
    // The added slash still means the same folder but makes the text differ. Setting the identical
    // text would emit no textChanged, and the button's mark could not react.
    child<QLineEdit>(dialog.get(), "outputRootEdit")->setText(folder.path() + "/");
    EXPECT_FALSE(button->property("pathError").toBool());
}

TEST_F(RenderSettingsNamesTest, AnInvalidNameTypedForAnotherClipStopsTheCommit)
{
    auto dialog = dialogFor(renderClips(3));
    typeName(dialog.get(), "a:b");
    // The error belongs to the clip on show, so leaving the bad name hides it although the name is
    // still stored. The commit therefore has to check every clip and cannot rely on what the field
    // shows.
    table(dialog.get())->setCurrentRow(1);
    ASSERT_FALSE(nameErrorShown(dialog.get()));
    typeName(dialog.get(), "fine");
    table(dialog.get())->setCurrentRow(2);
    // The commit is started from the third clip, while the bad name is on the first. The dialog
    // must go back to row 0 and show the error there, or the user would see a refusal without its
    // cause.
    addToQueue(dialog.get());

    EXPECT_NE(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(dialog->action(), 0);
    EXPECT_EQ(table(dialog.get())->currentRow(), 0);
    EXPECT_TRUE(nameErrorShown(dialog.get()));
    EXPECT_TRUE(nameField(dialog.get())->text().startsWith("a:b"));
    EXPECT_TRUE(child<QPushButton>(dialog.get(), "addToQueueButton")->property("pathError").toBool());
    EXPECT_FALSE(QSettings().contains("lastExportDir"));
    // The output folder is not written into the records either, so a refused commit does not leave
    // them half filled.
    EXPECT_TRUE(dialog->renderSettings()[0].outputDir.empty());

    // Once mended, the commit goes through with every name.
    typeName(dialog.get(), "ab");
    addToQueue(dialog.get());
    ASSERT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(dialog->renderSettings()[0].outputNameOverride, "ab.mp4");
    EXPECT_EQ(dialog->renderSettings()[1].outputNameOverride, "fine.mp4");
    EXPECT_FALSE(dialog->renderSettings()[2].useOutputNameOverride);
}

TEST_F(RenderSettingsNamesTest, SourceNamesShowAsWrittenInTooltipsAndTheField)
{
    std::vector<RenderTaskSettings> records{renderClip("<b>x&y")};
    auto dialog = dialogFor(std::move(records));
    EXPECT_TRUE(nameField(dialog.get())->text().startsWith("<b>x&y"));
    // The tooltip is rich text, marked by "<qt>", so the name has to be escaped in it: "<b>x&y"
    // becomes "&lt;b&gt;x&amp;y". The line edit and the label's text carry the name unescaped.
    const QString tip = table(dialog.get())->item(0)->toolTip();
    EXPECT_TRUE(tip.startsWith("<qt>Output: &lt;b&gt;x&amp;y")) << tip.toStdString();
    EXPECT_EQ(child<QLabel>(dialog.get(), "clipTableFilename")->text(), "<b>x&y.krvc");
}

TEST_F(RenderSettingsNamesTest, DefaultNamesOfSourcesWithRefusedCharactersPass)
{
    // Such source names are legal here; only typed names are held to the rules.
    std::vector<RenderTaskSettings> records{renderClip("take 12:30 <b>"), renderClip("plain")};
    auto dialog = dialogFor(std::move(records));
    const QString fallback = nameField(dialog.get())->text();
    // This guards the test itself: if the default name had its colon replaced, the commit below
    // would pass without showing that refused characters are let through in defaults.
    ASSERT_TRUE(fallback.contains(':'));
    addToQueue(dialog.get());
    ASSERT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(dialog->renderSettings()[0].outputNameOverride, fallback.toStdString());
    EXPECT_FALSE(dialog->renderSettings()[0].useOutputNameOverride);
    EXPECT_FALSE(nameErrorShown(dialog.get()));

    // Typed by hand, the same characters fail.
    auto typed = dialogFor({renderClip("plain")});
    typeName(typed.get(), "take 12:30");
    addToQueue(typed.get());
    EXPECT_NE(typed->result(), QDialog::Accepted);
    EXPECT_TRUE(nameErrorShown(typed.get()));
}

TEST_F(RenderSettingsNamesTest, ImportTimeInLocalTime)
{
    // The C library reads TZ itself: each zone is a child started in it.
    const QString zone = korvane::test::testChildPart();
    // Without a part name this is the parent run, which only starts one child per zone and
    // returns. In a child the part name is the zone, and the checks below run there.
    if (zone.isEmpty()) {
        for (const char* tz : {"UTC", "JST-9"})
            korvane::test::runTestPartInChild(QString::fromLatin1(tz), {{"TZ", QString::fromLatin1(tz)}});
        return;
    }
    if (zone == QLatin1String("UTC")) {
        // 86400 seconds are one day and 3661 are 1 h 1 min 1 s, hence 01:01:01 on the second of
        // January. The second argument picks the word, 1 for "Copied" and 0 for "Imported". In the
        // other child "JST-9" means nine hours ahead of UTC in POSIX notation, so midnight reads
        // 09:00:00.
        EXPECT_EQ(ui::clipTimeText(86400 + 3661, 1), "Copied 1970-01-02 01:01:01");
        EXPECT_EQ(ui::clipTimeText(86400, 0), "Imported 1970-01-02 00:00:00");
    } else {
        EXPECT_EQ(ui::clipTimeText(86400, 0), "Imported 1970-01-02 09:00:00");
    }
}

} // namespace
