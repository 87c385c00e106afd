// The crash-report database over a folder and the handler start.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/CrashReportDatabase.h"
#include "platform/posix/CrashpadClient.h"
#include "support/TextFile.h"

namespace fs = std::filesystem;
using korvane::platform::CrashpadClient;
using korvane::platform::CrashReportDatabase;

namespace {

// Backdates the file's modification time, so the age rules can be tested without waiting. The time
// is built from the file clock, the one last_write_time takes.
void setAge(const fs::path& p, std::chrono::seconds age)
{
    fs::last_write_time(p, fs::file_time_type::clock::now() - age);
}

// The result points into `v`, so it is good only while that vector is unchanged. An absent id
// gives null, which callers assert against before reading fields.
const CrashReportDatabase::Report* find(const std::vector<CrashReportDatabase::Report>& v, const std::string& id)
{
    for (const auto& r : v) {
        if (r.id == id)
            return &r;
    }
    return nullptr;
}

std::string readAll(const std::string& path)
{
    // A file that cannot be opened gives an empty string rather than an exception, so a missing
    // output shows up as a failed comparison.
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A report id of the handler's form, distinct for each n.
std::string reportId(int n)
{
    char text[40];
    // The prefix has 24 characters and the zero-padded number 12, so 36 and the terminator fit in
    // the 40 bytes. For n = 1 the id ends in 000000000001.
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return text;
}

} // namespace

TEST(CrashReportDatabase, ListsReportsWithRecordsAndFileTimes)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const fs::path root = tmp.path().toStdString();
    auto db = CrashReportDatabase::initialize((root / "db").string());
    ASSERT_TRUE(db);
    // The "db" folder did not exist before, so initialize has to make it as well as its three
    // state folders.
    for (const char* sub : {"new", "pending", "completed"})
        EXPECT_TRUE(fs::is_directory(root / "db" / sub)) << sub;

    const std::string aaa = reportId(1), bbb = reportId(2), ccc = reportId(3), ddd = reportId(4),
                      eee = reportId(5);
    const fs::path pending = root / "db" / "pending";
    const fs::path completed = root / "db" / "completed";
    // This dump has no record. Its creation time must come from the file's own time, while its
    // size stays 0 although the file holds 5 bytes.
    korvane::test::writeTextFile(pending / (aaa + ".dmp"), "12345");
    setAge(pending / (aaa + ".dmp"), std::chrono::hours(2));
    korvane::test::writeTextFile(pending / (bbb + ".dmp"), "x");
    // The record differs from the file on purpose: 777 against a dump of 1 byte, and time 1000
    // against a file written just now. The values listed below can therefore come only from the
    // record.
    korvane::test::writeTextFile(pending / (bbb + ".meta"), "creation_time=1000\ntotal_size=777\nuploaded=1\nupload_attempts=3\n");
    korvane::test::writeTextFile(completed / (ccc + ".meta"), "creation_time=5\n"); // record without a dump
    korvane::test::writeTextFile(completed / (ddd + ".meta"), "creation_time=oops\ntotal_size=-1\n");
    korvane::test::writeTextFile(completed / (ddd + ".dmp"), "");
    // None of these four names may be listed: a wrong suffix, an id with a space, an id of another
    // shape, and one of the right shape in capital letters. The count of 2 for this folder depends
    // on it.
    korvane::test::writeTextFile(completed / "notes.txt", "ignored");
    korvane::test::writeTextFile(completed / "bad id.dmp", "ignored");
    korvane::test::writeTextFile(completed / "server-crash-2026.dmp", "ignored");
    korvane::test::writeTextFile(completed / "ABCDEF00-0000-4000-8000-000000000001.dmp", "ignored");

    std::vector<CrashReportDatabase::Report> p, c;
    ASSERT_TRUE(db->pendingReports(p));
    ASSERT_TRUE(db->completedReports(c));
    ASSERT_EQ(p.size(), 2u);
    ASSERT_EQ(c.size(), 2u);

