/*
 * Tests how a calibration archive becomes usable data, and which archives are refused. Each test
 * builds a list of named entries, may remove or replace some, zips the list to a temporary file
 * and loads it through CalibrationRawCorrector. Where the contents matter,
 * `readCalibrationArchive` reads the same file again, so the values can be compared directly.
 * Error texts are compared word for word, and a refused load must leave the corrector's earlier
 * calibration in place.
 */
#include "core/correction/CalibrationArchive.h"
#include "core/correction/CalibrationRawCorrector.h"

#include "common/Logging.h"
#include "support/CalibrationArchiveWriter.h"
#include "support/LogCapture.h"
#include "support/NpyWriter.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <functional>

using namespace korvane::core;
using korvane::test::CalibrationArchiveSpec;
using korvane::test::LogCapture;
using korvane::test::NamedEntries;

namespace {

// Whether exactly this line was logged at this level.
bool logged(const std::vector<korvane::test::CapturedLine>& lines, int level, const std::string& text)
{
    for (const auto& line : lines) {
        if (line.level == level && line.text == text)
            return true;
    }
    return false;
}

class CalibrationLoadTest : public ::testing::Test {
protected:
    // Method 0 stores the entries and 8 deflates them. The tests use .npz, .bin and .zip names
    // alike, so the loader must not depend on the extension.
    std::string write(const NamedEntries& entries, const std::string& name, uint16_t method = 0)
    {
        const std::string path = dir_.filePath(QString::fromStdString(name)).toStdString();
        korvane::test::writeBytesToFile(path, korvane::test::zipOfEntries(entries, method));
        return path;
    }

    QTemporaryDir dir_;
};

} // namespace

// A number outside the five groups gives 0 and is not moved to the nearest valid group.
TEST(IsoGroupTest, IsoForGroup)
{
    EXPECT_EQ(isoForGroup(0), 400);
    EXPECT_EQ(isoForGroup(1), 640);
    EXPECT_EQ(isoForGroup(2), 800);
    EXPECT_EQ(isoForGroup(3), 1250);
    EXPECT_EQ(isoForGroup(4), 1600);
    EXPECT_EQ(isoForGroup(-1), 0);
    EXPECT_EQ(isoForGroup(5), 0);
}

// The archive holds channel sizes, while the log line gives full frame sizes: 2048 x 1536 per
// channel is reported as 4096x3072. `half` stays in channel rows.
TEST_F(CalibrationLoadTest, LoadsFullSizeGroupsAndLogsSummary)
{
    CalibrationArchiveSpec spec;
    spec.groups = {0, 2};
    spec.channelWidth = 2048;
    spec.channelHeight = 1536;
    spec.half = 768;
    const std::string path = write(korvane::test::calibrationEntries(spec), "full.npz", 8);

    LogCapture::reset();
    CalibrationRawCorrector corrector;
    EXPECT_EQ(corrector.describeIsoGroups(), "");
    EXPECT_EQ(corrector.calibrationPath(), "");
    // Starts with a leftover text to show that a successful load clears the caller's error string.
    std::string error = "stale";
    ASSERT_TRUE(corrector.loadCalibration(path, &error)) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(corrector.calibrationPath(), path);
    EXPECT_EQ(corrector.describeIsoGroups(), "group 0 (ISO 400), group 2 (ISO 800)");
    EXPECT_TRUE(logged(
        LogCapture::drain(), LogLevel::Info,
        "CalibrationRawCorrector: loaded size=4096x3072 half=768 iso_groups=[group=0(ISO=400), group=2(ISO=800)]"));

    const auto data = readCalibrationArchive(path);
    EXPECT_EQ(data->channelWidth, 2048);
    EXPECT_EQ(data->channelHeight, 1536);
    EXPECT_EQ(data->half, 768);
    ASSERT_EQ(data->groups.size(), 2u);
    for (const auto& [g, channels] : data->groups) {
        for (int c = 0; c < 4; ++c) {
            const ChannelCalibration& ch = channels[c];
            // The order must match the term index passed to `syntheticCoefficient`. The expected
            // value is asked for by group, channel, term and column, so a mix-up of top and bottom
            // rows or of channels can show.
            const std::vector<double>* terms[6] = {&ch.c0t, &ch.c0b, &ch.c1t, &ch.c1b, &ch.c2t, &ch.c2b};
            for (int t = 0; t < 6; ++t) {
                ASSERT_EQ(terms[t]->size(), 2048u);
                // Samples both ends of the row and two columns between, enough to reveal a shifted
                // or shortened row.
                for (int j : {0, 1, 1000, 2047})
                    EXPECT_EQ((*terms[t])[j], korvane::test::syntheticCoefficient(g, c, t, j));
            }
            EXPECT_EQ(ch.mu, korvane::test::syntheticMu(g, c));
        }
    }
}

