// A log file that several processes share: two writers on one path (as a
// window and a headless run), one rotating while the other keeps writing.

#include "common/BoundedLook.h"
#include "common/HandedDescriptors.h"
#include "common/SharedLogFile.h"
#include "support/OtherUser.h"
#include "support/StoppableShare.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using korvane::common::SharedLogFile;
namespace fs = std::filesystem;

namespace {

std::string readAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string line(const std::string& tag, size_t bytes)
{
    std::string text = tag + " ";
    text.resize(bytes - 1, 'x');
    return text + "\n";
}

class SharedLog : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(tmp_.isValid()); }
    fs::path file(const std::string& name) const { return fs::path(tmp_.path().toStdString()) / name; }

    QTemporaryDir tmp_;
};

} // namespace

TEST(SharedLogFileNames, RotatedNames)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/logs/korvane.log", "/logs/korvane.3.log"},
        {"/logs/korvane", "/logs/korvane.3"},
        {"/logs.d/korvane", "/logs.d/korvane.3"},
        {"/logs/.korvane", "/logs/.korvane.3"},
        {"korvane.log", "korvane.3.log"},
    };
    for (const auto& [path, rotated] : cases)
        EXPECT_EQ(SharedLogFile::rotatedName(path, 3), rotated) << path;
    EXPECT_EQ(SharedLogFile::rotatedName("/logs/korvane.log", 0), "/logs/korvane.log");
}

// The window's lines after a headless run rotated the file reach the file
// the path names, not the rotated one.
TEST_F(SharedLog, LinesAfterAnotherWriterRotatedReachTheCurrentFile)
{
    const std::string path = file("korvane.log").string();
    SharedLogFile window(path, 1000, 5);
    SharedLogFile headless(path, 1000, 5);
    ASSERT_TRUE(window.append(line("window-1", 600)));
    // The file's real size counts, not what this writer wrote itself.
    ASSERT_TRUE(headless.append(line("headless-1", 600)));
    EXPECT_EQ(readAll(file("korvane.1.log")), line("window-1", 600));
    ASSERT_TRUE(window.append(line("window-2", 100)));
    EXPECT_EQ(readAll(path), line("headless-1", 600) + line("window-2", 100));

    // A file moved away by someone else (a log rotation tool) is followed
    // by a new one under the path.
    fs::rename(path, file("moved.log"));
    ASSERT_TRUE(headless.append(line("headless-2", 50)));
    ASSERT_TRUE(window.append(line("window-3", 50)));
    EXPECT_EQ(readAll(path), line("headless-2", 50) + line("window-3", 50));
    EXPECT_EQ(readAll(file("moved.log")), line("headless-1", 600) + line("window-2", 100));
}

// Two writers taking turns at random: every line is kept exactly once, no
// file grows past the limit, and the oldest files beyond those kept go.
TEST_F(SharedLog, TwoWritersRotatingInTurnKeepEveryLine)
{
    constexpr uint64_t kLimit = 2000;
    for (const size_t kept : {size_t(400), size_t(2)}) {
        SCOPED_TRACE(kept);
        const fs::path dir = file("kept-" + std::to_string(kept));
        fs::create_directories(dir);
        const std::string path = (dir / "korvane.log").string();
        SharedLogFile a(path, kLimit, kept);
        SharedLogFile b(path, kLimit, kept);
        std::mt19937 random(7);
        std::map<std::string, int> written;
        for (int i = 0; i < 400; ++i) {
            const bool first = random() % 2 == 0;
            const std::string text = line((first ? "a-" : "b-") + std::to_string(i), 20 + random() % 300);
            ASSERT_TRUE((first ? a : b).append(text));
            written[text] = 0;
        }
        std::map<std::string, int> found;
        size_t files = 0;
        for (size_t index = 0; index <= kept + 1; ++index) {
            const fs::path p = SharedLogFile::rotatedName(path, index);
            if (!fs::exists(p))
                continue;
            ++files;
            EXPECT_LE(fs::file_size(p), kLimit) << p;
            const std::string text = readAll(p);
            for (size_t start = 0; start < text.size();) {
                const size_t end = text.find('\n', start);
                ASSERT_NE(end, std::string::npos);
                ++found[text.substr(start, end + 1 - start)];
                start = end + 1;
            }
        }
        EXPECT_FALSE(fs::exists(SharedLogFile::rotatedName(path, kept + 1)));
        for (const auto& [text, count] : found)
            EXPECT_EQ(count, 1) << text;
        if (kept == 2) {
            EXPECT_EQ(files, 3u);
        } else {
            EXPECT_GT(files, 20u);
            EXPECT_EQ(found.size(), written.size());
        }
    }
}

