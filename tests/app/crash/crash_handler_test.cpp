// Crash-report retention, the metadata file and the handler start.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "app/crash/CrashHandler.h"
#include "app/crash/CrashReportRetention.h"
#include "app/FormatByteSize.h"
#include "platform/posix/CrashReportDatabase.h"
#include "support/LogSince.h"
#include "support/EnvScope.h"

namespace fs = std::filesystem;
using korvane::platform::CrashReportDatabase;
using korvane::test::LogSince;
using korvane::test::SwitchScope;

namespace {

constexpr uint64_t kMiB = 1048576;

// A report id of the handler's form, distinct for each n.
std::string reportId(int n)
{
    // The number is padded to 12 digits, which makes 36 characters and a final NUL: n = 7 ends in
    // "000000000007".
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return text;
}

// A report in pending/ or completed/ with a recorded creation time and size;
// the dump file holds `fileBytes` bytes (none: no dump file).
void addReport(const fs::path& db, const std::string& state, const std::string& id, int64_t created,
               uint64_t recordedSize, std::optional<uint64_t> fileBytes)
{
    // The recorded size and the real file size are set apart, so that a test can tell which of the
    // two the retention code counts.
    fs::create_directories(db / state);
    std::ofstream(db / state / (id + ".meta"))
        << "creation_time=" << created << "\ntotal_size=" << recordedSize << "\n";
    if (fileBytes) {
        std::ofstream f(db / state / (id + ".dmp"), std::ios::binary);
        // Seeking to the last position and writing one byte gives a file of exactly `fileBytes`
        // bytes without writing the rest. For 0 no byte is written and the file stays empty.
        f.seekp(static_cast<std::streamoff>(*fileBytes) - 1);
        if (*fileBytes > 0)
            f.put('\0');
    }
}

std::string readText(const fs::path& p)
{
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A final newline ends the last line and does not add an empty one: "a\nb\n" gives two lines.
// Empty lines in the middle are kept, so the line counts checked below are exact.
std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        const size_t nl = text.find('\n', start);
        out.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
        start = nl == std::string::npos ? text.size() : nl + 1;
    }
    return out;
}

// The lines of `log` that start with "Crashpad ".
std::vector<std::string> crashpadLines(const LogSince& log)
{
    std::vector<std::string> out;
    for (const auto& l : log.lines())
        if (l.rfind("Crashpad ", 0) == 0)
            out.push_back(l);
    return out;
}

} // namespace

TEST(FormatByteSize, UnitsAndRounding)
{
    // The unit steps up at exactly 1024, so 1023 stays in bytes. TB is the largest unit: 2^50
    // bytes stay "1024.00 TB", and the largest 64-bit value, just under 2^64, rounds to 2^24 =
    // 16777216 TB.
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "0.00 B"},
        {1023, "1023.00 B"},
        {1024, "1.00 KB"},
        {1536, "1.50 KB"},
        {10 * kMiB, "10.00 MB"},
        {(1ull << 30) * 3 / 2, "1.50 GB"},
        {1ull << 40, "1.00 TB"},
        {1ull << 50, "1024.00 TB"},
        {UINT64_MAX, "16777216.00 TB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(korvane::app::formatByteSize(bytes), text) << bytes;
}

