/*
 * Checks the provider list and the rule that turns a provider id and a typed address into the base
 * URL for requests. The catalog is compared with a golden file and read back profile by profile. A
 * table then drives validate_provider_base_url: vendors get a fixed base, while ollama and
 * custom_openai get the typed one after normalising, or an error text. The last test changes the
 * shared vendor table through the test seam and must clear it again, because no fixture does it.
 */
#include "providers/provider_catalog.h"
#include "providers/provider_endpoints_test_seam.h"

#include "support/golden.h"
#include "support/record_round_trip.h"

#include <gtest/gtest.h>


using namespace dovoz;
using dovoz::testing::read_golden;

namespace {


// One row of the address table; ok tells whether expected is compared with value() or with
// error_text().
struct BaseUrlCase {
    char const* provider_id;
    char const* custom_base_url;
    char const* expected; // A base URL, or the error text.
    bool ok;
};

} // namespace

TEST(ProviderCatalog, lists_the_seven_profiles_word_for_word_in_order)
{
    // Compares the whole JSON text, so a changed word, a new profile or another order fails until
    // the golden file matches.
    EXPECT_EQ(to_pretty_json(write_value(get_provider_catalog())), read_golden("providers/golden/provider_catalog.json"));
}

TEST(ProviderCatalog, each_profile_reads_back_as_it_was_written)
{
    for (auto const& profile : get_provider_catalog()) {
        dovoz::testing::expect_round_trip(profile);
    }
}

TEST(ProviderBaseUrl, resolves_or_refuses_each_provider_address)
{
    BaseUrlCase const cases[] = {
        // Vendors: the fixed base, whatever the user typed.
        { "openai", "", "https://api.openai.com/v1", true },
        { "openai", "https://my-proxy.example.com/v1", "https://api.openai.com/v1", true },
        { "anthropic", "http://localhost:1234", "https://api.anthropic.com/v1", true },
        { "gemini", "garbage", "https://generativelanguage.googleapis.com/v1beta", true },
        { "deepseek", "", "https://api.deepseek.com/v1", true },
        { "openrouter", "", "https://openrouter.ai/api/v1", true },
        // Ollama: blank means the local default; the endpoint check normalises.
        { "ollama", "", "http://127.0.0.1:11434", true },
        { "ollama", " \t ", "http://127.0.0.1:11434", true },
        { "ollama", "http://127.0.0.1:11434/", "http://127.0.0.1:11434", true },
        { "ollama", "  HTTP://LocalHost:11434//  ", "http://localhost:11434", true },
        { "ollama", "https://ollama.example.com/base/", "https://ollama.example.com/base", true },
        // A remote plain-HTTP daemon passes here; the guard call has its own gate.
        { "ollama", "http://192.168.1.20:11434", "http://192.168.1.20:11434", true },
        { "ollama", "ftp://127.0.0.1:11434", "Ollama endpoint must use http:// or https://", false },
        { "ollama", "127.0.0.1:11434", "Invalid Ollama URL format", false },
        // Custom OpenAI-compatible servers.
        { "custom_openai", "  https://Example.com/v1//  ", "https://example.com/v1", true },
        { "custom_openai", "https://example.com:443/", "https://example.com", true },
        { "custom_openai", "https://llm.example.com", "https://llm.example.com", true },
        { "custom_openai", "http://localhost:8080/v1", "http://localhost:8080/v1", true },
        { "custom_openai", "http://127.0.0.1:5000", "http://127.0.0.1:5000", true },
        { "custom_openai", "http://[::1]:1234/v1/", "http://[::1]:1234/v1", true },
        { "custom_openai", "", "Custom OpenAI-compatible endpoint requires a Base URL.", false },
        { "custom_openai", "  ", "Custom OpenAI-compatible endpoint requires a Base URL.", false },
        { "custom_openai", "/", "Custom OpenAI-compatible endpoint requires a Base URL.", false },
        { "custom_openai", "not a url", "Invalid custom endpoint URL.", false },
        { "custom_openai", "http://192.168.1.20:8000/v1",
            "Non-loopback custom endpoints must use https:// to protect credentials and prompts.", false },
        { "custom_openai", "localhost:8080",
            "Non-loopback custom endpoints must use https:// to protect credentials and prompts.", false },
        { "custom_openai", "ftp://example.com",
            "Non-loopback custom endpoints must use https:// to protect credentials and prompts.", false },
        // Ids are compared exactly.
        { "OpenAI", "", "Unsupported provider: OpenAI", false },
        { " openai", "", "Unsupported provider:  openai", false },
        { "built_in", "", "Unsupported provider: built_in", false },
        { "", "", "Unsupported provider: ", false },
    };
    for (auto const& [id, custom, expected, ok] : cases) {
        auto base = validate_provider_base_url(id, custom);
        // Must be an ASSERT: value() or error_text() below is picked by ok, which fits only if the
        // result is in that state.
        ASSERT_EQ(base.is_ok(), ok) << id << " / " << custom;
        EXPECT_EQ(ok ? base.value() : base.error_text(), expected) << id << " / " << custom;
    }
}

TEST(ProviderBaseUrl, the_test_seam_moves_vendor_requests_to_loopback_only)
{
    ASSERT_TRUE(test_seam::set_vendor_base_urls_for_testing({ { "openai", "http://127.0.0.1:9/v1" } }).is_ok());
    EXPECT_EQ(validate_provider_base_url("openai", "").value(), "http://127.0.0.1:9/v1");
    // Providers not named in the table keep their real base.
    EXPECT_EQ(validate_provider_base_url("anthropic", "").value(), "https://api.anthropic.com/v1");
    // What the interface shows stays the real address.
    EXPECT_EQ(get_provider_catalog().front().default_base_url, "https://api.openai.com/v1");

    // A refused table changes nothing.
    EXPECT_TRUE(test_seam::set_vendor_base_urls_for_testing({ { "openai", "https://evil.example.com/v1" } }).is_error());
    // A loopback address is not enough: ollama is no vendor, so the table refuses its id.
    EXPECT_TRUE(test_seam::set_vendor_base_urls_for_testing({ { "ollama", "http://127.0.0.1:9" } }).is_error());
    // Still the first table's address, so both refused calls left it whole.
    EXPECT_EQ(validate_provider_base_url("openai", "").value(), "http://127.0.0.1:9/v1");

    // The table outlives this test, so later tests in the same process would be sent to loopback
    // without this call.
    test_seam::clear_vendor_base_urls_for_testing();
    EXPECT_EQ(validate_provider_base_url("openai", "").value(), "https://api.openai.com/v1");
}
