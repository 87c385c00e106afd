/*
 * Checks how export names are built, recognised, cleaned and made to fit: the tokens for range,
 * rate, speed, format and time, the base name made of them, and the full target path with its
 * collision suffix. Cleaning is the reverse of building, since the name of an exported file is
 * stripped of its tokens before new ones are added, so both sides must agree on each token's form.
 * Several tests use a temporary folder, because free names and length limits depend on what the
 * file system holds and accepts. The sizes after desqueezing are checked at the end.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <unistd.h>

#include <QTemporaryDir>

#include "app/export/model/Desqueeze.h"
#include "app/export/model/ExportTargetPath.h"
#include "app/export/model/OutputNameTokens.h"
#include "app/export/model/OutputNaming.h"

namespace fs = std::filesystem;

namespace {

// The default range 0 to 299 appears in the names as "f0-299"; an end of -1 leaves the range token
// out.
ExportItem clipItem(int formatId, int start = 0, int end = 299)
{
    ExportItem item;
    item.fileName = "A001_C003.krvc";
    item.formatId = formatId;
    item.rangeStart = start;
    item.rangeEnd = end;
    return item;
}

// isTimestampToken accepts several shapes, with dashes or four-digit years among them. The length
// and the underscore at position 6 narrow this to the form new names get: 6 digits of date, 9 of
// time.
bool isTimestampText(const std::string& s)
{
    return s.size() == 16 && s[6] == '_' && isTimestampToken(s);
}

// Every character of a name that must stay one clean path component.
bool isSafeComponent(const std::string& name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    // The bytes are read as unsigned because UTF-8 text has values above 0x7F, which a signed char
    // would turn negative and so below 0x20.
    for (unsigned char c : name) {
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

// Sets the C library's numbers to the first decimal-comma locale installed
// here and restores them on leaving; commaLocale() is false when none is.
class CommaNumbers {
public:
    // Called with a null pointer, setlocale only reports the current setting. The answer is copied
    // into a string because later setlocale calls may overwrite the text it points to.
    CommaNumbers() : saved_(std::setlocale(LC_NUMERIC, nullptr))
    {
        for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE.utf8", "fr_FR.utf8", "de_DE", "fr_FR"}) {
            // A locale that can be set is not enough; its decimal point has to be a comma, or the
            // test would prove nothing.
            if (std::setlocale(LC_NUMERIC, name) && *std::localeconv()->decimal_point == ',')
                return;
        }
        // None fitted, but the last attempt may have changed the setting, so it is put back at
        // once. Emptying saved_ then tells both the destructor and commaLocale() that there is
        // nothing in force.
        std::setlocale(LC_NUMERIC, saved_.c_str());
        saved_.clear();
    }
    ~CommaNumbers()
    {
        if (!saved_.empty())
            std::setlocale(LC_NUMERIC, saved_.c_str());
    }
    bool commaLocale() const { return !saved_.empty(); }

private:
    // Holds the setting to restore; empty means that no comma locale was found.
    std::string saved_;
};

// A name of 80 three-byte characters (240 bytes), the longest a clip of
// 245 bytes with its extension carries.
std::string longClipStem()
{
    std::string s;
    for (int i = 0; i < 80; ++i)
        s += "\xe6\x98\xa0"; // U+6620
    return s;
}

// Walks from one lead byte to the next and checks that the right number of continuation bytes
// follows. That is enough to notice a cut inside a character: "\xe6\x98" announces 3 bytes and has
// 2, so it fails.
bool isUtf8(const std::string& s)
{
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // The shifts compare the leading bits: 110 starts 2 bytes, 1110 starts 3 and 11110 starts
        // 4. A continuation byte in the lead position gives 0 and is refused.
        const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size())
            return false;
        for (size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        }
        i += n;
    }
    return true;
}

} // namespace

TEST(OutputNameTokens, TokenTests)
{
    // A speed needs digits on both sides of its point and a value above 0. Range ends are compared
    // as numbers, so "f9-10" passes although "9" sorts after "10" as text, and "f10-9" fails.
    const struct {
        const char* token;
        bool speed, fps, range;
    } cases[] = {
        {"s2.0x", true, false, false},  {"s16x", true, false, false},   {"s0x", false, false, false},
        {"s0.0x", false, false, false}, {"s.5x", false, false, false},  {"s5.x", false, false, false},
        {"s1.2.3x", false, false, false}, {"sx", false, false, false},  {"24fps", false, true, false},
        {"23.976fps", false, true, false}, {"0fps", false, false, false}, {"fps", false, false, false},
        {"f0-299", false, false, true}, {"f007-7", false, false, true}, {"f10-9", false, false, false},
        {"f9-10", false, false, true},  {"f-10", false, false, false},  {"f1-", false, false, false},
        {"f1-2-3", false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isSpeedToken(c.token), c.speed) << c.token;
        EXPECT_EQ(isFpsToken(c.token), c.fps) << c.token;
        EXPECT_EQ(isRangeToken(c.token), c.range) << c.token;
    }
    for (const char* t : {"krvc", "dng", "h264", "h265", "prores422hq", "prores422lt", "video"})
        EXPECT_TRUE(isFormatToken(t)) << t;
    // Format tokens are matched in lower case only, while the media extensions below are found in
    // capitals too.
    EXPECT_FALSE(isFormatToken("DNG"));

    EXPECT_TRUE(hasKnownMediaExtension("clip.MOV"));
    EXPECT_TRUE(hasKnownMediaExtension(".mp4"));
    EXPECT_FALSE(hasKnownMediaExtension("clip."));
    EXPECT_FALSE(hasKnownMediaExtension("clip.avi"));

    EXPECT_EQ(lastNameToken("a_b_c"), "c");
    // A name without an underscore has no last token. The whole name is not returned, so cleaning
    // cannot eat the clip's own name.
    EXPECT_EQ(lastNameToken("abc"), "");
    EXPECT_EQ(dropLastNameToken("a_b_c"), "a_b");
}

TEST(OutputNameTokens, TimestampShapesAndDates)
{
    // The digits must form a real date and time: month 13, hour 24, minute 60 and year 0000 are
    // refused. Milliseconds may be left out but not cut short, so 8 digits after the underscore
    // fail.
    const struct {
        const char* token;
        bool expected;
    } cases[] = {
        {"240229_120000000", true},   {"000229_120000000", false}, // 1900 is no leap year
        {"241215_004101123", true},   {"241215_004101_123", true}, {"241215004101", true},
        {"241215-004101", true},      {"20241215_004101", true},   {"20241215-004101123", true},
        {"241315_004101123", false},  {"241215_244101123", false}, {"241215_006001123", false},
        {"241215_00410112", false},   {"24121a_004101123", false}, {"00001215_004101", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isTimestampToken(c.token), c.expected) << c.token;
}

TEST(OutputNameTokens, FpsAndSpeedTokens)
{
    // An unknown rate is named as 24, the same fallback the effective frame rate has.
    EXPECT_EQ(fpsToken(0.0f), "24");
    EXPECT_EQ(fpsToken(24.0f), "24");
    EXPECT_EQ(fpsToken(29.97f), "29.97");
    EXPECT_EQ(fpsToken(23.976f), "23.976");
    EXPECT_EQ(fpsToken(59.94f), "59.94");

    ExportItem item;
    // The second argument says whether the item is a video, and other kinds get no speed token. A
    // factor of 40 is limited to 16, one within rounding of 1 counts as normal speed, and one
    // below 1 gives no token either.
    item.uiParams.playbackSpeedFactor = 2.0f;
    EXPECT_EQ(speedToken(item, true), "s2.0x");
    EXPECT_EQ(speedToken(item, false), "");
    item.uiParams.playbackSpeedFactor = 40.0f;
    EXPECT_EQ(speedToken(item, true), "s16.0x");
    item.uiParams.playbackSpeedFactor = 1.00005f;
    EXPECT_EQ(speedToken(item, true), "");
    item.uiParams.playbackSpeedFactor = 0.5f;
    EXPECT_EQ(speedToken(item, true), "");
}

TEST(OutputNaming, CleaningStripsTheTokensOfAnEarlierExport)
{
    // An automatic name loses its tokens only when they form a complete set. "clip_f0-9_24fps"
    // with a time stamp has one rate where a written video name has two, so it is taken as the
    // user's own name and kept. A custom name loses just its media extension and keeps spaces and
    // tokens. When nothing is left, "export" stands in.
    const struct {
        const char* name;
        bool custom;
        const char* expected;
    } cases[] = {
        {"A001_C003_f0-299_24fps_24fps_s2.0x_corr_241215_004101123_g2.mp4", false, "A001_C003"},
        {"A001_C003_f0-299_dng_241215_004101123", false, "A001_C003"},
        // Exported twice: the passes repeat until nothing changes.
        {"A001_C003_f0-9_dng_241215_004101123_f0-9_dng_241216_004101123", false, "A001_C003"},
        {"clip_corr_241215_004101123", false, "clip_corr_241215_004101123"},
        {"clip_f0-9_24fps_241215_004101123", false, "clip_f0-9_24fps_241215_004101123"},
        {"My clip.mov", true, "My clip"},
        {"My clip.mov", false, "My_clip"},
        {"My clip_f0-9_dng_241215_004101123", true, "My clip_f0-9_dng_241215_004101123"},
        {".mp4", false, "export"},
        {"", true, "export"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sanitizeOutputName(c.name, c.custom), c.expected) << c.name;
}

TEST(OutputNaming, NamesStayOneComponentWithoutControlBytes)
{
    const std::string hostile[] = {
        "../../etc/passwd", "/abs/path", "..\\..\\win", "a/b\\c",
        std::string("nul\0byte", 8), "tab\there", "new\nline", "esc\x1b[31m", "del\x7f",
        "..", ".",
    };
    for (const std::string& name : hostile) {
        for (bool custom : {false, true}) {
            const std::string s = sanitizeOutputName(name, custom);
            EXPECT_EQ(s.find('/'), std::string::npos) << s;
            EXPECT_EQ(s.find('\\'), std::string::npos) << s;
            for (unsigned char c : s)
                EXPECT_TRUE(c >= 0x20 && c != 0x7F) << "byte " << int(c) << " in " << s;
        }
    }

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string root = dir.path().toStdString();
    for (const std::string& name : hostile) {
        for (int formatId : {0, 1, 6}) {
            ExportItem item = clipItem(formatId);
            item.outputNameOverride = name;
            item.useOutputNameOverride = true;
            // The extension is put into the path as well, so it is given a slash and a line break
            // to show that it is cleaned like the name.
            item.extension = formatId == 1 ? ".m/p\n4" : "";
            const ExportTargetPaths t = resolveExportTargetPath(root, item, false);
            ASSERT_EQ(t.targetPath.rfind(root + "/", 0), 0u) << t.targetPath;
            const std::string component = t.targetPath.substr(root.size() + 1);
            EXPECT_TRUE(isSafeComponent(component)) << component;
            // Resolving the path by its text alone must still end directly below the root, which
            // would fail if a ".." had survived as a component.
            EXPECT_EQ(fs::path(t.targetPath).lexically_normal().parent_path(), fs::path(root));
        }
        // Frame files of a sequence take their name by a separate way, from the clip's file name,
        // so the same inputs are tried there.
        ExportItem frames = clipItem(0);
        frames.fileName = name;
        EXPECT_TRUE(isSafeComponent(dngFrameFileName(frames, 3))) << dngFrameFileName(frames, 3);
    }
}

TEST(OutputNaming, AutomaticBaseNames)
{
    ExportItem video = clipItem(1);
    // The arguments after the item are the output kind, whether it is a video and whether it is
    // corrected. The first rate is the recorded one and the second the written one; both are unset
    // here and become 24.
    EXPECT_EQ(buildOutputBaseName(video, 1, true, true), "A001_C003_f0-299_24fps_24fps_corr");

    video.sourceFps = 23.976f;
    video.uiParams.fps = 0.0f;
    // Rate code 2 is 30, and 23.976 does not round to it, so the second token is the rate of the
    // code.
    video.uiParams.emsubFPS = 2;
    video.uiParams.playbackSpeedFactor = 2.0f;
    EXPECT_EQ(buildOutputBaseName(video, 1, true, false), "A001_C003_f0-299_23.976fps_30fps_s2.0x");

    // Rates and speed belong to video formats only.
    EXPECT_EQ(buildOutputBaseName(video, 0, false, false), "A001_C003_f0-299_dng");
    // Kind 2 adds no format token, and the end of -1 adds no range, so the clip name stands alone.
    EXPECT_EQ(buildOutputBaseName(clipItem(6, 0, -1), 2, false, false), "A001_C003");

    // An override counts only with its flag, else only when there is no file name.
    ExportItem named = clipItem(1);
    named.outputNameOverride = "My clip.mov";
    EXPECT_EQ(buildOutputBaseName(named, 1, true, false), "A001_C003_f0-299_24fps_24fps");
    named.useOutputNameOverride = true;
    EXPECT_EQ(buildOutputBaseName(named, 1, true, true), "My clip");
    // Without the flag the override replaces only the missing file name. It is then treated as an
    // automatic name: the space becomes an underscore and the tokens are added.
    named.useOutputNameOverride = false;
    named.fileName.clear();
    EXPECT_EQ(buildOutputBaseName(named, 1, true, false), "My_clip_f0-299_24fps_24fps");

    ExportItem empty;
    EXPECT_EQ(buildOutputBaseName(empty, 2, false, false), "export");

    // Re-exporting an exported file does not pile up tokens.
    ExportItem again = clipItem(1);
    // The input carries range, rates, correction mark, time stamp and extension from a first
    // export. All of them have to go before the new tokens are added.
    again.fileName = buildTimestampedBaseName(clipItem(1), 1, true, true) + ".mp4";
    EXPECT_EQ(buildOutputBaseName(again, 1, true, true), "A001_C003_f0-299_24fps_24fps_corr");
}

TEST(OutputNaming, TimestampAndTimestampedNames)
{
    const std::string stamp = exportTimestamp();
    EXPECT_TRUE(isTimestampText(stamp)) << stamp;
    const std::string named = buildTimestampedBaseName(clipItem(0), 0, false, false);
    // A time stamp takes 17 characters at the end of a name: the underscore and 16 characters of
    // date and time.
    ASSERT_GT(named.size(), 17u);
    EXPECT_EQ(named.substr(0, named.size() - 17), "A001_C003_f0-299_dng");
    EXPECT_TRUE(isTimestampText(named.substr(named.size() - 16)));
}

TEST(OutputNaming, TargetPathsByKind)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string root = dir.path().toStdString();

    // The root ends in a slash here to show that joining adds no second one, while outputRoot
    // stays as it was given.
    ExportTargetPaths dng = resolveExportTargetPath(root + "/", clipItem(0), false);
    EXPECT_EQ(dng.outputRoot, root + "/");
    EXPECT_EQ(dng.outputKind, 0);
    EXPECT_FALSE(dng.requiresEncoder);
    // The target of a sequence is the folder itself, so there is no video file to name.
    EXPECT_EQ(dng.targetPath, dng.outputDir);
    EXPECT_TRUE(dng.finalVideoPath.empty());
    EXPECT_EQ(dng.targetPath.rfind(root + "/A001_C003_f0-299_dng_", 0), 0u) << dng.targetPath;
    EXPECT_EQ(dng.targetPath.find("//"), std::string::npos);

    ExportItem custom = clipItem(1);
    custom.outputNameOverride = "My clip.mov";
    custom.useOutputNameOverride = true;
    ExportTargetPaths mp4 = resolveExportTargetPath(root, custom, false);
    EXPECT_EQ(mp4.outputDir, root + "/");
    EXPECT_EQ(mp4.finalVideoPath, mp4.targetPath);
    EXPECT_TRUE(mp4.requiresEncoder);
    const std::string prefix = root + "/My clip_";
    ASSERT_EQ(mp4.targetPath.rfind(prefix, 0), 0u) << mp4.targetPath;
    // The rest after the prefix is 16 characters of time stamp and the 4 of ".mp4".
    ASSERT_EQ(mp4.targetPath.size(), prefix.size() + 16 + 4);
    EXPECT_TRUE(isTimestampText(mp4.targetPath.substr(prefix.size(), 16)));
    EXPECT_EQ(mp4.targetPath.substr(mp4.targetPath.size() - 4), ".mp4");

    // The item's own extension comes first; a clip row writes a file, not a video.
    custom.extension = ".mov";
    EXPECT_EQ(resolveExportTargetPath(root, custom, false).targetPath.substr(prefix.size() + 16), ".mov");
    ExportTargetPaths clip = resolveExportTargetPath(root, clipItem(6), false);
    EXPECT_TRUE(clip.finalVideoPath.empty());
    EXPECT_EQ(clip.targetPath.substr(clip.targetPath.size() - 5), ".krvc");
    // A root in Windows form is joined with a forward slash, and an empty root gives a plain
    // relative name without any slash.
    EXPECT_EQ(resolveExportTargetPath("D:\\out", clipItem(1), false).outputDir, "D:\\out/");
    EXPECT_EQ(resolveExportTargetPath("", clipItem(6), false).targetPath.find('/'), std::string::npos);
    // An unknown format is handled as a sequence folder, so no encoder is asked for.
    ExportTargetPaths unknown = resolveExportTargetPath(root, clipItem(99), false);
    EXPECT_EQ(unknown.outputKind, 0);
    EXPECT_FALSE(unknown.requiresEncoder);

}

TEST(OutputNaming, TakenNamesGetACollisionSuffix)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string root = dir.path().toStdString();
    EXPECT_EQ(firstFreeExportName(root, "clip", ".mp4"), "clip.mp4");
    { std::ofstream(root + "/clip.mp4") << "x"; }
    // The numbering begins at 2, as the plain name counts as the first.
    EXPECT_EQ(firstFreeExportName(root, "clip", ".mp4"), "clip_g2.mp4");
    // A dangling link counts as taken, so no export ever writes through it.
    fs::create_symlink(root + "/elsewhere", root + "/clip_g2.mp4");
    // A folder occupies the name as well, even when a file is about to be written.
    fs::create_directory(root + "/clip_g3.mp4");
    EXPECT_EQ(firstFreeExportName(root, "clip", ".mp4"), "clip_g4.mp4");
    EXPECT_FALSE(fs::exists(root + "/elsewhere"));
    // A DNG sequence is a folder without extension.
    fs::create_directory(root + "/seq");
    EXPECT_EQ(firstFreeExportName(root, "seq", ""), "seq_g2");
    // Every suffix up to 999 and beyond is tried before a name is given.
    for (int n = 2; n <= 1000; ++n)
        std::ofstream(root + "/many_g" + std::to_string(n));
    std::ofstream(root + "/many");
    // With the plain name and the suffixes 2 to 1000 taken, 1001 is the first one free.
    EXPECT_EQ(firstFreeExportName(root, "many", ""), "many_g1001");
}

TEST(OutputNaming, DngFrameNamesLogTagsAndRangeLabels)
{
    ExportItem item = clipItem(0);
    // Frame numbers are padded to 8 digits so that files sort in frame order; a longer number is
    // written in full and not cut.
    EXPECT_EQ(dngFrameFileName(item, 17), "A001_C003_00000017.DNG");
    EXPECT_EQ(dngFrameFileName(item, 123456789), "A001_C003_123456789.DNG");
    item.fileName.clear();
    EXPECT_EQ(dngFrameFileName(item, 0), "frame_00000000.DNG");
    // Both kinds of slash end a folder, so the drive and folders go. Only the last extension is
    // dropped, which keeps ".v2".
    item.fileName = "C:\\clips\\my clip.v2.krvc";
    EXPECT_EQ(dngFrameFileName(item, 1), "my_clip.v2_00000001.DNG");
    // A leading dot starts the name and not an extension, so something is left to name the frames
    // by.
    item.fileName = ".hidden";
    EXPECT_EQ(dngFrameFileName(item, 1), ".hidden_00000001.DNG");
    // The text after the colon goes together with the extension, so no colon reaches the file
    // name.
    item.fileName = "clip.krvc:stream";
    EXPECT_EQ(dngFrameFileName(item, 1), "clip_00000001.DNG");

    EXPECT_EQ(exportBaseNameFromPath(""), "unknown-export");
    EXPECT_EQ(exportBaseNameFromPath("/out/A001.mp4"), "A001.mp4");
    EXPECT_EQ(exportBaseNameFromPath("/out/seq_dng/"), "seq_dng");
    EXPECT_EQ(exportBaseNameFromPath("D:\\out\\clip.mov"), "clip.mov");
    // A path of nothing but slashes has no last component, so it is returned as it came.
    EXPECT_EQ(exportBaseNameFromPath("///"), "///");

    ExportItem ranged = clipItem(0, 10, 19);
    // Both ends belong to the range, so 10 to 19 is 19 - 10 + 1 = 10 frames.
    EXPECT_EQ(rangeLabel(ranged), QStringLiteral("Frames 10-19 (10 frames)"));
    EXPECT_TRUE(rangeLabel(clipItem(0, 0, -1)).isEmpty());
    EXPECT_TRUE(rangeToken(clipItem(0, 0, -1)).empty());
}

TEST(OutputNaming, NamesReadTheSameUnderADecimalCommaLocale)
{
    CommaNumbers comma;
    if (!comma.commaLocale())
        GTEST_SKIP() << "no decimal-comma locale installed (scripts/install-deps.sh makes de_DE.UTF-8)";
    char probe[16];
    // Prints a number by way of the C library to make sure that the comma is really in use before
    // the names are compared.
    std::snprintf(probe, sizeof(probe), "%.1f", 2.0);
    ASSERT_STREQ(probe, "2,0") << "the locale must be in force for this test to mean anything";

    EXPECT_EQ(fpsToken(23.976f), "23.976");
    EXPECT_EQ(fpsToken(29.97f), "29.97");
    ExportItem video = clipItem(1, 0, 3);
    EXPECT_EQ(buildOutputBaseName(video, 1, true, false), "A001_C003_f0-3_24fps_24fps");
    video.sourceFps = 23.976f;
    video.uiParams.fps = 23.976f;
    video.uiParams.playbackSpeedFactor = 2.0f;
    const std::string base = buildOutputBaseName(video, 1, true, true);
    EXPECT_EQ(base, "A001_C003_f0-3_23.976fps_23.976fps_s2.0x_corr");
    // And an exported name is recognised again when it is cleaned.
    const std::string exported = buildTimestampedBaseName(video, 1, true, true) + "_g2.mp4";
    // A rate written as "23,976fps" would not be recognised as a token, and each further export
    // would then lengthen the name.
    EXPECT_EQ(sanitizeOutputName(exported, false), "A001_C003");
    video.fileName = exported;
    EXPECT_EQ(buildOutputBaseName(video, 1, true, true), base);
}

TEST(OutputNaming, LongSourceNamesAreShortenedToFitTheFileNameLimit)
{
    // A cut never splits a character, so the result may be shorter than allowed: 5 bytes hold one
    // 3-byte character and not part of the second, and 3 bytes hold none of a 4-byte one.
    const struct {
        const char* text;
        size_t max;
        const char* expected;
    } cuts[] = {
        {"abc", 3, "abc"},   {"abc", 2, "ab"},  {"a\xc3\xa9", 2, "a"}, {"\xe6\x98\xa0\xe6\x98\xa0", 5, "\xe6\x98\xa0"},
        {"\xf0\x9f\x8e\xac", 3, ""}, {"ab", 0, ""},
    };
    for (const auto& c : cuts) {
        std::string s = c.text;
        truncateUtf8(s, c.max);
        EXPECT_EQ(s, c.expected) << c.text << " to " << c.max;
    }

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string root = dir.path().toStdString();
    const std::string stem = longClipStem();
    for (int formatId : {0, 1, 6, 11}) {
        for (bool corrected : {false, true}) {
            SCOPED_TRACE("format " + std::to_string(formatId) + (corrected ? " corrected" : ""));
            // Seven-digit frame numbers, uneven rates and a speed make the tokens long, which
            // leaves the source name less room.
            ExportItem item = clipItem(formatId, 1000000, 2000000);
            item.fileName = stem + ".krvc";
            item.sourceFps = 23.976f;
            item.uiParams.fps = 29.97f;
            item.uiParams.playbackSpeedFactor = 2.0f;
            ExportItem shortName = item;
            shortName.fileName = "A.krvc";
            const ExportTargetPaths ref = resolveExportTargetPath(root, shortName, corrected);
            // The short name is the one letter "A", so dropping 1 character in front and the 17 of
            // the time stamp behind leaves the bare tokens to compare with.
            const std::string tokens = ref.baseName.substr(1, ref.baseName.size() - 17 - 1);

            const ExportTargetPaths t = resolveExportTargetPath(root, item, corrected);
            // The source part is cut between characters; the tokens and the
            // time stamp stay whole.
            const std::string base = t.baseName.substr(0, t.baseName.size() - 17);
            ASSERT_GT(base.size(), tokens.size());
            const std::string source = base.substr(0, base.size() - tokens.size());
            EXPECT_EQ(base.substr(source.size()), tokens);
            EXPECT_TRUE(isUtf8(source));
            // Searching from position 0 checks that the shortened part is the beginning of the
            // original name.
            EXPECT_EQ(stem.rfind(source, 0), 0u);
            // A lower bound as well, since cutting far more than needed would pass the other
            // checks.
            EXPECT_GT(source.size(), 150u);
            // The last candidate a run tries fits as well, and the system takes it.
            const std::string last = exportNameCandidate(t.baseName, t.extension, 100000);
            EXPECT_LE(last.size(), kMaxFileNameBytes) << last;
            const std::string path = root + "/" + last;
            // The real file system has the last word on the length. O_EXCL makes the call fail if
            // the name already exists, so a success means that this very name was created.
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            EXPECT_GE(fd, 0) << std::strerror(errno);
            if (fd >= 0) {
                ::close(fd);
                fs::remove(path);
            }
        }
    }

    // Frame files of a sequence keep their 8-digit numbers within the limit.
    ExportItem frames = clipItem(0);
    // The stem has 83 characters of 3 bytes, which leaves too little room for the 13 bytes of
    // "_12345678.DNG", so the stem is cut and the number stays whole.
    frames.fileName = stem + "\xe6\x98\xa0\xe6\x98\xa0\xe6\x98\xa0.krvc"; // 249 bytes of stem
    const std::string frame = dngFrameFileName(frames, 12345678);
    EXPECT_LE(frame.size(), kMaxFileNameBytes);
    EXPECT_TRUE(isUtf8(frame));
    EXPECT_EQ(frame.substr(frame.size() - 13), "_12345678.DNG");
    frames.fileName = stem + ".krvc";
    // 240 bytes of stem and 13 of number and extension are 253, which still fits and must not be
    // shortened.
    EXPECT_EQ(dngFrameFileName(frames, 7), stem + "_00000007.DNG");

    // A custom name (240 bytes: "a" and 3-byte characters) is cut as the
    // source part of an automatic one, between characters, for a video file
    // and a sequence folder; a short one stays as typed.
    for (int formatId : {0, 1}) {
        SCOPED_TRACE("custom name, format " + std::to_string(formatId));
        ExportItem custom = clipItem(formatId);
        // The single "a" in front shifts the characters to start at bytes 1, 4, 7 and so on, so a
        // cut at a multiple of 3 would land inside one.
        custom.outputNameOverride = "a" + stem;
        custom.useOutputNameOverride = true;
        const ExportTargetPaths t = resolveExportTargetPath(root, custom, false);
        const std::string base = t.baseName.substr(0, t.baseName.size() - 17);
        EXPECT_TRUE(isUtf8(base));
        EXPECT_EQ(("a" + stem).rfind(base, 0), 0u);
        EXPECT_GT(base.size(), 200u);
        const std::string last = exportNameCandidate(t.baseName, t.extension, 100000);
        EXPECT_LE(last.size(), kMaxFileNameBytes) << last;
        const std::string path = root + "/" + exportNameCandidate(t.baseName, t.extension, 0);
        // A sequence is written as a folder and a video as a file, so each name is tried with the
        // call that would create it.
        if (formatId == 0) {
            std::error_code ec;
            EXPECT_TRUE(fs::create_directory(path, ec)) << ec.message();
        } else {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            EXPECT_GE(fd, 0) << std::strerror(errno);
            if (fd >= 0)
                ::close(fd);
        }
        fs::remove(path);
        custom.outputNameOverride = "My clip";
        // The format id serves as the output kind as well, since 0 is the sequence and 1 the video
        // in both.
        EXPECT_EQ(buildOutputBaseName(custom, formatId, formatId == 1, false), "My clip");
    }
}

TEST(Desqueeze, SizesAndRatios)
{
    using P = std::pair<int, int>;
    // 1920 * 1.33 is 2553.6, rounded to 2554. The factor 3.0 in the next line is limited to 2.5,
    // which gives 4800.
    EXPECT_EQ(desqueezedOutputSize(1920, 1080, 2, 1.33), P(2554, 1080));
    EXPECT_EQ(desqueezedOutputSize(1920, 1080, 2, 3.0), P(4800, 1080));
    EXPECT_EQ(desqueezedOutputSize(1920, 1080, 1, 2.0), P(1920, 2160));
    EXPECT_EQ(desqueezedOutputSize(1920, 0, 2, 2.0), P(0, 0));
    // Sides are always made even and never smaller than 2, even with desqueezing off: 1921x1081
    // becomes 1920x1080 and 1x1 becomes 2x2.
    EXPECT_EQ(desqueezedOutputSize(1921, 1081, 0, 2.0), P(1920, 1080));
    EXPECT_EQ(desqueezedOutputSize(1, 1, 0, 1.0), P(2, 2));
    // A factor that is not a number counts as 1, so the size does not change.
    EXPECT_EQ(desqueezedOutputSize(1920, 1080, 2, std::nan("")), P(1920, 1080));

    // Without a width no ratio exists, and 1.0 is returned instead of 0.
    EXPECT_DOUBLE_EQ(desqueezedAspectRatio(0, 1080, 2, 2.0), 1.0);
    EXPECT_DOUBLE_EQ(desqueezedAspectRatio(1920, 1080, 2, 2.0), 3840.0 / 1080.0);
    EXPECT_DOUBLE_EQ(desqueezedAspectRatio(1920, 1080, 1, 2.0), 1920.0 / 2160.0);
    EXPECT_DOUBLE_EQ(desqueezedAspectRatio(1920, 1080, 0, 2.0), 1920.0 / 1080.0);
    EXPECT_DOUBLE_EQ(clampDesqueezeFactor(0.5), 1.0);
    EXPECT_DOUBLE_EQ(clampDesqueezeFactor(2.6), 2.5);
    EXPECT_DOUBLE_EQ(clampDesqueezeFactor(1.5), 1.5);
}
