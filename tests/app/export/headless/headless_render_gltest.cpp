// The headless render run through the program without a display server: frame
// choice and orientation of the saved image, crops, bare raw input and its
// errors, the statistics file, the benchmarks and the GPU Servo validation.

#include "support/ChildProcess.h"
#include "support/KrvcClipWriter.h"
#include "support/OtherUser.h"
#include "support/UniformCalibrationArchive.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <cstdint>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using korvane::test::ChildCommand;
using korvane::test::ChildResult;
using korvane::test::readFileBytes;
using korvane::test::runChild;

namespace {

// The clip is 64 x 32 samples and 50 frames long, so its last valid frame index is 49. The bright
// band of 8 rows is a quarter of the height. Several tests spell these numbers out in arguments
// and expected log text, so a change here has to be carried over there.
constexpr int kClipW = 64;
constexpr int kClipH = 32;
constexpr int kClipFrames = 50;
constexpr int kBrightRows = 8;

// Result of one program run. The exit code stays -1 until render() fills it in. The log comes from
// the log file, not from a stream, and stdout is kept as raw bytes because a run may send a PNG
// there. The text searches cover the whole log, so an expected text that ends in a newline also
// pins the end of the line.
struct RenderRun {
    int exitCode = -1;
    QString log;
    QString err;
    QByteArray out;

    // Lines of the log file that contain `text`.
    int count(const QString& text) const { return log.count(text); }
    bool has(const QString& text) const { return log.contains(text); }
};

// An image of 10-bit samples: `bright` in the first rows, `dark` below.
std::vector<uint16_t> bandImage(int w, int h, uint16_t bright, uint16_t dark, int brightRows)
{
    // The width is widened to size_t before the multiplication, so the product is not formed in
    // int. The image starts out dark and only the first rows are overwritten; brightRows must not
    // exceed h, as nothing here checks it, and 0 gives a flat image.
    std::vector<uint16_t> image(static_cast<size_t>(w) * h, dark);
    for (int y = 0; y < brightRows; ++y)
        for (int x = 0; x < w; ++x)
            image[static_cast<size_t>(y) * w + x] = bright;
    return image;
}

// Mean of the 8-bit RGB values of a band of rows.
double rowsMean(const QImage& image, int y0, int y1)
{
    // With RGB888 a pixel takes three bytes, so width * 3 covers just the pixels of a row and
    // leaves out the padding that a scan line may have at its end.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    double sum = 0;
    int n = 0;
    for (int y = y0; y < y1; ++y) {
        const uchar* line = rgb.constScanLine(y);
        for (int i = 0; i < rgb.width() * 3; ++i, ++n)
            sum += line[i];
    }
    // An empty band has no samples and gives 0 instead of a division by zero. The caller has to
    // keep y1 within the image height.
    return n ? sum / n : 0.0;
}

// Gives a test its own temporary directory and the means to run the real program in it. Inputs,
// outputs, logs, crash dumps and the program's data and config folders all lie under that
// directory, so runs do not touch the user's own files.
class HeadlessRender : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes the framework skip the test body, so no test runs with paths
    // in a directory that was not created.
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    QString path(const QString& name) const { return dir_.filePath(name); }

    // Runs the program once to its end and collects exit code, streams and log. The exit code is
    // returned unchecked, since many tests expect a failure; a crash or a timeout is reported here
    // in any case.
    RenderRun render(const QStringList& args, const QList<QPair<QString, std::optional<QString>>>& extraEnv = {})
    {
        // The counter gives a run a log of its own, run0.log, run1.log and so on. Without it the
        // log searches of a test with several runs could find lines of an earlier run.
        const QString logFile = path(QStringLiteral("logs/run%1.log").arg(runs_++));
        ChildCommand command;
        command.program = QStringLiteral(KORVANE_RURO_BIN);
        command.args = QStringList{"--headless-render"} + args;
        command.workDir = dir_.path();
        // No display server (the mode needs none), and an X11 platform asked
        // for that the mode must not take.
        command.env = {{"DISPLAY", std::nullopt},
                       {"WAYLAND_DISPLAY", std::nullopt},
                       {"KORVANE_LOG_FILE", logFile},
                       {"KORVANE_LOG_LEVEL", std::nullopt},
                       {"KORVANE_HEADLESS_CRASH_DUMP_DIR", path("crashes")},
                       {"KORVANE_CRASH_DUMP_DIR", path("crashes")},
                       {"XDG_DATA_HOME", path("data")},
                       {"XDG_CONFIG_HOME", path("config")},
                       {"QT_QPA_PLATFORM", QStringLiteral("xcb")}};
        command.env += extraEnv;
        const ChildResult r = runChild(command);
        // These are EXPECT and not ASSERT because the fatal form returns without a value and so
        // cannot be used in a function that returns one. The caller still gets a filled result
        // after a failure.
        EXPECT_FALSE(r.crashed);
        EXPECT_FALSE(r.timedOut);
        RenderRun run;
        run.exitCode = r.exitCode;
        run.err = QString::fromUtf8(r.err);
        run.out = r.out;
        // The log is read only after the child has ended, so lines written during shutdown are
        // included.
        run.log = QString::fromUtf8(readFileBytes(logFile));
        return run;
    }

    // The environment of render() for a run started by the test itself.
    QProcessEnvironment processEnvironment(const QString& logFile) const
    {
        // Starts from the environment of the test process, so a variable that is neither removed
        // nor set below, such as QT_QPA_PLATFORM, reaches the program as inherited. A change to
        // the variables in render() usually needs a look here as well.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "KORVANE_LOG_LEVEL"})
            env.remove(name);
        env.insert("KORVANE_LOG_FILE", logFile);
        env.insert("KORVANE_HEADLESS_CRASH_DUMP_DIR", path("crashes"));
        env.insert("XDG_DATA_HOME", path("data"));
        env.insert("XDG_CONFIG_HOME", path("config"));
        return env;
    }

