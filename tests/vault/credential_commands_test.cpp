#include "app/commands.h"
#include "support/temp_dir.h"
#include "vault/credential_commands.h"
#include "vault/encrypted_session_vault.h"
#include "support/command_answer_text.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

using namespace dovoz;
using dovoz::testing::answer_text;
using namespace dovoz::testing;

namespace {

// A real vault (the session file) standing in for the OS store, which
// notes the thread that reaches it.
class WatchedVault final : public SecretVault {
public:
    explicit WatchedVault(std::filesystem::path dir) : m_inner(std::move(dir)) { }

    Result<void> set_secret(std::string const& account, std::string const& value) override
    {
        note();
        return m_inner.set_secret(account, value);
    }
    Result<std::optional<std::string>> get_secret(std::string const& account) override
    {
        note();
        return m_inner.get_secret(account);
    }
    Result<void> delete_secret(std::string const& account) override
    {
        note();
        return m_inner.delete_secret(account);
    }
    std::vector<CredentialStatus> list_configured(std::vector<std::string> const& ids) override
    {
        return list_configured_with(*this, ids);
    }

    std::thread::id last_thread;

private:
    void note() { last_thread = std::this_thread::get_id(); }
    EncryptedLocalSessionVault m_inner;
};

// Remembers the value it was given, to look at it again while the command
// reads the status list: by then the command must have cleared its copy.
class PeekingVault final : public SecretVault {
public:
    Result<void> set_secret(std::string const&, std::string const& value) override
    {
        given = &value;
        seen_before = value;
        return {};
    }
    Result<std::optional<std::string>> get_secret(std::string const&) override { return std::optional<std::string> {}; }
    Result<void> delete_secret(std::string const&) override { return {}; }
    std::vector<CredentialStatus> list_configured(std::vector<std::string> const& ids) override
    {
        if (given)
            seen_after = *given;
        return list_configured_with(*this, ids);
    }

    std::string const* given { nullptr };
    std::string seen_before;
    std::optional<std::string> seen_after;
};

class ThrowingVault final : public SecretVault {
public:
    Result<void> set_secret(std::string const&, std::string const&) override { throw std::runtime_error("boom"); }
    Result<std::optional<std::string>> get_secret(std::string const&) override { throw std::runtime_error("boom"); }
    Result<void> delete_secret(std::string const&) override { throw std::runtime_error("boom"); }
    std::vector<CredentialStatus> list_configured(std::vector<std::string> const&) override
    {
        throw std::runtime_error("boom");
    }
};

class CredentialCommands : public ::testing::Test {
protected:
    CommandAnswer call(std::string const& name, Json args = Json::object())
    {
        auto const* spec = find_command(name);
        EXPECT_NE(spec, nullptr) << name;
        return Dispatcher::run(*spec, state, events, runtime, CommandPayload { std::move(args) });
    }

    Json statuses(std::string const& name, Json args = Json::object())
    {
        auto answer = call(name, std::move(args));
        EXPECT_TRUE(answer.ok) << answer_text(answer);
        return answer.ok ? Json::parse(answer_text(answer)) : Json();
    }

    static std::vector<std::string> configured_ids(Json const& list)
    {
        std::vector<std::string> ids;
        for (auto const& status : list)
            if (status.at("configured").get<bool>())
                ids.push_back(status.at("provider_id").get<std::string>());
        return ids;
    }

    TempDir temp;
    std::shared_ptr<WatchedVault> vault = std::make_shared<WatchedVault>(temp.path());
    // The state has no store: the credential commands never read the settings.
    std::shared_ptr<AppState> state = [this] {
        auto built = std::make_shared<AppState>();
        built->keychain_vault = vault;
        return built;
    }();
    Runtime runtime;
    NullEventSink events;
};

} // namespace

TEST_F(CredentialCommands, list_the_seven_providers_in_order_on_the_blocking_pool)
{
    auto answer = call("list_credential_statuses");
    ASSERT_TRUE(answer.ok) << answer_text(answer);
    EXPECT_EQ(answer_text(answer),
        R"([{"provider_id":"openai","configured":false,"masked_hint":null},)"
        R"({"provider_id":"anthropic","configured":false,"masked_hint":null},)"
        R"({"provider_id":"gemini","configured":false,"masked_hint":null},)"
        R"({"provider_id":"deepseek","configured":false,"masked_hint":null},)"
        R"({"provider_id":"openrouter","configured":false,"masked_hint":null},)"
        R"({"provider_id":"ollama","configured":false,"masked_hint":null},)"
        R"({"provider_id":"custom_openai","configured":false,"masked_hint":null}])");
    EXPECT_NE(vault->last_thread, std::this_thread::get_id());
}