TEST(CrashHandlerSettings, LimitsFromEnvironment)
{
    // Text that is no number leaves the default of 50 reports or 1024 MiB. Negative values differ:
    // a report count of -1 is kept as it is, while a total of -5 becomes 0. Spaces around a number
    // are accepted. For cleaning, "0" turns it off, and "5", an empty value and "0x1" leave it on.
    struct Case {
        const char* reports; // null: unset
        const char* totalMb;
        const char* clean;
        int32_t maxReports;
        int64_t maxTotalBytes;
        bool cleanOrphaned;
    } cases[] = {
        {nullptr, nullptr, nullptr, 50, 1024 * int64_t(kMiB), true},
        {"7", "3", "0", 7, 3 * int64_t(kMiB), false},
        {"0", "0", "5", 0, 0, true},
        {"abc", "-5", "", 50, 0, true},
        {"-1", "x", "0x1", -1, 1024 * int64_t(kMiB), true},
        {"  12 ", "2047", "1", 12, 2047 * int64_t(kMiB), true},
    };
    for (const Case& c : cases) {
        // All three variables are set or unset for each row, so values from the environment of the
        // test run cannot leak in.
        SwitchScope env({{"KORVANE_CRASH_MAX_REPORTS", c.reports},
                         {"KORVANE_CRASH_MAX_TOTAL_MB", c.totalMb},
                         {"KORVANE_CRASH_CLEAN_ON_START", c.clean}});
        const CrashHandlerSettings s = crashHandlerSettingsFromEnvironment("/dumps");
        EXPECT_EQ(s.dumpPath, "/dumps");
        EXPECT_EQ(s.maxReports, c.maxReports) << (c.reports ? c.reports : "<unset>");
        EXPECT_EQ(s.maxTotalBytes, c.maxTotalBytes) << (c.totalMb ? c.totalMb : "<unset>");
        EXPECT_EQ(s.cleanOrphaned, c.cleanOrphaned) << (c.clean ? c.clean : "<unset>");
    }
}

TEST(CrashReportRetention, SixtyReportsOfOneMebibyteKeepTheNewestFifty)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const fs::path db = tmp.path().toStdString();
    // Interleave the two states so the order comes from the times only.
    for (int i = 0; i < 60; ++i) {
        // Times fall as i rises: report 0 gets 1590 and report 59 gets 1000. The dump files hold
        // 16 bytes but the records say 1 MiB, so the logged totals show that a recorded size wins
        // over the file's.
        addReport(db, i % 2 ? "pending" : "completed", reportId(i), 1000 + (59 - i) * 10, kMiB,
                  uint64_t(16));
    }
    auto database = CrashReportDatabase::initialize(db.string());
    ASSERT_TRUE(database);
    LogSince log;
    // The default settings allow 50 reports and 1 GiB. Sixty reports of 1 MiB stay far below the
    // size limit, so the count alone decides and ten go, 10 * 1048576 = 10485760 bytes.
    applyCrashReportRetention(*database, CrashHandlerSettings{});
    EXPECT_EQ(crashpadLines(log), (std::vector<std::string>{
                                      "Crashpad pruned reports count=10 bytes=10485760 (10.00 MB)",
                                      "Crashpad retained reports count=50 bytes=52428800 (50.00 MB)",
                                  }));
    // Reports 50..59 carry the oldest times.
    for (int i = 0; i < 60; ++i) {
        // The folder has to follow the same odd and even rule as above, or the check would look in
        // the wrong place.
        const std::string state = i % 2 ? "pending" : "completed";
        EXPECT_EQ(fs::exists(db / state / (reportId(i) + ".meta")), i < 50) << i;
    }
}

