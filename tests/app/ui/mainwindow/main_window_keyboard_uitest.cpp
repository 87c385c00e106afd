// Where the keyboard is once a dialog has closed, on a display without a
// window manager, typed as a person types with the pointer off every window:
// the keys go to the window with the X input focus, and to nothing when the
// focus fell to the root window.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <string>
#include <vector>

#include "MainWindowTestAccess.h"
#include "ShownWindowTest.h"
#include "app/export/model/ExportQueueModel.h"
#include "app/ui/export/ExportDialog.h"
#include "app/ui/export/RenderSettingsDialog.h"
#include "app/ui/presets/PresetPanelDialog.h"
#include "app/ui/presets/PresetStore.h"
#include "app/ui/widgets/CustomRatioPopup.h"
#include "app/ui/widgets/ConfirmDialog.h"
#include "support/XKeyboard.h"

using Access = MainWindowTestAccess;
using korvane::test::typeXKey;
using korvane::test::xFocusOn;

namespace {

// A walk through dialogs, one step at a time from a timer: a step waits
// until what it needs holds, then acts. Clicks are posted, so that a dialog
// runs its modal loop from the event loop and the timer keeps ticking in it.
// A step that waits longer than a few seconds fails the walk, which then
// closes whatever is still open so that the test never hangs.
class DialogWalk {
public:
    struct Step {
        const char* waitsFor;
        std::function<bool()> ready;
        std::function<void()> act;
    };

    explicit DialogWalk(std::vector<Step> steps) : steps(std::move(steps))
    {
        QObject::connect(&timer, &QTimer::timeout, [this] { tick(); });
        timer.start(40);
    }

    // Runs the walk; empty when every step was taken, else what the first
    // step that was not taken waited for.
    std::string run()
    {
        if (!QTest::qWaitFor([this] { return finished; }, 60000))
            return "the walk to end";
        return failure;
    }

private:
    void tick()
    {
        if (finished)
            return;
        if (!failure.empty()) {
            closeWhatIsOpen();
            return;
        }
        Step& step = steps[next];
        if (!step.ready()) {
            if (++waited > kPatienceTicks)
                failure = step.waitsFor;
            return;
        }
        waited = 0;
        if (step.act)
            step.act();
        finished = ++next == steps.size();
    }

    void closeWhatIsOpen()
    {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
            return;
        }
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* drawer = qobject_cast<korvane::app::ui::PresetPanelDialog*>(top); drawer && drawer->isVisible()) {
                drawer->done(0);
                return;
            }
        }
        finished = true;
    }

    static constexpr int kPatienceTicks = 100; // 4 s

    std::vector<Step> steps;
    QTimer timer;
    size_t next = 0;
    int waited = 0;
    bool finished = false;
    std::string failure;
};

// A click as the event loop delivers it, after the current step.
void postClick(QWidget* widget)
{
    QPointer<QWidget> target(widget);
    QTimer::singleShot(0, [target] {
        if (target)
            QTest::mouseClick(target, Qt::LeftButton);
    });
}

QWidget* shownModal()
{
    QWidget* modal = QApplication::activeModalWidget();
    return modal && modal->isVisible() ? modal : nullptr;
}

// The shown modal dialog when it has the keyboard.
template <typename T = QDialog>
T* modalWithKeyboard()
{
    auto* modal = qobject_cast<T*>(shownModal());
    return modal && xFocusOn(modal) ? modal : nullptr;
}

class MainWindowKeyboard : public mwtest::ShownWindowTest {
protected:
    void SetUp() override
    {
        ShownWindowTest::SetUp();
        if (HasFatalFailure())
            return;
        if (!korvane::test::onXDisplay())
            GTEST_SKIP() << "needs an X server";
        QStringList paths;
        for (int i = 0; i < 3; ++i)
            paths << mwtest::writeClip(QDir(dir.path()), QStringLiteral("clip%1.krvc").arg(i), 30);
        importAndWait(paths);
        ExportItem queued;
        queued.filePath = paths[0].toStdString();
        queued.fileName = "clip0.krvc";
        queued.rangeEnd = 9;
        Access::queueModel(*window)->AddItem(queued);
        korvane::app::Preset preset;
        preset.id = "preset-a";
        preset.name = "Alpha";
        ASSERT_TRUE(Access::presetStore(*window)->upsert(preset).ok);
    }

