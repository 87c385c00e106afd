/*
 * Reduces a float RGBA image to sums, maxima and pixel counts in one pass, then turns these into
 * means and ratios while writing them as JSON. The struct carries raw totals together with the
 * image size, and the division is left to the writer, so width and height must stay those of the
 * counted pixels. A NaN or infinity in the image is not rejected: it passes through the sums and
 * comes out as null.
 */
#include "app/export/headless/RenderStatistics.h"

#include <QFile>
#include <QTextStream>

#include "common/Logging.h"
#include "common/QtFormat.h"
#include "platform/posix/AtomicFile.h"

#include <algorithm>
#include <cmath>

namespace korvane::app {

namespace {

// A number in the stream's default notation, or null for NaN and infinity.
class JsonNumber {
public:
    explicit JsonNumber(double value) : value_(value) {}
    friend QTextStream& operator<<(QTextStream& out, const JsonNumber& n)
    {
        if (std::isfinite(n.value_))
            out << n.value_;
        else
            out << "null";
        return out;
    }

private:
    double value_;
};

} // namespace

RenderStatistics computeRenderStatistics(const float* rgba, int width, int height)
{
    RenderStatistics s;
    s.width = width;
    s.height = height;
    // Widened to 64 bits before multiplying, so large images do not overflow int. A size that is
    // not positive gives no pixels, and `rgba` is then never read.
    const int64_t pixels = width > 0 && height > 0 ? int64_t(width) * height : 0;
    for (int64_t i = 0; i < pixels; ++i) {
        const float* p = rgba + 4 * i;
        const float r = p[0], g = p[1], b = p[2];
        s.sum[0] += r;
        s.sum[1] += g;
        s.sum[2] += b;
        for (int c = 0; c < 3; ++c) {
            // The maxima start at 0, so a channel with only negative values reports 0. Comparisons
            // with NaN are false, so a NaN changes neither the maximum nor the clip count, though
            // it does make the sum NaN.
            if (p[c] > s.max[c])
                s.max[c] = p[c];
            if (p[c] >= 0.99f)
                ++s.clip[c];
        }
        // Counted once per pixel, unlike `clip`: (1.2, 1.2, 0.5) adds one here and one each to
        // clip[0] and clip[1].
        if (r > 1.0f || g > 1.0f || b > 1.0f)
            ++s.superWhite;
        // Luminance with the Rec. 709 weights; darker pixels are left out of the tint counts
        // below.
        const float luminance = 0.2126f * r + 0.7152f * g + 0.0722f * b;
        if (luminance > 0.75f) {
            // Compares green with the mean of red and blue. For (1, 0.8, 1) the luminance is about
            // 0.857 and m - g is 0.2, so it counts as magenta; for (1, 1, 0.5) g - m is 0.25, so
            // it counts as yellow. A pixel can never count as both.
            const float m = (r + b) * 0.5f;
            if (m - g > 0.06f)
                ++s.brightMagenta;
            if (g - m > 0.06f)
                ++s.brightYellow;
        }
    }
    return s;
}

bool writeRenderStatistics(const QString& path, const RenderStatistics& s, QString* errorText)
{
    const double n = static_cast<double>(std::max<int64_t>(1, int64_t(s.width) * s.height));
    const auto ratio = [n](uint64_t count) { return JsonNumber(static_cast<double>(count) / n); };
    QString text;
    QTextStream out(&text);
    // QTextStream formats numbers in the C locale by default, so the decimal point stays a point,
    // as JSON needs, whatever the user's locale.
    out << "{\n";
    out << "  \"width\": " << s.width << ",\n";
    out << "  \"height\": " << s.height << ",\n";
    out << "  \"mean_rgb\": [" << JsonNumber(s.sum[0] / n) << ", " << JsonNumber(s.sum[1] / n) << ", "
        << JsonNumber(s.sum[2] / n) << "],\n";
    out << "  \"max_rgb\": [" << JsonNumber(s.max[0]) << ", " << JsonNumber(s.max[1]) << ", " << JsonNumber(s.max[2])
        << "],\n";
    out << "  \"super_white_ratio\": " << ratio(s.superWhite) << ",\n";
    out << "  \"clip_ratio_rgb\": [" << ratio(s.clip[0]) << ", " << ratio(s.clip[1]) << ", " << ratio(s.clip[2])
        << "],\n";
    out << "  \"bright_magenta_ratio\": " << ratio(s.brightMagenta) << ",\n";
    out << "  \"bright_yellow_ratio\": " << ratio(s.brightYellow) << "\n";
    out << "}\n";
    out.flush();

    // The file is replaced only once written whole: a full disk keeps the
    // earlier statistics, never a cut file. A device or pipe is written in
    // place (a full one is a failure), never replaced.
    const QByteArray bytes = text.toUtf8();
    std::string error;
    const platform::AtomicWriteResult result = platform::writeNamedOutputFile(
        QFile::encodeName(path).toStdString(), std::string_view(bytes.constData(), size_t(bytes.size())),
        platform::Durability::Flushed, error, platform::systemWriteOps(), platform::ReplaceMode::FromUmask);
    if (result == platform::AtomicWriteResult::Ok)
        return true;
    LogStream(LogLevel::Warn) << "HeadlessRenderRunner: " << path << ": " << error;
    // The two-argument arg() fills both places in one pass, so a "%2" inside the path is not taken
    // for a placeholder.
    if (errorText)
        *errorText = (result == platform::AtomicWriteResult::OpenFailed
                          ? QStringLiteral("Failed to open render stats: %1: %2")
                          : QStringLiteral("Failed to write render stats: %1: %2"))
                         .arg(path, QFile::decodeName(QByteArray::fromStdString(error)));
    return false;
}

} // namespace korvane::app
