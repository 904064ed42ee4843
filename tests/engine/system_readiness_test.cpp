/*
 * Pins down how a machine's facts become a readiness report, working inward from pure functions to
 * the real host. The first tests feed readiness_from and the text parsers fixed input, so limits
 * and malformed lines are checked without touching the system. The later ones call
 * get_system_readiness, first with a made-up root directory and PATH, then with its defaults. Zero
 * bytes stands for an unknown size throughout, which is why parsers that fail are expected to give
 * 0.
 */
#include "engine/system_readiness.h"

#include "support/record_round_trip.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

using namespace dovoz;
using dovoz::testing::expect_round_trip;
using dovoz::testing::ScopedEnv;
using dovoz::testing::TempDir;
using dovoz::testing::write_file;

namespace {

// One GiB in bytes, held in 64 bits so that products such as 100 * gib do not overflow.
constexpr std::uint64_t gib = 1073741824;

// The warnings are compared as whole strings, so a change of wording in the report has to be made
// here as well.
std::string const ram_warning = "System RAM is below 8 GiB; loading 4B + 1.7B models may cause heavy swapping.";
std::string const recommended_warning
    = "16 GiB RAM is recommended to keep Vorsel Doror 4B and Agent 1.7B warm simultaneously.";
std::string const disk_warning
    = "Less than 6 GiB free disk space detected; free up space before downloading GGUF weights.";


} // namespace

// The limits are inclusive: exactly 8, 16 and 6 GiB pass, while one byte under 6 GiB of disk
// fails. Below 8 GiB only the swapping warning is expected, not the 16 GiB recommendation on top
// of it.
TEST(SystemReadiness, thresholds_and_warnings)
{
    struct Case {
        std::uint64_t ram;
        std::uint64_t disk;
        bool minimum_ram;
        bool recommended_ram;
        bool minimum_disk;
        std::vector<std::string> warnings;
    };
    // In the third row 15 * gib / 2 multiplies first, giving 7.5 GiB (8053063680 bytes) without
    // loss in integer arithmetic.
    for (auto const& [ram, disk, minimum_ram, recommended_ram, minimum_disk, warnings] : std::vector<Case> {
             { 8 * gib, 100 * gib, true, false, true, { recommended_warning } },
             { 16 * gib, 100 * gib, true, true, true, {} },
             { 15 * gib / 2, 100 * gib, false, false, true, { ram_warning } },
             // Unknown values fail their minimum and warn about nothing.
             { 0, 0, false, false, false, {} },
             { 16 * gib, 6 * gib, true, true, true, {} },
             { 16 * gib, 6 * gib - 1, true, true, false, { disk_warning } },
             { 4 * gib, gib, false, false, false, { ram_warning, disk_warning } },
         }) {
        auto report = readiness_from({ "linux", "x86_64", std::nullopt, std::nullopt, ram, disk, "/m" });
        EXPECT_EQ(report.meets_minimum_ram, minimum_ram) << ram;
        EXPECT_EQ(report.meets_recommended_ram, recommended_ram) << ram;
        EXPECT_EQ(report.meets_minimum_disk, minimum_disk) << disk;
        // Comparing vectors checks order and count too: the RAM warning must come before the disk
        // warning.
        EXPECT_EQ(report.warnings, warnings) << ram << " " << disk;
    }

    // Missing tool output falls back to the os and arch texts; only macOS on
    // Apple silicon has the Metal path.
    auto unknown = readiness_from({ "macos", "aarch64", std::nullopt, std::nullopt, 0, 0, "/m" });
    EXPECT_EQ(unknown.os_version, "macos");
    EXPECT_EQ(unknown.cpu_brand, "aarch64");
    EXPECT_TRUE(unknown.apple_silicon_metal_supported);
    // The same arch on Linux must give false, so the arch alone does not decide.
    EXPECT_FALSE(readiness_from({ "linux", "aarch64", "Linux 6.1", "Some CPU", 0, 0, "/m" }).apple_silicon_metal_supported);
}

TEST(SystemReadiness, parses_numbers_meminfo_df_and_cpuinfo_strictly)
{
    struct Number {
        char const* text;
        std::optional<std::uint64_t> value;
    };
    // The whole text must be digits after at most one plus sign; spaces, a minus or a fraction
    // reject it. 18446744073709551615 is the largest 64-bit value, and one more must give no value
    // instead of wrapping to 0.
    for (auto const& [text, value] : std::vector<Number> {
             { "123", 123 }, { "+5", 5 }, { "", std::nullopt }, { "+", std::nullopt }, { "-1", std::nullopt },
             { " 1", std::nullopt }, { "1.5", std::nullopt }, { "18446744073709551615", UINT64_MAX },
             { "18446744073709551616", std::nullopt } })
        EXPECT_EQ(parse_unsigned_decimal(text), value) << text;

    // The field counts units of 1024 bytes, so 16303412 becomes 16694693888. The ull suffix keeps
    // the expected product from overflowing an int.
    EXPECT_EQ(mem_total_bytes("MemFree: 5 kB\nMemTotal:       16303412 kB\n"), 16303412ull * 1024);
    // The first MemTotal line whose field parses counts.
    EXPECT_EQ(mem_total_bytes("MemTotalish: 9 kB\nMemTotal: lots kB\nMemTotal: 10 kB\nMemTotal: 20 kB"), 10240u);
    // An empty field must not borrow the number from the next line.
    EXPECT_EQ(mem_total_bytes("MemTotal:\nMemFree: 10 kB\n"), 0u);
    // The number itself fits in 64 bits but its product with 1024 does not, so the result is 0, as
    // for an unknown size.
    EXPECT_EQ(mem_total_bytes("MemTotal: 18446744073709551615 kB\n"), 0u);

    auto df = "Filesystem     1024-blocks      Used Available Capacity Mounted on\n"
              "/dev/sda1        102626232  40123456  57245012      42% /\n";
    // The value comes from the fourth column of the row after the header: 57245012 blocks of 1024
    // bytes are 58618892288 bytes.
    EXPECT_EQ(df_available_bytes(df), 57245012ull * 1024);
    EXPECT_EQ(df_available_bytes("Filesystem 1024-blocks Used Available Capacity Mounted on\n"), 0u);
    // A row that ends before the fourth column gives 0, and so does a negative number in it below.
    EXPECT_EQ(df_available_bytes("header\n/dev/sda1 1 2\n"), 0u);
    EXPECT_EQ(df_available_bytes("header\n/dev/sda1 1 2 -3 4% /\n"), 0u);

    // The first model name wins, without the blanks around the colon.
    EXPECT_EQ(cpuinfo_brand("processor\t: 0\nmodel name\t: Intel(R) Xeon(R) CPU @ 2.00GHz\nmodel name\t: other\n"),
        "Intel(R) Xeon(R) CPU @ 2.00GHz");
    // Some processors list no model name; the missing value is what lets readiness_from fall back
    // to the arch.
    EXPECT_EQ(cpuinfo_brand("processor\t: 0\nCPU implementer\t: 0x41\n"), std::nullopt);
}