    // The window has the keyboard, the clip list has it from a click on its
    // first row, and the pointer leaves the window.
    void giveTheListTheKeyboard()
    {
        Access::ui(*window).tabWidget->setCurrentIndex(0);
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitFor([&] { return xFocusOn(window.get()) && window->isActiveWindow(); }, 3000));
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {},
                          list()->visualItemRect(list()->item(0)).center() + QPoint(0, 4));
        ASSERT_TRUE(QTest::qWaitFor([&] { return Access::clipReady(*window) && list()->currentRow() == 0; }, 3000));
        ASSERT_EQ(QApplication::focusWidget(), list());
        QCursor::setPos(korvane::test::pointOffWindows());
    }

    QListWidget* list() { return Access::ui(*window).listWidget_import; }

    template <typename T = QWidget>
    T* named(const char* name)
    {
        T* found = window->findChild<T*>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    QToolButton* toolButtonTipped(const QString& tip)
    {
        for (QToolButton* button : window->findChildren<QToolButton*>())
            if (button->toolTip() == tip)
                return button;
        ADD_FAILURE() << tip.toStdString();
        return nullptr;
    }

    QAction* aboutAction()
    {
        for (QAction* action : window->findChildren<QAction*>())
            if (action->text() == QLatin1String("About KORVANE Ruro"))
                return action;
        ADD_FAILURE() << "no About action";
        return nullptr;
    }

    korvane::app::ui::PresetPanelDialog* shownDrawer()
    {
        auto* drawer = window->findChild<korvane::app::ui::PresetPanelDialog*>();
        return drawer && drawer->isVisible() && drawer->slideOffset() == 0 ? drawer : nullptr;
    }

    // The steps that check the list has the keyboard: Down and Up typed at
    // the X focus walk it.
    std::vector<DialogWalk::Step> listWalksOn(int row)
    {
        const auto at = [this](int r) {
            return [this, r] { return list()->currentRow() == r && Access::clipReady(*window); };
        };
        return {
            {"the keyboard back in the window", [this] { return !shownModal() && xFocusOn(window.get()); },
             [] { typeXKey(Qt::Key_Down); }},
            {"Down to walk the list", at(row + 1), [] { typeXKey(Qt::Key_Up); }},
            {"Up to walk the list", at(row), nullptr},
        };
    }
};

