#pragma once
// Shared pieces of the preset drawer tests: a plain top-level host window that
// counts the presses it gets, a preset store in a temporary folder, the
// application style sheet, and a script that answers the boxes the drawer
// runs modally.

#include "app/ui/widgets/WindowCompositing.h"
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "app/ui/presets/PresetCards.h"
#include "app/ui/presets/PresetPanelDialog.h"
#include "app/ui/presets/PresetStore.h"
#include "app/ui/theme/StyleSheet.h"
#include "support/QStringPrinter.h"

namespace presets_test {

namespace ui = korvane::app::ui;
using korvane::app::Preset;
using korvane::app::PresetSettings;
using korvane::app::PresetStore;

class HostWindow : public QWidget {
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        ++presses;
        QWidget::mousePressEvent(event);
    }
};

// Answers the modal boxes that open from now on, one action per box in
// order. A box left open by its action, or one with no action left, is
// rejected after a few seconds so that no test can hang.
class ModalScript : public QObject {
public:
    using Act = std::function<void(QDialog*)>;

    explicit ModalScript(std::vector<Act> acts = {})
        : acts(std::move(acts))
    {
        poller.setInterval(10);
        QObject::connect(&poller, &QTimer::timeout, this, [this] { poll(); });
        poller.start();
    }

    int seen() const { return count; }

private:
    void poll()
    {
        auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        if (box == last) {
            if (++idle > 300)
                box->reject();
            return;
        }
        last = box;
        idle = 0;
        ++count;
        if (static_cast<size_t>(count) > acts.size())
            return;
        poller.stop();
        (void)QTest::qWaitForWindowExposed(box);
        acts[count - 1](box);
        poller.start();
    }

    std::vector<Act> acts;
    QTimer poller;
    QPointer<QDialog> last;
    int count = 0;
    int idle = 0;
};

inline QPushButton* boxButton(QDialog* box, const char* name)
{
    return box->findChild<QPushButton*>(QLatin1String(name));
}

inline void clickBoxButton(QDialog* box, const char* name)
{
    QPushButton* button = boxButton(box, name);
    ASSERT_NE(button, nullptr) << name;
    QTest::mouseClick(button, Qt::LeftButton);
}

inline ModalScript::Act click(const char* name)
{
    return [name](QDialog* box) { clickBoxButton(box, name); };
}

class DrawerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The test display has no compositing manager; the drawer is built
        // as for one unless a test says otherwise.
        korvane::app::ui::setTranslucentWindowsBlendOverride(true);
        qApp->setStyleSheet(korvane::app::ui::theme::buildApplicationStyleSheet(false, QString()));
        store = std::make_unique<PresetStore>(dir.path().toStdString());
        host = std::make_unique<HostWindow>();
        host->setObjectName(QStringLiteral("host"));
        host->setGeometry(40, 40, 1000, 700);
        host->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
    }

    void TearDown() override
    {
        host.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        qApp->setStyleSheet(QString());
        korvane::app::ui::setTranslucentWindowsBlendOverride(std::nullopt);
    }

    // Stored with modification time `modified` (older presets smaller).
    Preset addPreset(const std::string& id, const std::string& name, uint64_t modified,
                     PresetSettings settings = {})
    {
        Preset preset;
        preset.id = id;
        preset.name = name;
        preset.createdAtMs = modified;
        preset.modifiedAtMs = modified;
        preset.settings = settings;
        EXPECT_TRUE(store->upsert(preset).ok);
        return preset;
    }

    // A drawer on the host, shown and slid in.
    ui::PresetPanelDialog* openDrawer(bool dark = false)
    {
        auto* drawer = new ui::PresetPanelDialog(host.get(), dark, store.get());
        drawer->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(drawer));
        EXPECT_TRUE(QTest::qWaitFor([drawer] { return drawer->slideOffset() == 0; }, 2000));
        return drawer;
    }

    static QStackedWidget* stack(ui::PresetPanelDialog* drawer)
    {
        return drawer->findChild<QStackedWidget*>(QStringLiteral("presetStack"));
    }

    template <typename T>
    static T* child(QWidget* parent, const char* name)
    {
        T* found = parent->findChild<T*>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    static QList<ui::PresetCard*> cards(ui::PresetPanelDialog* drawer)
    {
        QList<ui::PresetCard*> list;
        auto* host = drawer->findChild<QWidget*>(QStringLiteral("presetCardHost"));
        if (!host || !host->layout())
            return list;
        for (int i = 0; i < host->layout()->count(); ++i)
            if (auto* card = qobject_cast<ui::PresetCard*>(host->layout()->itemAt(i)->widget()))
                list << card;
        return list;
    }

    static QStringList selectedIds(ui::PresetPanelDialog* drawer)
    {
        QStringList ids;
        for (ui::PresetCard* card : cards(drawer))
            if (card->property("selected").toBool())
                ids << card->presetId();
        return ids;
    }

    QTemporaryDir dir;
    std::unique_ptr<PresetStore> store;
    std::unique_ptr<HostWindow> host;
};

} // namespace presets_test
