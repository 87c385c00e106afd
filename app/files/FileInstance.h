#pragma once
// One opened clip with everything needed to bring it back as it was left.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "app/files/FileUiParams.h"

struct FileInstance {
    std::string sourceType = "krvc"; // source kind name ("krvc", "dng", "dng_sequence")
    std::string filePath;            // canonical UTF-8 path; the record's identity
    std::string fileName;            // last component of filePath
    std::string clipId;              // UUID text without braces
    uint64_t importedAt = 0;         // seconds since the Unix epoch
    int32_t sourceImportIndex = 0;   // earlier records with the same path when added
    int32_t frameCount = 0;
    float recordedFps = 0.0f;
    // The frame size, known once a decoder of the clip has opened in this
    // run (0 before); not stored.
    int32_t width = 0;
    int32_t height = 0;
    int32_t currentFrame = 0;
    int32_t rangeStart = 0;
    int32_t rangeEnd = -1;           // -1: not yet known
    bool rangeInitialized = false;
    FileUiParams uiParams;
    bool uiParamsInitialized = false;
    bool isPlaying = false;
    uint64_t lastOpened = 0;         // seconds since the Unix epoch
    bool wbTintInitializedFromHeader = false;

    // The object stored for this record in the file-instances file.
    nlohmann::json toJson() const;

    // Reads one stored object. Absent members take their defaults (but
    // sourceType, which stays empty); a member of the wrong kind, or a value
    // that is not an object, throws the JSON library's type error.
    static FileInstance fromJson(const nlohmann::json& value);
};
