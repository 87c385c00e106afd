/*
 * Exercises the file manager's decoder cache with decoders that only report preset values. The
 * fixture installs a factory that counts its calls and keeps the newest decoder, so a test can
 * tell a hit from a miss and can change a decoder that is already cached. Requests go through
 * getDecoder, and the tests then read the cache entries, the file's record and the log. The rules
 * for refreshing a record, for stale entries and for memory estimates are also called directly,
 * without a cache.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <chrono>
#include <cmath>
#include <thread>

#include "FilesTestUtil.h"
#include "core/decode/KrvcDecoderBase.h"
#include "core/decode/SourceType.h"
#include "support/LogCapture.h"

using korvane::test::LogCapture;
using namespace files_test;
namespace fs = std::filesystem;

namespace {

// A KRVC decoder that decodes nothing: it reports what the test tells it.
class FakeKrvcDecoder : public korvane::core::KrvcDecoderBase {
public:
    // The defaults describe a healthy clip of 300 frames at 25 frames per second; a test changes
    // only the values it is about.
    bool openResult = true;
    int64_t frames = 300;
    double rate = 25.0;
    int w = 64;
    int h = 32;
    CINEMADNG_HEADER header;
    int error = 0;
    std::string path;

    bool open(const std::string& p) override
    {
        // Kept even when opening is set to fail. The stale check reads this path back through
        // filePath().
        path = p;
        return openResult;
    }
    void close() override {}
    bool decodeNextFrame(korvane::core::RawFrame&) override { return false; }
    bool seek(int64_t) override { return false; }
    int width() const override { return w; }
    int height() const override { return h; }
    int bitDepth() const override { return 10; }
    int64_t frameCount() const override { return frames; }
    double fps() const override { return rate; }
    bool reservedFlag() const override { return false; }
    CINEMADNG_HEADER cinemaDngHeader() const override { return header; }
    const std::string& filePath() const override { return path; }
    const char* backendName() const override { return "fake"; }
    int lastError() const override { return error; }
    void clearError() override { error = 0; }
};

// Any other kind of decoder.
class FakeOtherDecoder : public korvane::core::Decoder {
public:
    bool open(const std::string&) override { return true; }
    void close() override {}
    bool decodeNextFrame(korvane::core::RawFrame&) override { return false; }
    bool seek(int64_t) override { return false; }
    int width() const override { return 4608; }
    int height() const override { return 3072; }
    int bitDepth() const override { return 10; }
    int64_t frameCount() const override { return 0; }
    double fps() const override { return 0.0; }
    bool reservedFlag() const override { return false; }
};

// The manager starts with its default cache policy and without a current file, so each test sets
// what it depends on.
class DecoderCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        root = fs::canonical(tmp.path().toStdString());
        m = makeManager();
        // Like the program's factory: nothing for a path that is not a clip.
        m->setDecoderFactory([this](const std::string& p) -> std::shared_ptr<korvane::core::Decoder> {
            // Counted before the type check, so an attempt on a path that is not a clip counts as
            // well.
            ++created;
            if (korvane::core::detectSourceType(p) == 0)
                return nullptr;
            auto d = std::make_shared<FakeKrvcDecoder>();
            // Runs before the manager gets the decoder, so a test can decide here how open() will
            // turn out.
            if (prepare)
                prepare(*d);
            last = d;
            return d;
        });
        // Clears earlier messages, so that a wait for a log line cannot be met by one from a
        // previous test.
        LogCapture::reset();
    }

    // Returns the manager's total and not the number added, so asserting on it shows that each
    // clip was taken into an empty list.
    int addClips(int n)
    {
        std::string error;
        for (int i = 0; i < n; ++i)
            m->addFile(makeClip(root / ("clip" + std::to_string(i) + ".krvc")), error);
        return m->fileCount();
    }

    // Declared first and therefore destroyed last: the folder is still there while the manager
    // goes away.
    QTemporaryDir tmp;
    fs::path root;
    std::unique_ptr<FileInstanceManager> m;
    int created = 0;
    std::function<void(FakeKrvcDecoder&)> prepare;
    // The same object the cache holds, which lets a test put an error on a decoder after it was
    // cached.
    std::shared_ptr<FakeKrvcDecoder> last;
};

} // namespace

TEST_F(DecoderCacheTest, MissThenHitRefreshesTheRecord)
{
    ASSERT_EQ(addClips(1), 1);
    // Set before the first request, because the save that this request triggers is read back from
    // this folder below.
    m->setConfigDir((root / "config").string());
    m->setCurrentFile(0);
    auto first = m->getDecoder(0);
    ASSERT_TRUE(first);
    EXPECT_EQ(created, 1);
    EXPECT_EQ(last->path, m->fileAt(0)->filePath);
    const FileInstance& f = *m->fileAt(0);
    EXPECT_EQ(f.frameCount, 300);
    EXPECT_EQ(f.rangeStart, 0);
    // The range is inclusive: 300 frames end at 299.
    EXPECT_EQ(f.rangeEnd, 299);
    EXPECT_TRUE(f.rangeInitialized);
    EXPECT_EQ(f.recordedFps, 25.0f);
    EXPECT_TRUE(f.wbTintInitializedFromHeader);
    EXPECT_TRUE(LogCapture::waitFor("[FileManager] Cached decoder for index 0 (est. 100 MB)"));
    // The refresh changed the record: it was saved.
    EXPECT_NE(readText(root / "config" / "file_instances_v2.json").find("\"recordedFps\": 25.0"),
              std::string::npos);

    auto again = m->getDecoder(0);
    // The same pointer and an unchanged creation count together prove that the entry was reused
    // and not opened anew.
    EXPECT_EQ(again, first);
    EXPECT_EQ(created, 1);
    EXPECT_TRUE(LogCapture::waitFor("[FileManager] Decoder cache HIT for index 0: clip0.krvc"));
    m->setConfigDir("");
}

TEST_F(DecoderCacheTest, PoliciesDecideWhatStays)
{
    ASSERT_EQ(addClips(3), 3);
    m->setCurrentFile(0);

    // The default keeps the current file's decoder only, yet hands out the other one.
    EXPECT_TRUE(m->getDecoder(1));
    EXPECT_TRUE(LogCapture::waitFor("[FileManager] Policy=CurrentOnly, evicted 1 decoders"));
    // File 1 is not the current one, so its decoder was handed out but not kept.
    EXPECT_TRUE(m->decoderCacheEntries().empty());
    m->getDecoder(0);
    EXPECT_EQ(m->decoderCacheEntries().size(), 1u);

    // A change of policy applies to what is already cached, not only to later requests.
    m->setDecoderCachePolicy(DecoderCachePolicy::None);
    EXPECT_TRUE(m->decoderCacheEntries().empty());
    created = 0;
    m->getDecoder(0);
    m->getDecoder(0);
    EXPECT_EQ(created, 2) << "without a cache every request is a miss";

    // LRU with room for two: the oldest entry that is not current goes first,
    // on equal age the lowest index.
    m->setDecoderCachePolicy(DecoderCachePolicy::LRU_Limited);
    m->setMaxCachedDecoders(2);
    m->getDecoder(0);
    m->getDecoder(1);
    // More than a second, so that the two uses differ even if ages are compared in whole seconds.
    // On a tie the lowest index would go, which is file 0 and not the expected file 1.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    m->getDecoder(0); // a hit makes file 0 the more recent one
    // Moves the protection of the current file away from 0, so that 0 stays only because it was
    // used more recently than 1.
    m->setCurrentFile(2);
    m->getDecoder(2);
    EXPECT_TRUE(LogCapture::waitFor("[FileManager] LRU eviction: removing decoder for index 1"));
    EXPECT_EQ(m->decoderCacheEntries().count(0), 1u);
    EXPECT_EQ(m->decoderCacheEntries().count(2), 1u);

    // Lowering the limit evicts at once. Of files 0 and 2 the current one, 2, is kept.
    m->setMaxCachedDecoders(1);
    EXPECT_EQ(m->decoderCacheEntries().size(), 1u);
    EXPECT_EQ(m->decoderCacheEntries().count(2), 1u) << "the current file's decoder stays";

    // The limit is held between 1 and 10. The log line below names 1 as the old value, so the 0
    // was stored as 1.
    m->setMaxCachedDecoders(0);
    EXPECT_EQ(m->maxCachedDecoderCount(), 1);
    m->setMaxCachedDecoders(50);
    EXPECT_EQ(m->maxCachedDecoderCount(), 10);
    EXPECT_TRUE(LogCapture::waitFor("[FileManager] Max cached decoders: 1 -> 10"));
}

TEST_F(DecoderCacheTest, RemovalKeepsDecodersWithTheirFiles)
{
    ASSERT_EQ(addClips(3), 3);
    // The default policy would keep the current file's decoder only; this test needs two entries
    // at once.
    m->setDecoderCachePolicy(DecoderCachePolicy::LRU_Limited);
    auto d0 = m->getDecoder(0);
    auto d2 = m->getDecoder(2);
    m->setCurrentFile(2);
    // Everything behind the removed file moves down by one: file 2 becomes file 1, and its cache
    // entry and the current index must move with it. An entry left under its old number would
    // belong to the wrong file or to none.
    m->removeFile(0);
    EXPECT_TRUE(LogCapture::waitFor("[FileManager] Releasing decoder for index 0"));
    ASSERT_EQ(m->decoderCacheEntries().size(), 1u);
    EXPECT_EQ(m->decoderCacheEntries().at(1).decoder, d2);
    EXPECT_EQ(m->currentFileIndex(), 1);

    // Looks the entry up by path, so it also shows that the moved entry still belongs to the right
    // file.
    m->releaseDecoderForPath(m->fileAt(1)->filePath);
    EXPECT_TRUE(m->decoderCacheEntries().empty());
}

TEST_F(DecoderCacheTest, WhiteBalanceAndTintFromTheHeader)
{
    struct Case {
        uint16_t kelvin;
        float tint;
        int wantWb;
        float wantTint;
        bool wantInitialized;
    };
    // Each value is judged by itself. 1500 K and 12000 K are refused and leave 6500, while 11000 K
    // is taken; a tint of 20 or NaN becomes 0, while -16 is taken. One accepted value is enough to
    // count as initialised, as 12000 K with a tint of 2 shows; 1500 K with a tint of 20 has none.
    const Case cases[] = {
        {5600, 3.5f, 5600, 3.5f, true},
        {1500, 20.0f, 6500, 0.0f, false},
        {11000, -16.0f, 11000, -16.0f, true},
        {4000, NAN, 4000, 0.0f, true},
        {12000, 2.0f, 6500, 2.0f, true},
    };
    for (const Case& c : cases) {
        // A new manager for each case, since a record that was already filled from a header would
        // not show what the next header does.
        m = makeManager();
        m->setDecoderFactory([&](const std::string&) {
            auto d = std::make_shared<FakeKrvcDecoder>();
            d->header.nWhiteBalanceKelvin = c.kelvin;
            d->header.fTint = c.tint;
            return d;
        });
        addClips(1);
        m->setCurrentFile(0);
        ASSERT_TRUE(m->getDecoder(0));
        const FileInstance& f = *m->fileAt(0);
        EXPECT_EQ(f.uiParams.whiteBalance, c.wantWb) << c.kelvin;
        EXPECT_EQ(f.uiParams.tint, c.wantTint) << c.kelvin;
        EXPECT_EQ(f.uiParamsInitialized, c.wantInitialized) << c.kelvin;
    }

    // Settings the user made are never overwritten by the header.
    m->fileAt(0)->uiParams.whiteBalance = 3200;
    // Without the release the next request would be a cache hit, and the record would not be
    // refreshed from a decoder again.
    m->releaseDecoder(0);
    m->getDecoder(0);
    EXPECT_EQ(m->fileAt(0)->uiParams.whiteBalance, 3200);
}

TEST_F(DecoderCacheTest, StoredRangeIsClampedToTheClip)
{
    addClips(1);
    FileInstance& f = *m->fileAt(0);
    f.rangeStart = 10;
    f.rangeEnd = 500;
    f.rangeInitialized = true;
    f.currentFrame = 400;
    // The rate already equals the decoder's, and the white balance is set to something other than
    // 6500. Neither can then count as a change, and the result below depends on range and frame
    // count alone.
    f.recordedFps = 25.0f;
    f.uiParams.whiteBalance = 5000;
    auto d = std::make_shared<FakeKrvcDecoder>();
    EXPECT_FALSE(FileInstanceManager::refreshFromDecoder(f, d))
        << "range and count changes alone are not worth a save";
    EXPECT_EQ(f.rangeStart, 10);
    // 500 and the current frame 400 are both cut to the last frame, 299; the start at 10 is inside
    // the clip and stays.
    EXPECT_EQ(f.rangeEnd, 299);
    EXPECT_EQ(f.currentFrame, 299);
    // The white balance had already been changed from its default, so the header was not applied.
    EXPECT_FALSE(f.wbTintInitializedFromHeader);

    d->frames = 0;
    f.rangeEnd = 700;
    // An infinite rate is ignored and does not reach the record, so this refresh reports no change
    // either.
    d->rate = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(FileInstanceManager::refreshFromDecoder(f, d));
    EXPECT_EQ(f.rangeEnd, 700) << "an empty clip leaves the range alone";
    EXPECT_EQ(f.frameCount, 0);
    d->rate = 50.0;
    // A new finite rate, 50 after 25, is a change that is worth a save.
    EXPECT_TRUE(FileInstanceManager::refreshFromDecoder(f, d));
    EXPECT_EQ(f.recordedFps, 50.0f);
    EXPECT_FALSE(FileInstanceManager::refreshFromDecoder(f, nullptr));

    EXPECT_EQ(FileInstanceManager::estimateDecoderMemoryMB(std::make_shared<FakeOtherDecoder>()), 241u);
    EXPECT_EQ(FileInstanceManager::estimateDecoderMemoryMB(nullptr), 0u);
}

// The decoder plays at the header's whole rate; the record keeps the exact
// rate the header gives for it, and the decoder's own where the header
// stands for another one.
TEST_F(DecoderCacheTest, TheRecordedRateIsTheHeadersExactOne)
{
    struct Case {
        uint16_t whole;
        float exact;
        double decoderRate;
        float recorded;
    };
    // Headers carry the rate rounded, such as 23.976, and the record keeps the fraction
    // 24000/1001. In the fifth row the header says 24 but the decoder plays at 25, so the
    // decoder's rate wins; in the last row the exact rate is 0 and the decoder's 24 is used.
    const Case cases[] = {
        {24, 23.976f, 24.0, float(24000.0 / 1001.0)},
        {30, 29.97f, 30.0, float(30000.0 / 1001.0)},
        {60, 59.94f, 60.0, float(60000.0 / 1001.0)},
        {25, 25.0f, 25.0, 25.0f},
        {24, 23.976f, 25.0, 25.0f},
        {24, 0.0f, 24.0, 24.0f},
    };
    addClips(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.whole << " " << c.exact << " " << c.decoderRate);
        // A copy, so that one case does not change the record the next one starts from.
        FileInstance f = *m->fileAt(0);
        // Zero differs from every expected rate, so the first refresh must report a change.
        f.recordedFps = 0.0f;
        auto d = std::make_shared<FakeKrvcDecoder>();
        d->header.nFps = c.whole;
        d->header.fFps = c.exact;
        d->rate = c.decoderRate;
        EXPECT_TRUE(FileInstanceManager::refreshFromDecoder(f, d));
        EXPECT_FLOAT_EQ(f.recordedFps, c.recorded);
        EXPECT_FALSE(FileInstanceManager::refreshFromDecoder(f, d)) << "the same rate again is no change";
    }
}

TEST_F(DecoderCacheTest, StaleDecodersAreDropped)
{
    addClips(1);
    m->setCurrentFile(0);
    auto first = m->getDecoder(0);
    // Changes the cached decoder itself, as a failure during playback would.
    last->error = korvane::core::DecoderError::SourceUnavailable;
    // One call drops the entry, asks the factory again and returns the new decoder; the caller
    // does not have to retry.
    auto second = m->getDecoder(0);
    EXPECT_TRUE(LogCapture::waitFor("[FileManager] Dropping stale cached decoder for index 0: clip0.krvc"));
    EXPECT_NE(second, first);
    EXPECT_EQ(created, 2);

    // The clip was deleted: the new attempt in the same call fails.
    fs::remove(m->fileAt(0)->filePath);
    // The first half of the test logged the same message about dropping a decoder; without the
    // reset that old line would satisfy the wait.
    LogCapture::reset();
    EXPECT_FALSE(m->getDecoder(0));
    EXPECT_TRUE(LogCapture::waitFor("[FileManager] Dropping stale cached decoder"));
    EXPECT_TRUE(LogCapture::waitFor("[FileManager] Unsupported decoder type for: "));
    EXPECT_TRUE(m->decoderCacheEntries().empty());

    // Entries built by hand, to ask the stale rule directly without a manager's cache around it.
    DecoderCacheEntry entry;
    entry.decoder = std::make_shared<FakeOtherDecoder>();
    EXPECT_FALSE(FileInstanceManager::isCachedDecoderStale(entry)) << "only KRVC decoders go stale";
    auto k = std::make_shared<FakeKrvcDecoder>();
    entry.decoder = k;
    EXPECT_TRUE(FileInstanceManager::isCachedDecoderStale(entry)) << "no path";
    // A folder is enough here: the rule asks whether the path exists, not whether it is a clip.
    k->path = root.string();
    // The comma expression sets the error before the check on the same decoder. These codes leave
    // the entry usable, while DecodeFailed below does not.
    for (int error : {0, 1, 3})
        EXPECT_FALSE((k->error = error, FileInstanceManager::isCachedDecoderStale(entry)));
    k->error = korvane::core::DecoderError::DecodeFailed;
    EXPECT_TRUE(FileInstanceManager::isCachedDecoderStale(entry));
}

TEST_F(DecoderCacheTest, FailuresGiveNoDecoder)
{
    addClips(1);
    // With one file the only valid index is 0.
    EXPECT_FALSE(m->getDecoder(1));
    EXPECT_TRUE(LogCapture::waitFor("[FileManager] getDecoder: invalid index 1"));

    prepare = [](FakeKrvcDecoder& d) { d.openResult = false; };
    EXPECT_FALSE(m->getDecoder(0));
    EXPECT_TRUE(LogCapture::waitFor("[FileManager] Failed to open decoder for: "));
    // A decoder that failed to open must not be cached, or the next request would hand it out as a
    // hit.
    EXPECT_TRUE(m->decoderCacheEntries().empty());

    // An empty function is accepted as a factory. The request must test for it first, since
    // calling an empty std::function throws.
    m->setDecoderFactory({});
    EXPECT_FALSE(m->getDecoder(0));
    EXPECT_TRUE(LogCapture::waitFor("[FileManager] No decoder factory set"));
}
