// The platform colour scheme: the desktop portal on a private session bus,
// and the palette fallback when no portal answers.
#include <atomic>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusVariant>
#include <QPalette>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QThread>

#include "app/ui/theme/Appearance.h"
#include "app/ui/theme/ColorScheme.h"
#include "support/EnvScope.h"

namespace theme = korvane::app::ui::theme;
using theme::ColorScheme;

namespace {

// The portal's settings object, answering "color-scheme" with a value the
// test sets. Lives on its own thread, so that it answers while the test's
// thread waits for the reply.
class FakePortalSettings : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    // Written on the test's thread and read in Read on the portal's thread, hence atomic.
    std::atomic<quint32> value{0};

    void announce(quint32 next)
    {
        // Stored before the signal goes out, so a client that answers the signal by calling Read
        // gets the new number.
        value = next;
        emit SettingChanged("org.freedesktop.appearance", "color-scheme",
                            QDBusVariant(QVariant::fromValue(next)));
    }

public slots:
    // The reply is a variant inside a variant, with the number in the inner one, whereas
    // SettingChanged carries a single variant. A client has to unwrap the two differently.
    QDBusVariant Read(const QString& group, const QString& key)
    {
        if (group == "org.freedesktop.appearance" && key == "color-scheme")
            return QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant::fromValue(value.load()))));
        // Other keys get an empty string in the same double wrapping, not a D-Bus error.
        return QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant(QString()))));
    }

signals:
    void SettingChanged(const QString& group, const QString& key, const QDBusVariant& value);
};

// A dbus-daemon of the test's own with the fake portal on it.
class PrivateBus {
public:
    PrivateBus()
    {
        // With --nofork the daemon stays the process that QProcess started, so kill reaches it. It
        // prints its address on standard output, which is read below.
        daemon_.start(QStringLiteral("dbus-daemon"),
                      {"--session", "--nofork", "--nopidfile", "--print-address=1"});
        // Leaving early keeps address_ empty and the thread unstarted. ready then returns false
        // and the destructor skips the portal's part.
        if (!daemon_.waitForStarted(5000) || !daemon_.waitForReadyRead(5000))
            return;
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
        thread_.start();
        portal_.moveToThread(&thread_);
        // The blocking call needs the thread running and the portal already moved to it. When it
        // returns the service name is taken, so a client made afterwards finds the portal. The
        // object is registered before the name, so that it can answer as soon as the name appears.
        QMetaObject::invokeMethod(&portal_, [this] {
            QDBusConnection bus = QDBusConnection::connectToBus(address_, "fake-portal");
            bus.registerObject("/org/freedesktop/portal/desktop", &portal_,
                               QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals);
            bus.registerService("org.freedesktop.portal.Desktop");
        }, Qt::BlockingQueuedConnection);
    }
    ~PrivateBus()
    {
        if (thread_.isRunning()) {
            // An object can be moved only from the thread it lives in, so the portal hands itself
            // back from there. This must finish before quit, since a stopped thread would not run
            // the call and the wait would not end.
            QMetaObject::invokeMethod(&portal_, [this] {
                QDBusConnection::disconnectFromBus("fake-portal");
                portal_.moveToThread(qApp->thread());
            }, Qt::BlockingQueuedConnection);
            thread_.quit();
            // Destroying a QThread that is still running is fatal, so the thread has to be done
            // before the members go.
            thread_.wait();
        }
        QDBusConnection::disconnectFromBus("client");
        daemon_.kill();
        daemon_.waitForFinished();
    }
    bool ready() const { return !address_.isEmpty(); }
    // The connection name is fixed, so a second call returns the connection already open and not a
    // new one.
    QDBusConnection client() { return QDBusConnection::connectToBus(address_, "client"); }
    void announce(quint32 value)
    {
        // The portal lives on another thread, so the call is queued and this returns before the
        // signal is sent. Callers have to wait for the change.
        QMetaObject::invokeMethod(&portal_, [this, value] { portal_.announce(value); });
    }
    FakePortalSettings portal_;

private:
    QProcess daemon_;
    QString address_;
    QThread thread_;
};

class ApplicationPalette {
public:
    // The old palette is saved in the initialiser, before set replaces it.
    explicit ApplicationPalette(const QColor& window) : saved_(QApplication::palette())
    {
        set(window);
    }
    ~ApplicationPalette() { QApplication::setPalette(saved_); }
    // Static so that a test can change the colour again while the first object still holds the
    // palette to restore. Starting from the current palette leaves the other roles as they are.
    static void set(const QColor& window)
    {
        QPalette p = QApplication::palette();
        p.setColor(QPalette::Window, window);
        QApplication::setPalette(p);
    }

private:
    QPalette saved_;
};

