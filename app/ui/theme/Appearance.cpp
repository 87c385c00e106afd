/*
 * Answers which appearance and accent theme apply, and stores explicit choices. Reads go from the
 * application property to the environment and then to a default, while writes check the word first
 * and touch only the property. Once a property is filled, its environment variables no longer
 * count, so loadAppearanceFromSettings has to look at them before it stores anything. Under
 * "system" the final answer comes from platformColorScheme.
 */
#include "app/ui/theme/Appearance.h"

#include <QCoreApplication>
#include <QSettings>
#include <QVariant>

#include "app/ui/theme/ColorScheme.h"
#include "common/Environment.h"

namespace korvane::app::ui::theme {

namespace {

constexpr const char* kAppearanceProperty = "korvaneAppearance";
constexpr const char* kAccentProperty = "korvaneAccentTheme";
constexpr const char* kMarsTheme = "korvane-mars";
constexpr const char* kCelestialTheme = "celestial-blue";

QString applicationProperty(const char* name)
{
    // Without an application object, or with the property unset, the empty string sends the
    // callers on to the environment.
    QCoreApplication* app = QCoreApplication::instance();
    return app ? app->property(name).toString() : QString();
}

} // namespace

QString currentAppearanceMode()
{
    QString mode = applicationProperty(kAppearanceProperty);
    if (mode.isEmpty()) {
        // Light is tested first and so wins when both force switches are set.
        if (korvane::app::envIsSet("KORVANE_FORCE_LIGHT_THEME"))
            return QStringLiteral("light");
        if (korvane::app::envIsSet("KORVANE_FORCE_DARK_THEME"))
            return QStringLiteral("dark");
        mode = korvane::app::envIsSet("KORVANE_APPEARANCE")
                   ? korvane::app::envString("KORVANE_APPEARANCE")
                   : QStringLiteral("system");
    }
    // The environment text is free-form: " Dark " becomes "dark", while "blue" ends as "system".
    mode = mode.trimmed().toLower();
    if (mode == QLatin1String("light") || mode == QLatin1String("dark"))
        return mode;
    return QStringLiteral("system");
}

bool isDarkAppearance()
{
    const QString mode = currentAppearanceMode();
    if (mode == QLatin1String("dark"))
        return true;
    // An unknown platform scheme counts as light.
    return mode == QLatin1String("system") && platformColorScheme() == ColorScheme::Dark;
}

bool isDarkMode()
{
    // Under "system" this is false even when the interface is drawn dark; isDarkAppearance covers
    // that case.
    return currentAppearanceMode() == QLatin1String("dark");
}

bool isLightMode()
{
    return currentAppearanceMode() == QLatin1String("light");
}

bool setAppearanceMode(const QString& mode)
{
    const QString normalized = mode.trimmed().toLower();
    if (normalized != QLatin1String("system") && normalized != QLatin1String("light")
        && normalized != QLatin1String("dark"))
        return false;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return false;
    app->setProperty(kAppearanceProperty, normalized);
    return true;
}

void loadAppearanceFromSettings()
{
    // Storing even the default "system" would fill the property and hide these switches from
    // currentAppearanceMode.
    if (korvane::app::envIsSet("KORVANE_FORCE_LIGHT_THEME")
        || korvane::app::envIsSet("KORVANE_FORCE_DARK_THEME")
        || korvane::app::envIsSet("KORVANE_APPEARANCE"))
        return;
    // This constructor takes the organisation and application names from QCoreApplication, so both
    // must be set earlier.
    QSettings settings;
    setAppearanceMode(settings.value(QStringLiteral("appearance/mode"), QStringLiteral("system")).toString());
}

QString currentAccentThemeName()
{
    QString name = applicationProperty(kAccentProperty);
    if (name.isEmpty())
        name = korvane::app::envString("KORVANE_ACCENT_THEME");
    return normalizeAccentThemeName(name);
}

QString normalizeAccentThemeName(const QString& name)
{
    const QString normalized = name.trimmed().toLower();
    // Unknown names pass through below, so setAccentTheme has to compare the result itself.
    if (normalized.isEmpty() || normalized == QLatin1String("mars"))
        return QString::fromLatin1(kMarsTheme);
    return normalized;
}

bool setAccentTheme(const QString& name)
{
    const QString normalized = normalizeAccentThemeName(name);
    if (normalized != QLatin1String(kMarsTheme) && normalized != QLatin1String(kCelestialTheme))
        return false;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return false;
    app->setProperty(kAccentProperty, normalized);
    return true;
}

} // namespace korvane::app::ui::theme