    const auto* a = find(p, aaa);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->filePath, (pending / (aaa + ".dmp")).string());
    EXPECT_EQ(a->totalSize, 0u);
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    // Two hours are 7200 seconds. The 5 seconds of slack cover the time between backdating the
    // file and reading the clock here.
    EXPECT_NEAR(static_cast<double>(a->creationTime), static_cast<double>(now - 7200), 5.0);

    const auto* b = find(p, bbb);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->creationTime, 1000);
    EXPECT_EQ(b->totalSize, 777u);
    EXPECT_TRUE(b->uploaded);
    EXPECT_EQ(b->uploadAttempts, 3);

    const auto* cc = find(c, ccc);
    ASSERT_TRUE(cc);
    EXPECT_EQ(cc->creationTime, 5);
    // A record alone is enough to be listed, so a caller cannot take filePath as proof that a dump
    // exists.
    EXPECT_FALSE(fs::exists(cc->filePath));
    const auto* d = find(c, ddd);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->totalSize, 0u) << "unparsable fields keep their defaults";

    // Deletion takes only an id, not a state: this report lies in pending and the next in
    // completed. Dump and record go together.
    EXPECT_TRUE(db->deleteReport(bbb));
    EXPECT_FALSE(fs::exists(pending / (bbb + ".dmp")));
    EXPECT_FALSE(fs::exists(pending / (bbb + ".meta")));
    EXPECT_TRUE(db->deleteReport(ccc));
    EXPECT_FALSE(db->deleteReport(bbb)) << "already gone";
    // Joined to the completed folder, this text would lead to the dump of `aaa`. It must be
    // refused as an id, and the dump must still be there.
    EXPECT_FALSE(db->deleteReport("../pending/" + aaa));
    EXPECT_TRUE(fs::exists(pending / (aaa + ".dmp")));

    // A report that cannot be removed makes the deletion fail.
    fs::create_directories(completed / (eee + ".dmp") / "inside");
    EXPECT_FALSE(db->deleteReport(eee));
}

TEST(CrashReportDatabase, CleanRemovesOnlyOldLeftovers)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const fs::path root = tmp.path().toStdString();
    auto db = CrashReportDatabase::initialize(root.string());
    ASSERT_TRUE(db);
    const auto day = std::chrono::hours(24);
    const std::string old = reportId(1), fresh = reportId(2), orphan = reportId(3), young = reportId(4),
                      kept = reportId(5);

    korvane::test::writeTextFile(root / "new" / (old + ".dmp"), "x");
    setAge(root / "new" / (old + ".dmp"), day * 2);
    korvane::test::writeTextFile(root / "new" / (fresh + ".dmp"), "x");
    korvane::test::writeTextFile(root / "pending" / (orphan + ".meta"), "creation_time=1\n");
    // Both records in pending say creation_time=1, so only the file's age separates them: this one
    // is two days old and goes, the young one stays.
    setAge(root / "pending" / (orphan + ".meta"), day * 2);
    korvane::test::writeTextFile(root / "pending" / (young + ".meta"), "creation_time=1\n");
    korvane::test::writeTextFile(root / "completed" / (kept + ".meta"), "creation_time=1\n");
    korvane::test::writeTextFile(root / "completed" / (kept + ".dmp"), "x");
    // The record is as old as the orphan's, but its dump lies beside it, so it is no leftover.
    setAge(root / "completed" / (kept + ".meta"), day * 2);

    // The limit is one day in seconds. The two removed are the old dump in new and the orphaned
    // record; a second pass then finds nothing.
    EXPECT_EQ(db->cleanDatabase(86400), 2);
    EXPECT_FALSE(fs::exists(root / "new" / (old + ".dmp")));
    EXPECT_FALSE(fs::exists(root / "pending" / (orphan + ".meta")));
    EXPECT_TRUE(fs::exists(root / "new" / (fresh + ".dmp")));
    EXPECT_TRUE(fs::exists(root / "pending" / (young + ".meta")));
    EXPECT_TRUE(fs::exists(root / "completed" / (kept + ".meta")));
    EXPECT_EQ(db->cleanDatabase(86400), 0);
}

TEST(CrashReportDatabase, InitializeFailsOnAFile)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const fs::path file = fs::path(tmp.path().toStdString()) / "file";
    korvane::test::writeTextFile(file, "x");
    EXPECT_FALSE(CrashReportDatabase::initialize(file.string()));
    EXPECT_FALSE(CrashReportDatabase::initialize(""));
}

