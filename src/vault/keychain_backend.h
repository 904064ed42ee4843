#pragma once
// The OS credential store as OsKeychainVault uses it: one generic secret per
// service and account. The platform's file (keychain_secret_service.cpp on
// Linux) implements it. Callers hold the process-wide keychain lock around
// each call; any thread.

#include <optional>
#include <string>
#include <string_view>

namespace dovoz::keychain {

// A failure as the credential store describes it. Never holds the secret.
struct StoreError {
    std::string detail;  // The store's detailed form (domain and code).
    std::string display; // The store's own sentence.
};

struct ReadOutcome {
    enum class Kind {
        Found,
        Missing,
        // The store is locked, absent, or would need to ask the user: reads
        // count this as not configured, never as an error.
        Unavailable,
        Failed,
    };
    Kind kind { Kind::Missing };
    std::string value; // Found only.
    StoreError error;  // Failed (and Unavailable, for tests) only.
};

// Adds an item, or gives an existing item of that service and account the new value.
[[nodiscard]] std::optional<StoreError> store(std::string_view service, std::string_view account,
    std::string_view label, std::string_view value);

// Reads without unlocking anything and without showing a prompt.
[[nodiscard]] ReadOutcome read(std::string_view service, std::string_view account);

// Removes every item of that service and account; none is no error.
[[nodiscard]] std::optional<StoreError> remove(std::string_view service, std::string_view account);

} // namespace dovoz::keychain
