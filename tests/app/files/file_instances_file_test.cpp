/*
 * Tests how the clip list is written to its JSON file and read back, including damaged, older and
 * foreign files and saves that fail or are killed. Most tests put text into the stored file, load
 * it into a fresh manager, then check the records, the captured log and the names left in the
 * configuration folder. Faults are injected by replacing the system calls that a save uses. A
 * manager also saves when it is destroyed, so the moment it is reset matters wherever a test looks
 * at the folder or writes the file by hand. The last test uses a gate shared between threads to
 * hold a write while more saves are requested.
 */
#include <gtest/gtest.h>

#include <chrono>

#include <QTemporaryDir>

#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include <csignal>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "FilesTestUtil.h"
#include "platform/posix/PendingFileNames.h"
#include "support/LogCapture.h"

using korvane::test::LogCapture;
using namespace files_test;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

class StoredList : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        root = fs::canonical(tmp.path().toStdString());
        // Clips lie outside this folder, so a listing of it shows just what the test and the
        // manager put there.
        config = root / "config";
        fs::create_directories(config);
        stored = config / "file_instances_v2.json";
        LogCapture::reset();
    }

    // Writes the stored file, loads it into a fresh manager and returns it.
    std::unique_ptr<FileInstanceManager> loadText(const std::string& text)
    {
        writeText(stored, text);
        auto m = makeManager(config.string());
        m->loadFromSettings();
        return m;
    }

    // A set makes comparisons independent of the order in which the directory is read. Hidden
    // names are included, so a leftover temporary file shows up.
    std::set<std::string> namesIn(const fs::path& dir) const
    {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir))
            names.insert(e.path().filename().string());
        return names;
    }

    // Matches by prefix alone, so "file_instances.corrupt.json" counts here too, although the
    // manager does not treat it as a backup.
    std::vector<std::string> backups() const
    {
        std::vector<std::string> out;
        for (const auto& n : namesIn(config))
            if (n.rfind("file_instances.corrupt.", 0) == 0)
                out.push_back(n);
        return out;
    }

    // Sets access and modification time to the same whole second. The ASSERT ends only this
    // helper; the calling test would go on.
    static void setMtime(const fs::path& p, time_t t)
    {
        const struct timespec times[2] = {{t, 0}, {t, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    }

    QTemporaryDir tmp;
    fs::path root;
    fs::path config;
    fs::path stored;
};

// Takes the members as JSON text without the outer braces; an empty string gives an object with
// just the path. The path is set through the JSON library, so it is escaped as needed, and it
// replaces a "filePath" given in the members.
std::string entryWith(const std::string& path, const std::string& members)
{
    json e = json::parse("{" + members + "}");
    e["filePath"] = path;
    return e.dump();
}

} // namespace

TEST_F(StoredList, WritesTheExactTextForm)
{
    const fs::path folder = root / "Ordner é 東京";
    const std::string clip = makeClip(folder / "Ü.krvc");
    auto m = makeManager(config.string());
    std::string error;
    ASSERT_EQ(m->addFile(clip, error), 0) << error;
    ASSERT_TRUE(m->setCurrentFile(0));
    FileInstance& f = *m->fileAt(0);
    // The id and the times differ from run to run, so they are fixed here to let the whole file be
    // compared as text.
    f.clipId = "11111111-2222-4333-8444-555555555555";
    f.importedAt = 1700000000;
    f.lastOpened = 1700000100;
    f.frameCount = 300;
    f.recordedFps = 25.0f;
    f.currentFrame = 12;
    f.rangeStart = 5;
    f.rangeEnd = 200;
    f.rangeInitialized = true;
    // The value is widened to double before it is written. The float nearest to 0.1 is therefore
    // expected as 0.10000000149011612.
    f.uiParams.contrast = 0.1f;
    f.uiParams.tint = -2.5f;
    f.uiParams.viewScale = NAN; // never produced by the window; written as its default
    f.uiParamsInitialized = true;
    ASSERT_TRUE(m->save());

    // Members come out sorted by byte value, which puts "fTint" before "fitRule", and are indented
    // by four spaces. The clip path is pasted in unescaped, which works because it holds no quote
    // or backslash and non-ASCII letters are written as they are.
    const std::string expected = R"({
    "currentClipId": "11111111-2222-4333-8444-555555555555",
    "currentFileIndex": 0,
    "fileInstances": [
        {
            "clipId": "11111111-2222-4333-8444-555555555555",
            "currentFrame": 12,
            "fileName": "Ü.krvc",
            "filePath": ")" + clip + R"(",
            "frameCount": 300,
            "importedAt": 1700000000,
            "isPlaying": false,
            "lastOpened": 1700000100,
            "range": {
                "end": 200,
                "start": 5
            },
            "rangeInitialized": true,
            "recordedFps": 25.0,
            "sourceImportIndex": 0,
            "sourceType": "krvc",
            "uiParams": {
                "anamorphicDirection": 0,
                "anamorphicSqueezeFactor": 1.0,
                "emsubFPS": 0,
                "fContrast": 0.10000000149011612,
                "fExposureCompensation": 0.0,
                "fFPS": 0.0,
                "fSaturation": 0.0,
                "fTint": -2.5,
                "fitRule": 0,
                "nLightness": 0,
                "nWB": 6500,
                "outputHeight": 0,
                "outputWidth": 0,
                "playbackMode": 0,
                "playbackOrder": 0,
                "playbackSpeedFactor": 1.0,
                "previewAdjustVersion": 2,
                "viewOffsetX": 0.0,
                "viewOffsetY": 0.0,
                "viewScale": 1.0
            },
            "uiParamsInitialized": true,
            "wbTintInitializedFromHeader": false
        }
    ],
    "format": "korvane.file-instances",
    "recentFiles": [
        ")" + clip + R"("
    ],
    "schemaRevision": 0,
    "schemaVersion": 2
})";
    EXPECT_EQ(readText(stored), expected);
    EXPECT_TRUE(LogCapture::waitFor("[FileManager] Saved to: " + stored.string()));

    // Read back unchanged, non-ASCII path included; the file's own lines may end in CR LF.
    std::string crlf;
    for (char c : expected) {
        if (c == '\n')
            crlf += '\r';
        crlf += c;
    }
    // Destroying the manager saves its list. This has to happen before the CR LF text is written,
    // or that save would replace the text under test.
    m.reset();
    auto back = loadText(crlf + "\r\n trailing text is not read");
    ASSERT_EQ(back->fileCount(), 1);
    const FileInstance& g = *back->fileAt(0);
    EXPECT_EQ(back->currentFileIndex(), 0);
    EXPECT_EQ(g.filePath, clip);
    EXPECT_EQ(g.fileName, "Ü.krvc");
    EXPECT_EQ(g.clipId, "11111111-2222-4333-8444-555555555555");
    EXPECT_EQ(g.importedAt, 1700000000u);
    EXPECT_EQ(g.rangeStart, 5);
    EXPECT_EQ(g.rangeEnd, 200);
    // Exact equality is meant: widening a float to double and narrowing it again gives the same
    // value, and the written digits are enough to restore the double.
    EXPECT_EQ(g.uiParams.contrast, 0.1f);
    EXPECT_EQ(g.uiParams.tint, -2.5f);
    EXPECT_EQ(back->recentFileList(), std::vector<std::string> {clip});
}

