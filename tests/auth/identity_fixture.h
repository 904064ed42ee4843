#pragma once
// What the sign-in flow tests share: the fake identity service, a real
// encrypted session vault in a temporary folder, the real HTTP client, and a
// configuration that points at the fake.

#include "auth/identity_service.h"
#include "auth/session_store.h"
#include "fakes/fake_identity_service.h"
#include "support/temp_dir.h"
#include "vault/encrypted_session_vault.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace dovoz::testing {

// One way a call can go wrong, and the text it must give.
struct FailureCase {
    std::string name;
    IdentityRouteOverride override_;
    std::string error;
};

class IdentityFlowTest : public ::testing::Test {
protected:
    IdentityFlowTest()
        : vault(dir.path())
        , client(HttpClient::create({ "VorselDovozDesktop/test", ProxySettings {} }).release_value())
    {
        config.project_id = "fake-project";
        config.api_key = fake.api_key();
        endpoints.identity = fake.identity_origin();
        endpoints.securetoken = fake.securetoken_origin();
        endpoints.request_timeout = std::chrono::seconds(5);
    }

    IdentityContext context() { return { *client, vault, config, endpoints }; }

    // The stored session, failing the test when the vault cannot be read.
    std::optional<StoredAuthTokens> stored()
    {
        auto loaded = load_tokens(vault);
        EXPECT_TRUE(loaded.is_ok()) << loaded.error_text();
        return loaded.is_ok() ? loaded.value() : std::nullopt;
    }

    // The flow failed with a text that starts as expected and holds no piece
    // of a token, and the stored session is still before.
    template <typename T>
    void expect_failure(
        Result<T> const& result, FailureCase const& failure, std::optional<StoredAuthTokens> const& before)
    {
        ASSERT_TRUE(result.is_error()) << failure.name;
        EXPECT_TRUE(result.error_text().starts_with(failure.error)) << failure.name << ": " << result.error_text();
        for (auto const& token : fake.issued_tokens())
            EXPECT_EQ(result.error_text().find(token_head(token)), std::string::npos) << failure.name;
        EXPECT_EQ(stored(), before) << failure.name;
    }

    FakeIdentityService fake;
    TempDir dir;
    EncryptedLocalSessionVault vault;
    std::shared_ptr<HttpClient> client;
    FirebaseConfig config;
    IdentityEndpoints endpoints;
};

} // namespace dovoz::testing
