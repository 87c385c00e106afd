// The preset store against real files: the file format, the order of the
// list, and failures that must leave both the file and the list as they were.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "app/ui/presets/PresetStore.h"
#include "support/LogCapture.h"

namespace fs = std::filesystem;
using korvane::app::Preset;
using korvane::app::PresetStore;
using korvane::test::LogCapture;

namespace {

// Runs PresetStore on a scratch folder of its own for each test and compares the bytes on disk,
// the names in the folder and the list in memory. writeText() and readText() go around the store,
// so the tests can plant a file and see exactly what was left. Failures come either from real
// obstacles, such as a folder or socket in the file's place, or from AtomicWriteOps with one call
// replaced. Such a store is built with the replaced ops, and the globals steering them are set
// before the save.
void writeText(const fs::path& p, const std::string& text)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

// Gives an empty string when the file cannot be opened, so a missing file fails a text comparison
// instead of throwing.
std::string readText(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A set, because directory_iterator returns entries in no fixed order.
std::set<std::string> namesIn(const fs::path& dir)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

Preset makePreset(const std::string& id, uint64_t modified, const std::string& name = "p")
{
    Preset p;
    p.id = id;
    p.name = name;
    p.createdAtMs = 1;
    p.modifiedAtMs = modified;
    return p;
}

std::vector<std::string> ids(const std::vector<Preset>& list)
{
    std::vector<std::string> out;
    for (const Preset& p : list)
        out.push_back(p.id);
    return out;
}

// The file lists a before b, but the loaded list is b, a, as b was modified later (9 against 5).
// The store writes a different layout, so finding this exact text again proves the file was not
// rewritten.
const char* const kTwoPresets = R"({"schemaVersion": 1, "presets": [
  {"id": "a", "name": "A", "modifiedAtMs": 5, "settings": {"wb": 5600}},
  {"id": "b", "name": "B", "modifiedAtMs": 9, "settings": {}}]})";

class PresetStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = fs::temp_directory_path() / ("korvane-presets-" + std::to_string(::getpid()) + "-"
                                            + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The process id and test name keep parallel runs apart; this clears what an earlier run
        // with the same id may have left.
        fs::remove_all(root);
        config = root / "config";
        fs::create_directories(config);
        file = config / "presets.json";
    }
    void TearDown() override
    {
        // The error_code overload does not throw, so a failed clean-up cannot break the tear-down.
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // A store that has loaded the two presets above.
    PresetStore loadedStore(korvane::platform::AtomicWriteOps ops = korvane::platform::systemWriteOps())
    {
        writeText(file, kTwoPresets);
        PresetStore store(config.string(), ops);
        // EXPECT, because the ASSERT macros return without a value and cannot be used in a
        // function that returns one.
        EXPECT_TRUE(store.load().ok);
        return store;
    }

    fs::path root;
    fs::path config;
    fs::path file;
};

TEST_F(PresetStoreTest, WritesTheExpectedTextAndReadsItBack)
{
    // Neither folder exists yet. Loading treats that as an empty list, and the first save has to
    // create both.
    PresetStore store((config / "new" / "deeper").string());
    ASSERT_TRUE(store.load().ok) << "no file yet";
    EXPECT_TRUE(store.presets().empty());

    // The name holds UTF-8 bytes that must reach the file unescaped, and the times are too large
    // for 32 bits.
    Preset p = makePreset("7e1f", 1700000000123ull, "Nuit \xC3\xA9t\xC3\xA9");
    p.createdAtMs = 1600000000000ull;
    // The fractions used here are exact in binary, so the text below has no rounding digits.
    p.settings.exposureCompensation = 0.5f;
    p.settings.lightness = -5;
    p.settings.wb = 5600;
    p.settings.tint = -2.0f;
    p.settings.contrast = 10.0f;
    p.settings.saturation = 0.25f;
    p.settings.fitRule = 1;
    p.settings.outputWidth = 1920;
    p.settings.outputHeight = 1080;
    p.settings.anamorphicDirection = 2;
    p.settings.anamorphicSqueezeFactor = 1.5f;
    ASSERT_TRUE(store.upsert(p).ok);

    const fs::path written = config / "new" / "deeper" / "presets.json";
    EXPECT_EQ(readText(written), R"({
    "presets": [
        {
            "createdAtMs": 1600000000000,
            "id": "7e1f",
            "modifiedAtMs": 1700000000123,
            "name": "Nuit été",
            "settings": {
                "anamorphicDirection": 2,
                "anamorphicSqueezeFactor": 1.5,
                "contrast": 10.0,
                "exposureCompensation": 0.5,
                "fitRule": 1,
                "lightness": -5,
                "outputHeight": 1080,
                "outputWidth": 1920,
                "saturation": 0.25,
                "tint": -2.0,
                "wb": 5600
            }
        }
    ],
    "schemaVersion": 1
})");
    EXPECT_EQ(namesIn(written.parent_path()), std::set<std::string>{"presets.json"});

    // A second store, so that the values compared come from the disk and not from the first one's
    // memory.
    PresetStore again(written.parent_path().string());
    ASSERT_TRUE(again.load().ok);
    ASSERT_EQ(again.presets().size(), 1u);
    const Preset read = again.presets().front();
    EXPECT_EQ(read.name, p.name);
    EXPECT_EQ(read.createdAtMs, p.createdAtMs);
    EXPECT_EQ(read.modifiedAtMs, p.modifiedAtMs);
    EXPECT_EQ(read.settings, p.settings);
}

