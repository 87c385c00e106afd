// Random damage to a valid calibration archive, with a fixed seed and count:
// every load must end in a clear error or a valid calibration.

#include "core/correction/CalibrationArchive.h"
#include "core/correction/CalibrationRawCorrector.h"

#include "support/CalibrationArchiveWriter.h"
#include "support/ZipWriter.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <random>

using namespace korvane::core;
using korvane::test::Bytes;
using korvane::test::NamedEntries;

namespace {

// Even rounds damage the container and odd rounds an entry, so each kind gets 750 rounds.
constexpr int kIterations = 1500;

// Zips entries, alternating between stored and deflated. Deflated content
// that equals the original entry reuses its stream instead of running zlib.
class MixedZipper {
public:
    // The streams are compressed once, in the order of the entries, because 1500 rounds of zlib on
    // mostly unchanged data would be wasted work. The entries are copied too, so the zipper does
    // not depend on the caller's list.
    explicit MixedZipper(const NamedEntries& originals) : originals_(originals)
    {
        for (const auto& entry : originals)
            streams_.push_back(korvane::test::zlibRawDeflate(entry.second, 6));
    }

    // Entries are matched to the originals by position and not by name. The list passed in must
    // therefore keep the original order and must not be longer; names and contents may change.
    Bytes zip(const NamedEntries& entries) const
    {
        korvane::test::ZipWriter zip;
        for (size_t i = 0; i < entries.size(); ++i) {
            korvane::test::ZipEntrySpec spec;
            spec.name = entries[i].first;
            spec.content = entries[i].second;
            // Method 8 is deflate in the ZIP format. Mixing both methods in one archive takes the
            // damage through the stored and the compressed reading path.
            if (i % 2 == 1) {
                spec.method = 8;
                // The prepared stream may be used only for identical content; otherwise the entry
                // would unpack to the old bytes and the damage would be lost.
                if (spec.content == originals_[i].second)
                    spec.rawData = streams_[i];
            }
            zip.add(std::move(spec));
        }
        return zip.build();
    }

private:
    NamedEntries originals_;
    std::vector<Bytes> streams_;
};

// Applies one random change in place, which can lengthen, shorten or even empty the buffer.
// Callers apply it several times in a row, so it has to accept whatever an earlier change left
// behind.
void mutateBytes(Bytes& bytes, std::mt19937& rng)
{
    // Must come before the position is drawn, since a remainder by a size of zero is undefined. A
    // truncation at position 0 is one way to get here.
    if (bytes.empty()) {
        bytes.push_back(static_cast<uint8_t>(rng()));
        return;
    }
    const int kind = static_cast<int>(rng() % 6);
    const size_t at = rng() % bytes.size();
    switch (kind) {
    case 0: // random byte
        bytes[at] = static_cast<uint8_t>(rng());
        break;
    case 1: // one bit
        bytes[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
        break;
    case 2: { // an extreme 16- or 32-bit field
        static const uint32_t kValues[] = {0, 1, 0x7FFF, 0xFFFF, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu, 0x20000001u};
        // The value is written low byte first, the byte order of ZIP fields: 0x7FFF as a 16-bit
        // field becomes FF 7F. Near the end of the buffer only the bytes that fit are written.
        const uint32_t v = kValues[rng() % 8];
        const int width = (rng() % 2) ? 4 : 2;
        for (int i = 0; i < width && at + i < bytes.size(); ++i)
            bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
        break;
    }
    case 3: // truncate
        bytes.resize(at);
        break;
    case 4: // insert
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), 1 + rng() % 16, static_cast<uint8_t>(rng()));
        break;
    default: { // delete a run
        // The run is cut at the end of the buffer. With 20 bytes and position 15, at most 5 are
        // removed; at least one always is, because the position lies inside the buffer.
        const size_t n = std::min<size_t>(1 + rng() % 16, bytes.size() - at);
        bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
        break;
    }
    }
}

