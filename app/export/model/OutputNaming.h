#pragma once
// Names of exported files: the automatic base name with its tokens, the time
// stamp, the cleaning of names (also of names an earlier export made), the
// file name of one DNG frame, the log tag of a path and the range label.
// Free functions without state, callable from any thread.

#include <cstdint>
#include <string>

#include <QString>

#include "app/export/model/ExportItem.h"
#include "common/Utf8.h"

// The longest file name, in bytes, that the file systems exports go to take.
inline constexpr size_t kMaxFileNameBytes = 255;

// Source name (custom or automatic) cleaned, then for automatic names the
// range, frame-rate (video only), speed, "dng" and "corr" tokens. The source
// part of an automatic name is shortened so that the name with everything an
// export adds (time stamp, collision suffix, extension) fits
// kMaxFileNameBytes; the tokens stay whole. A custom name gets no tokens and
// is cut the same way, on a character boundary.
std::string buildOutputBaseName(const ExportItem& item, int outputKind, bool requiresEncoder,
                                bool corrected);
// buildOutputBaseName + "_" + exportTimestamp().
std::string buildTimestampedBaseName(const ExportItem& item, int outputKind, bool requiresEncoder,
                                     bool corrected);
// Local time "%y%m%d_%H%M%S" and three millisecond digits, e.g. 241215_004101123.
std::string exportTimestamp();

// Cuts a media extension; for automatic names removes the tokens an earlier
// export added. Path separators, and for automatic names blanks, become '_';
// so do control characters. An empty result is "export".
std::string sanitizeOutputName(const std::string& name, bool isCustom);

// "<stem>_<frame, 8 digits>.DNG" for one frame of a DNG sequence; the stem
// is shortened so that such names fit kMaxFileNameBytes.
std::string dngFrameFileName(const ExportItem& item, uint64_t frameNumber);
// The "<stem>" of those names, the same for every frame of the item.
std::string dngFrameStem(const ExportItem& item);
// Appends "_<frame, 8 digits>.DNG".
void appendDngFrameSuffix(std::string& out, uint64_t frameNumber);

// Last path component, for the "exportTag=" of log lines; "unknown-export"
// for an empty path.
std::string exportBaseNameFromPath(const std::string& path);

// "Frames <start>-<end> (<count> frames)", empty when the item has no range.
QString rangeLabel(const ExportItem& item);

// Cuts `text` to at most maxBytes bytes without splitting a UTF-8 character.
using korvane::core::truncateUtf8;

// Replaces path separators and control characters (bytes below 0x20 and
// 0x7F) with '_', so that a name stays one component without invisible bytes.
void replaceUnsafeNameCharacters(std::string& name);
