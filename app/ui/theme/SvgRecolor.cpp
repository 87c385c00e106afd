/*
 * Recolours icon files to the palette and keeps the results as files that a style sheet can name.
 * The icon's file name selects a family in kFamilies, which gives the palette roles; recolorSvg
 * puts those colours into the fill and stroke attributes, and recoloredSvgFile stores the bytes
 * under their SHA-256 digest in a folder shared by the whole process. When no coloured file can be
 * had, the original path is returned.
 */
#include "app/ui/theme/SvgRecolor.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <memory>
#include <utility>
#include <vector>

#include "app/ui/theme/StyleSheet.h"

namespace korvane::app::ui::theme {

namespace {

using Role = QColor ThemePalette::*;

// Roles are pointers to palette members, so the table holds no colours and serves any palette. The
// order of entries matters: "switch_on.svg" also starts with "switch_" and takes PRIMARY only
// because its entry comes earlier.
struct IconFamily {
    bool (*matches)(const QString& name);
    Role first;        // the first colour attribute; nullptr: same as `other`
    Role other;        // every other attribute (all of them when `first` is null)
    Role activeOther;  // `other` in the active variant; nullptr: unchanged
};

bool startsWithAny(const QString& name, std::initializer_list<const char*> prefixes)
{
    for (const char* prefix : prefixes)
        if (name.startsWith(QLatin1String(prefix)))
            return true;
    return false;
}

bool containsAny(const QString& name, std::initializer_list<const char*> parts)
{
    for (const char* part : parts)
        if (name.contains(QLatin1String(part)))
            return true;
    return false;
}

bool isToggle(const QString& n) { return startsWithAny(n, {"rev", "loop_"}); }
bool isEditOrFalseColor(const QString& n) { return startsWithAny(n, {"edit", "false_color"}); }

// Tested in this order; the first match decides.
const IconFamily kFamilies[] = {
    {[](const QString& n) {
         // Must stand before the plain isToggle entry, which matches these names too:
         // "loop_list.svg" gets PRIMARY and ON_PRIMARY here, while "loop_off.svg" goes on to TEXT
         // and SURFACE.
         return isToggle(n)
                && (n.contains(QLatin1String("_brand")) || startsWithAny(n, {"rev_on", "loop_list", "loop_clip"}));
     },
     &ThemePalette::PRIMARY, &ThemePalette::ON_PRIMARY, nullptr},
    {isToggle, &ThemePalette::TEXT, &ThemePalette::SURFACE, nullptr},
    {[](const QString& n) { return n.startsWith(QLatin1String("switch_on")); }, &ThemePalette::PRIMARY,
     &ThemePalette::ON_PRIMARY, nullptr},
    {[](const QString& n) { return n.startsWith(QLatin1String("switch_")); }, &ThemePalette::BORDER,
     &ThemePalette::SURFACE, nullptr},
    {[](const QString& n) { return startsWithAny(n, {"is1", "is2"}); }, &ThemePalette::TEXT,
     &ThemePalette::SURFACE, nullptr},
    {[](const QString& n) { return n.startsWith(QLatin1String("action_")) && containsAny(n, {"_brand", "_white"}); },
     nullptr, &ThemePalette::ON_PRIMARY, nullptr},
    {[](const QString& n) { return n.startsWith(QLatin1String("action_")); }, nullptr,
     &ThemePalette::TEXT_SECONDARY, &ThemePalette::ACTIVE_FOREGROUND},
    {[](const QString& n) { return isEditOrFalseColor(n) && containsAny(n, {"active", "brand"}); }, nullptr,
     &ThemePalette::ACTIVE_FOREGROUND, nullptr},
    {isEditOrFalseColor, nullptr, &ThemePalette::TEXT_SECONDARY, nullptr},
    {[](const QString& n) { return n.startsWith(QLatin1String("spin_")) && containsAny(n, {"brand", "accent"}); },
     nullptr, &ThemePalette::ACTIVE_FOREGROUND, nullptr},
    {[](const QString& n) { return n.startsWith(QLatin1String("spin_")); }, nullptr,
     &ThemePalette::TEXT_SECONDARY, nullptr},
    {[](const QString& n) {
         // These are prefixes: "play" also takes in "playlist.svg", while "back.svg" matches no
         // family and keeps its own colours.
         return startsWithAny(n, {"pause", "play", "back1", "back_to_presets", "forward1", "to1", "to2"});
     },
     nullptr, &ThemePalette::TEXT, nullptr},
};

const IconFamily* familyOf(const QString& path)
{
    // Without a slash lastIndexOf gives -1, so the whole path is taken as the name.
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    for (const IconFamily& family : kFamilies)
        if (family.matches(name))
            return &family;
    return nullptr;
}

qint64 writeAll(QFileDevice& file, const QByteArray& bytes)
{
    return file.write(bytes);
}

// Replaced through detail::setSvgFileWriter. A writer must return the number of bytes written,
// because writeComplete compares it with the full size.
detail::SvgFileWriter g_writer = writeAll;

// Made once per process and removed with its files at exit; null when there
// is no usable temporary path. QDir::tempPath is empty when the folder named
// by TMPDIR does not exist, and the template would then point at the root.
QTemporaryDir* iconFolder()
{
    // The outcome is kept, null included: a failed first attempt is not repeated in this process.
    static const std::unique_ptr<QTemporaryDir> folder = []() -> std::unique_ptr<QTemporaryDir> {
        const QString base = QDir::tempPath();
        if (base.isEmpty())
            return nullptr;
        auto dir = std::make_unique<QTemporaryDir>(base + QStringLiteral("/korvane-theme-XXXXXX"));
        return dir->isValid() ? std::move(dir) : nullptr;
    }();
    return folder.get();
}

// Writes under a temporary name in the folder and renames to `target` only
// once every byte is on disk, so a digest name never holds a partial file.
bool writeComplete(const QString& target, const QByteArray& bytes)
{
    const QString partial = target + QStringLiteral(".part");
    QFile file(partial);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // QFile buffers its output, so a full count from the writer is not enough; flush brings out a
    // failure such as a full disk.
    const bool written = g_writer(file, bytes) == bytes.size() && file.flush();
    file.close();
    if (!written || file.error() != QFileDevice::NoError || !QFile::rename(partial, target)) {
        QFile::remove(partial);
        // QFile::rename does not overwrite, so it also fails when the target has appeared in the
        // meantime. A digest name stands for equal content, so that file serves just as well.
        return QFile::exists(target);
    }
    return true;
}

} // namespace

QByteArray recolorSvg(const QString& path, const ThemePalette& palette, bool disabled, bool active)
{
    QString text = QString::fromUtf8(readResourceFile(path));
    if (text.isEmpty())
        return {};
    const IconFamily* family = familyOf(path);
    // An icon of no family keeps its colours, even when `disabled` or `active` is set.
    if (!family)
        return text.toUtf8();

    Role otherRole = active && family->activeOther ? family->activeOther : family->other;
    Role firstRole = family->first ? family->first : otherRole;
    // Comes after the family's choice, so that disabled overrides the active variant too.
    if (disabled) {
        firstRole = &ThemePalette::DISABLED_SURFACE;
        otherRole = &ThemePalette::DISABLED_FOREGROUND;
    }
    const QString first = (palette.*firstRole).name(QColor::HexRgb).toLower();
    const QString other = (palette.*otherRole).name(QColor::HexRgb).toLower();

    // Values such as "none", url(...) or three-digit hex do not match; they stay as they are and
    // do not use up the first place.
    static const QRegularExpression colourAttribute(
        QStringLiteral("(fill|stroke)=\"(#[0-9a-fA-F]{6}|white|black)\""));
    struct Replacement {
        qsizetype start;
        qsizetype length;
        const QString* colour;
    };
    std::vector<Replacement> replacements;
    auto it = colourAttribute.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        // Only the first match in a two-colour family takes `first`. In a one-colour family a
        // disabled icon is therefore DISABLED_FOREGROUND throughout.
        const bool distinctFirst = family->first && replacements.empty();
        replacements.push_back({match.capturedStart(2), match.capturedLength(2), distinctFirst ? &first : &other});
    }
    // Works from back to front because the lengths differ: "white" has 5 characters and "#rrggbb"
    // has 7, so replacing an earlier one first would shift the later starts by 2.
    for (auto r = replacements.rbegin(); r != replacements.rend(); ++r)
        text.replace(r->start, r->length, *r->colour);
    return text.toUtf8();
}

QString recoloredSvgFile(const QString& path, const ThemePalette& palette, bool disabled)
{
    QTemporaryDir* folder = iconFolder();
    const QByteArray bytes = recolorSvg(path, palette, disabled, false);
    // Empty bytes mean that the icon could not be read or holds nothing; the caller then gets the
    // path it passed in.
    if (bytes.isEmpty() || !folder)
        return path;
    // The name follows from the content, so equal bytes share one file and a palette that gives
    // other bytes gets another. An existing file can thus be reused without a write.
    const QString name =
        QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()) + QStringLiteral(".svg");
    const QString file = folder->filePath(name);
    if (QFile::exists(file))
        return file;
    return writeComplete(file, bytes) ? file : path;
}

namespace detail {

SvgFileWriter setSvgFileWriter(SvgFileWriter writer)
{
    SvgFileWriter previous = g_writer;
    // Null brings back writeAll, and the returned writer lets the caller restore the earlier one.
    // The writer is not called for an icon whose digest file already exists.
    g_writer = writer ? writer : writeAll;
    return previous;
}

} // namespace detail

} // namespace korvane::app::ui::theme