// Every dialog of the main window, closed by Escape or by its OK button:
// the keyboard is back in the window, on the clip list when the dialog
// opened from the list panel (its footer buttons take the keyboard with the
// click), and the arrow keys walk the clip list on. "Apply to all" took
// the keyboard with its click and has it back.
TEST_F(MainWindowKeyboard, TheKeyboardIsBackAfterEveryDialogOfTheWindow)
{
    enum class Close { Escape, Ok, Done };
    struct Case {
        const char* name;
        std::function<void()> open;
        Close close;
        bool toList;
        bool queueTab = false;
        // The dialog when it is no modal one.
        std::function<QWidget*()> shown = nullptr;
    };
    const std::vector<Case> cases = {
        {"About, Escape", [this] { QTimer::singleShot(0, aboutAction(), &QAction::trigger); }, Close::Escape, true},
        {"About, OK", [this] { QTimer::singleShot(0, aboutAction(), &QAction::trigger); }, Close::Ok, true},
        {"Remove", [this] { postClick(named("pushButton_delete_import")); }, Close::Escape, true},
        {"Render Selected", [this] { postClick(named("pushButton_render_selected_import")); }, Close::Escape, true},
        {"Save preset", [this] { postClick(toolButtonTipped("Save current settings as preset")); }, Close::Escape, true},
        {"Exit with a queued item", [this] { QTimer::singleShot(0, window.get(), &QWidget::close); },
         Close::Escape, true},
        {"Apply to all", [this] { postClick(named("pushButton_reset")); }, Close::Escape, false},
        {"Remove from the export queue", [this] { postClick(named("pushButton_queue_remove")); }, Close::Escape,
         true, true},
        // The selector takes the keyboard as its list opens and drops it as
        // "Custom..." opens the popup.
        {"Custom desqueeze ratio, Done",
         [this] {
             MainWindowUI& form = Access::ui(*window);
             form.comboBox_AnamorphicDirection->setCurrentIndex(form.comboBox_AnamorphicDirection->findText("Horizontal"));
             form.comboBox_AnamorphicFactor->setFocus(Qt::OtherFocusReason);
             form.comboBox_AnamorphicFactor->setCurrentIndex(
                 form.comboBox_AnamorphicFactor->findData(QStringLiteral("__add_custom__")));
         },
         Close::Done, true, false,
         [this]() -> QWidget* {
             auto* popup = window->findChild<korvane::app::ui::CustomRatioPopup*>();
             return popup && popup->isVisible() ? popup : nullptr;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        giveTheListTheKeyboard();
        QListWidget* shownList = list();
        if (c.queueTab) {
            Access::ui(*window).tabWidget->setCurrentIndex(1);
            shownList = named<QListWidget>("listWidget_export_queue_panel");
            QTest::mouseClick(shownList->viewport(), Qt::LeftButton, {},
                              shownList->visualItemRect(shownList->item(0)).center());
            ASSERT_TRUE(QTest::qWaitFor([&] { return Access::clipReady(*window); }, 3000));
            ASSERT_EQ(QApplication::focusWidget(), shownList);
        }
        QPointer<QWidget> hadKeyboard;
        std::vector<DialogWalk::Step> steps = {
            {"nothing", [] { return true; }, c.open},
            {"the dialog with the keyboard",
             [&] {
                 QWidget* dialog = c.shown ? c.shown() : shownModal();
                 return dialog && xFocusOn(dialog);
             },
             [&] {
                 hadKeyboard = window->focusWidget();
                 QWidget* dialog = c.shown ? c.shown() : shownModal();
                 if (c.close == Close::Escape)
                     typeXKey(Qt::Key_Escape);
                 else if (c.close == Close::Ok)
                     postClick(dialog->findChild<QPushButton*>(QStringLiteral("pushButton_confirm")));
                 else
                     for (QPushButton* button : dialog->findChildren<QPushButton*>())
                         if (button->text() == QLatin1String("Done"))
                             postClick(button);
             }},
            {"the keyboard back in the window",
             [&] {
                 QWidget* expected = c.toList ? shownList : hadKeyboard.data();
                 return !shownModal() && !(c.shown && c.shown()) && xFocusOn(window.get()) && expected &&
                        QApplication::focusWidget() == expected;
             },
             nullptr},
        };
        EXPECT_EQ(DialogWalk(std::move(steps)).run(), "");
        ASSERT_TRUE(window->isVisible());
        ASSERT_EQ(list()->count(), 3);
        ASSERT_EQ(Access::queueModel(*window)->Count(), 1);
        if (c.toList && !c.queueTab) {
            EXPECT_EQ(DialogWalk(listWalksOn(0)).run(), "");
        }
    }
}

// Every dialog that a dialog opens gives the keyboard back to it: Escape
// typed with the pointer off both then closes the one that opened it, and
// the main window has the keyboard again.
TEST_F(MainWindowKeyboard, ADialogOpenedFromADialogGivesItTheKeyboardBack)
{
    using korvane::app::ui::ConfirmDialog;
    using korvane::app::ui::PresetPanelDialog;
    using korvane::app::ui::RenderSettingsDialog;
    struct Case {
        const char* name;
        bool queueTab;
        std::vector<DialogWalk::Step> steps;
    };
    // The opener's steps: open it from the window, then the inner dialog
    // from it once it has the keyboard.
    const auto modalOpener = [](auto opener, std::function<QWidget*(QWidget*)> innerButton) {
        using Opener = std::remove_pointer_t<decltype(opener)>;
        return std::vector<DialogWalk::Step>{
            {"the opener with the keyboard", [] { return modalWithKeyboard<Opener>() != nullptr; },
             [innerButton] { postClick(innerButton(shownModal())); }},
        };
    };
    const auto child = [](const char* name) {
        return [name](QWidget* parent) { return parent->findChild<QWidget*>(QLatin1String(name)); };
    };
    // The inner dialog closes with Escape, the keyboard goes back to the
    // opener, whose Escape then closes it.
    const auto innerEscapedThenOpener = [](auto inner, auto opener) {
        using Inner = std::remove_pointer_t<decltype(inner)>;
        using Opener = std::remove_pointer_t<decltype(opener)>;
        return std::vector<DialogWalk::Step>{
            {"the inner dialog with the keyboard",
             [] {
                 auto* shown = modalWithKeyboard<Inner>();
                 return shown && !qobject_cast<Opener*>(shown);
             },
             [] { typeXKey(Qt::Key_Escape); }},
            {"the keyboard back in the opener", [] { return modalWithKeyboard<Opener>() != nullptr; },
             [] { typeXKey(Qt::Key_Escape); }},
            {"the opener closed by its Escape", [] { return !shownModal(); }, nullptr},
        };
    };
    const auto join = [](std::vector<DialogWalk::Step> a, std::vector<DialogWalk::Step> b) {
        for (DialogWalk::Step& step : b)
            a.push_back(std::move(step));
        return a;
    };

    std::vector<Case> cases;
    cases.push_back({"Render Settings, Choose Export Folder", false,
                     join(join({{"nothing", [] { return true; },
                                 [this] { postClick(named("pushButton_render_selected_import")); }}},
                               modalOpener(static_cast<RenderSettingsDialog*>(nullptr), child("browseButton"))),
                          innerEscapedThenOpener(static_cast<QFileDialog*>(nullptr),
                                                 static_cast<RenderSettingsDialog*>(nullptr)))});
    cases.push_back({"Export window, Select export directory", true,
                     join(join({{"nothing", [] { return true; },
                                 [this] { postClick(named("pushButton_queue_export_selected")); }}},
                               modalOpener(static_cast<ExportDialog*>(nullptr), child("pushButton_browse"))),
                          innerEscapedThenOpener(static_cast<QFileDialog*>(nullptr),
                                                 static_cast<ExportDialog*>(nullptr)))});
    cases.push_back({"Export window, Export Folder Required", true,
                     join(join({{"nothing", [] { return true; },
                                 [this] { postClick(named("pushButton_queue_export_selected")); }}},
                               modalOpener(static_cast<ExportDialog*>(nullptr), child("pushButton_startpause"))),
                          innerEscapedThenOpener(static_cast<ConfirmDialog*>(nullptr),
                                                 static_cast<ExportDialog*>(nullptr)))});
    // The drawer is no modal dialog: its boxes are, and Escape closes the
    // drawer, which hands the keyboard to the main window.
    const auto drawerOpened = [this]() -> std::vector<DialogWalk::Step> {
        return {{"nothing", [] { return true; },
                 [this] { postClick(toolButtonTipped("Open saved presets")); }}};
    };
    const auto drawerClosedByEscape = [this]() -> std::vector<DialogWalk::Step> {
        return {
            {"the keyboard back in the drawer",
             [this] { return !shownModal() && shownDrawer() && xFocusOn(shownDrawer()); },
             [] { typeXKey(Qt::Key_Escape); }},
            {"the drawer closed by its Escape, the keyboard in the window",
             [this] {
                 auto* drawer = window->findChild<PresetPanelDialog*>();
                 return (!drawer || !drawer->isVisible()) && xFocusOn(window.get());
             },
             nullptr},
        };
    };
    const auto boxWithKeyboard = [] {
        auto* box = modalWithKeyboard<ConfirmDialog>();
        return box != nullptr;
    };
    cases.push_back(
        {"Preset drawer, Delete this preset?", false,
         join(join(drawerOpened(),
                   {{"the drawer with the keyboard", [this] { return shownDrawer() && xFocusOn(shownDrawer()); },
                     [this] { postClick(shownDrawer()->findChild<QToolButton*>(QStringLiteral("presetDeleteButton"))); }},
                    {"the box with the keyboard", boxWithKeyboard, [] { typeXKey(Qt::Key_Escape); }}}),
              drawerClosedByEscape())});
    cases.push_back(
        {"Preset drawer, Unsaved preset changes", false,
         join(join(drawerOpened(),
                   {{"the drawer with the keyboard", [this] { return shownDrawer() && xFocusOn(shownDrawer()); },
                     [this] {
                         shownDrawer()->loadDetailValues(QStringLiteral("preset-a"));
                         auto* name = shownDrawer()->findChild<QLineEdit*>(QStringLiteral("presetNameEdit"));
                         name->setFocus(Qt::OtherFocusReason);
                         QTest::keyClicks(name, QStringLiteral(" edited"));
                         typeXKey(Qt::Key_Escape);
                     }},
                    {"the box with the keyboard", boxWithKeyboard, [] { typeXKey(Qt::Key_Escape); }},
                    {"the keyboard back in the drawer",
                     [this] { return !shownModal() && shownDrawer() && xFocusOn(shownDrawer()); },
                     [] { typeXKey(Qt::Key_Escape); }},
                    {"the box again with the keyboard", boxWithKeyboard,
                     [] { postClick(shownModal()->findChild<QPushButton*>(QStringLiteral("pushButton_alternate"))); }}}),
              drawerClosedByEscape())});

    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        giveTheListTheKeyboard();
        Access::ui(*window).tabWidget->setCurrentIndex(c.queueTab ? 1 : 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return Access::clipReady(*window); }, 3000));
        EXPECT_EQ(DialogWalk(std::move(c.steps)).run(), "");
        EXPECT_TRUE(QTest::qWaitFor([&] { return xFocusOn(window.get()); }, 3000));
    }
}

