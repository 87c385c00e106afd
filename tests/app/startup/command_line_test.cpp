/*
 * Exercises the start-up command-line parser by turning lists of words into an argc/argv pair,
 * running the parser on them and checking fields of the returned LaunchOptions. Most tests are
 * tables whose rows pair arguments with expected values or a check function, and a trace label
 * names the failing row. Parsing and looking at positional files are separate steps: parse() does
 * the first, while parseAndLook() runs both on the same argument array, in that order. A fixture
 * controls the environment switches around each test, since the parser reads them too.
 */
#include "app/startup/CommandLine.h"
#include "support/EnvScope.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <string>
#include <vector>

using korvane::test::SwitchScope;

namespace {

// The arguments as main gets them.
struct Arguments {
    // The program name fills slot 0, as in a real argv. For {"--vsync", "1"}, argc() gives 3 while
    // argv holds four pointers, the last one null.
    explicit Arguments(const std::vector<std::string>& args) : storage{"korvane_ruro"}
    {
        storage.insert(storage.end(), args.begin(), args.end());
        // Pointers are taken only after storage has its final size. Growing the vector later could
        // move the strings and leave argv dangling.
        for (std::string& s : storage)
            argv.push_back(s.data());
        // C and C++ promise main that argv[argc] is null. argc() counts storage, so this extra
        // entry is not included in it.
        argv.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(storage.size()); }

    std::vector<std::string> storage;
    // Points into storage, so it is valid only while this object lives and storage is unchanged. A
    // copied Arguments would still point at the strings of the original.
    std::vector<char*> argv;
};

// The argument array is gone when this returns, so what the checks read must be owned by the
// options. With looks null, positional words are only collected; with looks given, the parse
// itself sorts them into the file lists.
LaunchOptions parse(const std::vector<std::string>& args, const PositionalLooks* looks = nullptr)
{
    Arguments a(args);
    return parseCommandLine(a.argc(), a.argv.data(), looks);
}

// The parse, then the look at the positional arguments' files, as a mode
// takes them.
LaunchOptions parseAndLook(const std::vector<std::string>& args)
{
    // One array serves both calls, so the second step sees the same words, at the same places, as
    // the parse that filled the options.
    Arguments a(args);
    LaunchOptions o = parseCommandLine(a.argc(), a.argv.data());
    // A non-fatal check is needed here: the ASSERT_ macros return without a value and do not
    // compile in a function that returns one.
    EXPECT_EQ(acceptPositionalArguments(a.argc(), a.argv.data(), o), 0);
    return o;
}

// Resolves against the working directory at the moment of the call, so it must match the one in
// force during the parse. The file need not exist.
QString absolute(const char* rel)
{
    return QDir::current().absoluteFilePath(QString::fromUtf8(rel));
}

// The parser reads these; the test process must not inherit them.
class CommandLineTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so this member is set up before the test body
    // runs and destroyed after it.
    SwitchScope env_{{"KORVANE_VSYNC", nullptr},
                     {"KORVANE_SHOW_FPS", nullptr},
                     {"KORVANE_FALSE_COLOR", nullptr},
                     {"KORVANE_CONTINUOUS_RENDER", nullptr}};
};

struct Case {
    const char* name;
    std::vector<std::string> args;
    // Receives the options by reference to a temporary that ends with the call, so a check must
    // not keep the reference.
    std::function<void(const LaunchOptions&)> check;
};

void runCases(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        // Adds the row's name to failure messages, which would otherwise give just the line inside
        // the lambda.
        SCOPED_TRACE(c.name);
        c.check(parse(c.args));
    }
}

