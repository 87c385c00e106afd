/*
 * Turns static tables of command-line options and environment variables into aligned help text and
 * writes it to standard output. Both print functions lay out their rows through appendRow, pass
 * one finished string to writeStandardOutput and return its result, so a failed write reaches the
 * caller with its reason. The body of the usage text is built once and kept, while the longer list
 * of switches is formatted on each call. environmentSwitchNames reads the variable names out of
 * the same tables that are printed, so the names and the help cannot drift apart.
 */
#include "app/startup/Usage.h"

#include "platform/posix/StandardStreams.h"

#include <initializer_list>
#include <string>
#include <vector>

namespace {

// Counted from 0 and including the two blanks of indent, so a form of up to 26 characters still
// leaves at least one blank before its description.
constexpr size_t kDescriptionColumn = 29;
// Compared with the indented line, not with the bare form: a form of 38 characters is the longest
// that keeps its description beside it.
constexpr size_t kMaxSameLineForm = 40;

// One entry of the help. Rows are plain views of string literals and own nothing, so copying one
// copies pointers only.
struct Row {
    const char* form;
    // The list refers to an array that lives as long as the Row it was braced into. That holds for
    // the tables below and for a temporary passed to appendRow, but a Row copied out of a
    // function's local one would be left with a dangling list. An empty list is allowed and prints
    // the form alone.
    std::initializer_list<const char*> lines; // description, then continuation lines
};

// Table order is print order. Inside a row a comma between descriptions starts a new printed line,
// while adjacent literals without a comma join into one, which is how the long list of formats
// stays a single form. Defaults and ranges are plain text that nothing here computes, so a change
// to an option's behaviour needs its row edited too.
const Row kOptionRows[] = {
    {"--help, -h", {"Show this help and exit"}},
    {"--vsync <0|1>", {"Set swap interval (default: 0)"}},
    {"--pbo-mode <auto|persistent|off>", {"Upload mode for textures (default: persistent)"}},
    {"--target-fps <value>", {"Set target FPS (>=0 enables; default: not set)"}},
    {"--show-fps <0|1>", {"Show actual render FPS in window title"}},
    {"--auto-play", {"Automatically play the restored/default media"}},
    {"--startup-frame <frame>", {"Override restored GUI frame before opening and auto-play"}},
    {"--startup-servo <off|auto|force>", {"Override restored GUI Servo mode"}},
    {"--startup-iso <auto|value>", {"Override GUI calibration ISO selection"}},
    {"--false-color <0|1>", {"Enable false color (exposure assist)"}},
    {"--isp-frag <3x3|amaze|amaze-multipass>", {"Select the GUI preview ISP path"}},
    {"--amaze", {"Use multipass AMaZE for headless render"}},
    {"--continuous-render", {"Enable self-driven repaint loop (default: on)"}},
    {"--headless-export", {"Run export without showing the main window"}},
    {"--input <file.krvc>", {"Input file for headless export (repeatable)"}},
    {"--out <path>", {"Output root for headless export"}},
    {"--format <dng|dng-standard|h264|h264-mov|h265|h265-mov|prores-proxy|prores-lt|prores-422|"
     "prores-hq|prores-4444|prores-4444xq|krvc>",
     {"Export format for headless mode.", "ProRes 4444 exports are opaque 10-bit",
      "4:4:4 because KRVC RAW has no alpha."}},
    {"--range-start <frame>", {"Start frame for headless export (default: 0)"}},
    {"--range-end <frame>", {"End frame for headless export (default: last frame)"}},
    {"--exposure <ev>", {"Exposure compensation for headless export"}},
    {"--lightness <value>", {"Lightness (-100..100)"}},
    {"--contrast <value>", {"Contrast (-100..100)"}},
    {"--saturation <value>", {"Saturation (-100..100)"}},
    {"--wb <kelvin>", {"White balance in Kelvin"}},
    {"--tint <value>", {"Tint / CC"}},
    {"--fps <value>", {"Override export FPS"}},
    {"--speed <value>", {"Playback speed/sample step for video export (1.0..16.0)"}},
    {"--profile <main|main10|high|baseline>", {"Video profile override"}},
    {"--quality <0..3>", {"Video quality (0=VeryHigh, 3=SmallFile)"}},
    {"--bitrate <bps>", {"Explicit video bitrate"}},
    {"--export-width <px>", {"Override export width"}},
    {"--export-height <px>", {"Override export height"}},
    {"--anamorphic-direction <off|horizontal|vertical>", {"Desqueeze direction for headless export"}},
    {"--anamorphic-factor <value>", {"Desqueeze factor (1.0..2.5)"}},
    {"--output-name <name>", {"Override exported base name"}},
    {"--raw-correction <0|1>", {"Enable RAW correction in headless modes"}},
    {"--bad-pixel-correction <0|1>", {"Enable GPU bad-pixel correction in headless modes"}},
    {"--bad-pixel-threshold <20..200>", {"Detection threshold (lower is stronger)"}},
    {"--raw-calib <file.bin>", {"Calibration bin for RAW correction"}},
    {"--raw-iso <auto|value>", {"Auto ISO for headless export/render or manual ISO"}},
    {"--raw-servo <auto|force|off>", {"Half-field color-bias Servo mode (default: off)"}},
    {"--raw-servo-gpu-validate",
     {"Development-only headless render GPU candidate vs CPU strict RAW check"}},
    {"--raw-servo-gpu-benchmark <count>",
     {"Independently benchmark DNG CPU strict and GPU-pass-only correction"}},
    {"--krvc-count-mode <default|file-derived|decoder|both>",
     {"KRVC trim frame-count strategy (default: file-derived)"}},
    {"--reverse", {"Export in reverse order"}},
    {"--headless-render", {"Render one processed frame without showing the main window"}},
    {"--render-output <file>", {"Output image path for headless render"}},
    {"--render-raw", {"Interpret --input as one packed uint16 RAW frame"}},
    {"--raw-width/--raw-height <px>", {"Dimensions for RAW render or correction"}},
    {"--raw-bayer <GRBG|RGGB|BGGR|GBRG>", {"RAW render CFA (default GRBG)"}},
    {"--raw-endian <little|big>", {"RAW render byte order (default little)"}},
    {"--raw-black/--raw-white <DN>", {"RAW render levels (default 32/1023)"}},
    {"--isp-benchmark <count>", {"Benchmark repeated synchronized ISP passes"}},
    {"--isp-pbo-mode <auto|persistent|orphan>", {}},
    {"--render-stats <file>", {"Write float ISP output statistics as JSON"}},
    {"--frame <index>", {"Frame index for headless render"}},
    {"--crop-left <px>", {"Left crop for headless render"}},
    {"--crop-top <px>", {"Top crop for headless render"}},
    {"--crop-right <px>", {"Right crop for headless render"}},
    {"--crop-bottom <px>", {"Bottom crop for headless render"}},
    {"--raw-correct-test", {"Apply RAW correction to a raw16 file and exit"}},
    {"--raw-input <file.raw>", {"Input raw16 frame for --raw-correct-test"}},
    {"--raw-output <file.raw>", {"Output raw16 frame for --raw-correct-test"}},
    {"--raw-width <px>", {"Raw frame width for --raw-correct-test"}},
    {"--raw-height <px>", {"Raw frame height for --raw-correct-test"}},
    {"--raw-benchmark <count>", {"Repeat raw correction in one process and report timing"}},
    {"--raw-direct-benchmark", {"Include raw buffer restore baseline in benchmark output"}},
};

// Forms here and in kMoreEnvironmentRows must read NAME=values, because switchName takes what
// stands before the first "=" as the variable's name. A switch moved between the two tables also
// moves between the lists that environmentSwitchNames returns.
const Row kEnvironmentRows[] = {
    {"KORVANE_VSYNC=0|1", {"Overrides default vsync"}},
    {"KORVANE_SHOW_FPS=0|1", {"Show actual render FPS in window title"}},
    {"KORVANE_CONTINUOUS_RENDER=0|1", {"Enable/disable self-driven repaint loop"}},
    {"KORVANE_ENABLE_DNG=1", {"Enable DNG image and DNG sequence support"}},
    {"KORVANE_DNG_RURO_PREVIEW=0",
     {"Disable embedded Ruro sRGB DNG previews", "to maximize DNG export throughput"}},
    {"KORVANE_CRASH_DUMP_DIR=<dir>", {"Override Crashpad dump database path"}},
    {"KORVANE_HEADLESS_CRASH_DUMP_DIR=<dir>", {"Override dump path for headless modes"}},
    {"KORVANE_CRASH_MAX_REPORTS=<n>", {"Max retained crash reports (0=no count limit)"}},
    {"KORVANE_CRASH_MAX_TOTAL_MB=<n>", {"Max retained crash dump size in MB (0=no size limit)"}},
    {"KORVANE_CRASH_CLEAN_ON_START=0|1", {"Clean stale crash records before starting handler"}},
};

// Every other environment switch the program reads, for tuning and
// diagnosis; printed after the usage text by printEnvironmentSwitches. A
// test holds this table and the usage text's rows to the names the sources
// read.
const Row kMoreEnvironmentRows[] = {
    {"KORVANE_LOG_FILE=<file>", {"Log file (default: logs/korvane.log in the", "per-user data folder)"}},
    {"KORVANE_LOG_LEVEL=<level>", {"debug|info|warn|error (default: info)"}},
    {"KORVANE_SHOW_CONSOLE=<any>", {"Attach a console to the window"}},
    {"KORVANE_FALSE_COLOR=0|1", {"False color (exposure assist) at start"}},
    {"KORVANE_APPEARANCE=<mode>", {"light, dark or system"}},
    {"KORVANE_FORCE_LIGHT_THEME=<any>", {"Light appearance"}},
    {"KORVANE_FORCE_DARK_THEME=<any>", {"Dark appearance"}},
    {"KORVANE_ACCENT_THEME=<name>", {"Accent colour theme (default: mars)"}},
    {"KORVANE_ENABLE_DESQUEEZED_ORIGINAL=1", {"Offer the desqueezed original output size"}},
    {"KORVANE_MMAP=0|1", {"Map clips into memory (default: 1); 0 reads", "them through a stream"}},
    {"KORVANE_REBUILT_ALLOW_MMAP=0|1", {"Map clips in the KRVC decoder (default: 1)"}},
    {"KORVANE_USE_LEGACY_KRVC=<n>", {"Above 0: the legacy KRVC reader"}},
    {"KORVANE_FILE_PREWARM=1", {"Read the next clip ahead in the background"}},
    {"KORVANE_PREWARM_FRAMES=<n>", {"Frames read ahead per request (default: 2)"}},
    {"KORVANE_DECODER_CACHE_SIZE=<1..10>", {"Clips whose decoders stay open"}},
    {"KORVANE_DECODER_CACHE_POLICY=<p>", {"none, lru or currentonly"}},
    {"KORVANE_CPU_THREADS=<n>", {"CPU threads to use (default: all cores)"}},
    {"KORVANE_EXPORT_CPU_THREADS=<n>", {"CPU threads of an export"}},
    {"KORVANE_THREAD_POLICY_CONSERVATIVE=1", {"Fewer threads beside the GPU work"}},
    {"KORVANE_RENDER_BACKEND_OPENGL=1", {"The same as the switch above"}},
    {"KORVANE_DECODE_THREADS=<n>", {"Playback decode threads (default: 1)"}},
    {"KORVANE_DECODE_PREFETCH=<n>", {"Playback frames decoded ahead (default: 0)"}},
    {"KORVANE_DECODE_CHUNK=<n>", {"Frames per playback decode task (default: 4)"}},
    {"KORVANE_PLAY_STARTUP_FRAMES=<n>", {"Frames buffered before playback starts"}},
    {"KORVANE_PLAY_STARTUP_BUFFER=0|1", {"Buffer before playback starts"}},
    {"KORVANE_PLAYBACK_RAW_BUFFER_MAX=<n>", {"Raw frames playback keeps (default: 48)"}},
    {"KORVANE_REBUILT_DECODE_THREADS=<n>", {"Threads of one frame's KRVC decode"}},
    {"KORVANE_REBUILT_DECODE_THREAD_CAP=<n>", {"At most this many KRVC decode threads"}},
    {"KORVANE_REBUILT_DECODE_THREAD_PERCENT=<n>", {"KRVC decode threads as a share of the cores"}},
    {"KORVANE_REBUILT_DECODE_CHUNK_BATCH=<n>", {"Chunks per KRVC decode task"}},
    {"KORVANE_REBUILT_PREFETCH=0|1", {"Read the next frames of an unmapped clip ahead"}},
    {"KORVANE_REBUILT_ENABLE_PLAYER_PREFETCH=0|1", {"Playback prefetch with the KRVC decoder"}},
    {"KORVANE_REBUILT_RAW_BUFFER_RING=<n>", {"Raw frame buffers the KRVC decoder keeps"}},
    {"KORVANE_REBUILT_PERF_INTERVAL=<n>", {"Log KRVC decode figures"}},
    {"KORVANE_REBUILT_DECODE_SKIP_WRITES=0|1", {"Decode without writing samples (timing)"}},
    {"KORVANE_EXPORT_PIPELINE_RAW_QUEUE=<n>", {"Raw frames queued in an export"}},
    {"KORVANE_EXPORT_ENCODER_QUEUE=<n>", {"Frames queued for the video encoder"}},
    {"KORVANE_PREVIEW_ISP_REUSE=1", {"Reuse the developed preview frame"}},
    {"KORVANE_RAW_SCOPES=1", {"Scopes of the raw frame"}},
    {"KORVANE_ISP_DEBUG_STAGE=<n>", {"Show an intermediate stage of development"}},
    {"KORVANE_RAW_SERVO_GPU_VALIDATE=<n>", {"Check GPU Servo correction against CPU"}},
    {"KORVANE_RAW_SERVO_PRECHECK_STRIDE=<n>", {"Columns stepped in the Servo pre-check"}},
    {"KORVANE_RAW_SERVO_TIMING=<any>", {"Log Servo correction timings"}},
    {"KORVANE_PRESET_WINDOW_TRACE=<any>", {"Log the preset window's steps"}},
    {"KORVANE_TRACE_TAB_SWITCH=1", {"Log the timing of tab switches"}},
};

// "  <form>" and the description from the description column; a form that
// reaches the column is followed by one blank, a very long one by a line break.
void appendRow(std::string& out, const Row& row)
{
    // Built apart from `out`, because the width tests below need the length of this line alone.
    // They count bytes, which equal columns only while the forms stay ASCII.
    std::string line = "  ";
    line += row.form;
    // Shared by the first description and the loop at the end, which carries on from wherever this
    // stands.
    auto it = row.lines.begin();
    if (it != row.lines.end()) {
        // Strictly less, so the padding is never empty: "--startup-iso <auto|value>" makes a line
        // of 28 and gets one blank, "--help, -h" makes 12 and gets 17.
        if (line.size() < kDescriptionColumn) {
            line.append(kDescriptionColumn - line.size(), ' ');
        } else if (line.size() <= kMaxSameLineForm) {
            // "--pbo-mode <auto|persistent|off>" makes a line of 34, past the column, so its
            // description starts one blank later and out of alignment. "--isp-frag
            // <3x3|amaze|amaze-multipass>" makes exactly 40 and still lands here.
            line += ' ';
        } else {
            // "--anamorphic-direction <off|horizontal|vertical>" makes 50, so its description
            // moves to a line of its own, padded to the column like a continuation line.
            line += '\n';
            line.append(kDescriptionColumn, ' ');
        }
        // The step past the first description keeps the loop below from printing it again.
        line += *it++;
    }
    out += line;
    out += '\n';
    // Continuation lines are indented in full, since nothing stands to their left. With one
    // description or none, `it` is already at the end and nothing is added.
    for (; it != row.lines.end(); ++it) {
        out.append(kDescriptionColumn, ' ');
        out += *it;
        out += '\n';
    }
}

const std::string& usageBody()
{
    // A function-local static is initialised on the first call, and by one thread only, so later
    // calls return the same string. The reference stays valid until the statics are destroyed at
    // exit.
    static const std::string body = [] {
        // Each heading starts with a line break; as the text before it already ends in one, this
        // leaves a blank line between sections.
        std::string s = "\nOptions:\n";
        for (const Row& r : kOptionRows)
            appendRow(s, r);
        s += "\nEnvironment:\n";
        for (const Row& r : kEnvironmentRows)
            appendRow(s, r);
        s += "\nFiles:\n";
        // A sentence in place of a form: with no descriptions the width tests are skipped, so it
        // is neither padded nor broken although it is longer than kMaxSameLineForm.
        appendRow(s, {"You can pass one or more .krvc files as arguments.", {}});
        return s;
    }();
    return body;
}

// The name of a row's form: what stands before "=".
std::string switchName(const Row& row)
{
    const std::string form = row.form;
    // "KORVANE_VSYNC=0|1" gives "KORVANE_VSYNC". Without a "=" find returns npos and the whole
    // form comes back.
    return form.substr(0, form.find('='));
}

} // namespace

