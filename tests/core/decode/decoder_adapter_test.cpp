// The KRVC decoder adapters behind the Decoder interface: header to raw
// parameters, time stamps, error codes and positioning; and the factory.

#include "core/decode/DecoderFactory.h"
#include "core/decode/KRVCDecoderAdapter.h"
#include "core/decode/KrvcRebuiltDecoderAdapter.h"
#include "support/EnvScope.h"
#include "support/KrvcClipWriter.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

using namespace korvane::core;
using korvane::test::SwitchScope;
using korvane::test::KrvcClipWriter;
using korvane::test::LogCapture;

namespace {

// The directory and its contents go when the object is destroyed, so a path from file() is good
// only while it lives. file() just joins the names and creates nothing on disk.
struct TempDir {
    QTemporaryDir dir;
    std::string file(const std::string& name) const { return dir.filePath(QString::fromStdString(name)).toStdString(); }
};

// One header variation and the raw parameters it must give.
struct HeaderCase {
    // Shown by SCOPED_TRACE together with the backend name, so a failure deep in the checks can be
    // matched to its row.
    const char* name;
    std::function<void(CINEMADNG_HEADER&)> edit;
    double fps;
    // Time stamp of frame index 3 in microseconds, derived from the frame rate: 3 / 24 s is 125000
    // and 3 / 30 s is 100000.
    int64_t frame3Us;
    int iso;
    int cfa;
    // Expected gains are reciprocals of the header neutrals, so a neutral of 0.5 must come back as
    // 2.
    float gainR, gainB;
    float black, white;
    int bitDepth;
    int kelvin;
};

// Each row edits a few header fields and leaves the others as the clip writer set them, so the
// repeated values (ISO 400, GRBG, black 32, white 1023, 6500) also show that an edit does not
// disturb unrelated parameters. Gains are limited to 64: a neutral of 0.01 would give 100. A
// neutral of 0 gives a gain of 1 instead of a division by zero.
const HeaderCase kHeaderCases[] = {
    {"fps 0 means 24", [](CINEMADNG_HEADER& h) { h.nFps = 0; }, 24.0, 125000, 400, CfaGRBG, 1.0f / 0.334881f,
     1.0f / 0.548187f, 32, 1023, 10, 6500},
    {"fps 30", [](CINEMADNG_HEADER& h) { h.nFps = 30; }, 30.0, 100000, 400, CfaGRBG, 1.0f / 0.334881f,
     1.0f / 0.548187f, 32, 1023, 10, 6500},
    {"ISO code 2", [](CINEMADNG_HEADER& h) { h.nISO = 2; }, 24.0, 125000, 800, CfaGRBG, 1.0f / 0.334881f,
     1.0f / 0.548187f, 32, 1023, 10, 6500},
    {"ISO code 0", [](CINEMADNG_HEADER& h) { h.nISO = 0; }, 24.0, 125000, 400, CfaGRBG, 1.0f / 0.334881f,
     1.0f / 0.548187f, 32, 1023, 10, 6500},
    {"ISO 3200 stored as value", [](CINEMADNG_HEADER& h) { h.nISO = 3200; }, 24.0, 125000, 3200, CfaGRBG,
     1.0f / 0.334881f, 1.0f / 0.548187f, 32, 1023, 10, 6500},
    {"ISO 5 stored as value", [](CINEMADNG_HEADER& h) { h.nISO = 5; }, 24.0, 125000, 5, CfaGRBG, 1.0f / 0.334881f,
     1.0f / 0.548187f, 32, 1023, 10, 6500},
    {"phase 1 RGGB, neutrals 0.5/0.25",
     [](CINEMADNG_HEADER& h) {
         h.nCfaPhase = 1;
         h.fNeutralR = 0.5f;
         h.fNeutralB = 0.25f;
     },
     24.0, 125000, 400, CfaRGGB, 2.0f, 4.0f, 32, 1023, 10, 6500},
    {"phase 2 BGGR, neutral 0.01 capped", [](CINEMADNG_HEADER& h) { h.nCfaPhase = 2; h.fNeutralR = 0.01f; },
     24.0, 125000, 400, CfaBGGR, 64.0f, 1.0f / 0.548187f, 32, 1023, 10, 6500},
    {"phase 3 GBRG, neutral 0 gives 1", [](CINEMADNG_HEADER& h) { h.nCfaPhase = 3; h.fNeutralB = 0.0f; },
     24.0, 125000, 400, CfaGBRG, 1.0f / 0.334881f, 1.0f, 32, 1023, 10, 6500},
    {"phase 7 falls back to RGGB", [](CINEMADNG_HEADER& h) { h.nCfaPhase = 7; }, 24.0, 125000, 400, CfaRGGB,
     1.0f / 0.334881f, 1.0f / 0.548187f, 32, 1023, 10, 6500},
    {"12-bit, black 255, white 0",
     [](CINEMADNG_HEADER& h) {
         // With 12 bits the expected white is 4095, which is 2^12 - 1, in place of the stored 0.
         // The stored black of 255 is not passed through either; 128 is expected.
         h.nBitDepth = 12;
         h.nBlackLevel = 255;
         h.nWhiteLevel = 0;
     },
     24.0, 125000, 400, CfaGRBG, 1.0f / 0.334881f, 1.0f / 0.548187f, 128, 4095, 12, 6500},
    {"bit depth 20 gives 10", [](CINEMADNG_HEADER& h) { h.nBitDepth = 20; h.nBlackLevel = 0; }, 24.0, 125000,
     400, CfaGRBG, 1.0f / 0.334881f, 1.0f / 0.548187f, 32, 1023, 10, 6500},
    {"kelvin 5600", [](CINEMADNG_HEADER& h) { h.nWhiteBalanceKelvin = 5600; }, 24.0, 125000, 400, CfaGRBG,
     1.0f / 0.334881f, 1.0f / 0.548187f, 32, 1023, 10, 5600},
    {"kelvin 0 gives 6500", [](CINEMADNG_HEADER& h) { h.nWhiteBalanceKelvin = 0; }, 24.0, 125000, 400, CfaGRBG,
     1.0f / 0.334881f, 1.0f / 0.548187f, 32, 1023, 10, 6500},
};

// Uses EXPECT checks throughout, so one run reports every parameter that differs and not just the
// first.
void expectParameters(const HeaderCase& c, const RawFrame& f)
{
    EXPECT_EQ(f.cfaPattern, c.cfa);
    EXPECT_EQ(f.iso, c.iso);
    EXPECT_EQ(f.bitDepth, c.bitDepth);
    EXPECT_FLOAT_EQ(f.whiteLevel, c.white);
    for (float b : f.blackLevels)
        EXPECT_FLOAT_EQ(b, c.black);
    // Gain order is green, red, blue, green. Both greens must stay exactly 1 because red and blue
    // are expressed relative to them.
    EXPECT_FLOAT_EQ(f.wbGains[0], 1.0f);
    EXPECT_FLOAT_EQ(f.wbGains[1], c.gainR);
    EXPECT_FLOAT_EQ(f.wbGains[2], c.gainB);
    EXPECT_FLOAT_EQ(f.wbGains[3], 1.0f);
    EXPECT_EQ(f.colourTemperature, c.kelvin);
}

// GoogleTest builds a new fixture for each test, so tests share neither files nor switch values.
// Decoders are locals of the test bodies and are destroyed before the directory is removed.
class DecoderAdapter : public ::testing::Test {
protected:
    TempDir dir;
    // Gives both switches a known value before any test body runs. A null value means unset; the
    // factory test lays its own scope over the second switch.
    SwitchScope env{{"KORVANE_REBUILT_DECODE_THREADS", "1"}, {"KORVANE_USE_LEGACY_KRVC", nullptr}};

