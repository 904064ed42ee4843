/*
 * Checks that a lock on a file shuts out a second holder, ends when its holder is reset, and tells
 * contention from system errors through held_elsewhere. The lock lives in the value released from
 * the result, so the order matters: only after that value is reset can the next try_acquire
 * succeed.
 */
#include "platform/file_lock.h"

#include "support/temp_dir.h"
#include "support/window_process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace dovoz;
using namespace dovoz::testing;

TEST(ExclusiveFileLock, is_refused_while_held_and_taken_again_once_released_and_the_file_stays)
{
    TempDir dir;
    auto path = dir.path() / "instance.lock";
    auto first = ExclusiveFileLock::try_acquire(path);
    ASSERT_TRUE(first.is_ok()) << first.error_text();
    auto holder = first.release_value();

    // Another open of the same file, even in this process, is another holder.
    auto second = ExclusiveFileLock::try_acquire(path);
    ASSERT_TRUE(second.is_error());
    EXPECT_TRUE(second.error().held_elsewhere) << second.error_text();

    holder.reset();
    auto third = ExclusiveFileLock::try_acquire(path);
    ASSERT_TRUE(third.is_ok()) << third.error_text();
    third.release_value().reset();

    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    // Only the owner may read or write the file, and it stays empty: no process id or other
    // content is left in it.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, 0);
}

TEST(ExclusiveFileLock, a_child_process_never_keeps_the_lock_after_its_parent_lets_it_go)
{
    TempDir dir;
    auto path = dir.path() / "instance.lock";
    auto held = ExclusiveFileLock::try_acquire(path);
    ASSERT_TRUE(held.is_ok()) << held.error_text();
    auto holder = held.release_value();

    // A plain spawn, as any library may make, keeps every descriptor that is
    // not closed on exec.
    Child child;
    // The child sleeps well past the reset below, so an inherited descriptor would still hold the
    // lock and make the second attempt fail.
    ASSERT_TRUE(child.start({ "/bin/sleep", "30" }, {}));

    holder.reset();
    auto again = ExclusiveFileLock::try_acquire(path);
    EXPECT_TRUE(again.is_ok()) << again.error_text();
}

TEST(ExclusiveFileLock, refuses_a_symbolic_link_and_a_missing_folder_as_errors_of_the_system)
{
    TempDir dir;
    auto elsewhere = dir.path() / "elsewhere";
    // The link dangles: following it while creating the lock file would bring elsewhere into
    // being, which the last check rules out.
    std::filesystem::create_symlink(elsewhere, dir.path() / "link.lock");

    for (auto const& path : { dir.path() / "link.lock", dir.path() / "missing" / "instance.lock" }) {
        auto lock = ExclusiveFileLock::try_acquire(path);
        ASSERT_TRUE(lock.is_error()) << path;
        EXPECT_FALSE(lock.error().held_elsewhere) << path;
        EXPECT_FALSE(lock.error_text().empty()) << path;
    }
    EXPECT_FALSE(std::filesystem::exists(elsewhere));
}
