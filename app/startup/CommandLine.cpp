/*
 * Turns the argument list and a few environment switches into a LaunchOptions. The switches go in
 * first, so that arguments override them; each argument is then matched against a table of plain
 * flags and a table of options with a value, and what matches neither is treated as a positional
 * name. Positional names need two passes: the first lists them, acceptPositionalArguments looks at
 * them together under one time limit, and the second parses again with the answers. Names that are
 * not UTF-8, or relative to a folder that is gone, are collected on the way and put into messages
 * by the functions at the end.
 */
#include "app/startup/CommandLine.h"

#include "app/startup/BoundedPathLook.h"
#include "common/Environment.h"
#include "common/Logging.h"
#include "common/QtFormat.h"
#include "common/Utf8.h"
#include "common/WorkingFolder.h"
#include "platform/posix/TerminationSignals.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <unistd.h>

namespace {

// ---- value conversions -----------------------------------------------------

int toInt(const char* v)
{
    // atoi reads the leading digits and ignores the rest, so "12abc" gives 12 and a word gives 0.
    return std::atoi(v);
}

// Takes the leading number, and 0 where there is none; atof expects the decimal point of the C
// locale in force.
double toReal(const char* v)
{
    return std::atof(v);
}

// A nonzero leading number is true, so "2" and "-1" switch on, while a word such as "on" gives
// false.
bool toFlag(const char* v)
{
    return std::atoi(v) != 0;
}

QString toText(const char* v)
{
    return QString::fromLocal8Bit(v);
}

// Resolved against the working folder at once, so that a later change of that folder cannot lead
// the option to another file.
QString toAbsolutePath(const char* v)
{
    return QFileInfo(toText(v)).absoluteFilePath();
}

// An output's name made absolute but otherwise as given: its "." and ".."
// are the walk's to follow where the links lead, and a last "." or ".."
// still names a folder, no file to write.
QString toOutputPath(const char* v)
{
    const QString text = toText(v);
    // An empty value stays empty instead of turning into the name of the working folder.
    if (text.isEmpty() || QDir::isAbsolutePath(text))
        return text;
    QString folder = QDir::currentPath();
    // The root folder already ends in a slash, others need one: "/work" and "../a.txt" give
    // "/work/../a.txt".
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder + text;
}

// The options compare with lower-case literals, so case and surrounding blanks go first: " Auto "
// matches "auto".
QString toKeyword(const char* v)
{
    return toText(v).trimmed().toLower();
}

// Unlike toReal this wants the whole value to be a number, so "64x" fails. A failure does not
// return to the parser but ends the process.
double toRawLevel(const char* v)
{
    bool ok = false;
    const double level = toText(v).toDouble(&ok);
    if (!ok) {
        printLineToStderr("Invalid RAW level");
        // A termination signal that has already come decides the exit code, as 128 plus its number
        // (SIGTERM, 15, gives 143); otherwise the code is 2.
        const int signal = korvane::platform::firstTerminationSignal();
        std::exit(signal != 0 ? 128 + signal : 2);
    }
    return level;
}

// ---- environment switches --------------------------------------------------

// A switch counts only when it is exactly "0" or "1".
bool envSwitch(const char* name, int& out)
{
    const std::optional<std::string> text = korvane::app::envText(name);
    // Points into the string held by text, which therefore has to live as long as v is used.
    const char* v = text ? text->c_str() : nullptr;
    if (!v)
        return false;
    if (std::strcmp(v, "0") == 0) {
        out = 0;
        return true;
    }
    if (std::strcmp(v, "1") == 0) {
        out = 1;
        return true;
    }
    // Other values, such as "yes" or an empty one, count as unset and leave out as it was.
    return false;
}

// Has to run before the arguments are read, or a switch would override an option. A field whose
// variable is unset keeps the default of LaunchOptions.
void applyEnvironmentSwitches(LaunchOptions& o)
{
    // Shared by the calls below: envSwitch writes it whenever it returns true, so no value carries
    // over from the switch before.
    int v = 0;
    if (envSwitch("KORVANE_VSYNC", v))
        o.vsync = v;
    if (envSwitch("KORVANE_SHOW_FPS", v))
        o.showFps = v != 0;
    if (envSwitch("KORVANE_FALSE_COLOR", v))
        o.falseColor = v != 0;
    if (envSwitch("KORVANE_CONTINUOUS_RENDER", v))
        o.continuousRender = v != 0;
}

// ---- option tables ---------------------------------------------------------

// Options without a value.
struct FlagOption {
    std::string_view name;
    void (*apply)(LaunchOptions&);
};

const FlagOption kFlagOptions[] = {
    {"--auto-play", [](LaunchOptions& o) { o.autoPlay = true; }},
    {"--headless-export", [](LaunchOptions& o) { o.headlessExport.enabled = true; }},
    {"--reverse", [](LaunchOptions& o) { o.headlessExport.reverse = true; }},
    {"--headless-render", [](LaunchOptions& o) { o.headlessRender.enabled = true; }},
    {"--amaze", [](LaunchOptions& o) { o.headlessRender.amaze = true; }},
    {"--raw-servo-gpu-validate", [](LaunchOptions& o) { o.headlessRender.servoGpuValidate = true; }},
    {"--render-raw", [](LaunchOptions& o) { o.headlessRender.renderRaw = true; }},
    {"--raw-correct-test", [](LaunchOptions& o) { o.rawCorrectTest.enabled = true; }},
    {"--raw-direct-benchmark", [](LaunchOptions& o) { o.rawCorrectTest.directBenchmark = true; }},
};

// Options that consume the next argument. `apply` returns null when the value
// was taken, or the rejection text of an unknown keyword.
struct ValueOption {
    std::string_view name;
    // The rejection text ends in a colon and a blank because the parser logs the raw value right
    // behind it. It has to outlive the call, as the string literals below do.
    const char* (*apply)(LaunchOptions&, const char* value);
};

// An entry that rejects a value does so before it writes a field, so the options keep their
// earlier state. Settings shared by several modes are written into each mode's block, whether or
// not that mode is on, so they may stand before or after the mode's flag.
const ValueOption kValueOptions[] = {
    // GUI
    {"--vsync", [](LaunchOptions& o, const char* v) -> const char* {
         // Stored as 0 or 1, so "2" gives 1.
         o.vsync = toInt(v) != 0 ? 1 : 0;
         return nullptr;
     }},
    {"--pbo-mode", [](LaunchOptions& o, const char* v) -> const char* {
         o.pboMode = QString::fromUtf8(v);
         return nullptr;
     }},
    {"--target-fps", [](LaunchOptions& o, const char* v) -> const char* {
         o.targetFps = toReal(v);
         return nullptr;
     }},
    {"--show-fps", [](LaunchOptions& o, const char* v) -> const char* {
         o.showFps = toFlag(v);
         return nullptr;
     }},
    {"--startup-frame", [](LaunchOptions& o, const char* v) -> const char* {
         // A negative number becomes frame 0.
         o.startupFrame = std::max(0, toInt(v));
         return nullptr;
     }},
    {"--startup-servo", [](LaunchOptions& o, const char* v) -> const char* {
         const QString k = toKeyword(v);
         if (k == QLatin1String("off"))
             o.startupServo = 0;
         else if (k == QLatin1String("auto"))
             o.startupServo = 1;
         else if (k == QLatin1String("force"))
             o.startupServo = 2;
         else
             return "Unsupported --startup-servo value: ";
         return nullptr;
     }},
    {"--startup-iso", [](LaunchOptions& o, const char* v) -> const char* {
         const QString k = toKeyword(v);
         // 0 stands for automatic in startupIso, which is why a typed "0" is rejected below: the
         // automatic choice is asked for by its word.
         if (k == QLatin1String("auto")) {
             o.startupIso = 0;
             return nullptr;
         }
         bool ok = false;
         // Wants the whole text in base 10, so "800" is taken and "800x" rejected, where toInt
         // would have read 800.
         const int iso = k.toInt(&ok, 10);
         if (!ok || iso < 1)
             return "Unsupported --startup-iso value: ";
         o.startupIso = iso;
         return nullptr;
     }},
    {"--false-color", [](LaunchOptions& o, const char* v) -> const char* {
         o.falseColor = toFlag(v);
         return nullptr;
     }},
    {"--isp-frag", [](LaunchOptions& o, const char* v) -> const char* {
         const QString k = toKeyword(v);
         if (k != QLatin1String("3x3") && k != QLatin1String("amaze")
             && k != QLatin1String("amaze-multipass"))
             return "Unsupported --isp-frag value: ";
         // Keeps the normalised keyword, so that "AMAZE" is stored as "amaze".
         o.ispFrag = k;
         return nullptr;
     }},

    // Headless export (several also fill the render block)
    {"--input", [](LaunchOptions& o, const char* v) -> const char* {
         // An empty value is consumed but adds no input. When the option is repeated, the export
         // collects the paths in order, while the render keeps the last one.
         if (*v) {
             const QString path = toAbsolutePath(v);
             o.headlessExport.inputs.append(path);
             o.headlessRender.input = path;
         }
         return nullptr;
     }},
    {"--out", [](LaunchOptions& o, const char* v) -> const char* {
         o.headlessExport.out = toText(v);
         return nullptr;
     }},
    {"--format", [](LaunchOptions& o, const char* v) -> const char* {
         o.headlessExport.format = toText(v);
         return nullptr;
     }},
    {"--range-start", [](LaunchOptions& o, const char* v) -> const char* {
         o.headlessExport.rangeStart = toInt(v);
         return nullptr;
     }},
    {"--range-end", [](LaunchOptions& o, const char* v) -> const char* {
         o.headlessExport.rangeEnd = toInt(v);
         return nullptr;
     }},
    {"--exposure", [](LaunchOptions& o, const char* v) -> const char* {
         o.headlessExport.exposure = o.headlessRender.exposure = toReal(v);
         return nullptr;
     }},
    {"--lightness", [](LaunchOptions& o, const char* v) -> const char* {
         o.headlessExport.lightness = o.headlessRender.lightness = toInt(v);
         return nullptr;
     }},
    {"--contrast", [](LaunchOptions& o, const char* v) -> const char* {
         o.headlessExport.contrast = o.headlessRender.contrast = toInt(v);
         return nullptr;
     }},
    {"--saturation", [](LaunchOptions& o, const char* v) -> const char* {
         o.headlessExport.saturation = o.headlessRender.saturation = toInt(v);
         return nullptr;
     }},
    {"--wb", [](LaunchOptions& o, const char* v) -> const char* {
         o.headlessExport.wb = o.headlessRender.wb = toInt(v);
         // The flags tell a value that was given from the field's initial one, whatever number was
         // typed; --tint and --fps do the same.
         o.headlessExport.wbSet = o.headlessRender.wbSet = true;
         return nullptr;
     }},
    {"--tint", [](LaunchOptions& o, const char* v) -> const char* {
         o.headlessExport.tint = o.headlessRender.tint = toReal(v);
         o.headlessExport.tintSet = o.headlessRender.tintSet = true;
         return nullptr;
     }},
    {"--fps", [](LaunchOptions& o, const char* v) -> const char* {
         o.headlessExport.fps = toReal(v);
         o.headlessExport.fpsSet = true;
         return nullptr;
     }},
    {"--speed", [](LaunchOptions& o, const char* v) -> const char* {
         o.headlessExport.speed = toReal(v);
         return nullptr;
     }},
    {"--profile", [](LaunchOptions& o, const char* v) -> const char* {
         o.headlessExport.profile = QString::fromLatin1(v);
         return nullptr;
     }},
    {"--quality", [](LaunchOptions& o, const char* v) -> const char* {
         o.headlessExport.quality = toInt(v);
         return nullptr;
     }},
    {"--bitrate", [](LaunchOptions& o, const char* v) -> const char* {
         o.headlessExport.bitrate = toInt(v);
         return nullptr;
     }},
    {"--export-width", [](LaunchOptions& o, const char* v) -> const char* {
         o.headlessExport.exportWidth = toInt(v);
         return nullptr;
     }},
    {"--export-height", [](LaunchOptions& o, const char* v) -> const char* {
         o.headlessExport.exportHeight = toInt(v);
         return nullptr;
     }},
    {"--anamorphic-direction", [](LaunchOptions& o, const char* v) -> const char* {
         const QString k = toKeyword(v);
         // The codes are 0 for off, 1 for vertical and 2 for horizontal, which is not the order in
         // which the words are tested.
         if (k == QLatin1String("off") || k == QLatin1String("none"))
             o.headlessExport.anamorphicDirection = 0;
         else if (k == QLatin1String("horizontal") || k == QLatin1String("h"))
             o.headlessExport.anamorphicDirection = 2;
         else if (k == QLatin1String("vertical") || k == QLatin1String("v"))
             o.headlessExport.anamorphicDirection = 1;
         else
             return "Unsupported --anamorphic-direction value: ";
         return nullptr;
     }},
    {"--anamorphic-factor", [](LaunchOptions& o, const char* v) -> const char* {
         o.headlessExport.anamorphicFactor = toReal(v);
         return nullptr;
     }},
    {"--output-name", [](LaunchOptions& o, const char* v) -> const char* {
         o.headlessExport.outputName = toText(v);
         return nullptr;
     }},
    {"--krvc-count-mode", [](LaunchOptions& o, const char* v) -> const char* {
         const QString k = toKeyword(v);
         // The synonyms fold into three codes: 1 for "default", "file" and their like, 2 for
         // "decoder" and its like, 3 for "both" or "compare".
         if (k == QLatin1String("default") || k == QLatin1String("auto")
             || k == QLatin1String("file-derived") || k == QLatin1String("derived")
             || k == QLatin1String("file"))
             o.headlessExport.krvcCountMode = 1;
         else if (k == QLatin1String("decoder") || k == QLatin1String("library")
                  || k == QLatin1String("reported"))
             o.headlessExport.krvcCountMode = 2;
         else if (k == QLatin1String("both") || k == QLatin1String("compare"))
             o.headlessExport.krvcCountMode = 3;
         else
             return "Unsupported --krvc-count-mode value: ";
         return nullptr;
     }},

    // Headless render
    {"--render-output", [](LaunchOptions& o, const char* v) -> const char* {
         o.headlessRender.renderOutput = toOutputPath(v);
         return nullptr;
     }},
    {"--isp-benchmark", [](LaunchOptions& o, const char* v) -> const char* {
         o.headlessRender.ispBenchmark = std::max(0, toInt(v));
         return nullptr;
     }},
    {"--isp-pbo-mode", [](LaunchOptions& o, const char* v) -> const char* {
         // An unknown word is not rejected here but gives 0. Blanks are not trimmed either, so
         // "off" gives 1 and "off " gives 0.
         const QString m = toText(v).toLower();
         if (m == QLatin1String("orphan") || m == QLatin1String("off"))
             o.headlessRender.ispPboMode = 1;
         else if (m == QLatin1String("persistent"))
             o.headlessRender.ispPboMode = 2;
         else
             o.headlessRender.ispPboMode = 0;
         return nullptr;
     }},
    {"--render-stats", [](LaunchOptions& o, const char* v) -> const char* {
         o.headlessRender.renderStats = toOutputPath(v);
         return nullptr;
     }},
    {"--frame", [](LaunchOptions& o, const char* v) -> const char* {
         o.headlessRender.frame = toInt(v);
         return nullptr;
     }},
    {"--crop-left", [](LaunchOptions& o, const char* v) -> const char* {
         o.headlessRender.cropLeft = toInt(v);
         return nullptr;
     }},
    {"--crop-top", [](LaunchOptions& o, const char* v) -> const char* {
         o.headlessRender.cropTop = toInt(v);
         return nullptr;
     }},
    {"--crop-right", [](LaunchOptions& o, const char* v) -> const char* {
         o.headlessRender.cropRight = toInt(v);
         return nullptr;
     }},
    {"--crop-bottom", [](LaunchOptions& o, const char* v) -> const char* {
         o.headlessRender.cropBottom = toInt(v);
         return nullptr;
     }},
    {"--raw-servo-gpu-benchmark", [](LaunchOptions& o, const char* v) -> const char* {
         // At least one run is kept, so "0" gives 1. The benchmark also sets the same field as
         // --raw-servo-gpu-validate.
         o.headlessRender.servoGpuBenchmark = std::max(1, toInt(v));
         o.headlessRender.servoGpuValidate = true;
         return nullptr;
     }},
    {"--raw-bayer", [](LaunchOptions& o, const char* v) -> const char* {
         o.headlessRender.rawBayer = toText(v).toUpper();
         return nullptr;
     }},
    {"--raw-endian", [](LaunchOptions& o, const char* v) -> const char* {
         o.headlessRender.rawEndian = toText(v).toLower();
         return nullptr;
     }},
    {"--raw-black", [](LaunchOptions& o, const char* v) -> const char* {
         o.headlessRender.rawBlack = toRawLevel(v);
         return nullptr;
     }},
    {"--raw-white", [](LaunchOptions& o, const char* v) -> const char* {
         o.headlessRender.rawWhite = toRawLevel(v);
         return nullptr;
     }},

    // Raw correction and the test mode
    {"--raw-correction", [](LaunchOptions& o, const char* v) -> const char* {
         o.headlessExport.rawCorrection = o.headlessRender.rawCorrection = toFlag(v);
         return nullptr;
     }},
    {"--bad-pixel-correction", [](LaunchOptions& o, const char* v) -> const char* {
         o.headlessExport.badPixelCorrection = o.headlessRender.badPixelCorrection = toFlag(v);
         return nullptr;
     }},
    {"--bad-pixel-threshold", [](LaunchOptions& o, const char* v) -> const char* {
         // Held within 20 to 200: "5" gives 20, "500" gives 200, "90" stays.
         const int t = std::clamp(toInt(v), 20, 200);
         o.headlessExport.badPixelThreshold = o.headlessRender.badPixelThreshold = t;
         return nullptr;
     }},
    {"--raw-calib", [](LaunchOptions& o, const char* v) -> const char* {
         const QString path = toAbsolutePath(v);
         o.rawCorrectTest.rawCalib = o.headlessExport.rawCalib = o.headlessRender.rawCalib = path;
         return nullptr;
     }},
    {"--raw-benchmark", [](LaunchOptions& o, const char* v) -> const char* {
         // Giving the option is what turns the benchmark on; a count of 0 or less becomes 1 and
         // does not turn it off.
         o.rawCorrectTest.benchmark = true;
         o.rawCorrectTest.benchmarkCount = std::max(1, toInt(v));
         return nullptr;
     }},
    {"--raw-servo", [](LaunchOptions& o, const char* v) -> const char* {
         const QString k = toKeyword(v);
         // Both values are settled before anything is written, so that a rejected keyword leaves
         // the three blocks alike. "off" keeps false and 0 and so undoes an earlier "force".
         bool enabled = false;
         int mode = 0;
         if (k == QLatin1String("auto")) {
             enabled = true;
             mode = 1;
         } else if (k == QLatin1String("force")) {
             enabled = true;
             mode = 2;
         } else if (k != QLatin1String("off")) {
             return "Unsupported --raw-servo value: ";
         }
         o.rawCorrectTest.rawServoEnabled = o.headlessExport.rawServoEnabled =
             o.headlessRender.rawServoEnabled = enabled;
         o.rawCorrectTest.rawServoMode = o.headlessExport.rawServoMode =
             o.headlessRender.rawServoMode = mode;
         return nullptr;
     }},
    {"--raw-input", [](LaunchOptions& o, const char* v) -> const char* {
         o.rawCorrectTest.rawInput = toAbsolutePath(v);
         return nullptr;
     }},
    {"--raw-output", [](LaunchOptions& o, const char* v) -> const char* {
         o.rawCorrectTest.rawOutput = toOutputPath(v);
         return nullptr;
     }},
    {"--raw-width", [](LaunchOptions& o, const char* v) -> const char* {
         o.rawCorrectTest.rawWidth = o.headlessRender.rawWidth = toInt(v);
         return nullptr;
     }},
    {"--raw-height", [](LaunchOptions& o, const char* v) -> const char* {
         o.rawCorrectTest.rawHeight = o.headlessRender.rawHeight = toInt(v);
         return nullptr;
     }},
    {"--raw-iso", [](LaunchOptions& o, const char* v) -> const char* {
         const QString text = toText(v);
         // The word sets the flag and leaves rawIso as it was. A number clears the flag again, so
         // the last --raw-iso decides.
         if (text.compare(QLatin1String("auto"), Qt::CaseInsensitive) == 0) {
             o.rawCorrectTest.rawIsoAuto = o.headlessExport.rawIsoAuto =
                 o.headlessRender.rawIsoAuto = true;
             return nullptr;
         }
         const int iso = text.toInt(nullptr, 10);
         o.rawCorrectTest.rawIsoAuto = o.headlessExport.rawIsoAuto =
             o.headlessRender.rawIsoAuto = false;
         o.rawCorrectTest.rawIso = o.headlessExport.rawIso = o.headlessRender.rawIso = iso;
         return nullptr;
     }},
};

// ---- names that are not UTF-8 ----------------------------------------------

// Options whose value is a path; the ones resolved against the current folder
// carry it into their absolute path.
struct PathOption {
    std::string_view name;
    bool madeAbsolute;
};

// madeAbsolute has to agree with the conversion in kValueOptions: true where toAbsolutePath or
// toOutputPath is used, false where toText keeps the value. Where it is true the working folder's
// name becomes part of the path and is checked with it. A new option that takes a path needs an
// entry here as well, or its value goes unchecked.
const PathOption kPathOptions[] = {
    {"--input", true},       {"--out", false},        {"--output-name", false}, {"--render-output", true},
    {"--render-stats", true}, {"--raw-calib", true},  {"--raw-input", true},    {"--raw-output", true},
};

// The working folder as raw bytes, because a QString would already have been through a conversion.
// An empty result means that it could not be read.
std::string currentFolderBytes()
{
    std::string folder(4096, '\0');
    // getcwd reports ERANGE when the buffer is too short, which is then doubled: 4096, 8192 and so
    // on. Another error, such as that of a removed folder, ends the search at once. The size is
    // tested before doubling, so the last attempt is made with 2 MiB.
    while (!::getcwd(folder.data(), folder.size())) {
        if (errno != ERANGE || folder.size() > (1u << 20))
            return std::string();
        folder.resize(folder.size() * 2);
    }
    // Cuts the buffer down to the name that was written; the null bytes behind it would otherwise
    // count as part of the path.
    folder.resize(std::strlen(folder.c_str()));
    return folder;
}

// The path as the system will see it: relative ones below the current folder.
std::string bytePath(const char* value, bool madeAbsolute)
{
    if (!madeAbsolute || value[0] == '/')
        return value;
    std::string folder = currentFolderBytes();
    // Without a folder the value goes on as typed, so that at least its own bytes are checked.
    if (folder.empty())
        return value;
    // Gives "/work/a.dng" for the folder "/work", and "/a.dng" rather than "//a.dng" for the root.
    if (folder.back() != '/')
        folder += '/';
    return folder + value;
}

// Tests the raw bytes and keeps the name in escaped form, since turning invalid bytes into a
// QString would lose what they were. nonUtf8PathMessage reports the list.
void noteIfNotUtf8(LaunchOptions& o, const std::string& path)
{
    if (!korvane::core::isValidUtf8(path))
        o.nonUtf8Paths.append(QString::fromStdString(escapeInvalidUtf8(path)));
}

// A relative path read against a working folder that is gone; `name` is
// the option or switch that gave it (empty for a positional argument).
void noteIfFolderGone(LaunchOptions& o, std::string_view name, const char* value)
{
    // An empty text means that there is nothing to refuse, and the list stays as it is.
    const std::string why = korvane::common::relativePathRefusal(value);
    if (why.empty())
        return;
    // Written the way it was given, so that the user finds it again: "--input a.dng",
    // "KORVANE_LOG_FILE=a.log", or just "a.dng" for a positional argument.
    const std::string named = name.empty()             ? std::string(value)
                              : name.starts_with("--") ? std::string(name) + " " + value
                                                       : std::string(name) + "=" + value;
    // Escaped first because fromStdString reads its input as UTF-8, and the value may hold other
    // bytes.
    o.relativePathRefusals.append(QString::fromStdString(escapeInvalidUtf8(named) + ": " + why));
}

// Called for each option with a value, before that value is applied; a name that is not in
// kPathOptions passes without effect.
void notePathOption(LaunchOptions& o, std::string_view name, const char* value)
{
    for (const PathOption& option : kPathOptions) {
        if (option.name == name) {
            noteIfNotUtf8(o, bytePath(value, option.madeAbsolute));
            // The output's name is read inside --out, not the working folder.
            if (name != "--output-name")
                noteIfFolderGone(o, name, value);
            return;
        }
    }
}

// Names have to match as a whole: "--input=a.dng" finds nothing and goes on as a positional
// argument. The table's size is deduced, so a new entry needs no count elsewhere, and the pointer
// stays valid because the tables last as long as the program.
template <typename Option, size_t N>
const Option* findOption(const Option (&table)[N], std::string_view name)
{
    for (const Option& opt : table) {
        if (opt.name == name)
            return &opt;
    }
    return nullptr;
}

// A positional argument that names an existing clip, DNG file or folder.
// Without `looks` it is only listed (its file is not asked); with them it is
// taken by what its look found.
void acceptPositional(LaunchOptions& o, const char* arg, const PositionalLooks* looks)
{
    // Unknown options end up here too; their dash keeps them from being reported as relative
    // paths.
    if (arg[0] != '-')
        noteIfFolderGone(o, {}, arg);
    // First pass: the name is kept as typed, for acceptPositionalArguments to look at together
    // with the others.
    if (!looks) {
        o.positionalArguments.emplace_back(arg);
        return;
    }
    // A name without an entry counts as Nothing and is dropped without a message, as is a
    // misspelled option that names no file.
    const auto entry = looks->find(arg);
    const korvane::app::PathLook look = entry == looks->end() ? korvane::app::PathLook::Nothing : entry->second;
    if (look == korvane::app::PathLook::Nothing)
        return;
    // Such a name reaches no file once it is text; one that names something
    // (or may) is reported instead of passed over.
    const std::string bytes = bytePath(arg, true);
    if (!korvane::core::isValidUtf8(bytes)) {
        noteIfNotUtf8(o, bytes);
        return;
    }
    const QFileInfo info(toText(arg));
    const QString suffix = info.suffix().toLower();
    // The suffix is tested for a known file alone. A folder needs none, and a name that went
    // unanswered may be a folder, so it is kept for now. "notes.txt" found as a file ends here,
    // while "CLIP.DNG" passes because the suffix was lowered.
    if (look == korvane::app::PathLook::File && suffix != QLatin1String("krvc") && suffix != QLatin1String("dng"))
        return;
    const QString path = info.absoluteFilePath();
    o.positionalFileArgs = true;
    o.filesToOpen.append(path);
    // Such a path stands in both lists, which lets keepOnlyAnsweredFiles take it out again.
    if (look == korvane::app::PathLook::Unanswered)
        o.filesUnanswered.append(path);
    // The modes are known as far as the list has been read: a positional name reaches a mode's
    // block when the mode's flag came before it.
    if (o.headlessExport.enabled)
        o.headlessExport.inputs.append(path);
    if (o.headlessRender.enabled)
        o.headlessRender.input = path;
}

// A rejected value stops the parsing before later arguments are read, so the
// mode flags are looked for in the whole list. A command-line mode must not
// end as a successful help run: its caller is usually a script.
int helpExitCodeAfterRejection(int argc, char** argv)
{
    bool modeRequested = false;
    for (int i = 1; i < argc; ++i) {
        if (!argv[i])
            continue;
        const std::string_view a(argv[i]);
        // A request for help wins over a mode, even one already seen: "--headless-export" followed
        // by "--help" gives 0.
        if (a == "--help" || a == "-h")
            return 0;
        if (a == "--headless-export" || a == "--headless-render" || a == "--raw-correct-test")
            modeRequested = true;
    }
    // So "--headless-export --raw-servo x" ends with 2, and the same bad value without a mode with
    // 0.
    return modeRequested ? 2 : 0;
}

} // namespace

