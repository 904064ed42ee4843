/*
 * Checks that the store's files survive an interrupted write and stay private to their owner. The
 * first test forks a child that stops inside a hook just before the rename, kills it there, and
 * then confirms that the old file is still whole and that reopening clears the temporary one. The
 * others cover which names opening may delete, the file modes it sets, and the durable write and
 * optional read functions on their own.
 */
#include "store/durable_file.h"
#include "store_fixtures.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace dovoz;
using namespace dovoz::testing;
using namespace dovoz::testing_support;

namespace {

// Write end of the pipe to the parent, kept global because the hook receives nothing but a path.
// It is set in the child after the fork, so the parent's copy stays -1.
int g_ready_fd = -1;

// In the child: report that the new text sits complete in the temporary file,
// then wait to be killed before the rename.
void stop_before_rename(std::filesystem::path const&)
{
    char ready = 'r';
    // A failed write leaves the parent waiting on the pipe, which then fails the test.
    [[maybe_unused]] auto written = ::write(g_ready_fd, &ready, 1);
    // pause returns once a signal handler has run, so the loop keeps the child from going on to
    // the rename.
    for (;;)
        ::pause();
}

// Pairs a data file with a change that makes the store rewrite it.
struct Operation {
    char const* file;
    std::function<void(LocalStore&)> change;
};

} // namespace