TEST_F(StoredList, EmptyStateIsWrittenWithEmptyLists)
{
    // Neither folder exists yet, so the save has to create both. With no current file the index is
    // -1 and "currentClipId" is left out.
    auto m = makeManager((config / "new" / "deeper").string());
    ASSERT_TRUE(m->save());
    EXPECT_EQ(readText(config / "new" / "deeper" / "file_instances_v2.json"),
              "{\n    \"currentFileIndex\": -1,\n    \"fileInstances\": [],\n"
              "    \"format\": \"korvane.file-instances\",\n    \"recentFiles\": [],\n"
              "    \"schemaRevision\": 0,\n    \"schemaVersion\": 2\n}");
}

TEST_F(StoredList, ReadingRulesOfAdjustments)
{
    const std::string clip = makeClip(root / "r.krvc");
    struct Case {
        const char* uiParams;
        // A pointer to member lets one loop check a different field for each row.
        float FileUiParams::*field;
        float want;
    };
    // Without "previewAdjustVersion" 2, contrast and saturation are read as factors around 1: 1.2
    // becomes (1.2 - 1) * 100 = 20 and 0.5 becomes -50. "nISO" turns into stops relative to 100,
    // so 800 gives log2(8) = 3, and 0 gives a finite log2(0.01). An explicit exposure wins over
    // it. Speed is limited to 1 to 16 and squeeze to 1 to 2.5, while a view scale of 9 passes
    // unchanged. A number too large for a float becomes FLT_MAX.
    const Case floats[] = {
        {R"("fContrast": 1.2)", &FileUiParams::contrast, 20.0f},
        {R"("fSaturation": 0.5)", &FileUiParams::saturation, -50.0f},
        {R"("fContrast": 1.2, "previewAdjustVersion": 2)", &FileUiParams::contrast, 1.2f},
        {R"("nISO": 800)", &FileUiParams::exposureCompensation, 3.0f},
        {R"("nISO": 0)", &FileUiParams::exposureCompensation, std::log2(0.01f)},
        {R"("nISO": 800, "fExposureCompensation": 0.5)", &FileUiParams::exposureCompensation, 0.5f},
        {R"("playbackSpeedFactor": 0.5)", &FileUiParams::playbackSpeedFactor, 1.0f},
        {R"("playbackSpeedFactor": 40)", &FileUiParams::playbackSpeedFactor, 16.0f},
        {R"("anamorphicSqueezeFactor": 3)", &FileUiParams::anamorphicSqueezeFactor, 2.5f},
        {R"("anamorphicSqueezeFactor": 0.2)", &FileUiParams::anamorphicSqueezeFactor, 1.0f},
        {R"("viewScale": 9)", &FileUiParams::viewScale, 9.0f},
        {R"("fTint": 1e300)", &FileUiParams::tint, FLT_MAX},
    };
    for (const Case& c : floats) {
        auto m = loadText(R"({"fileInstances": [)"
                          + entryWith(clip, std::string(R"("uiParams": {)") + c.uiParams + "}")
                          + "]}");
        ASSERT_EQ(m->fileCount(), 1) << c.uiParams;
        // The tolerance grows with the expected value: for 20 it is about 0.002. The small
        // constant keeps it above zero for values close to 0.
        EXPECT_NEAR(m->fileAt(0)->uiParams.*(c.field), c.want, 1e-4f * std::fabs(c.want) + 1e-5f)
            << c.uiParams;
    }

    // Integer fields accept fractions and huge numbers: 7.9 is cut to 7, 5600.9 to 5600, and
    // values beyond 32 bits stop at the nearest limit. A negative output width becomes 0.
    auto m = loadText(R"({"fileInstances": [)"
                      + entryWith(clip, R"("uiParams": {"outputWidth": -10, "outputHeight": 7.9,
                                  "nWB": 5600.9, "nLightness": -3e30}, "currentFrame": 1e30)")
                      + "]}");
    ASSERT_EQ(m->fileCount(), 1);
    const FileInstance& f = *m->fileAt(0);
    EXPECT_EQ(f.uiParams.outputWidth, 0);
    EXPECT_EQ(f.uiParams.outputHeight, 7);
    EXPECT_EQ(f.uiParams.whiteBalance, 5600);
    EXPECT_EQ(f.uiParams.lightness, INT32_MIN);
    EXPECT_EQ(f.currentFrame, INT32_MAX);

    // Without "uiParams" every value keeps its default, with no conversion.
    m = loadText(R"({"fileInstances": [)" + entryWith(clip, "") + "]}");
    ASSERT_EQ(m->fileCount(), 1);
    const FileUiParams defaults;
    // The factor conversion applied to the default contrast of 0 would give -100, which this
    // comparison would reveal.
    EXPECT_EQ(std::memcmp(&m->fileAt(0)->uiParams, &defaults, sizeof defaults), 0);
}