// Reads the list from left to right, a later option replacing what an earlier one set. Without
// looks the positional names are listed; with them they are sorted into files to open. Each call
// starts from fresh options, so nothing carries over from one pass to the next. Help or a rejected
// value ends the reading, and what was read up to there is kept.
LaunchOptions parseCommandLine(int argc, char** argv, const PositionalLooks* looks)
{
    LaunchOptions o;
    applyEnvironmentSwitches(o);
    // Stands before the early return so that the log file's name is checked on a start without
    // arguments too.
    if (const std::optional<std::string> log = korvane::app::envText("KORVANE_LOG_FILE"))
        noteIfFolderGone(o, "KORVANE_LOG_FILE", log->c_str());
    if (argc < 2 || !argv)
        return o;

    for (int i = 1; i < argc; ++i) {
        const char* raw = argv[i];
        // A null entry has to be passed over before the string_view is built, which may not be
        // given null.
        if (!raw)
            continue;
        const std::string_view arg(raw);

        if (arg == "--help" || arg == "-h") {
            o.help = true;
            break;
        }
        // macOS can add its process serial number in this form when it starts an application;
        // without this it would be taken for a positional name.
        if (arg.starts_with("-psn_"))
            continue;

        // The value is optional, which neither table can express. "0" and "off" are consumed;
        // another next argument is left for its own turn, so "-cr clip.dng" switches the option on
        // and still reads clip.dng as a name.
        if (arg == "--continuous-render" || arg == "-cr") {
            const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
            if (next && (std::strcmp(next, "0") == 0 || std::strcmp(next, "off") == 0)) {
                o.continuousRender = false;
                ++i;
            } else {
                o.continuousRender = true;
            }
            continue;
        }

        if (const FlagOption* flag = findOption(kFlagOptions, arg)) {
            flag->apply(o);
            continue;
        }

        if (const ValueOption* opt = findOption(kValueOptions, arg)) {
            const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
            if (!value)
                continue; // an option without its value is ignored
            // What follows is taken as the value even with a leading dash, which is what lets
            // "--exposure -1" work. Stepping over it here keeps it from being read again as an
            // argument.
            ++i;
            notePathOption(o, arg, value);
            if (const char* rejection = opt->apply(o, value)) {
                LogStream(LogLevel::Error) << rejection << value;
                o.help = true;
                o.helpExitCode = helpExitCodeAfterRejection(argc, argv);
                break;
            }
            continue;
        }

        acceptPositional(o, raw, looks);
    }
    return o;
}