TEST_F(PresetStoreTest, MissingKeysTakeDefaults)
{
    writeText(file, R"({"presets": [{"id": "x", "settings": {}, "extra": [1, 2]}], "other": true})");
    PresetStore store(config.string());
    ASSERT_TRUE(store.load().ok);
    ASSERT_EQ(store.presets().size(), 1u);
    const Preset p = store.presets().front();
    EXPECT_EQ(p.name, "");
    EXPECT_EQ(p.createdAtMs, 0u);
    EXPECT_EQ(p.settings, korvane::app::PresetSettings{});
    EXPECT_EQ(p.settings.wb, 6500);
    EXPECT_EQ(p.settings.anamorphicSqueezeFactor, 1.0f);

    // A file without a preset list is valid and replaces the one entry loaded above with an empty
    // list.
    writeText(file, R"({"schemaVersion": 1})");
    ASSERT_TRUE(store.load().ok);
    EXPECT_TRUE(store.presets().empty());
}

TEST_F(PresetStoreTest, RefusedFilesKeepThePreviousList)
{
    // In the "no id" case a valid entry comes before the bad one, so entries read before the error
    // must not reach the list. JSON with comments is refused, and a wrong type for wb, id or
    // schemaVersion counts as corrupt, while settings that are not an object count as missing.
    const struct {
        const char* text;
        const char* error; // a prefix of the error
    } cases[] = {
        {R"({"schemaVersion": 2, "presets": []})", "preset file uses a newer schema version"},
        {R"([1, 2])", "preset file root is not an object"},
        {R"({"presets": {}})", "preset list is not an array"},
        {R"({"presets": [3]})", "preset entry is not an object"},
        {R"({"presets": [{"id": "a", "settings": {}}, {"name": "no id", "settings": {}}]})",
         "preset entry missing id"},
        {R"({"presets": [{"id": "a"}]})", "preset entry missing settings"},
        {R"({"presets": [{"id": "a", "settings": 4}]})", "preset entry missing settings"},
        {R"({"presets": [{"id": "a", "settings": {}} // note
            ]})", "preset file is corrupt: "},
        {R"({"presets": [)", "preset file is corrupt: "},
        {R"({"presets": [{"id": "a", "settings": {"wb": "warm"}}]})", "preset file is corrupt: "},
        {R"({"presets": [{"id": 12, "settings": {}}]})", "preset file is corrupt: "},
        {R"({"schemaVersion": "1"})", "preset file is corrupt: "},
    };
    PresetStore store = loadedStore();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        writeText(file, c.text);
        const auto result = store.load();
        EXPECT_FALSE(result.ok);
        // rfind with position 0 tests for a prefix, as the parser's own words may follow it.
        EXPECT_EQ(result.error.rfind(c.error, 0), 0u) << result.error;
        EXPECT_EQ(ids(store.presets()), (std::vector<std::string>{"b", "a"}));
    }
}

TEST_F(PresetStoreTest, UpsertReplacesInPlaceAndAppendsNewIds)
{
    PresetStore store = loadedStore();
    Preset a = makePreset("a", 5, "A2");
    ASSERT_TRUE(store.upsert(a).ok);
    ASSERT_TRUE(store.upsert(makePreset("c", 1)).ok);
    PresetStore reread(config.string());
    ASSERT_TRUE(reread.load().ok);
    // File order: a replaced where it was, c at the end.
    const std::string text = readText(file);
    // The quotes make this match the name "B" and not the id "b". File order and list order are
    // separate: the file has a, b, c and the list b, a, c.
    EXPECT_LT(text.find("\"A2\""), text.find("\"B\""));
    EXPECT_LT(text.find("\"B\""), text.find("\"c\""));
    EXPECT_EQ(ids(reread.presets()), (std::vector<std::string>{"b", "a", "c"}));

    EXPECT_FALSE(store.upsert(makePreset("", 1)).ok);
    EXPECT_EQ(store.upsert(makePreset("", 1)).error, "preset id is empty");
}