// States what a successful read promises: at least one group, group numbers in range, and all six
// rows of each channel as long as the common width, so one column index fits all of them. The
// ASSERT lines leave only this helper, not the calling test.
void expectValid(const CalibrationData& data)
{
    ASSERT_FALSE(data.groups.empty());
    ASSERT_GE(data.channelWidth, 1);
    for (const auto& [g, channels] : data.groups) {
        EXPECT_GE(g, 0);
        EXPECT_LT(g, kCalibrationIsoGroupCount);
        for (const ChannelCalibration& ch : channels) {
            for (const auto* row : {&ch.c0t, &ch.c0b, &ch.c1t, &ch.c1b, &ch.c2t, &ch.c2b})
                EXPECT_EQ(row->size(), static_cast<size_t>(data.channelWidth));
        }
    }
}

} // namespace

// One corrector lives through all rounds, so the test also covers what a failed load leaves
// behind. `activePath` and `activeGroups` follow the last load that succeeded and must match the
// corrector after every round.
TEST(CalibrationFuzzTest, DamagedArchivesFailCleanlyOrLoadValidCalibrations)
{
    korvane::test::CalibrationArchiveSpec spec;
    spec.groups = {0, 3};
    // A narrow calibration keeps the archive small, so a large share of the random positions falls
    // on headers and names and not on coefficients.
    spec.channelWidth = 3;
    const NamedEntries entries = korvane::test::calibrationEntries(spec);
    const MixedZipper zipper(entries);
    const Bytes archive = zipper.zip(entries);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string originalPath = dir.filePath("original.bin").toStdString();
    const std::string path = dir.filePath("damaged.bin").toStdString();
    korvane::test::writeBytesToFile(originalPath, archive);

    CalibrationRawCorrector corrector;
    ASSERT_TRUE(corrector.loadCalibration(originalPath));
    std::string activePath = originalPath;
    std::string activeGroups = corrector.describeIsoGroups();

    std::mt19937 rng(20261216);
    int loaded = 0;
    for (int i = 0; i < kIterations; ++i) {
        Bytes damaged;
        if (i % 2 == 0) {
            // Damage the container itself.
            damaged = archive;
            const int count = 1 + static_cast<int>(rng() % 4);
            for (int k = 0; k < count; ++k)
                mutateBytes(damaged, rng);
        } else {
            // Damage one entry's content (or name) and zip it again with
            // matching checksums, so the damage reaches the .npy reader.
            NamedEntries changed = entries;
            // These names are references into `changed`, so the edits below reach the list that is
            // zipped.
            auto& [name, content] = changed[rng() % changed.size()];
            // About one round in eight also alters a character of the name, which can make a
            // required key disappear.
            if (rng() % 8 == 0)
                name[rng() % name.size()] = static_cast<char>('0' + rng() % 10);
            const int count = 1 + static_cast<int>(rng() % 3);
            for (int k = 0; k < count; ++k)
                mutateBytes(content, rng);
            damaged = zipper.zip(changed);
        }
        korvane::test::writeBytesToFile(path, damaged);

        std::string error;
        const bool ok = corrector.loadCalibration(path, &error);
        bool readOk = false;
        // The file is read a second time without the corrector. `readOk` is set only after the
        // reader returned, and a refusal must arrive as a standard exception; anything else
        // escapes and fails the test.
        try {
            expectValid(*readCalibrationArchive(path));
            readOk = true;
        } catch (const std::exception&) {
        }
        // The corrector may neither accept what the reader refuses nor refuse what it accepts.
        ASSERT_EQ(ok, readOk) << "iteration " << i;
        if (ok) {
            ++loaded;
            EXPECT_TRUE(error.empty());
            activePath = path;
            // Every damaged archive uses the same path, so after the first success the path alone
            // cannot show whether a later failed load changed anything. The group list is compared
            // for that reason.
            activeGroups = corrector.describeIsoGroups();
            EXPECT_FALSE(activeGroups.empty());
        } else {
            EXPECT_FALSE(error.empty()) << "iteration " << i;
        }
        EXPECT_EQ(corrector.calibrationPath(), activePath);
        EXPECT_EQ(corrector.describeIsoGroups(), activeGroups);
    }
    // Some damage is harmless (padding, ignored fields); most is refused.
    EXPECT_GT(loaded, 0);
    // Both bounds guard the test itself: if no archive loaded, or all of them did, one of the two
    // outcomes would never have been exercised.
    EXPECT_LT(loaded, kIterations);
}
