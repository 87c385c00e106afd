/*
 * Turns the compiled-in sheets into one application style sheet. buildApplicationStyleSheet reads
 * the base and brand sheets, has applyBrandTokens swap colour and icon tokens for the current
 * palette's values, joins the two and strips the font families. Icon tokens go through
 * recoloredSvgFile, so building a sheet can also write files. The popup event filters are
 * installed along the way, once for an application object.
 */
#include "app/ui/theme/StyleSheet.h"

#include <QApplication>
#include <QFile>
#include <QPointer>
#include <QRegularExpression>

#include "app/ui/theme/SvgRecolor.h"
#include "app/ui/widgets/ComboPopup.h"
#include "app/ui/widgets/CompleterPopup.h"

namespace korvane::app::ui::theme {

namespace {

struct IconToken {
    const char* token;
    const char* path; // nullptr: the palette's switch-on brand icon
    bool disabled;
};

// In the order they are replaced.
constexpr IconToken kIconTokens[] = {
    {"{{BRAND_SWITCH_ON_ICON}}", nullptr, false},
    {"{{BRAND_SWITCH_DISABLED_ICON}}", nullptr, true},
    {"{{BRAND_SWITCH_OFF_DISABLED_ICON}}", ":/KORVANE/icon/switch_off_light.svg", true},
    {"{{BRAND_SPIN_PLUS_ICON}}", ":/KORVANE/icon/spin_plus_brand.svg", false},
    {"{{BRAND_SPIN_MINUS_ICON}}", ":/KORVANE/icon/spin_minus_brand.svg", false},
    {"{{BRAND_SPIN_PLUS_DISABLED_ICON}}", ":/KORVANE/icon/spin_plus_brand.svg", true},
    {"{{BRAND_SPIN_MINUS_DISABLED_ICON}}", ":/KORVANE/icon/spin_minus_brand.svg", true},
};

// The application-wide filters that dress the popups the sheet alone
// cannot reach.
void ensurePopupInstallers()
{
    static QPointer<ComboPopupInstaller> installer;
    static QPointer<CompleterPopupNamer> namer;
    if (!qApp)
        return;
    // Each build of the sheet comes through here, and the check keeps a second filter from being
    // installed. The filter belongs to qApp, so the pointer turns null with it and a new
    // application gets its own.
    if (!installer) {
        installer = new ComboPopupInstaller(qApp);
        qApp->installEventFilter(installer);
    }
    if (!namer) {
        namer = new CompleterPopupNamer(qApp);
        qApp->installEventFilter(namer);
    }
}

QString readSheet(const char* path)
{
    // An unreadable resource gives empty text, so the sheet then lacks that layer without an
    // error.
    return QString::fromUtf8(readResourceFile(QString::fromLatin1(path)));
}

} // namespace

QByteArray readResourceFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void applyBrandTokens(QString* text, const ThemePalette& palette)
{
    if (!text)
        return;
    for (const ThemeRole& role : themeRoles()) {
        // The braces keep the tokens apart: "{{BRAND_PRIMARY}}" does not occur inside
        // "{{BRAND_ON_PRIMARY}}".
        const QString token = QStringLiteral("{{BRAND_%1}}").arg(QLatin1String(role.name));
        text->replace(token, cssColor(palette.*role.color), Qt::CaseSensitive);
    }
    for (const IconToken& icon : kIconTokens) {
        const QString source = icon.path ? QString::fromLatin1(icon.path)
                                         : palette.brandIcons[SwitchOnBrandIcon];
        // Runs whether or not the text holds the token. When no recoloured file can be made,
        // recoloredSvgFile returns `source` itself, so the token still becomes an icon path.
        text->replace(QLatin1String(icon.token), recoloredSvgFile(source, palette, icon.disabled),
                      Qt::CaseSensitive);
    }
}

QString buildApplicationStyleSheet(bool dark, const QString& fontFamily)
{
    // The family is accepted for the callers' sake only: every font-family
    // declaration is taken out below, so the application font decides.
    Q_UNUSED(fontFamily);
    ensurePopupInstallers();

    QString base = readSheet(dark ? ":/styles/dark_room.qss" : ":/styles/light_room.qss");
    QString brand = readSheet(":/styles/brand_theme.qss");
    applyBrandTokens(&base, currentPalette(dark));
    applyBrandTokens(&brand, currentPalette(dark));

    // Between rules of equal specificity the later one wins, so the brand layer must come second.
    QString sheet = base + QLatin1Char('\n') + brand;
    // Matches a declaration up to its semicolon, with the blanks before it. Each font-family in
    // the sheets must end with its own semicolon, since the match would otherwise run past the
    // closing brace to the next one.
    static const QRegularExpression fontFamilyDeclaration(
        QStringLiteral("\\s*font-family\\s*:\\s*[^;]+;"));
    sheet.remove(fontFamilyDeclaration);
    return sheet;
}

} // namespace korvane::app::ui::theme
