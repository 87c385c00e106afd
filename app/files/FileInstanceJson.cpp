// The stored form of one file instance and its reading rules.
#include "app/files/FileInstance.h"

#include "app/files/JsonRead.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

using nlohmann::json;
using namespace korvane::app;

namespace {

const json* member(const json& object, const char* key)
{
    return korvane::app::jsonMember(object, key);
}

// Like the other read helpers, leaves out untouched when the member is absent, so the default
// already in the field survives.
void readInt(const json& o, const char* key, int32_t& out)
{
    if (const json* v = member(o, key))
        out = jsonInt32(*v);
}

void readUInt64(const json& o, const char* key, uint64_t& out)
{
    if (const json* v = member(o, key))
        out = jsonUInt64(*v);
}

void readFloat(const json& o, const char* key, float& out)
{
    if (const json* v = member(o, key))
        out = jsonFloat(*v);
}

void readBool(const json& o, const char* key, bool& out)
{
    if (const json* v = member(o, key)) {
        // A wrong kind throws before out is written.
        if (!v->is_boolean())
            throwJsonKindMismatch(*v, "boolean");
        out = v->get<bool>();
    }
}

void readString(const json& o, const char* key, std::string& out)
{
    if (const json* v = member(o, key)) {
        if (!v->is_string())
            throwJsonKindMismatch(*v, "string");
        out = v->get<std::string>();
    }
}

// Null means absent, which callers treat as "keep the defaults"; a member that is present but not
// an object throws.
const json* objectMember(const json& o, const char* key)
{
    const json* v = member(o, key);
    if (v && !v->is_object())
        throwJsonKindMismatch(*v, "object");
    return v;
}

// Floats are stored as the double of the float. A non-finite value (never
// produced by the window) is stored as the field's default so that the file
// still reads back.
json storedFloat(float value, float fallback)
{
    return std::isfinite(value) ? json(static_cast<double>(value))
                                : json(static_cast<double>(fallback));
}

// The keys are the file format and differ from the field names in places (nWB, fTint, nLightness),
// so renaming a field must not change its key. The default-constructed d supplies the fallbacks
// for non-finite floats.
json uiParamsToJson(const FileUiParams& p)
{
    const FileUiParams d;
    json o = json::object();
    o["anamorphicDirection"] = p.anamorphicDirection;
    o["anamorphicSqueezeFactor"] = storedFloat(p.anamorphicSqueezeFactor, d.anamorphicSqueezeFactor);
    o["emsubFPS"] = p.emsubFPS;
    o["fContrast"] = storedFloat(p.contrast, d.contrast);
    o["fExposureCompensation"] = storedFloat(p.exposureCompensation, d.exposureCompensation);
    o["fFPS"] = storedFloat(p.fps, d.fps);
    o["fSaturation"] = storedFloat(p.saturation, d.saturation);
    o["fTint"] = storedFloat(p.tint, d.tint);
    o["fitRule"] = p.fitRule;
    o["nLightness"] = p.lightness;
    o["nWB"] = p.whiteBalance;
    o["outputHeight"] = p.outputHeight;
    o["outputWidth"] = p.outputWidth;
    o["playbackMode"] = p.playbackMode;
    o["playbackOrder"] = p.playbackOrder;
    o["playbackSpeedFactor"] = storedFloat(p.playbackSpeedFactor, d.playbackSpeedFactor);
    // Marks contrast and saturation as being on the current scale. Without it, uiParamsFromJson
    // would convert them again, turning a contrast of 20 into (20 - 1) * 100 = 1900.
    o["previewAdjustVersion"] = 2;
    o["viewOffsetX"] = storedFloat(p.viewOffsetX, d.viewOffsetX);
    o["viewOffsetY"] = storedFloat(p.viewOffsetY, d.viewOffsetY);
    o["viewScale"] = storedFloat(p.viewScale, d.viewScale);
    return o;
}

// Reads the members over the defaults, limits some of them, then converts the older forms of
// exposure, contrast and saturation. The conversions come last because they work on the values
// already read.
FileUiParams uiParamsFromJson(const json& o)
{
    FileUiParams p;
    readInt(o, "anamorphicDirection", p.anamorphicDirection);
    readFloat(o, "anamorphicSqueezeFactor", p.anamorphicSqueezeFactor);
    readInt(o, "emsubFPS", p.emsubFPS);
    readFloat(o, "fContrast", p.contrast);
    readFloat(o, "fFPS", p.fps);
    readFloat(o, "fSaturation", p.saturation);
    readFloat(o, "fTint", p.tint);
    readInt(o, "fitRule", p.fitRule);
    readInt(o, "nLightness", p.lightness);
    readInt(o, "nWB", p.whiteBalance);
    readInt(o, "outputHeight", p.outputHeight);
    readInt(o, "outputWidth", p.outputWidth);
    readInt(o, "playbackMode", p.playbackMode);
    readInt(o, "playbackOrder", p.playbackOrder);
    readFloat(o, "playbackSpeedFactor", p.playbackSpeedFactor);
    readFloat(o, "viewOffsetX", p.viewOffsetX);
    readFloat(o, "viewOffsetY", p.viewOffsetY);
    readFloat(o, "viewScale", p.viewScale);

    // Out-of-range values are pulled to the nearest limit and not rejected: a squeeze of 3.0
    // becomes 2.5, a speed of 0.5 becomes 1.0, and a negative output size becomes 0.
    p.anamorphicSqueezeFactor = std::clamp(p.anamorphicSqueezeFactor, 1.0f, 2.5f);
    p.playbackSpeedFactor = std::clamp(p.playbackSpeedFactor, 1.0f, 16.0f);
    p.outputWidth = std::max(p.outputWidth, 0);
    p.outputHeight = std::max(p.outputHeight, 0);

    // Files of before the exposure control stored the ISO instead.
    if (const json* ev = member(o, "fExposureCompensation")) {
        // Takes precedence: nISO is not looked at when this member exists.
        p.exposureCompensation = jsonFloat(*ev);
    } else {
        // Without either member the ISO counts as 100, which gives an exposure compensation of 0.
        double iso = 100.0;
        if (const json* v = member(o, "nISO"))
            iso = jsonDouble(*v);
        // Stops relative to ISO 100: 400 gives log2(4) = 2 and 50 gives -1. Raising the ISO to at
        // least 1 keeps zero and negative values out of the logarithm.
        p.exposureCompensation = static_cast<float>(std::log2(std::max(iso, 1.0) / 100.0));
    }

    // Before version 2, contrast and saturation were factors around 1.0.
    int32_t version = 0;
    // An absent version stays 0 and so counts as the old scale.
    readInt(o, "previewAdjustVersion", version);
    if (version < 2) {
        // A factor of 1.25 becomes 25 and 1.0 becomes 0. The sum is done in double and limited to
        // the float range, because multiplying a very large float by 100 could leave it.
        p.contrast = static_cast<float>(std::clamp((double(p.contrast) - 1.0) * 100.0,
                                                   -double(FLT_MAX), double(FLT_MAX)));
        p.saturation = static_cast<float>(std::clamp((double(p.saturation) - 1.0) * 100.0,
                                                     -double(FLT_MAX), double(FLT_MAX)));
    }
    return p;
}

} // namespace

