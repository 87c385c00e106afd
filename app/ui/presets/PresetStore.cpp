/*
 * Keeps the preset list in memory and mirrors it in one JSON file in the config directory. Loading
 * is all or nothing: if any entry is refused, the list in memory stays as it was. Inserting and
 * removing work on a copy that goes to save, which takes it over only once the file has been
 * written, so a failed save changes nothing in memory. A file that could not be loaded is
 * remembered in keepFileBeforeSave_ and renamed aside before the next save writes its own.
 */
#include "app/ui/presets/PresetStore.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "app/files/JsonRead.h"
#include "common/Logging.h"
#include "platform/posix/FlushToDisk.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace korvane::app {

namespace {

constexpr const char* kFileName = "presets.json";
constexpr int kSchemaVersion = 1;

PresetStoreResult succeeded()
{
    return {true, {}};
}

PresetStoreResult failed(std::string error)
{
    return {false, std::move(error)};
}

// Out-of-range values keep their bits as far as they can, so that the
// editors' validation still sees a negative number as invalid.
uint32_t jsonUInt32(const json& value)
{
    const int64_t v = jsonInt64(value);
    // Clamping comes before the cast because a plain cast would wrap 4294967296 to 0, which looks
    // valid. Clamped, it becomes 4294967295, and -1 wraps to the same number; both fail the upper
    // bounds in validatePresetSettings.
    return static_cast<uint32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                     std::numeric_limits<uint32_t>::max()));
}

// The fallback covers only an absent key; a value that is present always goes through `read`. T
// comes from the fallback, so 0 gives an int and 0u an unsigned value.
template <typename T, typename Read>
T member(const json& object, const char* key, T fallback, Read read)
{
    const json* value = jsonMember(object, key);
    return value ? static_cast<T>(read(*value)) : fallback;
}

// Wall-clock time, used for the name of a file that is set aside.
uint64_t nowMs()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

// Does not follow symbolic links, so a link to a missing target still counts as present. A missing
// path clears `ec`; any other error returns false with `ec` set, so false alone does not prove
// that the path is free.
bool pathPresent(const fs::path& path, std::error_code& ec)
{
    const fs::file_status status = fs::symlink_status(path, ec);
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) {
        ec.clear();
        return false;
    }
    return !ec && status.type() != fs::file_type::not_found;
}

} // namespace

// Newest first. Equal times fall back to the id, so the order does not depend on the order in the
// file.
bool comparePresetsByRecency(const Preset& a, const Preset& b)
{
    if (a.modifiedAtMs != b.modifiedAtMs)
        return a.modifiedAtMs > b.modifiedAtMs;
    return a.id < b.id;
}

// Absent keys get the same defaults as a new PresetSettings, so a file lacking some of them still
// loads. Ranges are not checked here.
PresetSettings presetSettingsFromJson(const json& o)
{
    PresetSettings s;
    s.exposureCompensation = member(o, "exposureCompensation", 0.0f, jsonFloat);
    s.lightness = member(o, "lightness", 0, jsonInt32);
    s.wb = member(o, "wb", 6500, jsonInt32);
    s.tint = member(o, "tint", 0.0f, jsonFloat);
    s.contrast = member(o, "contrast", 0.0f, jsonFloat);
    s.saturation = member(o, "saturation", 0.0f, jsonFloat);
    s.fitRule = member(o, "fitRule", 0u, jsonUInt32);
    s.outputWidth = member(o, "outputWidth", 0, jsonInt32);
    s.outputHeight = member(o, "outputHeight", 0, jsonInt32);
    s.anamorphicDirection = member(o, "anamorphicDirection", 0u, jsonUInt32);
    s.anamorphicSqueezeFactor = member(o, "anamorphicSqueezeFactor", 1.0f, jsonFloat);
    return s;
}

// The keys have to match those in presetSettingsFromJson; one renamed on a single side would load
// as its default without an error.
json presetSettingsToJson(const PresetSettings& s)
{
    json o = json::object();
    o["anamorphicDirection"] = s.anamorphicDirection;
    o["anamorphicSqueezeFactor"] = s.anamorphicSqueezeFactor;
    o["contrast"] = s.contrast;
    o["exposureCompensation"] = s.exposureCompensation;
    o["fitRule"] = s.fitRule;
    o["lightness"] = s.lightness;
    o["outputHeight"] = s.outputHeight;
    o["outputWidth"] = s.outputWidth;
    o["saturation"] = s.saturation;
    o["tint"] = s.tint;
    o["wb"] = s.wb;
    return o;
}

PresetStore::PresetStore(std::string configDirectory, platform::AtomicWriteOps ops)
    : configDirectory_(std::move(configDirectory)), ops_(ops)
{
}

std::string PresetStore::filePath() const
{
    return (fs::path(configDirectory_) / kFileName).string();
}