TEST_F(StoredList, RestoreSkipsAndCounts)
{
    const std::string clip = makeClip(root / "keep.krvc");
    const std::string gone = (root / "gone.krvc").string();
    const std::string text = R"({"recentFiles": [")" + clip + R"(", "", ")" + gone + R"("],
        "fileInstances": [
            {"fileName": "no path"},
            )" + entryWith(clip, R"("sourceType": "dng")") + R"(,
            )" + entryWith(gone, R"("sourceType": "krvc")") + R"(,
            )" + entryWith(clip, R"("sourceType": "raw")") + R"(,
            5,
            )" + entryWith(clip, R"("currentFrame": "12")") + R"(,
            )" + entryWith(clip, R"("uiParams": {"nWB": null})") + R"(,
            )" + entryWith(clip, R"("lastOpened": 1600000000)") + R"(,
            )" + entryWith(clip, R"("clipId": "given", "importedAt": 5, "sourceImportIndex": 7)") + R"(
        ]})";
    // Nine entries are stored. Two are restored; "dng", the vanished clip and "raw" count as
    // unknown type; the bare 5, the text "12" and the null count as exceptions. The entry without
    // a path is dropped without being counted, so the summary adds up to eight.
    auto m = loadText(text);
    ASSERT_EQ(m->fileCount(), 2);
    const FileInstance& a = *m->fileAt(0);
    EXPECT_EQ(a.sourceType, "krvc") << "derived from the path";
    EXPECT_EQ(a.importedAt, 1600000000u) << "taken from lastOpened";
    EXPECT_EQ(a.sourceImportIndex, 0);
    // An entry without an id gets a new one, of 36 characters: 32 hex digits and four hyphens. A
    // given id is kept whatever its form, as "given" shows below.
    EXPECT_EQ(a.clipId.size(), 36u);
    const FileInstance& b = *m->fileAt(1);
    EXPECT_EQ(b.clipId, "given");
    EXPECT_EQ(b.importedAt, 5u);
    EXPECT_EQ(b.sourceImportIndex, 7);
    // The vanished clip is counted as missing; the empty string is left out without being counted.
    EXPECT_EQ(m->recentFileList(), std::vector<std::string> {clip});
    EXPECT_EQ(m->currentFileIndex(), -1);

    EXPECT_TRUE(LogCapture::waitFor(
        "[FileManager] Restore summary: restored=2 skippedUnknownType=3 skippedRecentMissing=1 "
        "skippedRecentInvalidBookmark=0 skippedMissing=0 skippedInvalidBookmark=0 "
        "skippedExceptions=3"));
    EXPECT_FALSE(LogCapture::matching("[FileManager] Restore skip: unknown sourceType=raw").empty());
    EXPECT_FALSE(LogCapture::matching("[FileManager] Restore skip: unsupported or mismatched source path=" + gone).empty());
    EXPECT_FALSE(LogCapture::matching("[FileManager] Restore skip: invalid entry error=[json.exception.type_error.302]").empty());
    // Skipped entries do not make the file corrupt, so it is neither backed up nor moved.
    EXPECT_TRUE(backups().empty());
    EXPECT_TRUE(fs::exists(stored));
}

