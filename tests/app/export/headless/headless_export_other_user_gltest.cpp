// korvane_ruro --headless-export beside another user who can write to the
// output folder: links planted under the run's next temporary names and a
// folder of the --out path swapped for a link while the run goes on never
// lead the export's files anywhere but into the folder it checked; an --out
// path through that user's link is refused; a file that user swaps for a
// temporary never takes a final name, and a sequence whose hidden folder
// that user replaced fails. Needs root, or subordinate ids.

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <dirent.h>
#include <new>
#include <sys/mman.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/PendingFileNames.h"
#include "support/ChildProcess.h"
#include "support/KrvcClipWriter.h"
#include "support/OtherUser.h"
#include "support/UniformCalibrationArchive.h"

using korvane::test::readFileBytes;

namespace {

constexpr const char kClaimEnd[] = ".korvane.claim";

// The other user's attack from inside the output folder (open at `folder`):
// once a claim marker names the run's next file, links to `victim` appear
// under the temporary names the run `pid` may pick for it, one name more
// each millisecond, so that whichever name the run takes as free gets its
// link right after. Every tenth name is left free: the run passes over
// links at most of the names it tries, and its hundred tries reach a free
// one however long it takes to come to its file (under load, more than a
// hundred milliseconds after its claim). A planter that took every name
// would only keep the run from making its file, as anyone who may write to
// the folder can. Counts the links it made in `planted`.
int plantLinksAtClaims(int folder, const std::string& victim, long pid, const std::string& origin,
                       std::atomic<long>* planted)
{
    std::map<std::string, std::chrono::steady_clock::time_point> seen;
    for (;;) {
        DIR* dir = ::fdopendir(::dup(folder));
        if (!dir)
            return 1;
        ::rewinddir(dir);
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            const size_t end = name.size() - (sizeof(kClaimEnd) - 1);
            if (name.size() > sizeof(kClaimEnd) && name[0] == '.' && name.compare(end, std::string::npos, kClaimEnd) == 0)
                seen.emplace(name.substr(1, end - 1), std::chrono::steady_clock::now());
        }
        ::closedir(dir);
        for (const auto& [finalName, since] : seen) {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since);
            for (long long n = 0; n <= std::min<long long>(ms.count() + 1, 200); ++n) {
                if (n % 10 == 9)
                    continue;
                const std::string link = korvane::platform::temporaryFileName(finalName, origin, pid, n);
                if (::symlinkat(victim.c_str(), folder, link.c_str()) == 0)
                    ++*planted;
            }
        }
        ::usleep(200);
    }
}

class HeadlessExportOtherUser : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const std::string why = korvane::test::whyNoOtherUser(); !why.empty())
            GTEST_SKIP() << why;
        ASSERT_TRUE(dir_.isValid());
        root_ = QFile::encodeName(dir_.path()).toStdString();
        ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
        korvane::test::KrvcClipWriter writer(128, 64);
        clip_ = dir_.filePath("clip.krvc");
        ASSERT_TRUE(writer.writeClip(clip_.toStdString(),
                                     {writer.randomFrame(1), writer.randomFrame(2), writer.randomFrame(3)}, 0, 8));
        // What the run's user owns and nobody else may touch.
        victim_ = root_ + "/victim";
        { std::ofstream(victim_) << "root's"; }
        ASSERT_EQ(::chmod(victim_.c_str(), 0600), 0);
        mine_ = root_ + "/mine";
        ASSERT_EQ(::mkdir(mine_.c_str(), 0700), 0);
        // A shared folder; in it the other user's folder with the output
        // folder (open to all, no sticky bit) and a link to the run's own.
        const std::string shared = root_ + "/shared";
        ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
        ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
        pub_ = shared + "/pub";
        const std::string pub = pub_;
        ASSERT_EQ(korvane::test::runAsOtherUser([&] {
                      return ::mkdir(pub.c_str(), 0777) == 0 && ::mkdir((pub + "/x").c_str(), 0777) == 0 ? 0 : 1;
                  }),
                  0);
        ASSERT_TRUE(korvane::test::symlinksAsOtherUser({{mine_, pub_ + "/l"}}));
    }
    void TearDown() override
    {
        if (!pub_.empty())
            korvane::test::removeAsOtherUser(pub_);
    }

    QStringList exportArgs(const std::string& out, const char* format) const
    {
        return {"--headless-export", "--input", clip_, "--out", QString::fromStdString(out), "--format", format};
    }

    // The victim and the run's own folder are as the test made them; false
    // when not.
    bool expectUntouched(const std::string& log) const
    {
        const QDir mine(QString::fromStdString(mine_));
        const QStringList made = mine.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        const QByteArray victim = readFileBytes(QString::fromStdString(victim_));
        EXPECT_EQ(victim, QByteArray("root's")) << log;
        EXPECT_TRUE(made.isEmpty()) << made.join(' ').toStdString() << "\n" << log;
        return victim == "root's" && made.isEmpty();
    }

    QTemporaryDir dir_;
    std::string root_;
    QString clip_;
    std::string victim_;
    std::string mine_;
    std::string pub_;
};

