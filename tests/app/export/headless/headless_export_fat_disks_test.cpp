// Every output of the command-line modes on the disks of cameras and
// portable drives: exFAT and FAT32 images with every mode bit fixed (no hard
// links, no exclusive rename, no owners), through FUSE and, where the kernel
// has them, its own drivers. Each output is written whole (read back by
// ffprobe and exiftool), a second run beside the first gets a file of its
// own (a named output replaces), nothing hidden stays, and the export
// folder's write test and the name claims work there.

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "app/export/disk/ExportFolder.h"
#include "platform/posix/NameClaim.h"
#include "platform/posix/PendingFileNames.h"
#include "platform/posix/TemporaryPaths.h"
#include "support/ChildProcess.h"
#include "support/FatImageMount.h"
#include "support/HiddenEntries.h"
#include "support/KrvcClipWriter.h"
#include "support/UniformCalibrationArchive.h"

using korvane::test::ChildCommand;
using korvane::test::ChildResult;
using korvane::test::FatDriver;
using korvane::test::FatImageMount;
using korvane::test::readFileBytes;
using korvane::test::runChild;

namespace {

constexpr int kFrames = 3;

// A kind of output: how it is made into `out`, the entries each run leaves
// there (a name pattern each) and how each is read back whole. On a driver
// that refuses some of its writes (see the probe below) the run is either
// written whole or fails (exit 2) and leaves nothing.
enum class Outcome { Whole, WholeOrFails };
struct OutputCase {
    const char* name;
    std::function<QStringList(const QString& out)> args;
    QStringList patterns;
    bool named; // a named output: a second run replaces it
    std::function<void(const QString& file)> check;
    Outcome outcome = Outcome::Whole;
};

class FatDiskOutputs : public ::testing::TestWithParam<FatDriver> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        if (const std::string why = FatImageMount::whyNot(GetParam()); !why.empty())
            GTEST_SKIP() << why;
        mount_ = std::make_unique<FatImageMount>(GetParam(), dir_.filePath("disk.img").toStdString(),
                                                 dir_.filePath("disk").toStdString());
        if (!mount_->mounted())
            GTEST_SKIP() << "the image could not be mounted here: " << mount_->error();
        disk_ = QString::fromStdString(mount_->path());
    }

    QString writeClip(const QString& name = "clip.krvc", uint32_t frames = kFrames)
    {
        korvane::test::KrvcClipWriter writer(64, 32);
        const QString path = dir_.filePath(name);
        std::vector<korvane::test::KrvcFrame> made;
        for (uint32_t i = 1; i <= frames; ++i)
            made.push_back(writer.randomFrame(i));
        EXPECT_TRUE(writer.writeClip(path.toStdString(), made, 0, 1));
        return path;
    }

    // The program's environment, with the log going to `logFile`.
    QList<QPair<QString, std::optional<QString>>> programEnvironment(const QString& logFile) const
    {
        return {{"KORVANE_LOG_FILE", logFile},
                {"KORVANE_LOG_LEVEL", std::nullopt},
                {"DISPLAY", std::nullopt},
                {"WAYLAND_DISPLAY", std::nullopt},
                {"KORVANE_HEADLESS_CRASH_DUMP_DIR", dir_.filePath("crashes")},
                {"XDG_DATA_HOME", dir_.filePath("data")},
                {"XDG_CONFIG_HOME", dir_.filePath("config")}};
    }
    QString nextLogFile() { return dir_.filePath(QString("logs/run%1.log").arg(runs_++)); }

    // The program run with `args`; its log and standard error for a failure.
    ChildResult runProgram(const QStringList& args, std::string& log)
    {
        const QString logFile = nextLogFile();
        ChildCommand command;
        command.program = QStringLiteral(KORVANE_RURO_BIN);
        command.args = args;
        command.workDir = dir_.path();
        command.timeoutMs = 120000;
        command.env = programEnvironment(logFile);
        const ChildResult r = runChild(command);
        log = readFileBytes(logFile).toStdString() + r.err.toStdString();
        return r;
    }

    QStringList hiddenEntries() const { return korvane::test::hiddenEntries(disk_); }

    // Starts a DNG export of `clip` into `out` in the background, its log
    // going to `logFile`.
    void startDngExport(QProcess& run, const QString& clip, const QString& out, const QString& logFile)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const auto& [name, value] : programEnvironment(logFile)) {
            if (value)
                env.insert(name, *value);
            else
                env.remove(name);
        }
        run.setProcessEnvironment(env);
        run.setWorkingDirectory(dir_.path());
        run.setStandardOutputFile(QProcess::nullDevice());
        run.setStandardErrorFile(QProcess::nullDevice());
        run.start(QStringLiteral(KORVANE_RURO_BIN),
                  {"--headless-export", "--input", clip, "--out", out, "--format", "dng"});
        ASSERT_TRUE(run.waitForStarted());
    }

    // Whether `text` stands in `logFile` while `run` is still running,
    // looked at every millisecond until `until`.
    static bool waitForLogLine(QProcess& run, const QString& logFile, const char* text,
                               std::chrono::steady_clock::time_point until)
    {
        while (!readFileBytes(logFile).contains(text) && run.state() == QProcess::Running
               && std::chrono::steady_clock::now() < until)
            run.waitForFinished(1);
        return run.state() == QProcess::Running && readFileBytes(logFile).contains(text);
    }

    // Runs every case twice into a folder of its own on the disk: each run
    // exits 0 and leaves its output whole beside the first run's (a named
    // output replaces it), and nothing hidden stays on the disk. A case whose
    // writes the driver refuses may fail and leave the folder empty.
    void runTwiceEach(const std::vector<OutputCase>& cases)
    {
        for (const OutputCase& c : cases) {
            SCOPED_TRACE(c.name);
            const QString out = disk_ + "/" + QString::fromLatin1(c.name).replace(' ', '_');
            ASSERT_TRUE(QDir().mkpath(out));
            for (int round = 1; round <= 2; ++round) {
                SCOPED_TRACE(round == 1 ? "first run" : "second run beside the first");
                std::string log;
                const ChildResult r = runProgram(c.args(out), log);
                if (c.outcome == Outcome::WholeOrFails && r.exitCode != 0) {
                    EXPECT_EQ(r.exitCode, 2) << log;
                    EXPECT_EQ(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                              QStringList())
                        << log;
                    continue;
                }
                ASSERT_EQ(r.exitCode, 0) << log;
                for (const QString& wildcard : c.patterns) {
                    const QRegularExpression pattern(QRegularExpression::wildcardToRegularExpression(wildcard));
                    QStringList made;
                    for (const QString& entry : QDir(out).entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
                        if (pattern.match(entry).hasMatch())
                            made << out + "/" + entry;
                    EXPECT_EQ(made.size(), c.named ? 1 : round) << made.join(' ').toStdString() << "\n" << log;
                    for (const QString& file : made) {
                        SCOPED_TRACE(file.toStdString());
                        c.check(file);
                    }
                }
                EXPECT_TRUE(hiddenEntries().isEmpty()) << hiddenEntries().join(' ').toStdString() << "\n" << log;
            }
        }
    }

    QTemporaryDir dir_;
    std::unique_ptr<FatImageMount> mount_;
    QString disk_;
    int runs_ = 0;
};

