#pragma once
// The whole start-up configuration of one process: the switches the GUI hands
// to the main window, and one block for each command-line mode. Filled by
// parseCommandLine (environment switches first, then the arguments); the
// positional arguments' files are taken once the mode runs
// (acceptPositionalArguments).

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

// Options of the headless export (--headless-export).
struct HeadlessExportOptions {
    bool enabled = false;
    QStringList inputs;          // absolute paths, in order
    QString out;                 // output root, stored as given
    QString format = QStringLiteral("dng");
    int rangeStart = 0;
    int rangeEnd = -1;           // -1: last frame of the clip
    double exposure = 0.0;
    int lightness = 0;
    int contrast = 0;
    int saturation = 0;
    int wb = 6500;
    double tint = 0.0;
    bool wbSet = false;
    bool tintSet = false;
    double fps = 24.0;
    bool fpsSet = false;         // without --fps each clip keeps its own rate
    double speed = 1.0;
    QString profile;
    int quality = -1;            // 0..3; -1 not set
    int bitrate = 0;             // bits per second; 0 not set
    int exportWidth = 0;
    int exportHeight = 0;
    int anamorphicDirection = 0; // 0 off, 1 vertical, 2 horizontal
    double anamorphicFactor = 1.0;
    bool reverse = false;
    QString outputName;
    int krvcCountMode = 0;       // 0 default, 1 file-derived, 2 decoder, 3 both
    bool rawCorrection = false;
    bool badPixelCorrection = false;
    int badPixelThreshold = 100; // 20..200
    QString rawCalib;            // absolute path
    bool rawIsoAuto = false;
    int rawIso = 400;
    bool rawServoEnabled = false;
    int rawServoMode = 1;        // 0 off, 1 auto, 2 force
};

// Options of the headless render of one developed frame (--headless-render).
struct HeadlessRenderOptions {
    bool enabled = false;
    QString input;               // absolute path: a clip, or a packed RAW frame with renderRaw
    bool renderRaw = false;
    int rawWidth = 0;
    int rawHeight = 0;
    QString rawBayer = QStringLiteral("GRBG");
    QString rawEndian = QStringLiteral("little");
    double rawBlack = 32.0;
    double rawWhite = 1023.0;
    QString renderOutput;        // absolute path
    QString renderStats;         // absolute path
    int frame = 0;
    int cropLeft = 0;
    int cropTop = 0;
    int cropRight = 0;
    int cropBottom = 0;
    double exposure = 0.0;
    bool amaze = false;
    int lightness = 0;
    int contrast = 0;
    int saturation = 0;
    int wb = 6500;
    double tint = 0.0;
    bool wbSet = false;
    bool tintSet = false;
    bool rawCorrection = false;
    bool badPixelCorrection = false;
    int badPixelThreshold = 100;
    QString rawCalib;
    bool rawIsoAuto = false;
    int rawIso = 400;
    bool rawServoEnabled = false;
    int rawServoMode = 1;
    bool servoGpuValidate = false;
    int servoGpuBenchmark = 0;
    int ispBenchmark = 0;
    int ispPboMode = 2;          // 0 auto, 1 orphan, 2 persistent
};

// Options of the raw-correction test and benchmark (--raw-correct-test).
struct RawCorrectTestOptions {
    bool enabled = false;
    QString rawCalib;            // absolute paths
    QString rawInput;
    QString rawOutput;
    int rawWidth = 0;
    int rawHeight = 0;
    bool rawIsoAuto = false;
    int rawIso = 400;
    bool benchmark = false;
    int benchmarkCount = 1;
    bool directBenchmark = false;
    bool rawServoEnabled = false;
    int rawServoMode = 1;
};

struct LaunchOptions {
    int vsync = 0;
    QString pboMode = QStringLiteral("persistent");
    double targetFps = -1.0;     // negative: not set
    // Positional arguments as given; their files are asked only once the
    // mode runs (acceptPositionalArguments).
    std::vector<std::string> positionalArguments;
    QStringList filesToOpen;     // accepted positional files (absolute), in argument order
    // Of filesToOpen, those whose file system did not answer the look in
    // time: taken unchecked by a headless mode, not opened by the window.
    QStringList filesUnanswered;
    bool help = false;
    // Exit code of a help run: 0, or 2 when a rejected option value ended the
    // parsing of a command-line mode run (a script must not read it as success).
    int helpExitCode = 0;
    bool showFps = false;
    bool autoPlay = false;
    int startupFrame = -1;
    int startupServo = -1;       // 0 off, 1 auto, 2 force; -1 not set
    int startupIso = -1;         // 0 auto, else the ISO; -1 not set
    bool falseColor = false;
    QString ispFrag = QStringLiteral("3x3");
    bool continuousRender = true;
    bool positionalFileArgs = false;
    // Path arguments (as absolute paths, or as given for --out and
    // --output-name) whose bytes are not UTF-8, the bad bytes written as
    // \xNN: the program's paths are text, and such a name would turn into
    // another one. Positional ones are listed only when they name something
    // (or their file system did not answer).
    QStringList nonUtf8Paths;
    // Relative paths (options, positional arguments, KORVANE_LOG_FILE) given
    // while the working folder cannot be named, as "<option> <path>: <why>":
    // they name nothing, and made absolute they would lead below the root.
    QStringList relativePathRefusals;
    HeadlessExportOptions headlessExport;
    HeadlessRenderOptions headlessRender;
    RawCorrectTestOptions rawCorrectTest;
};
