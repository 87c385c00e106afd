/*
 * Turns an export item into file names, a log tag and a range label. A source name is cleaned, cut
 * to a byte budget and given its tokens; the time stamp goes on last. cleanPass undoes this by
 * reading tokens from the end, in the reverse of the order buildOutputBaseName adds them, so the
 * two must change together, along with the token tests they share. No state is kept, and nothing
 * here looks at whether a file of that name exists.
 */
#include "app/export/model/OutputNaming.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "app/export/model/OutputNameTokens.h"
#include "core/playback/EffectiveFrameRate.h"

namespace {

// What an export adds after an automatic base name at most: "_" and the
// 16-character time stamp, a collision suffix up to "_g100000", and an
// extension up to 5 bytes (".krvc"; a DNG sequence folder has none).
constexpr size_t kStampBytes = 1 + 16;
constexpr size_t kCollisionSuffixBytes = 8;
constexpr size_t kExtensionBytes = 5;
// "_<frame, 8 digits>.DNG" after the stem of a DNG frame name.
constexpr size_t kDngFrameSuffixBytes = 13;

// Takes an unsigned byte on purpose: where char is signed, the bytes of multi-byte UTF-8
// characters would be negative, count as below 0x20 and be replaced.
bool isUnsafeNameByte(unsigned char c)
{
    return c == '/' || c == '\\' || c < 0x20 || c == 0x7F;
}

// One cleaning pass over an automatic name; returns the name, changed or not.
std::string cleanPass(const std::string& s)
{
    std::string t = s;
    // The collision suffix stands after the stamp, so it is dropped first. The drop only counts if
    // the rest is recognised too; otherwise the name is returned as it came.
    const std::string suffix = lastNameToken(t);
    if (suffix.size() >= 2 && suffix[0] == 'g' && isAllDigits(suffix.substr(1)))
        t = dropLastNameToken(t);

    static constexpr size_t kLengths[] = {17, 16, 18, 15, 12};
    for (size_t len : kLengths) {
        // The length test must come first, since the index would wrap around on a shorter name.
        if (t.size() <= len || t[t.size() - len - 1] != '_')
            continue;
        const std::string stamp = t.substr(t.size() - len);
        const bool shape = isAllDigits(stamp) || (len == 16 && stamp[6] == '_') ||
                           (len == 17 && stamp[6] == '_' && stamp[13] == '_');
        if (!shape || !isTimestampToken(stamp))
            continue;

        // From here tokens come off from right to left.
        // "clip_f0-99_24fps_30fps_s2.0x_241215_004101123" loses the stamp, the speed, both rates
        // and the range, and "clip" is left. Those before the range may be absent.
        t.resize(t.size() - len - 1);
        if (lastNameToken(t) == "corr")
            t = dropLastNameToken(t);
        if (isFormatToken(lastNameToken(t)))
            t = dropLastNameToken(t);
        if (isSpeedToken(lastNameToken(t)))
            t = dropLastNameToken(t);
        if (isFpsToken(lastNameToken(t))) {
            t = dropLastNameToken(t);
            if (!isFpsToken(lastNameToken(t)))
                return s; // a single frame-rate token: not a name of ours
            t = dropLastNameToken(t);
        }
        if (isRangeToken(lastNameToken(t))) {
            t = dropLastNameToken(t);
            // The range token is the proof that an export made the name, and some text must remain
            // before it. Otherwise even the stamp is kept.
            if (!t.empty())
                return t;
        }
        return s;
    }
    return s;
}

} // namespace

void replaceUnsafeNameCharacters(std::string& name)
{
    for (char& c : name) {
        if (isUnsafeNameByte(static_cast<unsigned char>(c)))
            c = '_';
    }
}

std::string sanitizeOutputName(const std::string& name, bool isCustom)
{
    std::string s = name;
    if (hasKnownMediaExtension(s))
        s.resize(s.rfind('.'));
    if (!isCustom) {
        // Exporting an already exported file can stack several sets of tokens, and each pass
        // removes one. A pass that changes the name shortens it, so the loop ends.
        for (;;) {
            std::string next = cleanPass(s);
            if (next == s)
                break;
            s = std::move(next);
        }
        for (char& c : s) {
            if (c == ' ')
                c = '_';
        }
    }
    replaceUnsafeNameCharacters(s);
    // Reached for an empty source, or for one that is only an extension, such as ".mp4".
    if (s.empty())
        s = "export";
    return s;
}