TEST_F(CommandLineTest, ValuesAndTheirRules)
{
    runCases({
        {"value option as the last argument is ignored", {"--out"},
         [](const LaunchOptions& o) {
             // With no word left to take as its value, the option changes nothing and is not
             // treated as a request for help.
             EXPECT_TRUE(o.headlessExport.out.isEmpty());
             EXPECT_FALSE(o.help);
         }},
        {"a value is consumed whatever it looks like", {"--out", "--format", "h264"},
         [](const LaunchOptions& o) {
             // --out takes the next word even though it is an option name. That leaves h264
             // without its option, so format stays at dng.
             EXPECT_EQ(o.headlessExport.out, "--format");
             EXPECT_EQ(o.headlessExport.format, "dng");
             EXPECT_TRUE(o.filesToOpen.isEmpty());
         }},
        {"negative start-up frame", {"--startup-frame", "-5"},
         [](const LaunchOptions& o) { EXPECT_EQ(o.startupFrame, 0); }},
        {"bad-pixel threshold below range", {"--bad-pixel-threshold", "5"},
         [](const LaunchOptions& o) {
             // The threshold is clamped to 20..200 and written to both headless blocks: 5 becomes
             // 20 here, and 500 becomes 200 in the next case.
             EXPECT_EQ(o.headlessExport.badPixelThreshold, 20);
             EXPECT_EQ(o.headlessRender.badPixelThreshold, 20);
         }},
        {"bad-pixel threshold above range", {"--bad-pixel-threshold", "500"},
         [](const LaunchOptions& o) {
             EXPECT_EQ(o.headlessExport.badPixelThreshold, 200);
             EXPECT_EQ(o.headlessRender.badPixelThreshold, 200);
         }},
        {"benchmark counts of zero", {"--raw-benchmark", "0", "--raw-servo-gpu-benchmark", "0"},
         [](const LaunchOptions& o) {
             EXPECT_TRUE(o.rawCorrectTest.benchmark);
             // A count of 0 is raised to 1 and still switches the benchmark on. The GPU servo
             // benchmark also turns on its validation.
             EXPECT_EQ(o.rawCorrectTest.benchmarkCount, 1);
             EXPECT_EQ(o.headlessRender.servoGpuBenchmark, 1);
             EXPECT_TRUE(o.headlessRender.servoGpuValidate);
         }},
        {"negative ISP benchmark and vsync above one", {"--isp-benchmark", "-4", "--vsync", "7"},
         [](const LaunchOptions& o) {
             // Here the lower bound is 0, unlike the counts above: -4 becomes 0. A vsync of 7 is
             // cut to 1.
             EXPECT_EQ(o.headlessRender.ispBenchmark, 0);
             EXPECT_EQ(o.vsync, 1);
         }},
        {"numbers read as far as they parse", {"--range-end", "12abc", "--fps", "29.97fps", "--quality", "x"},
         [](const LaunchOptions& o) {
             // The leading number counts and the rest is dropped, so 12abc gives 12. Text with no
             // leading number, such as x, gives 0 rather than an error.
             EXPECT_EQ(o.headlessExport.rangeEnd, 12);
             EXPECT_DOUBLE_EQ(o.headlessExport.fps, 29.97);
             EXPECT_TRUE(o.headlessExport.fpsSet);
             EXPECT_EQ(o.headlessExport.quality, 0);
         }},
        {"-cr with 0", {"-cr", "0"},
         [](const LaunchOptions& o) { EXPECT_FALSE(o.continuousRender); }},
        {"--continuous-render with off", {"--continuous-render", "off", "--auto-play"},
         [](const LaunchOptions& o) {
             // The word off is consumed with the option, and --auto-play is then read as an option
             // of its own.
             EXPECT_FALSE(o.continuousRender);
             EXPECT_TRUE(o.autoPlay);
         }},
        {"-cr with another word consumes nothing", {"-cr", "foo", "--continuous-render", "OFF"},
         [](const LaunchOptions& o) {
             // Neither foo nor the upper-case OFF is recognised, so both options just switch
             // rendering on. If case were ignored, the second would have left this false.
             EXPECT_TRUE(o.continuousRender);
             EXPECT_TRUE(o.filesToOpen.isEmpty());
         }},
        {"--raw-iso auto in any case", {"--raw-iso", "AUTO"},
         [](const LaunchOptions& o) {
             EXPECT_TRUE(o.rawCorrectTest.rawIsoAuto);
             EXPECT_TRUE(o.headlessExport.rawIsoAuto);
             EXPECT_TRUE(o.headlessRender.rawIsoAuto);
             // Auto sets the flag in three blocks, but the export number stays at 400.
             EXPECT_EQ(o.headlessExport.rawIso, 400);
         }},
        {"--raw-iso must be a whole number", {"--raw-iso", "auto", "--raw-iso", "800x"},
         [](const LaunchOptions& o) {
             // The later value replaces the earlier auto. Unlike --range-end, this option does not
             // keep a numeric prefix: 800x gives 0, not 800.
             EXPECT_FALSE(o.rawCorrectTest.rawIsoAuto);
             EXPECT_FALSE(o.headlessRender.rawIsoAuto);
             EXPECT_EQ(o.rawCorrectTest.rawIso, 0);
             EXPECT_EQ(o.headlessExport.rawIso, 0);
             EXPECT_EQ(o.headlessRender.rawIso, 0);
         }},
        {"--raw-iso number", {"--raw-iso", "1250"},
         [](const LaunchOptions& o) { EXPECT_EQ(o.headlessRender.rawIso, 1250); }},
        {"--raw-servo in all three blocks", {"--raw-servo", " Force "},
         [](const LaunchOptions& o) {
             for (bool enabled : {o.rawCorrectTest.rawServoEnabled, o.headlessExport.rawServoEnabled,
                                  o.headlessRender.rawServoEnabled})
                 EXPECT_TRUE(enabled);
             // The word is trimmed and compared without case, so " Force " gives mode 2. The off
             // case below expects mode 0 with the servo disabled.
             for (int mode : {o.rawCorrectTest.rawServoMode, o.headlessExport.rawServoMode,
                              o.headlessRender.rawServoMode})
                 EXPECT_EQ(mode, 2);
         }},
        {"--raw-servo off", {"--raw-servo", "off"},
         [](const LaunchOptions& o) {
             EXPECT_FALSE(o.headlessExport.rawServoEnabled);
             EXPECT_EQ(o.headlessRender.rawServoMode, 0);
         }},
        {"adjustments fill both headless blocks", {"--wb", "5600", "--tint", "-2.5", "--exposure", "1.5"},
         [](const LaunchOptions& o) {
             EXPECT_EQ(o.headlessExport.wb, 5600);
             EXPECT_EQ(o.headlessRender.wb, 5600);
             EXPECT_TRUE(o.headlessExport.wbSet && o.headlessRender.wbSet);
             EXPECT_DOUBLE_EQ(o.headlessRender.tint, -2.5);
             EXPECT_TRUE(o.headlessExport.tintSet && o.headlessRender.tintSet);
             EXPECT_DOUBLE_EQ(o.headlessExport.exposure, 1.5);
             EXPECT_DOUBLE_EQ(o.headlessRender.exposure, 1.5);
         }},
        {"render text options change case only",
         {"--raw-bayer", "rggb", "--raw-endian", "BIG", "--isp-pbo-mode", "OFF"},
         [](const LaunchOptions& o) {
             // Each text has its own normal form: the Bayer pattern goes to upper case and the
             // endian word to lower case. OFF for the PBO mode is stored as 1.
             EXPECT_EQ(o.headlessRender.rawBayer, "RGGB");
             EXPECT_EQ(o.headlessRender.rawEndian, "big");
             EXPECT_EQ(o.headlessRender.ispPboMode, 1);
         }},
        {"--isp-pbo-mode is never rejected and not trimmed",
         {"--isp-pbo-mode", " persistent", "--auto-play"},
         [](const LaunchOptions& o) {
             // The leading blank keeps the word from matching, which yields mode 0. Other keywords
             // turn the run into help on a bad word; this one lets parsing go on to --auto-play.
             EXPECT_EQ(o.headlessRender.ispPboMode, 0);
             EXPECT_FALSE(o.help);
             EXPECT_TRUE(o.autoPlay);
         }},
        {"a valid RAW level", {"--raw-black", "64", "--raw-white", "4095.5"},
         [](const LaunchOptions& o) {
             EXPECT_DOUBLE_EQ(o.headlessRender.rawBlack, 64.0);
             EXPECT_DOUBLE_EQ(o.headlessRender.rawWhite, 4095.5);
         }},
        {"-psn_ arguments and unknown options are ignored", {"-psn_0_1234", "--no-such", "--auto-play"},
         [](const LaunchOptions& o) {
             EXPECT_TRUE(o.autoPlay);
             EXPECT_FALSE(o.help);
             EXPECT_TRUE(o.filesToOpen.isEmpty());
         }},
        {"options are matched whole", {"--out=x", "--Out", "y", "--outp", "z"},
         [](const LaunchOptions& o) { EXPECT_TRUE(o.headlessExport.out.isEmpty()); }},
        {"--input appends, skips empty values and sets the render input",
         {"--input", "a.krvc", "--input", "", "--input", "b.krvc"},
         [](const LaunchOptions& o) {
             // The empty value adds no entry, leaving two of the three. The render block holds a
             // single input, so b.krvc replaces a.krvc there.
             EXPECT_EQ(o.headlessExport.inputs, QStringList({absolute("a.krvc"), absolute("b.krvc")}));
             EXPECT_EQ(o.headlessRender.input, absolute("b.krvc"));
         }},
        {"paths made absolute, --out kept as given",
         {"--render-output", "out/frame.png", "--raw-calib", "cal.bin", "--out", "rel/dir"},
         [](const LaunchOptions& o) {
             EXPECT_EQ(o.headlessRender.renderOutput, absolute("out/frame.png"));
             EXPECT_EQ(o.rawCorrectTest.rawCalib, absolute("cal.bin"));
             EXPECT_EQ(o.headlessExport.rawCalib, absolute("cal.bin"));
             EXPECT_EQ(o.headlessRender.rawCalib, absolute("cal.bin"));
             EXPECT_EQ(o.headlessExport.out, "rel/dir");
         }},
    });
}