// Follows a parseCommandLine call made without looks. It replaces options with the result of a
// second parse, so changes made to them in between are lost. A termination signal is returned as
// its number, with options left as the first pass filled them; otherwise the result is 0. The
// second parse lists no positional names, so a further call returns at once.
int acceptPositionalArguments(int argc, char** argv, LaunchOptions& options)
{
    if (options.positionalArguments.empty())
        return 0;
    std::vector<std::string> paths;
    // Made absolute in bytes, not through QString, so that a name which is not UTF-8 can still be
    // looked at.
    for (const std::string& arg : options.positionalArguments)
        paths.push_back(bytePath(arg.c_str(), true));
    const korvane::app::PathLooks found = korvane::app::lookAtPaths(paths, korvane::app::kStartPathLookLimit);
    if (found.signal != 0)
        return found.signal;
    PositionalLooks looks;
    // The answers stand in the order of the paths. The key is the argument as typed, not its
    // absolute path, because acceptPositional searches with what it reads from argv.
    for (size_t i = 0; i < paths.size(); ++i)
        looks.emplace(options.positionalArguments[i], found.found[i]);
    options = parseCommandLine(argc, argv, &looks);
    return 0;
}

// Makes bytes fit for a message: valid UTF-8 stays as it is, and each other byte becomes a
// backslash, an x and two hex digits. The letter a, the byte 0xFF and the letter b give a\xFFb. A
// backslash already in the name is not escaped, so the result is for reading and cannot be turned
// back reliably.
std::string escapeInvalidUtf8(std::string_view bytes)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        // The length that the first byte announces; 0 marks a continuation byte (0x80 to 0xBF),
        // which cannot begin a character. This is just a first guess: 0xFF gets 4 here and is
        // refused by isValidUtf8 below.
        const size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
        // The bound catches a character cut off at the end: a final 0xC3 announces 2 bytes, has 1,
        // and is escaped.
        if (length != 0 && i + length <= bytes.size() && korvane::core::isValidUtf8(bytes.substr(i, length))) {
            out.append(bytes.substr(i, length));
            i += length;
            continue;
        }
        out += "\\x";
        out += kHex[lead >> 4];
        out += kHex[lead & 0xF];
        // Moves on by a single byte, so that a good character right behind a bad byte is still
        // found.
        ++i;
    }
    return out;
}

