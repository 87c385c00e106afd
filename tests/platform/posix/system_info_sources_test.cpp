// Parsing of the machine-description sources.
#include <gtest/gtest.h>

#include "platform/posix/SystemInfoSources.h"

using namespace korvane::platform;

// Five of the eleven input lines become entries. Bare, quoted and empty values count, while an
// open quote, text after the closing quote or a lower-case key drops the line.
TEST(SystemInfoSources, OsReleaseParsing)
{
    const auto v = parseOsRelease(
        "# comment\n"
        "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
        "NAME='Debian GNU/Linux'\n"
        "VERSION_ID=12\n"
        "ESCAPED=\"say \\\"hi\\\" \\\\ \\$HOME\"\n"
        "  \n"
        "UNCLOSED=\"no end\n"
        "lower=case\n"
        "NOEQUALS\n"
        "EMPTY=\n"
        "TRAILING=\"x\" junk\n");
    EXPECT_EQ(v.at("PRETTY_NAME"), "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(v.at("NAME"), "Debian GNU/Linux");
    EXPECT_EQ(v.at("VERSION_ID"), "12");
    // Each escaping backslash goes and the character after it stays; $HOME is not expanded.
    EXPECT_EQ(v.at("ESCAPED"), "say \"hi\" \\ $HOME");
    EXPECT_EQ(v.at("EMPTY"), "");
    EXPECT_EQ(v.count("UNCLOSED"), 0u);
    EXPECT_EQ(v.count("lower"), 0u);
    EXPECT_EQ(v.count("TRAILING"), 0u);
    // Covers the lines without a check of their own: the comment, the blank line and NOEQUALS add
    // no key either.
    EXPECT_EQ(v.size(), 5u);
}

TEST(SystemInfoSources, OsVersionText)
{
    // The name comes from PRETTY_NAME, else from NAME with VERSION if there is one. A missing
    // os-release still gives "Linux" when the kernel is known; with neither there is no text.
    struct Case {
        std::optional<std::string> osRelease;
        std::optional<std::string> kernel;
        std::optional<std::string> expected;
    } cases[] = {
        {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "6.1.0-18-amd64",
         "Debian GNU/Linux 12 (bookworm) (Kernel 6.1.0-18-amd64)"},
        {"NAME=Fedora\nVERSION=\"40 (Workstation)\"\n", "6.8.5", "Fedora 40 (Workstation) (Kernel 6.8.5)"},
        {"NAME=Alpine\n", std::nullopt, "Alpine"},
        {std::nullopt, "6.1.0", "Linux (Kernel 6.1.0)"},
        {"", "", std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(osVersionText(c.osRelease, c.kernel), c.expected) << c.osRelease.value_or("<none>");
}

TEST(SystemInfoSources, CpuModelAndMachineReaders)
{
    // The first model name wins, without its trailing blanks.
    EXPECT_EQ(cpuModelFromCpuinfo("processor\t: 0\nvendor_id\t: GenuineIntel\n"
                                  "model name\t: Intel(R) Xeon(R) CPU @ 2.20GHz  \n"
                                  "processor\t: 1\nmodel name\t: Other\n"),
              "Intel(R) Xeon(R) CPU @ 2.20GHz");
    EXPECT_EQ(cpuModelFromCpuinfo("processor : 0\nBogoMIPS : 50.00\n"), std::nullopt);
    EXPECT_EQ(cpuModelFromCpuinfo("model name\t:   \n"), std::nullopt);

    EXPECT_EQ(readSmallTextFile("/nonexistent/file"), std::nullopt);
    const auto cpuinfo = readSmallTextFile("/proc/cpuinfo");
    ASSERT_TRUE(cpuinfo);
    EXPECT_FALSE(cpuinfo->empty()) << "proc files report size 0 and must still be read";
    // The second argument caps the read: a longer file is cut to 10 bytes, not refused.
    EXPECT_EQ(readSmallTextFile("/proc/cpuinfo", 10)->size(), 10u);
    const auto ram = totalPhysicalMemoryBytes();
    ASSERT_TRUE(ram);
    // The bound is 67108864 bytes; 16 GiB given in KiB by mistake would be 16777216 and fail here.
    EXPECT_GT(*ram, 64ull << 20);
}
