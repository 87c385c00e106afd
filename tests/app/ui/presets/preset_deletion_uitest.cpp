// Deleting presets from the drawer: the confirmation and its answers, the
// dimmed panel under the box, the box narrowed to and centred on the visible
// panel, rejection when the main window is minimised, a store that cannot
// write, and the hover state around the box.
#include "PresetDrawerFixture.h"

#include <QCursor>
#include <QDir>
#include <QLineEdit>
#include <QSpinBox>
#include <QToolButton>

namespace presets_test {
namespace {

using PresetDeletionTest = DrawerTest;

// Asks the store itself, so the answer does not depend on which cards the drawer happens to show.
bool storeHas(const PresetStore& store, const std::string& id)
{
    for (const Preset& p : store.presets())
        if (p.id == id)
            return true;
    return false;
}

TEST_F(PresetDeletionTest, OnlyDeleteRemovesThePreset)
{
    struct Case {
        const char* name;
        ModalScript::Act act;
        bool kept;
    };
    const Case cases[] = {
        {"cancel", click("pushButton_cancel"), true},
        {"escape", [](QDialog* box) { QTest::keyClick(box, Qt::Key_Escape); }, true},
        {"close", [](QDialog* box) { box->close(); }, true},
        {"delete", click("pushButton_confirm"), false},
    };
    // An older second preset that no round touches, so the list holds two cards when "a" is kept
    // and one when it is deleted.
    addPreset("keep", "Other", 500);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Storing the same id again replaces the preset, so each round starts with exactly these
        // two.
        addPreset("a", "Alpha", 1000);
        ui::PresetPanelDialog* drawer = openDrawer();
        // The script has to exist before deletePreset() is called, because that call returns only
        // after the box has been answered. The capture by reference holds since script and case
        // both live through the round.
        ModalScript script({[&c](QDialog* box) {
            EXPECT_EQ(box->property("presetDeleteRole").toString(), QStringLiteral("confirmation"));
            EXPECT_TRUE(box->property("drawerModal").toBool());
            EXPECT_EQ(box->findChild<QLabel*>(QStringLiteral("label_title"))->text(),
                      QStringLiteral("Delete this preset?"));
            EXPECT_EQ(boxButton(box, "pushButton_cancel")->text(), QStringLiteral("CANCEL"));
            EXPECT_EQ(boxButton(box, "pushButton_confirm")->text(), QStringLiteral("DELETE"));
            c.act(box);
        }});
        drawer->deletePreset(QStringLiteral("a"));
        EXPECT_EQ(script.seen(), 1);
        EXPECT_EQ(storeHas(*store, "a"), c.kept);
        EXPECT_EQ(cards(drawer).size(), c.kept ? 2 : 1);
        // findChild() also finds hidden widgets, so the backdrop must be gone from the drawer, not
        // just hidden, when deletePreset() returns.
        EXPECT_EQ(drawer->findChild<QWidget*>(QStringLiteral("presetModalBackdrop")), nullptr);
        delete drawer;
    }
}

TEST_F(PresetDeletionTest, DeletingTheOpenPresetReturnsToTheListWithoutTheGuard)
{
    addPreset("a", "Alpha", 2000);
    addPreset("b", "Beta", 1000);
    ui::PresetPanelDialog* drawer = openDrawer();
    drawer->loadDetailValues(QStringLiteral("a"));
    // This edit would normally bring up the unsaved-changes box on leaving the page. The script
    // counts every box, so a count of 1 shows that only the delete confirmation appeared.
    child<QSpinBox>(drawer, "presetLightness")->setValue(12); // unsaved
    ModalScript script({click("pushButton_confirm")});
    QTest::mouseClick(child<QToolButton>(drawer, "presetDetailDelete"), Qt::LeftButton);
    EXPECT_EQ(script.seen(), 1);
    EXPECT_FALSE(storeHas(*store, "a"));
    EXPECT_EQ(stack(drawer)->currentIndex(), 0);
    ASSERT_EQ(cards(drawer).size(), 1);
    EXPECT_EQ(selectedIds(drawer), QStringList{"b"});
    // True without a further box: the edits of the deleted preset no longer count as unsaved.
    EXPECT_TRUE(drawer->confirmLeaveUnsaved());
}

TEST_F(PresetDeletionTest, BoxIsNarrowedToTheVisiblePanelAndCentredOverIt)
{
    struct Case {
        const char* name;
        // The first width applies while the drawer opens and the last one when the box opens. With
        // a single entry both are the same and the second resize changes nothing.
        std::vector<int> widths;
        bool narrowed;
    };
    const Case cases[] = {
        {"wide window: the box fits", {1600}, false},
        {"narrow window", {2000, 400}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        addPreset("a", "Alpha", 1000);
        host->resize(c.widths.front(), 700);
        // The window system may apply a resize later, so the width is awaited before the drawer is
        // built on it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return host->width() == c.widths.front(); }, 2000));
        ui::PresetPanelDialog* drawer = openDrawer();
        host->resize(c.widths.back(), 700);
        ASSERT_TRUE(QTest::qWaitFor([&] { return host->width() == c.widths.back(); }, 2000));
        QTest::qWait(50);
        auto* surface = child<QWidget>(drawer, "presetPanelSurface");
        // Global coordinates, because the box is a window of its own and shares no parent
        // coordinates with the panel.
        const QRect panel(surface->mapToGlobal(QPoint(0, 0)), surface->size());

        ModalScript script({[&](QDialog* box) {
            auto* backdrop = surface->findChild<QWidget*>(QStringLiteral("presetModalBackdrop"));
            // A failed ASSERT leaves only this action, not the test. The box then stays open until
            // the script rejects it after about 300 polls of 10 ms, roughly three seconds.
            ASSERT_NE(backdrop, nullptr);
            EXPECT_TRUE(backdrop->isVisible());
            EXPECT_EQ(backdrop->geometry(), surface->rect());
            QTest::qWait(50);
            auto* content = box->findChild<QWidget*>(QStringLiteral("contentWidget"));
            ASSERT_NE(content, nullptr);
            // A narrowed box is 32 pixels slimmer than the panel, which leaves about 16 on each
            // side once it is centred. Otherwise it keeps its own width of 480.
            if (c.narrowed)
                EXPECT_EQ(content->width(), panel.width() - 32);
            else
                EXPECT_EQ(box->width(), 480);
            // One pixel of tolerance, since QRect::center() rounds to whole pixels and an odd
            // width over an even one cannot match exactly.
            const auto expectCentred = [&](const QRect& over) {
                const QRect shown(content->mapToGlobal(QPoint(0, 0)), content->size());
                EXPECT_LE(std::abs(shown.center().x() - over.center().x()), 1);
                EXPECT_LE(std::abs(shown.center().y() - over.center().y()), 1);
            };
            expectCentred(panel);
            // The main window grows: the drawer moves to its new right edge
            // and the box follows it.
            host->resize(c.widths.back() + 300, 800);
            QTest::qWait(100);
            const QRect moved(surface->mapToGlobal(QPoint(0, 0)), surface->size());
            // Had the panel not moved, the second centring check would merely repeat the first.
            ASSERT_NE(moved, panel);
            expectCentred(moved);
            clickBoxButton(box, "pushButton_cancel");
        }});
        drawer->deletePreset(QStringLiteral("a"));
        EXPECT_EQ(script.seen(), 1);
        delete drawer;
    }
}

TEST_F(PresetDeletionTest, MinimisingTheMainWindowRejectsTheBox)
{
    addPreset("a", "Alpha", 1000);
    ui::PresetPanelDialog* drawer = openDrawer();
    // The box may already be destroyed when deletePreset() returns, and a plain pointer could not
    // be checked then.
    QPointer<QDialog> seenBox;
    ModalScript script({[&](QDialog* box) {
        seenBox = box;
        // No button is pressed here; minimising the host is what has to end the box.
        host->showMinimized();
    }});
    drawer->deletePreset(QStringLiteral("a"));
    EXPECT_EQ(script.seen(), 1);
    EXPECT_TRUE(storeHas(*store, "a"));
    EXPECT_TRUE(seenBox.isNull() || !seenBox->isVisible());
    EXPECT_FALSE(drawer->isVisible());

    host->showNormal();
    // The drawer comes back together with its host, without the box and with the preset still
    // listed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return drawer->isVisible(); }, 2000));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(cards(drawer).size(), 1);
}

TEST_F(PresetDeletionTest, StoreThatCannotWriteReportsTheErrorAndKeepsTheCards)
{
    addPreset("a", "Alpha", 1000);
    ui::PresetPanelDialog* drawer = openDrawer();
    // A folder takes the name presets.json.tmp, so no file of that name can be opened for writing
    // and the removal fails. It is made after addPreset(), whose own write has to succeed.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("presets.json.tmp")));
    // The widgets themselves are remembered. Comparing the same pointers at the end shows that the
    // cards were not rebuilt.
    const QList<ui::PresetCard*> before = cards(drawer);

    QString message;
    bool cancelShown = true;
    QString role;
    QString title;
    QString confirm;
    // Two boxes in a row: the confirmation, then the error report. The texts are copied out while
    // the second box is open, because it is gone by the time they are checked.
    ModalScript script({click("pushButton_confirm"), [&](QDialog* box) {
                            role = box->property("presetDeleteRole").toString();
                            title = box->findChild<QLabel*>(QStringLiteral("label_title"))->text();
                            message = box->findChild<QLabel*>(QStringLiteral("label_message"))->text();
                            cancelShown = boxButton(box, "pushButton_cancel")->isVisible();
                            confirm = boxButton(box, "pushButton_confirm")->text();
                            clickBoxButton(box, "pushButton_confirm");
                        }});
    drawer->deletePreset(QStringLiteral("a"));
    EXPECT_EQ(script.seen(), 2);
    // Repeats the failing removal directly on the store to get the error text that the box should
    // have quoted.
    const std::string storeError = store->remove("a").error;
    ASSERT_FALSE(storeError.empty());
    EXPECT_EQ(role, QStringLiteral("error"));
    EXPECT_EQ(title, QStringLiteral("Unable to delete preset"));
    EXPECT_EQ(message, QStringLiteral("Could not delete this preset.\n") + QString::fromStdString(storeError));
    EXPECT_FALSE(cancelShown);
    EXPECT_EQ(confirm, QStringLiteral("OK"));
    EXPECT_TRUE(storeHas(*store, "a"));
    EXPECT_EQ(cards(drawer), before);
}

TEST_F(PresetDeletionTest, ErrorTextFromTheStoreStaysPlain)
{
    // A store folder whose name looks like markup reaches the box unescaped
    // after the fixed first line, where it is shown as plain text.
    QTemporaryDir parent;
    const QString folder = QDir(parent.path()).filePath(QStringLiteral("<b>tag</b>"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // Replaces the store from SetUp() before the drawer is opened, since the drawer is given a raw
    // pointer to it.
    store = std::make_unique<PresetStore>(folder.toStdString());
    addPreset("a", "Alpha", 1000);
    ASSERT_TRUE(QDir(folder).mkdir(QStringLiteral("presets.json.tmp")));
    ui::PresetPanelDialog* drawer = openDrawer();
    // Starts at the value the test refuses, so it also fails if the second box never opens.
    Qt::TextFormat shownAs = Qt::RichText;
    QString message;
    ModalScript script({click("pushButton_confirm"), [&](QDialog* box) {
                            auto* label = box->findChild<QLabel*>(QStringLiteral("label_message"));
                            message = label->text();
                            // mightBeRichText() looks for a tag only before the first line break.
                            // The fixed first line therefore keeps the markup in the folder name
                            // from turning the message into rich text.
                            shownAs = Qt::mightBeRichText(message) ? Qt::RichText : Qt::PlainText;
                            clickBoxButton(box, "pushButton_confirm");
                        }});
    drawer->deletePreset(QStringLiteral("a"));
    EXPECT_EQ(script.seen(), 2);
    EXPECT_TRUE(message.contains(QStringLiteral("<b>tag</b>")));
    EXPECT_EQ(shownAs, Qt::PlainText);
}

TEST_F(PresetDeletionTest, HoverReturnsToTheButtonUnderTheCursorAfterTheBox)
{
    addPreset("a", "Alpha", 2000);
    addPreset("b", "Beta", 1000);
    ui::PresetPanelDialog* drawer = openDrawer();
    auto* remove = cards(drawer).at(0)->findChild<QToolButton*>(QStringLiteral("presetDeleteButton"));
    ASSERT_NE(remove, nullptr);
    QPushButton* otherLoad = cards(drawer).at(1)->loadButton();
    QCursor::setPos(remove->mapToGlobal(remove->rect().center()));
    // The cursor may move with a delay, and the hover state after the box depends on where it
    // really is.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QCursor::pos() == remove->mapToGlobal(remove->rect().center()); }, 1000));
    // Gives the other button a stale hover and pressed state although the cursor is elsewhere,
    // which the drawer has to clear.
    otherLoad->setAttribute(Qt::WA_UnderMouse, true);
    otherLoad->setDown(true);

    bool clearedWhileOpen = false;
    ModalScript script({[&](QDialog* box) {
        // Read while the box is open: even the button under the cursor must not look hovered
        // beneath a modal box.
        clearedWhileOpen = !remove->underMouse() && !otherLoad->underMouse() && !otherLoad->isDown();
        clickBoxButton(box, "pushButton_cancel");
    }});
    QTest::mouseClick(remove, Qt::LeftButton);
    EXPECT_EQ(script.seen(), 1);
    EXPECT_TRUE(clearedWhileOpen);
    EXPECT_TRUE(remove->underMouse());
    EXPECT_FALSE(otherLoad->underMouse());
    EXPECT_FALSE(otherLoad->isDown());
    // Covers the buttons of the detail page too, so no other button of the drawer is left looking
    // hovered.
    for (QAbstractButton* button : drawer->findChildren<QAbstractButton*>()) {
        if (button != remove) {
            EXPECT_FALSE(button->underMouse()) << button->objectName().toStdString();
        }
    }
}

} // namespace
} // namespace presets_test