// An empty result means that there is nothing to report. The names were escaped when they were
// noted and can be joined as they are.
std::string nonUtf8PathMessage(const LaunchOptions& options)
{
    if (options.nonUtf8Paths.isEmpty())
        return std::string();
    return nonUtf8NamesMessage(options.nonUtf8Paths.join(QStringLiteral("; ")).toStdString());
}

// Each entry already holds its name and the reason; with no entries the result is empty.
std::string relativePathMessage(const LaunchOptions& options)
{
    return options.relativePathRefusals.join(QStringLiteral("; ")).toStdString();
}

// Takes the files that did not answer out of those to open. acceptPositional adds such a path to
// both lists at once, so one removal per entry is enough, even for a name given twice. The inputs
// of the headless modes are not touched.
void keepOnlyAnsweredFiles(LaunchOptions& options)
{
    for (const QString& unanswered : options.filesUnanswered)
        options.filesToOpen.removeOne(unanswered);
    // Worked out anew, so that a start whose names all went unanswered counts as one without file
    // arguments.
    options.positionalFileArgs = !options.filesToOpen.isEmpty();
}

// Reads filesUnanswered, which keepOnlyAnsweredFiles leaves in place, so the two may be called in
// either order. The time comes from the constant that also limits the wait, which keeps the text
// true if it is changed.
std::string unansweredPathMessage(const LaunchOptions& options)
{
    if (options.filesUnanswered.isEmpty())
        return std::string();
    return "App: files not opened, their file system did not answer within "
           + std::to_string(korvane::app::kStartPathLookLimit.count())
           + " ms: " + options.filesUnanswered.join(QStringLiteral("; ")).toStdString();
}

// Expects names that have been through escapeInvalidUtf8, because they are added to the text
// unchanged.
std::string nonUtf8NamesMessage(const std::string& escapedNames)
{
    return "File or folder name is not valid UTF-8 (rename it; names are read as UTF-8): " + escapedNames;
}