TEST(SystemReadiness, the_report_reads_back_as_it_was_written)
{
    // The values are picked to be awkward to carry: quotes, a non-ASCII letter and a number beyond
    // the signed 64-bit range. The disk flag is true although gib + 1 bytes is under the limit, so
    // it has to be carried as data and not worked out again.
    expect_round_trip(SystemReadinessReport { "linux", "aarch64", "Linux 6.1 \"test\"", "CPU \u00e9", true, UINT64_MAX,
        gib + 1, "/home/u/.vorsel-dovoz/models", true, true, true, { ram_warning, disk_warning } });
}

TEST(SystemReadiness, reads_the_machine_through_its_sources_and_falls_back_when_they_fail)
{
    TempDir home;
    ScopedEnv env;
    // The models directory is expected under HOME, so this must be set before the report is made.
    env.set("HOME", home.path().string());
    auto models = home.path() / ".vorsel-dovoz" / "models";

    TempDir root;
    // 8388608 kB times 1024 is exactly 8 GiB, the smallest size that meets the minimum.
    write_file(root.path() / "proc/meminfo", "MemTotal:        8388608 kB\nMemFree:  1 kB\n");
    write_file(root.path() / "proc/cpuinfo", "processor\t: 0\nmodel name\t: Test CPU 9000\n");
    auto tools = root.path() / "bin";
    // Prints only when its first argument is -sr, so a call with other flags would show up as the
    // fallback text.
    write_file(tools / "uname", "#!/bin/sh\n[ \"$1\" = -sr ] && printf 'Linux 6.1.0-test\\n'\n", true);
    // The exit status is not looked at; the output is.
    write_file(tools / "df",
        "#!/bin/sh\nprintf 'Filesystem 1024-blocks Used Available Capacity Mounted on\\n"
        "/dev/x 100 50 1048576 50%% %s\\n' \"$2\"\nexit 1\n",
        true);

    // PATH holds only the tools directory, so the scripts above answer in place of the machine's
    // own uname and df.
    HostFactSources sources { root.path(), { "PATH=" + tools.string() } };
    auto report = get_system_readiness(sources);
    // Comparing the dumped text of ordered JSON checks the order of the keys as well as their
    // values.
    EXPECT_EQ(to_json(report).dump(),
        OrderedJson({ { "os", "linux" }, { "arch", std::string(build_arch()) }, { "os_version", "Linux 6.1.0-test" },
                        { "cpu_brand", "Test CPU 9000" }, { "apple_silicon_metal_supported", false },
                        { "total_ram_bytes", 8 * gib }, { "available_disk_bytes", gib },
                        { "model_storage_dir", models.string() }, { "meets_minimum_ram", true },
                        { "meets_recommended_ram", false }, { "meets_minimum_disk", false },
                        { "warnings", { recommended_warning, disk_warning } } })
            .dump());
    // Nothing in the test creates this directory; making the report must do it.
    EXPECT_TRUE(std::filesystem::is_directory(models));

    // No tools, no /proc: every value falls back, and nothing warns.
    TempDir empty;
    auto bare = get_system_readiness({ empty.path(), { "PATH=" + empty.path().string() } });
    EXPECT_EQ(bare.os_version, "linux");
    EXPECT_EQ(bare.cpu_brand, std::string(build_arch()));
    EXPECT_EQ(bare.total_ram_bytes, 0u);
    EXPECT_EQ(bare.available_disk_bytes, 0u);
    EXPECT_TRUE(bare.warnings.empty());

    // A uname that prints nothing counts as missing.
    write_file(tools / "uname", "#!/bin/sh\nexit 0\n", true);
    // Exit status 0 does not help an empty answer, just as status 1 did not spoil the output of df
    // above.
    EXPECT_EQ(get_system_readiness(sources).os_version, "linux");
}

// Uses the default sources, so it needs a Linux host with working tools and /proc; only facts true
// of such a host are checked. HOME still points to a temporary directory, which keeps the models
// directory out of the user's home.
TEST(SystemReadiness, reports_this_machine_as_it_is)
{
    TempDir home;
    ScopedEnv env;
    env.set("HOME", home.path().string());
    auto report = get_system_readiness();
    EXPECT_EQ(report.os, "linux");
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(report.os_version.rfind("Linux ", 0), 0u) << report.os_version;
    EXPECT_GT(report.total_ram_bytes, 0u);
    EXPECT_GT(report.available_disk_bytes, 0u);
}
