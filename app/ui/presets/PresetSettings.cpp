/*
 * Checks the values of a preset and copies them between a preset and a settings block. Validation
 * goes through all rules and collects the messages instead of stopping at the first. Both copy
 * directions run over the one list of pairs in forEachPresetField, so a field added there travels
 * both ways. Copying does not validate, so out-of-range values pass through until
 * validatePresetSettings is called.
 */
#include "app/ui/presets/PresetSettings.h"

#include <bit>
#include <type_traits>

namespace korvane::app {

namespace {

// Both bounds are inside the range. A NaN or an infinity is refused before any comparison.
bool finiteWithin(float value, float low, float high)
{
    return isFiniteFloat(value) && value >= low && value <= high;
}

// With the width range 1280 to 4608, 1281 fails for being odd and 1278 for being too small.
bool evenWithin(int32_t value, int32_t low, int32_t high)
{
    return value % 2 == 0 && value >= low && value <= high;
}

// The eleven values a preset shares with a settings block, as pairs.
template <typename Visit>
void forEachPresetField(PresetSettings& s, FileUiParams& p, Visit visit)
{
    // The visitor gets both sides by reference and decides which one is written. That is why both
    // parameters are non-const and the callers pass copies of their const input.
    visit(s.exposureCompensation, p.exposureCompensation);
    visit(s.lightness, p.lightness);
    visit(s.wb, p.whiteBalance);
    visit(s.tint, p.tint);
    visit(s.contrast, p.contrast);
    visit(s.saturation, p.saturation);
    visit(s.fitRule, p.fitRule);
    visit(s.outputWidth, p.outputWidth);
    visit(s.outputHeight, p.outputHeight);
    visit(s.anamorphicDirection, p.anamorphicDirection);
    visit(s.anamorphicSqueezeFactor, p.anamorphicSqueezeFactor);
}

} // namespace

// The mask drops sign and mantissa: 1.0f (0x3F800000) stays below the mask and is finite, while
// both infinities and every NaN equal it.
bool isFiniteFloat(float value)
{
    // Exponent bits all ones: an infinity or a NaN.
    return (std::bit_cast<uint32_t>(value) & 0x7F800000u) != 0x7F800000u;
}

std::vector<std::string> validatePresetSettings(const PresetSettings& s)
{
    std::vector<std::string> messages;
    if (!finiteWithin(s.exposureCompensation, -5.0f, 12.0f))
        messages.emplace_back("Exposure out of range [-5.00, 12.00]");
    if (s.lightness < -100 || s.lightness > 100)
        messages.emplace_back("Lightness out of range [-100, 100]");
    if (s.wb < 2000 || s.wb > 11000)
        messages.emplace_back("WB out of range [2000, 11000]");
    if (!finiteWithin(s.tint, -16.0f, 16.0f))
        messages.emplace_back("CC out of range [-16.0, 16.0]");
    if (!finiteWithin(s.contrast, -100.0f, 100.0f))
        messages.emplace_back("Contrast out of range [-100, 100]");
    if (!finiteWithin(s.saturation, -100.0f, 100.0f))
        messages.emplace_back("Saturation out of range [-100, 100]");
    // The value is unsigned, so one bound is enough: a -1 that was converted to unsigned is
    // 4294967295 and fails here too.
    if (s.fitRule > 2)
        messages.emplace_back("Unknown fit rule");
    // 0x0 means the source size and skips the checks. 1920x0 gives only the first message, while
    // 1921x1080 passes that test and fails on the odd width.
    if (s.outputWidth != 0 || s.outputHeight != 0) {
        if (s.outputWidth <= 0 || s.outputHeight <= 0) {
            messages.emplace_back("Resolution must be either Source (0x0) or both width and height set");
        } else {
            if (!evenWithin(s.outputWidth, 1280, 4608))
                messages.emplace_back("Width must be even in [1280, 4608]");
            if (!evenWithin(s.outputHeight, 720, 3072))
                messages.emplace_back("Height must be even in [720, 3072]");
        }
    }
    if (s.anamorphicDirection > 2)
        messages.emplace_back("Unknown desqueeze direction");
    if (!finiteWithin(s.anamorphicSqueezeFactor, 1.0f, 2.5f))
        messages.emplace_back("Desqueeze ratio out of range [1.00, 2.50]");
    return messages;
}

// A value outside its range is dropped without a message: a `wb` of 12000 leaves the default 6500.
PresetSettings defaultPresetSettings(int wb, float tint)
{
    PresetSettings s;
    if (wb >= 2000 && wb <= 11000)
        s.wb = wb;
    if (finiteWithin(tint, -16.0f, 16.0f))
        s.tint = tint;
    return s;
}

PresetSettings presetSettingsFromAdjustments(const FileUiParams& p)
{
    PresetSettings s;
    FileUiParams source = p;
    // Here the preset side is written. The cast goes to the preset field's type, as the two sides
    // of a pair need not have the same type.
    forEachPresetField(s, source, [](auto& preset, auto& block) {
        preset = static_cast<std::remove_reference_t<decltype(preset)>>(block);
    });
    return s;
}

FileUiParams applyPresetSettings(const PresetSettings& s, const FileUiParams& base)
{
    PresetSettings preset = s;
    // Starting from `base` is what preserves the fields that are not in the pair list.
    FileUiParams p = base;
    forEachPresetField(preset, p, [](auto& value, auto& block) {
        block = static_cast<std::remove_reference_t<decltype(block)>>(value);
    });
    return p;
}

} // namespace korvane::app