    // 50 frames: frame 0 mid grey, frames 1..48 dark, frame 49 bright in
    // its top rows only.
    QString writeClip()
    {
        // The three kinds of frame differ in level and in layout, so a test can tell from the
        // picture alone which frame was rendered: 400 flat, 60 flat, or 1000 above 60.
        korvane::test::KrvcClipWriter writer(kClipW, kClipH);
        std::vector<korvane::test::KrvcFrame> frames;
        frames.push_back(writer.frameFromImage(bandImage(kClipW, kClipH, 400, 400, 0)));
        // The dark frame is built once and pushed 48 times, for indices 1 to 48. With frame 0
        // before it and the banded frame after it this makes kClipFrames frames.
        const korvane::test::KrvcFrame dark = writer.frameFromImage(bandImage(kClipW, kClipH, 60, 60, 0));
        for (int i = 1; i < kClipFrames - 1; ++i)
            frames.push_back(dark);
        // Only this last frame has a top that differs from its bottom, which is what the tests of
        // orientation and cropping rely on.
        frames.push_back(writer.frameFromImage(bandImage(kClipW, kClipH, 1000, 60, kBrightRows)));
        const QString clip = path("clip.krvc");
        EXPECT_TRUE(writer.writeClip(clip.toStdString(), frames));
        return clip;
    }

    // A bare raw file of 16-bit samples in the given byte order.
    QString writeRaw(const QString& name, const std::vector<uint16_t>& samples, bool bigEndian, int trim = 0)
    {
        // The bytes are put in order by hand, so the file does not depend on the byte order of the
        // machine. The sample 900 is 0x0384 and becomes 84 03 in little endian and 03 84 in big
        // endian.
        QByteArray bytes;
        for (uint16_t v : samples) {
            const char hi = static_cast<char>(v >> 8), lo = static_cast<char>(v & 0xff);
            bytes.append(bigEndian ? hi : lo);
            bytes.append(bigEndian ? lo : hi);
        }
        // trim cuts bytes off the end to make a file of the wrong size. A 64 x 32 frame takes 4096
        // bytes, and with trim 1 the file has 4095.
        bytes.chop(trim);
        QFile f(path(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path(name);
    }

    // The directory and its contents are removed when the fixture is destroyed, so images and logs
    // of a failed test are gone afterwards unless they were printed.
    QTemporaryDir dir_;
    // Number of runs started by render() so far. It names the log files, and one test also uses it
    // to name its images.
    int runs_ = 0;
};

} // namespace

TEST_F(HeadlessRender, ClipFrameIsClampedAndSavedUpright)
{
    const QString clip = writeClip();
    const QString out = path("f.png");
    // Frame 80 lies past the end of the 50 frames. The run must still succeed and must log the
    // index it really used, 49.
    const RenderRun last = render({"--input", clip, "--frame", "80", "--render-output", out});
    ASSERT_EQ(last.exitCode, 0) << last.log.toStdString();
    EXPECT_TRUE(last.has("HeadlessRenderRunner: saved frame=49 to " + out + "\n")) << last.log.toStdString();
    const QImage image(out);
    ASSERT_EQ(image.size(), QSize(kClipW, kClipH));
    // Two rows on either side of the band's edge at row 8 are left out, because developing the
    // colour pattern can blend neighbouring rows there. The top mean covers rows 0 to 5 and the
    // bottom mean rows 10 to 31. An image saved upside down would have the dark rows on top and
    // fail the comparison.
    const double top = rowsMean(image, 0, kBrightRows - 2);
    const double bottom = rowsMean(image, kBrightRows + 2, kClipH);
    EXPECT_GT(top, bottom + 100) << "top " << top << " bottom " << bottom;

    // A negative frame renders the first frame: mid grey everywhere.
    const QString first = path("first.png");
    const RenderRun run = render({"--input", clip, "--frame", "-3", "--render-output", first});
    ASSERT_EQ(run.exitCode, 0) << run.log.toStdString();
    EXPECT_TRUE(run.has("HeadlessRenderRunner: saved frame=0 to " + first + "\n"));
    const QImage grey(first);
    // Equal halves within 3 levels rule out the banded last frame. The next check, well above the
    // dark level of that frame, rules out the dark frames 1 to 48. Together they leave only frame
    // 0.
    EXPECT_NEAR(rowsMean(grey, 0, kClipH / 2), rowsMean(grey, kClipH / 2, kClipH), 3.0);
    EXPECT_GT(rowsMean(grey, 0, kClipH), bottom + 40);
}

// The log goes to its file only: of the program's own lines stderr gets just
// the start lines of the logger and the crash handler (libraries may add
// lines of their own).
TEST_F(HeadlessRender, StderrGetsOnlyTheStartLinesOfLoggerAndCrashHandler)
{
    const QString clip = writeClip();
    const QString out = path("f.png");
    const RenderRun run = render({"--input", clip, "--frame", "1", "--render-output", out});
    ASSERT_EQ(run.exitCode, 0) << run.log.toStdString();
    // The lines of the crash handler include one about a failed start, so the run is expected to
    // go on and succeed without it.
    for (const char* line : {"[logger] initializing file=", "[logger] init success file=", "[logger] active file=",
                             "[crashpad] init start path=", "[crashpad] init failed path="})
        EXPECT_TRUE(run.err.contains(QString::fromLatin1(line))) << line << "\n" << run.err.toStdString();
    // The log is checked as well as stderr. If a line were merely missing from stderr, the test
    // could not tell a line sent to the right place from one that was never written.
    for (const char* logged : {"HeadlessRenderRunner: saved frame=1", "[Paths] crashes=", "Launch: argc="}) {
        EXPECT_TRUE(run.has(QString::fromLatin1(logged))) << logged;
        EXPECT_FALSE(run.err.contains(QString::fromLatin1(logged))) << logged << "\n" << run.err.toStdString();
    }
}

TEST_F(HeadlessRender, ClipWhiteBalanceUsedOnlyWithinRange)
{
    // The clip's own colour temperature develops the frame unless --wb is
    // given; one outside 2000..11000 K falls back to 6500 K.
    const auto clipAt = [this](int kelvin) {
        // The writer is made anew for a clip so that the changed header value does not carry over
        // to the next one. The two levels give the frame some structure, and the temperature is
        // part of the file name so that the clips do not overwrite each other.
        korvane::test::KrvcClipWriter writer(kClipW, kClipH);
        writer.header().nWhiteBalanceKelvin = static_cast<uint16_t>(kelvin);
        const QString clip = path(QStringLiteral("wb%1.krvc").arg(kelvin));
        EXPECT_TRUE(writer.writeClip(clip.toStdString(), {writer.frameFromImage(bandImage(kClipW, kClipH, 500, 300, 12))}));
        return clip;
    };
    const auto develop = [this](const QString& clip, const QStringList& extra) {
        // runs_ is read before render() raises it, so the images get different names, such as
        // wb-run0.png beside logs/run0.log. A shared name could let a failed run hand back the
        // picture of the run before.
        const QString out = path(QStringLiteral("wb-run%1.png").arg(runs_));
        const RenderRun run = render(QStringList{"--input", clip, "--render-output", out} + extra);
        // This check matters for the comparisons below: a missing file loads as a null image, and
        // two null images compare equal, so two failed runs would look like a match.
        EXPECT_EQ(run.exitCode, 0) << run.log.toStdString();
        return QImage(out);
    };
    const QString low = clipAt(1500), warm = clipAt(5600);
    // 1500 K is below the accepted range, so the plain run must give exactly the picture of an
    // explicit 6500 K.
    EXPECT_EQ(develop(low, {}), develop(low, {"--wb", "6500"}));
    const QImage asShot = develop(warm, {});
    EXPECT_EQ(asShot, develop(warm, {"--wb", "5600"}));
    // The equality above would also hold if the temperature had no effect at all. That 5600 K and
    // 6500 K give different pictures shows that it has one.
    EXPECT_NE(asShot, develop(warm, {"--wb", "6500"}));
}

TEST_F(HeadlessRender, CropMarginsCutTheImage)
{
    const QString clip = writeClip();
    struct Case {
        QStringList margins;
        // The expected sizes are the 64 x 32 frame less the margins: 64 - 10 - 10 = 44 columns, 32
        // - 3 - 5 = 24 rows. A left margin of 63 is the largest that still leaves a column.
        QSize size;
    } cases[] = {
        {{"--crop-left", "10", "--crop-right", "10"}, QSize(44, 32)},
        {{"--crop-top", "3", "--crop-bottom", "5"}, QSize(64, 24)},
        {{"--crop-left", "-4", "--crop-top", "-2"}, QSize(64, 32)}, // negative margins count as 0
        {{"--crop-left", "63"}, QSize(1, 32)},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.margins.join(' ').toStdString());
        const QString out = path(QStringLiteral("crop%1.png").arg(i++));
        const RenderRun run = render(QStringList{"--input", clip, "--frame", "49", "--render-output", out} + c.margins);
        ASSERT_EQ(run.exitCode, 0) << run.log.toStdString();
        EXPECT_EQ(QImage(out).size(), c.size);
    }