TEST(CrashReportRetention, LimitsAndSizeRules)
{
    // The sizes count as 3, 2, 0 and 1 MiB, 6 in all. Both the count limit of 2 and the size limit
    // of 2 MiB drop the two oldest, 5 MiB: after the first, 3 MiB are left, which is still too
    // much, and after the second 1 MiB. A total equal to the limit is kept, and a limit of 0 or a
    // negative size means no limit.
    struct Case {
        const char* what;
        int32_t maxReports;
        int64_t maxTotalBytes;
        std::vector<std::string> expected;
    } cases[] = {
        // Reports: 3 MiB recorded, recorded 0 with a 2 MiB file, recorded 0
        // without a file, 1 MiB recorded; oldest first.
        {"no limits", 0, 0, {"Crashpad retained reports count=4 bytes=6291456 (6.00 MB)"}},
        {"count limit", 2, 0,
         {"Crashpad pruned reports count=2 bytes=5242880 (5.00 MB)",
          "Crashpad retained reports count=2 bytes=1048576 (1.00 MB)"}},
        {"size limit", 0, 2 * int64_t(kMiB),
         {"Crashpad pruned reports count=2 bytes=5242880 (5.00 MB)",
          "Crashpad retained reports count=2 bytes=1048576 (1.00 MB)"}},
        {"size limit met exactly", 10, 6 * int64_t(kMiB),
         {"Crashpad retained reports count=4 bytes=6291456 (6.00 MB)"}},
        {"negative size limit", 0, -5, {"Crashpad retained reports count=4 bytes=6291456 (6.00 MB)"}},
    };
    for (const Case& c : cases) {
        QTemporaryDir tmp;
        ASSERT_TRUE(tmp.isValid());
        const fs::path db = tmp.path().toStdString();
        addReport(db, "completed", reportId(1), 10, 3 * kMiB, uint64_t(1));
        // A recorded size of 0 makes the size of the dump file count instead.
        addReport(db, "pending", reportId(2), 20, 0, 2 * kMiB);
        // With neither a recorded size nor a file, the report adds 0 bytes but still counts as one
        // report.
        addReport(db, "pending", reportId(3), 30, 0, std::nullopt);
        addReport(db, "completed", reportId(4), 40, kMiB, uint64_t(1));
        auto database = CrashReportDatabase::initialize(db.string());
        ASSERT_TRUE(database);
        CrashHandlerSettings s;
        s.maxReports = c.maxReports;
        s.maxTotalBytes = c.maxTotalBytes;
        // With cleaning off, the report without a dump file is not at risk of being taken for an
        // orphan, so the numbers come from the limits alone.
        s.cleanOrphaned = false;
        LogSince log;
        applyCrashReportRetention(*database, s);
        EXPECT_EQ(crashpadLines(log), c.expected) << c.what;
    }
}

// Three records meet a limit of one report. The orphan goes in the cleaning step, which runs
// first, so two are left and the older one, `stuck`, is due for pruning. Its deletion fails, and
// pruning ends there instead of moving on to the newer `next`.
TEST(CrashReportRetention, FailedDeletionStopsPruningAndStaleRecordsAreCounted)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const fs::path db = tmp.path().toStdString();
    const std::string stuck = reportId(1), next = reportId(2), orphan = reportId(3);
    addReport(db, "pending", stuck, 10, kMiB, std::nullopt);
    // A folder that is not empty takes the place of the dump file, so removing it as a file fails,
    // even for root.
    fs::create_directories(db / "pending" / (stuck + ".dmp") / "in-the-way");
    addReport(db, "pending", next, 20, kMiB, uint64_t(1));
    addReport(db, "pending", orphan, 5, 0, std::nullopt);
    // Sets the age of the record two days back, so that it looks like a leftover and not like a
    // report still being written.
    fs::last_write_time(db / "pending" / (orphan + ".meta"), fs::file_time_type::clock::now() - std::chrono::hours(48));
    auto database = CrashReportDatabase::initialize(db.string());
    ASSERT_TRUE(database);
    CrashHandlerSettings s;
    s.maxReports = 1;
    LogSince log;
    applyCrashReportRetention(*database, s);
    const auto lines = log.lines();
    // The whole log is compared, so a line about pruned reports would fail the test. Both reports
    // left still count with 1 MiB each, 2097152 bytes.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Crashpad cleaned stale records count=1",
                         "Crashpad failed to delete old report during pruning size=1048576 (1.00 MB)",
                         "Crashpad retained reports count=2 bytes=2097152 (2.00 MB)",
                     }));
    EXPECT_TRUE(fs::exists(db / "pending" / (next + ".dmp")));
    // The record of the report that could not be deleted stays too, so a later run still finds it.
    EXPECT_TRUE(fs::exists(db / "pending" / (stuck + ".meta")));
}