TEST(CrashpadClient, StartsHandlerWithItsArgumentsAndReportsExecFailure)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const std::string dir = tmp.path().toStdString();
    const std::string handler = dir + "/handler";
    const std::string out = dir + "/args.txt";
    // The script writes one argument per line to a temporary name and renames it when complete, so
    // the polling below cannot read half a list.
    korvane::test::writeTextFile(handler, "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > \"" + out + ".tmp\"\nmv \"" + out +
                           ".tmp\" \"" + out + "\"\n");
    ASSERT_EQ(chmod(handler.c_str(), 0755), 0);

    CrashpadClient client;
    ASSERT_TRUE(client.startHandler(handler, "/db", "/metrics", "", {{"k1", "v1"}, {"k2", "v 2"}},
                                    {"--no-rate-limit"}, true, false, {"/db/metadata.txt"}));
    EXPECT_GT(client.handlerPid(), 0);
    // Waits at most 500 times 10 ms, about 5 seconds. After that the comparison fails on empty
    // text instead of the test hanging.
    for (int i = 0; i < 500 && !fs::exists(out); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The order matters: the extra argument comes last, after the client's pid, which is this
    // test's own. "v 2" stays one argument despite its space.
    const std::string expected = "--database=/db\n--metrics-dir=/metrics\n--annotation=k1=v1\n"
                                 "--annotation=k2=v 2\n--attachment=/db/metadata.txt\n--client-pid=" +
                                 std::to_string(getpid()) + "\n--no-rate-limit\n";
    EXPECT_EQ(readAll(out), expected);

    // Descriptors of this process other than the standard streams stay behind.
    const int inherited = open(handler.c_str(), O_RDONLY);
    // Opened without O_CLOEXEC, the descriptor would survive an exec by itself, so "closed" below
    // shows that the start kept it back. Numbers under 3 are the standard streams.
    ASSERT_GE(inherited, 3);
    const std::string fdProbe = dir + "/fd-probe";
    const std::string fdOut = dir + "/fd.txt";
    korvane::test::writeTextFile(fdProbe, "#!/bin/sh\nif [ -e /proc/$$/fd/" + std::to_string(inherited) + " ]; then r=open; else r=closed; fi\n"
                       "echo $r > \"" + fdOut + ".tmp\"; mv \"" + fdOut + ".tmp\" \"" + fdOut + "\"\n");
    ASSERT_EQ(chmod(fdProbe.c_str(), 0755), 0);
    ASSERT_TRUE(client.startHandler(fdProbe, "/db", "/db", "", {}, {}, true, false, {}));
    for (int i = 0; i < 500 && !fs::exists(fdOut); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(readAll(fdOut), "closed\n");
    close(inherited);

    const std::string plain = dir + "/not-executable";
    korvane::test::writeTextFile(plain, "#!/bin/sh\n");
    ASSERT_EQ(chmod(plain.c_str(), 0644), 0);
    // Checked only where the system really denies execution, since that can depend on more than
    // the mode bits.
    if (access(plain.c_str(), X_OK) != 0) {
        EXPECT_FALSE(client.startHandler(plain, "/db", "/db", "", {}, {}, true, false, {}));
    }
    EXPECT_FALSE(client.startHandler(dir + "/missing", "/db", "/db", "", {}, {}, true, false, {}));
    EXPECT_FALSE(client.startHandler("", "/db", "/db", "", {}, {}, true, false, {}));
}

// A state folder that is a link leads outside the folder the database was
// given: it is neither listed, pruned nor cleaned, and the database does not
// open over it.
TEST(CrashReportDatabase, StateFoldersThatAreLinksAreNeverFollowed)
{
    for (const char* state : {"new", "pending", "completed"}) {
        SCOPED_TRACE(state);
        QTemporaryDir tmp;
        ASSERT_TRUE(tmp.isValid());
        const fs::path root = fs::path(tmp.path().toStdString()) / "db";
        const fs::path outside = fs::path(tmp.path().toStdString()) / "outside";
        fs::create_directories(outside);
        const std::string id = reportId(1);
        for (const char* suffix : {".dmp", ".meta"}) {
            // The files have a valid id and are 48 hours old, well past the 3600 seconds used
            // below. Following the link would list, delete or clean them.
            korvane::test::writeTextFile(outside / (id + suffix), "theirs");
            setAge(outside / (id + suffix), std::chrono::hours(48));
        }

        // Opened before the link took the folder's place.
        const auto opened = CrashReportDatabase::initialize(root.string());
        ASSERT_TRUE(opened);
        // The folder is still empty, so a plain remove takes it and frees the name for the link.
        fs::remove(root / state);
        fs::create_directory_symlink(outside, root / state);
        std::vector<CrashReportDatabase::Report> listed;
        if (std::string(state) == "pending")
            EXPECT_FALSE(opened->pendingReports(listed));
        if (std::string(state) == "completed")
            EXPECT_FALSE(opened->completedReports(listed));
        EXPECT_TRUE(listed.empty());
        EXPECT_FALSE(opened->deleteReport(id));
        EXPECT_EQ(opened->cleanDatabase(3600), 0);

        std::string why;
        EXPECT_FALSE(CrashReportDatabase::initialize(root.string(), &why));
        // The message must name the state folder concerned, not just the root.
        EXPECT_NE(why.find((root / state).string()), std::string::npos) << why;
        for (const char* suffix : {".dmp", ".meta"})
            EXPECT_EQ(readAll((outside / (id + suffix)).string()), "theirs");
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(root / state)));
    }
}