TEST_F(CommandLineTest, KeywordsAcceptTheirWords)
{
    struct KeywordCase {
        const char* option;
        const char* word;
        // Picks the field to compare, so options stored in different members can share one table.
        std::function<int(const LaunchOptions&)> field;
        int expected;
    };
    const auto anamorphic = [](const LaunchOptions& o) { return o.headlessExport.anamorphicDirection; };
    const auto countMode = [](const LaunchOptions& o) { return o.headlessExport.krvcCountMode; };
    const auto servo = [](const LaunchOptions& o) { return o.startupServo; };
    const auto iso = [](const LaunchOptions& o) { return o.startupIso; };
    // Words match in any case and with blanks around them. Two words may share a number: default
    // and derived both give 1. For --startup-iso, auto is stored as 0, while a typed 0 is rejected
    // in the next test.
    const std::vector<KeywordCase> cases = {
        {"--anamorphic-direction", "H", anamorphic, 2},
        {"--anamorphic-direction", " vertical ", anamorphic, 1},
        {"--anamorphic-direction", "none", anamorphic, 0},
        {"--krvc-count-mode", "default", countMode, 1},
        {"--krvc-count-mode", "derived", countMode, 1},
        {"--krvc-count-mode", "Library", countMode, 2},
        {"--krvc-count-mode", "compare", countMode, 3},
        {"--startup-servo", "AUTO", servo, 1},
        {"--startup-servo", "force", servo, 2},
        {"--startup-iso", "Auto", iso, 0},
        {"--startup-iso", " 800 ", iso, 800},
    };
    for (const KeywordCase& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + c.word);
        const LaunchOptions o = parse({c.option, c.word});
        // A rejected word would also return options, with help set, so this tells acceptance apart
        // from a field that merely holds the expected number.
        EXPECT_FALSE(o.help);
        EXPECT_EQ(c.field(o), c.expected);
    }
    // Kept as text, not a number, so it cannot join the table. It is trimmed and lower-cased.
    EXPECT_EQ(parse({"--isp-frag", " AMAZE-Multipass "}).ispFrag, "amaze-multipass");
}