    // A 64x32 clip of 4 random frames with the header edited.
    std::string writeClip(const std::string& name, const std::function<void(CINEMADNG_HEADER&)>& edit,
                          int frames = 4)
    {
        KrvcClipWriter w(64, 32);
        // The edit has to come before writeClip, since the file must carry the changed header.
        edit(w.header());
        std::vector<korvane::test::KrvcFrame> list;
        for (int i = 0; i < frames; ++i)
            list.push_back(w.randomFrame(uint32_t(i + 1)));
        const std::string path = dir.file(name);
        // ASSERT_TRUE cannot be used in a function that returns a value, so a failed write is only
        // recorded here and the test goes on to its own open check.
        EXPECT_TRUE(w.writeClip(path, list));
        return path;
    }
};

} // namespace

// Both KRVC adapters read the header the same way for these cases (the
// legacy reader's own repairs do not touch them).
TEST_F(DecoderAdapter, HeaderToRawParametersInBothBackends)
{
    for (const HeaderCase& c : kHeaderCases) {
        // Every row overwrites the same file. The adapters are declared inside the loop and so are
        // gone before the next row is written.
        const std::string path = writeClip("table.krvc", c.edit);
        const std::shared_ptr<KrvcDecoderBase> adapters[] = {std::make_shared<KrvcRebuiltDecoderAdapter>(),
                                                             std::make_shared<KRVCDecoderAdapter>()};
        for (const auto& a : adapters) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << a->backendName());
            ASSERT_TRUE(a->open(path));
            EXPECT_DOUBLE_EQ(a->fps(), c.fps);
            EXPECT_EQ(a->bitDepth(), c.bitDepth);
            // Index 3 is the last of the four frames. At index 0 the time stamp would be 0 for any
            // rate and would prove nothing about fps.
            ASSERT_TRUE(a->seek(3));
            RawFrame f;
            ASSERT_TRUE(a->decodeNextFrame(f));
            EXPECT_EQ(f.frameIndex, 3);
            EXPECT_EQ(f.timestampUs, c.frame3Us);
            expectParameters(c, f);
        }
    }
}

