#include "app/setup.h"

#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <map>

using namespace dovoz;
using namespace dovoz::testing;

namespace {

class SetupHook : public ::testing::Test {
protected:
    void SetUp() override { env.set("HOME", home.path().string()); }

    TempDir home;
    ScopedEnv env;
    std::filesystem::path data_dir = home.path() / "data" / "com.vorsel.dovoz";
};

} // namespace

TEST_F(SetupHook, a_second_start_on_a_held_folder_is_refused_before_it_reads_writes_or_removes_anything)
{
    // What a start would tidy away: leftover temporaries and an unreadable file it keeps aside.
    write_file(data_dir / "conversations.json.tmp-0123abcd", "half a write");
    write_file(data_dir / ".auth_session.vault.123e4567-e89b-42d3-a456-426614174000.tmp", "half a vault");
    write_file(data_dir / "settings.json", "{ not json");
    auto first = lock_data_dir(data_dir);
    ASSERT_TRUE(first.is_ok()) << first.error_text();
    auto before = files_in(data_dir);

    auto refused = run_setup_hook(data_dir);
    ASSERT_TRUE(refused.is_error());
    EXPECT_EQ(refused.error_text(),
        "Vorsel Doror is already running with the data folder " + data_dir.string()
            + ". Only one copy can use it at a time: switch to the open window, or close it first.");
    EXPECT_EQ(files_in(data_dir), before);

    // Once the holder is gone the next start proceeds, tidies up and keeps the lock file.
    first.release_value().reset();
    auto started = run_setup_hook(data_dir);
    ASSERT_TRUE(started.is_ok()) << started.error_text();
    auto after = names_in(data_dir);
    EXPECT_NE(std::find(after.begin(), after.end(), "instance.lock"), after.end());
    for (auto const& name : after)
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;

    // The state holds the lock for as long as it lives.
    EXPECT_TRUE(lock_data_dir(data_dir).is_error());
    started.release_value().reset();
    EXPECT_TRUE(lock_data_dir(data_dir).is_ok());
}
