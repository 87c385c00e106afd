// korvane_ruro --headless-export as a child process: the option errors and
// their exit code, the export of a small clip to every format the mode
// offers, with the outputs on disk and the log lines a script relies on, the
// video's rate (the clip's own unless --fps gives one), and names that hold
// for long clip names and under a decimal-comma locale.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <locale.h>

#include <vector>

#include "support/ChildProcess.h"
#include "support/KrvcClipWriter.h"

using korvane::test::ChildCommand;
using korvane::test::ChildResult;
using korvane::test::readFileBytes;
using korvane::test::runChild;

namespace {

// Runs the program's headless export mode as a child process and judges it only from outside: by
// exit code, log text and the files left on disk. The fixture writes a small clip into a temporary
// folder, and its run() starts the program with a log file of its own and keeps that log's text
// for the checks that follow. Each test walks a table of cases, with a fresh output folder per
// case where files are expected, so that a count of the folder's entries counts one run's outputs.
// A check of the log must therefore come before the next run(), which replaces the text.
constexpr uint32_t kWidth = 128;
constexpr uint32_t kHeight = 64;
constexpr uint32_t kFrames = 8;

// Shared by all tests here. gtest builds a new object for each test, so the folder, clip and run
// counter start afresh and no test sees another's outputs.
class HeadlessExportProcess : public ::testing::Test {
protected:
    // The assertions are fatal: gtest skips the test body if the folder or the clip could not be
    // made, so a later failure is about the export and not its input.
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        korvane::test::KrvcClipWriter writer(kWidth, kHeight);
        std::vector<korvane::test::KrvcFrame> frames;
        for (uint32_t i = 0; i < kFrames; ++i)
            frames.push_back(writer.randomFrame(i + 11));
        // Kept because the writer is gone after SetUp, while the size check of exported .krvc
        // files needs the bytes of one frame.
        frameBytes_ = writer.frameBytes();
        clip_ = dir_.filePath("clip.krvc");
        ASSERT_TRUE(writer.writeClip(clip_.toStdString(), frames));
    }

    // The folder has to exist before the run, as the program refuses an output folder that is
    // missing. Asking for the same name again is harmless: mkpath accepts an existing folder.
    QString folder(const QString& name)
    {
        QDir(dir_.path()).mkpath(name);
        return dir_.filePath(name);
    }

    // Runs the program; the log file's text is in log_.
    ChildResult run(const QStringList& args, const QString& locale = QString())
    {
        // The number goes up with each run, so a line left by an earlier run can't satisfy a check
        // on a later one.
        const QString logFile = dir_.filePath(QStringLiteral("logs/run%1.log").arg(runs_++));
        ChildCommand command;
        command.program = QStringLiteral(KORVANE_RURO_BIN);
        command.args = QStringList{"--headless-export"} + args;
        command.workDir = dir_.path();
        // Two minutes. Callers check timedOut and crashed before the exit code, so that a hung or
        // killed program is reported as such.
        command.timeoutMs = 120000;
        // No display server: the mode needs none.
        command.env = {{"DISPLAY", std::nullopt},
                       {"WAYLAND_DISPLAY", std::nullopt},
                       {"KORVANE_LOG_FILE", logFile},
                       {"KORVANE_LOG_LEVEL", std::nullopt},
                       {"KORVANE_HEADLESS_CRASH_DUMP_DIR", dir_.filePath("crashes")},
                       {"XDG_DATA_HOME", dir_.filePath("data")},
                       {"XDG_CONFIG_HOME", dir_.filePath("config")}};
        // LC_ALL outranks LANG and LC_NUMERIC, so the requested locale wins over whatever the test
        // machine sets. An empty text adds no entry.
        if (!locale.isEmpty())
            command.env.append({"LC_ALL", locale});
        const ChildResult r = runChild(command);
        // Read after the child has ended and replaced as a whole: log_ is about the latest run
        // only.
        log_ = QString::fromUtf8(readFileBytes(logFile));
        return r;
    }

    QTemporaryDir dir_;
    QString clip_;
    uint64_t frameBytes_ = 0;
    QString log_;
    int runs_ = 0;
};