TEST_F(CommandLineTest, RejectedKeywordTurnsTheRunIntoHelp)
{
    struct RejectCase {
        std::vector<std::string> args;
        int exitCode;
    };
    const std::vector<RejectCase> cases = {
        // GUI runs keep the help exit code 0.
        {{"--startup-iso", "0", "--auto-play"}, 0},
        {{"--startup-iso", "abc"}, 0},
        {{"--startup-iso", "-3"}, 0},
        {{"--startup-servo", "maybe", "--help"}, 0},
        {{"--isp-frag", "5x5"}, 0},
        // Command-line modes must not report success; the flag may follow the
        // rejected value, where the parser never reads it.
        {{"--raw-servo", "bogus", "--headless-export"}, 2},
        {{"--headless-render", "--anamorphic-direction", "sideways"}, 2},
        {{"--krvc-count-mode", "x", "--raw-correct-test"}, 2},
        // An explicit request for help still succeeds.
        {{"--raw-servo", "bogus", "--headless-export", "--help"}, 0},
        {{"--headless-render", "--raw-servo", "bogus", "-h"}, 0},
    };
    for (const RejectCase& c : cases) {
        std::string name;
        for (const std::string& a : c.args)
            name += a + " ";
        SCOPED_TRACE(name);
        const LaunchOptions o = parse(c.args);
        EXPECT_TRUE(o.help);
        // Expects 2 when a mode flag stands anywhere in the list, before or after the bad value,
        // unless --help or -h is also there; then it is 0.
        EXPECT_EQ(o.helpExitCode, c.exitCode);
        EXPECT_FALSE(o.autoPlay) << "parsing stops at the rejected value";
        // -1 is the value when no ISO was accepted, so 0, abc and -3 must all leave it in place
        // rather than store a number.
        EXPECT_EQ(o.startupIso, -1);
        // Stays false even in rows that contain --headless-export, because there the flag follows
        // the rejected value. The exit code therefore cannot be worked out from this field.
        EXPECT_FALSE(o.headlessExport.enabled);
    }
}