std::vector<std::string> environmentSwitchNames(EnvironmentSwitchList list)
{
    std::vector<std::string> names;
    // Generic because the two tables are arrays of different lengths and so of different types.
    // Taking them by reference keeps the length that the range loop needs; a pointer would lose
    // it.
    const auto add = [&](const auto& rows) {
        for (const Row& r : rows)
            names.push_back(switchName(r));
    };
    // Any value but UsageText selects the second table, so a new enumerator needs its own branch
    // here.
    if (list == EnvironmentSwitchList::UsageText)
        add(kEnvironmentRows);
    else
        add(kMoreEnvironmentRows);
    return names;
}

bool printEnvironmentSwitches(std::string& error)
{
    // The leading line break sets this section off from the usage text when it is printed after
    // it.
    std::string s = "\nMore environment switches (tuning and diagnosis):\n";
    for (const Row& r : kMoreEnvironmentRows)
        appendRow(s, r);
    return korvane::platform::writeStandardOutput(s, error);
}

bool printUsage(const char* programName, std::string& error)
{
    // The null test must come first, as the second one reads the first character. A name that is
    // given is printed unchanged, with any path it carries.
    const char* name = (programName && *programName) ? programName : "korvane_ruro";
    // The concatenation copies the kept body, so the name of one call does not stay in the text of
    // the next.
    return korvane::platform::writeStandardOutput(std::string("Usage: ") + name + " [options] [files...]\n" + usageBody(),
                                                  error);
}