class CrashReporterStart : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        // Neither of the two levels exists yet, so a successful start also shows that missing
        // parent folders are made.
        dumpDir = tmp.filePath("dumps/nested");
        handler = tmp.filePath("bin/korvane_crashpad_handler");
        argsFile = tmp.filePath("handler-args.txt");
        settings.dumpPath = dumpDir;
    }

    // The handler is a shell script that writes its arguments one per line. It writes to a ".tmp"
    // name and renames at the end, so `argsFile` is complete from the moment it exists;
    // `handlerArgs` relies on that when it waits for the file.
    void installHandler()
    {
        QDir().mkpath(tmp.filePath("bin"));
        std::ofstream(handler.toStdString())
            << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > \"" << argsFile.toStdString()
            << ".tmp\"\nmv \"" << argsFile.toStdString() << ".tmp\" \"" << argsFile.toStdString() << "\"\n";
        // A file written through a stream has no execute permission, and the handler could not be
        // started without it.
        ASSERT_EQ(chmod(handler.toLocal8Bit().constData(), 0755), 0);
    }

    // The handler is a process of its own and may finish after the start has returned, so this
    // waits up to 500 * 10 ms = 5 seconds. If the file does not come, the text read is empty and
    // so is the list, and the comparison in the test fails.
    std::vector<std::string> handlerArgs()
    {
        for (int i = 0; i < 500 && !QFile::exists(argsFile); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return splitLines(readText(argsFile.toStdString()));
    }

    QTemporaryDir tmp;
    QString dumpDir, handler, argsFile;
    CrashHandlerSettings settings;
};

// The handler is left out on purpose. A report that the limits would prune is put in place first,
// so that its survival shows the start gave up before touching the folder.
TEST_F(CrashReporterStart, MissingHandlerStopsBeforeRetentionAndMetadata)
{
    addReport(dumpDir.toStdString(), "pending", reportId(1), 1, kMiB, uint64_t(1));
    settings.maxReports = 0;
    settings.maxTotalBytes = 1; // would prune if retention ran
    LogSince log;
    EXPECT_FALSE(initCrashHandlerWith(settings, handler));
    // The full log is compared, so any line from retention or the metadata step would fail here.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "Crashpad handler not found at:" + handler.toStdString(),
                               "Please ensure korvane_crashpad_handler is in the same directory as the executable.",
                               "Failed to initialize crash handler.",
                           }));
    EXPECT_FALSE(QFile::exists(dumpDir + "/metadata.txt"));
    EXPECT_TRUE(QFile::exists(dumpDir + "/pending/" + QString::fromStdString(reportId(1)) + ".meta"));
}

// Compares the complete log in order, which fixes the sequence: retention first, then the metadata
// file, then the handler. The metadata has to exist before the handler starts, because its path is
// passed as an attachment.
TEST_F(CrashReporterStart, HandlerStartsAfterRetentionWithMetadataAndArguments)
{
    installHandler();
    LogSince log;
    ASSERT_TRUE(initCrashHandlerWith(settings, handler));
    const std::string dump = dumpDir.toStdString();
    const std::string meta = dump + "/metadata.txt";
    // The settings are the defaults, so 1024 MiB shows as 1073741824. The line on retained reports
    // is logged even when there are none.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "Crashpad retention config: maxReports=50 maxTotalBytes=1073741824 cleanOrphaned=1",
                               "Crashpad retained reports count=0 bytes=0 (0.00 B)",
                               "Metadata file created at: " + meta,
                               "Crashpad initialized successfully",
                               "Crash dumps will be saved to:" + dump,
                               "Handler path:" + handler.toStdString(),
                               "Crash handler initialized. Dumps at: " + dump,
                           }));

    const auto lines = splitLines(readText(meta));
    // Stops the test on a wrong count, since the lines are then read by index.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "version=0.5.2.26101201");
    EXPECT_EQ(lines[1], "commit=532633de");
    EXPECT_EQ(lines[2], "product=KORVANE Ruro");
    EXPECT_EQ(lines[3], "company=Korvane");
    // "timestamp=" is 10 characters long, so the rest of the line is the ISO date to parse.
    EXPECT_TRUE(QDateTime::fromString(QString::fromStdString(lines[4].substr(10)), Qt::ISODate).isValid())
        << lines[4];
    EXPECT_EQ(lines[4].substr(0, 10), "timestamp=");
    EXPECT_EQ(lines[5], "platform=Linux");

    const auto args = handlerArgs();
    // The order is part of the check: the annotations come sorted by key. The dump folder serves
    // both as database and as metrics folder, and the client is this test process.
    EXPECT_EQ(args, (std::vector<std::string>{
                        "--database=" + dump,
                        "--metrics-dir=" + dump,
                        "--annotation=commit=532633de",
                        "--annotation=company=Korvane",
                        "--annotation=product=KORVANE Ruro",
                        "--annotation=version=0.5.2.26101201",
                        "--attachment=" + meta,
                        "--client-pid=" + std::to_string(getpid()),
                        "--no-rate-limit",
                    }));
}