// Frame width and height are left out on purpose, as they are known again once a decoder opens.
// The range is nested as its own object, matching what fromJson reads.
json FileInstance::toJson() const
{
    const FileInstance d;
    json o = json::object();
    o["clipId"] = clipId;
    o["currentFrame"] = currentFrame;
    o["fileName"] = fileName;
    o["filePath"] = filePath;
    o["frameCount"] = frameCount;
    o["importedAt"] = importedAt;
    o["isPlaying"] = isPlaying;
    o["lastOpened"] = lastOpened;
    o["range"] = json{{"end", rangeEnd}, {"start", rangeStart}};
    o["rangeInitialized"] = rangeInitialized;
    o["recordedFps"] = storedFloat(recordedFps, d.recordedFps);
    o["sourceImportIndex"] = sourceImportIndex;
    o["sourceType"] = sourceType;
    o["uiParams"] = uiParamsToJson(uiParams);
    o["uiParamsInitialized"] = uiParamsInitialized;
    o["wbTintInitializedFromHeader"] = wbTintInitializedFromHeader;
    return o;
}

// Fills a local record, so a type error thrown halfway leaves the caller without a half-read one.
// Numbers are taken as stored; frame and range limits are applied later, when a decoder refreshes
// the record.
FileInstance FileInstance::fromJson(const json& value)
{
    if (!value.is_object())
        throwJsonKindMismatch(value, "object");
    FileInstance r;
    // Removes the "krvc" default, so that a missing sourceType stays distinguishable from a stored
    // one.
    r.sourceType.clear();
    readString(value, "clipId", r.clipId);
    readInt(value, "currentFrame", r.currentFrame);
    readString(value, "fileName", r.fileName);
    readString(value, "filePath", r.filePath);
    readInt(value, "frameCount", r.frameCount);
    readUInt64(value, "importedAt", r.importedAt);
    readBool(value, "isPlaying", r.isPlaying);
    readUInt64(value, "lastOpened", r.lastOpened);
    // Without a range object the record keeps 0 and -1, the "not yet known" state. The two ends
    // are read independently, so one may be missing.
    if (const json* range = objectMember(value, "range")) {
        readInt(*range, "end", r.rangeEnd);
        readInt(*range, "start", r.rangeStart);
    }
    readBool(value, "rangeInitialized", r.rangeInitialized);
    readFloat(value, "recordedFps", r.recordedFps);
    readInt(value, "sourceImportIndex", r.sourceImportIndex);
    readString(value, "sourceType", r.sourceType);
    // When uiParams is absent the defaults stay as they are, and the conversions for older files
    // do not run.
    if (const json* ui = objectMember(value, "uiParams"))
        r.uiParams = uiParamsFromJson(*ui);
    readBool(value, "uiParamsInitialized", r.uiParamsInitialized);
    readBool(value, "wbTintInitializedFromHeader", r.wbTintInitializedFromHeader);
    return r;
}
