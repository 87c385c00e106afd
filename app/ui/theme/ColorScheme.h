#pragma once
// The platform's light or dark colour scheme, for the appearance "system".
// GUI thread only.
//
// The desktop portal's "color-scheme" setting answers when a session bus
// carries it (and its changes are followed); otherwise the platform palette,
// read once before the program installs its own, decides; without either the
// scheme is unknown. Tests install a source of their own.

#include <QColor>
#include <QObject>

class QDBusConnection;
class QDBusVariant;

namespace korvane::app::ui::theme {

// Same values as Qt's later Qt::ColorScheme.
enum class ColorScheme : int { Unknown = 0, Light = 1, Dark = 2 };

// The portal's value (0 no preference, 1 prefer dark, 2 prefer light).
ColorScheme colorSchemeFromPortalValue(quint32 value);
// Dark when 299 R + 587 G + 114 B of the window colour is below 128000.
ColorScheme colorSchemeFromWindowColor(const QColor& window);

class ColorSchemeSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual ColorScheme colorScheme() const = 0;

signals:
    void colorSchemeChanged(korvane::app::ui::theme::ColorScheme scheme);
};

// The portal on `bus` when it answers, else the application palette of the
// moment of construction, else unknown.
class PlatformColorScheme : public ColorSchemeSource {
    Q_OBJECT
public:
    explicit PlatformColorScheme(const QDBusConnection& bus, QObject* parent = nullptr);
    ColorScheme colorScheme() const override { return scheme_; }
    // True when the portal answered at construction.
    bool fromPortal() const { return fromPortal_; }

private slots:
    void onSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    ColorScheme scheme_ = ColorScheme::Unknown;
    bool fromPortal_ = false;
};

// The installed source, or the platform's (created on the session bus at the
// first call, owned by the application object); null without an application.
ColorSchemeSource* colorSchemeSource();
// Installs a source that the caller keeps alive; null returns to the
// platform's.
void setColorSchemeSource(ColorSchemeSource* source);
// Reads the platform's scheme now. Start-up calls it before it installs the
// program's own palette, which the fallback must not see.
void initPlatformColorScheme();
// The scheme of that source; unknown without an application.
ColorScheme platformColorScheme();

} // namespace korvane::app::ui::theme