// Removing an unknown id succeeds and still saves, which shows in the layout: the planted text
// starts with schemaVersion on the first line, the store's with an indented presets key.
TEST_F(PresetStoreTest, RemoveRewritesTheFileEvenWhenNothingMatches)
{
    PresetStore store = loadedStore();
    ASSERT_TRUE(store.remove("zzz").ok);
    const std::string rewritten = readText(file);
    EXPECT_NE(rewritten, kTwoPresets);
    EXPECT_EQ(rewritten.rfind("{\n    \"presets\": [", 0), 0u) << "written by the store";
    ASSERT_TRUE(store.remove("a").ok);
    EXPECT_EQ(ids(store.presets()), (std::vector<std::string>{"b"}));
}

// Equal times are ordered by id, with "a" before the longer "ab". The largest 64-bit time must
// come first; treated as signed it would be -1 and come last.
TEST_F(PresetStoreTest, PresetsComeNewestFirstThenById)
{
    PresetStore store(config.string());
    ASSERT_TRUE(store.save({makePreset("b", 3), makePreset("ab", 7), makePreset("a", 7),
                            makePreset("c", 0xFFFFFFFFFFFFFFFFull)})
                    .ok);
    EXPECT_EQ(ids(store.presets()), (std::vector<std::string>{"c", "a", "ab", "b"}));
}

TEST_F(PresetStoreTest, EmptyConfigDirectoryFails)
{
    PresetStore store("");
    EXPECT_EQ(store.load().error, "config directory is empty");
    EXPECT_EQ(store.save({}).error, "config directory is empty");
}

// --- failures that leave the file and the list -------------------------------

int g_writes = 0;
// Writes half of the data on the first call, which write() is allowed to do, and then fails as a
// full disk would. The caller has to try the rest and notice the error.
ssize_t shortThenFailingWrite(int fd, const void* data, size_t size)
{
    if (g_writes++ == 0)
        return ::write(fd, data, size / 2);
    errno = ENOSPC;
    return -1;
}

const char* g_failRenameContaining = nullptr;
// Fails only when the target path contains the given text and passes other renames on. The text
// must be set first, since searching for a null pointer is undefined.
int renameFailingFor(const char* from, const char* to)
{
    if (std::string(to).find(g_failRenameContaining) != std::string::npos) {
        errno = EXDEV;
        return -1;
    }
    return ::rename(from, to);
}

TEST_F(PresetStoreTest, FolderNamedLikeTheFile)
{
    fs::create_directory(file);
    PresetStore store(config.string());
    // On Linux a folder can be opened for reading and only the read fails, so the error is about
    // the content, not about opening.
    const auto loaded = store.load();
    EXPECT_FALSE(loaded.ok);
    EXPECT_EQ(loaded.error.rfind("preset file is corrupt: ", 0), 0u) << loaded.error;

    // A fresh store, because one whose load was refused would first try to set the folder aside
    // and not reach the failing commit.
    PresetStore unloaded(config.string());
    const auto saved = unloaded.save({makePreset("a", 1)});
    EXPECT_FALSE(saved.ok);
    EXPECT_EQ(saved.error, "failed to commit preset file: Is a directory");
    EXPECT_TRUE(fs::is_directory(file));
    EXPECT_TRUE(unloaded.presets().empty());
    EXPECT_EQ(namesIn(config), std::set<std::string>{"presets.json"});
}

TEST_F(PresetStoreTest, TemporaryNameTaken)
{
    PresetStore store = loadedStore();
    // A folder cannot be opened for writing, so the save stops before it touches the real file.
    fs::create_directory(config / "presets.json.tmp");
    const auto r = store.upsert(makePreset("c", 1));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "failed to open temp file for writing: " + (config / "presets.json.tmp").string());
    EXPECT_EQ(readText(file), kTwoPresets);
    EXPECT_EQ(store.presets().size(), 2u);
}