    // Cropping the bright band away leaves the dark part of the frame.
    const QString full = path("full.png"), cut = path("cut.png");
    ASSERT_EQ(render({"--input", clip, "--frame", "49", "--render-output", full}).exitCode, 0);
    // The cut goes four rows past the bright band, to row 12, so that rows blended at the edge of
    // the band are gone too.
    ASSERT_EQ(render({"--input", clip, "--frame", "49", "--render-output", cut, "--crop-top",
                      QString::number(kBrightRows + 4)})
                  .exitCode,
              0);
    const QImage fullImage(full), cutImage(cut);
    // 32 - 8 - 4 = 20 rows must remain. The height is asserted first because the copy in the next
    // comparison is sized by it.
    ASSERT_EQ(cutImage.height(), kClipH - kBrightRows - 4);
    // The cropped image must equal the same part of the uncropped one pixel for pixel. This would
    // fail if cropping changed how the pixels along the new edge are developed.
    EXPECT_EQ(cutImage, fullImage.copy(0, kBrightRows + 4, kClipW, cutImage.height()));

    // Margins that leave nothing are refused. 32 + 32 uses up just the 64 columns, and 40 rows are
    // more than the frame has. Two margins of 2147483647 would wrap to -2 if added as 32-bit
    // integers and then seem to fit, so they test that the sum is not taken that way.
    for (const QStringList& margins : {QStringList{"--crop-left", "32", "--crop-right", "32"},
                                       QStringList{"--crop-top", "40"},
                                       QStringList{"--crop-bottom", "2147483647", "--crop-top", "2147483647"}}) {
        SCOPED_TRACE(margins.join(' ').toStdString());
        const QString out = path("bad-crop.png");
        const RenderRun run = render(QStringList{"--input", clip, "--render-output", out} + margins);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.has(",error,Invalid crop margins for rendered frame.\n")) << run.log.toStdString();
        // The cases share one output name, which works because none of them may create the file.
        EXPECT_FALSE(QFileInfo::exists(out));
    }
}

TEST_F(HeadlessRender, BareRawInBothByteOrders)
{
    const std::vector<uint16_t> samples = bandImage(kClipW, kClipH, 900, 80, kBrightRows);
    const QString little = writeRaw("frame-le.raw", samples, false);
    const QString big = writeRaw("frame-be.raw", samples, true);
    // The byte order and the levels are left out on purpose: the first run has to log the defaults
    // little, 32 and 1023. The pattern is given in lower case and must come back as RGGB.
    const QStringList geometry = {"--render-raw", "--raw-width", "64", "--raw-height", "32", "--raw-bayer", "rggb"};

    const QString outLittle = path("le.png"), outBig = path("be.png");
    const RenderRun a = render(QStringList{"--input", little, "--render-output", outLittle} + geometry);
    ASSERT_EQ(a.exitCode, 0) << a.log.toStdString();
    EXPECT_TRUE(a.has("Bare RAW: 64x32 CFA=RGGB endian=little black=32 white=1023\n")) << a.log.toStdString();
    EXPECT_TRUE(a.has("HeadlessRenderRunner: saved frame=0 to " + outLittle));
    // The upper-case BIG tests that the value is read without regard to case.
    const RenderRun b = render(QStringList{"--input", big, "--render-output", outBig, "--raw-endian", "BIG"} + geometry);
    ASSERT_EQ(b.exitCode, 0) << b.log.toStdString();
    EXPECT_TRUE(b.has("endian=big"));

    const QImage imageLittle(outLittle), imageBig(outBig);
    ASSERT_EQ(imageLittle.size(), QSize(kClipW, kClipH));
    // Both files hold the same samples, so the pictures must be identical. Read in the wrong
    // order, the sample 900, 0x0384, would become 0x8403, which is 33795.
    EXPECT_EQ(imageLittle, imageBig);
    // Two equal pictures could both be wrong, for example flat. This check ties them to the bright
    // band of the input.
    EXPECT_GT(rowsMean(imageLittle, 0, kBrightRows - 2), rowsMean(imageLittle, kBrightRows + 2, kClipH) + 100);
}

