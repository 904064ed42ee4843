/*
 * Checks the owner-only file helpers against a real temporary directory: the bytes that land on
 * disk, their mode bits, the names left behind and the error texts. The fixture clears the process
 * umask around each test, so a mode of 0600 or 0700 has to come from the helpers themselves. The
 * tests call a helper and then look at the outcome through stat, file reads and directory
 * listings.
 */
#include "platform/crypto.h"
#include "support/temp_dir.h"
#include "vault/owner_only.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

using namespace dovoz;
using namespace dovoz::testing;

namespace {

// Gives 0 when stat fails. That equals neither 0600 nor 0700, so a missing path fails the
// comparison instead of passing unnoticed.
unsigned mode_of(std::filesystem::path const& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return 0;
    // Drops the file-type bits but keeps setuid, setgid and sticky: a regular file's 0100600
    // becomes 0600.
    return info.st_mode & 07777;
}

// Runs with a permissive file-creation mask, restored afterwards.
class OwnerOnly : public ::testing::Test {
protected:
    // The mask belongs to the whole process, so the old value is kept for TearDown; otherwise
    // later tests would run with mask 0.
    void SetUp() override { m_old_mask = ::umask(0); }
    void TearDown() override { ::umask(m_old_mask); }

    TempDir temp;

private:
    mode_t m_old_mask { 022 };
};

} // namespace

TEST_F(OwnerOnly, writes_owner_only_files_in_owner_only_directories_whatever_the_mask)
{
    auto target = temp.path() / "nested" / "deeper" / "auth_session.key";
    // The explicit length of 9 is needed because the text starts with a NUL, where a plain C
    // string would end.
    std::string bytes("\0\x01secret\xff", 9);
    ASSERT_TRUE(write_owner_only_bytes(target, bytes).is_ok());
    EXPECT_EQ(read_text(target), bytes);
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_EQ(mode_of(target.parent_path()), 0700u);
    // No temporary file stays behind.
    EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string> { "auth_session.key" });
}

TEST_F(OwnerOnly, replaces_an_existing_file_whole_and_narrows_its_mode)
{
    auto target = temp.path() / "file.vault";
    { std::ofstream(target) << "an older and much longer content than the new one"; }
    // Both the file and its directory start at 0777, so the modes checked below show that existing
    // entries are narrowed too.
    std::filesystem::permissions(target, std::filesystem::perms::all);
    std::filesystem::permissions(temp.path(), std::filesystem::perms::all);
    ASSERT_TRUE(write_owner_only_bytes(target, "new").is_ok());
    EXPECT_EQ(read_text(target), "new");
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_EQ(mode_of(temp.path()), 0700u);
    EXPECT_EQ(names_in(temp.path()), std::vector<std::string> { "file.vault" });
}

TEST_F(OwnerOnly, reports_each_failing_step_and_leaves_no_temporary_file)
{
    // No parent directory at all.
    auto no_parent = write_owner_only_bytes("auth_session.vault", "x");
    ASSERT_TRUE(no_parent.is_error());
    EXPECT_EQ(no_parent.error_text(), "Invalid session storage path");

    // The parent cannot be created because a file stands in its way.
    { std::ofstream(temp.path() / "blocker") << "file"; }
    auto blocked = write_owner_only_bytes(temp.path() / "blocker" / "auth_session.vault", "x");
    ASSERT_TRUE(blocked.is_error());
    // Only the start of the message is compared, since the rest depends on the system's own error
    // text.
    EXPECT_EQ(blocked.error_text().rfind("Failed creating session dir: ", 0), 0u) << blocked.error_text();

    // The rename fails because the target is a non-empty directory; it stays as it was.
    auto occupied = temp.path() / "occupied";
    std::filesystem::create_directories(occupied / "inside");
    auto renamed = write_owner_only_bytes(occupied, "secret-bytes");
    ASSERT_TRUE(renamed.is_error());
    EXPECT_EQ(renamed.error_text().rfind("Failed committing encrypted session file: ", 0), 0u) << renamed.error_text();
    // The content being written must not turn up in the error message.
    EXPECT_EQ(renamed.error_text().find("secret-bytes"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(occupied / "inside"));
    EXPECT_EQ(names_in(temp.path()), (std::vector<std::string> { "blocker", "occupied" }));
}

TEST_F(OwnerOnly, sets_modes_and_names_the_path_when_it_cannot)
{
    auto file = temp.path() / "f";
    { std::ofstream(file) << "x"; }
    std::filesystem::permissions(file, std::filesystem::perms::all);
    ASSERT_TRUE(set_owner_only_file_mode(file, false).is_ok());
    EXPECT_EQ(mode_of(file), 0600u);
    ASSERT_TRUE(set_owner_only_file_mode(temp.path(), true).is_ok());
    EXPECT_EQ(mode_of(temp.path()), 0700u);

    auto missing = temp.path() / "missing";
    auto failed = set_owner_only_file_mode(missing, false);
    ASSERT_TRUE(failed.is_error());
    EXPECT_EQ(failed.error_text(), "Failed setting permissions on " + missing.string() + ": No such file or directory");
}

TEST_F(OwnerOnly, removes_only_the_temporary_files_its_own_writes_leave_after_a_crash)
{
    auto uuid = uuid_v4();
    std::vector<std::string> const leftovers { ".auth_session.vault." + uuid + ".tmp",
        ".auth_session.key." + uuid_v4() + ".tmp", ".session." + uuid_v4() + ".tmp" };
    // Each name misses the pattern in one way: no dotted prefix, no name before the UUID, a longer
    // suffix, a UUID one character short, an underscore for its first hyphen, and no leading dot.
    std::vector<std::string> const others { "auth_session.vault", "." + uuid + ".tmp", ".x." + uuid + ".tmpx",
        ".x." + uuid.substr(1) + ".tmp", ".x." + uuid.substr(0, 8) + "_" + uuid.substr(9) + ".tmp",
        "x." + uuid + ".tmp" };
    for (auto const& name : leftovers)
        std::ofstream(temp.path() / name) << "sealed bytes";
    for (auto const& name : others)
        std::ofstream(temp.path() / name) << "kept";

    remove_leftover_owner_only_temporaries(temp.path());
    auto expected = others;
    // The vectors are compared in order, so the expected names are sorted first.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(temp.path()), expected);
}