// Group 0 of the second archive is whole and only group 2 lacks a key. If the loader took over
// groups as it read them, the corrector would end up with parts of both calibrations.
TEST_F(CalibrationLoadTest, FailedLoadKeepsEarlierCalibration)
{
    CalibrationArchiveSpec first;
    first.groups = {1};
    const std::string goodPath = write(korvane::test::calibrationEntries(first), "good.bin");

    CalibrationArchiveSpec second;
    second.groups = {0, 2};
    NamedEntries broken = korvane::test::calibrationEntries(second);
    korvane::test::removeEntry(broken, "corr_v12__2__R__c1b.npy");
    const std::string badPath = write(broken, "bad.bin", 8);

    CalibrationRawCorrector corrector;
    ASSERT_TRUE(corrector.loadCalibration(goodPath));
    // Drops the lines of the successful load, so the search below sees only those of the failed
    // one.
    LogCapture::reset();
    std::string error;
    EXPECT_FALSE(corrector.loadCalibration(badPath, &error));
    EXPECT_EQ(error, "missing calibration key corr_v12__2__R__c1b");
    EXPECT_TRUE(logged(LogCapture::drain(), LogLevel::Error,
                       "CalibrationRawCorrector: load failed error=missing calibration key corr_v12__2__R__c1b"));
    EXPECT_EQ(corrector.calibrationPath(), goodPath);
    EXPECT_EQ(corrector.describeIsoGroups(), "group 1 (ISO 640)");

    // The error pointer is optional, and a missing file is an ordinary failure that keeps the
    // calibration too.
    EXPECT_FALSE(corrector.loadCalibration(dir_.filePath("absent.bin").toStdString(), nullptr));
    EXPECT_EQ(corrector.calibrationPath(), goodPath);
}

TEST_F(CalibrationLoadTest, ArchiveCutBetweenGroupsIsRefused)
{
    // Cut where the ISO 800 group begins, the archive still holds a whole
    // ISO 400 group; loading it would correct ISO 800 frames with that.
    CalibrationArchiveSpec spec;
    spec.groups = {0, 2};
    const korvane::test::Bytes whole = korvane::test::zipOfEntries(korvane::test::calibrationEntries(spec));
    const std::string firstOfGroup2 = "corr_v12__2__";
    // Local headers with their names come before the central directory, so the first match is the
    // start of group 2's data and not its directory entry.
    const auto name = std::search(whole.begin(), whole.end(), firstOfGroup2.begin(), firstOfGroup2.end());
    ASSERT_NE(name, whole.end());
    // A ZIP local header has 30 fixed bytes before the name, so the cut falls exactly between two
    // entries. The central directory at the end of the file is lost with the rest.
    const korvane::test::Bytes cut(whole.begin(), name - 30); // up to its local header
    const std::string path = dir_.filePath("cut.zip").toStdString();
    korvane::test::writeBytesToFile(path, cut);

    CalibrationRawCorrector corrector;
    std::string error;
    EXPECT_FALSE(corrector.loadCalibration(path, &error));
    EXPECT_EQ(error, "calibration archive is truncated");
    EXPECT_TRUE(corrector.calibrationPath().empty());
}