TEST_F(HeadlessRender, InputAndOutputErrorsExitWithTwo)
{
    const std::vector<uint16_t> samples(static_cast<size_t>(kClipW) * kClipH, 300);
    const QString raw = writeRaw("ok.raw", samples, false);
    // One byte short of the 4096 that the geometry asks for, the smallest error in size that can
    // be made.
    const QString shortRaw = writeRaw("short.raw", samples, false, 1);
    // The common geometry is appended to the arguments of most bare raw cases. The case with the
    // odd width spells out its own, since it needs a different value for an option in this list.
    const QStringList bare = {"--render-raw", "--raw-width", "64", "--raw-height", "32"};
    const QString out = path("out.png");
    const QString invalid = "Invalid bare RAW dimensions, frame, CFA, endian or levels.";
    const QString folderRefusal = " names a folder; an output file needs a name without a trailing slash";
    const QString dotRefusal = " names a folder; an output file needs a file's name after its last slash";
    const QString notClip = path("notes.txt");
    {
        QFile f(notClip);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a clip");
    }
    // loop-a -> loop-b -> loop-a: the walk stops at the 41st link, loop-a.
    ASSERT_TRUE(QFile::link(path("loop-b"), path("loop-a")));
    // The first argument is the target and the second the name of the new link. A target need not
    // exist when a link is made, which is why loop-a could be created before loop-b.
    ASSERT_TRUE(QFile::link(path("loop-a"), path("loop-b")));
    const QString loopText = ": Too many levels of symbolic links (a loop of links, or more than 40 in a row)";
    // Used where the path leads through loop-a, so the message adds the link at which the walk
    // stopped. The walk alternates, with loop-a as links 1, 3, 5 and so on up to 41. Where the
    // given name is loop-a itself the message does not repeat it, and those cases use loopText
    // alone.
    const QString loop = ": " + path("loop-a") + loopText;
    const QString missingClip = path("missing.krvc");
    const QString brokenClip = path("broken.krvc"); // shorter than a clip header
    {
        QFile f(brokenClip);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The file has the clip suffix but no valid content. It is expected to get past the choice
        // of input source and to fail on opening, unlike the text file and the missing clip, which
        // are refused as unsupported.
        f.write(QByteArray(100, '\x01'));
    }

    // The error is the whole message, from the level field of the log line to its end. A message
    // with extra words at either end therefore fails the case.
    struct Case {
        const char* name;
        QStringList args;
        QString error;
    } cases[] = {
        {"no input", {"--render-output", out}, "Headless render requires --input <file>."},
        {"no output", {"--input", raw}, "Headless render requires --render-output <file>."},
        {"wrong size", QStringList{"--input", shortRaw, "--render-output", out} + bare,
         "Bare RAW requires exactly width * height * 2 bytes."},
        {"missing raw file", QStringList{"--input", path("none.raw"), "--render-output", out} + bare,
         "Bare RAW requires exactly width * height * 2 bytes."},
        {"frame 1", QStringList{"--input", raw, "--render-output", out, "--frame", "1"} + bare, invalid},
        {"odd width", {"--input", raw, "--render-output", out, "--render-raw", "--raw-width", "63", "--raw-height", "32"},
         invalid},
        {"unknown CFA", QStringList{"--input", raw, "--render-output", out, "--raw-bayer", "RGBG"} + bare, invalid},
        {"unknown byte order", QStringList{"--input", raw, "--render-output", out, "--raw-endian", "middle"} + bare,
         invalid},
        {"black above white",
         QStringList{"--input", raw, "--render-output", out, "--raw-black", "900", "--raw-white", "800"} + bare, invalid},
        {"white beyond 16 bits", QStringList{"--input", raw, "--render-output", out, "--raw-white", "70000"} + bare,
         invalid},
        {"negative black", QStringList{"--input", raw, "--render-output", out, "--raw-black", "-1"} + bare, invalid},
        {"not a clip", {"--input", notClip, "--render-output", out}, "Unsupported input source: " + notClip},
        {"missing clip", {"--input", missingClip, "--render-output", out}, "Unsupported input source: " + missingClip},
        {"broken clip", {"--input", brokenClip, "--render-output", out}, "Failed to open input file: " + brokenClip},
        {"unknown image type", QStringList{"--input", raw, "--render-output", path("out.xyz")} + bare,
         "Failed to save output image: " + path("out.xyz")},
        {"correction without calibration", QStringList{"--input", raw, "--render-output", out, "--raw-correction", "1"} + bare,
         "RAW correction requires --raw-calib <file.bin>."},
        {"image name that ends in a slash", QStringList{"--input", raw, "--render-output", path("new.png/")} + bare,
         path("new.png/") + folderRefusal},
        {"statistics name that ends in a slash",
         QStringList{"--input", raw, "--render-output", out, "--render-stats", path("s.json/")} + bare,
         path("s.json/") + folderRefusal},
        {"image through a loop of links", QStringList{"--input", raw, "--render-output", path("loop-a/x.png")} + bare,
         "Failed to save output image: " + path("loop-a/x.png") + loop},
        {"statistics through a loop of links",
         QStringList{"--input", raw, "--render-output", out, "--render-stats", path("loop-a/s.json")} + bare,
         "Failed to open render stats: " + path("loop-a/s.json") + loop},
        {"statistics named by a loop of links",
         QStringList{"--input", raw, "--render-output", out, "--render-stats", path("loop-a")} + bare,
         "Failed to open render stats: " + path("loop-a") + loopText},
        {"raw file named by a loop of links", QStringList{"--input", path("loop-a"), "--render-output", out} + bare,
         "Bare RAW input: " + path("loop-a") + loopText},
        {"clip named by a loop of links", {"--input", path("loop-a"), "--render-output", out},
         "Unsupported input source: " + path("loop-a") + loopText},
        {"image name that ends in a '.'", QStringList{"--input", raw, "--render-output", path("new.png/.")} + bare,
         path("new.png/.") + dotRefusal},
        {"statistics name that ends in a '..'",
         QStringList{"--input", raw, "--render-output", out, "--render-stats", path("s.json/..")} + bare,
         path("s.json/..") + dotRefusal},
    };
    // A failed save leaves the file already under the output name whole.
    const QByteArray earlier("earlier image");
    {
        // The unknown suffix .xyz makes the save fail after the frame has been rendered. With a
        // file already under that name, the test can see whether a failed save damages it.
        QFile f(path("out.xyz"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(earlier);
    }
    // The cases run in one directory and share their input files and output names. The checks at
    // the end of the loop therefore also make sure that no case leaves an output behind for the
    // next one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RenderRun run = render(c.args);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.has(",error," + c.error + "\n")) << run.log.toStdString();
        EXPECT_FALSE(run.has("HeadlessRenderRunner: saved frame="));
        EXPECT_FALSE(QFileInfo::exists(out));
        // The names with a trailing slash or dot must not be shortened to new.png or s.json and
        // then written after all.
        EXPECT_FALSE(QFileInfo::exists(path("new.png")));
        EXPECT_FALSE(QFileInfo::exists(path("s.json")));
    }
    EXPECT_EQ(readFileBytes(path("out.xyz")), earlier);
    // Only the earlier file may match the pattern. A partly written temporary file left beside it,
    // with a name that starts with out.xyz, would show up as a second entry.
    EXPECT_EQ(QDir(dir_.path()).entryList({"out.xyz*"}, QDir::Files), QStringList{"out.xyz"});
}

// A bare raw input is walked as the outputs are: through a link another
// user planted (to a file, or a folder, of the user's) nothing is read and
// nothing written; through the user's own link the frame is.
TEST_F(HeadlessRender, AnotherUsersLinkToABareRawInputIsNotRead)
{
    // Planting links as another user needs rights that the test process may not have. The helper
    // returns the reason if so, and the test is skipped instead of failing.
    if (const std::string why = korvane::test::whyNoOtherUser(); !why.empty())
        GTEST_SKIP() << why;
    // A temporary directory is open to its owner only. The other user has to be able to pass
    // through it to reach the public folder inside.
    ASSERT_EQ(::chmod(QFile::encodeName(dir_.path()).constData(), 0755), 0);
    ASSERT_TRUE(QDir().mkdir(path("private")));
    // Only the test's own user can enter this folder. A link from outside would thus lead the
    // program to a file that the link's owner cannot read.
    ASSERT_EQ(::chmod(QFile::encodeName(path("private")).constData(), 0700), 0);
    const QString raw = writeRaw("private/frame.raw", bandImage(kClipW, kClipH, 900, 80, kBrightRows), false);
    const QString pub = path("pub");
    ASSERT_TRUE(QDir().mkdir(pub));
    // Mode 01777 is that of a shared folder such as /tmp: anyone may create entries, and the
    // sticky bit keeps users from removing those of others.
    ASSERT_EQ(::chmod(QFile::encodeName(pub).constData(), 01777), 0);
    ASSERT_TRUE(korvane::test::symlinksAsOtherUser(
        {{QFile::encodeName(raw).toStdString(), QFile::encodeName(pub + "/their.raw").toStdString()},
         {QFile::encodeName(path("private")).toStdString(), QFile::encodeName(pub + "/their-folder").toStdString()}}));
    // Lies in the same folder and has the same target as the refused link to the file. The owner
    // of the link is the only difference, so that must be what decides.
    ASSERT_TRUE(QFile::link(raw, pub + "/mine.raw"));
    const struct {
        const char* name;
        QString input;
        bool read;
    } cases[] = {
        {"their link to the file", pub + "/their.raw", false},
        {"their link to the folder", pub + "/their-folder/frame.raw", false},
        {"the user's own link", pub + "/mine.raw", true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString out = path(QString("link%1.png").arg(n++));
        const RenderRun run = render({"--input", c.input, "--render-output", out, "--render-raw", "--raw-width", "64",
                                      "--raw-height", "32"});
        EXPECT_EQ(run.exitCode, c.read ? 0 : 2) << run.log.toStdString();
        EXPECT_EQ(QFileInfo::exists(out), c.read);
        if (!c.read) {
            // The message gives the path as it was typed, even where the foreign link is a folder
            // in the middle of it.
            EXPECT_TRUE(run.has(",error,Bare RAW input: a link of another user leads to " + c.input + "; not read\n"))
                << run.log.toStdString();
        }
    }
}

// The image format comes from the output's name: a name without a suffix
// is refused before any work, saying why; the user's own link with one
// leads the image wherever it points.
TEST_F(HeadlessRender, AnOutputNameWithoutImageFormatIsRefusedSayingWhy)
{
    const QString clip = writeClip();
    const QString fifo = path("feed");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // The reader is opened before the runs and without blocking, so the open returns at once
    // although nobody writes. It also means that a program which did open the FIFO for writing
    // would not hang waiting for a reader.
    const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    for (const QString& name : {QStringLiteral("/dev/stdout"), QStringLiteral("/dev/fd/1"), fifo}) {
        SCOPED_TRACE(name.toStdString());
        const RenderRun run = render({"--input", clip, "--render-output", name});
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.has(",error,no image format in the name " + name + ": use a suffix such as .png or .jpg\n"))
            << run.log.toStdString();
        // The first two names lead to the program's own stdout, which the test captures. It must
        // stay empty, as the refusal goes to the log.
        EXPECT_TRUE(run.out.isEmpty());
    }
    // A read of one byte returns 0 if no writer has the FIFO open and -1 if one does but has sent
    // nothing. Only a result of 1 means that data arrived, and the check below accepts the other
    // two.
    char byte;
    EXPECT_LT(::read(reader, &byte, 1), 1) << "the FIFO was written";
    ::close(reader);

    const QString link = path("out.png");
    // The link's own name has the suffix that picks the format, while its target is the stdout of
    // whichever process opens it, here the captured output of the child.
    ASSERT_TRUE(QFile::link("/dev/stdout", link));
    const RenderRun run = render({"--input", clip, "--render-output", link});
    EXPECT_EQ(run.exitCode, 0) << run.log.toStdString();
    // The output has to begin with the eight-byte PNG signature. A log line printed to stdout
    // before the image would break this.
    EXPECT_TRUE(run.out.startsWith("\x89PNG\r\n\x1a\n")) << run.out.left(16).toHex().constData();
    EXPECT_EQ(QImage::fromData(run.out, "png").size(), QSize(kClipW, kClipH));
    // The link must still be there. A save that wrote a new file and renamed it over the name
    // would have replaced the link, and the image would not have reached stdout.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
}

TEST_F(HeadlessRender, StatisticsFileBesideTheImage)
{
    const QString clip = writeClip();
    const QString out = path("s.png"), stats = path("s.json");
    const RenderRun run = render({"--input", clip, "--frame", "49", "--render-output", out, "--render-stats", stats});
    ASSERT_EQ(run.exitCode, 0) << run.log.toStdString();
    EXPECT_TRUE(QFileInfo::exists(out));

    QJsonParseError parseError;
    const QJsonObject o = QJsonDocument::fromJson(readFileBytes(stats), &parseError).object();
    // A parse error gives an empty object, and the later checks would then fail in less telling
    // ways, so the error is checked first.
    ASSERT_EQ(parseError.error, QJsonParseError::NoError);
    EXPECT_EQ(o.value("width").toInt(), kClipW);
    EXPECT_EQ(o.value("height").toInt(), kClipH);
    for (const char* key : {"mean_rgb", "max_rgb", "clip_ratio_rgb"}) {
        SCOPED_TRACE(key);
        const QJsonArray values = o.value(key).toArray();
        ASSERT_EQ(values.size(), 3);
        for (const QJsonValue& v : values)
            EXPECT_TRUE(v.isDouble());
    }
    // A quarter of the frame is bright: the means lie well below the maxima.
    const QJsonArray mean = o.value("mean_rgb").toArray(), max = o.value("max_rgb").toArray();
    for (int c = 0; c < 3; ++c) {
        EXPECT_GT(mean[c].toDouble(), 0.0);
        // If the dark part were black, the mean would be 0.25 of the maximum. The bound of 0.6
        // leaves room for a dark part of up to about 0.46 of the maximum, since 0.25 + 0.75 * 0.46
        // is about 0.6.
        EXPECT_LT(mean[c].toDouble(), max[c].toDouble() * 0.6);
    }
    for (const char* key : {"super_white_ratio", "bright_magenta_ratio", "bright_yellow_ratio"}) {
        // The default of -1 makes a missing or non-numeric entry fail the lower bound instead of
        // passing as 0.
        const double v = o.value(key).toDouble(-1);
        EXPECT_GE(v, 0.0) << key;
        EXPECT_LE(v, 1.0) << key;
    }

    // A statistics file that cannot be opened ends the run before the image.
    const QString out2 = path("s2.png"), badStats = path("missing/s.json");
    const RenderRun bad = render({"--input", clip, "--render-output", out2, "--render-stats", badStats});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_TRUE(bad.has(",error,Failed to open render stats: " + badStats + ": " + path("missing")
                        + ": No such file or directory\n"))
        << bad.log.toStdString();
    EXPECT_FALSE(QFileInfo::exists(out2));

    // Nor can a full device: statistics and image both fail on it, and the
    // device stays a device. The test's own node (needs the right to make
    // one): a faulty writer can only ever replace that.
    const QString full = path("full.png");
    // A node made here behaves like the system's full device, where a write fails for lack of
    // space. Its name ends in .png so that it can serve as an image name too. The skip comes last
    // in the test, so failures found above it still count.
    if (::mknod(QFile::encodeName(full).constData(), S_IFCHR | 0666, makedev(1, 7)) != 0)
        GTEST_SKIP() << "cannot make a device node here";
    const RenderRun statsOnFull = render({"--input", clip, "--render-output", out2, "--render-stats", full});
    EXPECT_EQ(statsOnFull.exitCode, 2);
    EXPECT_TRUE(statsOnFull.has(",error,Failed to write render stats: " + full + ": write: No space left on device\n"))
        << statsOnFull.log.toStdString();
    // The statistics failed to write, and the image must then be absent as well: a failed run
    // leaves neither output behind.
    EXPECT_FALSE(QFileInfo::exists(out2));
    const RenderRun imageOnFull = render({"--input", clip, "--render-output", full});
    EXPECT_EQ(imageOnFull.exitCode, 2);
    EXPECT_TRUE(imageOnFull.has(",error,Failed to save output image: " + full + ": write: No space left on device\n"))
        << imageOnFull.log.toStdString();
    struct stat st {};
    // lstat does not follow links, so a link or a regular file put in place of the node would be
    // noticed.
    ASSERT_EQ(::lstat(QFile::encodeName(full).constData(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// Both outputs are made as any new file under the umask (0664 under 002);
// the user's own file under the name keeps its mode.
TEST_F(HeadlessRender, OutputsTakeTheModeOfANewFileUnderTheUmask)
{
    const QString clip = writeClip();
    const QString ownImage = path("own.png"), ownStats = path("own.json");
    for (const QString& own : {ownImage, ownStats}) {
        QFile f(own);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("earlier");
        f.close();
        // chmod sets the mode exactly, whatever the umask is. 0640 differs from the 0664 of a new
        // file, so a file that was replaced by a new one can be recognised.
        ASSERT_EQ(::chmod(QFile::encodeName(own).constData(), 0640), 0);
    }
    // The umask belongs to the whole process and is inherited by the child, so it is set just
    // around the two runs. It is put back before the first ASSERT, since a fatal failure would
    // otherwise leave it changed for later tests.
    const mode_t umaskBefore = ::umask(002);
    const RenderRun fresh = render({"--input", clip, "--render-output", path("new.png"), "--render-stats", path("new.json")});
    const RenderRun over = render({"--input", clip, "--render-output", ownImage, "--render-stats", ownStats});
    ::umask(umaskBefore);
    ASSERT_EQ(fresh.exitCode, 0) << fresh.log.toStdString();
    ASSERT_EQ(over.exitCode, 0) << over.log.toStdString();
    // A new file is asked for with 0666, and the umask 002 takes away the write bit for others:
    // 0666 & ~002 = 0664.
    const struct {
        const char* file;
        mode_t mode;
    } cases[] = {{"new.png", 0664}, {"new.json", 0664}, {"own.png", 0640}, {"own.json", 0640}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(path(c.file)).constData(), &st), 0);
        // The mask drops the file type and keeps the permission bits together with the set-id and
        // sticky bits, so an unexpected special bit would fail the check too.
        EXPECT_EQ(st.st_mode & 07777, c.mode) << std::oct << (st.st_mode & 07777);
        // The earlier content is 7 bytes long. A larger size shows that the user's files were
        // really written and did not keep their mode merely by being left alone.
        EXPECT_GT(st.st_size, 7);
    }
}

TEST_F(HeadlessRender, IspBenchmarkReplacesTheRender)
{
    const QString clip = writeClip();
    const QString out = path("bench.png"), stats = path("bench.json");
    // Both benchmarks are asked for together with both outputs. Only the image pipeline benchmark
    // may run, and neither file may be written.
    const RenderRun run = render({"--input", clip, "--isp-benchmark", "10", "--raw-servo-gpu-benchmark", "4",
                                  "--render-output", out, "--render-stats", stats});
    ASSERT_EQ(run.exitCode, 0) << run.log.toStdString();
    static const QRegularExpression line(",info,isp_benchmark width=64 height=32 iterations=10 mean_ms=\\d+\\.\\d{3} "
                                         "p50_ms=\\d+\\.\\d{3} p95_ms=\\d+\\.\\d{3} synchronized=1\n");
    EXPECT_TRUE(line.match(run.log).hasMatch()) << run.log.toStdString();
    EXPECT_FALSE(run.has("raw_servo_gpu_benchmark"));
    EXPECT_FALSE(QFileInfo::exists(out));
    EXPECT_FALSE(QFileInfo::exists(stats));

    // Without an output file; one iteration gives one value for all three.
    const RenderRun one = render({"--input", clip, "--isp-benchmark", "1"});
    ASSERT_EQ(one.exitCode, 0) << one.log.toStdString();
    // The three values are captured as text and compared as text. With a single sample the mean
    // and both percentiles are the same number, so their three decimals must agree as well.
    static const QRegularExpression single("mean_ms=(\\d+\\.\\d{3}) p50_ms=(\\d+\\.\\d{3}) p95_ms=(\\d+\\.\\d{3})");
    const QRegularExpressionMatch m = single.match(one.log);
    ASSERT_TRUE(m.hasMatch()) << one.log.toStdString();
    EXPECT_EQ(m.captured(1), m.captured(2));
    EXPECT_EQ(m.captured(2), m.captured(3));
}

namespace {

constexpr int kServoW = 64; // calibration channel 32 x 24
constexpr int kServoH = 48;

// A GRBG frame with the half-field offset the Servo removes and some texture.
std::vector<uint16_t> servoFrame()
{
    // The frame is 64 x 48 and the same in each run. Its samples lie between 285 and 470, so they
    // fit in 10 bits and the steps of 15 cannot clip.
    std::vector<uint16_t> f(static_cast<size_t>(kServoW) * kServoH);
    // A fixed seed makes the texture repeatable. The generator relies on unsigned 32-bit
    // arithmetic, which wraps by definition in C++.
    uint32_t state = 11;
    // A quarter of the height, here 12. The two fields have 24 rows each, so q is the middle of a
    // field.
    const int q = kServoH / 4;
    for (int y = 0; y < kServoH; ++y)
        for (int x = 0; x < kServoW; ++x) {
            state = state * 1664525u + 1013904223u;
            // Row number within the field: rows 0, 2, 4 form one field and rows 1, 3, 5 the other,
            // each counted from 0.
            const int r = y / 2;
            const bool odd = y & 1;
            // A ramp of 2 per column plus texture of 0 to 29. The lowest bits of such a generator
            // repeat quickly, so they are shifted out first.
            int v = 300 + x * 2 + static_cast<int>((state >> 8) % 30);
            // The step starts at a different row in the two fields. Odd rows drop by 15 from field
            // row 11, which is image row 23, and even rows rise by 15 from field row 13, which is
            // image row 26.
            if (odd ? r >= q - 1 : r >= q + 1)
                v += odd ? -15 : 15;
            f[static_cast<size_t>(y) * kServoW + x] = static_cast<uint16_t>(v);
        }
    return f;
}

} // namespace

// Adds a bare raw frame and a matching calibration archive to the directory, plus the arguments
// that a run with the Servo needs.
class HeadlessRenderServo : public HeadlessRender {
protected:
    void SetUp() override
    {
        // The base has to run first, because the files written next go into the directory that it
        // checks.
        HeadlessRender::SetUp();
        raw_ = writeRaw("servo.raw", servoFrame(), false);
        // The archive matches the frame: its rows are 32 long, half the frame width of 64. The
        // coefficients are all 0.0.
        korvane::test::UniformCalibration archive;
        archive.groups = {2};
        archive.c0 = korvane::test::constantRow(32, 0.0);
        archive.c1 = korvane::test::constantRow(32, 0.0);
        archive.c2 = korvane::test::constantRow(32, 0.0);
        calibration_ = path("cal.npz");
        korvane::test::writeUniformCalibration(calibration_.toStdString(), archive);
    }

    // Returns a new list, so a test can append options to it without affecting others. The output
    // path comes last, and what is appended starts with an option name.
    QStringList args(const QString& out) const
    {
        return {"--input", raw_, "--render-raw", "--raw-width", QString::number(kServoW), "--raw-height",
                QString::number(kServoH), "--raw-iso", "800", "--raw-servo", "force", "--render-output", out};
    }

    QString raw_;
    QString calibration_;
};

TEST_F(HeadlessRenderServo, CalibratedValidationMatches)
{
    const QString out = path("matched.png");
    // With the calibration the two computations must agree exactly. The run without it, in the
    // next test, is allowed to differ. The environment variable turns on the timing line checked
    // below.
    const RenderRun run = render(args(out) << "--raw-correction" << "1" << "--raw-calib" << calibration_
                                           << "--raw-servo-gpu-validate",
                                 {{"KORVANE_RAW_SERVO_TIMING", QStringLiteral("1")}});
    ASSERT_EQ(run.exitCode, 0) << run.log.toStdString();
    // Counted and not just searched for, so a validation that ran twice for the single frame would
    // fail.
    EXPECT_EQ(run.count("HeadlessRenderRunner: GPU Servo candidate matched CPU strict RAW frame=0\n"), 1)
        << run.log.toStdString();
    static const QRegularExpression timing("raw_servo_sidecar_prepare frame=0 total_ms=\\d+\\.\\d{3} "
                                           "precheck_ms=\\d+\\.\\d{3} fpn_ms=\\d+\\.\\d{3} servo_ms=\\d+\\.\\d{3} "
                                           "status=2\n");
    EXPECT_TRUE(timing.match(run.log).hasMatch()) << run.log.toStdString();
    EXPECT_EQ(QImage(out).size(), QSize(kServoW, kServoH));
}

TEST_F(HeadlessRenderServo, StandaloneDifferenceIsOnlyWarned)
{
    const QString out = path("standalone.png");
    const RenderRun run = render(args(out) << "--raw-servo-gpu-validate");
    // A difference does not fail the run: the exit code stays 0, and the image must still be
    // saved.
    ASSERT_EQ(run.exitCode, 0) << run.log.toStdString();
    // The patterns for the two counts start with a digit from 1 to 9, so a warning about zero
    // differences does not match. The total of 3072 is 64 * 48.
    static const QRegularExpression warning(
        ",warning,HeadlessRenderRunner: standalone GPU CUC differs from CPU fixed-point CUC frame=0 "
        "mismatched_pixels=[1-9]\\d* total_pixels=3072 max_delta=[1-9]\\d*\n");
    EXPECT_TRUE(warning.match(run.log).hasMatch()) << run.log.toStdString();
    EXPECT_FALSE(run.has("matched CPU strict RAW"));
    const int dumps = run.count("RawCalibrationServo mismatch x=");
    // Single mismatches are logged too, at least one, but no more than 8, so a frame that differs
    // in many places does not flood the log.
    EXPECT_GE(dumps, 1);
    EXPECT_LE(dumps, 8);
    EXPECT_TRUE(run.has("HeadlessRenderRunner: saved frame=0 to " + out));
    EXPECT_TRUE(QFileInfo::exists(out));
}

TEST_F(HeadlessRenderServo, ValidationAndBenchmarkFailures)
{
    const QString out = path("never.png");
    QStringList plain = args(out);
    // The value after the option is removed first, while the option can still be found to locate
    // it. In the other order the word force would be left in the list as a stray argument.
    plain.removeAt(plain.indexOf("--raw-servo") + 1);
    plain.removeAll("--raw-servo");
    // The error is the start of a message here, not the whole of it. The message about a
    // calibration that fails to load goes on after the colon, so the check below does not ask for
    // the end of the line.
    struct Case {
        const char* name;
        QStringList args;
        QString error;
    } cases[] = {
        {"validation without corrections", QStringList(plain) << "--raw-servo-gpu-validate",
         "GPU Servo candidate RAW capture failed."},
        {"benchmark without corrections", QStringList(plain) << "--raw-servo-gpu-benchmark" << "5",
         "GPU Servo benchmark requires RAW correction and prepared rows."},
        {"calibration with the Servo off",
         QStringList(plain) << "--raw-correction" << "1" << "--raw-calib" << calibration_ << "--raw-servo-gpu-validate",
         "GPU Servo validation requires a prepared Servo sidecar."},
        {"calibration that does not load",
         QStringList(plain) << "--raw-correction" << "1" << "--raw-calib" << path("none.npz"),
         "Failed to load RAW calibration: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RenderRun run = render(c.args);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.has(",error," + c.error)) << run.log.toStdString();
        EXPECT_FALSE(QFileInfo::exists(out));
    }
}

// SIGTERM, SIGINT or SIGHUP in the middle of a long benchmark ends the run
// within about a second, by exit with 128 + the signal.
TEST_F(HeadlessRenderServo, BenchmarksStopOnATerminationSignal)
{
    const QString clip = writeClip();
    struct Case {
        const char* name;
        QStringList args;
        int signal;
    };
    // A hundred million iterations cannot finish within the test's time, so the signal is the only
    // thing that can end the run early.
    const Case cases[] = {
        {"image pipeline, SIGTERM", {"--input", clip, "--isp-benchmark", "100000000"}, SIGTERM},
        {"image pipeline, SIGHUP", {"--input", clip, "--isp-benchmark", "100000000"}, SIGHUP},
        {"Servo pass, SIGINT", args(path("never.png")) << "--raw-servo-gpu-benchmark" << "100000000", SIGINT},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The logs folder is not created by the test, so the program has to make it before it can
        // write there.
        const QString logFile = path(QStringLiteral("logs/bench%1.log").arg(n++));
        QProcess process;
        process.setProcessEnvironment(processEnvironment(logFile));
        process.setWorkingDirectory(dir_.path());
        // Runs in the child between fork and exec. A signal ignored by the parent stays ignored
        // through exec, as when tests run under nohup, so the default actions are put back before
        // the program starts.
        process.setChildProcessModifier(&korvane::test::restoreDefaultSignalActions);
        process.start(QStringLiteral(KORVANE_RURO_BIN), QStringList{"--headless-render"} + c.args);
        ASSERT_TRUE(process.waitForStarted(10000));
        // The benchmark has begun once the pipeline has developed a frame.
        QElapsedTimer waited;
        waited.start();
        // Polls the log until the line appears or 60 seconds have passed, since the time to start
        // up depends on the machine. A signal sent at once could arrive before the benchmark and
        // would then test something else.
        while (!readFileBytes(logFile).contains("FragmentISPStrategy: ISP packed params")
               && process.state() == QProcess::Running && waited.elapsed() < 60000)
            QThread::msleep(10);
        // The awaited line is written early on, so a little more time lets the run get well into
        // its iterations.
        QThread::msleep(300);
        ASSERT_EQ(process.state(), QProcess::Running) << readFileBytes(logFile).constData();
        ASSERT_EQ(::kill(static_cast<pid_t>(process.processId()), c.signal), 0);
        QElapsedTimer stopping;
        stopping.start();
        const bool finished = process.waitForFinished(10000);
        const qint64 stopMs = stopping.elapsed();
        // A child that ignored the signal is killed before the ASSERT below leaves the test, so it
        // does not go on using the machine.
        if (!finished) {
            process.kill();
            process.waitForFinished(5000);
        }
        ASSERT_TRUE(finished) << "the signal did not end the benchmark";
        // About a second; the bound leaves room for a loaded or sanitized build.
        EXPECT_LT(stopMs, 2000);
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        // The program must turn the signal into an ordinary exit: 143 for SIGTERM, 129 for SIGHUP
        // and 130 for SIGINT. Death by the signal itself would already fail the check for a normal
        // exit.
        EXPECT_EQ(process.exitCode(), 128 + c.signal);
        const QByteArray log = readFileBytes(logFile);
        EXPECT_TRUE(log.contains("HeadlessRenderRunner: stopped by ")) << log.constData();
        EXPECT_TRUE(log.contains("; benchmark stopped after ")) << log.constData();
        EXPECT_FALSE(log.contains("_benchmark iterations=")) << "a stopped benchmark has no result line";
    }
}

TEST_F(HeadlessRenderServo, ServoBenchmarkLine)
{
    const QString out = path("bench.png");
    // No calibration is needed here, because forcing the Servo is enough to prepare the rows.
    // Without that option the same benchmark is refused, as the test of the failures shows.
    const RenderRun run = render(args(out) << "--raw-servo-gpu-benchmark" << "3");
    ASSERT_EQ(run.exitCode, 0) << run.log.toStdString();
    static const QRegularExpression line(
        ",info,raw_servo_gpu_benchmark iterations=3 cpu_strict_p50_ms=\\d+\\.\\d{3} cpu_strict_p95_ms=\\d+\\.\\d{3} "
        "gpu_pass_p50_ms=\\d+\\.\\d{3} gpu_pass_p95_ms=\\d+\\.\\d{3} gpu_pass_only=1 sidecar_prepare_excluded=1\n");
    EXPECT_TRUE(line.match(run.log).hasMatch()) << run.log.toStdString();
    // The benchmark takes the place of the render, so the output named in the arguments must not
    // appear.
    EXPECT_FALSE(QFileInfo::exists(out));
}