TEST_F(PresetStoreTest, ShortWrite)
{
    auto ops = korvane::platform::systemWriteOps();
    ops.write = &shortThenFailingWrite;
    PresetStore store = loadedStore(ops);
    // Reset just before the save so that its first write is the short one.
    g_writes = 0;
    const auto r = store.upsert(makePreset("c", 1));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "failed to write preset file");
    EXPECT_EQ(readText(file), kTwoPresets);
    EXPECT_EQ(store.presets().size(), 2u);
}

// Opening a socket file fails even for root, whom permission bits would not stop.
TEST_F(PresetStoreTest, SocketNamedLikeTheFile)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path is a small fixed array; a longer path would be cut short and the socket bound under
    // another name.
    ASSERT_LT(file.string().size(), sizeof(addr.sun_path));
    std::strncpy(addr.sun_path, file.c_str(), sizeof(addr.sun_path) - 1);
    PresetStore store = loadedStore();
    // bind() creates the socket file itself and fails if the name is taken, so the ordinary file
    // has to go first.
    fs::remove(file);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    EXPECT_EQ(store.load().error, "failed to open preset file: " + file.string());
    ::close(fd);
    EXPECT_TRUE(fs::is_socket(file));
    EXPECT_EQ(store.presets().size(), 2u);
}

TEST_F(PresetStoreTest, LinksToThemselves)
{
    PresetStore store = loadedStore();
    fs::remove(file);
    // The relative target is resolved in the link's own folder, so the link points to itself. This
    // must be reported as an error and not taken for a missing file, which loads as an empty list.
    fs::create_symlink("presets.json", file);
    EXPECT_EQ(store.load().error, "failed to open preset file: " + file.string());
    EXPECT_EQ(store.presets().size(), 2u);
    EXPECT_TRUE(fs::is_symlink(file));

    const fs::path loop = root / "loop";
    fs::create_symlink("loop", loop);
    PresetStore looped(loop.string());
    // Here the config folder itself is the loop, so the save fails before any file is written.
    const auto r = looped.upsert(makePreset("a", 1));
    EXPECT_EQ(r.error, "failed to create config directory: Too many levels of symbolic links");
    EXPECT_TRUE(looped.presets().empty());
    EXPECT_TRUE(fs::is_symlink(loop));
}

// The refused file may hold presets that this store cannot read, so saving over it would lose
// them.
TEST_F(PresetStoreTest, RefusedFileIsSetAsideBeforeTheFirstSave)
{
    const std::string refused = R"({"schemaVersion": 2, "presets": [{"id": "future"}]})";
    writeText(file, refused);
    PresetStore store(config.string());
    ASSERT_FALSE(store.load().ok);

    // Cleared before the save so that the message found below belongs to it.
    LogCapture::reset();
    ASSERT_TRUE(store.upsert(makePreset("a", 1)).ok);
    std::string kept;
    for (const std::string& name : namesIn(config))
        if (name.rfind("presets.json.refused-", 0) == 0)
            kept = name;
    ASSERT_FALSE(kept.empty()) << "the refused file is kept";
    EXPECT_EQ(readText(config / kept), refused);
    EXPECT_EQ(namesIn(config), (std::set<std::string>{"presets.json", kept}));
    // Waits first, as the message may arrive after upsert() has returned; the level is read only
    // then.
    EXPECT_TRUE(LogCapture::waitFor("Kept the preset file that was not loaded as: " + (config / kept).string()));
    EXPECT_FALSE(LogCapture::matching("Kept the preset file").empty());
    EXPECT_EQ(LogCapture::matching("Kept the preset file").front().level, 2);

    // Only the first save sets it aside.
    ASSERT_TRUE(store.upsert(makePreset("b", 2)).ok);
    EXPECT_EQ(namesIn(config).size(), 2u);
}

// If the old file cannot be moved away, the save has to stop, or the commit would overwrite it.
TEST_F(PresetStoreTest, FailingSetAsideFailsTheSave)
{
    const std::string refused = "{ not json";
    writeText(file, refused);
    auto ops = korvane::platform::systemWriteOps();
    ops.rename = &renameFailingFor;
    // Matches only the set-aside name. The commit to presets.json could still succeed, so the
    // error must come from the earlier step.
    g_failRenameContaining = ".refused-";
    PresetStore store(config.string(), ops);
    ASSERT_FALSE(store.load().ok);
    const auto r = store.upsert(makePreset("a", 1));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error.rfind("failed to set aside preset file that was not loaded: ", 0), 0u) << r.error;
    EXPECT_EQ(readText(file), refused);
    EXPECT_EQ(namesIn(config), std::set<std::string>{"presets.json"});
    EXPECT_TRUE(store.presets().empty());
}

} // namespace