// The program ignores SIGPIPE; the handler it starts gets the default
// back, as any program started from a shell has it.
TEST_F(CrashReporterStart, TheHandlerStartsWithSigpipeAtItsDefault)
{
    // This handler reports its own signal state instead of its arguments: $$ is the process id of
    // the script's shell, and the SigIgn line in /proc lists the signals that process ignores. The
    // same rename as in `installHandler` lets `handlerArgs` wait for it.
    QDir().mkpath(tmp.filePath("bin"));
    std::ofstream(handler.toStdString()) << "#!/bin/sh\ngrep SigIgn /proc/$$/status > \"" << argsFile.toStdString()
                                         << ".tmp\"\nmv \"" << argsFile.toStdString() << ".tmp\" \""
                                         << argsFile.toStdString() << "\"\n";
    ASSERT_EQ(chmod(handler.toLocal8Bit().constData(), 0755), 0);
    // An ignored signal stays ignored across exec, so the handler would inherit this setting
    // unless the start code resets it.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction before = {};
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &before), 0);
    // The result is kept and checked after the old action is back, so that a failed check does not
    // leave SIGPIPE ignored for the tests that follow.
    const bool started = startCrashReporter(settings, handler);
    ::sigaction(SIGPIPE, &before, nullptr);
    ASSERT_TRUE(started);
    const auto lines = handlerArgs();
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_EQ(lines[0].rfind("SigIgn:", 0), 0u) << lines[0];
    // The text after "SigIgn:" is a hexadecimal mask in which bit n - 1 stands for signal n.
    // SIGPIPE is 13 on Linux, so bit 12, the value 0x1000, has to be clear.
    const unsigned long long ignored = std::stoull(lines[0].substr(7), nullptr, 16);
    EXPECT_EQ((ignored >> (SIGPIPE - 1)) & 1, 0u) << lines[0];
}

TEST_F(CrashReporterStart, FolderFailuresAreReported)
{
    installHandler();
    // A plain file in the middle of the path makes it impossible to create the folder below it,
    // whatever rights the test runs with.
    std::ofstream(tmp.filePath("a-file").toStdString()) << "x";
    struct Case {
        QString path;
        std::string warning;
    } cases[] = {
        {"   ", "Crashpad dump path is empty"},
        {"", "Crashpad dump path is empty"},
        {tmp.filePath("a-file/below"), "Failed to create dump directory:" + tmp.filePath("a-file/below").toStdString()},
    };
    for (const Case& c : cases) {
        settings.dumpPath = c.path;
        LogSince log;
        // Calls the inner step directly, so the log holds just the one warning, without the
        // closing "Failed to initialize crash handler." that `initCrashHandlerWith` adds.
        EXPECT_FALSE(startCrashReporter(settings, handler));
        EXPECT_EQ(log.lines(), std::vector<std::string>{c.warning});
    }
    // A working handler is installed, so a missing file here means that it was not started.
    EXPECT_FALSE(QFile::exists(argsFile));
}