TEST_F(CommandLineTest, HelpStopsParsing)
{
    for (const char* help : {"--help", "-h"}) {
        SCOPED_TRACE(help);
        // Options before the help word keep their effect, so vsync is 1, while --auto-play after
        // it is dropped.
        const LaunchOptions o = parse({"--vsync", "1", help, "--auto-play", "--startup-servo", "bogus"});
        EXPECT_TRUE(o.help);
        EXPECT_EQ(o.helpExitCode, 0);
        EXPECT_EQ(o.vsync, 1);
        EXPECT_FALSE(o.autoPlay);
    }
}

TEST_F(CommandLineTest, EnvironmentSwitchesComeFirst)
{
    struct EnvCase {
        const char* name;
        const char* value;
        std::vector<std::string> args;
        std::function<void(const LaunchOptions&)> check;
    };
    // Switches match exactly: yes and " 1" do not turn one on. Arguments are applied over the
    // environment, so --show-fps 0 beats a variable of 1, and -cr beats a variable of 0 even when
    // followed by an unknown word.
    const std::vector<EnvCase> cases = {
        {"KORVANE_SHOW_FPS", "yes", {}, [](const LaunchOptions& o) { EXPECT_FALSE(o.showFps); }},
        {"KORVANE_SHOW_FPS", "1", {}, [](const LaunchOptions& o) { EXPECT_TRUE(o.showFps); }},
        {"KORVANE_SHOW_FPS", "1", {"--show-fps", "0"},
         [](const LaunchOptions& o) { EXPECT_FALSE(o.showFps); }},
        {"KORVANE_VSYNC", "1", {}, [](const LaunchOptions& o) { EXPECT_EQ(o.vsync, 1); }},
        {"KORVANE_VSYNC", " 1", {}, [](const LaunchOptions& o) { EXPECT_EQ(o.vsync, 0); }},
        {"KORVANE_FALSE_COLOR", "1", {}, [](const LaunchOptions& o) { EXPECT_TRUE(o.falseColor); }},
        {"KORVANE_CONTINUOUS_RENDER", "0", {},
         [](const LaunchOptions& o) { EXPECT_FALSE(o.continuousRender); }},
        {"KORVANE_CONTINUOUS_RENDER", "0", {"-cr", "foo"},
         [](const LaunchOptions& o) { EXPECT_TRUE(o.continuousRender); }},
    };
    for (const EnvCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        // Must be built before the parse, which reads the environment. It lives for one pass of
        // the loop, so each row gets its own scope.
        SwitchScope env({{c.name, c.value}});
        c.check(parse(c.args));
    }
}

