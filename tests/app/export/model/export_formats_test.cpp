/*
 * Pins the export format table and the codec catalogue that refers to it. The first two tests look
 * rows up by id and compare them with a literal copy of the expected table. The last one walks the
 * catalogue, checking that its profile numbers, defaults and containers are consistent and that
 * its format ids resolve to rows. A change to either table therefore has to be matched here.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "app/export/model/ExportFormats.h"

TEST(ExportFormats, LookupByIdHonoursTheBounds)
{
    // Ids just outside 0 to 12 give a null row, and the default bitrate lookup answers 0 for them
    // instead of failing.
    EXPECT_EQ(exportFormatById(-1), nullptr);
    EXPECT_EQ(exportFormatById(13), nullptr);
    EXPECT_EQ(defaultBitrateForFormat(-1), 0);
    EXPECT_EQ(defaultBitrateForFormat(13), 0);
    // A fatal check, since the loop below assumes exactly 13 rows with ids running from 0 without
    // gaps.
    ASSERT_EQ(kExportFormats.size(), 13u);
    for (int id = 0; id < 13; ++id) {
        const ExportFormatInfo* f = exportFormatById(id);
        // Must be fatal too, because the next line dereferences the pointer.
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->id, id);
    }
}

TEST(ExportFormats, RowsCarryTheirKindCodecAndExtension)
{
    struct Row {
        int id;
        const char* name;
        bool visible, encoder;
        const char* ext;
        int codec, kind;
        const char* profileKey;
    };
    // The codec column uses 1 for H.264, 2 for H.265, 3 for ProRes and 0 for rows without a video
    // codec. This is not the index findExportCodec takes, where 1 means H.265 and 3 means RAW.
    const Row rows[] = {
        {0, "DNG Sequence", true, false, "", 0, 0, ""},
        {1, "H.264 (MP4)", true, true, ".mp4", 1, 1, "quality"},
        {2, "H.265 (MP4)", true, true, ".mp4", 2, 1, "quality"},
        {3, "ProRes 422 HQ (MOV)", true, true, ".mov", 3, 1, "hq"},
        {4, "ProRes 422 LT (MOV)", true, true, ".mov", 3, 1, "lt"},
        {5, "Standard DNG Sequence", false, false, "", 0, 0, ""},
        {6, "KRVC Clip", true, false, ".krvc", 0, 2, ""},
        {7, "ProRes 422 Proxy (MOV)", true, true, ".mov", 3, 1, "proxy"},
        {8, "ProRes 422 (MOV)", true, true, ".mov", 3, 1, "standard"},
        {9, "ProRes 4444 (MOV)", true, true, ".mov", 3, 1, "4444"},
        {10, "ProRes 4444 XQ (MOV)", true, true, ".mov", 3, 1, "4444xq"},
        {11, "H.264 (MOV)", true, true, ".mov", 1, 1, "quality"},
        {12, "H.265 (MOV)", true, true, ".mov", 2, 1, "quality"},
    };
    for (const Row& r : rows) {
        // Adds the row id to failure messages, which otherwise would not tell which row broke.
        SCOPED_TRACE(r.id);
        const ExportFormatInfo* f = exportFormatById(r.id);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->name, QString::fromUtf8(r.name));
        EXPECT_EQ(f->visibleInGui, r.visible);
        EXPECT_EQ(f->requiresEncoder, r.encoder);
        EXPECT_EQ(f->extension, r.ext);
        EXPECT_EQ(f->codec, r.codec);
        EXPECT_EQ(f->outputKind, r.kind);
        EXPECT_EQ(f->profileKey, r.profileKey);
        EXPECT_EQ(f->defaultBitrate, 0);
        // Only row 6 has a description, so isEmpty has to be true for every other id.
        EXPECT_EQ(f->description.isEmpty(), r.id != 6);
    }
    EXPECT_EQ(exportFormatById(6)->description,
              QStringLiteral("Trim the selected frame range into a new KRVC file"));
}

TEST(ExportFormats, CodecCatalogueMapsCodecsToFormats)
{
    EXPECT_EQ(findExportCodec(5), nullptr);
    EXPECT_EQ(findExportCodec(-1), nullptr);

    const ExportCodecInfo* raw = findExportCodec(3);
    ASSERT_NE(raw, nullptr);
    EXPECT_STREQ(raw->label, "RAW");
    // RAW points at row 5, which is hidden in the GUI but can still be found by id.
    EXPECT_EQ(raw->formatId, 5);
    EXPECT_FALSE(raw->encodesVideo);

    // Profile numbers are unique across codecs, and each list has one default.
    std::vector<int> profiles;
    for (const ExportCodecInfo& c : exportCodecLabels) {
        // Counting the defaults catches both a list with none and a list with two. The same
        // counter is set back to 0 before the qualities are counted.
        int defaults = 0;
        for (const ExportCodecOption& p : c.profiles) {
            profiles.push_back(p.index);
            defaults += p.isDefault ? 1 : 0;
        }
        EXPECT_EQ(defaults, 1) << c.label;
        defaults = 0;
        for (const ExportCodecOption& q : c.qualities)
            defaults += q.isDefault ? 1 : 0;
        EXPECT_EQ(defaults, 1) << c.label;
        // The default container is one of the codec's containers.
        bool found = false;
        for (const ExportContainerOption& o : c.containers)
            found = found || o.containerIndex == c.defaultContainer;
        EXPECT_TRUE(found) << c.label;
        // The mapped format row exists.
        EXPECT_NE(exportFormatById(c.formatId), nullptr);
    }
    // adjacent_find only compares neighbours, so the numbers must be sorted first for duplicates
    // from different codecs to meet.
    std::sort(profiles.begin(), profiles.end());
    EXPECT_EQ(std::adjacent_find(profiles.begin(), profiles.end()), profiles.end());
    // The number 12 must stay unused as a profile index, even though it is a valid format id.
    EXPECT_EQ(std::find(profiles.begin(), profiles.end(), 12), profiles.end());

    const ExportCodecInfo* h265 = findExportCodec(1);
    ASSERT_NE(h265, nullptr);
    EXPECT_STREQ(h265->label, "H.265 / HEVC");
    // The first H.265 profile is 3 and not 0, because profile numbers are shared across codecs and
    // do not restart for each one.
    EXPECT_EQ(h265->profiles.front().index, 3);
    EXPECT_TRUE(h265->profiles.front().isDefault);
    EXPECT_TRUE(h265->qualities[1].isDefault);
}