// A dump folder named by the user may hold files of their own: only the
// handler's names are pruned, cleaned or rewritten.
TEST_F(CrashReporterStart, UserFilesInTheDumpFolderSurvive)
{
    installHandler();
    const fs::path db = dumpDir.toStdString();
    const std::string upper = "ABCDEF00-0000-4000-8000-000000000001";
    // The names are near misses of the handler's own: an id in capital letters, an extra ending,
    // another extension, or no id at all, in each folder the handler uses. "metadata.txt" has the
    // right name but not the program's content.
    const std::string foreign[] = {
        "new/chapter1.txt",
        "new/notes.dmp",
        "new/" + upper + ".dmp",
        "new/" + reportId(7) + ".dmp.part",
        "completed/server-crash-2026.dmp",
        "completed/server-crash-2026.meta",
        "pending/backup.meta",
        "pending/" + reportId(8) + ".txt",
        "pending/" + reportId(9) + ".meta.bak",
        "outside.bin",
        "metadata.txt",
    };
    for (const auto& name : foreign) {
        fs::create_directories((db / name).parent_path());
        std::ofstream(db / name) << "mine: " << name;
        // Two days old, the same age as the leftover below that is removed, so it is the name and
        // not the age that saves these files.
        fs::last_write_time(db / name, fs::file_time_type::clock::now() - std::chrono::hours(48));
    }
    // A link under a report's name, to a file of the user's.
    fs::create_symlink(db / "outside.bin", db / "completed" / (reportId(10) + ".dmp"));
    // The handler's own leftovers go.
    addReport(db, "pending", reportId(1), 10, kMiB, uint64_t(1));
    // A dump in new/ under a proper report id is a leftover of the handler. It differs from the
    // files above in its name alone.
    std::ofstream(db / "new" / (reportId(2) + ".dmp")) << "x";
    fs::last_write_time(db / "new" / (reportId(2) + ".dmp"), fs::file_time_type::clock::now() - std::chrono::hours(48));
    settings.maxReports = 0;
    // One byte in total is less than any real report needs, so the 1 MiB report has to be pruned;
    // the count limit of 0 is off.
    settings.maxTotalBytes = 1;

    LogSince log;
    ASSERT_TRUE(initCrashHandlerWith(settings, handler));
    for (const auto& name : foreign)
        EXPECT_EQ(readText(db / name), "mine: " + name) << name;
    // symlink_status looks at the link itself. The check on "outside.bin" above covers its target.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(db / "completed" / (reportId(10) + ".dmp"))));
    EXPECT_FALSE(fs::exists(db / "pending" / (reportId(1) + ".dmp")));
    EXPECT_FALSE(fs::exists(db / "new" / (reportId(2) + ".dmp")));
    const auto lines = crashpadLines(log);
    // A count of 0 shows that the user's ".meta" files in completed/ and pending/ are not taken
    // for reports.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Crashpad retained reports count=0 bytes=0 (0.00 B)"),
              lines.end());
    const auto args = handlerArgs();
    for (const auto& a : args)
        EXPECT_EQ(a.rfind("--attachment=", 0), std::string::npos) << "the user's metadata.txt is not sent: " << a;

    // A metadata file of an earlier start is the program's and is renewed.
    const std::string earlier = "version=0.5.2.26101201\ncommit=532633de\nproduct=KORVANE Ruro\n"
                                "company=Korvane\ntimestamp=2020-01-01T00:00:00\nplatform=Linux\n";
    // Replaces the user's text with the exact form the program writes, which makes the file the
    // program's own for the next start.
    std::ofstream(db / "metadata.txt", std::ios::trunc) << earlier;
    QFile::remove(argsFile);
    ASSERT_TRUE(initCrashHandlerWith(settings, handler));
    // Version, commit, product and company are those of the running program, so the difference
    // comes from the time stamp of 2020 being renewed.
    EXPECT_NE(readText(db / "metadata.txt"), earlier);
    EXPECT_EQ(splitLines(readText(db / "metadata.txt")).size(), 6u);
}