TEST_F(CommandLineTest, PositionalFiles)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString clip = dir.filePath("a.krvc");
    const QString upper = dir.filePath("B.KRVC");
    const QString dng = dir.filePath("c.dng");
    const QString mov = dir.filePath("d.mov");
    // The files are created empty, so whether one is accepted below cannot depend on its content.
    // Each is closed when its QFile leaves the loop body.
    for (const QString& f : {clip, upper, dng, mov}) {
        QFile file(f);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const QString folder = dir.filePath("frames");
    ASSERT_TRUE(QDir().mkdir(folder));
    const auto s = [](const QString& q) { return q.toStdString(); };

    {
        SCOPED_TRACE("no file is asked before the look");
        const LaunchOptions o = parse({s(clip), "--headless-export", s(mov)});
        // The parse keeps the positional words in order and leaves out the flag. Even the .mov is
        // kept, as its kind has not been judged yet.
        EXPECT_EQ(o.positionalArguments, std::vector<std::string>({s(clip), s(mov)}));
        EXPECT_FALSE(o.positionalFileArgs);
        EXPECT_TRUE(o.filesToOpen.isEmpty());
        EXPECT_TRUE(o.headlessExport.inputs.isEmpty());
    }
    {
        SCOPED_TRACE("accepted kinds");
        const LaunchOptions o =
            parseAndLook({s(clip), s(upper), s(dng), s(mov), s(folder), s(dir.filePath("missing.krvc"))});
        EXPECT_TRUE(o.positionalFileArgs);
        // Four of the six names remain: the .mov is refused by kind and missing.krvc does not
        // exist. B.KRVC shows that the extension's case is ignored, and an empty folder is
        // accepted.
        EXPECT_EQ(o.filesToOpen, QStringList({clip, upper, dng, folder}));
        EXPECT_TRUE(o.filesUnanswered.isEmpty());
        EXPECT_TRUE(o.headlessExport.inputs.isEmpty());
        EXPECT_TRUE(o.headlessRender.input.isEmpty());
    }
    {
        SCOPED_TRACE("only files after the mode flag feed the mode, in order with --input");
        const LaunchOptions o = parseAndLook({s(clip), "--headless-export", s(upper), "--input", s(mov), s(dng)});
        EXPECT_EQ(o.filesToOpen, QStringList({clip, upper, dng}));
        // a.krvc stands before the flag, so it is opened but not exported. The .mov enters through
        // --input, which does not refuse it, and the look must put the positional files around it
        // in command-line order.
        EXPECT_EQ(o.headlessExport.inputs, QStringList({upper, mov, dng}));
    }
    {
        SCOPED_TRACE("render input is the last file after the flag");
        const LaunchOptions o = parseAndLook({"--headless-render", s(clip), s(dng)});
        // Both files follow the flag, and the render block has room for one, so the later c.dng
        // wins.
        EXPECT_EQ(o.headlessRender.input, dng);
        EXPECT_TRUE(o.headlessExport.inputs.isEmpty());
    }
    {
        SCOPED_TRACE("a relative name is made absolute");
        const QString before = QDir::currentPath();
        // The working directory belongs to the whole process. It has to cover both parse and look,
        // since the names are resolved there, and is put back before the checks and before the
        // temporary directory is removed.
        ASSERT_TRUE(QDir::setCurrent(dir.path()));
        const LaunchOptions o = parseAndLook({"a.krvc", "d.mov"});
        QDir::setCurrent(before);
        EXPECT_EQ(o.filesToOpen, QStringList({clip}));
    }
    {
        SCOPED_TRACE("no accepted file");
        const LaunchOptions o = parseAndLook({s(mov)});
        EXPECT_FALSE(o.positionalFileArgs);
        EXPECT_TRUE(o.filesToOpen.isEmpty());
    }
    {
        // Whatever its name, it may be a clip or a folder of DNG files.
        SCOPED_TRACE("names whose file system did not answer are taken unchecked, and listed");
        // These entries stand in for asking the file system, one for each positional argument and
        // in the same order.
        const PositionalLooks looks = {{s(mov), korvane::app::PathLook::Unanswered},
                                       {s(clip), korvane::app::PathLook::File}};
        const LaunchOptions o = parse({"--headless-export", s(mov), s(clip)}, &looks);
        // The parse alone fills the lists here, with no separate look. The .mov, refused above
        // when the file system answered, is now taken, and it appears both here and in
        // filesUnanswered.
        EXPECT_EQ(o.filesToOpen, QStringList({mov, clip}));
        EXPECT_EQ(o.filesUnanswered, QStringList({mov}));
        EXPECT_EQ(o.headlessExport.inputs, QStringList({mov, clip}));
    }
}

} // namespace
