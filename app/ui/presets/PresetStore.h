#pragma once
// The user's presets, in memory and in "presets.json" in the application's
// data folder. Every change is written at once; the in-memory list changes
// only when the file was written. GUI thread only.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/ui/presets/Preset.h"
#include "platform/posix/AtomicFile.h"

namespace korvane::app {

struct PresetStoreResult {
    bool ok = false;
    std::string error; // empty on success
};

// The settings object of the preset file; missing keys take the defaults.
// A value of the wrong kind throws the JSON library's type error.
PresetSettings presetSettingsFromJson(const nlohmann::json& object);
nlohmann::json presetSettingsToJson(const PresetSettings& settings);

class PresetStore {
public:
    // `ops` are the system calls the file is written through.
    explicit PresetStore(std::string configDirectory,
                         platform::AtomicWriteOps ops = platform::systemWriteOps());

    // Reads the file into the list; a missing file gives an empty list. On
    // failure the previous list stays, and a file that was there but not
    // taken is set aside before the next save writes over it.
    PresetStoreResult load();
    // Writes `list` as the whole file; on success it becomes the list.
    PresetStoreResult save(const std::vector<Preset>& list);
    // Replaces the first preset with the same id in its place, or appends.
    PresetStoreResult upsert(const Preset& preset);
    // Removes every preset with that id (and writes the file even when none).
    PresetStoreResult remove(const std::string& id);
    // A copy, newest first (comparePresetsByRecency).
    std::vector<Preset> presets() const;

    const std::string& configDirectory() const { return configDirectory_; }
    // The file's path: the folder joined with "presets.json".
    std::string filePath() const;

    // One entry of the "presets" array. Fails with the entry's message; a
    // value of the wrong kind throws the JSON library's type error.
    static PresetStoreResult presetFromJson(const nlohmann::json& entry, Preset& preset);
    static nlohmann::json presetToJson(const Preset& preset);
    // Writes `text` to `path` + ".tmp", commits it to the disk and renames it
    // over `path`.
    static bool writeFileAtomically(const std::string& path, const std::string& text,
                                    std::string& error,
                                    const platform::AtomicWriteOps& ops = platform::systemWriteOps());

private:
    PresetStoreResult readFile(const std::string& path, std::vector<Preset>& list) const;
    bool setAsideUnloadedFile(std::string& error);

    std::string configDirectory_;
    platform::AtomicWriteOps ops_;
    std::vector<Preset> presets_;
    // A load found a file it did not take: keep it before writing over it.
    bool keepFileBeforeSave_ = false;
};

} // namespace korvane::app
