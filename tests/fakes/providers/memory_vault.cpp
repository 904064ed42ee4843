/*
 * Keeps secrets in a map behind one mutex. Calls that take an account first pass it through
 * OsKeychainVault::normalize_account, so spellings that normalize alike share one entry, and a
 * name it rejects returns the error before the map is touched.
 */
#include "fakes/providers/memory_vault.h"

#include "platform/unicode_text.h"
#include "vault/os_keychain_vault.h"

namespace dovoz::testing {


Result<void> MemoryVault::set_secret(std::string const& account, std::string const& value)
{
    std::string trimmed(trim_unicode_white_space(value));
    if (trimmed.empty())
        return Error("Credential value cannot be empty");
    auto name = TRY(OsKeychainVault::normalize_account(account));
    std::lock_guard lock(m_mutex);
    m_secrets[name] = trimmed;
    return {};
}

Result<std::optional<std::string>> MemoryVault::get_secret(std::string const& account)
{
    auto name = TRY(OsKeychainVault::normalize_account(account));
    std::lock_guard lock(m_mutex);
    // Counted before the injected error is looked at, so a read that is made to fail counts too;
    // one with a rejected account name does not.
    ++m_reads;
    if (m_read_error)
        return Error(*m_read_error);
    auto it = m_secrets.find(name);
    if (it == m_secrets.end())
        return std::optional<std::string> {};
    return std::optional<std::string> { it->second };
}

Result<void> MemoryVault::delete_secret(std::string const& account)
{
    auto name = TRY(OsKeychainVault::normalize_account(account));
    std::lock_guard lock(m_mutex);
    m_secrets.erase(name);
    return {};
}

std::vector<CredentialStatus> MemoryVault::list_configured(std::vector<std::string> const& provider_ids)
{
    // Called without the lock: the helper is handed this vault, and get_secret locks m_mutex,
    // which is not recursive.
    return list_configured_with(*this, provider_ids);
}

void MemoryVault::fail_reads_with(std::optional<std::string> error)
{
    std::lock_guard lock(m_mutex);
    m_read_error = std::move(error);
}

std::size_t MemoryVault::read_count() const
{
    std::lock_guard lock(m_mutex);
    return m_reads;
}

} // namespace dovoz::testing