// A group exists if its `half` entry does: without it the group is skipped, but once it is there
// any other missing key fails the whole load. Half and height come from the lowest group, yet the
// scalars of later groups must still be readable.
TEST_F(CalibrationLoadTest, LayoutAndValidationRules)
{
    using korvane::test::npyFloat64;
    using korvane::test::npyInt64Scalar;
    using korvane::test::removeEntry;
    using korvane::test::setEntry;
    struct Case {
        const char* name;
        std::vector<int> groups;
        std::function<void(NamedEntries&)> mutate;
        std::string error; // empty: loads
        std::string groupList = {};
        // The expected values after loading; most cases keep these defaults. They describe the
        // result, not the archive that is written.
        int half = 2;
        int channelHeight = 4;
    };
    const std::vector<Case> cases = {
        {"only group 3", {3}, [](NamedEntries&) {}, "", "group=3(ISO=1250)"},
        {"group without half is skipped", {0, 1},
         [](NamedEntries& e) { removeEntry(e, "corr_v12__1__half.npy"); }, "", "group=0(ISO=400)"},
        {"lowest group's scalars win", {1, 3},
         [](NamedEntries& e) {
             // These differ from the lowest group's 2 and 4, so taking them by mistake would show
             // in the result.
             setEntry(e, "corr_v12__3__half.npy", npyInt64Scalar(9));
             setEntry(e, "corr_v12__3__ch_h.npy", npyInt64Scalar(18));
         },
         "", "group=1(ISO=640), group=3(ISO=1250)", 2, 4},
        {"a zero half is taken from a later group", {0, 2},
         [](NamedEntries& e) {
             // A half of 0 counts as not set, so the 7 of group 2 is used, while the height of 4
             // still comes from group 0.
             setEntry(e, "corr_v12__0__half.npy", npyInt64Scalar(0));
             setEntry(e, "corr_v12__2__half.npy", npyInt64Scalar(7));
         },
         "", "group=0(ISO=400), group=2(ISO=800)", 7, 4},
        {"unrelated entries are ignored", {4},
         [](NamedEntries& e) { setEntry(e, "corr_v12__5__half.npy", korvane::test::Bytes{1, 2, 3}); }, "",
         "group=4(ISO=1600)"},
        {"missing ch_h fails the load", {0, 1},
         [](NamedEntries& e) { removeEntry(e, "corr_v12__1__ch_h.npy"); }, "missing calibration key corr_v12__1__ch_h"},
        {"missing mu_d fails the load", {0},
         [](NamedEntries& e) { removeEntry(e, "corr_v12__0__G2__mu_d.npy"); },
         "missing calibration key corr_v12__0__G2__mu_d"},
        {"a later group's scalar must be readable", {0, 1},
         [](NamedEntries& e) { setEntry(e, "corr_v12__1__half.npy", npyInt64Scalar(2, "<i4")); },
         "unsupported integer scalar type for corr_v12__1__half"},
        {"empty coefficients", {0},
         [](NamedEntries& e) { setEntry(e, "corr_v12__0__B__c1t.npy", npyFloat64({}, "(0,)")); },
         "empty calibration coefficients"},
        {"empty dark mean", {0},
         [](NamedEntries& e) { setEntry(e, "corr_v12__0__R__mu_d.npy", npyFloat64({}, "(0,)")); },
         "empty calibration coefficients"},
        {"channel of another width", {0},
         [](NamedEntries& e) { setEntry(e, "corr_v12__0__R__c0t.npy", npyFloat64({1, 2, 3, 4, 5})); },
         "inconsistent calibration width"},
        {"row of another width", {0},
         [](NamedEntries& e) { setEntry(e, "corr_v12__0__G1__c2b.npy", npyFloat64({1, 2, 3})); },
         "inconsistent calibration width"},
        {"group of another width", {0, 2},
         [](NamedEntries& e) {
             // All 24 rows of the group get six columns, so the group agrees with itself and only
             // the comparison with group 0 can fail. Changing fewer rows would end in the error
             // for a mismatch within one group.
             for (const char* c : {"G1", "R", "B", "G2"})
                 for (const char* t : {"c0t", "c0b", "c1t", "c1b", "c2t", "c2b"})
                     setEntry(e, std::string("corr_v12__2__") + c + "__" + t + ".npy", npyFloat64({1, 2, 3, 4, 5, 6}));
         },
         "inconsistent iso calibration width"},
        {"no group at all", {0},
         [](NamedEntries& e) { removeEntry(e, "corr_v12__0__half.npy"); }, "no corr_v12 iso groups found"},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CalibrationArchiveSpec spec;
        spec.groups = c.groups;
        NamedEntries entries = korvane::test::calibrationEntries(spec);
        c.mutate(entries);
        const std::string path = write(entries, "case.zip");
        // A new corrector for each case, so nothing loaded by an earlier case can affect the
        // outcome.
        CalibrationRawCorrector corrector;
        std::string error;
        const bool ok = corrector.loadCalibration(path, &error);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(ok, c.error.empty());
        if (!ok)
            continue;
        const auto data = readCalibrationArchive(path);
        EXPECT_EQ(calibrationGroupList(*data), c.groupList);
        EXPECT_EQ(data->half, c.half);
        EXPECT_EQ(data->channelHeight, c.channelHeight);
        // No loading case changes the four columns of the default archive, so the width needs no
        // field in the table.
        EXPECT_EQ(data->channelWidth, 4);
    }
}