std::string buildOutputBaseName(const ExportItem& item, int outputKind, bool requiresEncoder,
                                bool corrected)
{
    std::string source;
    bool custom = false;
    // An override that is not switched on still serves when the item has no file name, but is then
    // cleaned and given tokens like an automatic name.
    if (!item.outputNameOverride.empty() && item.useOutputNameOverride) {
        source = item.outputNameOverride;
        custom = true;
    } else if (!item.fileName.empty()) {
        source = item.fileName;
    } else {
        source = item.outputNameOverride;
    }
    std::string name = sanitizeOutputName(source, custom);
    // What every export adds after the base name; a custom name is cut to
    // leave room for it as the source part of an automatic one is.
    const size_t appended = kStampBytes + kCollisionSuffixBytes + (outputKind == 0 ? 0 : kExtensionBytes);
    // With an extension 17 + 8 + 5 = 30 bytes are reserved, so a custom name keeps at most 225;
    // for a DNG folder it is 230.
    if (custom) {
        truncateUtf8(name, kMaxFileNameBytes - appended);
        return name;
    }

    std::string tokens;
    const std::string range = rangeToken(item);
    if (!range.empty())
        tokens += "_" + range;
    if (requiresEncoder) {
        const float chosen = korvane::core::effectiveFrameRate(item.uiParams);
        // An unknown source rate repeats the chosen one, so there are two frame-rate tokens in
        // every case, as cleanPass expects.
        const float recorded = item.sourceFps > 0.001f ? item.sourceFps : chosen;
        tokens += "_" + fpsToken(recorded) + "fps_" + fpsToken(chosen) + "fps";
    }
    const std::string speed = speedToken(item, requiresEncoder);
    if (!speed.empty())
        tokens += "_" + speed;
    if (outputKind == 0)
        tokens += "_dng";
    if (corrected)
        tokens += "_corr";

    const size_t added = tokens.size() + appended;
    // The comparison keeps the unsigned subtraction from wrapping. A DNG export with "_f0-99" and
    // "_dng" adds 10 + 25 bytes, which leaves 220 for the source name.
    truncateUtf8(name, added < kMaxFileNameBytes ? kMaxFileNameBytes - added : 0);
    return name + tokens;
}

// Reads the clock on each call, so a caller that needs the same name twice must keep the result.
std::string buildTimestampedBaseName(const ExportItem& item, int outputKind, bool requiresEncoder,
                                     bool corrected)
{
    return buildOutputBaseName(item, outputKind, requiresEncoder, corrected) + "_" +
           exportTimestamp();
}

std::string exportTimestamp()
{
    // Seconds and milliseconds from one reading of the wall clock.
    const auto now = std::chrono::system_clock::now();
    // Floor and not a plain cast, so that the remainder lies between 0 and 999 milliseconds and
    // fits the three digits.
    const auto whole = std::chrono::floor<std::chrono::seconds>(now);
    const long long millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - whole).count();
    const std::time_t secs = std::chrono::system_clock::to_time_t(whole);
    std::tm local{};
    localtime_r(&secs, &local);
    char date[32];
    std::strftime(date, sizeof(date), "%y%m%d_%H%M%S", &local);
    char buf[48];
    std::snprintf(buf, sizeof(buf), "%s%03lld", date, millis);
    return buf;
}

std::string dngFrameStem(const ExportItem& item)
{
    std::string s = item.fileName;
    // The drive prefix must go before the colon cut below, or "C:clip.dng" would shrink to "C".
    if (s.size() >= 2 && s[1] == ':' &&
        ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z')))
        s.erase(0, 2); // a drive prefix
    const size_t sep = s.find_last_of("/\\");
    if (sep != std::string::npos)
        s.erase(0, sep + 1);
    const size_t colon = s.find(':');
    if (colon != std::string::npos)
        s.resize(colon);
    std::string stem = s;
    if (s != "." && s != "..") {
        const size_t dot = s.rfind('.');
        // A dot in first place does not start an extension, so ".clip" stays whole.
        if (dot != std::string::npos && dot > 0)
            stem = s.substr(0, dot);
    }
    if (stem.empty())
        stem = "frame";
    for (char& c : stem) {
        if (c == ' ')
            c = '_';
    }
    replaceUnsafeNameCharacters(stem);
    // 255 - 13 leaves 242 bytes for the stem. The cut depends on no frame number, so all frames of
    // an item share one stem.
    truncateUtf8(stem, kMaxFileNameBytes - kDngFrameSuffixBytes);
    return stem;
}

void appendDngFrameSuffix(std::string& out, uint64_t frameNumber)
{
    char suffix[40];
    std::snprintf(suffix, sizeof(suffix), "_%08llu.DNG", static_cast<unsigned long long>(frameNumber));
    out += suffix;
}

std::string dngFrameFileName(const ExportItem& item, uint64_t frameNumber)
{
    std::string name = dngFrameStem(item);
    appendDngFrameSuffix(name, frameNumber);
    return name;
}

std::string exportBaseNameFromPath(const std::string& path)
{
    if (path.empty())
        return "unknown-export";
    const size_t sep = path.find_last_of("/\\");
    std::string last = sep == std::string::npos ? path : path.substr(sep + 1);
    if (!last.empty())
        return last;
    // The path ends in a separator: "/a/b/" is trimmed to "/a/b" and gives "b". A path of
    // separators alone is returned unchanged.
    std::string trimmed = path;
    while (!trimmed.empty() && (trimmed.back() == '/' || trimmed.back() == '\\'))
        trimmed.pop_back();
    const size_t sep2 = trimmed.find_last_of("/\\");
    last = sep2 == std::string::npos ? trimmed : trimmed.substr(sep2 + 1);
    return last.empty() ? path : last;
}

QString rangeLabel(const ExportItem& item)
{
    if (item.rangeEnd < item.rangeStart)
        return QString();
    // Widened before subtracting, since the count of a very wide range would overflow an int. Both
    // ends are included: 0 to 99 is 100 frames.
    const long long count =
        static_cast<long long>(item.rangeEnd) - static_cast<long long>(item.rangeStart) + 1;
    return QStringLiteral("Frames %1-%2 (%3 frames)")
        .arg(item.rangeStart)
        .arg(item.rangeEnd)
        .arg(count);
}