// What an independent reader says of a file: ffprobe's count of the video
// frames it decodes, exiftool's tags.
QString ffprobeFrames(const QString& file)
{
    ChildCommand probe;
    probe.program = QStringLiteral("ffprobe");
    probe.args = QStringList{"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                             "stream=nb_read_frames", "-of", "csv=p=0", file};
    const ChildResult r = runChild(probe);
    return QString::fromUtf8(r.out.trimmed() + r.err.trimmed());
}

QString exiftool(const QString& file, const QStringList& tags)
{
    ChildCommand probe;
    probe.program = QStringLiteral("exiftool");
    probe.args = QStringList{"-s3", "-Error", "-Warning"} + tags + QStringList{file};
    const ChildResult r = runChild(probe);
    return QString::fromUtf8(r.out.trimmed()).replace('\n', ' ');
}

// Whether the driver takes a write at the end of a file after a write back
// inside it, as the MP4 and MOV muxers write their index after patching the
// size of the data before it. fusefat 0.1a refuses it (EPERM) where the
// end lies in a cluster written back to.
bool writesAtTheEndAfterAWriteBack(const QString& disk)
{
    const QByteArray path = QFile::encodeName(disk + "/append-probe");
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0)
        return false;
    const bool ok = ::pwrite(fd, "0123456789", 10, 0) == 10 && ::pwrite(fd, "x", 1, 2) == 1
                    && ::pwrite(fd, "end", 3, 10) == 3;
    ::close(fd);
    ::unlink(path.constData());
    return ok;
}