// A "metadata.txt" is the program's own only in the exact form it writes; any
// other file of that name is the user's and stays as it is.
TEST_F(CrashReporterStart, OnlyTheProgramsOwnMetadataIsRewritten)
{
    installHandler();
    const fs::path db = dumpDir.toStdString();
    fs::create_directories(db);
    // Version and commit differ from the current ones, as after an update: the form of the six
    // lines decides, not these two values.
    const std::string own = "version=0.5.1.1\ncommit=abc\nproduct=KORVANE Ruro\ncompany=Korvane\n"
                            "timestamp=2020-01-01T00:00:00\nplatform=Linux\n";
    // Each refused row breaks one part of the form: the number of lines, their order, the final
    // newline, the product name or a time stamp that can be parsed.
    struct Case {
        const char* what;
        std::string text;
        bool rewritten;
    } cases[] = {
        {"an earlier start's", own, true},
        {"two of the keys", "product=KORVANE Ruro\nversion=1\n", false},
        {"the lines in another order",
         "commit=abc\nversion=0.5.1.1\nproduct=KORVANE Ruro\ncompany=Korvane\ntimestamp=2020-01-01T00:00:00\n"
         "platform=Linux\n",
         false},
        {"a seventh line", own + "notes=mine\n", false},
        {"the last line not ended", own.substr(0, own.size() - 1), false},
        {"another product", "version=1\ncommit=abc\nproduct=Other\ncompany=Korvane\ntimestamp=2020-01-01T00:00:00\n"
                            "platform=Linux\n", false},
        {"no time stamp", "version=1\ncommit=abc\nproduct=KORVANE Ruro\ncompany=Korvane\ntimestamp=soon\n"
                          "platform=Linux\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row overwrites the file in the same folder, so what an earlier start left there
        // does not matter.
        std::ofstream(db / "metadata.txt", std::ios::trunc | std::ios::binary) << c.text;
        LogSince log;
        // A foreign metadata file is no reason to fail: the start succeeds in every row, and the
        // refusal shows in the log alone.
        ASSERT_TRUE(initCrashHandlerWith(settings, handler));
        const std::string now = readText(db / "metadata.txt");
        if (c.rewritten) {
            // The time stamp of 2020 makes sure that a rewritten file differs from the old text.
            EXPECT_NE(now, c.text);
            EXPECT_EQ(splitLines(now).size(), 6u);
        } else {
            EXPECT_EQ(now, c.text);
            EXPECT_TRUE(log.contains("Crash metadata not written, the file is not the program's: "));
        }
    }

    // A link at the name is neither followed nor replaced.
    const fs::path target = db.parent_path() / "elsewhere.txt";
    // The target holds text that would be rewritten in a plain file, so it can stay unchanged only
    // because of the link.
    std::ofstream(target) << own;
    fs::remove(db / "metadata.txt");
    fs::create_symlink(target, db / "metadata.txt");
    ASSERT_TRUE(initCrashHandlerWith(settings, handler));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(db / "metadata.txt")));
    EXPECT_EQ(readText(target), own);
}

// A report folder whose pending/ is a link into someone else's folder: the
// reports there are not pruned, and no handler writes through the link.
TEST_F(CrashReporterStart, ALinkedStateFolderIsNeitherPrunedNorUsed)
{
    installHandler();
    const fs::path db = dumpDir.toStdString();
    const fs::path outside = fs::path(tmp.path().toStdString()) / "outside";
    // `addReport` puts the files in a subfolder named after the state, so passing the parent and
    // "outside" places them directly in `outside`, where the link will lead.
    addReport(outside.parent_path(), "outside", reportId(1), 10, kMiB, uint64_t(1));
    fs::create_directories(db);
    fs::create_directory_symlink(outside, db / "pending");
    settings.maxReports = 0;
    // The limits would prune this report if the link were followed, so its two files show whether
    // that happened.
    settings.maxTotalBytes = 1;
    LogSince log;
    // A linked state folder ends the whole start, unlike a linked metadata file, which is just
    // left alone.
    EXPECT_FALSE(initCrashHandlerWith(settings, handler));
    // The message names the linked folder itself and not the dump folder, so the user can see
    // which entry is in the way.
    EXPECT_TRUE(log.contains("Crash report database not opened: not a folder of its own (a link or a file): "
                             + (db / "pending").string()));
    EXPECT_TRUE(fs::exists(outside / (reportId(1) + ".dmp")));
    EXPECT_TRUE(fs::exists(outside / (reportId(1) + ".meta")));
    EXPECT_FALSE(QFile::exists(argsFile)) << "no handler started";
}