// By name only, nothing under the stored paths is asked: a clip that is gone
// (or whose share would not answer) keeps its record and its recent entry;
// only names of no known kind are left out.
TEST_F(StoredList, ByNameOnlyTheStoredPathsAreTakenAsTheyStand)
{
    const std::string clip = makeClip(root / "keep.krvc");
    const std::string gone = (root / "gone.krvc").string();
    // This file does exist, but its name is not that of a clip, so even the check by name refuses
    // it.
    const std::string other = makeClip(root / "notes.txt");
    const std::string text = R"({"recentFiles": [")" + gone + R"(", ")" + clip + R"("],
        "fileInstances": [
            )" + entryWith(clip, R"("sourceType": "krvc")") + R"(,
            )" + entryWith(gone, R"("sourceType": "krvc", "clipId": "kept")") + R"(,
            )" + entryWith(other, R"("sourceType": "krvc")") + R"(,
            )" + entryWith(clip, R"("sourceType": "dng")") + R"(
        ], "currentClipId": "kept"})";
    writeText(stored, text);
    auto m = makeManager(config.string());
    m->loadFromSettings(korvane::app::StoredPathChecks::ByNameOnly);
    ASSERT_EQ(m->fileCount(), 2);
    EXPECT_EQ(m->fileAt(0)->filePath, clip);
    EXPECT_EQ(m->fileAt(1)->filePath, gone);
    // The id "kept" belongs to the vanished clip, which can therefore still be the current file.
    EXPECT_EQ(m->currentFileIndex(), 1);
    EXPECT_EQ(m->recentFileList(), (std::vector<std::string>{gone, clip}));
    EXPECT_TRUE(LogCapture::waitFor("[FileManager] Restore summary: restored=2 skippedUnknownType=2 "
                                    "skippedRecentMissing=0"));

    // The same file checked on the disk leaves the vanished clip out.
    auto checked = loadText(text);
    // The current id now names a record that was dropped, so no file is current.
    EXPECT_EQ(checked->fileCount(), 1);
    EXPECT_EQ(checked->currentFileIndex(), -1);
    EXPECT_EQ(checked->recentFileList(), std::vector<std::string>{clip});
}

TEST_F(StoredList, OneUncheckablePathDoesNotSpoilTheLoad)
{
    const std::string clip = makeClip(root / "ok.krvc");
    // A loop of links cannot be checked (ELOOP).
    fs::create_symlink(root / "loop-b", root / "loop-a");
    // Each link points to the other. The first can be made before its target exists, since
    // creating a link does not look at the target.
    fs::create_symlink(root / "loop-a", root / "loop-b");
    const std::string loop = (root / "loop-a" / "x.krvc").string();
    auto m = loadText(R"({"recentFiles": [")" + loop + R"(", ")" + clip + R"("],
                         "fileInstances": [)" + entryWith(clip, "") + "]}");
    EXPECT_EQ(m->fileCount(), 1);
    EXPECT_EQ(m->recentFileList(), std::vector<std::string> {clip});
    // The failure counts against that one path; the next recent entry and the clip are still read.
    EXPECT_TRUE(LogCapture::waitFor("skippedExceptions=1"));
    EXPECT_FALSE(LogCapture::matching("recent file check failed path=" + loop).empty());
    // This is the message for a load given up as a whole. Its absence shows that the error was
    // dealt with at the single path.
    EXPECT_TRUE(LogCapture::matching("Exception during load").empty());
    EXPECT_TRUE(backups().empty());
}

TEST_F(StoredList, ChoosesTheCurrentFile)
{
    const std::string a = makeClip(root / "a.krvc");
    const std::string b = makeClip(root / "b.krvc");
    const std::string entries = R"("fileInstances": [)" + entryWith((root / "gone.krvc").string(), R"("clipId": "id-gone")")
                                + "," + entryWith(a, R"("clipId": "id-a")") + ","
                                + entryWith(b, R"("clipId": "id-b")") + "]";
    // The id wins over the index, even when it names a skipped entry.
    auto m = loadText("{" + entries + R"(, "currentClipId": "id-gone", "currentFileIndex": 1})");
    // Index 1 names a valid entry, yet it is not used: the stored id comes first, and its clip was
    // skipped, so nothing is current.
    EXPECT_EQ(m->fileCount(), 2);
    EXPECT_EQ(m->currentFileIndex(), -1);
    EXPECT_TRUE(LogCapture::waitFor("file=<none> savedCurrentClipId=id-gone savedCurrentPath="));

    m = loadText("{" + entries + R"(, "currentClipId": "id-b"})");
    // The clip is entry 2 of the stored list but 1 of the restored one, since the vanished clip
    // before it was dropped.
    EXPECT_EQ(m->currentFileIndex(), 1);
    // Without an id the index names an entry of the stored list, found again by its path.
    m = loadText("{" + entries + R"(, "currentFileIndex": 2})");
    // The saved index 2 counts the vanished clip and means b.krvc. Used directly on the two
    // restored records it would be out of range, so it has to be translated to 1.
    EXPECT_EQ(m->currentFileIndex(), 1);
    EXPECT_EQ(m->currentFile()->filePath, b);
    // The stored list has three entries, so 9 names none of them and no file becomes current.
    m = loadText("{" + entries + R"(, "currentFileIndex": 9})");
    EXPECT_EQ(m->currentFileIndex(), -1);
}