namespace {

// Runs `body` in a child process that is killed after 5 s; its exit code,
// or 128 plus the signal that ended it.
int exitOfChild(const std::function<int()>& body)
{
    const pid_t child = ::fork();
    if (child == 0) {
        ::alarm(5);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

// A path that leads to a stream (a link to a descriptor, as /dev/stderr
// is) is written in place however large the file behind it grows, and never
// rotated: a rotation would rename the link and put a regular file in its
// place for every later process. Only a descriptor the caller handed over
// is a log: another one of the process is refused, saying so.
TEST_F(SharedLog, ALinkToADescriptorIsWrittenInPlaceNeverRotated)
{
    const fs::path job = file("job.log");
    { std::ofstream(job) << line("earlier", 90); }
    const int fd = ::open(job.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    const fs::path link = file("stderr");
    fs::create_symlink("/proc/self/fd/" + std::to_string(fd), link);
    {
        SharedLogFile notHanded(link.string(), 100, 3);
        EXPECT_FALSE(notHanded.ensureOpen());
        EXPECT_EQ(notHanded.refusal(), "descriptor " + std::to_string(fd) + " was not handed to this run");
    }
    korvane::common::setHandedDescriptorRule([](int) { return std::string(); });
    {
        SharedLogFile log(link.string(), 100, 3);
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(log.append(line("line-" + std::to_string(i), 40)));
    }
    korvane::common::setHandedDescriptorRule(nullptr);
    ::close(fd);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_FALSE(fs::exists(fs::symlink_status(file("stderr.1"))));
    EXPECT_EQ(readAll(job), line("earlier", 90) + line("line-0", 40) + line("line-1", 40) + line("line-2", 40));
}

// A descriptor the caller handed for reading only (`5<file`) takes no log,
// though its entry would open the file again for writing; nor does a name
// that names a folder, and nothing is made for one.
TEST_F(SharedLog, AReadOnlyDescriptorOrAFolderNameIsRefusedSayingSo)
{
    const fs::path handed = file("ro.txt");
    { std::ofstream(handed) << "read only\n"; }
    const int fd = ::open(handed.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const std::string entry = "/proc/self/fd/" + std::to_string(fd);
    const std::string folder = file("made").string();
    const struct {
        std::string path;
        std::string refusal;
    } cases[] = {
        {entry, "descriptor " + std::to_string(fd) + " is open for reading only"},
        {folder + "/lg/", folder + "/lg/ names a folder; an output file needs a name without a trailing slash"},
        {folder + "/lg/.", folder + "/lg/. names a folder; an output file needs a file's name after its last slash"},
        {folder + "/lg/..", folder + "/lg/.. names a folder; an output file needs a file's name after its last slash"},
        {".", ". names the working folder; an output file needs a file's name"},
        {"..", ".. names the folder above the working folder; an output file needs a file's name"},
    };
    korvane::common::setHandedDescriptorRule([](int) { return std::string(); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        SharedLogFile log(c.path, 100, 3);
        EXPECT_FALSE(log.ensureOpen());
        EXPECT_EQ(log.refusal(), c.refusal);
        EXPECT_FALSE(log.append("a line\n"));
    }
    korvane::common::setHandedDescriptorRule(nullptr);
    ::close(fd);
    EXPECT_EQ(readAll(handed), "read only\n");
    EXPECT_FALSE(fs::exists(folder));
}

// A FIFO is a log only while someone reads it: without a reader the open
// fails at once (the program logs to the console then) instead of waiting
// for ever; with one the lines reach it. A folder is no log.
TEST_F(SharedLog, AFifoWithoutAReaderIsRefusedAtOnce)
{
    const fs::path fifo = file("log.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(exitOfChild([&] { return SharedLogFile(fifo.string(), 100, 3).ensureOpen() ? 1 : 0; }), 0);
    EXPECT_FALSE(SharedLogFile(tmp_.path().toStdString(), 100, 3).ensureOpen());

    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    {
        SharedLogFile log(fifo.string(), 100, 3);
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(log.append(line("line-" + std::to_string(i), 40)));
    }
    char buffer[512];
    const ssize_t n = ::read(reader, buffer, sizeof(buffer));
    ::close(reader);
    EXPECT_EQ(std::string(buffer, n > 0 ? size_t(n) : 0), line("line-0", 40) + line("line-1", 40) + line("line-2", 40));
    EXPECT_TRUE(fs::is_fifo(fifo));
}

// The user's own link to a regular file, in another folder: the lines go
// into that file, which is rotated where it stands (its rotated files
// beside it); the link stays a link to it and nothing is rotated beside
// the link.
TEST_F(SharedLog, TheUsersLinkToAFileLogsIntoItAndRotatesItWhereItStands)
{
    fs::create_directory(file("logs"));
    const fs::path real = file("logs/real.log");
    const fs::path link = file("korvane.log");
    fs::create_symlink(real, link);
    {
        SharedLogFile log(link.string(), 100, 3);
        for (int i = 0; i < 6; ++i)
            ASSERT_TRUE(log.append(line("line-" + std::to_string(i), 40)));
    }
    ASSERT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), real);
    EXPECT_EQ(readAll(real), line("line-4", 40) + line("line-5", 40));
    EXPECT_EQ(readAll(file("logs/real.1.log")), line("line-2", 40) + line("line-3", 40));
    EXPECT_EQ(readAll(file("logs/real.2.log")), line("line-0", 40) + line("line-1", 40));
    EXPECT_FALSE(fs::exists(fs::symlink_status(file("korvane.1.log"))));
}

// Another user swaps its folder on the log's path for its link to the
// user's own closed folder while the log is opened and written again and
// again: no line and no file ever lands in the user's folder.
TEST_F(SharedLog, AFolderSwappedForALinkOnThePathNeverLeadsTheLogElsewhere)
{
    if (const std::string why = korvane::test::whyNoOtherUser(); !why.empty())
        GTEST_SKIP() << why;
    const std::string root = tmp_.path().toStdString();
    ::chmod(root.c_str(), 0755);
    const std::string pub = root + "/pub";
    const std::string mine = root + "/mine";
    ASSERT_EQ(::mkdir(pub.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(pub.c_str(), 01777), 0);
    ASSERT_EQ(::mkdir(mine.c_str(), 0700), 0);
    { std::ofstream(mine + "/run.log") << "mine\n"; }
    const std::string att = pub + "/att";
    ASSERT_EQ(korvane::test::runAsOtherUser([&] {
                  return ::mkdir(att.c_str(), 0755) == 0 && ::mkdir((att + "/sub").c_str(), 0777) == 0
                                 && ::symlink(mine.c_str(), (att + "/lnk").c_str()) == 0
                             ? 0
                             : 1;
              }),
              0);
    korvane::test::ExchangeLoop swapper(att + "/sub", att + "/lnk");
    ASSERT_TRUE(swapper.running());
    int written = 0;
    for (int i = 0; i < 3000; ++i) {
        SharedLogFile log(att + "/sub/run.log", 1 << 20, 3);
        written += log.append(line("line-" + std::to_string(i), 40));
    }
    EXPECT_GT(swapper.stop(), 0);
    EXPECT_GT(written, 0);
    EXPECT_EQ(readAll(mine + "/run.log"), "mine\n");
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(mine))
        ++entries;
    EXPECT_EQ(entries, 1u);
    korvane::test::removeAsOtherUser(att);
}

// The user's link to a local log file stands on a share that stops
// answering: each line's look at the path waits at most its bound, and the
// lines go on into the open file meanwhile, one look outstanding at a time
// (one thread held).
TEST_F(SharedLog, LinesGoOnIntoTheOpenFileWhileItsPathDoesNotAnswer)
{
    korvane::test::StoppableShare share("korvane_log_path_share");
    if (!share.mounted())
        GTEST_SKIP() << "no FUSE mount to stop here: " << share.problem();
    const fs::path target = file("local.log");
    fs::create_symlink(target, share.source() / "run.log");
    SharedLogFile log((share.mountPoint() / "run.log").string(), 1 << 20, 2);
    ASSERT_TRUE(log.append(line("before", 40)));
    share.stop(10000);
    const size_t threadsBefore = korvane::common::lookThreadCount();
    std::string expected = line("before", 40);
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 200; ++i) {
        EXPECT_TRUE(log.append(line("stopped" + std::to_string(i), 40)));
        expected += line("stopped" + std::to_string(i), 40);
    }
    const auto took = std::chrono::steady_clock::now() - started;
    // The one look left outstanding holds one thread, however many lines ask.
    const size_t threadsAfter = korvane::common::lookThreadCount();
    share.resume();
    EXPECT_FALSE(share.watchdogFired());
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_LE(threadsAfter, threadsBefore + 1);
    std::printf("200 lines while the log's path does not answer: %lld ms, %zu look threads (%zu before)\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
                threadsAfter, threadsBefore);
    EXPECT_EQ(readAll(target), expected);
}

namespace {

// The descriptors of this process open on `path`.
size_t descriptorsOn(const fs::path& path)
{
    size_t open = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
        std::error_code readError;
        if (fs::read_symlink(entry.path(), readError) == path)
            ++open;
    }
    return open;
}

int terminationSignalCame()
{
    return SIGTERM;
}

// Whether a thread of this process is in system call `number` now.
bool aThreadIsInSystemCall(long number)
{
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
        std::ifstream in(task.path() / "syscall");
        std::string call;
        if (in >> call && call == std::to_string(number))
            return true;
    }
    return false;
}

} // namespace

// The log's first open on a share that does not answer gives up within its
// wait, sooner on a termination signal, and says so; the open that answers
// later closes the file it opened itself.
TEST_F(SharedLog, AnOpenOnAStoppedShareGivesUpWithinItsWaitOrAtASignal)
{
    korvane::test::StoppableShare share("korvane_log_open_share");
    if (!share.mounted())
        GTEST_SKIP() << "no FUSE mount to stop here: " << share.problem();
    const struct {
        int signal;
        std::chrono::milliseconds wait;
        std::chrono::milliseconds within;
        int error;
    } cases[] = {{0, std::chrono::milliseconds(200), std::chrono::milliseconds(1000), ETIMEDOUT},
                 {SIGTERM, std::chrono::milliseconds(5000), std::chrono::milliseconds(1000), EINTR}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signal);
        const fs::path path = share.mountPoint() / ("run" + std::to_string(n++) + ".log");
        SharedLogFile log(path.string(), 1 << 20, 2);
        share.stop(10000);
        if (c.signal != 0)
            korvane::common::setLookTerminationCheck(&terminationSignalCame);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_FALSE(log.ensureOpen(c.wait));
        const int error = errno;
        const auto took = std::chrono::steady_clock::now() - started;
        korvane::common::setLookTerminationCheck(nullptr);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(log.openEndedBySignal(), c.signal);
        EXPECT_FALSE(log.refusal().empty());
        EXPECT_GE(took, c.signal != 0 ? std::chrono::milliseconds(0) : c.wait);
        EXPECT_LT(took, c.within);
        // Asked again while that open is outstanding, it does not wait.
        const auto again = std::chrono::steady_clock::now();
        EXPECT_FALSE(log.ensureOpen(c.wait));
        EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::milliseconds(100));
        share.resume();
        EXPECT_FALSE(share.watchdogFired());
        // Once that open has answered the path opens again, and the file
        // it opened late is closed: the one open file left is the log's.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        bool opened = false;
        while (!(opened = log.ensureOpen()) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(opened);
        while (descriptorsOn(path) > 1 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(descriptorsOn(path), 1u);
    }
}

// The log file itself on a share that stops answering: a line waits at
// most its write wait, its write goes on alone on the file's writer thread
// (held in the share's write) and the lines after it are refused at once
// until that write has returned; then the file takes lines again.
TEST_F(SharedLog, ALineOnAStoppedShareWaitsItsBoundAndItsWriteGoesOnAlone)
{
    korvane::test::StoppableShare share("korvane_log_line_share");
    if (!share.mounted())
        GTEST_SKIP() << "no FUSE mount to stop here: " << share.problem();
    constexpr std::chrono::milliseconds kWriteWait{200};
    SharedLogFile log((share.mountPoint() / "run.log").string(), 1 << 20, 2, kWriteWait);
    ASSERT_TRUE(log.append(line("before", 40)));
    share.stop(10000);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(log.append(line("stopped", 40))) << "the write under way is one the file took";
    const auto firstTook = std::chrono::steady_clock::now() - started;
    const auto rest = std::chrono::steady_clock::now();
    int refused = 0;
    for (int i = 0; i < 100; ++i) {
        errno = 0;
        refused += log.appendWithin(line("refused", 40), kWriteWait) == 0 && errno == EAGAIN ? 1 : 0;
    }
    const auto restTook = std::chrono::steady_clock::now() - rest;
    const bool heldInTheWrite = aThreadIsInSystemCall(SYS_write);
    share.resume();
    EXPECT_FALSE(share.watchdogFired());
    EXPECT_LT(firstTook, kWriteWait + std::chrono::milliseconds(300));
    EXPECT_LT(restTook, std::chrono::milliseconds(100));
    EXPECT_EQ(refused, 100);
    EXPECT_TRUE(heldInTheWrite) << "no thread of the process is in the share's write";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    bool after = false;
    while (!(after = log.appendWithin(line("after", 40), kWriteWait) != 0) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(after);
    EXPECT_EQ(log.linesLostInFlight(), 0u);
    EXPECT_EQ(readAll(share.source() / "run.log"), line("before", 40) + line("stopped", 40) + line("after", 40));
}
