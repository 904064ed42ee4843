/*
 * Checks how a typed Ollama address is judged, using one table of accepted inputs and one of
 * refused inputs. An accepted input comes back in normalised form with its loopback and HTTPS
 * flags and perhaps a warning, and a refused one comes back as an error text. No server is
 * involved: the addresses are only assessed as text.
 */
#include "ollama/endpoint_assessment.h"

#include <gtest/gtest.h>

using namespace dovoz;

namespace {

constexpr char const* kRemoteHttps
    = "Remote Ollama endpoint configured: sensitive prompts sent to your security model will leave this device.";
constexpr char const* kPlaintext = "Security warning: Non-loopback plaintext HTTP endpoint exposes prompts and verdicts "
                                   "in transit. Prefer local http://127.0.0.1:11434 or HTTPS.";

} // namespace

TEST(EndpointAssessment, normalises_and_flags_endpoints)
{
    struct Case {
        char const* input;
        char const* endpoint;
        bool loopback;
        bool https;
        // Null stands for no warning.
        char const* warning;
    };
    for (auto const& [input, endpoint, loopback, https, warning] : std::vector<Case> {
             { "  http://LocalHost:11434//  ", "http://localhost:11434", true, false, nullptr },
             { "https://192.168.1.20:11434/", "https://192.168.1.20:11434", false, true, kRemoteHttps },
             { "http://10.0.0.5:11434", "http://10.0.0.5:11434", false, false, kPlaintext },
             { "http://0.0.0.0:11434", "http://0.0.0.0:11434", false, false, kPlaintext },
             { "http://127.0.0.2:11434", "http://127.0.0.2:11434", false, false, kPlaintext },
             { "http://127.1:11434", "http://127.0.0.1:11434", true, false, nullptr },
             { "http://[::1]:11434", "http://[::1]:11434", true, false, nullptr },
             { "https://localhost", "https://localhost", true, true, nullptr },
             { "http://localhost:80/", "http://localhost", true, false, nullptr },
             { "http://192.168.1.20:11434/ollama/", "http://192.168.1.20:11434/ollama", false, false, kPlaintext },
         }) {
        auto assessed = assess_ollama_endpoint(input);
        ASSERT_TRUE(assessed.is_ok()) << input << ": " << assessed.error_text();
        auto const& value = assessed.value();
        EXPECT_EQ(value.endpoint, endpoint) << input;
        EXPECT_EQ(value.is_loopback, loopback) << input;
        EXPECT_EQ(value.is_https, https) << input;
        // The pointer is tested first because building a std::string from null is undefined
        // behaviour.
        EXPECT_EQ(value.security_warning, warning ? std::optional<std::string>(warning) : std::nullopt) << input;
    }
}

TEST(EndpointAssessment, refuses_texts_that_are_not_http_urls_with_a_host)
{
    for (auto const& [input, error] : std::vector<std::pair<char const*, char const*>> {
             { "", "Invalid Ollama URL format" },
             { "   ", "Invalid Ollama URL format" },
             { "127.0.0.1:11434", "Invalid Ollama URL format" },
             { "http://", "Invalid Ollama URL format" },
             { "localhost:11434", "Ollama endpoint must use http:// or https://" },
             { "ftp://127.0.0.1:11434", "Ollama endpoint must use http:// or https://" },
             { "file:///tmp/socket", "Ollama endpoint must use http:// or https://" },
         }) {
        auto assessed = assess_ollama_endpoint(input);
        ASSERT_TRUE(assessed.is_error()) << input;
        EXPECT_EQ(assessed.error_text(), error) << input;
    }
}