TEST_P(FatDiskOutputs, EveryOutputIsWrittenWholeBesideTheLastAndNothingHiddenStays)
{
    const QString clip = writeClip();
    const QStringList raw = korvane::test::rawCorrectionTestArgs(dir_.path());
    const qint64 clipBytes = QFileInfo(clip).size();

    const auto exportAs = [clip](const char* format) {
        return [clip, format](const QString& out) {
            return QStringList{"--headless-export", "--input", clip, "--out", out, "--format", format,
                               "--output-name", "o"};
        };
    };
    const auto wholeVideo = [](const QString& file) { EXPECT_EQ(ffprobeFrames(file), QString::number(kFrames)); };
    std::vector<OutputCase> cases = {
        {"krvc", exportAs("krvc"), {"o_*.krvc"}, false,
         [clipBytes](const QString& file) { EXPECT_EQ(QFileInfo(file).size(), clipBytes); }},
        {"dng", exportAs("dng"), {"o_*"}, false,
         [](const QString& folder) {
             const QStringList frames = QDir(folder).entryList({"*.DNG"}, QDir::Files, QDir::Name);
             ASSERT_EQ(frames.size(), kFrames) << QDir(folder).entryList().join(' ').toStdString();
             EXPECT_GT(QFileInfo(folder + "/manifest.txt").size(), 0);
             for (const QString& frame : frames)
                 EXPECT_EQ(exiftool(folder + "/" + frame, {"-DNGVersion", "-ImageWidth", "-ImageHeight"}),
                           "1.4.0.0 64 32")
                     << frame.toStdString();
         }},
        {"render image and statistics",
         [clip](const QString& out) {
             return QStringList{"--headless-render", "--input", clip, "--render-output", out + "/f.png",
                                "--render-stats", out + "/f.json"};
         },
         {"f.png", "f.json"}, true,
         [](const QString& file) {
             if (file.endsWith(".png"))
                 EXPECT_EQ(exiftool(file, {"-ImageWidth", "-ImageHeight"}), "64 32");
             else
                 EXPECT_TRUE(QJsonDocument::fromJson(readFileBytes(file)).isObject());
         }},
        {"raw correction output",
         [raw](const QString& out) { return raw + QStringList{"--raw-output", out + "/c.raw"}; },
         {"c.raw"}, true, [](const QString& file) { EXPECT_EQ(QFileInfo(file).size(), 64 * 48 * 2); }},
    };
    const Outcome videos = writesAtTheEndAfterAWriteBack(disk_) ? Outcome::Whole : Outcome::WholeOrFails;
    cases.push_back({"h264", exportAs("h264"), {"o_*.mp4"}, false, wholeVideo, videos});
    cases.push_back({"h265-mov", exportAs("h265-mov"), {"o_*.mov"}, false, wholeVideo, videos});
    for (const OutputCase& c : cases)
        if (c.outcome != Outcome::Whole)
            std::cout << "[   NOTE   ] " << c.name
                      << ": this driver refuses some of its writes: written whole or failed\n";
    runTwiceEach(cases);
}

