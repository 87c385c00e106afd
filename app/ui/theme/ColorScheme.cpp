/*
 * Works out whether the desktop prefers dark or light and reports later changes where it can.
 * PlatformColorScheme asks the portal once while it is constructed; if that succeeds it subscribes
 * to the change signal, otherwise it takes one reading from the style hint or palette and stays
 * with it. Callers go through colorSchemeSource, which prefers an installed source and creates the
 * platform one on demand.
 */
#include "app/ui/theme/ColorScheme.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPalette>
#include <QPointer>
#include <QStyleHints>

namespace korvane::app::ui::theme {

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString kColorSchemeKey = QStringLiteral("color-scheme");
constexpr int kPortalTimeoutMs = 1000;

// A QPointer turns null when its object is destroyed, so a deleted installed source gives way to
// the platform one, and a new application object gets a new platform source.
QPointer<ColorSchemeSource> installedSource;
QPointer<PlatformColorScheme> platformSource;

// The portal wraps its answer in one or two variants.
QVariant unwrapped(QVariant value)
{
    while (value.metaType() == QMetaType::fromType<QDBusVariant>())
        value = qvariant_cast<QDBusVariant>(value).variant();
    return value;
}

bool readPortalScheme(const QDBusConnection& bus, ColorScheme& scheme)
{
    if (!bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath,
                                                       kSettingsInterface, QStringLiteral("Read"));
    call << kAppearanceGroup << kColorSchemeKey;
    // The call blocks the calling thread, so the timeout bounds how long a silent portal can hold
    // it up.
    const QDBusMessage reply = bus.call(call, QDBus::Block, kPortalTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    bool ok = false;
    const quint32 value = unwrapped(reply.arguments().constFirst()).toUInt(&ok);
    if (!ok)
        return false;
    // A value of 0 or above 2 gives Unknown but still returns true, so the portal stays the source
    // and the palette is not consulted.
    scheme = colorSchemeFromPortalValue(value);
    return true;
}

ColorScheme paletteScheme()
{
    // Style hints and palette belong to QGuiApplication; a plain QCoreApplication has neither.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return ColorScheme::Unknown;
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    // The cast relies on both enums sharing their numbers; an Unknown hint falls through to the
    // palette.
    if (const auto hint = QGuiApplication::styleHints()->colorScheme(); hint != Qt::ColorScheme::Unknown)
        return static_cast<ColorScheme>(static_cast<int>(hint));
#endif
    return colorSchemeFromWindowColor(QGuiApplication::palette().color(QPalette::Window));
}

} // namespace

ColorScheme colorSchemeFromPortalValue(quint32 value)
{
    switch (value) {
    case 1:
        return ColorScheme::Dark;
    case 2:
        return ColorScheme::Light;
    default:
        return ColorScheme::Unknown;
    }
}

ColorScheme colorSchemeFromWindowColor(const QColor& window)
{
    // The weights add up to 1000, so the limit corresponds to grey 128: grey 127 gives 127000 and
    // is dark, grey 128 gives 128000 and is light.
    const int weighted = 299 * window.red() + 587 * window.green() + 114 * window.blue();
    return weighted < 128000 ? ColorScheme::Dark : ColorScheme::Light;
}

PlatformColorScheme::PlatformColorScheme(const QDBusConnection& bus, QObject* parent)
    : ColorSchemeSource(parent)
{
    fromPortal_ = readPortalScheme(bus, scheme_);
    if (fromPortal_) {
        // `bus` is const and connect is not, hence the copy, which refers to the same connection.
        // The slot is matched by text at run time, so a changed signature of onSettingChanged
        // would still compile but no longer be connected.
        QDBusConnection(bus).connect(kPortalService, kPortalPath, kSettingsInterface,
                                     QStringLiteral("SettingChanged"), this,
                                     SLOT(onSettingChanged(QString, QString, QDBusVariant)));
        return;
    }
    scheme_ = paletteScheme();
}

void PlatformColorScheme::onSettingChanged(const QString& group, const QString& key,
                                           const QDBusVariant& value)
{
    if (group != kAppearanceGroup || key != kColorSchemeKey)
        return;
    bool ok = false;
    const quint32 raw = unwrapped(value.variant()).toUInt(&ok);
    if (!ok)
        return;
    const ColorScheme next = colorSchemeFromPortalValue(raw);
    if (next == scheme_)
        return;
    // Stored before the signal, so that a receiver calling colorScheme() already gets the new
    // value.
    scheme_ = next;
    emit colorSchemeChanged(next);
}

void initPlatformColorScheme()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || platformSource)
        return;
    platformSource = new PlatformColorScheme(QDBusConnection::sessionBus(), app);
}

ColorSchemeSource* colorSchemeSource()
{
    if (installedSource)
        return installedSource.data();
    initPlatformColorScheme();
    return platformSource.data();
}

void setColorSchemeSource(ColorSchemeSource* source)
{
    // Only the pointer changes: nothing is emitted, and receivers connected to the earlier source
    // stay connected to it.
    installedSource = source;
}

ColorScheme platformColorScheme()
{
    const ColorSchemeSource* source = colorSchemeSource();
    return source ? source->colorScheme() : ColorScheme::Unknown;
}

} // namespace korvane::app::ui::theme