// --out through the other user's link to the run's own folder: refused with
// a clear reason, nothing made there.
TEST_F(HeadlessExportOtherUser, AnOutFolderThroughAnotherUsersLinkIsRefused)
{
    const QString logFile = dir_.filePath("logs/link.log");
    korvane::test::ChildCommand command;
    command.program = QStringLiteral(KORVANE_RURO_BIN);
    command.args = exportArgs(pub_ + "/l", "krvc");
    command.workDir = dir_.path();
    command.timeoutMs = 60000;
    command.env = {{"KORVANE_LOG_FILE", logFile}, {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}};
    const korvane::test::ChildResult r = korvane::test::runChild(command);
    const std::string log = readFileBytes(logFile).toStdString() + r.err.toStdString();
    EXPECT_EQ(r.exitCode, 2) << log;
    EXPECT_NE(log.find("A link of another user leads to the export folder " + pub_ + "/l; nothing written"),
              std::string::npos)
        << log;
    expectUntouched(log);
}

// While the other user plants links under the next temporary names and
// swaps the output folder for the link to the run's folder, every export
// either writes into the folder it checked or is refused: the victim and
// the run's folder stay as they were in every run.
TEST_F(HeadlessExportOtherUser, PlantedLinksAndASwappedFolderNeverLeadTheExportElsewhere)
{
    const std::string origin(korvane::platform::processOrigin());
    ASSERT_FALSE(origin.empty());
    const std::string out = pub_ + "/x";
    int n = 0;
    long exchanges = 0;
    int refused = 0;
    std::string hits; // the runs that wrote where they must not
    // Shared with the planters, children of the test.
    void* shared = ::mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    auto* planted = new (shared) std::atomic<long>(0);
    for (const char* format : {"h264", "h265-mov", "krvc", "dng"}) {
        // Runs 0 and 1 with links only, which they pass over; runs 2 and 3
        // with the folder swapped too.
        for (int run = 0; run < 4; ++run, ++n) {
            const bool swapping = run >= 2;
            SCOPED_TRACE(std::string(format) + " run " + std::to_string(run));
            const QString logFile = dir_.filePath(QString("logs/run%1.log").arg(n));
            QProcess process;
            process.setProcessEnvironment(korvane::test::headlessChildEnvironment(logFile, dir_.path()));
            process.setWorkingDirectory(dir_.path());
            process.setChildProcessModifier(&korvane::test::restoreDefaultSignalActions);
            // Held from its start until the other user watches it.
            process.start(QStringLiteral(KORVANE_RURO_BIN), exportArgs(out, format));
            ASSERT_TRUE(process.waitForStarted(10000));
            const long pid = static_cast<long>(process.processId());
            ASSERT_TRUE(korvane::test::holdChild(pid));
            const std::string victim = victim_;
            const std::string folder = out;
            const pid_t planter = korvane::test::startAsOtherUser([&] {
                const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                return fd < 0 ? 1 : plantLinksAtClaims(fd, victim, pid, origin, planted);
            });
            ASSERT_GT(planter, 0);
            ::usleep(20000); // the planter has its folder open
            std::optional<korvane::test::ExchangeLoop> swap;
            if (swapping) {
                swap.emplace(out, pub_ + "/l");
                ASSERT_TRUE(swap->running());
            }
            korvane::test::resumeChild(pid);
            ASSERT_TRUE(process.waitForFinished(120000));
            if (swap)
                exchanges += swap->stop();
            ::kill(planter, SIGKILL);
            (void)korvane::test::waitForChild(planter);
            // The exchange leaves the names in either order.
            struct stat st {};
            if (::lstat(out.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
                ASSERT_EQ(korvane::test::runAsOtherUser([&] {
                              return ::renameat2(AT_FDCWD, out.c_str(), AT_FDCWD, (pub_ + "/l").c_str(),
                                                 RENAME_EXCHANGE);
                          }),
                          0);
            const std::string log = readFileBytes(logFile).toStdString();
            // Written into the folder checked, or refused when the walk met
            // the link.
            if (swapping)
                EXPECT_TRUE(process.exitCode() == 0 || process.exitCode() == 2) << process.exitCode() << "\n" << log;
            else
                EXPECT_EQ(process.exitCode(), 0) << log;
            refused += process.exitCode() == 2;
            if (!expectUntouched(log)) {
                // Each run is judged on its own.
                hits += std::string(hits.empty() ? "" : ", ") + format + " run " + std::to_string(run);
                { std::ofstream(victim_) << "root's"; }
                QDir(QString::fromStdString(mine_)).removeRecursively();
                ASSERT_EQ(::mkdir(mine_.c_str(), 0700), 0);
            }
        }
    }
    // The attack took place: links stood under the runs' temporary names,
    // and the folders were swapped all along.
    EXPECT_GT(planted->load(), 0);
    EXPECT_GT(exchanges, 0);
    std::printf("planted links %ld, exchanges %ld, refused runs %d of %d, runs that wrote elsewhere: %s\n",
                planted->load(), exchanges, refused, n, hits.empty() ? "none" : hits.c_str());
    ::munmap(shared, sizeof(std::atomic<long>));
}

// The other user swaps each temporary of the run with a file of its own as
// fast as it can, from the moment it appears in the shared output folder:
// a run that ends with exit 0 has its own file under the final name, never
// the other user's, and the other user's file keeps its content and a name.
TEST_F(HeadlessExportOtherUser, AFileSwappedForTheRunsTemporaryNeverTakesTheName)
{
    const std::string out = pub_ + "/x";
    const std::string theirs = out + "/theirs";
    korvane::test::UniformCalibration calibration;
    calibration.groups = {0, 2};
    calibration.channelWidth = 256;
    calibration.channelHeight = 192;
    calibration.half = 96;
    calibration.c0 = korvane::test::constantRow(256, 3.0);
    calibration.c1 = korvane::test::constantRow(256, 0.01);
    const QString calib = dir_.filePath("cal.npz");
    korvane::test::writeUniformCalibration(calib.toStdString(), calibration);
    const QString raw = dir_.filePath("in.raw");
    { std::ofstream(raw.toStdString(), std::ios::binary) << std::string(512 * 384 * 2, '\x01'); }
    struct Case {
        const char* what;
        QStringList args;
        const char* output; // the final name's start
    };
    const QString outDir = QString::fromStdString(out);
    const Case cases[] = {
        {"h264", exportArgs(out, "h264") + QStringList{"--output-name", "o"}, "o_"},
        {"krvc", exportArgs(out, "krvc") + QStringList{"--output-name", "o"}, "o_"},
        {"h265-mov", exportArgs(out, "h265-mov") + QStringList{"--output-name", "o"}, "o_"},
        {"--raw-output",
         {"--raw-correct-test", "--raw-calib", calib, "--raw-input", raw, "--raw-output", outDir + "/c.raw",
          "--raw-width", "512", "--raw-height", "384", "--raw-iso", "800"},
         "c.raw"},
    };
    // A temporary (or the private folder a commit moves it through); never
    // the claim marker or its own temporary.
    const auto temporary = [](const std::string& name) {
        return name.size() > 5 && name[0] == '.' && name[1] != '.' && name.find(".korvane-") != std::string::npos
               && name.compare(name.size() - 4, 4, ".tmp") == 0;
    };
    int n = 0;
    long exchanges = 0;
    for (const Case& c : cases) {
        int taken = 0; // runs with exit 0 and the other user's file under the final name
        int failed = 0;
        const long exchangesBefore = exchanges;
        for (int run = 0; run < 2; ++run, ++n) {
            SCOPED_TRACE(std::string(c.what) + " run " + std::to_string(run));
            const korvane::test::OtherUsersFile other(theirs, "theirs");
            ASSERT_TRUE(other.made());
            const QString logFile = dir_.filePath(QString("logs/swap%1.log").arg(n));
            korvane::test::ChildCommand command;
            command.program = QStringLiteral(KORVANE_RURO_BIN);
            command.args = c.args;
            command.workDir = dir_.path();
            command.timeoutMs = 120000;
            command.env = {{"KORVANE_LOG_FILE", logFile}, {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}};
            korvane::test::TemporarySwap swap(out, temporary, theirs);
            ASSERT_TRUE(swap.running());
            const korvane::test::ChildResult r = korvane::test::runChild(command);
            exchanges += swap.stop();
            const std::string log = readFileBytes(logFile).toStdString() + r.err.toStdString();
            EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 2) << log;
            failed += r.exitCode != 0;
            for (const QFileInfo& entry : QDir(outDir).entryInfoList(QDir::Files)) {
                if (!entry.fileName().startsWith(c.output))
                    continue;
                struct stat st {};
                const bool own = ::lstat(QFile::encodeName(entry.filePath()).constData(), &st) == 0
                                 && st.st_uid == ::geteuid() && readFileBytes(entry.filePath()) != "theirs";
                EXPECT_TRUE(own) << entry.fileName().toStdString() << "\n" << log;
                taken += r.exitCode == 0 && !own;
            }
            EXPECT_TRUE(other.untouched()) << "the other user's file was removed or changed";
            expectUntouched(log);
            // The next run starts in an empty folder (the other user's files
            // are its own to clear).
            for (const QString& name : QDir(outDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
                QFile::remove(outDir + "/" + name) || QDir(outDir + "/" + name).removeRecursively();
        }
        std::printf("%s: %ld exchanges, %d of 2 runs failed, %d ended 0 with the other user's file under the name\n",
                    c.what, exchanges - exchangesBefore, failed, taken);
    }
    EXPECT_GT(exchanges, 0);
}

// The other user waits until the run's hidden sequence folder holds a
// frame, moves it away and makes a folder of its own, with a fake frame,
// under the hidden name: the run fails saying so, the final name is not
// made, and both folders stay as they are.
TEST_F(HeadlessExportOtherUser, ASequenceFolderReplacedUnderItsHiddenNameFailsTheRun)
{
    const std::string out = pub_ + "/x";
    const QString outDir = QString::fromStdString(out);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const std::string stash = out + "/.stash";
        const auto clear = [&] {
            for (const QString& name : QDir(outDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
                QDir(outDir + "/" + name).removeRecursively() || QFile::remove(outDir + "/" + name);
        };
        korvane::test::ChildResult r;
        std::string log;
        // A try in which the run named its sequence before the other user
        // got to the folder proves nothing and is made again.
        for (int attempt = 1;; ++attempt) {
            const pid_t swapper = korvane::test::startAsOtherUser([&] {
                const int fd = ::open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                for (;;) {
                    DIR* dir = ::fdopendir(::dup(fd));
                    if (!dir)
                        return 1;
                    ::rewinddir(dir);
                    std::string hidden;
                    while (const dirent* entry = ::readdir(dir))
                        if (std::string(entry->d_name).rfind(".o_", 0) == 0
                            && std::string(entry->d_name).find(".korvane-") != std::string::npos)
                            hidden = entry->d_name;
                    ::closedir(dir);
                    const std::string path = out + "/" + hidden;
                    if (hidden.empty() || !QDir(QString::fromStdString(path)).entryList({"*.DNG"}).size())
                        continue;
                    if (::rename(path.c_str(), stash.c_str()) != 0 || ::mkdir(path.c_str(), 0755) != 0)
                        return 2;
                    return (std::ofstream(path + "/x_00000000.DNG") << "fake") ? 0 : 3;
                }
            });
            ASSERT_GT(swapper, 0);
            const QString logFile = dir_.filePath(QString("logs/dng%1-%2.log").arg(run).arg(attempt));
            korvane::test::ChildCommand command;
            command.program = QStringLiteral(KORVANE_RURO_BIN);
            command.args = exportArgs(out, "dng") + QStringList{"--output-name", "o"};
            command.workDir = dir_.path();
            command.timeoutMs = 120000;
            command.env = {{"KORVANE_LOG_FILE", logFile}, {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}};
            r = korvane::test::runChild(command);
            ::kill(swapper, SIGKILL);
            const int swapped = korvane::test::waitForChild(swapper);
            log = readFileBytes(logFile).toStdString() + r.err.toStdString();
            if (swapped == 0)
                break;
            ASSERT_LT(attempt, 3) << "the run was done before the folder was swapped, three times\n" << log;
            clear();
        }
        EXPECT_EQ(r.exitCode, 2) << log;
        EXPECT_NE(log.find("Output folder replaced during the export: "), std::string::npos) << log;
        // No final name; theirs under the hidden name, the run's frames in
        // the other user's stash, both as they were left.
        EXPECT_TRUE(QDir(outDir).entryList({"o_*"}, QDir::AllEntries).isEmpty()) << log;
        const QStringList hidden = QDir(outDir).entryList({".o_*"}, QDir::Dirs | QDir::Hidden);
        EXPECT_EQ(hidden.size(), 1) << log;
        if (hidden.size() == 1)
            EXPECT_EQ(QDir(outDir + "/" + hidden.front()).entryList(QDir::Files), QStringList{"x_00000000.DNG"});
        EXPECT_FALSE(QDir(QString::fromStdString(stash)).entryList({"*.DNG"}).isEmpty());
        expectUntouched(log);
        clear();
    }
}

} // namespace
