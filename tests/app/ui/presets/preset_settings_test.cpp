// Validation of preset values and their conversion to and from a clip's
// settings block.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/ui/presets/PresetSettings.h"

using korvane::app::PresetSettings;

namespace {

// Checks the rules for preset values at and just past their limits, using plain values without
// files or windows. with() starts from default settings and applies one change, so a case differs
// from a valid preset only in the fields it names; it takes a function pointer, so its lambdas
// cannot capture. The last test sends a preset into a clip's FileUiParams and back and expects the
// same preset.
PresetSettings with(void (*change)(PresetSettings&))
{
    PresetSettings s;
    change(s);
    return s;
}

TEST(PresetSettings, ValidationMessagesInRuleOrder)
{
    // The whole list is compared, so a missing, extra or misplaced message fails. A half-set or
    // negative size gives the one Resolution message and no range messages. 1921 and 721 are
    // within range and fail for being odd, while 4610 is even and fails for being 2 over the
    // limit.
    const struct {
        const char* label;
        PresetSettings settings;
        std::vector<std::string> messages;
    } cases[] = {
        {"defaults", PresetSettings{}, {}},
        {"largest frame", with([](PresetSettings& s) { s.outputWidth = 4608; s.outputHeight = 3072; }), {}},
        {"width only", with([](PresetSettings& s) { s.outputWidth = 1920; }),
         {"Resolution must be either Source (0x0) or both width and height set"}},
        {"negative height", with([](PresetSettings& s) { s.outputWidth = 1920; s.outputHeight = -2; }),
         {"Resolution must be either Source (0x0) or both width and height set"}},
        {"odd sizes", with([](PresetSettings& s) { s.outputWidth = 1921; s.outputHeight = 721; }),
         {"Width must be even in [1280, 4608]", "Height must be even in [720, 3072]"}},
        {"too wide", with([](PresetSettings& s) { s.outputWidth = 4610; s.outputHeight = 1080; }),
         {"Width must be even in [1280, 4608]"}},
        {"non-finite values and ratio",
         with([](PresetSettings& s) {
             // NaN compares false with both limits, so a check written as "below the minimum or
             // above the maximum" would let it through.
             s.exposureCompensation = std::numeric_limits<float>::quiet_NaN();
             s.tint = std::numeric_limits<float>::infinity();
             s.anamorphicSqueezeFactor = 2.6f;
         }),
         {"Exposure out of range [-5.00, 12.00]", "CC out of range [-16.0, 16.0]",
          "Desqueeze ratio out of range [1.00, 2.50]"}},
        {"lightness and wb", with([](PresetSettings& s) { s.lightness = -101; s.wb = 1999; }),
         {"Lightness out of range [-100, 100]", "WB out of range [2000, 11000]"}},
        {"every other rule",
         with([](PresetSettings& s) {
             s.contrast = 100.5f;
             s.saturation = -std::numeric_limits<float>::infinity();
             s.fitRule = 3;
             // Read as a signed number this would be -1 and pass a check that has only an upper
             // limit.
             s.anamorphicDirection = 0xFFFFFFFFu;
         }),
         {"Contrast out of range [-100, 100]", "Saturation out of range [-100, 100]", "Unknown fit rule",
          "Unknown desqueeze direction"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(korvane::app::validatePresetSettings(c.settings), c.messages) << c.label;
}

TEST(PresetSettings, DefaultsTakeOnlyValuesInRange)
{
    // A value out of range is replaced, not clamped: 12000 becomes 6500, not the 11000 limit, and
    // a tint of 20 becomes 0, not 16.
    const PresetSettings out = korvane::app::defaultPresetSettings(12000, 20.0f);
    EXPECT_EQ(out.wb, 6500);
    EXPECT_EQ(out.tint, 0.0f);
    const PresetSettings kept = korvane::app::defaultPresetSettings(5600, -3.5f);
    EXPECT_EQ(kept.wb, 5600);
    EXPECT_EQ(kept.tint, -3.5f);
    EXPECT_EQ(korvane::app::defaultPresetSettings(5600, NAN).tint, 0.0f);
    EXPECT_EQ(kept.anamorphicSqueezeFactor, 1.0f);
}

// Infinity and NaN have all exponent bits set. The largest float is one exponent below that, and
// the smallest denormal has an exponent of zero.
TEST(PresetSettings, FiniteTestLooksAtTheExponent)
{
    EXPECT_TRUE(korvane::app::isFiniteFloat(std::numeric_limits<float>::max()));
    EXPECT_TRUE(korvane::app::isFiniteFloat(std::numeric_limits<float>::denorm_min()));
    EXPECT_FALSE(korvane::app::isFiniteFloat(-std::numeric_limits<float>::infinity()));
    EXPECT_FALSE(korvane::app::isFiniteFloat(std::numeric_limits<float>::quiet_NaN()));
}

TEST(PresetSettings, ApplyingKeepsPlaybackAndViewFields)
{
    FileUiParams item;
    item.emsubFPS = 3;
    item.fps = 50.0f;
    item.playbackSpeedFactor = 4.0f;
    item.playbackMode = 2;
    item.playbackOrder = 1;
    item.viewScale = 2.0f;
    // Differs from the preset's 5600, so the check below shows that it was overwritten.
    item.whiteBalance = 3200;

    PresetSettings preset;
    preset.exposureCompensation = 1.5f;
    preset.lightness = 7;
    preset.wb = 5600;
    preset.tint = -1.0f;
    preset.contrast = 3.0f;
    preset.saturation = -4.0f;
    preset.fitRule = 2;
    preset.outputWidth = 3840;
    preset.outputHeight = 2160;
    preset.anamorphicDirection = 1;
    preset.anamorphicSqueezeFactor = 1.33f;

    const FileUiParams applied = korvane::app::applyPresetSettings(preset, item);
    EXPECT_EQ(applied.emsubFPS, 3);
    EXPECT_EQ(applied.fps, 50.0f);
    EXPECT_EQ(applied.playbackSpeedFactor, 4.0f);
    EXPECT_EQ(applied.playbackMode, 2);
    EXPECT_EQ(applied.playbackOrder, 1);
    EXPECT_EQ(applied.viewScale, 2.0f);
    EXPECT_EQ(applied.whiteBalance, 5600);
    EXPECT_EQ(applied.fitRule, 2);
    // Compares the whole preset, so a field lost in either direction shows up; the preset's values
    // all differ, which exposes mixed-up fields too.
    EXPECT_EQ(korvane::app::presetSettingsFromAdjustments(applied), preset);
}

} // namespace
