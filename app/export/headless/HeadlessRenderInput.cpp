/*
 * Supplies the single frame of a headless render from one of two sources. A bare raw file has no
 * header, so its options are checked first, then the file size must match them exactly, and only
 * then are the bytes turned into samples. A clip goes through a decoder that is opened, moved to
 * the wanted frame and closed again once the frame is decoded. Both loaders return false with a
 * message at the first step that fails.
 */
#include "app/export/headless/HeadlessRenderInput.h"

#include "common/Logging.h"
#include "common/PathTarget.h"
#include "common/QtFormat.h"
#include "core/decode/DecoderFactory.h"
#include "platform/posix/RegularFileReader.h"

#include <QByteArray>

#include <cerrno>
#include <cmath>
#include <memory>
#include <vector>

namespace korvane::app {

namespace {

constexpr int kMaxBareRawSide = 32768;

void setError(QString* errorText, const QString& text)
{
    if (errorText)
        *errorText = text;
}

bool bareRawOptionsValid(const HeadlessRenderOptions& o)
{
    // Sides must be even because the CFA pattern repeats every two samples in both directions.
    const auto sideValid = [](int side) { return side >= 2 && side <= kMaxBareRawSide && side % 2 == 0; };
    // A bare file holds one frame, so only index 0 is accepted. Black must lie strictly below
    // white, which leaves a level range above zero, and NaN or infinite levels are refused.
    return sideValid(o.rawWidth) && sideValid(o.rawHeight) && o.frame == 0 && bareRawCfaCode(o.rawBayer) != 4 &&
           (o.rawEndian == QLatin1String("big") || o.rawEndian == QLatin1String("little")) &&
           std::isfinite(o.rawBlack) && std::isfinite(o.rawWhite) && o.rawBlack >= 0.0 && o.rawWhite <= 65535.0 &&
           o.rawBlack < o.rawWhite;
}

} // namespace

int bareRawCfaCode(const QString& name)
{
    if (name == QLatin1String("RGGB"))
        return korvane::core::CfaRGGB;
    if (name == QLatin1String("BGGR"))
        return korvane::core::CfaBGGR;
    if (name == QLatin1String("GRBG"))
        return korvane::core::CfaGRBG;
    if (name == QLatin1String("GBRG"))
        return korvane::core::CfaGBRG;
    return korvane::core::CfaUnknown;
}

bool loadBareRawFrame(const HeadlessRenderOptions& o, korvane::core::RawFrame& frame, QString* errorText)
{
    if (!bareRawOptionsValid(o)) {
        setError(errorText, QStringLiteral("Invalid bare RAW dimensions, frame, CFA, endian or levels."));
        return false;
    }
    // Computed in 64 bits: at the largest sides 32768 * 32768 * 2 is 2147483648, one more than a
    // 32-bit int can hold.
    const qint64 sampleCount = qint64(o.rawWidth) * o.rawHeight;
    const qint64 expectedBytes = sampleCount * 2;
    korvane::platform::RegularFileReader file;
    const auto status =
        file.open(o.input.toUtf8().toStdString(), korvane::platform::RegularFileReader::Links::OwnOnly);
    if (status == korvane::platform::RegularFileReader::Status::ForeignLink) {
        setError(errorText,
                 QStringLiteral("Bare RAW input: a link of another user leads to %1; not read").arg(o.input));
        return false;
    }
    if (status == korvane::platform::RegularFileReader::Status::NotRegular) {
        // A FIFO would block the render for ever, a device never end.
        setError(errorText, QStringLiteral("Bare RAW input is not a regular file: %1").arg(o.input));
        return false;
    }
    // A file that is too long is refused like one that is too short, since either means the
    // described size is wrong: 4 x 2 samples need exactly 16 bytes.
    if (status != korvane::platform::RegularFileReader::Status::Opened
        || file.size() != static_cast<uint64_t>(expectedBytes)) {
        // A loop of links gets its own message, as the one about the size would lead the user
        // astray.
        const bool loop = status == korvane::platform::RegularFileReader::Status::CannotOpen && file.error() == ELOOP;
        setError(errorText, loop ? QStringLiteral("Bare RAW input: %1: %2")
                                       .arg(o.input, QString::fromStdString(korvane::common::pathErrorText(ELOOP)))
                                 : QStringLiteral("Bare RAW requires exactly width * height * 2 bytes."));
        return false;
    }
    QByteArray bytes(expectedBytes, Qt::Uninitialized);
    // The file may have shrunk since its size was checked, so the read can still come up short.
    if (!file.readExactly(bytes.data(), static_cast<uint64_t>(expectedBytes))) {
        setError(errorText, QStringLiteral("Short read of bare RAW input."));
        return false;
    }

    // Both byte orders are decoded explicitly, so a file reads the same on
    // every machine.
    const bool big = o.rawEndian == QLatin1String("big");
    auto samples = std::make_shared<std::vector<uint16_t>>(static_cast<size_t>(sampleCount));
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    for (qint64 i = 0; i < sampleCount; ++i) {
        // The bytes 0x12 0x34 become 0x1234 = 4660 in big endian and 0x3412 = 13330 in little
        // endian.
        const unsigned first = p[2 * i];
        const unsigned second = p[2 * i + 1];
        (*samples)[static_cast<size_t>(i)] = static_cast<uint16_t>(big ? first * 256u + second : second * 256u + first);
    }

    // The frame is filled only after every check and the read have succeeded, so a failure leaves
    // the caller's frame as it was.
    frame.samples = std::move(samples);
    frame.width = o.rawWidth;
    frame.height = o.rawHeight;
    // Rows follow one another without padding, so the stride equals the width, counted in samples.
    frame.stride = o.rawWidth;
    frame.cfaPattern = bareRawCfaCode(o.rawBayer);
    frame.bitDepth = 16;
    frame.whiteLevel = static_cast<float>(o.rawWhite);
    // The command line gives a single black level, which is used for every entry.
    for (float& level : frame.blackLevels)
        level = static_cast<float>(o.rawBlack);
    frame.frameIndex = 0;
    LogStream(LogLevel::Info) << "Bare RAW: " << frame.width << "x" << frame.height << " CFA=" << o.rawBayer
                              << " endian=" << o.rawEndian << " black=" << o.rawBlack << " white=" << o.rawWhite;
    return true;
}

bool loadClipFrame(const HeadlessRenderOptions& o, korvane::core::RawFrame& frame, int64_t& frameIndex,
                   QString* errorText)
{
    const std::string path = o.input.toUtf8().toStdString();
    std::shared_ptr<korvane::core::Decoder> decoder = korvane::core::createDecoder(path);
    if (!decoder) {
        setError(errorText, QStringLiteral("Unsupported input source: %1").arg(o.input)
                                + QString::fromStdString(korvane::common::loopOfLinksNote(path)));
        return false;
    }
    if (!decoder->open(path)) {
        setError(errorText, QStringLiteral("Failed to open input file: %1").arg(o.input));
        return false;
    }
    const int64_t count = decoder->frameCount();
    // A clip that reports no frames is not refused here: index 0 is tried, and the seek or the
    // decoding decides.
    const int64_t last = count <= 1 ? 0 : count - 1;
    // With 100 frames the last index is 99, so a request for 250 gives 99 and one for -5 gives 0.
    frameIndex = o.frame > last ? last : std::max<int64_t>(o.frame, 0);
    if (!decoder->seek(frameIndex)) {
        setError(errorText, QStringLiteral("Failed to seek to frame %1").arg(frameIndex));
        return false;
    }
    if (!decoder->decodeNextFrame(frame)) {
        setError(errorText, QStringLiteral("Failed to decode frame %1").arg(frameIndex));
        return false;
    }
    // The frame keeps its own samples; the clip is no longer needed.
    decoder->close();
    return true;
}

} // namespace korvane::app
