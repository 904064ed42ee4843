/*
 * Puts credentials into the OS store, reads them back and removes them, one store item per
 * normalised account. The account is normalised before KEYCHAIN_LOCK is taken, so a refused id
 * never reaches the store; the lock then covers a single backend call, and the outcome is turned
 * into a Result after it is released. Listing takes the same route through get_secret, once per
 * id, and so must start without the lock.
 */
#include "vault/os_keychain_vault.h"

#include "platform/ascii.h"
#include "platform/crypto.h"
#include "platform/unicode_text.h"
#include "platform/utf8_text.h"
#include "vault/keychain_backend.h"

#include <algorithm>

namespace dovoz {

// Not recursive: a thread that holds it must not call set_secret, get_secret, delete_secret or
// list_configured, since locking it twice is undefined behaviour.
std::mutex KEYCHAIN_LOCK;

namespace {

constexpr std::string_view duplicate_item_text
    = "An earlier Vorsel Doror keyring entry blocked overwrite. Unlock the system keyring if it asks, or delete stale "
      "'com.vorsel.dovoz' items in the keyring manager (Passwords and Keys) and retry.";

// The store's error in the two forms it is matched on.
std::string joined_lower(keychain::StoreError const& error) { return ascii_lower(error.detail + " " + error.display); }

bool is_duplicate_item(keychain::StoreError const& error)
{
    return joined_lower(error).find("already exists") != std::string::npos
        || error.detail.find("-25299") != std::string::npos;
}

// A locked store, a refused prompt or interaction being off reads as "not
// configured" rather than as an error.
bool reads_as_not_configured(keychain::StoreError const& error)
{
    // The text is lower-cased, so a needle added to this list has to be lower case to match.
    auto text = joined_lower(error);
    for (std::string_view needle : { "-25308", "-25293", "interaction is not allowed",
             "passphrase you entered is not correct", "user canceled", "-128" })
        if (text.find(needle) != std::string::npos)
            return true;
    return false;
}

std::string label_for(std::string const& account) { return std::string(OsKeychainVault::service_name) + " " + account; }

} // namespace

Result<std::string> OsKeychainVault::normalize_account(std::string_view id)
{
    auto name = ascii_lower(std::string(trim_unicode_white_space(id)));
    // all_of is true for an empty range, so the emptiness test has to stand beside it. " OpenAI "
    // gives "api_key:openai", while "open.ai" is refused for its dot.
    bool valid = !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
    if (!valid)
        return Error("invalid provider identifier");
    return "api_key:" + name;
}

Result<void> OsKeychainVault::set_secret(std::string const& account, std::string const& value)
{
    // A separate copy, so that it can be wiped below; the caller's const value stays as it is.
    std::string trimmed(trim_unicode_white_space(value));
    if (trimmed.empty())
        return Error("Credential value cannot be empty");
    auto name = normalize_account(account);
    // TRY would return at once and leave the trimmed copy unwiped, so the error is handled by
    // hand.
    if (name.is_error()) {
        secure_clear(trimmed);
        return name.release_error();
    }

    std::optional<keychain::StoreError> failure;
    {
        std::lock_guard lock(KEYCHAIN_LOCK);
        failure = keychain::store(service_name, name.value(), label_for(name.value()), trimmed);
    }
    // Wiped before the outcome is looked at, which covers success and both error returns.
    secure_clear(trimmed);
    if (!failure)
        return {};
    if (is_duplicate_item(*failure))
        return Error(std::string(duplicate_item_text));
    return Error("Failed saving credential in OS keychain: " + failure->display);
}

Result<std::optional<std::string>> OsKeychainVault::get_secret(std::string const& account)
{
    auto name = TRY(normalize_account(account));

    keychain::ReadOutcome outcome;
    {
        std::lock_guard lock(KEYCHAIN_LOCK);
        outcome = keychain::read(service_name, name);
    }
    switch (outcome.kind) {
    case keychain::ReadOutcome::Kind::Found:
        // An item holding only blanks counts as no credential, and its text is wiped here because
        // the caller never receives it.
        if (trim_unicode_white_space(outcome.value).empty()) {
            secure_clear(outcome.value);
            return std::optional<std::string> {};
        }
        return std::optional<std::string> { std::move(outcome.value) };
    case keychain::ReadOutcome::Kind::Missing:
    case keychain::ReadOutcome::Kind::Unavailable:
        return std::optional<std::string> {};
    case keychain::ReadOutcome::Kind::Failed:
        if (reads_as_not_configured(outcome.error))
            return std::optional<std::string> {};
        return Error("Failed reading OS keychain: " + outcome.error.display);
    }
    return std::optional<std::string> {};
}

Result<void> OsKeychainVault::delete_secret(std::string const& account)
{
    auto name = TRY(normalize_account(account));
    std::optional<keychain::StoreError> failure;
    {
        std::lock_guard lock(KEYCHAIN_LOCK);
        failure = keychain::remove(service_name, name);
    }
    if (failure)
        return Error("Failed removing credential from OS keychain: " + failure->display);
    return {};
}

std::vector<CredentialStatus> OsKeychainVault::list_configured(std::vector<std::string> const& provider_ids)
{
    return list_configured_with(*this, provider_ids);
}

} // namespace dovoz