// The export folder's write test, and the claims of one name: the second
// claim of a held name fails, a second target of the same name takes the
// next candidate beside the first, a claim whose holder ended is taken
// over, and released claims leave nothing behind.
TEST_P(FatDiskOutputs, TheFolderWriteTestAndNameClaimsWorkWithoutHardLinks)
{
    std::string error;
    EXPECT_TRUE(testExportFolderWritable(std::filesystem::path(mount_->path()), error)) << error;

    const std::string disk = mount_->path();
    {
        korvane::platform::NameClaim first;
        korvane::platform::NameClaim second;
        ASSERT_TRUE(first.claim(disk, "clip.mp4")) << std::strerror(errno);
        EXPECT_FALSE(second.claim(disk, "clip.mp4"));
        EXPECT_EQ(errno, EEXIST);

        ExportTargetPaths resolved;
        resolved.outputRoot = disk;
        resolved.outputKind = 1;
        resolved.baseName = "out";
        resolved.extension = ".mp4";
        retargetExportPaths(resolved, "out.mp4");
        ExportTargetPaths one = resolved;
        ExportTargetPaths two = resolved;
        korvane::platform::NameClaim oneClaim;
        korvane::platform::NameClaim twoClaim;
        ASSERT_TRUE(claimExportTarget(one, oneClaim, error)) << error;
        ASSERT_TRUE(claimExportTarget(two, twoClaim, error)) << error;
        EXPECT_EQ(one.targetPath, disk + "/out.mp4");
        EXPECT_EQ(two.targetPath, disk + "/" + exportNameCandidate("out", ".mp4", 2));
    }
    EXPECT_TRUE(hiddenEntries().isEmpty()) << hiddenEntries().join(' ').toStdString();

    // A marker of this origin whose holder has ended: taken over.
    const std::string marker = disk + "/" + korvane::platform::claimMarkerName("ended.mp4");
    std::ofstream(marker) << korvane::platform::claimMarkerContent(korvane::platform::processOrigin(), 999999999L);
    {
        korvane::platform::NameClaim claim;
        EXPECT_TRUE(claim.claim(disk, "ended.mp4")) << std::strerror(errno);
    }
    EXPECT_TRUE(hiddenEntries().isEmpty()) << hiddenEntries().join(' ').toStdString();
}

// The FUSE server `program` of the mount at `mountPoint` (its command line
// ends with it), or -1.
pid_t fuseServerOf(const std::string& program, const std::string& mountPoint)
{
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        const std::string line((std::istreambuf_iterator<char>(in)), {});
        const std::string first = line.substr(0, line.find('\0'));
        std::string last = line.substr(0, line.empty() ? 0 : line.size() - 1);
        last = last.substr(last.rfind('\0') == std::string::npos ? 0 : last.rfind('\0') + 1);
        if (std::filesystem::path(first).filename() == program && last == mountPoint)
            return static_cast<pid_t>(std::stol(pid));
    }
    return -1;
}

// Holds a FUSE server stopped but for a few milliseconds in every 400, as a
// card that barely answers: each step of a move takes its time, yet the
// move goes on. holdStopped() keeps it stopped from then on; the end lets it
// answer again.
class BarelyAnswering {
public:
    explicit BarelyAnswering(pid_t server) : server_(server), thread_([this] { throttle(); }) {}
    ~BarelyAnswering()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            state_ = State::Done;
        }
        wake_.notify_all();
        thread_.join();
        ::kill(server_, SIGCONT);
    }

    void holdStopped()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        state_ = State::Held;
        ::kill(server_, SIGSTOP);
        wake_.notify_all();
    }

private:
    enum class State { Throttling, Held, Done };

    // Every signal is sent under the lock, so that none comes after a
    // change of state.
    void throttle()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        const auto changed = [this] { return state_ != State::Throttling; };
        while (!changed()) {
            ::kill(server_, SIGSTOP);
            if (wake_.wait_for(lock, std::chrono::milliseconds(395), changed))
                break;
            ::kill(server_, SIGCONT);
            wake_.wait_for(lock, std::chrono::milliseconds(5), changed);
        }
    }

    pid_t server_;
    std::mutex mutex_;
    std::condition_variable wake_;
    State state_ = State::Throttling;
    std::thread thread_;
};

// The folder of the sequence whose name starts with `prefix` in `out`.
QString sequenceFolder(const QString& out, const QString& prefix)
{
    const QStringList found = QDir(out).entryList({prefix + "*"}, QDir::Dirs | QDir::NoDotAndDotDot);
    return found.size() == 1 ? out + "/" + found.front() : QString();
}

// All `frames` frames of the sequence "<stem>_<8 digits>.DNG" and its
// manifest stand in `folder`, and nothing else; the last frame reads whole.
void expectWholeSequence(const QString& folder, const QString& stem, int frames)
{
    QStringList expected{"manifest.txt"};
    for (int i = 0; i < frames; ++i)
        expected << QString("%1_%2.DNG").arg(stem).arg(i, 8, 10, QChar('0'));
    expected.sort();
    ASSERT_FALSE(folder.isEmpty());
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name), expected);
    EXPECT_GT(QFileInfo(folder + "/manifest.txt").size(), 0);
    EXPECT_EQ(exiftool(folder + "/" + expected.at(frames - 1), {"-DNGVersion", "-ImageWidth", "-ImageHeight"}),
              "1.4.0.0 64 32");
}