TEST_F(HeadlessExportProcess, OptionErrorsEndWithTwo)
{
    const QString out = folder("out");
    // Two links that point at each other: loop-a to loop-b and back. The first is made while its
    // target doesn't exist yet, which a symbolic link allows.
    const QString loop = dir_.filePath("loop-a");
    ASSERT_TRUE(QFile::link(dir_.filePath("loop-b"), loop));
    ASSERT_TRUE(QFile::link(loop, dir_.filePath("loop-b")));
    struct Case {
        const char* name;
        QStringList args;
        QString logLine;
    };
    // Each text starts at the level field and ends with the newline, so it must be the whole
    // message of an error line. That tells the last two cases apart: the missing folder's message
    // stops after "inaccessible", while the loop's goes on with the path and the reason.
    const std::vector<Case> cases = {
        {"no inputs", {"--out", out}, ",error,Headless export requires at least one input .krvc file.\n"},
        {"no output", {"--input", clip_}, ",error,Headless export requires --out <output-path>.\n"},
        {"unknown format", {"--input", clip_, "--out", out, "--format", "foo"},
         ",error,Unsupported --format value: foo\n"},
        {"RAW correction without calibration",
         {"--input", clip_, "--out", out, "--raw-correction", "1"},
         ",error,RAW correction requires --raw-calib <file.bin>.\n"},
        {"ProRes", {"--input", clip_, "--out", out, "--format", "prores-hq"},
         ",error,Selected format is not supported by this build's export pipeline: ProRes 422 HQ (MOV).\n"},
        {"output folder missing", {"--input", clip_, "--out", dir_.filePath("nope")},
         ",error,HeadlessExportRunner: error file=0 Export folder not found or inaccessible\n"},
        {"output folder a loop of links", {"--input", clip_, "--out", loop},
         ",error,HeadlessExportRunner: error file=0 Export folder not found or inaccessible: " + loop
             + ": Too many levels of symbolic links (a loop of links, or more than 40 in a row)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChildResult r = run(c.args);
        ASSERT_FALSE(r.timedOut);
        ASSERT_FALSE(r.crashed);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(log_.contains(c.logLine)) << log_.toStdString();
        EXPECT_FALSE(log_.contains("exitCode=0"));
    }
    // Looks at the last case alone, since log_ holds just that run.
    EXPECT_TRUE(log_.contains("HeadlessExportRunner: finish exitCode=2\n"));
    // A missing output folder is reported, not created, and the refused runs that were given a
    // valid folder left nothing in it.
    EXPECT_FALSE(QFileInfo::exists(dir_.filePath("nope")));
    EXPECT_TRUE(QDir(out).isEmpty());
}

TEST_F(HeadlessExportProcess, ExportsTheClipToEveryFormat)
{
    struct Case {
        const char* format;
        QStringList extra;
        QString suffix;       // of the output file; empty for a DNG sequence folder
        int files;            // outputs in the folder
        QStringList logHas;
    };
    // Every case also gets --range-start 2, so 6 of the clip's 8 frames are exported. The krvc
    // format comes three times because the count mode changes the number of files: "both" leaves
    // two, a single mode one.
    const std::vector<Case> cases = {
        {"dng", {}, "", 1, {"HeadlessExportRunner: runtime format support display=DNG Sequence available=1",
                            "EXPORT_ACTUAL_FPS: "}},
        {"krvc", {}, "krvc", 1, {"HeadlessExportRunner: krvc count-mode=default"}},
        {"krvc", {"--krvc-count-mode", "both", "--output-name", "take"}, "krvc", 2,
         {"HeadlessExportRunner: krvc count-mode=both", "secondaryMode=decoder"}},
        {"krvc", {"--krvc-count-mode", "decoder"}, "krvc", 1,
         {"HeadlessExportRunner: krvc count-mode=decoder", "primaryMode=decoder"}},
        {"h264", {}, "mp4", 1, {"HeadlessExportRunner: format probe display=H.264 (MP4) available=1"}},
        {"h265", {}, "mp4", 1, {"HeadlessExportRunner: format probe display=H.265 (MP4) available=1"}},
        {"h264-mov", {}, "mov", 1, {"HeadlessExportRunner: runtime format support display=H.264 (MOV) available=1"}},
        {"h265-mov", {}, "mov", 1, {"HeadlessExportRunner: runtime format support display=H.265 (MOV) available=1"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString name = QString("%1 %2").arg(c.format, c.extra.join(' '));
        SCOPED_TRACE(name.toStdString());
        // Numbered rather than named by format, as krvc repeats and a shared folder would spoil
        // the count of outputs.
        const QString out = folder(QString("out%1").arg(n++));
        const ChildResult r =
            run(QStringList{"--input", clip_, "--out", out, "--format", c.format, "--range-start", "2"} + c.extra);
        ASSERT_FALSE(r.timedOut);
        ASSERT_FALSE(r.crashed);
        EXPECT_EQ(r.exitCode, 0) << log_.toStdString();
        EXPECT_TRUE(log_.contains(",info,HeadlessExportRunner: finish exitCode=0\n")) << log_.toStdString();
        EXPECT_TRUE(log_.contains(QString("HeadlessExportRunner: start format=%1 files=1 out=%2\n").arg(c.format, out)));
        EXPECT_TRUE(log_.contains("HeadlessExportRunner: done file=0 success=1\n"));
        EXPECT_TRUE(log_.contains("HeadlessExportRunner: [all] 100% "));
        for (const QString& s : c.logHas)
            EXPECT_TRUE(log_.contains(s)) << s.toStdString();

        const QFileInfoList outputs = QDir(out).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
        // Fatal, because front() below must not be called on an empty list.
        ASSERT_EQ(outputs.size(), c.files);
        for (const QFileInfo& f : outputs)
            EXPECT_FALSE(f.fileName().contains("krvc-mode")) << f.fileName().toStdString();
        const QFileInfo& first = outputs.front();
        if (c.suffix.isEmpty()) {
            // Frames 2..7 as a sequence with its manifest.
            ASSERT_TRUE(first.isDir());
            // 8 - 2 = 6 frames.
            EXPECT_EQ(QDir(first.filePath()).entryList({"*.DNG"}, QDir::Files).size(), int(kFrames) - 2);
            EXPECT_TRUE(QFileInfo::exists(first.filePath() + "/manifest.txt"));
        } else if (c.suffix == "krvc") {
            for (const QFileInfo& f : outputs) {
                EXPECT_TRUE(f.fileName().endsWith(".krvc"));
                // The exact size shows that no frame is missing or extra: 4096 bytes plus 6 times
                // the size of one frame.
                EXPECT_EQ(uint64_t(f.size()), 4096 + (kFrames - 2) * frameBytes_) << f.fileName().toStdString();
            }
            if (c.files == 2) {
                EXPECT_TRUE(first.fileName().startsWith("take_"));
                // The entries are sorted by name, and with the same stem ".decoder.krvc" comes
                // before ".krvc" since d sorts before k. That is why index 0 is the decoder file.
                EXPECT_TRUE(outputs[0].fileName().endsWith(".decoder.krvc"));
            }
        } else {
            EXPECT_EQ(first.suffix(), c.suffix);
            // An ISO media file opens with a box of four size bytes followed by its four-letter
            // type, so "ftyp" is looked for at offset 4. MP4 and MOV outputs both pass here.
            const QByteArray head = readFileBytes(first.filePath()).left(12);
            EXPECT_EQ(head.mid(4, 4), QByteArray("ftyp")) << "an ISO media file";
        }
    }
}

TEST_F(HeadlessExportProcess, VideoRateIsTheClipsUnlessFpsIsGiven)
{
    if (!QFileInfo::exists("/usr/bin/ffprobe") && !QFileInfo::exists("/usr/local/bin/ffprobe"))
        GTEST_SKIP() << "ffprobe is not installed";
    // The second case tells the two header fields apart: nFps says 24 and fFps 23.976, and the
    // exact fraction 24000/1001 is expected, so the fractional field must decide. The last two
    // give --fps a value that differs from the clip's own and expect it to win.
    const struct {
        uint16_t nFps;
        float fFps;
        QStringList extra;
        std::string rate;
    } cases[] = {
        {25, 25.0f, {}, "25/1"},
        {24, 23.976f, {}, "24000/1001"},
        {25, 25.0f, {"--fps", "30"}, "30/1"},
        {24, 24.0f, {"--fps", "23.976"}, "24000/1001"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(n);
        korvane::test::KrvcClipWriter writer(kWidth, kHeight);
        writer.header().nFps = c.nFps;
        writer.header().fFps = c.fFps;
        const QString clip = dir_.filePath(QString("rate%1.krvc").arg(n));
        // One frame is passed in but ffprobe is expected to count six: the final argument has it
        // repeated.
        ASSERT_TRUE(writer.writeClip(clip.toStdString(), {writer.randomFrame(5)}, 0, 6));
        // The counter moves on here, after its last use, so that the clip and the folder of a case
        // carry the same number.
        const QString out = folder(QString("rate%1").arg(n++));
        const ChildResult r = run(QStringList{"--input", clip, "--out", out, "--format", "h264"} + c.extra);
        ASSERT_FALSE(r.timedOut);
        ASSERT_EQ(r.exitCode, 0) << log_.toStdString();
        const QFileInfoList outputs = QDir(out).entryInfoList({"*.mp4"}, QDir::Files);
        ASSERT_EQ(outputs.size(), 1);
        ChildCommand probe;
        probe.program = QStringLiteral("ffprobe");
        probe.args = QStringList{"-v", "error", "-select_streams", "v:0", "-show_entries",
                                 "stream=r_frame_rate,avg_frame_rate,nb_frames", "-of", "csv=p=0",
                                 outputs.front().filePath()};
        const ChildResult p = runChild(probe);
        // For the second case the line reads "24000/1001,24000/1001,6". Equal base and average
        // rates mean that the frames are evenly spaced, and the count shows that the rate was not
        // met by dropping or doubling frames.
        EXPECT_EQ(p.out.trimmed().toStdString(), c.rate + "," + c.rate + ",6");
    }
}

} // namespace

namespace {

// The first decimal-comma locale installed here, or an empty text.
QString commaLocale()
{
    // Both write one and a half as "1,5". The names are tried in order and the first that loads is
    // taken.
    for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8"}) {
        // newlocale returns null for a locale that isn't installed. Only the name is needed, so
        // the object is freed at once and this process keeps its own locale.
        if (locale_t l = ::newlocale(LC_NUMERIC_MASK, name, nullptr)) {
            ::freelocale(l);
            return QString::fromLatin1(name);
        }
    }
    // run() takes the empty text as "set no locale", so the test still checks the name lengths.
    return QString();
}

TEST_F(HeadlessExportProcess, LongNamesAndCommaLocalesGiveNamesThatHold)
{
    // 80 three-byte characters: a clip name of 245 bytes with its extension.
    const QString stem(80, QChar(0x6620));
    const QString clip = dir_.filePath(stem + ".krvc");
    ASSERT_TRUE(QFile::copy(clip_, clip));
    const QString locale = commaLocale();
    if (locale.isEmpty())
        std::printf("no decimal-comma locale installed: names checked under the default locale only\n");

    struct Case {
        const char* format;
        QStringList extra;
        QString tokens; // after the shortened source name
    };
    // The whole clip is exported, hence f0-7 for 8 frames. The third case puts fractions into the
    // name, 23.976 and 2.0, which a comma locale would turn into "23,976fps" if the numbers were
    // formatted by locale.
    const std::vector<Case> cases = {
        {"dng", {}, "_f0-7_dng_"},
        {"h264", {}, "_f0-7_24fps_24fps_"},
        {"h264", {"--fps", "23.976", "--speed", "2"}, "_f0-7_23.976fps_23.976fps_s2.0x_"},
    };
    // A unit must follow the digits, so "1,5 MB" or "23,976fps" is caught while the commas that
    // separate the log's own fields are not.
    const QRegularExpression commaNumber(QStringLiteral("[0-9],[0-9]+ ?(B|KB|MB|GB|%|fps|x)\\b"));
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(QString("%1 %2").arg(c.format, c.extra.join(' ')).toStdString());
        const QString out = folder(QString("long%1").arg(n++));
        const ChildResult r = run(QStringList{"--input", clip, "--out", out, "--format", c.format} + c.extra, locale);
        ASSERT_FALSE(r.timedOut);
        ASSERT_FALSE(r.crashed);
        EXPECT_EQ(r.exitCode, 0) << log_.toStdString();
        EXPECT_FALSE(log_.contains(commaNumber)) << log_.toStdString();

        const QFileInfoList outputs = QDir(out).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot);
        ASSERT_EQ(outputs.size(), 1);
        const QString name = outputs.front().fileName();
        // Linux file systems commonly limit a name to 255 bytes, not characters. The stem alone
        // takes 240 bytes, so it has to be shortened to make room for the tokens and what follows
        // them.
        EXPECT_LE(name.toUtf8().size(), 255) << name.toStdString();
        const qsizetype at = name.indexOf(c.tokens);
        // Rules out both a missing token text (-1) and a name that kept nothing of the source (0).
        ASSERT_GT(at, 0) << name.toStdString();
        // The kept part must be a plain prefix of the stem. A cut inside one of the three-byte
        // characters would leave bytes that don't decode to that character, and the comparison
        // would fail.
        EXPECT_TRUE(stem.startsWith(name.left(at))) << name.toStdString();
        if (c.tokens.contains("dng")) {
            const QStringList frames = QDir(outputs.front().filePath()).entryList({"*.DNG"}, QDir::Files);
            // No range is given here, so all 8 frames are expected. Their own names are held to
            // the same byte limit.
            EXPECT_EQ(frames.size(), int(kFrames));
            for (const QString& f : frames)
                EXPECT_LE(f.toUtf8().size(), 255) << f.toStdString();
        } else {
            EXPECT_TRUE(name.endsWith(".mp4")) << name.toStdString();
        }
    }
}

} // namespace
