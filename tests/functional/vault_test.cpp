/*
 * Runs the harness as a child process and checks where credentials end up: in the desktop's Secret
 * Service, masked in replies, and absent from files under the home directory. The first test
 * saves, restarts and deletes, comparing replies with what the store itself returns. The second
 * gives the harness a bus address that leads nowhere, so listing must still work while saving and
 * deleting fail. Each test has its own temporary home, but the store belongs to the session, so
 * the first test clears its accounts at both ends.
 */
#include "support/harness_process.h"
#include "support/secret_service.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace dovoz;
using namespace dovoz::testing;

namespace {

std::string const provider_key = "sk-functional-test-0123456789";
std::string const hub_token = "hf_functional_test_token_abcd";

// XDG_DATA_HOME gets no value because the later disk search covers only home; data written
// elsewhere would escape it.
HarnessProcess::Options harness_options(TempDir const& home, std::optional<std::string> bus)
{
    // The harness must reach the same session bus as the test.
    return { DOVOZ_HARNESS_PATH,
        { { "HOME", home.path().string() }, { "XDG_DATA_HOME", std::nullopt },
            { "DBUS_SESSION_BUS_ADDRESS", std::move(bus) } } };
}

Json status_of(Json const& list, std::string const& id)
{
    for (auto const& status : list)
        if (status.at("provider_id") == id)
            return status;
    // A null value equals no status object, so comparing a missing provider with an expected entry
    // fails.
    return Json();
}

// True when some file under dir holds needle.
bool any_file_holds(std::filesystem::path const& dir, std::string const& needle)
{
    for (auto const& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream bytes;
        // The whole file is gathered before searching, so a match cannot be split between two
        // reads.
        bytes << in.rdbuf();
        if (bytes.str().find(needle) != std::string::npos)
            return true;
    }
    return false;
}

} // namespace

// Writes the real provider accounts, so CTest runs it under the lock that
// every test writing a real account takes (tests/CMakeLists.txt); it runs
// only inside the wrapper's private Secret Service, so it never touches a
// developer's own keyring.
TEST(VaultThroughHarness, a_saved_provider_key_lives_in_the_secret_service_and_comes_back_only_masked)
{
    DOVOZ_NEED_SECRET_SERVICE();
    // This must come before the first harness call, since the deletes below already change real
    // accounts.
    if (!secret_service_required())
        GTEST_SKIP() << "writes the real provider accounts; run through scripts/with_secret_service.sh";

    TempDir home;
    auto harness = HarnessProcess::start(harness_options(home, session_bus_address()));
    // Clears what an interrupted run may have left; deleting an account that does not exist must
    // therefore succeed too.
    for (auto const& id : { "openai", "huggingface_download_token" })
        ASSERT_TRUE(harness->invoke("delete_provider_api_key", { { "providerId", id } }).ok);

    auto saved = harness->invoke("save_provider_api_key", { { "providerId", "openai" }, { "apiKey", provider_key } });
    ASSERT_TRUE(saved.ok) << saved.error;
    EXPECT_EQ(saved.value.dump().find(provider_key), std::string::npos);
    EXPECT_EQ(saved.value.size(), 7u);
    // The hint is eight bullets and the key's last four characters: a key ending in 0123456789
    // shows 6789, and its length of 29 stays hidden.
    EXPECT_EQ(status_of(saved.value, "openai"),
        (Json { { "provider_id", "openai" }, { "configured", true },
            { "masked_hint", "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u20226789" } }));
    EXPECT_EQ(read_secret_item("com.vorsel.dovoz", "api_key:openai"), provider_key);

    // The padding must be trimmed before storing: two leading spaces and a newline go in, the bare
    // token is read back.
    auto token = harness->invoke("save_hf_download_token", { { "token", "  " + hub_token + "\n" } });
    ASSERT_TRUE(token.ok) << token.error;
    EXPECT_TRUE(token.value.is_null());
    EXPECT_EQ(read_secret_item("com.vorsel.dovoz", "api_key:huggingface_download_token"), hub_token);

    // The key survives a restart, and nothing on disk holds it.
    EXPECT_EQ(harness->close_stdin_and_wait(), 0);
    // Reusing the same home makes this a restart rather than a first launch.
    harness = HarnessProcess::start(harness_options(home, session_bus_address()));
    auto listed = harness->invoke("list_credential_statuses");
    ASSERT_TRUE(listed.ok) << listed.error;
    EXPECT_EQ(status_of(listed.value, "openai").at("configured"), true);
    EXPECT_EQ(listed.value.dump().find(provider_key), std::string::npos);
    EXPECT_FALSE(any_file_holds(home.path(), provider_key));
    EXPECT_FALSE(any_file_holds(home.path(), hub_token));

    // The mixed-case id must reach the account saved as "openai".
    auto removed = harness->invoke("delete_provider_api_key", { { "providerId", "OpenAI" } });
    ASSERT_TRUE(removed.ok) << removed.error;
    EXPECT_EQ(status_of(removed.value, "openai").at("configured"), false);
    EXPECT_EQ(read_secret_item("com.vorsel.dovoz", "api_key:openai"), std::nullopt);
    ASSERT_TRUE(harness->invoke("delete_provider_api_key", { { "providerId", "huggingface_download_token" } }).ok);
    EXPECT_EQ(read_secret_item("com.vorsel.dovoz", "api_key:huggingface_download_token"), std::nullopt);
}

TEST(VaultThroughHarness, without_a_secret_service_reads_show_not_configured_and_writes_fail_without_the_key)
{
    TempDir home;
    auto bus = "unix:path=" + (home.path() / "no-such-bus").string();
    auto harness = HarnessProcess::start(harness_options(home, bus));

    auto listed = harness->invoke("list_credential_statuses");
    ASSERT_TRUE(listed.ok) << listed.error;
    for (auto const& status : listed.value)
        EXPECT_EQ(status.at("configured"), false) << status;

    auto saved = harness->invoke("save_provider_api_key", { { "providerId", "openai" }, { "apiKey", provider_key } });
    EXPECT_FALSE(saved.ok);
    // Only the prefix is fixed; rfind from position 0 is a starts-with check.
    EXPECT_EQ(saved.error.rfind("Failed saving credential in OS keychain: ", 0), 0u) << saved.error;
    EXPECT_EQ(saved.error.find(provider_key), std::string::npos);

    auto removed = harness->invoke("delete_provider_api_key", { { "providerId", "openai" } });
    EXPECT_FALSE(removed.ok);
    EXPECT_EQ(removed.error.rfind("Failed removing credential from OS keychain: ", 0), 0u) << removed.error;
}