TEST_F(StoredList, CorruptFilesAreMovedAside)
{
    struct Case {
        std::string text;
        const char* logged;
    };
    // A wrong type outside the entries, such as a number in "recentFiles", condemns the whole
    // file, whereas inside an entry it costs only that entry. The first case nests arrays 100000
    // deep: it must parse without exhausting the stack and then be refused for its root, like
    // "[]". Comments and bytes that are not UTF-8 are refused by the parser.
    const Case cases[] = {
        {std::string(100000, '[') + std::string(100000, ']'), "file instance config root is not an object"},
        {"", "[json.exception.parse_error.101]"},
        {"{\"fileInstances\": [", "[json.exception.parse_error"},
        {"// note\n{}", "[json.exception.parse_error"},
        {"[]", "file instance config root is not an object"},
        {"{\"recentFiles\": [\"/clips/\xff.krvc\"]}", "ill-formed UTF-8"},
        {R"({"schemaVersion": "2"})", "[json.exception.type_error.302]"},
        {R"({"format": 1})", "[json.exception.type_error.302]"},
        {R"({"recentFiles": [1]})", "[json.exception.type_error.302]"},
        {R"({"currentClipId": 3})", "[json.exception.type_error.302]"},
        {R"({"fileInstances": {"a": 1}})", "[json.exception.type_error.302]"},
    };
    for (const Case& c : cases) {
        // A recent backup stops a new one from being made, so the one from the previous case has
        // to go first.
        for (const auto& n : backups())
            fs::remove(config / n);
        LogCapture::reset();
        // The manager is destroyed at once, so its final save has already run when the folder is
        // checked.
        loadText(c.text).reset();
        EXPECT_TRUE(LogCapture::waitFor(std::string("[FileManager] Exception during load: ")))
            << c.text.substr(0, 40);
        EXPECT_FALSE(LogCapture::matching(c.logged).empty()) << c.text.substr(0, 40);
        ASSERT_EQ(backups().size(), 1u) << c.text.substr(0, 40);
        // The backup holds the refused text byte for byte, so nothing of the damaged file is lost.
        EXPECT_EQ(readText(config / backups().front()), c.text);
        // The manager's final save writes a fresh file; the next start reads it.
        EXPECT_TRUE(fs::exists(stored));
    }
}

TEST_F(StoredList, AtMostFiveBackupsRemain)
{
    const time_t now = time(nullptr);
    for (int i = 0; i < 7; ++i) {
        const fs::path p = config / ("file_instances.corrupt.2025010" + std::to_string(i) + "_000000.json");
        writeText(p, "old");
        // Ages run from two to eight hours, old enough not to hold back a new backup. The age runs
        // against the dates in the names: the highest date is the oldest file, so pruning by name
        // would keep the wrong ones.
        setMtime(p, now - 7200 - 3600 * i); // i = 0 is the newest, two hours old
    }
    writeText(config / "file_instances.corrupt.json", "too short a name, not a backup");
    writeText(stored, "{broken");
    setMtime(stored, now - 60);
    auto m = makeManager(config.string());
    m->loadFromSettings();
    // The broken file has been moved aside, and the manager, still alive, has not saved yet.
    EXPECT_FALSE(fs::exists(stored));
    const auto left = backups();
    // Seven old backups and the new one make eight. The limit of five keeps the new one and i = 0
    // to 3; the short name is not counted by the manager but is by this helper.
    ASSERT_EQ(left.size(), 6u) << "five backups and the short name";
    for (int i = 4; i < 7; ++i)
        EXPECT_FALSE(fs::exists(config / ("file_instances.corrupt.2025010" + std::to_string(i) + "_000000.json")));
    EXPECT_TRUE(LogCapture::waitFor("[FileManager] Pruned old corrupt backup: "));
    EXPECT_TRUE(LogCapture::waitFor("[FileManager] Backed up corrupt config to: "));

    // The next start finds nothing and starts fresh (had this run not saved at its end).
    m->setConfigDir("");
    LogCapture::reset();
    // The assignment destroys the previous manager, before the load below looks for a file. With
    // its folder emptied above, it leaves none behind.
    m = makeManager(config.string());
    m->loadFromSettings();
    EXPECT_TRUE(LogCapture::waitFor("[FileManager] No config file found, starting fresh"));
    m->setConfigDir("");
}