// Reads into a local and assigns `preset` only at the end, so a refused entry leaves it untouched.
// A missing name is accepted as empty, but a missing id is not, because upsert and remove find
// presets by id.
PresetStoreResult PresetStore::presetFromJson(const json& entry, Preset& preset)
{
    if (!entry.is_object())
        return failed("preset entry is not an object");
    Preset p;
    p.id = member(entry, "id", std::string(), jsonString);
    p.name = member(entry, "name", std::string(), jsonString);
    p.createdAtMs = member(entry, "createdAtMs", uint64_t{0}, jsonUInt64);
    p.modifiedAtMs = member(entry, "modifiedAtMs", uint64_t{0}, jsonUInt64);
    if (p.id.empty())
        return failed("preset entry missing id");
    const json* settings = jsonMember(entry, "settings");
    if (!settings || !settings->is_object())
        return failed("preset entry missing settings");
    p.settings = presetSettingsFromJson(*settings);
    preset = std::move(p);
    return succeeded();
}

json PresetStore::presetToJson(const Preset& p)
{
    json o = json::object();
    o["createdAtMs"] = p.createdAtMs;
    o["id"] = p.id;
    o["modifiedAtMs"] = p.modifiedAtMs;
    o["name"] = p.name;
    o["settings"] = presetSettingsToJson(p.settings);
    return o;
}

// One bad entry refuses the whole file. `list` may then already hold the entries before it, which
// is why load passes a local list and drops it on failure.
PresetStoreResult PresetStore::readFile(const std::string& path, std::vector<Preset>& list) const
{
    std::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in.is_open())
        return failed("failed to open preset file: " + path);
    // Reading a folder, bad kinds of values and parse errors all throw.
    try {
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Exceptions are switched on, so a syntax error ends in the catch below; comments in the
        // JSON count as errors.
        const json root = json::parse(text, nullptr, true, false);
        if (!root.is_object())
            return failed("preset file root is not an object");
        // A file without a version counts as version 0 and is read; only a higher version than
        // this code writes is refused.
        if (member(root, "schemaVersion", int64_t{0}, jsonInt64) > kSchemaVersion)
            return failed("preset file uses a newer schema version");
        const json* entries = jsonMember(root, "presets");
        // An object without a preset list is a valid empty store, not an error.
        if (!entries)
            return succeeded();
        if (!entries->is_array())
            return failed("preset list is not an array");
        for (const json& entry : *entries) {
            Preset preset;
            if (PresetStoreResult r = presetFromJson(entry, preset); !r.ok)
                return r;
            list.push_back(std::move(preset));
        }
        return succeeded();
    } catch (const std::exception& e) {
        return failed(std::string("preset file is corrupt: ") + e.what());
    }
}

PresetStoreResult PresetStore::load()
{
    if (configDirectory_.empty())
        return failed("config directory is empty");
    const std::string path = filePath();
    std::error_code ec;
    const bool exists = fs::exists(path, ec);
    // Not being able to tell whether the file exists differs from it being absent: there may be
    // presets in it, so the next save must not write over it.
    if (ec) {
        keepFileBeforeSave_ = true;
        return failed("failed to open preset file: " + path);
    }
    // No file is the normal state before the first save. It counts as an empty list and also
    // clears presets held from an earlier load.
    if (!exists) {
        presets_.clear();
        keepFileBeforeSave_ = false;
        return succeeded();
    }
    std::vector<Preset> list;
    PresetStoreResult result = readFile(path, list);
    if (!result.ok) {
        // presets_ keeps its earlier content, and the flag makes the next save move the refused
        // file away first.
        keepFileBeforeSave_ = true;
        return result;
    }
    presets_ = std::move(list);
    keepFileBeforeSave_ = false;
    return result;
}

// Returns true when save may write to the path: nothing was refused, the file has gone in the
// meantime, or it has been renamed. On false the flag stays set, so the next save tries again.
bool PresetStore::setAsideUnloadedFile(std::string& error)
{
    if (!keepFileBeforeSave_)
        return true;
    const std::string path = filePath();
    std::error_code ec;
    if (!pathPresent(path, ec)) {
        if (ec) {
            error = "failed to set aside preset file that was not loaded: " + ec.message();
            return false;
        }
        keepFileBeforeSave_ = false;
        return true;
    }
    const std::string stem = path + ".refused-" + std::to_string(nowMs());
    std::string kept = stem;
    // A rename replaces an existing target, so a free name is looked for: the stem itself, then
    // the stem with -1, -2 and so on. This matters when two files are set aside in the same
    // millisecond.
    for (int i = 1; pathPresent(kept, ec) && i < 1000; ++i)
        kept = stem + "-" + std::to_string(i);
    if (ops_.rename(path.c_str(), kept.c_str()) != 0) {
        error = std::string("failed to set aside preset file that was not loaded: ") + std::strerror(errno);
        LogStream(LogLevel::Error) << "[Presets] Not saving over the preset file that was not loaded ("
                                   << path << "): " << error;
        return false;
    }
    LogStream(LogLevel::Warn) << "[Presets] Kept the preset file that was not loaded as: " << kept;
    keepFileBeforeSave_ = false;
    return true;
}

