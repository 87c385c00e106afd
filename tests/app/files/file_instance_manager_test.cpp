/*
 * Tests the in-memory list of opened clips and the settings around it: which paths are accepted,
 * how records, the current file and the recent list change together, and how cache settings and
 * folders are chosen. The list tests build clips in a temporary folder, hand their paths to a
 * manager and read the outcome back through its accessors, the error string or the captured log.
 * The settings tests need no clips: they work on path text and on environment variables, which
 * must be in place before the manager or the child process starts.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstring>
#include <regex>
#include <unistd.h>

#include "FilesTestUtil.h"
#include "app/files/FileInstanceDirs.h"
#include "app/files/CanonicalPath.h"
#include "support/ChildProcess.h"
#include "support/EnvScope.h"
#include "support/LogCapture.h"

using korvane::test::SwitchScope;
using korvane::test::LogCapture;
using namespace files_test;
namespace fs = std::filesystem;

namespace {

class FileList : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        // Records hold canonical paths, so the root is resolved first. If the temporary folder lay
        // behind a link, strings built from an unresolved root would not equal the stored ones.
        root = fs::canonical(tmp.path().toStdString());
        LogCapture::reset();
    }
    QTemporaryDir tmp;
    fs::path root;
};

// Accepts a lower-case version 4 UUID only: the third group must start with 4 and the fourth with
// 8, 9, a or b, which hold the version and variant bits.
bool isClipId(const std::string& id)
{
    static const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    return std::regex_match(id, form);
}

} // namespace

TEST_F(FileList, RefusesWhatIsNotAClip)
{
    auto m = makeManager();
    writeText(root / "notes.txt", "x");
    // A folder with the right extension shows that the name alone does not make a clip.
    fs::create_directory(root / "folder.krvc");
    const std::string clip = makeClip(root / "a.krvc");
    fs::create_symlink(clip, root / "link.krvc");

    for (const fs::path& p : {root / "notes.txt", root / "missing.krvc", root / "folder.krvc"}) {
        // Declared inside the loop so that a message left by one path cannot satisfy the check for
        // the next.
        std::string error;
        EXPECT_EQ(m->addFile(p.string(), error), -1) << p;
        EXPECT_EQ(error, "Unsupported source type");
    }
    EXPECT_EQ(m->fileCount(), 0);
    EXPECT_TRUE(m->recentFileList().empty());

    // A link is followed to its clip before the type is tested.
    std::string error;
    EXPECT_EQ(m->addFile((root / "link.krvc").string(), error), 0) << error;
    EXPECT_EQ(m->fileAt(0)->filePath, clip);
}

TEST_F(FileList, SameClipTwiceGetsTwoInstances)
{
    auto m = makeManager();
    const std::string clip = makeClip(root / "A001.KRVC");
    // Filled beforehand to prove that a successful add clears the text.
    std::string error = "stale";
    // Taken before the add and in whole seconds, so the import time can equal it but not be
    // smaller.
    const auto before = static_cast<uint64_t>(time(nullptr));
    EXPECT_EQ(m->addFile(clip, error), 0);
    EXPECT_TRUE(error.empty());
    EXPECT_EQ(m->addFile(clip, error), 1);

    const FileInstance* a = m->fileAt(0);
    const FileInstance* b = m->fileAt(1);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->sourceImportIndex, 0);
    EXPECT_EQ(b->sourceImportIndex, 1);
    EXPECT_TRUE(isClipId(a->clipId)) << a->clipId;
    EXPECT_TRUE(isClipId(b->clipId)) << b->clipId;
    EXPECT_NE(a->clipId, b->clipId);
    EXPECT_EQ(a->sourceType, "krvc");
    EXPECT_EQ(a->fileName, "A001.KRVC");
    EXPECT_GE(a->importedAt, before);
    EXPECT_EQ(a->lastOpened, a->importedAt);
    EXPECT_EQ(m->currentFileIndex(), -1) << "adding does not change the current file";
    // Two instances share one path, and the recent list holds paths, so it has one entry.
    EXPECT_EQ(m->recentFileList().size(), 1u);

    // Opening differs from adding: a path already in the list is refused and the count stays at 2.
    EXPECT_EQ(m->openFile(clip, error), -1);
    EXPECT_EQ(error, "File is already open");
    EXPECT_EQ(m->fileCount(), 2);
    EXPECT_TRUE(LogCapture::waitFor("[FileManager] Added file: A001.KRVC (index=1)"));
}

TEST_F(FileList, OneFileHasOneCanonicalPath)
{
    auto m = makeManager();
    fs::create_directories(root / "real");
    const std::string clip = makeClip(root / "real" / "c.krvc");
    fs::create_directory_symlink(root / "real", root / "via");
    std::string error;
    // The path goes through a directory link and a "." step, yet the record must hold the direct
    // path under "real".
    ASSERT_EQ(m->addFile((root / "via" / "." / "c.krvc").string(), error), 0);
    EXPECT_EQ(m->fileAt(0)->filePath, clip);

    // The working directory belongs to the whole process, so it is put back for the tests that
    // follow. The checks in between are EXPECTs, which do not leave the function before that
    // happens.
    const fs::path oldCwd = fs::current_path();
    fs::current_path(root / "real");
    int index = -1;
    EXPECT_TRUE(m->findFile("c.krvc", index));
    EXPECT_EQ(index, 0);
    EXPECT_TRUE(m->findFile((root / "via" / "c.krvc").string(), index));
    fs::current_path(oldCwd);

    EXPECT_FALSE(m->findFile((root / "other.krvc").string(), index));
    // A miss overwrites the index found earlier, so callers cannot go on with a stale 0.
    EXPECT_EQ(index, -1);
    // A path of nothing is only made absolute.
    fs::current_path(root);
    EXPECT_EQ(korvane::core::canonicalPathString("x/../none.krvc"), (root / "x/../none.krvc").string());
    fs::current_path(oldCwd);
    EXPECT_EQ(korvane::core::canonicalPathString(""), "");
}

TEST_F(FileList, RecentListKeepsTenNewestFirst)
{
    auto m = makeManager();
    std::vector<std::string> clips;
    // Eleven adds are one more than the list holds: c0 drops out, which leaves c10 at the front
    // and c1 at the back.
    for (int i = 0; i < 11; ++i) {
        clips.push_back(makeClip(root / ("c" + std::to_string(i) + ".krvc")));
        std::string error;
        ASSERT_EQ(m->addFile(clips.back(), error), i);
    }
    auto recent = m->recentFileList();
    ASSERT_EQ(recent.size(), 10u);
    EXPECT_EQ(recent.front(), clips[10]);
    EXPECT_EQ(recent.back(), clips[1]);

    // Adding a path that is already listed moves it to the front; the size stays 10 and no second
    // copy appears.
    m->addRecentFile(clips[5]);
    recent = m->recentFileList();
    ASSERT_EQ(recent.size(), 10u);
    EXPECT_EQ(recent[0], clips[5]);
    EXPECT_EQ(std::count(recent.begin(), recent.end(), clips[5]), 1);

    // c0, dropped earlier, does not come back to fill the gap, so nine entries remain and c10
    // leads again.
    m->removeRecentFile(clips[5]);
    EXPECT_EQ(m->recentFileList().size(), 9u);
    EXPECT_EQ(m->recentFileList().front(), clips[10]);
}

TEST_F(FileList, RefusesPathsThatAreNotUtf8)
{
    auto m = makeManager();
    // The name given is plain ASCII; the clip it leads to is not valid UTF-8.
    const fs::path bad = root / std::string("clip\xff\xfe.krvc");
    makeClip(bad);
    fs::create_symlink(bad, root / "plain.krvc");
    std::string error;
    EXPECT_EQ(m->addFile((root / "plain.krvc").string(), error), -1);
    EXPECT_NE(error.find("not valid UTF-8"), std::string::npos) << error;
    EXPECT_EQ(m->fileCount(), 0);
    // This call reports no error, so the refusal shows only in the list staying empty.
    m->addRecentFile(bad.string());
    EXPECT_TRUE(m->recentFileList().empty());

    // A name with any other characters is fine.
    std::string ok = makeClip(root / "Über Straße 東京.krvc");
    EXPECT_EQ(m->addFile(ok, error), 0) << error;
}

TEST_F(FileList, CurrentFileAndRemoval)
{
    auto m = makeManager();
    std::string error;
    for (int i = 0; i < 3; ++i)
        m->addFile(makeClip(root / ("f" + std::to_string(i) + ".krvc")), error);

    // With three files the valid indices are 0 to 2; 3 and -1 lie just outside on either side.
    EXPECT_FALSE(m->setCurrentFile(3));
    EXPECT_FALSE(m->setCurrentFile(-1));
    EXPECT_EQ(m->currentFile(), nullptr);
    EXPECT_EQ(m->fileAt(3), nullptr);

    ASSERT_TRUE(m->setCurrentFile(2));
    // A marker no clock would give: if selecting the file again refreshed the time, the 7 would be
    // gone.
    m->fileAt(2)->lastOpened = 7;
    EXPECT_TRUE(m->setCurrentFile(2));
    EXPECT_EQ(m->fileAt(2)->lastOpened, 7u) << "selecting the current file again changes nothing";

    // Removing a file before the current one keeps the same record current.
    const std::string currentPath = m->currentFile()->filePath;
    // The current record stood at index 2. With index 0 gone it stands at 1, so the index must
    // drop by one to keep naming the same record.
    m->removeFile(0);
    EXPECT_EQ(m->currentFileIndex(), 1);
    EXPECT_EQ(m->currentFile()->filePath, currentPath);
    // This removes the current record itself. The selection is cleared instead of passing to a
    // neighbour.
    m->removeFile(1);
    EXPECT_EQ(m->currentFileIndex(), -1);
    // Only one file is left, so 5 is out of range: the call is logged and removes nothing.
    m->removeFile(5);
    EXPECT_EQ(m->fileCount(), 1);
    EXPECT_EQ(m->recentFileList().size(), 3u) << "removal keeps the recent list";
    EXPECT_TRUE(LogCapture::waitFor("[FileManager] removeFile: invalid index 5"));
}

TEST_F(FileList, UpdateCurrentFileState)
{
    auto m = makeManager();
    m->updateCurrentFileState(3, {1, 2}, FileUiParams {}, true);
    EXPECT_TRUE(LogCapture::waitFor("[FileManager] updateCurrentFileState: no current file"));

    std::string error;
    m->addFile(makeClip(root / "u.krvc"), error);
    m->setCurrentFile(0);
    FileUiParams p;
    p.exposureCompensation = 1.5f;
    p.whiteBalance = 4300;
    p.playbackOrder = 1;
    p.viewOffsetY = -0.25f;
    m->updateCurrentFileState(42, {10, 90}, p, true);
    const FileInstance* f = m->currentFile();
    EXPECT_EQ(f->currentFrame, 42);
    EXPECT_EQ(f->rangeStart, 10);
    EXPECT_EQ(f->rangeEnd, 90);
    EXPECT_TRUE(f->rangeInitialized);
    EXPECT_TRUE(f->uiParamsInitialized);
    EXPECT_TRUE(f->isPlaying);
    // Comparing the whole struct catches a field that the update forgets to copy, without naming
    // each one here.
    EXPECT_EQ(std::memcmp(&f->uiParams, &p, sizeof p), 0);
    // The text shows how the values are printed: playbackOrder 1 appears as reverse=1, and
    // untouched fields appear with their defaults.
    EXPECT_TRUE(LogCapture::waitFor("frame=42 range=[10,90] playing=1 exposure=1.5 lightness=0 "
                                    "wb=4300 tint=0 contrast=0 saturation=0 fps=0 reverse=1"));
}

TEST(FileListSettings, CacheSettingsFromEnvironment)
{
    struct Case {
        const char* size;
        const char* policy;
        int wantSize;
        DecoderCachePolicy wantPolicy;
    };
    // Sizes from 1 to 10 are expected to count: "10" is taken, while "0", "11", a word and a
    // number too large all give 3. Reading is lenient around the digits, so " +4x" gives 4. Policy
    // words ignore case, as "lRu" shows, but the enumerator's own name "LRU_Limited" is not such a
    // word and falls back to CurrentOnly.
    const Case cases[] = {
        {nullptr, nullptr, 3, DecoderCachePolicy::CurrentOnly},
        {"0", "none", 3, DecoderCachePolicy::None},
        {"11", "LRU", 3, DecoderCachePolicy::LRU_Limited},
        {"many", "lRu", 3, DecoderCachePolicy::LRU_Limited},
        {"99999999999", "LRU_Limited", 3, DecoderCachePolicy::CurrentOnly},
        {" +4x", "CurrentOnly", 4, DecoderCachePolicy::CurrentOnly},
        {"10", "", 10, DecoderCachePolicy::CurrentOnly},
    };
    for (const Case& c : cases) {
        // The variables must be set before the manager is built. Being declared later, the manager
        // is also destroyed first, while they still hold.
        SwitchScope env({{"KORVANE_DECODER_CACHE_SIZE", c.size},
                         {"KORVANE_DECODER_CACHE_POLICY", c.policy}});
        FileInstanceManager m;
        EXPECT_EQ(m.maxCachedDecoderCount(), c.wantSize) << (c.size ? c.size : "unset");
        EXPECT_EQ(m.decoderCachePolicy(), c.wantPolicy) << (c.policy ? c.policy : "unset");
    }
}

TEST(FileListSettings, LegacyFoldersAreListedOnce)
{
    FileInstanceManager m;
    // Folders are compared in normalized form but kept as they were given. "/home/u/old/x/../ruro"
    // therefore matches "/home/u/old//ruro" and is dropped, while the double slash stays in the
    // result. The configuration folder itself and an empty path are not listed either.
    m.setConfigDir("/home/u/.local/share/KORVANE/KORVANE Ruro", "/home/u/old//ruro");
    m.addLegacyConfigDir("/home/u/old/x/../ruro");
    m.addLegacyConfigDir("/home/u/.local/share/KORVANE/./KORVANE Ruro");
    m.addLegacyConfigDir("");
    m.addLegacyConfigDir("/home/u/other");
    EXPECT_EQ(m.legacyConfigFolders(),
              (std::vector<std::string> {"/home/u/old//ruro", "/home/u/other"}));
    m.setConfigDir(""); // nothing to save at the end
}

TEST(FileListSettings, FoldersFollowTheDataHome)
{
    // Qt reads XDG_DATA_HOME itself: the folders are asked for in a child
    // started with it.
    if (korvane::test::testChildPart().isEmpty()) {
        // The parent only starts the child and returns; the expectations below run in the child,
        // where the part name is not empty.
        korvane::test::runTestPartInChild(QStringLiteral("data home"), {{"XDG_DATA_HOME", "/data/home"}});
        return;
    }
    EXPECT_EQ(korvane::app::fileInstancesConfigDir(), "/data/home/KORVANE/KORVANE Ruro");
    EXPECT_EQ(korvane::app::legacyFileInstancesConfigDir(),
              "/data/home/Korvane Technology Co.,Ltd/ruro");
}