TEST_F(StoredList, UnloadedFilesSurviveTheNextSave)
{
    const std::string clip = makeClip(root / "c.krvc");
    struct Case {
        std::string text;
        const char* logged;
        // Puts a backup in place first, so that the corrupt file cannot be moved aside and stays
        // where it is.
        bool recentBackup;
        int loaded = 0;
    };
    // Each row leaves something in the stored file that the manager did not take in: a newer
    // schema, a foreign format, broken text, or a single refused entry. A save would then destroy
    // data, so the file must be kept under another name first.
    const Case cases[] = {
        {R"({"schemaVersion": 3, "fileInstances": [)" + entryWith(clip, "") + "]}",
         "[FileManager] Unsupported file instance schemaVersion=3; ignoring config", false},
        {R"({"format": "other.app"})",
         "[FileManager] Unknown file instance config format; ignoring config", false},
        {"{corrupt", "[FileManager] Recent corrupt backup exists; skipping new backup", true},
        // Loaded in part: the refused entries would be lost with the save.
        {R"({"fileInstances": [)" + entryWith(clip, "") + "," + entryWith(clip, R"("currentFrame": "12")") + "]}",
         "[FileManager] Restore skip: invalid entry error=", false, 1},
        {R"({"fileInstances": [)" + entryWith(clip, R"("sourceType": "raw")") + "," + entryWith(clip, "") + "]}",
         "[FileManager] Restore skip: unknown sourceType=raw", false, 1},
    };
    for (const Case& c : cases) {
        // Each case starts from an empty folder, since the names in it are counted at the end.
        for (const auto& n : namesIn(config))
            fs::remove(config / n);
        if (c.recentBackup)
            writeText(config / "file_instances.corrupt.20260101_000000.json", "recent");
        LogCapture::reset();
        auto m = loadText(c.text);
        EXPECT_TRUE(LogCapture::waitFor(c.logged)) << c.text;
        EXPECT_EQ(m->fileCount(), c.loaded);
        // Read while the manager is still alive, before a save can touch the file.
        EXPECT_EQ(readText(stored), c.text) << "a refused load changes nothing";

        std::string error;
        m->addFile(clip, error);
        ASSERT_TRUE(m->save()) << c.text;
        EXPECT_TRUE(LogCapture::waitFor("[FileManager] Kept the config file that was not loaded as: "));
        std::vector<std::string> kept;
        for (const auto& n : namesIn(config))
            if (n.rfind("file_instances_v2.kept.", 0) == 0)
                kept.push_back(n);
        ASSERT_EQ(kept.size(), 1u) << c.text;
        // The kept copy must be the original text, not the list written again from what was
        // loaded.
        EXPECT_EQ(readText(config / kept.front()), c.text);
        EXPECT_NE(readText(stored).find(clip), std::string::npos);

        // Kept once only: later saves just replace the new file.
        ASSERT_TRUE(m->save());
        m.reset();
        // Destroying the manager saved a third time. The folder still holds just the list and one
        // kept file, plus the backup where the case made one.
        EXPECT_EQ(namesIn(config).size(), c.recentBackup ? 3u : 2u);
    }
}

TEST_F(StoredList, OlderFilesAreCopiedNotMoved)
{
    const std::string clip = makeClip(root / "old.krvc");
    const std::string oldText = R"({"fileInstances": [)" + entryWith(clip, "") + "]}";

    // The older name in the configuration folder.
    writeText(config / "file_instances.json", oldText);
    auto m = makeManager(config.string());
    m->loadFromSettings();
    EXPECT_EQ(m->fileCount(), 1);
    EXPECT_TRUE(LogCapture::waitFor("[FileManager] Loading legacy config path: "));
    EXPECT_TRUE(LogCapture::waitFor("[FileManager] Migrated legacy config from "));
    // The copy is the old text unchanged; the current form is written only by the save that
    // follows.
    EXPECT_EQ(readText(stored), oldText);
    ASSERT_TRUE(m->save());
    EXPECT_EQ(readText(config / "file_instances.json"), oldText);
    // The final save has to happen before the files are removed below, or it would bring the
    // stored file back and the older folder would not be searched.
    m.reset();

    // An older folder, searched after the configuration folder.
    fs::remove(stored);
    fs::remove(config / "file_instances.json");
    const fs::path older = root / "older";
    writeText(older / "file_instances_v2.json", oldText);
    bool legacy = false;
    // The empty folder in the list is passed over. The last argument is an output that tells
    // whether the path found is an older one.
    EXPECT_EQ(FileInstanceManager::configFilePath(config.string(), {"", older.string()}, legacy),
              older / "file_instances_v2.json");
    EXPECT_TRUE(legacy);
    m = makeManager(config.string());
    m->addLegacyConfigDir(older.string());
    m->loadFromSettings();
    EXPECT_EQ(m->fileCount(), 1);
    EXPECT_EQ(readText(stored), oldText);
    // The older folder is only read from; its file must survive the migration for programs that
    // still use it.
    EXPECT_EQ(readText(older / "file_instances_v2.json"), oldText);

    // No file anywhere: the first candidate, which does not exist.
    EXPECT_EQ(FileInstanceManager::configFilePath((root / "none").string(), {}, legacy),
              root / "none" / "file_instances_v2.json");
    // The flag was true from the earlier call, so this also shows that it is written when nothing
    // is found.
    EXPECT_FALSE(legacy);
}

namespace {

// Counts the calls of the short write below; it must be set back to 0 before each save that is to
// fail halfway.
int g_failCall = 0;
// Fails before a single byte is written, as on a full disk.
ssize_t failingWrite(int, const void*, size_t)
{
    errno = ENOSPC;
    return -1;
}
// Writes half of the data on the first call and fails on the next: of 800 bytes, 400 reach the
// temporary file. The save must notice the short count, try the rest, and then discard the partial
// file.
ssize_t shortThenFailingWrite(int fd, const void* data, size_t size)
{
    if (g_failCall++ == 0)
        return ::write(fd, data, size / 2);
    errno = EIO;
    return -1;
}
// All data is written by now, but it is not confirmed to be on the disk, so the file must not
// replace the old one.
int failingFsync(int)
{
    errno = EIO;
    return -1;
}
// Takes a directory descriptor with each name, unlike the plain rename. It fails at the last step,
// when the complete temporary file only has to take the place of the list.
int failingRename(int, const char*, int, const char*)
{
    errno = EXDEV;
    return -1;
}

} // namespace