TEST(ColorScheme, PortalValuesAndWindowColours)
{
    EXPECT_EQ(theme::colorSchemeFromPortalValue(0), ColorScheme::Unknown);
    EXPECT_EQ(theme::colorSchemeFromPortalValue(1), ColorScheme::Dark);
    EXPECT_EQ(theme::colorSchemeFromPortalValue(2), ColorScheme::Light);
    EXPECT_EQ(theme::colorSchemeFromPortalValue(7), ColorScheme::Unknown);
    // 299 * 128 + 587 * 128 + 114 * 128 = 128000: just not dark.
    EXPECT_EQ(theme::colorSchemeFromWindowColor(QColor(128, 128, 128)), ColorScheme::Light);
    // One step less red gives 299 * 127 + 587 * 128 + 114 * 128 = 127701, under the limit of
    // 128000.
    EXPECT_EQ(theme::colorSchemeFromWindowColor(QColor(127, 128, 128)), ColorScheme::Dark);
    EXPECT_EQ(theme::colorSchemeFromWindowColor(QColor(30, 30, 30)), ColorScheme::Dark);
    // The portal counts the other way round, 1 for dark and 2 for light, so casting its value to
    // ColorScheme would swap the two.
    EXPECT_EQ(static_cast<int>(ColorScheme::Light), 1);
    EXPECT_EQ(static_cast<int>(ColorScheme::Dark), 2);
}

TEST(ColorScheme, PortalAnswersAndChangesAreFollowed)
{
    if (QStandardPaths::findExecutable("dbus-daemon").isEmpty())
        GTEST_SKIP() << "dbus-daemon is not installed";
    PrivateBus bus;
    ASSERT_TRUE(bus.ready());
    // A dark program palette must not matter while the portal answers.
    ApplicationPalette palette(QColor(20, 20, 20));

    // Writing the value sends no signal, so it has to be in place before the client object asks
    // for it.
    bus.portal_.value = 2;
    theme::PlatformColorScheme light(bus.client());
    EXPECT_TRUE(light.fromPortal());
    EXPECT_EQ(light.colorScheme(), ColorScheme::Light);

    bus.portal_.value = 1;
    theme::PlatformColorScheme scheme(bus.client());
    ASSERT_TRUE(scheme.fromPortal());
    EXPECT_EQ(scheme.colorScheme(), ColorScheme::Dark);

    theme::setColorSchemeSource(&scheme);
    korvane::test::SwitchScope env({{"KORVANE_FORCE_LIGHT_THEME", nullptr},
                                    {"KORVANE_FORCE_DARK_THEME", nullptr},
                                    {"KORVANE_APPEARANCE", nullptr}});
    // These tests do not use a fixture that clears the property, and a mode left in it would
    // outrank the platform scheme.
    qApp->setProperty("korvaneAppearance", QVariant());
    EXPECT_TRUE(theme::isDarkAppearance());

    // The spy is attached before the announcement so that the change is counted. Its wait runs the
    // event loop, which lets the D-Bus signal reach this thread.
    QSignalSpy changed(&scheme, &theme::ColorSchemeSource::colorSchemeChanged);
    bus.announce(2);
    ASSERT_TRUE(changed.wait(5000));
    EXPECT_EQ(scheme.colorScheme(), ColorScheme::Light);
    EXPECT_FALSE(theme::isDarkAppearance());
    bus.announce(0);
    ASSERT_TRUE(changed.wait(5000));
    // A portal that states no preference is still an answer: the scheme becomes Unknown and does
    // not fall back to the palette, whose (20, 20, 20) would give Dark.
    EXPECT_EQ(scheme.colorScheme(), ColorScheme::Unknown);
    // The registered source is a local object, so it is taken out before it is destroyed.
    theme::setColorSchemeSource(nullptr);
}

TEST(ColorScheme, WithoutPortalThePaletteBeforeStartUpDecides)
{
    // No bus at all, and a bus on which no portal runs.
    const QDBusConnection none(QStringLiteral("no-such-connection"));
    // Grey 25 weighs 25 * 1000 = 25000, well under 128000, so the palette reads as dark.
    ApplicationPalette palette(QColor(25, 25, 25));
    theme::PlatformColorScheme dark(none);
    EXPECT_FALSE(dark.fromPortal());
    EXPECT_EQ(dark.colorScheme(), ColorScheme::Dark);

    // Start-up then installs a light palette of its own: the scheme stays.
    ApplicationPalette::set(QColor(250, 250, 250));
    EXPECT_EQ(dark.colorScheme(), ColorScheme::Dark);
    // An object made after the change sees 250000 and reports Light, so the palette is judged when
    // the object is made.
    theme::PlatformColorScheme light(none);
    EXPECT_EQ(light.colorScheme(), ColorScheme::Light);
}

TEST(ColorScheme, BusWithoutPortalFallsBackToThePalette)
{
    if (QStandardPaths::findExecutable("dbus-daemon").isEmpty())
        GTEST_SKIP() << "dbus-daemon is not installed";
    // Started by hand because PrivateBus would also put the fake portal on the bus.
    QProcess daemon;
    daemon.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--nopidfile", "--print-address=1"});
    ASSERT_TRUE(daemon.waitForStarted(5000) && daemon.waitForReadyRead(5000));
    const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
    {
        // The block ends the scheme object's life, and restores the palette, before its connection
        // is closed and the daemon killed.
        ApplicationPalette palette(QColor(240, 240, 240));
        theme::PlatformColorScheme scheme(QDBusConnection::connectToBus(address, "bare"));
        EXPECT_FALSE(scheme.fromPortal());
        EXPECT_EQ(scheme.colorScheme(), ColorScheme::Light);
    }
    QDBusConnection::disconnectFromBus("bare");
    daemon.kill();
    daemon.waitForFinished();
}

} // namespace

#include "color_scheme_uitest.moc"
