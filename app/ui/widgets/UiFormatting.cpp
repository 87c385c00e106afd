/*
 * Turns sizes, frame counts and paths into display text, and list positions into ISO and
 * frame-rate values. No call depends on an earlier one, and unusable input yields a fallback such
 * as an empty text, a placeholder or a default rate.
 */
#include "app/ui/widgets/UiFormatting.h"

#include <array>
#include <cmath>
#include <exception>
#include <filesystem>

namespace korvane::app::ui {

namespace {

constexpr std::array<int, 5> kIsoSteps = {400, 640, 800, 1250, 1600};
constexpr std::array<double, 8> kFrameRates = {24, 25, 30, 50, 60, 100, 120, 0};

QString twoDigits(uint64_t value)
{
    return QStringLiteral("%1").arg(static_cast<qulonglong>(value), 2, 10, QLatin1Char('0'));
}

} // namespace

QString formatFileSize(int64_t bytes)
{
    if (bytes <= 0)
        return QString();
    constexpr double kMiB = 1024.0 * 1024.0;
    constexpr double kGiB = kMiB * 1024.0;
    constexpr double kTiB = kGiB * 1024.0;
    const double b = static_cast<double>(bytes);
    if (b >= kTiB)
        return QStringLiteral("%1TB").arg(b / kTiB, 0, 'f', 1);
    // The unit is chosen before rounding, so one byte short of 1 GiB shows as "1024.0MB".
    if (b < kGiB)
        return QStringLiteral("%1MB").arg(b / kMiB, 0, 'f', 1);
    return QStringLiteral("%1GB").arg(b / kGiB, 0, 'f', 1);
}

QString formatTimecode(uint64_t frames, double fps, bool forceHours, bool withHundredths)
{
    const double rate = fps > 0.1 ? fps : 24.0;
    // Every field comes from this one rounded total, so the fields carry together: at 24 fps, 1439
    // frames give 5996 and "00:59.96", while 1440 give 6000 and "01:00".
    const auto hundredths =
        static_cast<uint64_t>(std::llround(static_cast<double>(frames) / rate * 100.0));
    const uint64_t totalSeconds = hundredths / 100;
    const uint64_t hours = totalSeconds / 3600;
    const uint64_t minutes = (totalSeconds % 3600) / 60;
    const uint64_t seconds = totalSeconds % 60;
    const uint64_t centiseconds = hundredths % 100;
    if (hours > 0 || forceHours)
        return QStringLiteral("%1:%2:%3").arg(twoDigits(hours), twoDigits(minutes), twoDigits(seconds));
    if (totalSeconds < 60 || withHundredths)
        return QStringLiteral("%1:%2.%3")
            .arg(twoDigits(minutes), twoDigits(seconds), twoDigits(centiseconds));
    return QStringLiteral("%1:%2").arg(twoDigits(minutes), twoDigits(seconds));
}

std::string displayNameForPath(const std::string& path)
{
    if (path.empty())
        return "<empty>";
    try {
        const std::filesystem::path p(path);
        std::string name = p.filename().string();
        if (!name.empty())
            return name;
        // The file name is empty when the path ends in a separator. Normalising works on the text
        // alone, without disk access: "/clips//day1/" becomes "/clips/day1/".
        return p.lexically_normal().string();
    } catch (const std::exception&) {
        return "<invalid>";
    }
}

int isoValueForIndex(int index)
{
    // A negative index wraps to a huge unsigned value, so the single size comparison rejects both
    // ends of the range.
    const auto i = static_cast<unsigned>(index);
    return i < kIsoSteps.size() ? kIsoSteps[i] : index;
}

double fpsForPresetIndex(int index)
{
    const auto i = static_cast<unsigned>(index);
    return i < kFrameRates.size() ? kFrameRates[i] : 24.0;
}

int checkStateForCount(int count, int total)
{
    // An empty list gives 2, as does 2 of 3; 3 of 3 gives 0.
    return count > 0 && count == total ? 0 : 2;
}

bool reachedRangeEnd(bool enabled, bool reverse, int position, int start, int end, bool force)
{
    // Force wins even over a disabled or inverted range.
    if (force)
        return true;
    if (!enabled || end < start)
        return false;
    return reverse ? position <= start : position >= end;
}

} // namespace korvane::app::ui
