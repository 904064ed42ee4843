// One running copy per data folder: a second process on the same home stops
// before it touches the folder, and a killed holder never blocks a start.

#include "support/harness_fixture.h"
#include "support/temp_dir.h"
#include "support/window_process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <sys/wait.h>

using namespace dovoz;
using namespace dovoz::testing;

// POSIX leaves this declaration to the program. The first test walks the array up to its null end
// to build a child's environment.
extern char** environ;

namespace {

// Only the id and the title vary between calls, so a listing can be told apart by its titles.
Json conversation(std::string const& id, std::string const& title)
{
    Json message { { "id", "m1" }, { "role", "user" }, { "content", "hello" }, { "timestamp_ms", 1700000000100 },
        { "withheld", false }, { "proposals", Json::array() } };
    return Json { { "id", id }, { "title", title }, { "created_at_ms", 1700000000000 },
        { "updated_at_ms", 1700000000500 }, { "messages", Json::array({ message }) } };
}

// Keeps the order of the reply, so the comparisons below check the order of conversations as well
// as their titles. at() throws on a missing title, which fails the test.
std::vector<std::string> titles(Json const& conversations)
{
    std::vector<std::string> out;
    for (auto const& item : conversations)
        out.push_back(item.at("title").get<std::string>());
    return out;
}

class SingleInstance : public HarnessInFreshHome {
protected:
    // ASSERT_TRUE returns from this helper only. A failed save is recorded, but the calling test
    // goes on.
    void save(std::string const& id, std::string const& title)
    {
        auto saved = harness->invoke("save_conversation", { { "conversation", conversation(id, title) } });
        ASSERT_TRUE(saved.ok) << saved.error;
    }

    // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
    // returns a value.
    Json conversations()
    {
        auto listed = harness->invoke("list_conversations");
        EXPECT_TRUE(listed.ok) << listed.error;
        return listed.value;
    }
};

} // namespace

TEST_F(SingleInstance, a_second_harness_on_the_same_home_refuses_and_leaves_the_first_and_its_files_alone)
{
    save("conv-1", "First copy");
    // Taken after the save, so there is content that the second process could have disturbed.
    auto before = files_in(data_dir());

    std::vector<std::string> env;
    // HOME is dropped so that the entry added below is the only one. XDG_DATA_HOME is dropped
    // because it could lead the second process to another data folder, and the two would never
    // meet.
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        if (!text.starts_with("HOME=") && !text.starts_with("XDG_DATA_HOME="))
            env.push_back(text);
    }
    env.push_back("HOME=" + home.path().string());
    Child second;
    // The output files second.stdout and second.stderr lie directly in the home, outside the data
    // folder, so they don't disturb the comparison of its files.
    ASSERT_TRUE(second.start({ DOVOZ_HARNESS_PATH }, env, home.path() / "second"));
    auto status = second.wait(std::chrono::seconds(20));
    ASSERT_TRUE(status.has_value()) << "the second harness did not end";
    // WEXITSTATUS means something only after a normal exit. A crash by signal stops the test here
    // and can't pass for a refusal.
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_NE(WEXITSTATUS(*status), 0);
    EXPECT_EQ(read_text(home.path() / "second.stdout"), "");
    EXPECT_EQ(read_text(home.path() / "second.stderr"),
        "Failed to setup app: error encountered during setup hook: Vorsel Doror is already running with the data "
        "folder "
            + data_dir().string()
            + ". Only one copy can use it at a time: switch to the open window, or close it first.\n");
    EXPECT_EQ(files_in(data_dir()), before);

    // The first copy answers on and keeps everything it saves.
    save("conv-2", "Still the first copy");
    EXPECT_EQ(titles(conversations()), (std::vector<std::string> { "First copy", "Still the first copy" }));
}

