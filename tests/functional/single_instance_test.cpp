// One running copy per data folder: a second process on the same home stops
// before it touches the folder, and a killed holder never blocks a start.

#include "support/harness_fixture.h"
#include "support/temp_dir.h"
#include "support/window_process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <sys/wait.h>

using namespace dovoz;
using namespace dovoz::testing;

extern char** environ;

namespace {

Json conversation(std::string const& id, std::string const& title)
{
    Json message { { "id", "m1" }, { "role", "user" }, { "content", "hello" }, { "timestamp_ms", 1700000000100 },
        { "withheld", false }, { "proposals", Json::array() } };
    return Json { { "id", id }, { "title", title }, { "created_at_ms", 1700000000000 },
        { "updated_at_ms", 1700000000500 }, { "messages", Json::array({ message }) } };
}

std::vector<std::string> titles(Json const& conversations)
{
    std::vector<std::string> out;
    for (auto const& item : conversations)
        out.push_back(item.at("title").get<std::string>());
    return out;
}

class SingleInstance : public HarnessInFreshHome {
protected:
    void save(std::string const& id, std::string const& title)
    {
        auto saved = harness->invoke("save_conversation", { { "conversation", conversation(id, title) } });
        ASSERT_TRUE(saved.ok) << saved.error;
    }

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
    auto before = files_in(data_dir());

    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        if (!text.starts_with("HOME=") && !text.starts_with("XDG_DATA_HOME="))
            env.push_back(text);
    }
    env.push_back("HOME=" + home.path().string());
    Child second;
    ASSERT_TRUE(second.start({ DOVOZ_HARNESS_PATH }, env, home.path() / "second"));
    auto status = second.wait(std::chrono::seconds(20));
    ASSERT_TRUE(status.has_value()) << "the second harness did not end";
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
    EXPECT_EQ(harness->signal_and_wait(SIGKILL), 128 + SIGKILL);
    start();
    EXPECT_EQ(titles(conversations()), (std::vector<std::string> { "Saved before the kill" }));
    EXPECT_TRUE(std::filesystem::exists(data_dir() / "instance.lock"));
}