// A stop while a finished sequence's files move one by one into its final
// folder (fusefat cannot rename folders), the server barely answering so
// that the move outlasts the stop's bound: a SIGTERM before half of them
// have moved moves them back (nothing kept, nothing left under the name, the
// run saying so), one after lets
// the move finish (the sequence kept); a SIGKILL leaves the sequence half
// under its name, and the next export into the folder completes the move.
// Nothing hidden stays, and what stands under the name is whole.
TEST_P(FatDiskOutputs, ASequenceStoppedWhileItsFilesMoveIsWholeUnderItsNameOrNotThere)
{
    if (GetParam() != FatDriver::Fat32Fuse)
        GTEST_SKIP() << "this driver renames folders: a sequence takes its name in one step";
    constexpr int kLong = 60;
    const QString longClip = writeClip("long.krvc", kLong);
    const QString nextClip = writeClip();
    const pid_t server = fuseServerOf("fusefat", mount_->path());
    ASSERT_GT(server, 0) << "no fusefat process serves " << mount_->path();

    const struct {
        const char* name;
        int signal;
        int movedBefore; // files under the final name when the signal is sent
        bool kept;       // the whole sequence under its name after the stop
    } cases[] = {
        {"SIGTERM before half moved", SIGTERM, 0, false},
        {"SIGTERM after half moved", SIGTERM, 2 * kLong / 3, true},
        {"SIGKILL", SIGKILL, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString out = disk_ + "/" + QString::fromLatin1(c.name).replace(' ', '_');
        ASSERT_TRUE(QDir().mkpath(out));
        const QString logFile = nextLogFile();
        QProcess run;
        startDngExport(run, longClip, out, logFile);
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        ASSERT_TRUE(waitForLogLine(run, logFile, "moving the sequence's files", until))
            << readFileBytes(logFile).toStdString();
        int movedWhenStopped = 0;
        {
            const BarelyAnswering slow(server);
            const auto moved = [&out] {
                const QString folder = sequenceFolder(out, "long_");
                return folder.isEmpty() ? -1 : static_cast<int>(QDir(folder).entryList(QDir::Files).size());
            };
            while (moved() < c.movedBefore && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            movedWhenStopped = std::max(moved(), 0);
            ::kill(static_cast<pid_t>(run.processId()), c.signal);
            ASSERT_TRUE(run.waitForFinished(120000));
        }
        std::cout << "[   NOTE   ] " << c.name << " with " << movedWhenStopped << " of " << kLong + 1
                  << " files under the final name\n";
        const std::string log = readFileBytes(logFile).toStdString();
        if (c.signal == SIGTERM) {
            EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(run.exitCode(), 128 + SIGTERM) << log;
            if (c.kept) {
                EXPECT_NE(log.find("kept 1 of 1 files"), std::string::npos) << log;
                expectWholeSequence(sequenceFolder(out, "long_"), "long", kLong);
                EXPECT_TRUE(hiddenEntries().isEmpty()) << hiddenEntries().join(' ').toStdString() << "\n" << log;
            } else {
                // The files went back: the run says so, and nothing stands
                // under the final name. The hidden folder's removal after
                // it may outlast the bound on this server, which then ends
                // the run saying what it counted from (the move answered
                // throughout), and the folder is the next run's.
                EXPECT_NE(log.find("stopped while the sequence's files moved into " + out.toStdString() + "/long_"),
                          std::string::npos)
                    << log;
                EXPECT_NE(log.find("; they were moved back"), std::string::npos) << log;
                EXPECT_EQ(sequenceFolder(out, "long_"), QString()) << log;
                // Whatever held the stop, the server answered throughout.
                EXPECT_EQ(log.find("a file system that does not answer"), std::string::npos) << log;
                const bool ranOut = log.find("has not ended within 1300 ms of SIGTERM") != std::string::npos;
                std::cout << "[   NOTE   ] " << c.name << ": "
                          << (ranOut ? "ended by the bound after the move back" : "ended by its own steps") << "\n";
                if (ranOut)
                    EXPECT_NE(log.find("has not ended within 1300 ms of SIGTERM, nor by the end of the move of its "
                                       "files that held it"),
                              std::string::npos)
                        << log;
                else
                    EXPECT_NE(log.find("kept 0 of 1 files"), std::string::npos) << log;
            }
        } else {
            EXPECT_EQ(run.exitStatus(), QProcess::CrashExit);
        }

        std::string nextLog;
        const ChildResult next =
            runProgram({"--headless-export", "--input", nextClip, "--out", out, "--format", "dng"}, nextLog);
        ASSERT_EQ(next.exitCode, 0) << nextLog;
        if (c.signal == SIGKILL) {
            EXPECT_NE(nextLog.find("completed the move of the sequence"), std::string::npos) << nextLog;
            expectWholeSequence(sequenceFolder(out, "long_"), "long", kLong);
        } else if (c.kept) {
            expectWholeSequence(sequenceFolder(out, "long_"), "long", kLong);
        } else {
            EXPECT_EQ(sequenceFolder(out, "long_"), QString()) << nextLog;
        }
        EXPECT_TRUE(hiddenEntries().isEmpty()) << hiddenEntries().join(' ').toStdString() << "\n" << nextLog;
    }
}

// A SIGTERM during the move by files whose bound passes while the files
// move back (the card held still from the signal for longer than the
// bound, not as long as a move is let stall): the end at once that follows
// the move back takes the hidden folder with the run's other entries,
// though the run's own removal of it is still held up (the card held still
// again as the files are back). Nothing of the run stays on the card after
// the stopped run itself, and its last line says that nothing is left.
TEST_P(FatDiskOutputs, ASequenceWhoseFilesWentBackIsRemovedByTheEndAtOnce)
{
    if (GetParam() != FatDriver::Fat32Fuse)
        GTEST_SKIP() << "this driver renames folders: a sequence takes its name in one step";
    constexpr int kMany = 120;
    const QString clip = writeClip("long.krvc", kMany);
    const pid_t server = fuseServerOf("fusefat", mount_->path());
    ASSERT_GT(server, 0) << "no fusefat process serves " << mount_->path();
    const QString out = disk_ + "/out";
    ASSERT_TRUE(QDir().mkpath(out));
    const QString logFile = nextLogFile();
    QProcess run;
    startDngExport(run, clip, out, logFile);
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    ASSERT_TRUE(waitForLogLine(run, logFile, "moving the sequence's files", until))
        << readFileBytes(logFile).toStdString();
    {
        // Held once a file has moved: the move has just made progress.
        BarelyAnswering slow(server);
        const auto moved = [&out] {
            const QString folder = sequenceFolder(out, "long_");
            return folder.isEmpty() ? 0 : static_cast<int>(QDir(folder).entryList(QDir::Files).size());
        };
        while (moved() == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        slow.holdStopped();
        ::kill(static_cast<pid_t>(run.processId()), SIGTERM);
        // Past the signal's bound (1.3 s), well within a move's stall bound.
        std::this_thread::sleep_for(std::chrono::milliseconds(1800));
    }
    ASSERT_TRUE(waitForLogLine(run, logFile, "; they were moved back", until)) << readFileBytes(logFile).toStdString();
    ::kill(server, SIGSTOP);
    // Longer than the bound's next look (100 ms), shorter than the end's
    // removals take to give a folder up (250 ms).
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ::kill(server, SIGCONT);
    ASSERT_TRUE(run.waitForFinished(120000));

    const std::string log = readFileBytes(logFile).toStdString();
    EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.exitCode(), 128 + SIGTERM) << log;
    EXPECT_EQ(sequenceFolder(out, "long_"), QString()) << log;
    EXPECT_TRUE(hiddenEntries().isEmpty()) << hiddenEntries().join(' ').toStdString() << "\n" << log;
    // Ended at once, saying that nothing is left.
    const size_t last = log.rfind("App: ");
    ASSERT_NE(last, std::string::npos) << log;
    EXPECT_NE(log.find("unfinished entries of the run; ending the process with exit code 143", last),
              std::string::npos)
        << log;
}

INSTANTIATE_TEST_SUITE_P(Drivers, FatDiskOutputs,
                         ::testing::Values(FatDriver::ExfatFuse, FatDriver::Fat32Fuse, FatDriver::ExfatKernel,
                                           FatDriver::Fat32Kernel),
                         [](const ::testing::TestParamInfo<FatDriver>& info) {
                             return std::string(FatImageMount::name(info.param));
                         });

} // namespace