TEST(CrashSafety, a_process_killed_between_write_and_rename_leaves_the_previous_file_intact)
{
    // Each change produces text different from the first state saved below, so an old file can be
    // told from a new one.
    std::vector<Operation> operations {
        { "settings.json",
            [](LocalStore& store) {
                auto settings = store.get_settings();
                settings.theme = ThemePreference::System;
                (void)store.save_settings(settings);
            } },
        { "activity_logs.json",
            [](LocalStore& store) {
                (void)store.append_activity("ingress", "vorsel-guard-4b", std::nullopt, std::nullopt, "ALLOW", "ALLOW",
                    false, {}, {}, 1, "second", "second");
            } },
        { "conversations.json",
            [](LocalStore& store) {
                ChatConversation conversation;
                conversation.id = "second";
                (void)store.save_conversation(conversation);
            } },
    };

    for (auto const& [file, change] : operations) {
        // A fresh directory per operation keeps one round's leftovers out of the next.
        TempDir dir;
        auto root = dir.path() / "data";
        {
            // A first state on disk, written normally.
            auto store = open_store(root);
            auto settings = store->get_settings();
            settings.theme = ThemePreference::Light;
            ASSERT_TRUE(store->save_settings(settings).is_ok());
            ASSERT_TRUE(store->append_activity("ingress", "vorsel-guard-4b", std::nullopt, std::nullopt, "ALLOW",
                                 "ALLOW", false, {}, {}, 1, "first", "first")
                            .is_ok());
            ChatConversation conversation;
            conversation.id = "first";
            ASSERT_TRUE(store->save_conversation(conversation).is_ok());
        }
        // Read after the inner scope has closed the first store, so this is the settled text to
        // compare with later.
        auto before = read_text(root / file);
        // Opened before the fork: the child changes its own copy of this object, and the parent's
        // stays as loaded.
        auto store = open_store(root);

        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            g_ready_fd = ready[1];
            // Installed in the child alone, so the normal writes in the parent are not stopped.
            set_before_rename_hook_for_testing(stop_before_rename);
            change(*store);
            ::_exit(3); // Not reached: the hook never returns.
        }
        ::close(ready[1]);
        // Waits up to ten seconds. If the child exits without reaching the hook, its end of the
        // pipe closes and poll also returns 1; the signal check further down then fails on exit
        // status 3.
        pollfd wait_for { ready[0], POLLIN, 0 };
        ASSERT_EQ(::poll(&wait_for, 1, 10'000), 1) << file;
        // SIGKILL cannot be caught, so no cleanup code runs in the child, much as in a sudden
        // crash.
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        // Reaps the child, so it is certain to be gone before the files are examined.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ::close(ready[0]);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

        EXPECT_EQ(read_text(root / file), before) << file;
        // The new text was complete beside it, under a temporary name.
        auto leftovers = files_starting_with(root, std::string(file) + ".tmp-");
        ASSERT_EQ(leftovers.size(), 1u) << file;
        EXPECT_NE(read_text(leftovers[0]), before);

        // The next start reads the previous state and removes the leftover.
        store.reset();
        auto reopened = open_store(root);
        EXPECT_TRUE(files_starting_with(root, std::string(file) + ".tmp-").empty()) << file;
        // Looks at each name in the directory, not just the file under test, since all three were
        // written before the fork.
        for (auto const& name : names_in(root))
            EXPECT_EQ(file_mode(root / name), 0600u) << name;
        EXPECT_EQ(reopened->get_settings().theme, ThemePreference::Light);
        ASSERT_EQ(reopened->list_activity().size(), 1u);
        // The log entry is recognised by the hash of its text: "first" is present, and the count
        // of one above rules out "second".
        EXPECT_EQ(reopened->list_activity()[0].prompt_sha256, sha256_hex("first"));
        ASSERT_EQ(reopened->list_conversations().size(), 1u);
        EXPECT_EQ(reopened->list_conversations()[0].id, "first");
    }
}

TEST(CrashSafety, opening_removes_only_the_leftovers_of_its_own_writes_and_makes_data_files_owner_only)
{
    TempDir dir;
    auto root = dir.path() / "data";
    // Made by hand because the files must be in place before the store opens.
    std::filesystem::create_directories(root);
    // Leftovers of interrupted writes, and names that only look alike.
    std::vector<std::string> const leftovers { "settings.json.tmp-0a1b2c3d", "conversations.json.tmp-ffffffff",
        "activity_logs.json.corrupt-1700000000000.tmp-12345678" };
    // Near misses of a suffix of eight lowercase hex digits: seven digits, nine digits, capitals,
    // nothing before the suffix, and a g, which is not hex. The last is an ordinary file.
    std::vector<std::string> const others { "notes.tmp-0a1b2c3", "notes.tmp-0a1b2c3d4", "notes.tmp-0A1B2C3D",
        ".tmp-0a1b2c3d", "notes.tmp-0a1b2c3g", "notes.txt" };
    for (auto const& name : leftovers)
        write_text(root / name, "[]");
    for (auto const& name : others)
        write_text(root / name, "kept");
    // The suffix is well formed here, but this is a directory and must be left alone.
    std::filesystem::create_directory(root / "folder.tmp-0a1b2c3d");
    // Files an earlier version left readable by others.
    write_text(root / "activity_logs.json", "[]");
    write_text(root / "conversations.json", "[]");
    write_text(root / "conversations.json.corrupt-1700000000000", "{");
    // Sets the mode explicitly so that the starting point does not depend on the creation mask of
    // the test run.
    for (auto const* name : { "activity_logs.json", "conversations.json", "conversations.json.corrupt-1700000000000" })
        ::chmod((root / name).c_str(), 0644);
    ::chmod((root / "notes.txt").c_str(), 0644);

    auto store = open_store(root);
    for (auto const& name : leftovers)
        EXPECT_FALSE(std::filesystem::exists(root / name)) << name;
    // Reading the content back shows that these files were neither removed nor rewritten.
    for (auto const& name : others)
        EXPECT_EQ(read_text(root / name), "kept") << name;
    EXPECT_TRUE(std::filesystem::is_directory(root / "folder.tmp-0a1b2c3d"));
    for (auto const* name : { "activity_logs.json", "conversations.json", "conversations.json.corrupt-1700000000000" })
        EXPECT_EQ(file_mode(root / name), 0600u) << name;
    // What is not the store's keeps its mode.
    EXPECT_EQ(file_mode(root / "notes.txt"), 0644u);

    // Every file a save writes is owner-only, whatever the creation mask.
    auto old_mask = ::umask(0);
    // Saving unchanged settings must still write settings.json, which did not exist until now.
    ASSERT_TRUE(store->save_settings(store->get_settings()).is_ok());
    ASSERT_TRUE(store->append_activity("ingress", "vorsel-guard-4b", std::nullopt, std::nullopt, "ALLOW", "ALLOW",
                         false, {}, {}, 1, "text", "text")
                    .is_ok());
    ChatConversation conversation;
    conversation.id = "c";
    ASSERT_TRUE(store->save_conversation(conversation).is_ok());
    ::umask(old_mask);
    for (auto const* name : { "settings.json", "activity_logs.json", "conversations.json" })
        EXPECT_EQ(file_mode(root / name), 0600u) << name;
}

TEST(DurableFile, replaces_the_whole_file_with_the_given_mode_and_leaves_nothing_behind)
{
    TempDir dir;
    auto path = dir.path() / "file.json";
    // Longer than the replacement, so overwriting in place without truncating would leave a
    // visible tail.
    write_text(path, "a much longer previous text");
    ::chmod(path.c_str(), 0644);
    ASSERT_TRUE(write_file_durably(path, "new", 0600).is_ok());
    EXPECT_EQ(read_text(path), "new");
    EXPECT_EQ(file_mode(path), 0600u);
    EXPECT_EQ(files_starting_with(dir.path(), "file.json.tmp").size(), 0u);

    // Missing parent directories are not created; the caller gets the plain system message for the
    // failure.
    auto missing = write_file_durably(dir.path() / "no" / "such" / "dir.json", "x", 0600);
    ASSERT_TRUE(missing.is_error());
    EXPECT_EQ(missing.error_text(), "No such file or directory");

    // An absent file counts as success with an empty optional, which lets callers tell "nothing
    // there" from a read error.
    auto absent = read_file_if_present(dir.path() / "absent.json");
    ASSERT_TRUE(absent.is_ok());
    EXPECT_FALSE(absent.value().has_value());
}
