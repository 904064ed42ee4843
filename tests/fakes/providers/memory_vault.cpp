#include "fakes/providers/memory_vault.h"

#include "schema/unicode_text.h"

namespace dovoz::testing {

namespace {

Result<std::string> account_name(std::string const& id)
{
    std::string name(trim_unicode_white_space(id));
    if (name.empty())
        return Error("invalid provider identifier");
    for (auto& c : name) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!allowed)
            return Error("invalid provider identifier");
    }
    return "api_key:" + name;
}

} // namespace

Result<void> MemoryVault::set_secret(std::string const& account, std::string const& secret)
{
    std::string value(trim_unicode_white_space(secret));
    if (value.empty())
        return Error("Credential value cannot be empty");
    auto name = TRY(account_name(account));
    std::lock_guard lock(m_mutex);
    m_secrets[name] = value;
    return {};
}

Result<std::optional<std::string>> MemoryVault::get_secret(std::string const& account)
{
    auto name = TRY(account_name(account));
    std::lock_guard lock(m_mutex);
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
    auto name = TRY(account_name(account));
    std::lock_guard lock(m_mutex);
    m_secrets.erase(name);
    return {};
}

Result<std::vector<std::string>> MemoryVault::list_configured(std::vector<std::string> const& accounts)
{
    std::vector<std::string> configured;
    for (auto const& account : accounts) {
        auto secret = get_secret(account);
        if (secret.is_ok() && secret.value())
            configured.push_back(account);
    }
    return configured;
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
