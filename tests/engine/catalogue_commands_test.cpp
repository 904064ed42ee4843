/*
 * Runs two model commands through the dispatcher on a fresh store in a temporary home, and checks
 * the text each one answers with.
 */
#include "app/commands.h"
#include "store/local_store.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/command_answer_text.h"

#include <gtest/gtest.h>

using namespace dovoz;
using dovoz::testing::answer_text;

TEST(CatalogueCommands, answer_the_listing_and_the_checksum_texts)
{
    dovoz::testing::TempDir home;
    dovoz::testing::ScopedEnv env;
    env.set("HOME", home.path().string());
    // A guard model named in the caller's environment could change the not_installed and not-found
    // answers expected below.
    env.unset("VORSEL_DOVOZ_4B_GGUF_PATH");
    auto state = std::make_shared<AppState>();
    state->store = LocalStore::open(home.path() / "data").release_value();
    Runtime runtime;
    NullEventSink events;

    auto listing = Dispatcher::run(*find_command("list_model_artifacts"), state, events, runtime,
        CommandPayload { Json { { "verifyHashes", false } } });
    ASSERT_TRUE(listing.ok) << answer_text(listing);
    auto parsed = parse_json_strict(answer_text(listing)).release_value();
    // Stops on a wrong count, because the lines below index elements 0 and 1.
    ASSERT_EQ(parsed.size(), 2u);
    EXPECT_EQ(parsed[0]["model_id"], "vorsel-guard-agent-1.7b");
    EXPECT_EQ(parsed[1]["status"], "not_installed");

    auto checksum = Dispatcher::run(*find_command("verify_model_checksum"), state, events, runtime,
        CommandPayload { Json { { "modelId", "vorsel-guard-4b" } } });
    // A missing file is a failed command, and its explanation is still read from the answer.
    EXPECT_FALSE(checksum.ok);
    EXPECT_EQ(answer_text(checksum), "Vorsel Doror 4B GGUF not found on disk.");
}