// The order of steps matters: folder, JSON text, setting aside a refused file, writing, and last
// the list in memory. Each failure returns before the later steps.
PresetStoreResult PresetStore::save(const std::vector<Preset>& list)
{
    if (configDirectory_.empty())
        return failed("config directory is empty");
    std::error_code ec;
    const bool exists = fs::exists(configDirectory_, ec);
    if (!ec && !exists)
        fs::create_directories(configDirectory_, ec);
    if (ec)
        return failed("failed to create config directory: " + ec.message());

    // The text is complete before any preset file is touched, so a list that cannot be encoded
    // leaves the files on disk as they are.
    std::string text;
    try {
        json entries = json::array();
        for (const Preset& p : list)
            entries.push_back(presetToJson(p));
        json root = json::object();
        root["presets"] = std::move(entries);
        root["schemaVersion"] = kSchemaVersion;
        text = root.dump(4);
    } catch (const std::exception& e) {
        // A name that is not UTF-8 cannot be written as JSON.
        LogStream(LogLevel::Error) << "[Presets] Cannot write the preset list: " << e.what();
        return failed("failed to write preset file");
    }

    std::string error;
    // Has to come before the write, whose final rename would replace the refused file.
    if (!setAsideUnloadedFile(error))
        return failed(error);
    if (!writeFileAtomically(filePath(), text, error, ops_))
        return failed(error);
    // Reached only after a successful write, so memory does not get ahead of the file.
    presets_ = list;
    return succeeded();
}

// Replaces the preset with the same id in place or appends a new one. The times are stored as
// passed in, so the caller has to set modifiedAtMs for the preset to move up in the sorted list.
PresetStoreResult PresetStore::upsert(const Preset& preset)
{
    if (preset.id.empty())
        return failed("preset id is empty");
    std::vector<Preset> list = presets_;
    const auto it = std::find_if(list.begin(), list.end(),
                                 [&](const Preset& p) { return p.id == preset.id; });
    if (it != list.end())
        *it = preset;
    else
        list.push_back(preset);
    return save(list);
}

// An unknown id removes nothing, but the list is still written and the result is that of the
// write.
PresetStoreResult PresetStore::remove(const std::string& id)
{
    std::vector<Preset> list = presets_;
    std::erase_if(list, [&](const Preset& p) { return p.id == id; });
    return save(list);
}

// Sorts a copy; presets_ and the file keep their own order.
std::vector<Preset> PresetStore::presets() const
{
    std::vector<Preset> sorted = presets_;
    std::stable_sort(sorted.begin(), sorted.end(), comparePresetsByRecency);
    return sorted;
}

// Writes a temporary file beside the target and renames it over the target, so a reader finds
// either the old content or the complete new one. Both names are in the same folder because a
// rename cannot cross file systems.
bool PresetStore::writeFileAtomically(const std::string& path, const std::string& text,
                                      std::string& error, const platform::AtomicWriteOps& ops)
{
    const std::string temp = path + ".tmp";
    // The temporary name is fixed, and O_TRUNC empties one left over from an interrupted save.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "failed to open temp file for writing: " + temp;
        return false;
    }
    size_t done = 0;
    bool good = true;
    // A write may take only part of the data: if 600 of 1000 bytes go through, the next round
    // writes the remaining 400 from offset 600. An interrupted call is repeated, while a result of
    // 0 counts as a failure so that the loop cannot spin forever.
    while (good && done < text.size()) {
        const ssize_t n = ops.write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            good = false;
        else
            done += static_cast<size_t>(n);
    }
    // The data has to reach the disk before the rename; otherwise a crash could leave the final
    // name on an incomplete file.
    good = good && platform::flushToDisk(fd, ops.fsync) == 0;
    // close stands on the left of && so that the descriptor is closed even after a failed write.
    // Its own error counts too, as it can report a late write failure.
    good = ::close(fd) == 0 && good;
    if (!good) {
        error = "failed to write preset file";
        return false;
    }
    if (ops.rename(temp.c_str(), path.c_str()) != 0) {
        // The message is built before unlink, which could change errno.
        error = std::string("failed to commit preset file: ") + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    // The rename is recorded in the folder rather than in the file, so the folder needs its own
    // sync for the new name to survive a power loss.
    platform::syncParentFolder(path);
    return true;
}

} // namespace korvane::app