TEST_F(SingleInstance, a_holder_killed_with_sigkill_never_blocks_the_next_start)
{
    save("conv-1", "Saved before the kill");
    // SIGKILL can't be caught, so the holder gets no chance to clean up. The signal shows as 128 +
    // 9 = 137, as in a shell.
    EXPECT_EQ(harness->signal_and_wait(SIGKILL), 128 + SIGKILL);
    start();
    EXPECT_EQ(titles(conversations()), (std::vector<std::string> { "Saved before the kill" }));
    // The file's presence doesn't mean that the folder is held. What counts is the flock() on it,
    // which the kernel drops when the holder dies.
    EXPECT_TRUE(std::filesystem::exists(data_dir() / "instance.lock"));
}

TEST(DataFolderLock, a_file_system_that_cannot_lock_starts_with_a_warning_and_another_refusal_stops_the_start)
{
    // The real lock code runs; only flock() itself fails, through a preloaded shim.
    // GCC's sanitizer runtime would otherwise insist on coming first.
    for (auto const* error : { "ENOLCK", "EOPNOTSUPP" }) {
        // A new home in each round, so the listing and the log hold this round's data alone.
        TempDir home;
        auto log = home.path() / "harness.stderr.log";
        auto harness = HarnessProcess::start({ DOVOZ_HARNESS_PATH,
            { { "HOME", home.path().string() }, { "XDG_DATA_HOME", std::nullopt },
                { "LD_PRELOAD", DOVOZ_FLOCK_REFUSAL_SHIM }, { "DOVOZ_TEST_FLOCK_ERRNO", error },
                { "ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=1:abort_on_error=1" } },
            log });
        // Saving and listing show that the start without a lock gives a working harness, not just
        // a running one.
        auto saved = harness->invoke("save_conversation", { { "conversation", conversation("conv-1", "Unlocked") } });
        EXPECT_TRUE(saved.ok) << error << ": " << saved.error;
        auto listed = harness->invoke("list_conversations");
        ASSERT_TRUE(listed.ok) << listed.error;
        EXPECT_EQ(titles(listed.value), (std::vector<std::string> { "Unlocked" })) << error;
        // The log is read only after the exit, when it is complete. The exact comparison then also
        // catches extra output written during shutdown.
        EXPECT_EQ(harness->close_stdin_and_wait(), 0);
        auto data_dir = home.path() / ".local" / "share" / "com.vorsel.dovoz";
        EXPECT_EQ(read_text(log),
            "Warning: the data folder " + data_dir.string() + " could not be locked ("
                + std::strerror(std::string(error) == "ENOLCK" ? ENOLCK : EOPNOTSUPP)
                + "); make sure no other copy of Vorsel Doror uses it at the same time.\n")
            << error;
    }

    // Any other failure to lock still stops the start before the folder is used.
    TempDir home;
    // This environment is built from nothing, so XDG_DATA_HOME is absent without any filtering.
    // The shim macro must be a string literal, since it is joined to the text before it.
    std::vector<std::string> env { "HOME=" + home.path().string(), "LD_PRELOAD=" DOVOZ_FLOCK_REFUSAL_SHIM,
        "DOVOZ_TEST_FLOCK_ERRNO=EIO", "ASAN_OPTIONS=verify_asan_link_order=0" };
    // getenv gives null for an unset variable, and adding null to a string is undefined, hence the
    // test.
    if (auto const* path = std::getenv("PATH"))
        env.push_back(std::string("PATH=") + path);
    Child refused;
    ASSERT_TRUE(refused.start({ DOVOZ_HARNESS_PATH }, env, home.path() / "refused"));
    auto status = refused.wait(std::chrono::seconds(20));
    ASSERT_TRUE(status.has_value()) << "the harness did not end";
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_NE(WEXITSTATUS(*status), 0);
    auto data_dir = home.path() / ".local" / "share" / "com.vorsel.dovoz";
    EXPECT_EQ(read_text(home.path() / "refused.stderr"),
        "Failed to setup app: error encountered during setup hook: Cannot lock the data folder " + data_dir.string()
            + ": " + std::strerror(EIO) + "\n");
    // The folder and the lock file are made before the lock is tried. Any further name here would
    // mean that the start went on after the refusal.
    EXPECT_EQ(names_in(data_dir), (std::vector<std::string> { "instance.lock" }));
}
