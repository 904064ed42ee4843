/*
 * Exercises replacing a file through a temporary one: the text is written aside, an optional step
 * may inspect it, and a rename puts it in place. On failure the tests check which step is named,
 * that the old target survives and that only files the write didn't create remain. The rename on
 * its own is tested last, with a present and a missing source.
 */
#include "platform/atomic_file.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sys/stat.h>

using namespace dovoz;
using namespace dovoz::testing;

namespace {

// The unnamed stream is closed at the end of the statement, so the text is on disk before the next
// line runs.
void write_text(std::filesystem::path const& path, std::string const& text) { std::ofstream(path) << text; }

} // namespace

// The old text is longer than the new one, so writing over it in place without truncating would
// leave a visible tail.
TEST(AtomicFile, replaces_the_target_with_the_mode_and_runs_the_step_on_the_finished_temporary)
{
    TempDir dir;
    auto target = dir.path() / "file.json";
    write_text(target, "a much longer previous text");
    // A strict umask could strip bits from the requested 0640. The mask belongs to the whole
    // process, so it is restored before the first ASSERT can leave the test.
    auto old_mask = ::umask(0);
    std::string seen;
    auto written = write_file_atomically(target, "new",
        { dir.path() / "file.json.tmp", 0640, [&](std::filesystem::path const& temporary) -> Result<void> {
             seen = read_text(temporary);
             return {};
         } });
    ::umask(old_mask);
    ASSERT_TRUE(written.is_ok()) << written.error_text();
    EXPECT_EQ(seen, "new");
    EXPECT_EQ(read_text(target), "new");
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string> { "file.json" });
}

TEST(AtomicFile, a_failed_step_names_itself_and_leaves_the_target_and_no_temporary_of_its_own)
{
    struct Case {
        char const* name;
        // Prepares the folder and returns the write's options.
        std::function<AtomicWriteOptions(std::filesystem::path const& dir)> arrange;
        AtomicWriteStep step;
        char const* message;
        std::vector<std::string> left;
    };
    // One case for each step that can fail, in the order they run: create, prepare, rename.
    std::vector<Case> cases {
        { "temporary already there",
            [](auto const& dir) {
                // This temporary belongs to someone else, so the write must neither reuse nor
                // delete it, and it is listed among the files left.
                write_text(dir / "busy.tmp", "someone else's");
                return AtomicWriteOptions { dir / "busy.tmp", 0600, {} };
            },
            AtomicWriteStep::Create, "File exists", { "busy.tmp", "target" } },
        { "step refuses",
            [](auto const& dir) {
                return AtomicWriteOptions { dir / "mine.tmp", 0600,
                    [](auto const&) -> Result<void> { return Error("not today"); } };
            },
            AtomicWriteStep::Prepare, "not today", { "target" } },
        { "target is a folder with files",
            [](auto const& dir) {
                // A plain file can't be renamed over a folder, which makes the last step fail
                // after the temporary is complete.
                std::filesystem::remove(dir / "target");
                std::filesystem::create_directory(dir / "target");
                write_text(dir / "target" / "inside", "x");
                return AtomicWriteOptions { dir / "mine.tmp", 0600, {} };
            },
            AtomicWriteStep::Rename, "Is a directory", { "target" } },
    };
    for (auto const& c : cases) {
        TempDir dir;
        write_text(dir.path() / "target", "old");
        // Runs after the old target is written, because the last case swaps that file for a
        // folder.
        auto options = c.arrange(dir.path());
        auto written = write_file_atomically(dir.path() / "target", "new", options);
        ASSERT_TRUE(written.is_error()) << c.name;
        EXPECT_EQ(written.error().step, c.step) << c.name;
        EXPECT_EQ(written.error_text(), c.message) << c.name;
        EXPECT_EQ(names_in(dir.path()), c.left) << c.name;
        // Skipped for the case whose target has become a folder.
        if (std::filesystem::is_regular_file(dir.path() / "target")) {
            EXPECT_EQ(read_text(dir.path() / "target"), "old") << c.name;
        }
    }
}

TEST(AtomicFile, a_finished_file_moves_over_its_target_and_a_missing_one_fails_with_the_system_text)
{
    TempDir dir;
    write_text(dir.path() / "model.part", "weights");
    write_text(dir.path() / "model.gguf", "stale");
    ASSERT_TRUE(commit_file_by_rename(dir.path() / "model.part", dir.path() / "model.gguf").is_ok());
    EXPECT_EQ(read_text(dir.path() / "model.gguf"), "weights");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string> { "model.gguf" });

    // The first rename used up the source, so the same call now finds none and must leave the
    // target alone.
    auto missing = commit_file_by_rename(dir.path() / "model.part", dir.path() / "model.gguf");
    ASSERT_TRUE(missing.is_error());
    EXPECT_EQ(missing.error_text(), "No such file or directory");
    EXPECT_EQ(read_text(dir.path() / "model.gguf"), "weights");
}