TEST_F(CredentialCommands, save_answers_the_new_list_with_only_a_masked_hint)
{
    auto answer = call("save_provider_api_key", { { "providerId", "anthropic" }, { "apiKey", "  sk-ant-0123456789 " } });
    ASSERT_TRUE(answer.ok) << answer_text(answer);
    EXPECT_EQ(answer_text(answer).find("sk-ant"), std::string::npos);
    auto list = Json::parse(answer_text(answer));
    EXPECT_EQ(configured_ids(list), std::vector<std::string> { "anthropic" });
    EXPECT_EQ(list[1].at("masked_hint"), "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u20226789");
    EXPECT_EQ(vault->get_secret("anthropic").value(), "sk-ant-0123456789");
}

TEST_F(CredentialCommands, save_takes_only_the_seven_ids_exactly_and_passes_vault_errors_through)
{
    for (auto const& id : { "OpenAI", " openai", "openai ", "huggingface_download_token", "built_in", "" }) {
        auto answer = call("save_provider_api_key", { { "providerId", id }, { "apiKey", "sk-live-123456" } });
        EXPECT_FALSE(answer.ok) << id;
        EXPECT_EQ(answer_text(answer), "Unsupported AI provider.") << id;
    }
    auto blank = call("save_provider_api_key", { { "providerId", "openai" }, { "apiKey", " \t " } });
    EXPECT_FALSE(blank.ok);
    EXPECT_EQ(answer_text(blank), "Credential value cannot be empty");
    EXPECT_EQ(configured_ids(statuses("list_credential_statuses")), std::vector<std::string> {});
}

TEST_F(CredentialCommands, delete_takes_any_valid_id_in_any_case_and_succeeds_when_nothing_is_stored)
{
    ASSERT_TRUE(call("save_provider_api_key", { { "providerId", "openai" }, { "apiKey", "sk-openai-1234" } }).ok);
    ASSERT_TRUE(call("save_provider_api_key", { { "providerId", "gemini" }, { "apiKey", "gm-key-98765" } }).ok);

    auto after = statuses("delete_provider_api_key", { { "providerId", " OpenAI " } });
    EXPECT_EQ(configured_ids(after), std::vector<std::string> { "gemini" });
    EXPECT_EQ(configured_ids(statuses("delete_provider_api_key", { { "providerId", "never_saved" } })),
        std::vector<std::string> { "gemini" });

    auto invalid = call("delete_provider_api_key", { { "providerId", "open.ai" } });
    EXPECT_FALSE(invalid.ok);
    EXPECT_EQ(answer_text(invalid), "invalid provider identifier");
}

TEST_F(CredentialCommands, the_download_token_is_stored_under_its_own_account_and_answers_null)
{
    auto answer = call("save_hf_download_token", { { "token", " hf_abcdefghijk " } });
    ASSERT_TRUE(answer.ok) << answer_text(answer);
    EXPECT_EQ(answer_text(answer), "null");
    EXPECT_EQ(vault->get_secret("huggingface_download_token").value(), "hf_abcdefghijk");
    // It is no provider: the status list does not show it, and delete removes it.
    EXPECT_EQ(configured_ids(statuses("list_credential_statuses")), std::vector<std::string> {});
    statuses("delete_provider_api_key", { { "providerId", "HuggingFace_Download_Token" } });
    EXPECT_EQ(vault->get_secret("huggingface_download_token").value(), std::nullopt);

    auto blank = call("save_hf_download_token", { { "token", "" } });
    EXPECT_EQ(answer_text(blank), "Credential value cannot be empty");
}

TEST_F(CredentialCommands, a_failed_blocking_task_is_reported_with_each_commands_prefix)
{
    state->keychain_vault = std::make_shared<ThrowingVault>();
    struct Case {
        char const* command;
        Json args;
        char const* error;
    };
    for (auto const& [command, args, error] : std::vector<Case> {
             { "list_credential_statuses", Json::object(), "Credential check task failed: boom" },
             { "save_provider_api_key", { { "providerId", "openai" }, { "apiKey", "sk-123456" } },
                 "Save API key task failed: boom" },
             { "delete_provider_api_key", { { "providerId", "openai" } }, "Delete API key task failed: boom" },
             { "save_hf_download_token", { { "token", "hf-123456" } }, "Save Hugging Face token task failed: boom" },
         }) {
        auto answer = call(command, args);
        EXPECT_FALSE(answer.ok) << command;
        EXPECT_EQ(answer_text(answer), error);
    }
}

TEST_F(CredentialCommands, the_key_is_cleared_from_memory_as_soon_as_it_is_stored)
{
    auto peeking = std::make_shared<PeekingVault>();
    state->keychain_vault = peeking;
    auto answer = call("save_provider_api_key", { { "providerId", "openai" }, { "apiKey", "sk-clear-me-123456" } });
    ASSERT_TRUE(answer.ok) << answer_text(answer);
    EXPECT_EQ(peeking->seen_before, "sk-clear-me-123456");
    EXPECT_EQ(peeking->seen_after, "");
}