TEST_F(StoredList, InterruptedSavesLeaveThePreviousFile)
{
    const std::string clip = makeClip(root / "s.krvc");
    auto m = makeManager(config.string());
    std::string error;
    m->addFile(clip, error);
    ASSERT_TRUE(m->save());
    const std::string before = readText(stored);
    // A second clip makes the new state differ from the stored one, so a fault that let it through
    // would change the text.
    m->addFile(makeClip(root / "t.krvc"), error);

    auto sys = korvane::platform::systemWriteOps();
    // One fault for each stage: first write, later write, sync and rename. In the last row the
    // plain rename still works, so the failure has to come from the fourth member.
    const korvane::platform::AtomicWriteOps faults[] = {
        {&failingWrite, sys.fsync, sys.rename},
        {&shortThenFailingWrite, sys.fsync, sys.rename},
        {sys.write, &failingFsync, sys.rename},
        {sys.write, sys.fsync, sys.rename, &failingRename},
    };
    for (const auto& ops : faults) {
        g_failCall = 0;
        LogCapture::reset();
        m->setFileWriteOps(ops);
        EXPECT_FALSE(m->save());
        EXPECT_TRUE(LogCapture::waitFor("[FileManager] Failed to write: " + stored.string()));
        // The list is replaced only by the final rename, so a fault at an earlier stage cannot
        // leave it cut short.
        EXPECT_EQ(readText(stored), before);
        EXPECT_EQ(namesIn(config), std::set<std::string> {"file_instances_v2.json"})
            << "no temporary file is left behind";
    }
    m->setFileWriteOps(sys);
    // After the failed saves the change is still pending, and a working save writes it.
    ASSERT_TRUE(m->save());
    EXPECT_NE(readText(stored), before);

    // A configuration "folder" that is a file: nothing can be created in it.
    m->setConfigDir(stored.string());
    LogCapture::reset();
    // The failure comes earlier than in the loop above and is reported with a different message.
    // The folder is emptied afterwards so that the manager's final save does not try the same path
    // again.
    EXPECT_FALSE(m->save());
    EXPECT_TRUE(LogCapture::waitFor("[FileManager] Failed to save: "));
    m->setConfigDir("");
}

namespace {

// SIGKILL cannot be caught, so no cleanup code runs and the temporary file stays behind. The
// return only satisfies the signature.
ssize_t killingWrite(int, const void*, size_t)
{
    ::raise(SIGKILL);
    return -1;
}

} // namespace

// A save killed midway leaves its temporary beside the list; the next start
// removes it, and an older naming's left for a day, and only those: a live
// process's save, another host's or namespace's, a fresh one of the older
// naming and every other name stay.
TEST_F(StoredList, AStartRemovesTheTemporaryOfAKilledSave)
{
    auto first = makeManager(config.string());
    std::string error;
    first->addFile(makeClip(root / "s.krvc"), error);
    ASSERT_TRUE(first->save());
    const std::string saved = readText(stored);
    const pid_t killed = ::fork();
    ASSERT_GE(killed, 0);
    // Only the child gets the killing write. Should it survive, _exit ends it without destructors
    // or test reporting, and the parent sees a normal exit and not a signal.
    if (killed == 0) {
        auto sys = korvane::platform::systemWriteOps();
        first->setFileWriteOps({&killingWrite, sys.fsync, sys.rename});
        (void)first->save();
        ::_exit(0);
    }
    // Waiting also reaps the child. Until then its pid would still exist, and its temporary could
    // pass for that of a running process.
    int status = 0;
    ASSERT_EQ(::waitpid(killed, &status, 0), killed);
    ASSERT_TRUE(WIFSIGNALED(status));
    std::set<std::string> left = namesIn(config);
    left.erase("file_instances_v2.json");
    ASSERT_EQ(left.size(), 1u) << "the killed save left its temporary";
    korvane::platform::TemporaryNameParts parts;
    ASSERT_TRUE(korvane::platform::parseTemporaryFileName(*left.begin(), parts)) << *left.begin();
    // The writer's pid is part of the name, which lets a later start tell whether that process has
    // ended.
    EXPECT_EQ(parts.pid, killed);

    // Each name differs in one respect from one that may be removed. In order: the pid is this
    // running process; the origin is a foreign one; the target is another file; the older naming
    // has no origin and is still fresh; the last merely ends in ".tmp".
    const std::vector<std::string> kept = {
        korvane::platform::temporaryFileName("file_instances_v2.json", korvane::platform::processOrigin(),
                                             ::getpid(), 7),
        korvane::platform::temporaryFileName("file_instances_v2.json", "0123456789abcdef", killed, 7),
        korvane::platform::temporaryFileName("notes.json", korvane::platform::processOrigin(), killed, 7),
        ".file_instances_v2.json." + std::to_string(killed) + ".0.tmp",
        ".notes.2024.05.tmp",
    };
    std::set<std::string> expectedKept;
    for (const std::string& name : kept)
        writeText(config / name, "x");
    // An older name for this list, 25 hours old and so past the limit of one day. It goes together
    // with the killed save's file, which makes the two that the log reports.
    const fs::path dayOld = config / ".file_instances_v2.json.31000.0.tmp";
    writeText(dayOld, "x");
    fs::last_write_time(dayOld, fs::file_time_type::clock::now() - std::chrono::hours(25));
    // The same age and naming, but for another target, so it must stay.
    const fs::path dayOldOther = config / ".notes.json.31000.0.tmp";
    writeText(dayOldOther, "x");
    fs::last_write_time(dayOldOther, fs::file_time_type::clock::now() - std::chrono::hours(25));
    expectedKept.insert(dayOldOther.filename().string());
    auto next = makeManager(config.string());
    next->loadFromSettings();
    EXPECT_TRUE(LogCapture::waitFor("[FileManager] Removed 2 temporary files of saves that ended unfinished in " +
                                    config.string()));
    std::set<std::string> expected(kept.begin(), kept.end());
    expected.insert(expectedKept.begin(), expectedKept.end());
    expected.insert("file_instances_v2.json");
    EXPECT_EQ(namesIn(config), expected);
    // The cleanup touches only temporaries; the list that was saved before the kill is unchanged.
    EXPECT_EQ(readText(stored), saved);
    EXPECT_EQ(next->fileCount(), 1);
}