TEST_F(DecoderAdapter, RebuiltLogsTheIsoItChose)
{
    const std::string path = writeClip("iso.krvc", [](CINEMADNG_HEADER& h) { h.nISO = 2; });
    // Reset after the clip is written, so that the awaited message can only come from the open
    // below.
    LogCapture::reset();
    KrvcRebuiltDecoderAdapter a;
    ASSERT_TRUE(a.open(path));
    EXPECT_TRUE(LogCapture::waitFor("KrvcRebuiltDecoderAdapter: metadata iso=800 (header nISO=2)"));
}

TEST_F(DecoderAdapter, RebuiltDecodesSharesAndPositions)
{
    KrvcClipWriter w(64, 32);
    // Kept after writing because each frame's expected samples are the reference for the decoded
    // ones.
    const std::vector<korvane::test::KrvcFrame> frames = {w.randomFrame(1), w.randomFrame(2), w.randomFrame(3)};
    const std::string path = dir.file("three.krvc");
    ASSERT_TRUE(w.writeClip(path, frames));

    KrvcRebuiltDecoderAdapter a;
    EXPECT_STREQ(a.backendName(), "rebuilt");
    EXPECT_EQ(a.cinemaDngHeader().nWidth, 4608u); // default header while closed
    ASSERT_TRUE(a.open(path));
    EXPECT_EQ(a.filePath(), path);
    EXPECT_EQ(a.width(), 64);
    EXPECT_EQ(a.height(), 32);
    EXPECT_EQ(a.frameCount(), 3);
    EXPECT_EQ(a.cinemaDngHeader().nWidth, 64u);

    RawFrame f;
    // A leftover buffer is planted in the frame so that the check in the loop proves decoding
    // clears it.
    f.cpuCorrectedSamples = std::make_shared<std::vector<uint16_t>>(1);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(a.decodeNextFrame(f)) << i;
        EXPECT_EQ(f.frameIndex, i);
        EXPECT_EQ(f.stride, 64);
        EXPECT_EQ(f.samples, f.sourceSamples); // one buffer, not a copy
        EXPECT_FALSE(f.cpuCorrectedSamples);
        EXPECT_EQ(*f.samples, frames[size_t(i)].expected);
    }
    // The fourth call runs past the last frame. It must also drop the source buffer, so a caller
    // cannot take the previous picture for a new one.
    EXPECT_FALSE(a.decodeNextFrame(f));
    EXPECT_EQ(a.lastError(), DecoderError::EndOfStream);
    EXPECT_FALSE(f.sourceSamples);

    // With three frames the valid positions are 0 to 2, so both neighbours of that range are
    // tried.
    EXPECT_FALSE(a.seek(3));
    EXPECT_FALSE(a.seek(-1));
    EXPECT_EQ(a.lastError(), DecoderError::EndOfStream); // a refused seek leaves it
    // A successful seek clears the end-of-stream error, and decoding can start again.
    ASSERT_TRUE(a.seek(0));
    EXPECT_EQ(a.lastError(), DecoderError::None);
    ASSERT_TRUE(a.decodeNextFrame(f));
    EXPECT_EQ(f.frameIndex, 0);
    EXPECT_EQ(*f.samples, frames[0].expected);

    EXPECT_EQ(a.warmUpReads(0), 0u);
    a.setPrefetchDepth(4);

    // A failed open closes what was open before.
    EXPECT_FALSE(a.open(dir.file("missing.krvc")));
    EXPECT_EQ(a.lastError(), DecoderError::SourceUnavailable);
    EXPECT_EQ(a.width(), 0);
    EXPECT_EQ(a.height(), 0);
    EXPECT_EQ(a.frameCount(), 0);
    EXPECT_TRUE(a.filePath().empty());
    // With nothing open, decoding reports its own error, which replaces the SourceUnavailable left
    // by the open.
    EXPECT_FALSE(a.decodeNextFrame(f));
    EXPECT_EQ(a.lastError(), DecoderError::DecodeFailed);
    EXPECT_FALSE(a.seek(0));
    EXPECT_EQ(a.warmUpReads(5), 0u);
}

