// The headless export's format names, its refusal of formats this build or
// this machine cannot export (asking the encoder probe at run time), and the
// export item of one input clip.

#include "app/export/headless/HeadlessExportRunner.h"

#include "app/export/video/ffmpeg/EncoderSupportProbe.h"
#include "app/export/model/ExportFormats.h"
#include "app/export/model/FrameTiming.h"
#include "common/Logging.h"
#include "common/PathTarget.h"
#include "common/QtFormat.h"
#include "core/decode/DecoderFactory.h"
#include "core/decode/KrvcDecoderBase.h"
#include "core/decode/SourceType.h"

#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace korvane::app {

namespace {

// A format id and the spellings accepted for it. Spellings must be in lower case, because the
// input is lower-cased before the comparison and a capital here would never match.
struct FormatNames {
    int id;
    std::vector<const char*> names;
};

const std::vector<FormatNames>& formatNameTable()
{
    static const std::vector<FormatNames> table = {
        {0, {"dng", "dng-sequence", "dng-legacy"}},
        {1, {"h264", "mp4", "h.264"}},
        {2, {"h265", "hevc", "h.265"}},
        {3, {"prores-hq", "prores_422_hq"}},
        {4, {"prores-lt", "prores_422_lt"}},
        {5, {"dng-standard", "standard-dng"}},
        {6, {"krvc", "krvc-clip", "krvc_clip"}},
        {7, {"prores-proxy", "prores_422_proxy"}},
        {8, {"prores", "prores-422", "prores_422"}},
        {9, {"prores-4444", "prores_4444"}},
        {10, {"prores-4444xq", "prores_4444_xq"}},
        {11, {"h264-mov", "h.264-mov"}},
        {12, {"h265-mov", "h.265-mov", "hevc-mov"}},
    };
    return table;
}

// What the probe thread fills; only that thread touches it until the join.
struct EncoderProbeTask {
    // Stays empty when the probe throws, so error has to be looked at first; otherwise a failed
    // probe would pass for a machine without encoders.
    std::vector<std::string> candidates;
    korvane::core::VideoCodecType codec = korvane::core::H264;
    std::exception_ptr error;
};

// An exception leaving a thread's function would terminate the program, so it is stored for the
// joining thread. The task is borrowed and must outlive the join.
void encoderProbeThreadBody(EncoderProbeTask* task)
{
    try {
        task->candidates = korvane::core::supportedEncoderCandidates(task->codec);
    } catch (...) {
        task->error = std::current_exception();
    }
}

// A value parsed from the command line that is not a finite number counts as
// not given ("nan" and "inf" parse as numbers).
double finiteOr(double value, double fallback)
{
    return std::isfinite(value) ? value : fallback;
}

// Rethrows the stored exception to get at its type and text; the pointer must not be null.
QString exceptionText(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace

// " ProRes-HQ " is trimmed and lower-cased to "prores-hq" and gives 3. An unknown name gives -1,
// which no row uses. A spelling present in two rows would go to the earlier one.
int HeadlessExportRunner::parseFormatName(const QString& name)
{
    const QString key = name.trimmed().toLower();
    for (const FormatNames& row : formatNameTable()) {
        for (const char* accepted : row.names) {
            if (key == QLatin1String(accepted))
                return row.id;
        }
    }
    return -1;
}

// The cheap answers come first: an unknown id and ProRes are refused, and a format that needs no
// encoder is accepted, all without a probe. ProRes names still parse, so the refusal can name the
// format. errorText may be null and is left alone on success.
bool HeadlessExportRunner::checkFormatAvailable(int id, QString* errorText)
{
    auto failWith = [errorText](const QString& text) {
        if (errorText)
            *errorText = text;
        return false;
    };
    const ExportFormatInfo* row = exportFormatById(id);
    if (!row)
        return failWith(QStringLiteral("Unsupported export format index: %1").arg(id));
    if (row->codec == ExportCodec::ProRes)
        return failWith(
            QStringLiteral("Selected format is not supported by this build's export pipeline: %1.").arg(row->name));
    if (!row->requiresEncoder || row->codec == ExportCodec::None)
        return true;

    // The probe may open hardware encoders; it runs on a thread of its own,
    // as the background probe does. A failing probe ends the mode with its
    // reason instead of escaping the program entry.
    auto task = std::make_unique<EncoderProbeTask>();
    // Everything but H265 that gets this far is probed as H264.
    task->codec = row->codec == ExportCodec::H265 ? korvane::core::H265 : korvane::core::H264;
    try {
        // Joined at once, so the call blocks until the probe ends and its results can be read
        // without a lock. The catch below is for a thread that could not be started; the probe's
        // own failure arrives in task->error.
        std::thread probe(encoderProbeThreadBody, task.get());
        probe.join();
    } catch (const std::exception& e) {
        return failWith(QStringLiteral("Encoder probe could not run for %1: %2")
                            .arg(row->name, QString::fromUtf8(e.what())));
    }
    if (task->error)
        return failWith(QStringLiteral("Encoder probe failed for %1: %2").arg(row->name, exceptionText(task->error)));

    QStringList names;
    for (const std::string& c : task->candidates)
        names.append(QString::fromStdString(c));
    // One candidate is enough; the list itself only goes to the log.
    const bool available = !task->candidates.empty();
    LogStream(LogLevel::Info) << "HeadlessExportRunner: format probe display=" << row->name
                              << " available=" << (available ? 1 : 0) << " candidates="
                              << (names.isEmpty() ? QStringLiteral("(none)") : names.join(QLatin1Char(',')));
    if (!available)
        return failWith(QStringLiteral("Selected format is currently unavailable on this machine: %1. No usable "
                                       "encoder candidate was detected at runtime.")
                            .arg(row->name));
    return true;
}

namespace {

// The rate a clip is exported at without --fps: its header's.
double sourceFrameRate(const korvane::core::Decoder& decoder)
{
    // Clips of this decoder family take the rate from their header. For the others a rate that is
    // zero, negative or NaN becomes 24.
    if (const auto* krvc = dynamic_cast<const korvane::core::KrvcDecoderBase*>(&decoder))
        return clipFrameRate(krvc->cinemaDngHeader()).value();
    return decoder.fps() > 0.0 ? decoder.fps() : 24.0;
}

} // namespace

// Opens the clip just long enough to read its size, frame count and rate. Every failure returns
// before the first write to the item, so a refused input leaves it as it was.
bool HeadlessExportRunner::buildItemForInput(const QString& input, ExportItem* item, QString* errorText) const
{
    auto failWith = [errorText](const QString& text) {
        if (errorText)
            *errorText = text;
        return false;
    };
    const QFileInfo info(input);
    const std::string path = info.absoluteFilePath().toUtf8().toStdString();
    if (!korvane::core::isSupportedSource(path)) {
        // Only the wording depends on this: the input is refused either way, and errno is read
        // only after stat has failed.
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 && errno == ENOENT)
            return failWith(QStringLiteral("Input does not exist: %1").arg(input));
        return failWith(QStringLiteral("Input is not a supported RAW source: %1").arg(input)
                        + QString::fromStdString(korvane::common::loopOfLinksNote(path)));
    }

    std::shared_ptr<korvane::core::Decoder> decoder = korvane::core::createDecoder(path);
    if (!decoder || !decoder->open(path))
        return failWith(QStringLiteral("Failed to open input file: %1").arg(input));
    const int64_t frames = decoder->frameCount();
    if (frames <= 0) {
        decoder->close();
        return failWith(QStringLiteral("Input file has no decodable frames: %1").arg(input));
    }

    // The item's range is made of int values while the count has 64 bits, so the last index is
    // capped at the largest int.
    const int last = static_cast<int>(std::min<int64_t>(frames - 1, std::numeric_limits<int>::max()));
    // With 100 frames the last index is 99: a start of 150 becomes 99 and one of -5 becomes 0.
    const int start = options_.rangeStart > last ? last : std::max(options_.rangeStart, 0);
    // A negative end means up to the last frame. With 100 frames and a start of 40, an end of 500
    // becomes 99 and an end of 30 becomes 40, so the range holds at least one frame.
    int end = options_.rangeEnd < 0 ? last : options_.rangeEnd;
    end = end > last ? last : std::max(end, start);

    item->filePath = path;
    item->fileName = info.fileName().toUtf8().toStdString();
    item->rangeStart = start;
    item->rangeEnd = end;
    item->rangeInitialized = true;
    FileUiParams& p = item->uiParams;
    p.exposureCompensation = static_cast<float>(finiteOr(options_.exposure, 0.0));
    p.lightness = options_.lightness;
    p.contrast = static_cast<float>(options_.contrast);
    p.saturation = static_cast<float>(options_.saturation);
    p.whiteBalance = options_.wbSet ? options_.wb : 6500;
    p.tint = options_.tintSet ? static_cast<float>(finiteOr(options_.tint, 0.0)) : 0.0f;
    // A rate that is missing, not finite, zero or negative ends up as 0 or less here, and the next
    // line then takes the clip's own. That reads the decoder, so it has to come before close().
    const double fps = options_.fpsSet ? finiteOr(options_.fps, 0.0) : 0.0;
    p.fps = static_cast<float>(fps > 0.0 ? fps : sourceFrameRate(*decoder));
    // NaN has to be replaced before the clamp, which would let it through. A speed of 0.5 becomes
    // 1 and one of 20 becomes 16.
    p.playbackSpeedFactor = static_cast<float>(std::clamp(finiteOr(options_.speed, 1.0), 1.0, 16.0));
    p.playbackOrder = options_.reverse ? 1 : 0;
    p.anamorphicDirection = options_.anamorphicDirection;
    // Same order as for the speed: a factor of 1.33 is kept and one of 3 becomes 2.5.
    p.anamorphicSqueezeFactor = static_cast<float>(std::clamp(finiteOr(options_.anamorphicFactor, 1.0), 1.0, 2.5));
    item->outputDir = options_.out.toUtf8().toStdString();
    item->profile = options_.profile.trimmed().toLower().toUtf8().toStdString();
    // Values outside -1 to 3 move to the nearer end: 7 becomes 3 and -4 becomes -1.
    item->quality = std::clamp(options_.quality, -1, 3);
    item->sourceWidth = decoder->width();
    item->sourceHeight = decoder->height();
    item->sourceFrameCount = frames;
    decoder->close();
    return true;
}

} // namespace korvane::app
