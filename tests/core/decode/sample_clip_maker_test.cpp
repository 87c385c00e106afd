// The sample clip maker that the main job runs: its arguments. An option it
// does not know never becomes the name of a clip.
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "support/ChildProcess.h"

using korvane::test::ChildCommand;
using korvane::test::ChildResult;
using korvane::test::runChild;

// Each row is one run of the helper program, judged by its exit code, the files it leaves and its
// output. Help requests end with 0 and print usage on stdout, while a missing path ends with 64
// and prints it on stderr.
TEST(SampleClipMaker, OptionsAreReadAndUnknownOnesRefused)
{
    struct Case {
        const char* what;
        QStringList args;
        int exitCode;
        // A null here demands an empty directory, whereas a null in the two text fields below just
        // skips that check.
        const char* written;   // the file the run makes; null: none
        const char* printed;   // on stdout
        const char* complaint; // on stderr
    } cases[] = {
        {"help", {"--help"}, 0, nullptr, "usage: ", nullptr},
        {"short help after a path", {"a.krvc", "-h"}, 0, nullptr, "usage: ", nullptr},
        {"unknown option", {"--frames=2", "a.krvc"}, 64, nullptr, nullptr, "unknown option --frames=2"},
        {"unknown short option", {"a.krvc", "-x"}, 64, nullptr, nullptr, "unknown option -x"},
        {"a number that is not whole", {"a.krvc", "2x", "64", "32"}, 64, nullptr, nullptr, "frames 1..10000"},
        {"no path", {}, 64, nullptr, nullptr, "usage: "},
        {"small clip", {"a.krvc", "2", "64", "32"}, 0, "a.krvc", "a.krvc: 2 frames of 64x32", nullptr},
        {"a name starting with a dash after --", {"--", "-b.krvc", "1", "64", "32"}, 0, "-b.krvc",
         "-b.krvc: 1 frames of 64x32", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new directory for each row keeps files of an earlier run out of the listing below.
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        ChildCommand command;
        command.program = QStringLiteral(KORVANE_TEST_HELPER_DIR "/krvc_sample_clip");
        command.args = c.args;
        // The clip names in the rows are relative, so the working directory decides where the clip
        // lands.
        command.workDir = dir.path();
        const ChildResult r = runChild(command);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err.constData();
        // Hidden files are listed too, so a stray dot file also fails the row.
        const QStringList made = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
        if (c.written) {
            EXPECT_EQ(made, QStringList{c.written});
            // Both writing rows use 64x32 frames, so the file must be larger than 2048 bytes.
            EXPECT_GT(QFileInfo(dir.filePath(c.written)).size(), 64 * 32);
        } else {
            EXPECT_TRUE(made.isEmpty()) << made.join(' ').toStdString();
        }
        if (c.printed)
            EXPECT_TRUE(r.out.contains(c.printed)) << r.out.constData();
        if (c.complaint)
            EXPECT_TRUE(r.err.contains(c.complaint)) << r.err.constData();
    }
}
