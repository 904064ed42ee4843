/*
 * Saves a conversation that carries two saved keys in its title, message content and nested JSON,
 * and checks that neither survives as text in the returned record, the file on disk or the listed
 * copy. The keys come from an in-memory vault, and the store lives in a temporary directory. A
 * second save, with the vault failing its reads, has to go through unchanged.
 */
#include "app/app_state.h"
#include "app/conversation_commands.h"
#include "fakes/providers/memory_vault.h"
#include "store/local_store.h"
#include "support/temp_dir.h"
#include "vault/credential_commands.h"

#include <gtest/gtest.h>

using namespace dovoz;
using namespace dovoz::testing;

namespace {

// Keys of no format the scanner knows, so only their saved values can find them.
constexpr char const* provider_key = "k3y-of-no-known-format-9f2b77";
// Saved under the download token's account, so the removal is shown to cover more than the
// provider accounts.
constexpr char const* hub_token = "hub-token-of-no-known-format-41c0";

} // namespace

TEST(SaveConversation, removes_every_saved_key_from_every_text_before_it_is_stored)
{
    TempDir dir;
    auto vault = std::make_shared<MemoryVault>();
    ASSERT_TRUE(vault->set_secret("custom_openai", provider_key).is_ok());
    ASSERT_TRUE(vault->set_secret(std::string(hf_download_token_account), hub_token).is_ok());
    AppState state;
    state.store = LocalStore::open(dir.path() / "data").release_value();
    state.keychain_vault = vault;
    // Keeping prompts as written, so only the saved keys are taken out.
    auto settings = state.store->get_settings();
    settings.privacy.store_sensitive_prompts = true;
    ASSERT_TRUE(state.store->save_settings(settings).is_ok());

    std::string const key(provider_key);
    StoredChatMessage message;
    message.id = "m1";
    message.role = "assistant";
    message.content = "The endpoint said " + key + " and " + hub_token;
    // The key sits two arrays deep and behind an "x", so the removal has to walk nested values and
    // replace a part of a string, not just whole matches.
    message.proposals = { Json { { "arguments", { { "deep", Json::array({ Json::array({ "x" + key }) }) } } } } };
    // The key appears once as a value and once as the name of a member, and the two are treated
    // differently below.
    message.inspection_summary = Json { { "outbound_text", key }, { key, 1 } };
    ChatConversation conversation { "c1", "About " + key, 1, 2, { message } };

    auto stored = save_conversation_command(state, conversation);
    ASSERT_TRUE(stored.is_ok()) << stored.error_text();
    auto text = to_compact_json(to_json(stored.value()));
    auto file = read_text(dir.path() / "data" / "conversations.json");
    // Both the answer and the stored file are searched, as cleaning only one of them would not be
    // enough. For the provider key, the first hit must be the member name: the search for it with
    // quotes and colon lands on the opening quote, hence the plus one.
    for (auto const& shown : { text, file }) {
        EXPECT_EQ(shown.find(hub_token), std::string::npos) << shown;
        // Only an object key, which is a name rather than a text, keeps it.
        EXPECT_EQ(shown.find(key), shown.find("\"" + key + "\":") + 1) << shown;
    }
    auto const listed = state.store->list_conversations();
    auto const& kept = listed.at(0);
    EXPECT_EQ(kept.title, "About [API_KEY_REDACTED]");
    EXPECT_EQ(kept.messages.at(0).content, "The endpoint said [API_KEY_REDACTED] and [API_KEY_REDACTED]");
    EXPECT_EQ(kept.messages.at(0).proposals.at(0)["arguments"]["deep"][0][0], "x[API_KEY_REDACTED]");
    EXPECT_EQ(kept.messages.at(0).inspection_summary["outbound_text"], "[API_KEY_REDACTED]");

    // Without saved keys nothing changes.
    vault->fail_reads_with("locked");
    // Failed vault reads must not block the save. The new conversation is then expected at index
    // 0, ahead of c1, which was saved earlier.
    ChatConversation plain { "c2", "Plain title", 1, 3, {} };
    ASSERT_TRUE(save_conversation_command(state, plain).is_ok());
    EXPECT_EQ(state.store->list_conversations().at(0).title, "Plain title");
}