namespace {

// Counts the writes of saves and, while held, keeps a write waiting.
struct WriteGate {
    // Guards both values below, which are used by the test's thread and by the thread that writes.
    std::mutex mutex;
    // Signalled for two events, a write that has started and a change of the hold, so waiters test
    // their own condition again.
    std::condition_variable changed;
    bool held = false;
    // Grows over the whole run and is not set back, so tests compare it with a value read earlier.
    int writesStarted = 0;
} g_gate;

// Stands in for the write call of a save. The write is counted before it waits, so a test can see
// that it has reached the gate while no byte is on the disk yet.
ssize_t gatedWrite(int fd, const void* data, size_t size)
{
    std::unique_lock<std::mutex> lock(g_gate.mutex);
    ++g_gate.writesStarted;
    g_gate.changed.notify_all();
    g_gate.changed.wait(lock, [] { return !g_gate.held; });
    // Released before the real write, so that the test can read the count or change the hold while
    // the disk is busy.
    lock.unlock();
    return ::write(fd, data, size);
}

void setHeld(bool held)
{
    std::lock_guard<std::mutex> lock(g_gate.mutex);
    g_gate.held = held;
    g_gate.changed.notify_all();
}

int writesStarted()
{
    std::lock_guard<std::mutex> lock(g_gate.mutex);
    return g_gate.writesStarted;
}

// Waits until n writes in total have started and returns false after five seconds, so a save that
// does not arrive fails the test instead of hanging it.
bool waitForWrites(int n)
{
    std::unique_lock<std::mutex> lock(g_gate.mutex);
    return g_gate.changed.wait_for(lock, std::chrono::seconds(5), [n] { return g_gate.writesStarted >= n; });
}

// Reads the exposure of the first entry from the file itself, not from the manager, to show which
// state reached the disk.
float storedExposure(const fs::path& stored)
{
    return json::parse(readText(stored))["fileInstances"][0]["uiParams"]["fExposureCompensation"].get<float>();
}

} // namespace

TEST_F(StoredList, BackgroundSavesWriteWhatASaveWritesOnceAndInOrder)
{
    auto m = makeManager(config.string());
    std::string error;
    ASSERT_EQ(m->addFile(makeClip(root / "s.krvc"), error), 0);
    ASSERT_TRUE(m->setCurrentFile(0));
    const auto sys = korvane::platform::systemWriteOps();
    m->setFileWriteOps({&gatedWrite, sys.fsync, sys.rename});
    FileUiParams params;
    auto edit = [&](float exposure) {
        params.exposureCompensation = exposure;
        m->updateCurrentFileState(0, {0, 1}, params, false);
    };

    // The same bytes a save writes; nothing again while nothing changed.
    m->saveInBackground();
    // The write happens off this thread, so the file can be read only after waiting.
    m->waitForBackgroundSave();
    const std::string first = readText(stored);
    ASSERT_TRUE(m->save());
    EXPECT_EQ(readText(stored), first);
    // The baseline for the counts below, taken after the direct save so that its write is
    // included.
    const int afterSave = writesStarted();
    m->saveInBackground();
    m->waitForBackgroundSave();
    EXPECT_EQ(writesStarted(), afterSave);

    // A burst while a write waits on the disk: one more write, of the last
    // state.
    setHeld(true);
    edit(0.5f);
    m->saveInBackground();
    // Makes sure that the write of 0.5 is already at the gate. Otherwise the following requests
    // could be merged into it and the count would vary.
    ASSERT_TRUE(waitForWrites(afterSave + 1));
    for (float e : {0.75f, 1.0f, 1.25f}) {
        edit(e);
        m->saveInBackground();
    }
    setHeld(false);
    m->waitForBackgroundSave();
    // One write was for 0.5 and one for the last state, 1.25; the requests for 0.75 and 1.0 were
    // overtaken and not written.
    EXPECT_EQ(writesStarted(), afterSave + 2);
    EXPECT_FLOAT_EQ(storedExposure(stored), 1.25f);

    // A save after a background one still under way lands last.
    setHeld(true);
    edit(2.0f);
    m->saveInBackground();
    // The write of 2.0 is now held, so the direct save below meets one that is still under way.
    ASSERT_TRUE(waitForWrites(afterSave + 3));
    edit(3.0f);
    // Another thread has to open the gate: the save below goes through the same gate and blocks
    // this thread, which could then not release it.
    std::thread release([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        setHeld(false);
    });
    EXPECT_TRUE(m->save());
    release.join();
    // Had the held write landed after the direct save, the file would show 2.0.
    EXPECT_FLOAT_EQ(storedExposure(stored), 3.0f);
    EXPECT_EQ(namesIn(config), std::set<std::string>{"file_instances_v2.json"});
}