// With clips ticked, an Escape typed into an open selector list closes the
// list and leaves the ticks; the next one, typed at the window, clears them.
TEST_F(MainWindowKeyboard, AnEscapeTypedIntoAnOpenSelectorListClosesItAndKeepsTheTicks)
{
    giveTheListTheKeyboard();
    for (int row = 0; row < 2; ++row)
        list()->item(row)->setCheckState(Qt::Checked);
    const auto ticked = [this] {
        int n = 0;
        for (int row = 0; row < list()->count(); ++row)
            n += list()->item(row)->checkState() == Qt::Checked ? 1 : 0;
        return n;
    };
    for (QComboBox* selector : {Access::ui(*window).comboBox_frame_resolution, Access::ui(*window).comboBox_FPS}) {
        SCOPED_TRACE(selector->objectName().toStdString());
        ASSERT_TRUE(selector->isEnabled());
        selector->showPopup();
        ASSERT_TRUE(QTest::qWaitFor([selector] { return selector->view()->isVisible(); }, 3000));
        ASSERT_TRUE(typeXKey(Qt::Key_Escape));
        EXPECT_TRUE(QTest::qWaitFor([selector] { return !selector->view()->isVisible(); }, 3000));
        QTest::qWait(200);
        EXPECT_EQ(ticked(), 2);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return xFocusOn(window.get()); }, 3000));
    ASSERT_TRUE(typeXKey(Qt::Key_Escape));
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticked() == 0; }, 3000));
}

} // namespace