TEST_F(DecoderAdapter, FactoryChoosesByTypeAndSwitch)
{
    const std::string clip = writeClip("factory.krvc", [](CINEMADNG_HEADER&) {}, 1);
    EXPECT_FALSE(createDecoder(dir.file("missing.krvc")));
    // An existing directory is refused just like a missing file.
    EXPECT_FALSE(createDecoder(dir.dir.path().toStdString()));
    EXPECT_FALSE(createDecoder(""));

    struct Case {
        const char* value;
        const char* backend;
    };
    // Only text that reads as a positive number selects the legacy backend. Leading blanks are
    // accepted, so " 2" counts as 2, while "-3" and "abc" keep the rebuilt one.
    const Case cases[] = {
        {nullptr, "rebuilt"}, {"0", "rebuilt"}, {"-3", "rebuilt"}, {"abc", "rebuilt"},
        {"", "rebuilt"},      {"1", "legacy"},  {" 2", "legacy"},
    };
    for (const Case& c : cases) {
        // The null value needs a substitute text, because it cannot be printed as a C string.
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        // Must be in force before createDecoder runs, and ends with each pass so that one value
        // does not carry over to the next.
        SwitchScope e{{"KORVANE_USE_LEGACY_KRVC", c.value}};
        const std::shared_ptr<Decoder> d = createDecoder(clip);
        ASSERT_TRUE(d);
        // The factory returns the general Decoder interface; the backend name is read through the
        // KRVC base class.
        const auto krvc = std::dynamic_pointer_cast<KrvcDecoderBase>(d);
        ASSERT_TRUE(krvc);
        EXPECT_STREQ(krvc->backendName(), c.backend);
        // Created, not opened.
        EXPECT_EQ(d->width(), 0);
        EXPECT_EQ(d->height(), 0);
        EXPECT_EQ(d->frameCount(), 0);
        // The rate before opening is 24, the same value that a header rate of 0 gives.
        EXPECT_DOUBLE_EQ(d->fps(), 24.0);
        ASSERT_TRUE(d->open(clip));
        EXPECT_EQ(d->width(), 64);
    }
}
