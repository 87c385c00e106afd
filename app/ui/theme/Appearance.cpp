#include "app/ui/theme/Appearance.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPalette>
#include <QSettings>
#include <QStyleHints>
#include <QVariant>

namespace korvane::app::ui::theme {

namespace {

constexpr const char* kAppearanceProperty = "korvaneAppearance";

bool platformSchemeIsDark()
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return false;
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    return QGuiApplication::styleHints()->colorScheme() == Qt::ColorScheme::Dark;
#else
    // Older Qt reports no colour scheme: judge the platform's window colour.
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
#endif
}

} // namespace

QString currentAppearanceMode()
{
    QString mode;
    if (QCoreApplication* app = QCoreApplication::instance())
        mode = app->property(kAppearanceProperty).toString();
    if (mode.isEmpty()) {
        if (qEnvironmentVariableIsSet("KORVANE_FORCE_LIGHT_THEME"))
            return QStringLiteral("light");
        if (qEnvironmentVariableIsSet("KORVANE_FORCE_DARK_THEME"))
            return QStringLiteral("dark");
        mode = qEnvironmentVariableIsSet("KORVANE_APPEARANCE")
                   ? qEnvironmentVariable("KORVANE_APPEARANCE")
                   : QStringLiteral("system");
    }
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
    return mode == QLatin1String("system") && platformSchemeIsDark();
}

bool isDarkMode()
{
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
    if (qEnvironmentVariableIsSet("KORVANE_FORCE_LIGHT_THEME")
        || qEnvironmentVariableIsSet("KORVANE_FORCE_DARK_THEME")
        || qEnvironmentVariableIsSet("KORVANE_APPEARANCE"))
        return;
    QSettings settings;
    setAppearanceMode(settings.value(QStringLiteral("appearance/mode"), QStringLiteral("system")).toString());
}

} // namespace korvane::app::ui::theme
