/*
 * Checks how a path is classified as a clip source, first with real directory entries and then
 * with bare strings. Detection depends on both the extension, in any letter case, and what is on
 * disk: a folder, a symbolic link or a missing file with the right extension is unsupported. The
 * extension and DNG checks need no files.
 */
#include "core/decode/SourceType.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <filesystem>
#include <fstream>

namespace core = korvane::core;

TEST(SourceType, OnlyRegularKrvcFiles)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const std::filesystem::path dir = tmp.path().toStdString();
    auto file = [&](const char* name) { return (dir / name).string(); };
    for (const char* name : {"clip.KRVC", "clip.Krvc", "clip.krvc", "clip.krvc.bak", "clip", "krvc"})
        std::ofstream(file(name)) << "x";
    std::filesystem::create_directory(dir / "folder.krvc");
    // The link's target is itself accepted, so this row shows that links are not followed.
    std::filesystem::create_symlink(dir / "clip.krvc", dir / "link.krvc");

    const std::pair<const char*, int> cases[] = {
        {"clip.KRVC", core::SourceType::Krvc},       {"clip.Krvc", core::SourceType::Krvc},
        {"clip.krvc", core::SourceType::Krvc},       {"clip.krvc.bak", core::SourceType::Unsupported},
        {"clip", core::SourceType::Unsupported},     {"krvc", core::SourceType::Unsupported},
        {"folder.krvc", core::SourceType::Unsupported}, {"link.krvc", core::SourceType::Unsupported},
        {"missing.krvc", core::SourceType::Unsupported},
    };
    for (auto [name, type] : cases) {
        EXPECT_EQ(core::detectSourceType(file(name)), type) << name;
        // Comparing with 0 relies on the unsupported type having the value zero.
        EXPECT_EQ(core::isSupportedSource(file(name)), type != 0) << name;
    }
    EXPECT_EQ(core::detectSourceType(""), core::SourceType::Unsupported);
}

TEST(SourceType, ExtensionsAndDngTypes)
{
    EXPECT_EQ(core::lowerCaseExtension("/a/b/Clip.KrVc"), ".krvc");
    // The dot belongs to the directory, so the name has no extension.
    EXPECT_EQ(core::lowerCaseExtension("/a.b/clip"), "");
    EXPECT_EQ(core::lowerCaseExtension("archive.tar.GZ"), ".gz");
    EXPECT_EQ(core::lowerCaseExtension("."), "");
    EXPECT_EQ(core::lowerCaseExtension(".."), "");
    // A leading dot starts a hidden name, not an extension.
    EXPECT_EQ(core::lowerCaseExtension("dir/.krvc"), "");
    for (int t : {0, 1, 4})
        EXPECT_FALSE(core::isDngSourceType(t)) << t;
    for (int t : {2, 3})
        EXPECT_TRUE(core::isDngSourceType(t)) << t;
}
